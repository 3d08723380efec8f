/*
 * Checks how BookCoverFinder turns a title and an optional author into cover proposals: the search
 * URL it builds, the reply it decodes, and the order, author and image address of the matches.
 * Most tests inject a load function that answers from memory, so a call runs from candidates or
 * cover through that function and back without a network. The last two use standardLoad against
 * loopback servers. The static helpers comparable, billing and Services::from are also called
 * directly, and failures must come back as an empty list or nullopt rather than as exceptions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "QuillmereCore/BookCoverFinder.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/UserDefaults.hpp"
#include "tests/QuillmereCore/LoopbackServer.hpp"

namespace quillmere {
namespace {

using Doc = BookCoverFinder::Doc;
using Match = BookCoverFinder::Match;
using Names = std::vector<std::string>;

// A load that records each URL asked for and answers with a fixed response.
struct FakeLoad {
    // Shared, because finder() copies the pointer into its lambda: finders made from one FakeLoad
    // append to the same list, and the test can read it after a temporary finder is gone.
    std::shared_ptr<std::vector<std::string>> urls = std::make_shared<std::vector<std::string>>();
    // Copied into the lambda when finder() runs, so a test has to set it first; a later change
    // reaches only finders made afterwards.
    HTTPResponse response{200, R"({"docs": []})"};

    BookCoverFinder finder() const {
        return BookCoverFinder(
            [urls = urls, response = response](const std::string& url, std::stop_token) {
                urls->push_back(url);
                return response;
            },
            BookCoverFinder::Services{});
    }
};

// Percent escapes in upper case, so that URLs compare whatever case the URL library writes them in.
std::string withUpperEscapes(std::string url) {
    // The bound leaves a cut-off escape at the end of the URL alone and keeps url[j] in range.
    // "%3a" becomes "%3A", while letters outside an escape keep their case and still have to match
    // exactly.
    for (std::size_t i = 0; i + 2 < url.size(); ++i) {
        if (url[i] != '%') continue;
        for (auto j : {i + 1, i + 2})
            if (url[j] >= 'a' && url[j] <= 'f') url[j] = char(url[j] - 'a' + 'A');
    }
    return url;
}

// Seven docs, five of them with a cover: the first has no cover_i and the fourth a null one, yet
// both still count when authors are tallied. The "numFound" of 4 disagrees with the list, and the
// expected matches follow the list.
const std::string emmaReply = R"({"numFound": 4, "docs": [
    {"title": "Emma", "author_name": ["Unknown Editor", "Jane Austen"], "edition_count": 1200},
    {"title": "Emma: a novel", "author_name": ["Jane Austen", "Unknown Editor"], "cover_i": 101},
    {"title": "Jane Austen's Emma", "author_name": ["A Critic", "A Critic", "A Critic"], "cover_i": 102},
    {"title": "Emmanuel", "author_name": ["Jane Austen"], "cover_i": null},
    {"title": "Emma", "cover_i": 103, "author_name": []},
    {"title": "Emma", "cover_i": 104, "author_name": ["Solo"]},
    {"title": "Emma", "cover_i": 105}
]})";

TEST(BookCoverFinderTests, BuildsTheSearchRequestAsTheServiceReadsIt) {
    // The URL asks for three docs per wanted match, and a limit of 0 is treated as 1 here: 8 gives
    // 24, while 1 and 0 both give 3.
    struct Case {
        std::string title;
        std::optional<std::string> author;
        int limit;
        std::string query;
    };
    // Title and author are trimmed before they are quoted, and an author made of blanks is left
    // out of the query altogether. The quotes around each phrase are part of the search syntax,
    // which is why quotes and backslashes inside a title need a backslash before the percent
    // encoding is applied.
    std::vector<Case> cases{
        {"Emma", "Jane Austen", 8,
         "q=title%3A%22Emma%22%20author%3A%22Jane%20Austen%22&limit=24"},
        {"  Emma\n", " \t", 8, "q=title%3A%22Emma%22&limit=24"},
        {"Emma", std::nullopt, 1, "q=title%3A%22Emma%22&limit=3"},
        {"Emma", std::nullopt, 0, "q=title%3A%22Emma%22&limit=3"},
        // Three times the largest limit does not fit an int.
        {"Emma", std::nullopt, std::numeric_limits<int>::max(), "q=title%3A%22Emma%22&limit=6442450941"},
        // The backslash is doubled first, then the quote escaped: three backslashes before the quote.
        {"Say \\\"Hi\" & caf\u00E9", std::nullopt, 2,
         "q=title%3A%22Say%20%5C%5C%5C%22Hi%5C%22%20%26%20caf%C3%A9%22&limit=6"},
    };
    for (const auto& c : cases) {
        // A new FakeLoad per case starts with an empty list, so a size of one means this call sent
        // exactly one request.
        FakeLoad load;
        load.finder().candidates(c.title, c.author, c.limit);
        ASSERT_EQ(load.urls->size(), 1u) << c.title;
        EXPECT_EQ(withUpperEscapes(load.urls->front()), "https://openlibrary.org/search.json?" + c.query +
                                          "&fields=title%2Cauthor_name%2Ccover_i%2Cedition_count")
            << c.title;
    }

    // A blank title or a negative limit must send nothing, whereas the limit of 0 above did send a
    // request. The three calls share one list, so a single check at the end covers them all.
    FakeLoad blank;
    EXPECT_TRUE(blank.finder().candidates(" \n\t", "Jane Austen", 8).empty());
    EXPECT_TRUE(blank.finder().candidates("Emma", "Jane Austen", -1).empty());
    EXPECT_EQ(blank.finder().cover("   ", std::nullopt), std::nullopt);
    EXPECT_TRUE(blank.urls->empty());
}

TEST(BookCoverFinderTests, ProposesCoversInTheServicesOrderWithTheMostBilledAuthor) {
    FakeLoad load;
    load.response.body = emmaReply;
    // Docs without a cover drop out and the others keep the reply's order. "A Critic" stays on its
    // match although that title does not begin with "emma" and so earns no billing: it is the only
    // name that doc offers.
    auto matches = load.finder().candidates("Emma", std::nullopt, 8);
    std::string covers = "https://covers.openlibrary.org/b/id/";
    std::vector<Match> expected{
        // Jane Austen is named by three docs whose titles start with the key, the editor by two.
        {"Emma: a novel", "Jane Austen", covers + "101-L.jpg"},
        {"Jane Austen's Emma", "A Critic", covers + "102-L.jpg"},
        {"Emma", std::nullopt, covers + "103-L.jpg"},
        {"Emma", "Solo", covers + "104-L.jpg"},
        {"Emma", std::nullopt, covers + "105-L.jpg"},
    };
    EXPECT_EQ(matches, expected);
    // The limit counts matches, not docs: the reply's first doc has no cover and uses up neither
    // of the two places.
    EXPECT_EQ(load.finder().candidates("Emma", std::nullopt, 2),
              (std::vector<Match>{expected[0], expected[1]}));
    EXPECT_TRUE(load.finder().candidates("Emma", std::nullopt, 0).empty());
    // The fake load ignores the query, so this shows only that cover returns the first of the
    // proposals.
    EXPECT_EQ(load.finder().cover("Emma", "Jane Austen"), expected[0]);
}

TEST(BookCoverFinderTests, AnyFailureYieldsNoMatch) {
    struct Case {
        const char* name;
        HTTPResponse response;
    };
    // Each reply but the first two comes with status 200, so the decoder has to reject it. One bad
    // doc spoils the whole reply: in "a doc without a title" the first doc is valid and is still
    // not proposed. The last number is 2^64 - 1, which fits an unsigned 64-bit integer but not a
    // signed one.
    std::vector<Case> cases{
        {"404 with a valid body", {404, emmaReply}},
        {"500", {500, ""}},
        {"not JSON", {200, "<html>busy</html>"}},
        {"no docs", {200, R"({"numFound": 0})"}},
        {"docs not an array", {200, R"({"docs": {}})"}},
        {"a doc without a title", {200, R"({"docs": [{"title": "Emma", "cover_i": 1}, {"cover_i": 2}]})"}},
        {"a wrongly typed cover", {200, R"({"docs": [{"title": "Emma", "cover_i": "1"}]})"}},
        {"a fractional cover", {200, R"({"docs": [{"title": "Emma", "cover_i": 1.5}]})"}},
        {"a wrongly typed author", {200, R"({"docs": [{"title": "Emma", "author_name": [1], "cover_i": 1}]})"}},
        {"a cover beyond 64 bits", {200, R"({"docs": [{"title": "Emma", "cover_i": 18446744073709551615}]})"}},
    };
    for (const auto& c : cases) {
        FakeLoad load;
        load.response = c.response;
        EXPECT_TRUE(load.finder().candidates("Emma", std::nullopt, 8).empty()) << c.name;
        EXPECT_EQ(load.finder().cover("Emma", std::nullopt), std::nullopt) << c.name;
    }

    // A response that is not HTTP is decoded all the same.
    FakeLoad other;
    // The status is optional. Without one there is nothing to compare with 200, so the body alone
    // decides.
    other.response = {std::nullopt, R"({"docs": [{"title": "Emma", "cover_i": 7}]})"};
    EXPECT_EQ(other.finder().candidates("Emma", std::nullopt, 8).size(), 1u);

    // Counts the attempts: a load that throws must be caught and must not be tried again.
    std::atomic<int> calls = 0;
    BookCoverFinder throwing(
        [&](const std::string&, std::stop_token) -> HTTPResponse {
            ++calls;
            throw std::runtime_error("offline");
        },
        {});
    EXPECT_EQ(throwing.cover("Emma", std::nullopt), std::nullopt);
    EXPECT_EQ(calls, 1);

    // The stop is requested before the call, so the load sees it at once and throws. This works
    // only if candidates hands its token on to the load.
    std::stop_source stop;
    stop.request_stop();
    BookCoverFinder cancelled(
        [](const std::string&, std::stop_token token) -> HTTPResponse {
            if (token.stop_requested()) throw std::runtime_error("cancelled");
            return {200, R"({"docs": [{"title": "Emma", "cover_i": 7}]})"};
        },
        {});
    EXPECT_TRUE(cancelled.candidates("Emma", std::nullopt, 8, stop.get_token()).empty());
    // The same finder answers again when called with the default token, so a cancelled call leaves
    // nothing behind in it.
    EXPECT_EQ(cancelled.candidates("Emma", std::nullopt, 8).size(), 1u);
}

// The reply is read as strictly as the dictionaries' answers: a small gzip reply can nest millions deep,
// texts are cut at a NUL.
TEST(BookCoverFinderTests, RepliesAreReadWithTheWebServicesLimits) {
    // Builds a reply nested exactly depth levels: for 64 it writes 61 opening brackets, which with
    // the three outer levels makes 64. The depth must be at least 3, or the unsigned subtraction
    // wraps round.
    auto nestedReply = [](std::size_t depth) {
        // The object and the docs list are two levels, the doc a third.
        return R"({"docs": [{"title": "Emma", "cover_i": 7, "extra": )" + std::string(depth - 3, '[') +
               std::string(depth - 3, ']') + "}]}";
    };
    FakeLoad deepest;
    deepest.response = {200, nestedReply(64)};
    EXPECT_EQ(deepest.finder().candidates("Emma", std::nullopt, 8).size(), 1u);
    // 65 is the first depth refused, and a million shows that the limit also holds for a reply
    // that would exhaust the stack of a parser recursing without one.
    for (std::size_t depth : {65, 1'000'000}) {
        FakeLoad load;
        load.response = {200, nestedReply(depth)};
        EXPECT_TRUE(load.finder().candidates("Emma", std::nullopt, 8).empty()) << depth;
    }

    FakeLoad nul;
    nul.response = {200, "\xEF\xBB\xBF"
                         R"({"docs": [{"title": "Emma\u0000 hidden", "cover_i": 7,
                                   "author_name": ["Jane\u0000Austen"]}]})"};
    EXPECT_EQ(nul.finder().candidates("Emma", std::nullopt, 8),
              (std::vector<Match>{{"Emma", "Jane", "https://covers.openlibrary.org/b/id/7-L.jpg"}}));
}

TEST(BookCoverFinderTests, ComparesTitlesByTheirComparisonForm) {
    // One leading article goes, and only one: "the the end" keeps its second "the". Punctuation,
    // tabs and line feeds vanish without leaving a space, which joins "Misérables", "Tome" and
    // "1", while a run of ordinary spaces shrinks to one.
    std::vector<std::pair<std::string, std::string>> forms{
        {"The Old Man and the Sea", "old man and the sea"},
        {"A Tale of Two Cities!", "tale of two cities"},
        {"The A-Team", "ateam"},
        {"An", ""},
        {"The", ""},
        {"the the end", "the end"},
        {"  Les  Mis\u00E9rables\t(Tome\n1) ", "les mis\u00E9rablestome1"},
        {"\u00C9MILE, OU DE L'\u00C9DUCATION", "\u00E9mile ou de l\u00E9ducation"},
        {"Catch-22", "catch22"},
    };
    for (const auto& [title, form] : forms) EXPECT_EQ(BookCoverFinder::comparable(title), form) << title;

    std::vector<Doc> docs{
        {"Emma: a novel", Names{"X", "Y"}, 1, {}},
        {"Emmanuel", Names{"Y"}, std::nullopt, {}},
        {"Jane Austen's Emma", Names{"Z"}, 2, {}},
        {"EMMA", Names{"Y", "Y"}, {}, {}},
        {"Emma", std::nullopt, 3, {}},
    };
    // Billing counts names, not docs, and ignores covers. Y gets one from "Emma: a novel", one
    // from "Emmanuel" and two from "EMMA", which lists it twice, so 4.
    EXPECT_EQ(BookCoverFinder::billing(docs, "emma"), (std::map<std::string, int>{{"X", 1}, {"Y", 4}}));
    // An empty key is a prefix of every title, so Z's doc counts as well.
    EXPECT_EQ(BookCoverFinder::billing(docs, ""), (std::map<std::string, int>{{"X", 1}, {"Y", 4}, {"Z", 1}}));
    // Canonically equal names are one author.
    std::vector<Doc> accents{{"Jane Eyre", Names{"Charlotte Bront\u00EB"}, 1, {}},
                             {"Jane Eyre", Names{"Charlotte Bronte\u0308"}, 2, {}}};
    // The map compares its keys byte by byte, so both spellings have to be brought to one before
    // they are counted; the composed one is expected.
    EXPECT_EQ(BookCoverFinder::billing(accents, "jane eyre"),
              (std::map<std::string, int>{{"Charlotte Bront\u00EB", 2}}));
}

TEST(BookCoverFinderTests, TheServicesAddressesAreSettingsHeldToTheWebServiceRule) {
    // Declared before the defaults, so the folder is removed only after the object that uses a
    // file in it has been destroyed.
    filesystem::RemoveOnExit folder(filesystem::createPrivateDirectory());
    UserDefaults defaults(folder.path() / "defaults.json");
    auto services = BookCoverFinder::Services::from(defaults);
    EXPECT_EQ(services.search, "https://openlibrary.org");
    EXPECT_EQ(services.covers, "https://covers.openlibrary.org");

    // What is typed into either setting, and the address used: the public one where the typed one is refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://books.example.org/", "https://books.example.org"},
        {"  books.example.org\n", "https://books.example.org"},
        {"https://books.example.org:8443", "https://books.example.org:8443"},
        {"HTTP://LocalHost:8080/", "http://LocalHost:8080"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://books.example.org", std::nullopt},
        {"http://192.168.1.20:8080", std::nullopt},
        {"ftp://books.example.org", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"https://books.example.org/mirror", std::nullopt},
        {"https://books.example.org/?q=1", std::nullopt},
        {"https://books.example.org#top", std::nullopt},
        {"https://", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [typed, used] : cases) {
        defaults.set(typed, BookCoverFinder::Services::searchKey);
        defaults.set(typed, BookCoverFinder::Services::coverKey);
        services = BookCoverFinder::Services::from(defaults);
        // A refused text gives each setting its own default again, so nothing of the previous
        // case's address lingers.
        EXPECT_EQ(services.search, used.value_or("https://openlibrary.org")) << typed;
        EXPECT_EQ(services.covers, used.value_or("https://covers.openlibrary.org")) << typed;
    }

    // The addresses set are the ones asked and proposed.
    defaults.set("https://search.example.org/", BookCoverFinder::Services::searchKey);
    defaults.set("https://img.example.org:8443", BookCoverFinder::Services::coverKey);
    services = BookCoverFinder::Services::from(defaults);
    // Used by both finders below, so the count of one at the end proves that the second one sent
    // nothing.
    auto urls = std::make_shared<std::vector<std::string>>();
    BookCoverFinder finder(
        [urls](const std::string& url, std::stop_token) {
            urls->push_back(url);
            return HTTPResponse{200, R"({"docs": [{"title": "Emma", "cover_i": 9}]})"};
        },
        services);
    auto match = finder.cover("Emma", std::nullopt);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->coverURL, "https://img.example.org:8443/b/id/9-L.jpg");
    ASSERT_EQ(urls->size(), 1u);
    EXPECT_TRUE(urls->front().starts_with("https://search.example.org/search.json?q=")) << urls->front();

    // An address that cannot be formed yields nothing, without a request.
    BookCoverFinder broken([urls](const std::string& url, std::stop_token) {
        urls->push_back(url);
        return HTTPResponse{200, R"({"docs": []})"};
    }, BookCoverFinder::Services{"not a url", "https://covers.openlibrary.org"});
    EXPECT_TRUE(broken.candidates("Emma", std::nullopt, 8).empty());
    EXPECT_EQ(urls->size(), 1u);
}

TEST(BookCoverFinderTests, TheStandardLoadFollowsRedirectsOverHTTP) {
    testing::LoopbackServer server;
    // get_param_value returns the decoded text, so the query has to be encoded again before it
    // goes into the redirect's address.
    server.server.Get("/search.json", [](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect("/moved.json?q=" + HTTP::encodedQueryValue(request.get_param_value("q")));
    });
    server.server.Get("/moved.json", [](const httplib::Request& request, httplib::Response& response) {
        // A match is possible only if the quoted title came through the redirect unchanged;
        // otherwise the answer is a 400 and the finder yields nothing.
        if (request.get_param_value("q") != "title:\"Emma\"") {
            response.status = 400;
            return;
        }
        response.set_content(R"({"docs": [{"title": "Emma", "author_name": ["Jane Austen"], "cover_i": 5}]})",
                             "application/json");
    });
    // The body would decode to a match, so only the 404 can be the reason for finding nothing.
    server.server.Get("/missing/search.json", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content(R"({"docs": [{"title": "Emma", "cover_i": 5}]})", "application/json");
    });
    server.start();
    BookCoverFinder finder(BookCoverFinder::standardLoad(), {server.address(), "https://covers.example.org"});
    EXPECT_EQ(finder.cover("Emma", std::nullopt),
              (Match{"Emma", "Jane Austen", "https://covers.example.org/b/id/5-L.jpg"}));
    // The address is given directly, because Services::from would replace one that has a path.
    BookCoverFinder missing(BookCoverFinder::standardLoad(),
                            {server.address() + "/missing", "https://covers.example.org"});
    EXPECT_EQ(missing.cover("Emma", std::nullopt), std::nullopt);
}

TEST(BookCoverFinderTests, TheStandardLoadFollowsNoRedirectToAnotherLocalAddress) {
    // Declared after what their handlers use (the count, the other server), so each stops first.
    std::atomic<int> elsewhereAsked{0};
    testing::LoopbackServer elsewhere, search;
    elsewhere.server.Get("/search.json", [&](const httplib::Request&, httplib::Response& response) {
        ++elsewhereAsked;
        response.set_content(R"({"docs": [{"title": "Emma", "cover_i": 5}]})", "application/json");
    });
    elsewhere.start();
    search.server.Get("/search.json", [&](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(elsewhere.url("/search.json?q=") +
                              HTTP::encodedQueryValue(request.get_param_value("q")));
    });
    search.start();
    BookCoverFinder finder(BookCoverFinder::standardLoad(), {search.address(), "https://covers.example.org"});
    EXPECT_EQ(finder.cover("Emma", std::nullopt), std::nullopt);
    // Checks that the second server was never contacted, which is stricter than its answer being
    // thrown away.
    EXPECT_EQ(elsewhereAsked.load(), 0);
}

} // namespace
} // namespace quillmere
