/*
 * Checks both sides of the family client's traffic: the requests it composes and the values or
 * failures it makes of the replies. The fixture's client talks to a fake server that keeps each
 * request and gives the answer last set, so a test sets an answer, makes a call, then reads the
 * last request or the result. Tests that apply to all operations run through one shared list of
 * calls. Failures are caught and returned as values, so they can be compared like any other
 * result.
 */
#include <gtest/gtest.h>

#include <functional>

#include "QuillmereCore/FamilyClient.hpp"
#include "ServerFakes.hpp"
#include "TestDates.hpp"

using quillmere::Date;
using quillmere::FamilyClient;
using quillmere::SyncRecord;
using Failure = quillmere::FamilyClient::Failure;

namespace {

struct FamilyClientFixture : ::testing::Test {
    // The server must be declared before the client: members are initialised in declaration order,
    // and the client is built with the server's transport.
    FakeServer server;
    // The spaces around the code are deliberate. The expected headers contain it trimmed.
    FamilyClient client =
        *FamilyClient::make("https://example.com/api", std::string(" code "), server.transport());
    Date noon = utc(2026, 3, 1, 12);

    // Turns a throwing call into a value. If the call succeeds, the test is marked as failed and
    // the returned value merely satisfies the signature. Exceptions of other types are not caught
    // here.
    Failure failureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const Failure& failure) {
            return failure;
        }
        ADD_FAILURE() << "the call succeeded";
        return Failure::notConfigured();
    }

    // Every operation, in the order of the table.
    std::vector<std::pair<const char*, std::function<void()>>> operations() {
        // The calls capture the fixture, so the list must not outlive it. Its order has to match
        // the expected table in the next test but one, and the names for remove and report are
        // also compared in a later test, so rename them in both places.
        return {
            {"invite", [this] { client.invite("Ann", testSession(), noon); }},
            {"join", [this] { client.join("ABCD-EFGH", std::nullopt, testSession()); }},
            {"links", [this] { client.links(testSession()); }},
            {"remove", [this] { client.remove("k3j9", testSession()); }},
            {"send", [this] { client.send({}, "k3j9", testSession()); }},
            {"report",
             [this] { client.report(FamilyClient::ReportReason::spam, {}, {}, {}, {}, testSession()); }},
        };
    }
};

// Sent with each operation, including the GET and DELETE that have no body.
const Headers linkingHeaders{{"Content-Type", "application/json"},
                             {"X-Quillmere-Session", "tok-123"},
                             {"Authorization", "Bearer code"}};

} // namespace

TEST(FamilyClientRequests, MakesItsEndpointFromTheTypedAddress) {
    // An address typed without a scheme gets https, a code of blanks is accepted, and the family
    // path is added after the path already given.
    auto client = FamilyClient::make("example.com/api", std::string("  "), {});
    ASSERT_TRUE(client);
    EXPECT_EQ(client->endpoint(), "https://example.com/api/family");
    // Refused are an empty address, two schemes other than https, and an https address without a
    // host.
    for (const char* address : {"", "http://example.com", "ws://example.com", "https:///x"})
        EXPECT_FALSE(FamilyClient::make(address, std::nullopt, {})) << address;
}

TEST_F(FamilyClientFixture, EachOperationsMethodAddressAndBody) {
    struct Expected {
        const char* method;
        const char* url;
        const char* body;
    };
    // Row i belongs to call i of the shared list. An operation added there needs a row here, or
    // the loop reads past the end of the table.
    const Expected expected[] = {
        {"POST", "https://example.com/api/family/invite", R"({"label":"Ann","twoWay":true})"},
        {"POST", "https://example.com/api/family/join", R"({"code":"ABCD-EFGH"})"},
        {"GET", "https://example.com/api/family", ""},
        {"DELETE", "https://example.com/api/family/k3j9?connection=1", ""},
        {"POST", "https://example.com/api/family/send", R"({"to":"k3j9","records":[]})"},
        {"POST", "https://example.com/api/family/report", R"({"reason":"spam"})"},
    };
    auto calls = operations();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The status makes each call fail, which does no harm: the request has been recorded by
        // then, and the helper swallows the failure.
        server.answer(500);
        failureOf(calls[i].second);
        const auto& request = server.last();
        EXPECT_EQ(request.method, expected[i].method) << calls[i].first;
        EXPECT_EQ(request.url, expected[i].url) << calls[i].first;
        EXPECT_EQ(request.body, expected[i].body) << calls[i].first;
        EXPECT_EQ(request.headers, linkingHeaders) << calls[i].first;
        EXPECT_EQ(request.timeout, 30) << calls[i].first;
        // Redirects are not followed, so a 302 comes back as a status of its own, which the status
        // table expects to be a refusal.
        EXPECT_FALSE(request.followsRedirects);
    }
}

