// Reading catalogue answers and cleaning a book's text: a 500-entry OPDS feed of either catalogue, a
// 64-book page of the JSON catalogue service, and a 1 MB Project Gutenberg text.

#include <benchmark/benchmark.h>

#include <string>

#include "QuillmereCore/GutenbergCatalogue.hpp"
#include "QuillmereCore/GutenbergText.hpp"
#include "QuillmereCore/StandardEbooksCatalogue.hpp"

using namespace quillmere;

namespace {

// The default hosts, for the feed and the service page alike.
GutenbergCatalogue::Hosts hosts() {
    return GutenbergCatalogue::Hosts{};
}

// Built in memory, so the benchmark needs no network and parses the same bytes on every run. The
// number keeps entries distinct: the id of entry 7 ends in "7.opds".
std::string gutenbergFeed(int entries) {
    std::string feed = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:opds="http://opds-spec.org/">
<id>https://www.gutenberg.org/ebooks/search.opds/?query=the</id><title>Books: the</title>
)";
    for (int i = 1; i <= entries; ++i) {
        const std::string n = std::to_string(i);
        // Odd entries carry an author and even ones a download count, so entry 1 says "Austen,
        // Jane" and entry 2 "2 downloads". A feed of 500 has 250 of each.
        feed += "<entry><updated>2026-12-17T09:00:00Z</updated><title>The Book Number " + n +
                ", Being a Long Title</title><content type=\"text\">" +
                (i % 2 ? "Austen, Jane" : n + " downloads") +
                "</content><id>https://www.gutenberg.org/ebooks/" + n +
                ".opds</id><link type=\"application/atom+xml;profile=opds-catalog\" rel=\"subsection\" "
                "href=\"/ebooks/" +
                n +
                ".opds\"/><link type=\"image/png\" rel=\"http://opds-spec.org/image/thumbnail\" "
                "href=\"/cache/epub/" +
                n + "/pg" + n + ".cover.small.jpg\"/></entry>\n";
    }
    return feed + "</feed>\n";
}

// Each entry has two open-access links with the same rel, an EPUB and a single XHTML page, which
// differ in type and address. One base address runs through the id, the identifier, the author and
// both links.
std::string standardEbooksFeed(int entries) {
    std::string feed = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:dc="http://purl.org/dc/terms/">
<id>https://standardebooks.org/feeds/opds/all</id><title>All Standard Ebooks</title>
)";
    for (int i = 1; i <= entries; ++i) {
        const std::string base = "https://standardebooks.org/ebooks/author-" + std::to_string(i) + "/book";
        feed +=
            "<entry><id>" + base + "</id><dc:identifier>url:" + base + "</dc:identifier><title>Book " +
            std::to_string(i) + "</title><author><name>Author " + std::to_string(i) + "</name><uri>" + base +
            "</uri></author><summary type=\"text\">A summary of a few words about the book.</summary>"
            "<link href=\"" +
            base +
            "/downloads/book.epub\" rel=\"http://opds-spec.org/acquisition/open-access\" "
            "type=\"application/epub+zip\"/><link href=\"" +
            base +
            "/text/single-page\" "
            "rel=\"http://opds-spec.org/acquisition/open-access\" type=\"application/xhtml+xml\"/></entry>\n";
    }
    return feed + "</feed>\n";
}

// The count in the header is fixed at 64 and does not follow the argument, so it agrees with the
// results only when 64 books are asked for, as ServicePage64 does.
std::string servicePage(int books) {
    std::string page =
        R"({"count":64,"next":"https://gutendex.com/books/?page=2","previous":null,"results":[)";
    for (int i = 1; i <= books; ++i) {
        const std::string n = std::to_string(i);
        // The comma goes before each book but the first, which keeps the array valid JSON. The
        // std::string is needed because two character pointers cannot be added. The translators
        // line has its own raw-string delimiter, x, since the text after "Translator" holds a
        // bracket and a quote that would end a plain one.
        page +=
            (i > 1 ? "," : "") + std::string(R"({"id":)") + n + R"(,"title":"The Book Number )" + n +
            R"(","authors":[{"name":"Austen, Jane","birth_year":1775,"death_year":1817}],)"
            R"("summaries":["A long summary of the book, as the service sends it, of a few sentences."],)"
            R"x("translators":[{"name":"Garnett, Constance (Translator)","birth_year":1861,"death_year":1946}],)x"
            R"("subjects":["Fiction","England -- Fiction"],"bookshelves":["Best Books"],"languages":["en"],)"
            R"("copyright":false,"media_type":"Text","formats":{"text/html":"https://www.gutenberg.org/ebooks/)" +
            n + R"(.html.images","text/plain; charset=us-ascii":"https://www.gutenberg.org/ebooks/)" + n +
            R"(.txt.utf-8","image/jpeg":"https://www.gutenberg.org/cache/epub/)" + n +
            R"(/pg.cover.medium.jpg"},"download_count":)" + std::to_string(100000 - i) + "}";
    }
    return page + "]}";
}

