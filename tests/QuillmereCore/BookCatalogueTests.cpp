/*
 * Checks the joint catalogue, which sends one search to Standard Ebooks and Gutenberg together,
 * merges the answers and fetches a book's text from the catalogue it belongs to. The first tests
 * cover the book values themselves. The next group replaces the network with routed handlers that
 * can delay, fail or wait for a stop, so merging, errors and cancellation can be forced. The last
 * groups run the standard transport against loopback servers, where real redirects and a blocked
 * request are exercised.
 */
#include "QuillmereCore/BookCatalogue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <unordered_set>

#include "CatalogueFixtures.hpp"
#include "LoopbackServer.hpp"
#include "QuillmereCore/EPUBReader.hpp"

namespace quillmere {
namespace {

using testing::errorOf;
using testing::pause;
using testing::RoutedLoad;
using testing::untilStopped;
using Library = CatalogueBook::Library;

// The addresses one joint search asks: the first for Standard Ebooks, the other two both for
// Gutenberg.
constexpr const char* seSearch = "https://se.test/feeds/opds/all";
constexpr const char* serviceSearch = "https://service.test/books/";
constexpr const char* opdsSearch = "https://site.test/ebooks/search.opds/";

TEST(CatalogueBookTests, LibrariesByTheirExactRawText) {
    EXPECT_EQ(CatalogueBook::Library::fromRawValue("gutenberg"), Library::gutenberg);
    EXPECT_EQ(CatalogueBook::Library::fromRawValue("standardEbooks"), Library::standardEbooks);
    // Matching is by exact text: a change of case or a trailing space gives no library.
    for (const char* other : {"standardebooks", "Gutenberg", "", "gutenberg "})
        EXPECT_FALSE(CatalogueBook::Library::fromRawValue(other)) << other;
    EXPECT_EQ(Library(Library::standardEbooks).rawValue(), "standardEbooks");
    // Three insertions leave two elements, so hashing and equality agree on the repeated value.
    std::unordered_set<Library> libraries{Library::gutenberg, Library::standardEbooks, Library::gutenberg};
    EXPECT_EQ(libraries.size(), 2u);
}

TEST(CatalogueBookTests, EqualityTakesEveryFieldAndTextsCanonically) {
    // The title holds é as one code point here and as e plus a combining accent in the next book.
    // The two differ in bytes yet must compare equal.
    const CatalogueBook book(158, "Caf\u00e9", "Jane Austen", std::nullopt, "https://a.test/158", 10,
                             Library::gutenberg);
    EXPECT_EQ(book, CatalogueBook(158, "Cafe\u0301", "Jane Austen", std::nullopt, "https://a.test/158", 10,
                                  Library::gutenberg));
    const CatalogueBook moreDownloads(158, "Caf\u00e9", "Jane Austen", std::nullopt, "https://a.test/158", 11,
                                      Library::gutenberg);
    // Equality and identity differ: 10 against 11 downloads makes the books unequal, but their ids
    // still match. Code that looks for changes must compare books, not ids.
    EXPECT_NE(book, moreDownloads);
    EXPECT_EQ(book.id(), moreDownloads.id()); // one identity
    EXPECT_NE(book, CatalogueBook(158, "Caf\u00e9", std::nullopt, std::nullopt, "https://a.test/158", 10,
                                  Library::gutenberg));
    EXPECT_NE(book, CatalogueBook(158, "Caf\u00e9", "Jane Austen", std::nullopt, "https://a.test/158", 10,
                                  Library::standardEbooks));
}

// --- The joint search ---------------------------------------------------------------------------------

std::string seFeedOf(int count) {
    // Entries get distinct ids, titles and links, so merging has no reason to drop one as a
    // duplicate. For a count of 0 the feed is still well formed.
    std::string feed = "<feed>";
    for (int i = 0; i < count; ++i)
        feed += "<entry><id>se-" + std::to_string(i) + "</id><title>SE Book " + std::to_string(i) +
                "</title><link type=\"application/xhtml+xml\" href=\"https://se.test/" + std::to_string(i) +
                "\"/></entry>";
    return feed + "</feed>";
}

std::string servicePageOf(int count) {
    std::string page = R"({"results":[)";
    // The comma goes before each entry except the first, which keeps the JSON valid for any count;
    // 0 gives an empty results array. Ids start at 100 and titles differ from those of seFeedOf,
    // so the two lists share no book.
    for (int i = 0; i < count; ++i)
        page += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(100 + i) +
                R"(,"title":"Gutenberg Book )" + std::to_string(i) + R"(","authors":[],"formats":{}})";
    return page + "]}";
}

class BookCatalogueTests : public ::testing::Test {
  protected:
    // Must stay declared before catalogue, whose initialiser calls fake.load(). GoogleTest builds
    // a new fixture for each test, so routes and recorded addresses do not carry over.
    RoutedLoad fake;
    BookCatalogue catalogue{GutenbergCatalogue(0.02, fake.load(), testing::testHosts()),
                            StandardEbooksCatalogue(fake.load(), testing::standardEbooksSite)};