TEST_F(FamilyClientFixture, OptionalBodyKeysAreWrittenOnlyWhenGiven) {
    // An empty object is a full answer for join, whose reply has no required key, and does for
    // report, which reads none.
    server.answer(200, "{}");
    client.join("C0DE", std::string("Grandma \xE2\x80\x94 \"Ann\""), testSession());
    EXPECT_EQ(server.last().body, "{\"code\":\"C0DE\",\"label\":\"Grandma \xE2\x80\x94 \\\"Ann\\\"\"}");
    client.report(FamilyClient::ReportReason::offensive, std::string("k3j9.back"),
                  std::string("ca\x66\xC3\xA9"), std::string("a/b"), std::string(""), testSession());
    // The optional arguments after the reason are link, headword, content and detail, yet the link
    // is written before the reason. The empty detail is written because an empty string was given;
    // only an absent value drops its key. The slash stays unescaped.
    EXPECT_EQ(server.last().body,
              "{\"link\":\"k3j9.back\",\"reason\":\"offensive\",\"headword\":\"ca\x66\xC3\xA9\","
              "\"content\":\"a/b\",\"detail\":\"\"}");
}

TEST_F(FamilyClientFixture, RemoveKeepsTheIdentifierOneSegmentUnderFamily) {
    server.answer(204);
    client.remove("k3j9.back", testSession());
    // Even a dot is percent-encoded, so the identifier can never act as a relative path. In the
    // next case "../../account" stays a single segment below family instead of climbing to another
    // address.
    EXPECT_EQ(server.last().url, "https://example.com/api/family/k3j9%2Eback?connection=1");
    client.remove("../../account", testSession());
    EXPECT_EQ(server.last().url, "https://example.com/api/family/%2E%2E%2F%2E%2E%2Faccount?connection=1");
    client.remove("a b?c#d", testSession());
    // Left bare, the question mark would begin the query and the hash the fragment, cutting the
    // identifier short and pushing the connection flag out of place.
    EXPECT_EQ(server.last().url, "https://example.com/api/family/a%20b%3Fc%23d?connection=1");
}

TEST_F(FamilyClientFixture, InviteReply) {
    // The unknown key must be ignored, so a server may add fields without breaking the client.
    server.answer(201, R"({"code":"srv-1","display":"ABCD-EFGH","expiresInSeconds":600,"more":1})");
    auto invite = client.invite("Ann", testSession(), noon);
    EXPECT_EQ(invite.display, "ABCD-EFGH");
    EXPECT_EQ(invite.id, "srv-1");
    // The reply holds a duration, not an instant. It is added to the time passed in by the caller:
    // noon plus 600 seconds is 12:10.
    EXPECT_EQ(invite.expiresAt, utc(2026, 3, 1, 12, 10));
    // An empty display text, a fractional duration and a missing key each make the whole reply
    // unreadable, since an invite needs all three values.
    for (const char* reply : {R"({"code":"c","display":"","expiresInSeconds":600})",
                              R"({"code":"c","display":"D","expiresInSeconds":1.5})",
                              R"({"display":"D","expiresInSeconds":1})", R"({"code":"c","display":"D"})"}) {
        server.answer(200, reply);
        EXPECT_EQ(failureOf([&] { client.invite("Ann", testSession(), noon); }),
                  Failure::refused("The server sent something unreadable."))
            << reply;
    }
}

