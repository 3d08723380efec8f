/*
 * Drives the sync client against a fake server and checks what it sends, how it reads a reply and
 * which failure it reports. A test sets the next reply with server.answer() or answerRecords(),
 * calls exchange() with a cursor, the changes and a session, then looks at the result or at
 * server.requests. The failure() helper runs a pull that is expected to fail and hands back what
 * was thrown. Replies are built as raw JSON text, so that malformed and unusually laid out ones
 * can be tried too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuillmereCore/ServerRequest.hpp"
#include "QuillmereCore/SyncClient.hpp"
#include "ServerFakes.hpp"
#include "TestDates.hpp"

using quillmere::Date;
using quillmere::SyncClient;
using quillmere::SyncRecord;
using Failure = quillmere::SyncClient::Failure;

namespace {

// Uses the id as the headword and one date for both the revision and the creation.
SyncRecord word(std::string id, Date at) {
    return {SyncRecord::Kind::word, id, at, false,
            SyncRecord::Word{id, std::nullopt, std::nullopt, std::nullopt, std::string("shelf"), at}};
}

struct SyncClientFixture : ::testing::Test {
    // Has to be declared before client, whose initialiser takes the transport from it.
    FakeServer server;
    // The trailing slash of the address and the spaces around the code matter: a later test
    // expects ".../api/sync" without a doubled slash, and "Bearer code". The optional is
    // dereferenced unchecked because this address is one that make() accepts.
    SyncClient client =
        *SyncClient::make("https://example.com/api/", std::string(" code "), server.transport());
    Date at = utc(2026, 1, 2, 3, 4, 5);

    // The default cursor is 0 and not -1, because an exchange at -1 without changes sends nothing
    // and so could not fail.
    Failure failure(std::int64_t cursor = 0) {
        try {
            client.exchange(cursor, {}, testSession());
        } catch (const Failure& failure) {
            return failure;
        }
        ADD_FAILURE() << "the exchange succeeded";
        // Reached when nothing was thrown. The test has already been marked as failed; the value
        // just satisfies the return type.
        return Failure::notConfigured();
    }
    void answerRecords(std::int64_t cursor, const std::vector<SyncRecord>& records, bool more) {
        // An empty vector encodes as "[]", so the reply stays valid JSON without records.
        server.answer(200, R"({"cursor":)" + std::to_string(cursor) + R"(,"records":)" +
                               SyncRecord::encode(records) + R"(,"more":)" + (more ? "true" : "false") + "}");
    }
};

} // namespace

TEST(SyncClient, MakesItsEndpointFromTheTypedAddress) {
    // An address without a scheme gets https, and its outer spaces go. Plain http is accepted for
    // localhost but not for example.com. The empty transport does no harm, since nothing is sent
    // here.
    EXPECT_EQ(SyncClient::make(" example.com ", std::nullopt, {})->endpoint(), "https://example.com/sync");
    EXPECT_EQ(SyncClient::make("http://localhost:8080/api", std::nullopt, {})->endpoint(),
              "http://localhost:8080/api/sync");
    EXPECT_FALSE(SyncClient::make("http://example.com", std::nullopt, {}));
    EXPECT_FALSE(SyncClient::make("gopher://example.com", std::nullopt, {}));
}

TEST_F(SyncClientFixture, NoChangesBeforeTheFirstCursorSendNothing) {
    auto result = client.exchange(-1, {}, testSession());
    // The cursor comes back unchanged, with no records and nothing more to fetch.
    EXPECT_EQ(result, (SyncClient::Result{-1, {}, false}));
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(SyncClientFixture, ExchangePostsSinceAndChangesAndReadsTheReply) {
    std::vector<SyncRecord> changes{word("apple", at),
                                    SyncRecord::tombstone(SyncRecord::Kind::card, "pear#0#0", at)};
    std::vector<SyncRecord> arriving{word("plum", at + 1)};
    answerRecords(42, arriving, true);
    auto result = client.exchange(7, changes, testSession("s-1"));
    EXPECT_EQ(result, (SyncClient::Result{42, arriving, true}));

    const auto& request = server.last();
    EXPECT_EQ(request.url, "https://example.com/api/sync");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, 60);
    EXPECT_EQ(request.headers, (Headers{{"Content-Type", "application/json"},
                                        {"X-Quillmere-Session", "s-1"},
                                        {"Authorization", "Bearer code"}}));
    EXPECT_EQ(request.body, R"({"since":7,"changes":)" + SyncRecord::encode(changes) + "}");
}

TEST_F(SyncClientFixture, APullSendsAnEmptyListAndTheClientDoesNotLimitABatch) {
    answerRecords(0, {}, false);
    client.exchange(0, {}, testSession());
    EXPECT_EQ(server.last().body, R"({"since":0,"changes":[]})");

    std::vector<SyncRecord> many;
    // One more than maximumChanges, which makes 1001 records. They all go out in a single request,
    // so keeping a batch within the limit is left to the caller.
    for (int i = 0; i < SyncClient::maximumChanges + 1; ++i)
        many.push_back(word("w" + std::to_string(i), at));
    client.exchange(3, many, testSession());
    EXPECT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(SyncRecord::decodeList(nlohmann::json::parse(server.last().body)["changes"].dump()).size(),
              1001u);
}

TEST_F(SyncClientFixture, CursorsAreReadExactly) {
    // This is 2^53 + 1, which a double would round to 9007199254740992, so the cursor has to be
    // read as an integer.
    server.answer(200, R"({"more":false,"records":[],"cursor":9007199254740993})");
    EXPECT_EQ(client.exchange(0, {}, testSession()).cursor, 9007199254740993);
    // The key occurs twice and the last one counts: 5, not -3.
    server.answer(200, R"({"cursor":-3,"records":[],"more":false,"cursor":5})");
    EXPECT_EQ(client.exchange(0, {}, testSession()).cursor, 5);
}

TEST_F(SyncClientFixture, StatusMap) {
    // For 400, 401 and 503 the failure has its own fixed words and the server's text is not shown.
    // A 500 passes on its "error" text; when the body is empty, or "error" is not a text, a
    // general sentence takes its place. A redirect such as 307 is refused as well.
    const std::tuple<int, const char*, Failure> cases[] = {
        {400, R"({"error":"Bad"})", Failure::notSupported()},
        {401, R"({"error":"Who?"})", Failure::notSignedIn()},
        {404, "", Failure::notSupported()},
        {405, "", Failure::notSupported()},
        {503, R"({"error":"Later"})", Failure::notAvailable()},
        {500, R"({"error":"Disk full"})", Failure::refused("Disk full")},
        {500, "", Failure::refused("Couldn't sync just now.")},
        {409, R"({"error":{"text":"x"}})", Failure::refused("Couldn't sync just now.")},
        {307, "", Failure::refused("Couldn't sync just now.")},
    };
    for (const auto& [status, body, expected] : cases) {
        server.answer(status, body);
        auto failure = this->failure();
        EXPECT_EQ(failure, expected) << status << body;
        EXPECT_STREQ(failure.what(), expected.what());
    }
    EXPECT_STREQ(Failure::notSignedIn().what(), "Sign in to sync your words.");
    EXPECT_STREQ(Failure::notAvailable().what(), "Syncing isn't available on this server yet.");
    EXPECT_STREQ(Failure::notSupported().what(), "This server is running an older version that can't sync.");
    EXPECT_STREQ(Failure::notConfigured().what(), "No server has been set up for this app.");
}

TEST_F(SyncClientFixture, UnreadableReplies) {
    // One wrong part makes the whole reply unreadable: a missing "more", a cursor that is
    // fractional, quoted or as large as 2^64, records that are null, or a record of unknown kind.
    // Broken syntax counts even under the ignored key "x", and so does a second document after the
    // first.
    const char* replies[] = {
        R"({"cursor":1,"records":[]})",
        R"({"cursor":1.5,"records":[],"more":false})",
        R"({"cursor":"1","records":[],"more":false})",
        R"({"cursor":18446744073709551616,"records":[],"more":false})",
        R"({"cursor":1,"records":{},"more":false})",
        R"({"cursor":1,"records":null,"more":false})",
        R"({"cursor":1,"records":[],"more":0})",
        R"({"cursor":1,"records":[{"kind":"shelf","id":"x","revisedAt":1}],"more":false})",
        R"({"cursor":1,"records":[],"more":false,"x":[1,,2]})",
        R"({"cursor":1,"records":[],"more":false} {})",
        R"([{"cursor":1,"records":[],"more":false}])",
        "",
    };
    for (const char* reply : replies) {
        server.answer(200, reply);
        EXPECT_EQ(failure(), Failure::refused("The server sent something unreadable.")) << reply;
    }
}

TEST_F(SyncClientFixture, ReadsRecordsWhateverTheLayoutOfTheReply) {
    std::vector<SyncRecord> arriving{word("a\"b\\c{[", at),
                                     SyncRecord::tombstone(SyncRecord::Kind::sense, "x#1", at)};
    std::string records = SyncRecord::encode(arriving);
    server.answer(std::nullopt,
                  " {\n \"extra\" : {\"records\": 5, \"s\": \"}\\\"]\"},\n \"rec\\u006frds\" : " + records +
                      " , \"more\" :true, \"cursor\":\t8 }\n");
    EXPECT_EQ(client.exchange(0, {}, testSession()), (SyncClient::Result{8, arriving, true}));
}

// A reply may begin with a byte-order mark, as the sign-in, pairing and linking replies may (they share
// ServerRequest::object): the same texts are read, or refused, by both.
TEST_F(SyncClientFixture, AReplyMayBeginWithAByteOrderMarkLikeEveryOtherReply) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string reply = R"({"cursor":4,"records":[],"more":false})";
    server.answer(200, bom + reply);
    EXPECT_EQ(client.exchange(0, {}, testSession()), (SyncClient::Result{4, {}, false}));
    EXPECT_NO_THROW(quillmere::ServerRequest::object(bom + reply));
    // Just one mark is skipped, and just at the very first byte: a second mark, or a space before
    // the mark, makes the text unreadable.
    for (const std::string& unreadable : {bom + bom + reply, " " + bom + reply}) {
        server.answer(200, unreadable);
        EXPECT_EQ(failure(), Failure::refused("The server sent something unreadable."));
        EXPECT_THROW(quillmere::ServerRequest::object(unreadable), quillmere::ServerRequest::Unreadable);
    }
}

// One record dated far off (here the year 275760, and 1e16 ms) no longer holds the cursor back.
TEST_F(SyncClientFixture, AFarOffDateDoesNotStopTheReply) {
    server.answer(200, R"({"cursor":9,"more":false,"records":[)"
                       R"({"kind":"word","id":"x","revisedAt":1e16,"payload":{"headword":"x","createdAt":8640000000000000}},)"
                       R"({"kind":"word","id":"y","revisedAt":1000,"deleted":true}]})");
    auto result = client.exchange(0, {}, testSession());
    EXPECT_EQ(result.cursor, 9);
    ASSERT_EQ(result.records.size(), 2u);
    // 1e16 milliseconds divided by 1000 are 1e13 seconds.
    EXPECT_EQ(result.records[0].revisedAt, Date::fromSecondsSince1970(1e13));
    EXPECT_EQ(result.records[1].id, "y");
}

TEST_F(SyncClientFixture, AnArrivingTombstoneComesWithoutItsPayload) {
    server.answer(200, R"({"cursor":2,"more":false,"records":[{"kind":"word","id":"x","revisedAt":1000,)"
                       R"("deleted":true,"payload":{"headword":"x","createdAt":1000}}]})");
    auto result = client.exchange(0, {}, testSession());
    // The date of 1000 milliseconds is second 1, and the headword that was sent along is gone.
    EXPECT_EQ(result.records, std::vector<SyncRecord>{SyncRecord::tombstone(SyncRecord::Kind::word, "x",
                                                                            Date::fromSecondsSince1970(1))});
}

TEST_F(SyncClientFixture, ATransportFaultLeavesTheCallersStateAlone) {
    // The fault takes the place of a reply, and its text has to come through unchanged.
    server.fault = "The network connection was lost.";
    EXPECT_EQ(failure(), Failure::transport("The network connection was lost."));
}

TEST_F(SyncClientFixture, ChangesThatCannotBeWrittenAreNeverSentWithoutThem) {
    // The byte FF cannot occur in UTF-8, so this record cannot be encoded. The exchange fails as a
    // transport failure before any request, instead of leaving the record out and sending the
    // rest.
    auto broken = word("bad\xFF", at);
    try {
        client.exchange(1, {broken}, testSession());
        ADD_FAILURE() << "the exchange succeeded";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind, Failure::Kind::transport);
    }
    EXPECT_TRUE(server.requests.empty());
}
