/*
 * Turns an XML feed into books, searches that feed over a fake network, fetches the text of a book
 * and reads the site's address from the settings, checking each result. The feed tests call static
 * functions on plain strings. The fixture tests go through RoutedLoad, which answers by address
 * and records what was asked for in urls(). A route has to be registered before the call that
 * needs it, and the length of urls() shows whether a refusal came before or after a request.
 */
#include "QuillmereCore/StandardEbooksCatalogue.hpp"

#include <gtest/gtest.h>

#include "CatalogueFixtures.hpp"
#include "QuillmereCore/EPUBReader.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/Text.hpp"

namespace quillmere {
namespace {

using testing::errorOf;
using testing::RoutedLoad;
using Library = CatalogueBook::Library;

constexpr const char* emmaText = "https://standardebooks.org/ebooks/jane-austen/emma/text/single-page";
constexpr const char* sameText = "https://standardebooks.org/ebooks/same/text/single-page";

// The number of the expected book is the hash of the id text, so two books built from the same id
// text share a number. Ids such as "e" or "x" in later tests just supply some number.
CatalogueBook seBook(std::string id, std::string title, std::optional<std::string> author, std::string url) {
    return CatalogueBook(StandardEbooksCatalogue::identifier(id), std::move(title), std::move(author),
                         std::nullopt, std::move(url), 0, Library::standardEbooks);
}

TEST(StandardEbooksFeedTests, EntriesBecomeBooks) {
    // The last two entries have no id, so sameText is passed both as the text to hash and as the
    // address. A missing author is expected as nullopt, an empty one as an empty text.
    const std::vector<CatalogueBook> expected{
        seBook("https://standardebooks.org/ebooks/jane-austen/emma", "Emma", "Jane Austen", emmaText),
        seBook("https://standardebooks.org/ebooks/william-shakespeare_john-fletcher/the-two-noble-kinsmen",
               "The Two Noble Kinsmen", "John Fletcher",
               "https://standardebooks.org/ebooks/kinsmen/text/single-page"),
        seBook(sameText, "Untitled Ids One", std::nullopt, sameText),
        seBook(sameText, "Untitled Ids Two", "", sameText),
    };
    EXPECT_EQ(StandardEbooksCatalogue::booksInFeed(testing::standardEbooksFeed), expected);
    // The two entries without an id share the number of their one address.
    auto books = StandardEbooksCatalogue::booksInFeed(testing::standardEbooksFeed);
    EXPECT_EQ(books[2].id(), books[3].id());
    for (const auto& book : books) {
        EXPECT_GE(book.id(), 1'000'000'000);
        EXPECT_LE(book.id(), 1'999'999'999);
    }
}

TEST(StandardEbooksFeedTests, ABrokenFeedKeepsTheEntriesFinishedBeforeTheDamage) {
    const std::string feed = testing::standardEbooksFeed;
    // The text ends five characters into the third title, at "Untit", so the third entry is never
    // closed. The two entries before it were closed and have to survive.
    const std::string cut = feed.substr(0, feed.find("Untitled Ids One") + 5);
    auto books = StandardEbooksCatalogue::booksInFeed(cut);
    ASSERT_EQ(books.size(), 2u);
    EXPECT_EQ(books[1].title(), "The Two Noble Kinsmen");
    EXPECT_TRUE(StandardEbooksCatalogue::booksInFeed("").empty());
    // The second entry is still open when the text ends, so one book comes back, not two.
    EXPECT_TRUE(StandardEbooksCatalogue::booksInFeed(
                    "<feed><entry><title>A</title><link type=\"application/xhtml+xml\" "
                    "href=\"https://a.test/x\"/></entry><entry><title>B")
                    .size() == 1);
}

// A feed nested past the parser's depth limit is broken there: a 33 KB gzip answer could otherwise take
// gigabytes.
TEST(StandardEbooksFeedTests, AFeedNestedTooDeeplyEndsAtTheDepthLimit) {
    // As many closing tags follow as opening ones, so the document is well formed and its depth
    // alone stops the parse. The nest sits in entry B after its title and link, yet B is dropped
    // because its own closing tag is not reached.
    std::string deep;
    for (int i = 0; i < 100'000; ++i)
        deep += "<n>";
    for (int i = 0; i < 100'000; ++i)
        deep += "</n>";
    auto books = StandardEbooksCatalogue::booksInFeed(
        "<feed><entry><title>A</title><link type=\"application/xhtml+xml\" href=\"https://a.test/x\"/>"
        "</entry><entry><title>B</title><link type=\"application/xhtml+xml\" href=\"https://a.test/y\"/>" +
        deep + "</entry></feed>");
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].title(), "A");
}

TEST(StandardEbooksFeedTests, LinksMustBeXHTMLWithAnAddress) {
    // An entry stays in the list even when its link is unusable; its textURL is then empty. A
    // fails for the parameter after the type, B for the space in its address and C for having no
    // href. The link before the first entry belongs to none and must not fill in A's address.
    auto entries = StandardEbooksCatalogue::entriesInFeed(R"(<feed>
        <link type="application/xhtml+xml" href="https://before.test/"/>
        <entry><title>A</title><link type="application/xhtml+xml; charset=utf-8" href="https://a.test/1"/></entry>
        <entry><title>B</title><link type="application/xhtml+xml" href="with space"/></entry>
        <entry><title>C</title><link type="application/xhtml+xml"/></entry>
        <entry><title>D</title><link type="application/xhtml+xml" href="/ebooks/d/text/single-page"/></entry>
        </feed>)");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].textURL, std::nullopt);
    EXPECT_EQ(entries[1].textURL, std::nullopt);
    EXPECT_EQ(entries[2].textURL, std::nullopt);
    EXPECT_EQ(entries[3].textURL, "/ebooks/d/text/single-page"); // as written, never resolved
}

TEST(StandardEbooksFeedTests, NumbersAreFNV1aOfTheId) {
    // The 64-bit offset basis 14695981039346656037 is the hash of no bytes. Its last nine digits,
    // 346656037, plus 1,000,000,000 give the number expected here, which is how a hash lands
    // between 1,000,000,000 and 1,999,999,999.
    EXPECT_EQ(StandardEbooksCatalogue::identifier(""), 1'346'656'037);
    EXPECT_EQ(StandardEbooksCatalogue::identifier("abc"), 1'385'433'931);
}

class StandardEbooksCatalogueTests : public ::testing::Test {
  protected:
    // This has to stay above catalogue: members are built in the order they are declared, and the
    // catalogue's initialiser calls fake.load().
    RoutedLoad fake;
    StandardEbooksCatalogue catalogue{fake.load(), testing::standardEbooksSite};
};

TEST_F(StandardEbooksCatalogueTests, SearchAsksTheFeedOnceAndCutsToTheLimit) {
    // The route carries no query, yet it answers the addresses below that do.
    fake.route("https://se.test/feeds/opds/all", 200, testing::standardEbooksFeed);
    auto books = catalogue.search("\tjane austen/emma ", 1);
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].title(), "Emma");
    EXPECT_EQ(catalogue.search("x", 10).size(), 4u);
    EXPECT_TRUE(catalogue.search("x", 0).empty());
    // The outer tab and space are trimmed before encoding, while the inner space becomes %20 and
    // the slash %2F. Lowercasing accepts the hex digits of an escape in either case.
    EXPECT_EQ(text::lowercased(fake.urls().front()),
              "https://se.test/feeds/opds/all?query=jane%20austen%2femma");
    // Three searches made three requests, so a limit of 0 still asks the feed. A query of white
    // space alone returns nothing without asking, and the count stays at 3.
    EXPECT_EQ(fake.urls().size(), 3u);
    EXPECT_TRUE(catalogue.search(" \r\n", 10).empty());
    EXPECT_EQ(fake.urls().size(), 3u);
}

TEST_F(StandardEbooksCatalogueTests, FailuresPassThrough) {
    fake.route("https://se.test/feeds/opds/all?query=down",
               [](std::stop_token) -> HTTPResponse { throw Error("no route to host"); });
    fake.route("https://se.test/feeds/opds/all?query=gone", 410, "");
    // An error status becomes badResponse with that status, whereas an Error thrown by the
    // transport reaches the caller with its own text.
    EXPECT_EQ(errorOf([&] { catalogue.search("gone", 3); }), DictionaryError::badResponse(410));
    try {
        catalogue.search("down", 3);
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "no route to host");
    }
}

TEST_F(StandardEbooksCatalogueTests, TextIsTheXHTMLDocumentsPlainText) {
    const std::string xhtml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
        "<body><section><h2>Chapter I</h2><p>Emma Woodhouse, handsome, clever, and rich.</p>"
        "<p>Caf\u00e9.</p></section></body></html>";
    std::string latin1 = xhtml;
    // One Latin-1 byte replaces the two UTF-8 bytes of é while the declaration still says utf-8.
    // The document is then not valid UTF-8, and its text must still come out the same.
    latin1.replace(latin1.find("\u00e9"), 2, "\xE9");
    fake.route(emmaText, 200, xhtml);
    fake.route("https://se.test/latin", 200, latin1);
    const std::string expected = EPUBReader::text(xhtml);
    // Without this check, a reader that lost the é from both documents would still pass the
    // comparisons below.
    EXPECT_NE(expected.find("Caf\u00e9."), std::string::npos);
    EXPECT_EQ(catalogue.text(seBook("e", "Emma", std::nullopt, emmaText)), expected);
    EXPECT_EQ(catalogue.text(seBook("l", "Emma", std::nullopt, "https://se.test/latin")), expected);
}

TEST_F(StandardEbooksCatalogueTests, TextsFromElsewhereOrUnsafeAddressesAreNotFetched) {
    // The previous test fetches this same address for a Standard Ebooks book, so here it is the
    // library alone that gets the book refused.
    const CatalogueBook gutenberg(158, "Emma", "Jane Austen", std::nullopt, emmaText, 0, Library::gutenberg);
    EXPECT_EQ(errorOf([&] { catalogue.text(gutenberg); }), DictionaryError::notFound("Emma"));
    const CatalogueBook noText(1, "Persuasion", std::nullopt, std::nullopt, std::nullopt, 0,
                               Library::standardEbooks);
    EXPECT_EQ(errorOf([&] { catalogue.text(noText); }), DictionaryError::notFound("Persuasion"));
    // Plain http, other schemes, a local port that is not the configured site and a relative path
    // all end in notFound with the book's title. The empty urls() afterwards shows that they were
    // refused before a request went out.
    for (const char* refused : {"http://standardebooks.org/x", "file:///etc/passwd", "gopher://se.test/x",
                                "http://localhost:631/", "/ebooks/d/text/single-page", "data:text/html,hi"})
        EXPECT_EQ(errorOf([&] { catalogue.text(seBook("x", "Emma", std::nullopt, refused)); }),
                  DictionaryError::notFound("Emma"))
            << refused;
    EXPECT_TRUE(fake.urls().empty());

    // A local site that the user set is the one http address trusted.
    RoutedLoad local;
    local.route("http://127.0.0.1:8123/ebooks/", 200, "<html><body><p>Local</p></body></html>");
    StandardEbooksCatalogue onLocal(local.load(), "http://127.0.0.1:8123");
    EXPECT_EQ(onLocal.text(seBook("x", "Emma", std::nullopt, "http://127.0.0.1:8123/ebooks/x")),
              EPUBReader::text("<html><body><p>Local</p></body></html>"));
    // The port is part of the match: 9 is not 8123, so the same host is refused.
    EXPECT_EQ(
        errorOf([&] { onLocal.text(seBook("x", "Emma", std::nullopt, "http://127.0.0.1:9/ebooks/x")); }),
        DictionaryError::notFound("Emma"));
}

TEST(StandardEbooksSiteTests, TheSiteIsASetting) {
    // Declared before defaults so that it is destroyed after it, since the settings file lies
    // inside this folder.
    filesystem::RemoveOnExit folder(filesystem::createPrivateDirectory());
    UserDefaults defaults(folder.path() / "defaults.json");
    EXPECT_EQ(StandardEbooksCatalogue::configuredSite(defaults), "https://standardebooks.org");
    // The stored site has spaces around it and no scheme; it is trimmed and given https.
    defaults.set(" se.example.org ", StandardEbooksCatalogue::siteKey);
    EXPECT_EQ(StandardEbooksCatalogue::configuredSite(defaults), "https://se.example.org");
}

} // namespace
} // namespace quillmere