TEST_F(FamilyClientFixture, JoinReply) {
    server.answer(200, "{}");
    auto joined = client.join("C", std::nullopt, testSession());
    EXPECT_FALSE(joined.id || joined.label || joined.back);
    // An explicit null counts as absent, whereas a value of the wrong type, such as the number 5
    // below, is refused.
    server.answer(200, R"({"id":"k3j9","label":"Ann","back":null})");
    joined = client.join("C", std::nullopt, testSession());
    EXPECT_EQ(joined.id, "k3j9");
    EXPECT_EQ(joined.label, "Ann");
    EXPECT_EQ(joined.back, std::nullopt);
    server.answer(200, R"({"id":5})");
    EXPECT_EQ(failureOf([&] { client.join("C", std::nullopt, testSession()); }),
              Failure::refused("The server sent something unreadable."));
}

TEST_F(FamilyClientFixture, LinksReply) {
    server.answer(200, R"({"sending":[{"id":"k3j9","label":"Ann","since":86400000,"connection":"c1"}],
                           "receiving":[{"id":"k3j9.back","label":"Me","since":1.5},
                                        {"id":"z","label":"Z","since":0,"connection":""}]})");
    auto links = client.links(testSession());
    ASSERT_EQ(links.sending.size(), 1u);
    // The time is in milliseconds since 1970: 86400000 is one day, hence 2 January. The next link
    // shows that fractions are kept.
    EXPECT_EQ(links.sending[0], FamilyClient::Link("k3j9", "Ann", utc(1970, 1, 2), std::string("c1")));
    ASSERT_EQ(links.receiving.size(), 2u);
    EXPECT_EQ(links.receiving[0].since, Date::fromMillisecondsSince1970(1.5));
    // Without a connection in the reply it is derived from the identifier, so "k3j9.back" gives
    // "k3j9". One that is sent stands as it is, even when empty.
    EXPECT_EQ(links.receiving[0].connection, "k3j9");
    EXPECT_EQ(links.receiving[1].connection, "");

    // Both lists are required, and one malformed link spoils the whole reply instead of being
    // skipped.
    for (const char* reply :
         {R"({"sending":[]})", R"({"sending":[],"receiving":{}})", R"({"sending":[5],"receiving":[]})",
          R"({"sending":[{"id":"a","label":"b"}],"receiving":[]})",
          R"({"sending":[{"id":"a","label":"b","since":"1"}],"receiving":[]})"}) {
        server.answer(200, reply);
        EXPECT_EQ(failureOf([&] { client.links(testSession()); }),
                  Failure::refused("The server sent something unreadable."))
            << reply;
    }
}

