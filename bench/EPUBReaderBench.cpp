// Opening a 5 MB EPUB of 100 chapters: the archive and every chapter's bytes (against zlib inflating the
// same entries alone), and the whole read to text. Then crafted files of about 66 KB that inflate to 60 MiB:
// a package nesting millions of elements (run that one alone under /usr/bin/time -v for its memory peak)
// and chapters of nothing but tag openings, which the chapter scan must pass in time linear in its size.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "QuillmereCore/EPUBReader.hpp"
#include "QuillmereCore/SplitMix64.hpp"
#include "QuillmereCore/ZIPArchive.hpp"
#include "tests/QuillmereCore/ZIPFixtures.hpp"

using namespace quillmere;

namespace {

// Sets both the number of chapters built and, through the paths and streams, how many entries the
// archive and zlib benchmarks go through.
constexpr int chapterCount = 100;

struct Book {
    std::string epub;
    std::vector<std::string> paths;
    // Each chapter's raw DEFLATE bytes and inflated size, for the zlib-only baseline.
    std::vector<std::pair<std::string, std::size_t>> streams;
};

// Chapters of seeded random prose: varied enough that the file is about 5 MB compressed.
const Book& fiveMegabyteBook() {
    // Built by the first caller and then shared by reference. Each benchmark asks for it before
    // its timed loop, so generating and compressing the text never counts towards a result.
    static const Book book = [] {
        static const char* const words[] = {
            "the",    "lantern", "harbour", "was",     "quietly", "glimmer", "over",    "and",     "wary",
            "café",   "beneath", "ancient", "vessels", "sailed",  "dreams",  "of",      "“home”",  "a",
            "distant", "shore",  "Holmes",  "said",    "Watson",  "window",  "evening", "letter",  "street",
            "curious", "gentle", "morning", "against", "whisper", "through", "fortune", "silence", "measure"};
        SplitMix64 random(2024);
        std::vector<fixtures::EPUBChapter> chapters;
        for (int c = 0; c < chapterCount; ++c) {
            std::vector<std::string> paragraphs;
            for (int p = 0; p < 210; ++p) {
                std::string paragraph;
                // Paragraphs have 60 to 179 words.
                int length = 60 + int(random.next() % 120);
                for (int w = 0; w < length; ++w) {
                    if (w) paragraph += ' ';
                    paragraph += words[random.next() % std::size(words)];
                    // About one word in five gets a number of up to five digits glued to it. With
                    // only 36 different words, the text would otherwise repeat enough for DEFLATE
                    // to shrink it much further.
                    if (random.next() % 5 == 0) paragraph += std::to_string(random.next() % 100000);
                }
                paragraphs.push_back(paragraph + ".");
            }
            auto n = std::to_string(c + 1);
            // The package lies in OEBPS and its links are relative to that folder, so chapter 1 is
            // Text/ch1.xhtml inside the package but OEBPS/Text/ch1.xhtml as an archive entry.
            chapters.push_back({"Text/ch" + n + ".xhtml", "OEBPS/Text/ch" + n + ".xhtml",
                                fixtures::xhtml(paragraphs, "Chapter " + n)});
        }
        Book out;
        out.epub = fixtures::epub("OEBPS/content.opf", chapters, "Benchmark", "Nobody");
        for (const auto& chapter : chapters) {
            out.paths.push_back(chapter.path);
            out.streams.emplace_back(fixtures::deflated(chapter.xhtml), chapter.xhtml.size());
        }
        return out;
    }();
    return book;
}

void ArchiveReadAllChapters(benchmark::State& state) {
    const auto& book = fiveMegabyteBook();
    for (auto _ : state) {
        // The archive is opened afresh in each iteration, so its opening cost is part of the time.
        // The paths come from the same book as the bytes, which is why the results are
        // dereferenced directly.
        auto archive = ZIPArchive::fromData(book.epub);
        std::size_t total = 0;
        for (const auto& path : book.paths) total += archive->data(path)->size();
        benchmark::DoNotOptimize(total);
    }
    std::size_t inflated = 0;
    for (const auto& stream : book.streams) inflated += stream.second;
    state.counters["fileMB"] = double(book.epub.size()) / 1e6;
    state.counters["chaptersMB"] = double(inflated) / 1e6;
}
BENCHMARK(ArchiveReadAllChapters)->Unit(benchmark::kMillisecond);

void ZlibInflateAlone(benchmark::State& state) {
    const auto& book = fiveMegabyteBook();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& [stream, size] : book.streams) {
            // Sized to the known inflated length, so the output fits in one piece. Allocating and
            // zeroing this buffer is part of the baseline's time.
            std::string out(size, '\0');
            z_stream z{};
            // Negative window bits tell zlib to expect raw DEFLATE with no zlib header or
            // checksum, the form ZIP entries use. 15 stands for the full 32 KB window.
            inflateInit2(&z, -15);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
            z.avail_in = uInt(stream.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            // Z_FINISH can complete a stream in a single call because all of its input and enough
            // room for all of its output are already in place.
            inflate(&z, Z_FINISH);
            total += z.total_out;
            inflateEnd(&z);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(ZlibInflateAlone)->Unit(benchmark::kMillisecond);

void EPUBReadToText(benchmark::State& state) {
    const auto& book = fiveMegabyteBook();
    for (auto _ : state) {
        auto read = EPUBReader::read(book.epub);
        benchmark::DoNotOptimize(read.text.data());
    }
}
BENCHMARK(EPUBReadToText)->Unit(benchmark::kMillisecond);

// 62,914,560 bytes. The cast comes before the shift so that the arithmetic is done in std::size_t.
constexpr std::size_t craftedBytes = std::size_t(60) << 20;

// Adds whole units until the size is reached, so it may overshoot by less than one unit, for which
// the reserve leaves room: "<a>" to 10 bytes gives 12. The unit must not be empty, or the loop
// would never end.
std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes)
        out += unit;
    return out;
}

// The names have to agree across the three entries: the container points to content.opf, and the
// package passed in must list a.xhtml.
std::string craftedBook(std::string package, std::string chapter) {
    fixtures::ZIPWriter zip;
    zip.add("META-INF/container.xml", fixtures::containerXML("content.opf"));
    zip.add("content.opf", std::move(package));
    zip.add("a.xhtml", std::move(chapter));
    return zip.build();
}

// The manifest and spine are complete before the nesting starts inside metadata. At three bytes a
// tag, the run opens 20,971,520 elements, each inside the one before, and closes none of them.
const std::string& deeplyNestedPackage() {
    static const std::string epub = craftedBook(
        "<?xml version=\"1.0\"?><package xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><manifest>"
        "<item id=\"a\" href=\"a.xhtml\"/></manifest><spine><itemref idref=\"a\"/></spine><metadata>" +
            repeated("<a>", craftedBytes),
        fixtures::xhtml({"Words."}));
    return epub;
}

void EPUBReadDeeplyNestedPackage(benchmark::State& state) {
    const auto& epub = deeplyNestedPackage();
    for (auto _ : state) {
        auto read = EPUBReader::read(epub);
        benchmark::DoNotOptimize(read.text.data());
    }
    state.counters["fileKB"] = double(epub.size()) / 1e3;
}
BENCHMARK(EPUBReadDeeplyNestedPackage)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arg 0: "<" over and over; arg 1: "<p" over and over, a paragraph cut every second byte.
void EPUBReadCraftedChapter(benchmark::State& state) {
    // One whole paragraph comes first, so the chapter holds some real text before the crafted run.
    // The run is 62,914,560 openings for arg 0 and 31,457,280 for arg 1.
    const std::string epub =
        craftedBook(fixtures::packageXML({{"a.xhtml", "a.xhtml", ""}}, "Crafted", "Nobody"),
                    "<p>Words.</p>" + repeated(state.range(0) ? "<p" : "<", craftedBytes));
    for (auto _ : state) {
        auto read = EPUBReader::read(epub);
        benchmark::DoNotOptimize(read.text.data());
    }
    state.counters["fileKB"] = double(epub.size()) / 1e3;
}
BENCHMARK(EPUBReadCraftedChapter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