    static RoutedLoad::Handler after(int milliseconds, int status, std::string body) {
        // The body is captured by value, since the handler runs after this function has returned.
        // The stop token is ignored, so a cancelled request still sleeps for its full delay.
        return [=](std::stop_token) {
            pause(milliseconds);
            return HTTPResponse{status, body};
        };
    }
    static RoutedLoad::Handler failing(std::string what) {
        // Fails by throwing, as a broken connection would, while a routed status such as 500 is an
        // answer that the catalogue itself must judge. The tests use both kinds.
        return [=](std::stop_token) -> HTTPResponse { throw Error(what); };
    }
    static std::vector<std::string> titlesOf(const std::vector<CatalogueBook>& books) {
        std::vector<std::string> titles;
        for (const auto& book : books)
            titles.push_back(book.title());
        return titles;
    }
};

// The no-break space counts as blank along with the space and line feed, and no address may be
// asked.
TEST_F(BookCatalogueTests, BlankQueryAsksNeitherCatalogue) {
    EXPECT_TRUE(catalogue.search(" \n\u00a0", 5).empty());
    EXPECT_TRUE(fake.urls().empty());
}

// Standard Ebooks answers at once and the Gutenberg service 80 ms later, so returning the first
// answer alone would lose the later titles. Both lists hold "Emma" and "War and Peace" comes from
// Gutenberg, as the next test shows with Standard Ebooks down. Here "Emma" appears once, in its
// Standard Ebooks edition, and the Gutenberg books follow.
TEST_F(BookCatalogueTests, StandardEbooksEditionWinsAndAnEarlyAnswerWaitsForTheOther) {
    fake.route(seSearch, 200, testing::standardEbooksFeed);
    fake.route(serviceSearch, after(80, 200, testing::gutendexPage));
    fake.route(opdsSearch, 200, testing::emptyOpdsFeed);
    auto books = catalogue.search("emma", 10);
    EXPECT_EQ(titlesOf(books),
              (std::vector<std::string>{"Emma", "The Two Noble Kinsmen", "Untitled Ids One",
                                        "Untitled Ids Two", "War and Peace", "The Song of Hiawatha"}));
    EXPECT_EQ(books.front().library(), Library::standardEbooks);
}

TEST_F(BookCatalogueTests, OneCataloguesFailureIsSilentWhileTheOtherAnswers) {
    // Standard Ebooks throws and the OPDS search answers 500, so the service's page alone supplies
    // both titles.
    fake.route(seSearch, failing("se down"));
    fake.route(serviceSearch, 200, testing::gutendexPage);
    fake.route(opdsSearch, 500, "");
    EXPECT_EQ(titlesOf(catalogue.search("emma", 2)), (std::vector<std::string>{"Emma", "War and Peace"}));

    // The reverse case: Standard Ebooks answers with no entries while both Gutenberg requests
    // fail. An empty answer still counts as an answer, so the result is an empty list and no
    // exception.
    RoutedLoad emptySE;
    emptySE.route(seSearch, 200, "<feed></feed>");
    emptySE.route(serviceSearch, failing("service down"));
    emptySE.route(opdsSearch, 503, "");
    BookCatalogue quiet(GutenbergCatalogue(0, emptySE.load(), testing::testHosts()),
                        StandardEbooksCatalogue(emptySE.load(), testing::standardEbooksSite));
    EXPECT_TRUE(quiet.search("emma", 5).empty());
}

TEST_F(BookCatalogueTests, BothFailingReportsGutenbergsError) {
    // All three requests fail in different ways, and the service's 502 arrives last, after 30 ms.
    // The error reported is still "opds down", so it is not chosen by which failure came last.
    // Gutenberg's error is preferred to "se down", and within Gutenberg the OPDS error to the
    // service's status.
    fake.route(seSearch, failing("se down"));
    fake.route(serviceSearch, after(30, 502, ""));
    fake.route(opdsSearch, failing("opds down"));
    try {
        catalogue.search("emma", 5);
        // Reached only if the search returns normally; without it the test would pass when nothing
        // is thrown.
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "opds down");
    }
}

TEST_F(BookCatalogueTests, TheLimitKeepsStandardEbooksFirst) {
    // Ten different books compete for five places. The limit applies to the merged list with
    // Standard Ebooks in front, so its five fill the result and no Gutenberg book remains. A limit
    // of 0 gives an empty list.
    fake.route(seSearch, 200, seFeedOf(5));
    fake.route(serviceSearch, 200, servicePageOf(5));
    fake.route(opdsSearch, 200, testing::emptyOpdsFeed);
    auto books = catalogue.search("book", 5);
    ASSERT_EQ(books.size(), 5u);
    for (const auto& book : books)
        EXPECT_EQ(book.library(), Library::standardEbooks) << book.title();
    EXPECT_TRUE(catalogue.search("book", 0).empty());
}

TEST_F(BookCatalogueTests, CancellingTheCallerEndsBothSearches) {
    // These handlers hold their requests until stopped, so the search can end only through the
    // caller's token.
    fake.route(seSearch, untilStopped);
    fake.route(serviceSearch, untilStopped);
    fake.route(opdsSearch, untilStopped);
    std::stop_source caller;
    // The 50 ms pause gives all three requests time to start, which the count of 3 below relies
    // on. Being declared after caller, the thread is joined before the stop source it refers to is
    // destroyed.
    std::jthread canceller([&] {
        pause(50);
        caller.request_stop();
    });
    // Cancellation must surface as a failure and not as an empty result, which would look like a
    // search that found nothing.
    EXPECT_THROW(catalogue.search("emma", 5, caller.get_token()), HTTP::Failure);
    // Checked right after the search has thrown, so the search may not leave a request running
    // behind it.
    EXPECT_TRUE(fake.allEnded());
    EXPECT_EQ(fake.urls().size(), 3u);
}

TEST_F(BookCatalogueTests, TextsGoToTheirOwnCatalogue) {
    fake.route("https://se.test/emma", 200, "<html><body><p>From Standard Ebooks</p></body></html>");
    fake.route("https://site.test/cache/epub/158/pg158.txt", 200, "From\nGutenberg");
    const CatalogueBook se(1'000'000'001, "Emma", std::nullopt, std::nullopt, "https://se.test/emma", 0,
                           Library::standardEbooks);
    EXPECT_EQ(catalogue.text(se), EPUBReader::text("<html><body><p>From Standard Ebooks</p></body></html>"));
    // This must come before the Gutenberg text is fetched, because that call adds its own address
    // to the record.
    EXPECT_EQ(fake.urls(), std::vector<std::string>{"https://se.test/emma"}); // never the mirrors
    // The link /x has no route, yet the text arrives from the address containing 158, so it was
    // found through the book's id. The single line break in the body comes back as a space.
    const CatalogueBook gutenberg(158, "Emma", std::nullopt, std::nullopt, "https://site.test/x", 0,
                                  Library::gutenberg);
    EXPECT_EQ(catalogue.text(gutenberg), "From Gutenberg");
    // With no text link there is nothing to load, and the error carries the book's title.
    const CatalogueBook missing(1'000'000'002, "Lost", std::nullopt, std::nullopt, std::nullopt, 0,
                                Library::standardEbooks);
    EXPECT_EQ(errorOf([&] { catalogue.text(missing); }), DictionaryError::notFound("Lost"));
}

// --- Against a server on 127.0.0.1 with the standard transport -------------------------------------------

class CatalogueLoopbackTests : public ::testing::Test {
  protected:
    // Atomic because server threads raise it while the test thread reads it.
    std::atomic<int> opdsAsked{0};
    testing::LoopbackServer server; // last: stopped before the state its handlers use goes

