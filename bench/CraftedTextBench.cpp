// Crafted input for the title and author clean-ups and the scanned-text assembly, at growing sizes: each
// should grow in proportion to its input (the helper cleans every title of a reader on the window's thread).
// Then catalogue and cover answers of the largest body a load hands over, nesting as deep as they can (each
// a few tens of KB gzipped): run each alone under /usr/bin/time -v for its memory peak.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "QuillmereCore/AuthorNormaliser.hpp"
#include "QuillmereCore/BookCoverFinder.hpp"
#include "QuillmereCore/BookTitleNormaliser.hpp"
#include "QuillmereCore/GutenbergCatalogue.hpp"
#include "QuillmereCore/ScannedText.hpp"
#include "QuillmereCore/StandardEbooksCatalogue.hpp"

using namespace quillmere;

namespace {

// A title repeating " (Kindle Edition)" to about `bytes`.
std::string editionNotes(std::size_t bytes) {
    std::string title = "Moby Dick";
    while (title.size() < bytes)
        title += " (Kindle Edition)";
    return title;
}

// A credit nested in `bytes` brackets.
std::string nestedCredit(std::size_t bytes) {
    return std::string(bytes / 2, '[') + "Austen, Jane" + std::string(bytes / 2, ']');
}

// `count` lines, each ending with a hyphen that the next line mends.
std::vector<std::string> hyphenatedLines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(i % 2 == 0 ? "exam-" : "ple-");
    return lines;
}

void BM_TitleWithRepeatedEditionNotes(benchmark::State& state) {
    const std::string title = editionNotes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(BookTitleNormaliser::clean(title));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(title.size()));
}
BENCHMARK(BM_TitleWithRepeatedEditionNotes)->Arg(1'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_AuthorInNestedBrackets(benchmark::State& state) {
    const std::string credit = nestedCredit(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(AuthorNormaliser::clean(credit));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(credit.size()));
}
BENCHMARK(BM_AuthorInNestedBrackets)->Arg(1'000)->Arg(80'000)->Arg(160'000)->Unit(benchmark::kMillisecond);

void BM_ScannedLinesWithHyphenatedEnds(benchmark::State& state) {
    const auto lines = hyphenatedLines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ScannedText::assemble(lines));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScannedLinesWithHyphenatedEnds)
    ->Arg(1'000)
    ->Arg(160'000)
    ->Arg(320'000)
    ->Unit(benchmark::kMillisecond);

// A body of the largest size a catalogue reads: start, then unit over and over.
std::string deepBody(std::string start, std::string_view unit) {
    const std::size_t bytes = CatalogueRequest::maximumBodySize;
    start.reserve(bytes);
    while (start.size() + unit.size() <= bytes)
        start += unit;
    return start;
}

CatalogueRequest::Load answering(const std::string& body) {
    return [&body](const std::string&, std::stop_token) { return HTTPResponse{200, body}; };
}

void BM_StandardEbooksSearchOfADeepFeed(benchmark::State& state) {
    static const std::string feed = deepBody("<?xml version=\"1.0\"?><feed>", "<a>");
    const StandardEbooksCatalogue catalogue(answering(feed), "https://se.test");
    for (auto _ : state)
        benchmark::DoNotOptimize(catalogue.search("emma", 10));
}
BENCHMARK(BM_StandardEbooksSearchOfADeepFeed)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GutenbergSearchOfADeepFeed(benchmark::State& state) {
    static const std::string feed = deepBody("<?xml version=\"1.0\"?><feed>", "<a>");
    const GutenbergCatalogue catalogue(0, answering(feed), GutenbergCatalogue::Hosts{});
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(catalogue.search("emma", 10));
        } catch (const std::exception&) {
        }
    }
}
BENCHMARK(BM_GutenbergSearchOfADeepFeed)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CoverSearchOfADeepReply(benchmark::State& state) {
    static const std::string reply = deepBody("{\"docs\":", "[");
    const BookCoverFinder finder(answering(reply), BookCoverFinder::Services{});
    for (auto _ : state)
        benchmark::DoNotOptimize(finder.candidates("Emma", std::nullopt, 8));
}
BENCHMARK(BM_CoverSearchOfADeepReply)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