// Has the CRLF line ends and the START and END marker lines of a Project Gutenberg text, with a
// line outside the markers at either end.
std::string megabyteText() {
    std::string text =
        "The Project Gutenberg eBook of Emma\r\n\r\n*** START OF THE PROJECT GUTENBERG EBOOK EMMA ***\r\n";
    const std::string paragraph = "Emma Woodhouse, handsome, clever, and rich, with a comfortable home\r\n"
                                  "and happy disposition, seemed to unite some of the best blessings\r\n"
                                  "of existence; and had lived nearly twenty-one years in the world\r\n"
                                  "with very little to distress or vex her.\r\n\r\n";
    // Whole paragraphs are added until the text, heading included, reaches 1,048,576 bytes, so it
    // runs over by less than one paragraph before the end marker is added.
    while (text.size() < 1024 * 1024)
        text += paragraph;
    return text + "*** END OF THE PROJECT GUTENBERG EBOOK EMMA ***\r\nThe full licence.\r\n";
}

void GutenbergOPDSFeed500(benchmark::State& state) {
    // Built before the loop, so only the parsing is timed.
    const std::string feed = gutenbergFeed(500);
    const auto where = hosts();
    for (auto _ : state) {
        auto books = GutenbergCatalogue::booksInFeed(feed, where);
        // The result is tested for being present before its size is read. The count guards the
        // timing: a parser that dropped entries would otherwise just look faster.
        if (!books || books->size() != 500) state.SkipWithError("wrong book count");
        benchmark::DoNotOptimize(books);
    }
    // Total bytes over all passes, from which the library reports throughput: 10 passes over
    // 200,000 bytes count as 2,000,000.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(feed.size()));
}
BENCHMARK(GutenbergOPDSFeed500)->Unit(benchmark::kMillisecond);

void StandardEbooksFeed500(benchmark::State& state) {
    const std::string feed = standardEbooksFeed(500);
    for (auto _ : state) {
        auto books = StandardEbooksCatalogue::booksInFeed(feed);
        if (books.size() != 500) state.SkipWithError("wrong book count");
        benchmark::DoNotOptimize(books);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(feed.size()));
}
BENCHMARK(StandardEbooksFeed500)->Unit(benchmark::kMillisecond);

void ServicePage64(benchmark::State& state) {
    const std::string page = servicePage(64);
    const auto where = hosts();
    for (auto _ : state) {
        // Made anew on each pass, so the time covers decoding the page, turning each entry into a
        // CatalogueBook and growing the vector.
        std::vector<CatalogueBook> books;
        for (const auto& entry : GutenbergCatalogue::decodedResponse(page).results)
            books.push_back(entry.book(where));
        if (books.size() != 64) state.SkipWithError("wrong book count");
        benchmark::DoNotOptimize(books);
    }
}
BENCHMARK(ServicePage64)->Unit(benchmark::kMillisecond);

void CleanMegabyteText(benchmark::State& state) {
    const std::string text = megabyteText();
    for (auto _ : state) {
        auto body = GutenbergText::body(text);
        // Keeps the compiler from dropping the work, as body is not used otherwise.
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(CleanMegabyteText)->Unit(benchmark::kMillisecond);

} // namespace

// Defines main(), so it has to stand outside the unnamed namespace. The benchmarks registered
// above are run from it.
BENCHMARK_MAIN();