    void SetUp() override {
        // Handlers are registered before server.start() at the end, so no request can meet a
        // half-filled set of routes. A query other than "emma" gets 400, which makes a wrongly
        // built request show up as a failed search.
        server.server.Get("/feeds/opds/all", [this](const httplib::Request& request,
                                                    httplib::Response& response) {
            if (request.get_param_value("query") != "emma") return void(response.status = 400);
            std::string feed = testing::standardEbooksFeed;
            const std::string from = "https://standardebooks.org/ebooks/jane-austen/emma/text/single-page";
            // The sample feed links to the public site, so the link is pointed at this server to
            // keep the later text request local. If the sample no longer held that address, find
            // would return npos and replace would throw.
            feed.replace(feed.find(from), from.size(),
                         server.url("/ebooks/jane-austen/emma/text/single-page"));
            response.set_content(feed, "application/atom+xml");
        });
        server.server.Get("/books/", [](const httplib::Request& request, httplib::Response& response) {
            // The language and sort order are checked too, so dropping either from the request
            // turns the answer into 400.
            if (request.get_param_value("search") != "emma" || request.get_param_value("languages") != "en" ||
                request.get_param_value("sort") != "popular")
                return void(response.status = 400);
            response.set_content(testing::gutendexPage, "application/json");
        });
        // The OPDS search never answers in time: the service's list must win and cancel it.
        server.server.Get("/ebooks/search.opds/",
                          [this](const httplib::Request&, httplib::Response& response) {
                              // Counted before blocking, so the test can see that the request
                              // arrived even though its answer is held back.
                              ++opdsAsked;
                              server.waitForRelease();
                              response.set_content(testing::emptyOpdsFeed, "application/atom+xml");
                          });
        server.server.Get("/cache/epub/158/pg158.txt",
                          [](const httplib::Request&, httplib::Response& response) {
                              // A redirect by path alone stays on this server and makes the client
                              // take a second step to reach the text.
                              response.set_redirect("/files/158/158-0.txt");
                          });
        server.server.Get("/files/158/158-0.txt", [](const httplib::Request&, httplib::Response& response) {
            // The CRLF inside the sentence is deliberate: the expected text has a single space in
            // its place.
            response.set_content(testing::gutenbergText("Emma Woodhouse,\r\nhandsome, clever, and rich."),
                                 "text/plain; charset=utf-8");
        });
        server.server.Get("/ebooks/jane-austen/emma/text/single-page", [](const httplib::Request&,
                                                                          httplib::Response& response) {
            response.set_content("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Emma "
                                 "Woodhouse, handsome.</p></body></html>",
                                 "application/xhtml+xml");
        });
        server.start();
    }