TEST_F(FamilyClientFixture, SendPostsTheRecordsAndReadsTheOutcome) {
    Date at = utc(2026, 1, 1);
    // One full record and one deletion, so both shapes pass through the body.
    std::vector<SyncRecord> records{{SyncRecord::Kind::book, "shared words", at, false,
                                     SyncRecord::Book{"Shared words", std::nullopt, at}},
                                    SyncRecord::tombstone(SyncRecord::Kind::word, "gone", at)};
    server.answer(200, R"({"sent":1,"skipped":1})");
    auto outcome = client.send(records, "k3j9", testSession());
    EXPECT_EQ(outcome.sent, 1);
    EXPECT_EQ(outcome.skipped, 1);
    // The records are embedded exactly as their own encoder writes them, so the sending format
    // cannot drift from it.
    EXPECT_EQ(server.last().body, R"({"to":"k3j9","records":)" + SyncRecord::encode(records) + "}");

    server.answer(200, R"({"sent":1})");
    EXPECT_EQ(failureOf([&] { client.send(records, "k3j9", testSession()); }),
              Failure::refused("The server sent something unreadable."));

    // Records that cannot be written are never sent without them.
    server.requests.clear();
    // The byte 0xFF never occurs in valid UTF-8, so this title cannot be written as JSON. The same
    // is then tried with the recipient's identifier.
    std::vector<SyncRecord> broken{
        {SyncRecord::Kind::book, "b", at, false, SyncRecord::Book{"bad \xFF", std::nullopt, at}}};
    EXPECT_EQ(failureOf([&] { client.send(broken, "k3j9", testSession()); }).kind, Failure::Kind::transport);
    EXPECT_EQ(failureOf([&] { client.send({}, "k3j9\xFF", testSession()); }).kind, Failure::Kind::transport);
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(FamilyClientFixture, StatusMap) {
    // Join and send have separate columns because they treat a 404 with a message differently:
    // join passes on the server's words, send reports that there is no such code.
    struct Case {
        int status;
        const char* body;
        Failure join, send;
    };
    // Statuses 401, 405 and 503 have fixed meanings whatever the body says. A 409 means one's own
    // invite only for that exact sentence, and any other text is shown as sent. Bodies without a
    // readable message get a general sentence, with a different wording for 409 than for 500 and
    // 302.
    const Case cases[] = {
        {401, "", Failure::notSignedIn(), Failure::notSignedIn()},
        {401, R"({"error":"Expired"})", Failure::notSignedIn(), Failure::notSignedIn()},
        {404, "", Failure::noSuchCode(), Failure::noSuchCode()},
        {404, R"({"error":"Not here"})", Failure::refused("Not here"), Failure::noSuchCode()},
        {404, R"({"error":""})", Failure::refused(""), Failure::noSuchCode()},
        {405, R"({"error":"x"})", Failure::notAvailable(), Failure::notAvailable()},
        {503, "", Failure::notAvailable(), Failure::notAvailable()},
        {409, R"({"error":"That's your own invite"})", Failure::yourOwnInvite(), Failure::yourOwnInvite()},
        {409, R"({"error":"Own invite"})", Failure::refused("Own invite"), Failure::refused("Own invite")},
        {409, "", Failure::refused("That didn't work."), Failure::refused("That didn't work.")},
        {500, "<html/>", Failure::refused("Couldn't do that just now."),
         Failure::refused("Couldn't do that just now.")},
        {500, R"({"error":"Down for maintenance"})", Failure::refused("Down for maintenance"),
         Failure::refused("Down for maintenance")},
        {302, "", Failure::refused("Couldn't do that just now."),
         Failure::refused("Couldn't do that just now.")},
    };
    for (const auto& c : cases) {
        server.answer(c.status, c.body);
        EXPECT_EQ(failureOf([&] { client.join("C", std::nullopt, testSession()); }), c.join)
            << c.status << c.body;
        EXPECT_EQ(failureOf([&] { client.send({}, "k", testSession()); }), c.send) << c.status << c.body;
    }
    server.answer(409, R"({"error":"That's your own invite"})");
    // The wording shown is the client's own, longer than the sentence the server sent.
    EXPECT_STREQ(failureOf([&] { client.remove("k", testSession()); }).what(),
                 "That's your own invite \xE2\x80\x94 it's for somebody else's phone.");
}

TEST_F(FamilyClientFixture, AnEmptySuccessEndsOnlyTheOperationsWithoutAReply) {
    server.answer(204);
    for (const auto& [name, call] : operations()) {
        // The names are plain C strings, so they are converted first; comparing them directly
        // would compare pointers. Calls that read a reply must refuse an empty body even though
        // the status means success.
        bool readsReply = std::string(name) != "remove" && std::string(name) != "report";
        if (readsReply)
            EXPECT_EQ(failureOf(call), Failure::refused("The server sent something unreadable.")) << name;
        else
            EXPECT_NO_THROW(call()) << name;
    }
}

TEST_F(FamilyClientFixture, FaultsAndNonHTTPReplies) {
    // Stands for a connection that fails before any reply exists. Its text has to arrive unchanged
    // in the failure.
    server.fault = "The Internet connection appears to be offline.";
    for (const auto& [name, call] : operations())
        EXPECT_EQ(failureOf(call), Failure::transport("The Internet connection appears to be offline."))
            << name;
    // The fault must be cleared first, or it would be raised again in place of the answer set
    // next.
    server.fault.reset();
    // A reply without an HTTP status is treated as a success and its body is read as usual.
    server.answer(std::nullopt, R"({"sent":3,"skipped":0})");
    EXPECT_EQ(client.send({}, "k", testSession()).sent, 3);
}
