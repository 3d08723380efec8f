/*
 * Tests the book catalogue from three sides: turning the JSON service's and the OPDS feed's
 * answers into books, building addresses, and racing several sources for a search or a text. No
 * network is used: a RoutedLoad answers with canned, delayed, failing or blocking handlers and
 * records the addresses asked. The races run on the real clock, so the gaps between handler delays
 * decide who finishes first and must stay wide enough for a busy machine. Many race tests end by
 * asking allEnded(), which shows that no load outlives the call that started it.
 */
#include "QuillmereCore/GutenbergCatalogue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CatalogueFixtures.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/UserDefaults.hpp"

namespace quillmere {
namespace {

using testing::errorOf;
using testing::pause;
using testing::RoutedLoad;
using testing::untilStopped;
using Kind = DictionaryError::Kind;
using Library = CatalogueBook::Library;

// Routes leave out the query string, so one route serves whatever is searched for.
constexpr const char* serviceSearch = "https://service.test/books/";
constexpr const char* opdsSearch = "https://site.test/ebooks/search.opds/";

// The CR LF lets a test see line ends joined into spaces, and the last words tell which source won
// the race.
std::string emmaText(std::string_view from) {
    return testing::gutenbergText("Emma Woodhouse,\r\nhandsome, clever, and rich, from " + std::string(from));
}

// For these books it matters only whether textURL is there: the addresses asked are built from the
// id, so the default is not fetched.
CatalogueBook gutenbergBook(std::int64_t id, std::optional<std::string> textURL = "https://site.test/x.txt") {
    return CatalogueBook(id, "Emma", "Jane Austen", std::nullopt, std::move(textURL), 0, Library::gutenberg);
}

// --- Reading the two answers ------------------------------------------------------------------------

TEST(GutenbergAnswerTests, ServicePageBecomesBooks) {
    const auto hosts = testing::testHosts();
    std::vector<CatalogueBook> books;
    for (const auto& entry : GutenbergCatalogue::decodedResponse(testing::gutendexPage).results)
        books.push_back(entry.book(hosts));
    // Both copies of Emma stay in the list, because decoding does not fold editions; that is left
    // to oneEditionEach.
    const std::vector<CatalogueBook> expected{
        {158, "Emma", "Jane Austen", std::nullopt, "https://site.test/cache/epub/158/pg158.txt", 21450,
         Library::gutenberg},
        {2600, "War and Peace", "Leo, graf Tolstoy", "Louise Maude and Aylmer Maude", std::nullopt, 0,
         Library::gutenberg},
        {19, "The Song of Hiawatha", std::nullopt, std::nullopt, std::nullopt, 0, Library::gutenberg},
        {1342, "Emma", "Jane Austen", std::nullopt, "https://site.test/cache/epub/1342/pg1342.txt", 7,
         Library::gutenberg},
    };
    EXPECT_EQ(books, expected);
}

TEST(GutenbergAnswerTests, TitlesAreCutAtTheirFirstLineFeed) {
    const auto hosts = testing::testHosts();
    auto titleOf = [&](std::string title) {
        GutenbergCatalogue::Entry entry;
        entry.id = 1;
        entry.title = std::move(title);
        return entry.book(hosts).title();
    };
    EXPECT_EQ(titleOf("Emma\nor Not"), "Emma");
    // Leading line feeds are passed over and the first line with anything in it is taken, spaces
    // included.
    EXPECT_EQ(titleOf("\n\n Emma \nX"), " Emma ");
    EXPECT_EQ(titleOf("Emma\r\nVolume I"), "Emma\r\nVolume I"); // CR LF is one line end that does not split
    // No line holds any text, so the title stays as it came rather than becoming empty.
    EXPECT_EQ(titleOf("\n\n"), "\n\n");
    EXPECT_EQ(titleOf(""), "");
}

TEST(GutenbergAnswerTests, UnreadableServiceAnswersAreDecodingFailures) {
    // One bad entry spoils the whole answer. The cases cover missing keys, nulls, wrong types, a
    // fractional id and an id of 2^64 - 1, which does not fit a signed 64-bit number.
    const char* answers[] = {
        "",
        "[]",
        R"({"count":0})",
        R"({"results":null})",
        R"({"results":[{"title":"A","authors":[],"formats":{}}]})",
        R"({"results":[{"id":"1","title":"A","authors":[],"formats":{}}]})",
        R"({"results":[{"id":1.5,"title":"A","authors":[],"formats":{}}]})",
        R"({"results":[{"id":1,"title":null,"authors":[],"formats":{}}]})",
        R"({"results":[{"id":1,"title":"A","formats":{}}]})",
        R"({"results":[{"id":1,"title":"A","authors":[{"name":null}],"formats":{}}]})",
        R"({"results":[{"id":1,"title":"A","authors":[],"formats":{"text/plain":3}}]})",
        R"({"results":[{"id":1,"title":"A","authors":[],"formats":{},"translators":{}}]})",
        R"({"results":[{"id":1,"title":"A","authors":[],"formats":{},"download_count":"9"}]})",
        R"({"results":[{"id":18446744073709551615,"title":"A","authors":[],"formats":{}}]})",
    };
    for (const char* answer : answers) {
        auto error = errorOf([&] { GutenbergCatalogue::decodedResponse(answer); });
        EXPECT_EQ(error.kind, Kind::decoding) << answer;
    }
    // An empty list is a good answer, and unknown keys are ignored.
    EXPECT_TRUE(GutenbergCatalogue::decodedResponse(R"({"results":[],"extra":[1]})").results.empty());
}

TEST(GutenbergAnswerTests, OPDSFeedBecomesBooks) {
    auto books = GutenbergCatalogue::booksInFeed(testing::opdsFeed, testing::testHosts());
    ASSERT_TRUE(books);
    const std::vector<CatalogueBook> expected{
        {158, "Emma", "Jane Austen", std::nullopt, "https://site.test/cache/epub/158/pg158.txt", 0,
         Library::gutenberg},
        {54321, "Emma: A Play", std::nullopt, std::nullopt, "https://site.test/cache/epub/54321/pg54321.txt",
         1234, Library::gutenberg},
    };
    EXPECT_EQ(*books, expected);
    // Cut off before its closing tag, the feed gives no list at all rather than the entries read
    // so far. That differs from a well-formed feed with no entries, which gives an empty list.
    EXPECT_FALSE(
        GutenbergCatalogue::booksInFeed(std::string(testing::opdsFeed).substr(0, 900), testing::testHosts()));
    EXPECT_FALSE(GutenbergCatalogue::booksInFeed("not xml", testing::testHosts()));
    // Nesting past the parser's depth limit is a malformed feed, whatever was read before it.
    std::string deep;
    for (int i = 0; i < 100'000; ++i)
        deep += "<n>";
    for (int i = 0; i < 100'000; ++i)
        deep += "</n>";
    const std::string feed = testing::opdsFeed;
    // The nested tags go in just before the closing feed tag and are all balanced, so the good
    // entries come first and depth is the one thing wrong.
    EXPECT_FALSE(GutenbergCatalogue::booksInFeed(feed.substr(0, feed.rfind("</feed>")) + deep + "</feed>",
                                                 testing::testHosts()));
}

TEST(GutenbergAnswerTests, AuthorsAndTranslators) {
    // The text before the first comma moves to the end, and later commas stay: "Tolstoy, Leo,
    // graf" becomes "Leo, graf Tolstoy". An empty piece before a leading comma is skipped, so in
    // ", Jane, Austen" the surname is Jane. With nothing left on one side the name is returned
    // untouched. Spaces and tabs are trimmed, but a line feed is not.
    const std::pair<const char*, const char*> authors[] = {
        {"Austen, Jane", "Jane Austen"},
        {"Tolstoy, Leo, graf", "Leo, graf Tolstoy"},
        {"Austen,", "Austen,"},
        {", Jane", ", Jane"},
        {", Jane, Austen", "Austen Jane"},
        {"Homer", "Homer"},
        {" Austen ,\tJane ", "Jane Austen"},
        {"Austen, \t", "Austen, \t"},
        {"Austen,\nJane", "\nJane Austen"},
    };
    for (const auto& [name, readable] : authors)
        EXPECT_EQ(GutenbergCatalogue::readableAuthor(name), readable) << name;

    // A closing bracket is dropped when it holds a known role, whatever its case or inner spaces;
    // "(illustrator)" is not one, so it stays.
    EXPECT_EQ(GutenbergCatalogue::withoutRole(" Garnett, Constance (Translator)\n"), "Garnett, Constance");
    EXPECT_EQ(GutenbergCatalogue::withoutRole("Smith (  ED. )"), "Smith");
    EXPECT_EQ(GutenbergCatalogue::withoutRole("Smith (illustrator)"), "Smith (illustrator)");
    EXPECT_EQ(GutenbergCatalogue::withoutRole("(author)"), "");
    EXPECT_EQ(GutenbergCatalogue::readableTranslator({"Garnett, Constance (Translator)"}),
              "Constance Garnett");
    // "(editor)" is empty once its role is gone and drops out before the names are joined.
    EXPECT_EQ(GutenbergCatalogue::readableTranslator({"A", "(editor)", "B", "C"}), "A, B and C");
    EXPECT_EQ(GutenbergCatalogue::readableTranslator({"A", "B"}), "A and B");
    // When no name is left the result is none, not an empty string.
    EXPECT_EQ(GutenbergCatalogue::readableTranslator({"(trans)", " "}), std::nullopt);
    EXPECT_EQ(GutenbergCatalogue::readableTranslator({}), std::nullopt);
}

TEST(GutenbergAnswerTests, FeedIdsAndContent) {
    // The digits must stand between a slash and ".opds", but what follows is not looked at, hence
    // 84 for ".opdsx". Twenty nines overflow 64 bits and give none instead of a wrapped number.
    const std::pair<const char*, std::optional<std::int64_t>> ids[] = {
        {"https://www.gutenberg.org/ebooks/84.opds", 84},
        {"https://www.gutenberg.org/ebooks/84", std::nullopt},
        {"https://www.gutenberg.org/ebooks/84.opdsx", 84},
        {"https://www.gutenberg.org/ebooks/.opds", std::nullopt},
        {"https://www.gutenberg.org/ebooks/\u0668\u0664.opds", std::nullopt}, // Arabic-Indic digits
        {"https://www.gutenberg.org/ebooks/99999999999999999999.opds", std::nullopt},
        {"/ebooks/search.opds/?query=84", std::nullopt},
        {"urn:84.opds", std::nullopt},
    };
    for (const auto& [id, number] : ids)
        EXPECT_EQ(GutenbergCatalogue::bookNumber(id), number) << id;

    using Content = std::pair<std::optional<std::string>, std::int64_t>;
    // An entry's content is either a download count or an author. A count is plain digits and
    // "download" or "downloads" with nothing else but white space; near misses such as "-3
    // downloads" are taken as an author with a count of 0, and blank content gives neither.
    const std::pair<const char*, Content> contents[] = {
        {"12345 downloads", {std::nullopt, 12345}},
        {"1 download", {std::nullopt, 1}},
        {"  7   downloads \n", {std::nullopt, 7}},
        {"Jane Austen", {"Jane Austen", 0}},
        {"12a downloads", {"12a downloads", 0}},
        {"\u00bd downloads", {"\u00bd downloads", 0}},
        {"-3 downloads", {"-3 downloads", 0}},
        {"3 downloads today", {"3 downloads today", 0}},
        {" \n", {std::nullopt, 0}},
    };
    for (const auto& [content, expected] : contents)
        EXPECT_EQ(GutenbergCatalogue::readContent(content), expected) << content;
}

TEST(GutenbergAnswerTests, OneEditionEachKeepsTheFirstOfEachKey) {
    // The key is title, author and translator. Book 2 equals book 1 once case and outer white
    // space are ignored, while 3 and 4 differ by translator. Book 6 equals 5, because the accent
    // may be one character or two and an empty author counts as none.
    const std::vector<CatalogueBook> books{
        {1, "Emma", "Jane Austen", std::nullopt, std::nullopt, 0, Library::gutenberg},
        {2, " EMMA\n", "jane austen", std::nullopt, std::nullopt, 0, Library::gutenberg},
        {3, "Emma", "Jane Austen", "Someone", std::nullopt, 0, Library::gutenberg},
        {4, "Emma", "Jane Austen", "Someone Else", std::nullopt, 0, Library::gutenberg},
        {5, "Caf\u00e9", std::nullopt, std::nullopt, std::nullopt, 0, Library::gutenberg},
        {6, "Cafe\u0301", "", std::nullopt, std::nullopt, 0, Library::gutenberg},
    };
    std::vector<std::int64_t> kept;
    for (const auto& book : GutenbergCatalogue::oneEditionEach(books))
        kept.push_back(book.id());
    EXPECT_EQ(kept, (std::vector<std::int64_t>{1, 3, 4, 5}));
}

TEST(GutenbergAddressTests, SourcesAndShelves) {
    // A one-digit number has no digits before its last, so 0 stands in for them.
    EXPECT_EQ(GutenbergCatalogue::shelfPath(7), "0/7");
    EXPECT_EQ(GutenbergCatalogue::shelfPath(10), "1/10"); // the mirrors' layout: every digit but the last
    EXPECT_EQ(GutenbergCatalogue::shelfPath(84), "8/84");
    EXPECT_EQ(GutenbergCatalogue::shelfPath(12345), "1/2/3/4/12345");
    GutenbergCatalogue catalogue(0, {}, testing::testHosts());
    // The order matters, as it is the order in which the text race starts its sources. Only the
    // first mirror uses the shelf layout: 84 lies under 8/84.
    EXPECT_EQ(catalogue.textSources(84),
              (std::vector<std::string>{"https://site.test/cache/epub/84/pg84.txt",
                                        "https://mirror1.test/gutenberg/8/84/84-0.txt",
                                        "https://mirror2.test/cache/epub/84/pg84.txt"}));
    // Numbers below 1 have no address, which is how a text request for such a book ends without a
    // load.
    EXPECT_TRUE(catalogue.textSources(0).empty());
    EXPECT_TRUE(catalogue.textSources(-5).empty());
    EXPECT_EQ(catalogue.textURL(84), "https://site.test/cache/epub/84/pg84.txt");
}

TEST(GutenbergAddressTests, HostsComeFromTheDefaultsWithThePublicOnesElsewhere) {
    filesystem::RemoveOnExit folder(filesystem::createPrivateDirectory());
    UserDefaults defaults(folder.path() / "defaults.json");
    // The defaults file has not been written yet, so the public hosts are what comes back.
    auto hosts = GutenbergCatalogue::Hosts::configured(defaults);
    EXPECT_EQ(hosts.site, "https://www.gutenberg.org");
    EXPECT_EQ(hosts.service, "https://gutendex.com");
    defaults.set("http://127.0.0.1:8080/", GutenbergCatalogue::Hosts::siteKey);
    defaults.set("ftp://mirror.example", GutenbergCatalogue::Hosts::mirror1Key);
    hosts = GutenbergCatalogue::Hosts::configured(defaults);
    // Plain http is accepted and the closing slash is dropped, so that paths can be appended. The
    // ftp address is refused and its public host used instead.
    EXPECT_EQ(hosts.site, "http://127.0.0.1:8080");
    EXPECT_EQ(hosts.mirror1, GutenbergCatalogue::Hosts::publicMirror1);
}

// --- The search race ----------------------------------------------------------------------------------

class GutenbergSearchTests : public ::testing::Test {
  protected:
    RoutedLoad fake;
    GutenbergCatalogue catalogue{0, fake.load(), testing::testHosts()};
    std::atomic<bool> stoppedChild{false};

    // Holds a load open until its token is stopped. The flag is read off the token rather than
    // simply set, so a wait that ended for some other reason does not pass as a cancellation. The
    // exception goes on, so the load ends as a failed one.
    RoutedLoad::Handler blockedUntilStopped() {
        return [this](std::stop_token stop) {
            try {
                return untilStopped(stop);
            } catch (...) {
                stoppedChild = stop.stop_requested();
                throw;
            }
        };
    }
    // Copies its arguments, since the handler runs after this call has returned. The pause is not
    // given the stop token, so a losing handler sleeps to its end.
    static RoutedLoad::Handler after(int milliseconds, int status, std::string body) {
        return [=](std::stop_token) {
            pause(milliseconds);
            return HTTPResponse{status, body};
        };
    }
    static RoutedLoad::Handler failingAfter(int milliseconds, std::string what) {
        // The return type is spelled out because a body that only throws would be deduced as void.
        return [=](std::stop_token) -> HTTPResponse {
            pause(milliseconds);
            throw Error(what);
        };
    }
    std::vector<std::int64_t> idsOf(const std::vector<CatalogueBook>& books) {
        std::vector<std::int64_t> ids;
        for (const auto& book : books)
            ids.push_back(book.id());
        return ids;
    }
};

TEST_F(GutenbergSearchTests, AsksBothServicesForThreeTimesTheLimit) {
    fake.route(serviceSearch, 200, testing::gutendexPage);
    fake.route(opdsSearch, 200, testing::emptyOpdsFeed);
    // The query is trimmed and then escaped: the two UTF-8 bytes of the accented letter become
    // %C3%A9, the space %20 and the ampersand %26.
    auto books = catalogue.search(" \u00e9mma & co\n", 1);
    EXPECT_EQ(idsOf(books), (std::vector<std::int64_t>{158}));
    auto urls = fake.urls();
    // Both requests run at once, so the order in which they are recorded is not fixed.
    std::sort(urls.begin(), urls.end());
    for (auto& url : urls)
        url = text::lowercased(url); // escapes in either case of hex digit
    EXPECT_EQ(urls, (std::vector<std::string>{
                        "https://service.test/books/?search=%c3%a9mma%20%26%20co&languages=en&sort=popular",
                        "https://site.test/ebooks/search.opds/?query=%c3%a9mma%20%26%20co"}));
    // Three entries asked for, two editions of Emma folded, then cut to two.
    EXPECT_EQ(idsOf(catalogue.search("emma", 2)), (std::vector<std::int64_t>{158, 2600}));
    // The page's four entries make three books, since 1342 is a second Emma by Jane Austen and 158
    // came first.
    EXPECT_EQ(idsOf(catalogue.search("emma", 10)), (std::vector<std::int64_t>{158, 2600, 19}));
    EXPECT_TRUE(catalogue.search("emma", 0).empty());
    // Four searches so far, two requests each.
    EXPECT_EQ(fake.urls().size(), 8u); // a limit of 0 still asks both
}

TEST_F(GutenbergSearchTests, BlankQueryAsksNothing) {
    // U+2028, the Unicode line separator, counts as blank too.
    EXPECT_TRUE(catalogue.search(" \n\t\u2028", 5).empty());
    EXPECT_TRUE(fake.urls().empty());
}

TEST_F(GutenbergSearchTests, FirstNonEmptyListWinsAndStopsTheOther) {
    fake.route(opdsSearch, 200, testing::opdsFeed);
    fake.route(serviceSearch, blockedUntilStopped());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(idsOf(catalogue.search("emma", 5)), (std::vector<std::int64_t>{158, 54321}));
    // The service never answers by itself, so a quick return means it was stopped, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(stoppedChild);
    EXPECT_TRUE(fake.allEnded()); // the loser was joined before the search returned
}

TEST_F(GutenbergSearchTests, OutcomesInFinishOrder) {
    struct Case {
        const char* name;
        RoutedLoad::Handler opds, service;
        std::optional<std::vector<std::int64_t>> ids; // none: an error is expected
        std::string error;
    };
    // The delays set the finishing order, 0 ms against 40 or 60. A list with books wins whenever
    // it comes, an empty list beats a failure, and an error is thrown only when both fail; then it
    // is the one that finished first, not the one listed first.
    const Case cases[] = {
        {"a fast empty list waits for a slow good one", after(0, 200, testing::emptyOpdsFeed),
         after(60, 200, testing::gutendexPage), std::vector<std::int64_t>{158, 2600, 19}, ""},
        {"a fast failure is dropped for a slow good list", failingAfter(0, "opds down"),
         after(60, 200, testing::gutendexPage), std::vector<std::int64_t>{158, 2600, 19}, ""},
        {"a malformed feed is an empty list", after(0, 200, "<feed><entry>"), after(40, 503, ""),
         std::vector<std::int64_t>{}, ""},
        {"an empty list and a failure give an empty list", after(60, 200, testing::emptyOpdsFeed),
         failingAfter(0, "service down"), std::vector<std::int64_t>{}, ""},
        {"both fail: the OPDS search first", failingAfter(0, "opds down"), failingAfter(60, "service down"),
         std::nullopt, "opds down"},
        {"both fail: the service first", failingAfter(60, "opds down"), failingAfter(0, "service down"),
         std::nullopt, "service down"},
    };
    for (const auto& c : cases) {
        // A loader for each case keeps routes and recorded requests from carrying over to the
        // next.
        RoutedLoad load;
        load.route(opdsSearch, c.opds);
        load.route(serviceSearch, c.service);
        GutenbergCatalogue race(0, load.load(), testing::testHosts());
        if (c.ids) {
            EXPECT_EQ(idsOf(race.search("emma", 5)), *c.ids) << c.name;
        } else {
            try {
                race.search("emma", 5);
                ADD_FAILURE() << c.name;
            } catch (const Error& error) {
                EXPECT_STREQ(error.what(), c.error.c_str()) << c.name; // passed on unwrapped
            }
        }
        EXPECT_TRUE(load.allEnded()) << c.name;
    }
}

TEST_F(GutenbergSearchTests, StatusFailuresAndNothingAtAll) {
    fake.route(opdsSearch, after(0, 304, ""));
    fake.route(serviceSearch, after(60, 500, ""));
    auto error = errorOf([&] { catalogue.search("emma", 5); });
    // A 304 counts as a failure like the 500, and it is the one reported because it came 60 ms
    // earlier.
    EXPECT_EQ(error, DictionaryError::badResponse(304));
}

TEST_F(GutenbergSearchTests, CancellingTheCallerEndsBothChildren) {
    fake.route(opdsSearch, blockedUntilStopped());
    fake.route(serviceSearch, blockedUntilStopped());
    std::stop_source caller;
    // Declared after the stop source it uses, so it is joined before that source goes away.
    std::jthread canceller([&] {
        pause(50);
        caller.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        catalogue.search("emma", 5, caller.get_token());
        ADD_FAILURE() << "a cancelled search gave books";
    } catch (const HTTP::Failure& failure) {
        // A cancelled search throws the cancellation itself, where a cancelled text request
        // reports that nothing was found.
        EXPECT_EQ(failure.kind, HTTP::Failure::Kind::cancelled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(fake.allEnded());
    // Both requests were under way before the stop, so this covers two running children, not a
    // search that never began.
    EXPECT_EQ(fake.urls().size(), 2u);
}

// --- The text race ------------------------------------------------------------------------------------

class GutenbergTextDownloadTests : public GutenbergSearchTests {
  protected:
    static constexpr const char* source0 = "https://site.test/cache/epub/158/pg158.txt";
    static constexpr const char* mirror1 = "https://mirror1.test/gutenberg/1/5/158/158-0.txt";
    static constexpr const char* mirror2 = "https://mirror2.test/cache/epub/158/pg158.txt";
    // Each source waits its place in the list times this delay: with 0.15 the site starts at once,
    // mirror 1 at 0.15 s and mirror 2 at 0.3 s. The new catalogue loads through the same fake, so
    // its requests can be checked there.
    GutenbergCatalogue withHeadStart(double seconds) {
        return GutenbergCatalogue(seconds, fake.load(), testing::testHosts());
    }
};

TEST_F(GutenbergTextDownloadTests, NoTextOrNoNumberAsksNothing) {
    auto catalogue = withHeadStart(0);
    // Both refusals come before any load: one book has no text address, the other has number 0.
    EXPECT_EQ(errorOf([&] { catalogue.text(gutenbergBook(158, std::nullopt)); }),
              DictionaryError::notFound("Emma"));
    EXPECT_EQ(errorOf([&] { catalogue.text(gutenbergBook(0)); }), DictionaryError::notFound("Emma"));
    EXPECT_TRUE(fake.urls().empty());
}

TEST_F(GutenbergTextDownloadTests, TheSiteAnswersFirstAndTheMirrorsNeverStart) {
    fake.route(source0, 200, emmaText("the site"));
    auto catalogue = withHeadStart(30); // the waiting mirrors must wake on cancellation
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(catalogue.text(gutenbergBook(158)),
              "Emma Woodhouse, handsome, clever, and rich, from the site\n\n***");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // One address recorded: the mirrors were cancelled during their 30 second wait, not merely
    // ignored.
    EXPECT_EQ(fake.urls(), std::vector<std::string>{source0});
}

TEST_F(GutenbergTextDownloadTests, AFailingSiteLeavesTheMirrorOnItsOwnDelay) {
    fake.route(source0, 404, "");
    fake.route(mirror1, 200, emmaText("mirror 1"));
    fake.route(mirror2, blockedUntilStopped());
    auto catalogue = withHeadStart(0.15);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(catalogue.text(gutenbergBook(158)),
              "Emma Woodhouse, handsome, clever, and rich, from mirror 1\n\n***");
    // The site fails at once, yet mirror 1 keeps to its 150 ms. A failure does not bring the next
    // source forward.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_FALSE(fake.asked(mirror2)); // still waiting its 0.3 s when mirror 1 won
    EXPECT_TRUE(fake.allEnded());
}

TEST_F(GutenbergTextDownloadTests, EveryErrorKeepsTheFirst) {
    auto catalogue = withHeadStart(0.02);
    // No route is set here, and an address without one is answered with 404. All three fail, and
    // the 20 ms steps put them in order.
    EXPECT_EQ(errorOf([&] { catalogue.text(gutenbergBook(158)); }), DictionaryError::badResponse(404));
    EXPECT_EQ(fake.urls(), (std::vector<std::string>{source0, mirror1, mirror2}));

    // Mirror 1 fails at about 20 ms, mirror 2 answers at about 40 ms and the site fails at 120 ms.
    // An earlier failure does not end the race while a source is still to come.
    RoutedLoad other;
    other.route(source0, failingAfter(120, "site down"));
    other.route(mirror1, 500, "");
    other.route(mirror2, 200, emmaText("mirror 2"));
    GutenbergCatalogue late(0.02, other.load(), testing::testHosts());
    EXPECT_EQ(late.text(gutenbergBook(158)),
              "Emma Woodhouse, handsome, clever, and rich, from mirror 2\n\n***");

    RoutedLoad failing;
    failing.route(source0, failingAfter(120, "site down"));
    failing.route(mirror1, 500, "");
    GutenbergCatalogue noText(0.02, failing.load(), testing::testHosts());
    // The first error in time is kept, not the first in the list: the 500 arrives at about 20 ms,
    // mirror 2's 404 at about 40 ms and the site's failure at 120 ms.
    EXPECT_EQ(errorOf([&] { noText.text(gutenbergBook(158)); }), DictionaryError::badResponse(500));
}

TEST_F(GutenbergTextDownloadTests, CancelledMidRaceAndAllCancelled) {
    fake.route(source0, blockedUntilStopped());
    fake.route(mirror1, blockedUntilStopped());
    auto catalogue = withHeadStart(0.2);
    std::stop_source caller;
    // The loop gives up after 1000 turns of 2 ms, so the test still ends if mirror 1 is never
    // asked.
    std::jthread canceller([&] {
        // The site and mirror 1 asked, mirror 2 still waiting.
        for (int i = 0; i < 1000 && !fake.asked(mirror1); ++i)
            pause(2);
        caller.request_stop();
    });
    EXPECT_EQ(errorOf([&] { catalogue.text(gutenbergBook(158), caller.get_token()); }),
              DictionaryError::notFound("Emma"));
    EXPECT_TRUE(fake.allEnded());
    // The stop comes soon after mirror 1 starts at 0.2 s, well before mirror 2 is due at 0.4 s.
    EXPECT_FALSE(fake.asked(mirror2));

    std::stop_source already;
    // With the token stopped before the call, the outcome must be the same as for a stop in the
    // middle of the race.
    already.request_stop();
    RoutedLoad none;
    GutenbergCatalogue cancelled(0, none.load(), testing::testHosts());
    EXPECT_EQ(errorOf([&] { cancelled.text(gutenbergBook(158), already.get_token()); }),
              DictionaryError::notFound("Emma"));
}

TEST_F(GutenbergTextDownloadTests, BytesThatAreNotUTF8AreLatin1) {
    // E9 opens a three-byte UTF-8 sequence, but a carriage return follows, so the bytes are not
    // UTF-8. Read as Latin-1, E9 is the accented e.
    fake.route(source0, 200, "caf\xE9\r\nau lait");
    EXPECT_EQ(withHeadStart(0).text(gutenbergBook(158)), "caf\u00e9 au lait");
    RoutedLoad bom;
    // The leading byte order mark must not reach the text. The literal is in two parts because c,
    // a and f are hex digits and would otherwise be read into the last escape.
    bom.route(source0, 200,
              "\xEF\xBB\xBF"
              "caf\u00e9");
    EXPECT_EQ(GutenbergCatalogue(0, bom.load(), testing::testHosts()).text(gutenbergBook(158)), "caf\u00e9");
}

TEST_F(GutenbergTextDownloadTests, OtherCataloguesTextsAreFetchedOnlyFromHTTPSAddresses) {
    fake.route("https://se.test/emma", 200, "Emma\nWoodhouse");
    auto catalogue = withHeadStart(0);
    // A book from another library is fetched from its own textURL, not from addresses built out of
    // its number.
    auto book = [](std::string url) {
        return CatalogueBook(1000000001, "Emma", std::nullopt, std::nullopt, std::move(url), 0,
                             Library::standardEbooks);
    };
    EXPECT_EQ(catalogue.text(book("https://se.test/emma")), "Emma Woodhouse");
    // Plain http, other schemes, a relative path and an https address without a host are all
    // turned down.
    for (const char* refused : {"http://example.org/emma", "file:///etc/passwd", "ftp://se.test/emma",
                                "http://127.0.0.1/emma", "/ebooks/emma", "https://"})
        EXPECT_EQ(errorOf([&] { catalogue.text(book(refused)); }), DictionaryError::notFound("Emma"))
            << refused;
    // One request in all, so the refused addresses never reached the loader.
    EXPECT_EQ(fake.urls(), std::vector<std::string>{"https://se.test/emma"});
}

TEST_F(GutenbergTextDownloadTests, OversizedBodiesAreRefused) {
    auto tenBytes = [](const std::string&, std::stop_token) { return HTTPResponse{200, "0123456789"}; };
    // The limit is inclusive: ten bytes pass at 10 and fail at 9. This loader ignores the request,
    // so the size must be checked on the body that comes back.
    EXPECT_EQ(CatalogueRequest::body(tenBytes, "https://x.test/", {}, 10), "0123456789");
    EXPECT_EQ(errorOf([&] { CatalogueRequest::body(tenBytes, "https://x.test/", {}, 9); }).kind, Kind::decoding);
    // The default limit also travels on the request, where the loader can see it.
    EXPECT_EQ(CatalogueRequest::request("https://x.test/").maximumBodySize,
              CatalogueRequest::maximumBodySize);
    EXPECT_TRUE(CatalogueRequest::request("https://x.test/").followsRedirects);
}

} // namespace
} // namespace quillmere