    BookCatalogue catalogue() {
        GutenbergCatalogue::Hosts hosts;
        // All Gutenberg hosts and the Standard Ebooks site share one address, so requests are told
        // apart by path alone.
        hosts.site = hosts.service = hosts.mirror1 = hosts.mirror2 = server.address();
        return BookCatalogue(GutenbergCatalogue(5, CatalogueRequest::standardLoad, hosts),
                             StandardEbooksCatalogue(CatalogueRequest::standardLoad, server.address()));
    }
};

TEST_F(CatalogueLoopbackTests, SearchesBothCataloguesAndCancelsTheSlowService) {
    const auto started = std::chrono::steady_clock::now();
    auto books = catalogue().search("emma", 3);
    // The OPDS handler is still blocked at this point, so the bound checks that the search
    // returned without its answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    ASSERT_EQ(books.size(), 3u);
    EXPECT_EQ(books[0].title(), "Emma");
    EXPECT_EQ(books[0].library(), Library::standardEbooks);
    // The link taken from the feed must reach the book unchanged, as the text is later fetched
    // from it.
    EXPECT_EQ(books[0].textURL(), server.url("/ebooks/jane-austen/emma/text/single-page"));
    // Shows that the slow search really was asked and then given up, not skipped.
    EXPECT_EQ(opdsAsked.load(), 1);
}

TEST_F(CatalogueLoopbackTests, FetchesBothKindsOfText) {
    auto joint = catalogue();
    const CatalogueBook gutenberg(158, "Emma", "Jane Austen", std::nullopt,
                                  server.url("/cache/epub/158/pg158.txt"), 0, Library::gutenberg);
    EXPECT_EQ(joint.text(gutenberg),
              "Emma Woodhouse, handsome, clever, and rich.\n\n***"); // through the redirect
    // Asks the Standard Ebooks side alone, so the book and its link come from the served feed
    // instead of being made by hand.
    auto books = joint.standardEbooks.search("emma", 1);
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(joint.text(books[0]),
              EPUBReader::text("<html><body><p>Emma Woodhouse, handsome.</p></body></html>"));
    // Neither the link /x nor any path for id 4 is registered, so the server answers 404, and that
    // status must reach the caller.
    const CatalogueBook missing(4, "Gone", std::nullopt, std::nullopt, server.url("/x"), 0,
                                Library::gutenberg);
    EXPECT_EQ(errorOf([&] {
                  GutenbergCatalogue::Hosts hosts;
                  hosts.site = hosts.service = hosts.mirror1 = hosts.mirror2 = server.address();
                  GutenbergCatalogue(0, CatalogueRequest::standardLoad, hosts).text(missing);
              }),
              DictionaryError::badResponse(404));
}

TEST(CatalogueRedirectTests, ARedirectNeverReachesAnAddressTheCatalogueWouldRefuse) {
    // A local site may send its texts on within itself, never to another local port.
    // Declared after what their handlers use (the count, the other server), so each stops first.
    std::atomic<int> elsewhereAsked{0};
    testing::LoopbackServer elsewhere, site;
    // Matches any path, so whatever request arrives is counted. The answer is a usable text, so a
    // followed redirect would return a result instead of failing unnoticed.
    elsewhere.server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
        ++elsewhereAsked;
        response.set_content(testing::gutenbergText("Taken from elsewhere."), "text/plain");
    });
    elsewhere.start();
    site.server.Get("/ebooks/moved", [&](const httplib::Request&, httplib::Response& response) {
        // An absolute address: the host is the same kind of local one, but the port differs, and
        // that makes it another site.
        response.set_redirect(elsewhere.url("/ebooks/x"), 302);
    });
    // The site and both mirrors (all at the site's address here).
    site.server.Get(R"(/(cache|gutenberg)/.*)", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(elsewhere.url("/files/158.txt"), 302);
    });
    site.server.Get("/ebooks/kept", [](const httplib::Request&, httplib::Response& response) {
        // Redirects by path, so the target keeps the site's own host and port.
        response.set_redirect("/ebooks/here", 302);
    });
    site.server.Get("/ebooks/here", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><body><p>Here.</p></body></html>", "application/xhtml+xml");
    });
    site.start();
    GutenbergCatalogue::Hosts hosts;
    hosts.site = hosts.service = hosts.mirror1 = hosts.mirror2 = site.address();
    const StandardEbooksCatalogue standardEbooks(CatalogueRequest::standardLoad, site.address());
    const GutenbergCatalogue gutenberg(0, CatalogueRequest::standardLoad, hosts);
    auto seBook = [](std::string url) {
        return CatalogueBook(1000000001, "Emma", std::nullopt, std::nullopt, std::move(url), 0,
                             Library::standardEbooks);
    };

    // Refused when given directly, and so when a redirect points there.
    EXPECT_EQ(errorOf([&] { standardEbooks.text(seBook(elsewhere.url("/ebooks/x"))); }),
              DictionaryError::notFound("Emma"));
    // The starting address is allowed, so the refusal comes during the load and surfaces as
    // HTTP::Failure. The foreign address given directly above is instead reported as notFound with
    // the title.
    EXPECT_THROW(standardEbooks.text(seBook(site.url("/ebooks/moved"))), HTTP::Failure);
    // GutenbergCatalogue is called directly, so the book's standardEbooks label does not send it
    // to the other catalogue.
    EXPECT_THROW(gutenberg.text(seBook(site.url("/ebooks/moved"))), HTTP::Failure);
    const CatalogueBook emma(158, "Emma", std::nullopt, std::nullopt, site.url("/cache/epub/158/pg158.txt"),
                             0, Library::gutenberg);
    EXPECT_THROW(gutenberg.text(emma), HTTP::Failure);
    // A thrown error alone could still follow a request to the other port; the zero count rules
    // that out for all the cases above.
    EXPECT_EQ(elsewhereAsked.load(), 0);

    // The counterpart: a redirect within the site is followed, so the refusals above are not a ban
    // on redirects as such.
    EXPECT_EQ(standardEbooks.text(seBook(site.url("/ebooks/kept"))),
              EPUBReader::text("<html><body><p>Here.</p></body></html>"));
}

} // namespace
} // namespace quillmere
