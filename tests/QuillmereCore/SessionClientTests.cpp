/*
 * Checks sign-in and account deletion from the request that goes out to the result or Failure that
 * comes back. The fixture joins a FakeServer to a client: a test sets the reply or fault, calls
 * the client, then looks at the recorded request. Failures are compared as values by kind and
 * text, with separate fallback wording for sign-in and deletion.
 */
#include <gtest/gtest.h>

#include "QuillmereCore/SessionClient.hpp"
#include "ServerFakes.hpp"

using quillmere::Date;
using quillmere::SessionClient;
using Failure = quillmere::SessionClient::Failure;

namespace {

struct SessionClientFixture : ::testing::Test {
    // Must stay above client, whose initialiser calls server.transport(); members are built in
    // declaration order.
    FakeServer server;
    SessionClient client =
        *SessionClient::make(" https://example.com/api ", std::string("  code "), server.transport());

    // Returns the thrown Failure as a value, so tests can compare it. ADD_FAILURE marks the test
    // failed without leaving the function, which is why a return value is still needed after it.
    Failure signInFailure() {
        try {
            client.signIn("identity", "install");
        } catch (const Failure& failure) {
            return failure;
        }
        ADD_FAILURE() << "sign-in succeeded";
        return Failure::notConfigured();
    }
    Failure deletionFailure() {
        try {
            client.deleteAccount(testSession());
        } catch (const Failure& failure) {
            return failure;
        }
        ADD_FAILURE() << "deletion succeeded";
        return Failure::notConfigured();
    }
};

} // namespace

TEST(SessionClient, MakesNoClientForAnUnusableAddress) {
    // An empty transport is enough here, because this test sends nothing.
    for (const char* address : {"", "   ", "http://example.com", "ftp://example.com", "https:///api"})
        EXPECT_FALSE(SessionClient::make(address, std::nullopt, {})) << address;
    // A blank access code does not prevent a client from being made; the code is simply dropped.
    auto client = SessionClient::make("example.com", std::string("   "), {});
    ASSERT_TRUE(client);
    EXPECT_EQ(client->endpoint(), "https://example.com/session");
    EXPECT_EQ(client->accessCode(), std::nullopt);
}

TEST_F(SessionClientFixture, SignInPostsTheRequestRecordWithoutASession) {
    // A quarter second is exact in binary floating point, so the expiry can be compared for
    // equality below.
    server.answer(200, R"({"token":"t","userID":"u","expiresAt":1700000000.25})");
    auto token = client.signIn("id.tok/en", "INSTALL-1");
    ASSERT_EQ(server.requests.size(), 1u);
    const auto& request = server.last();
    EXPECT_EQ(request.url, "https://example.com/api/session");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, 20);
    EXPECT_FALSE(request.followsRedirects);
    EXPECT_EQ(request.headers,
              (Headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer code"}}));
    // Compared as text, so the order of the keys is fixed as well as their values.
    EXPECT_EQ(request.body, R"({"provider":"apple","identityToken":"id.tok/en","install":"INSTALL-1"})");
    EXPECT_EQ(token, (quillmere::AccountSession::Token{"t", "u", Date::fromSecondsSince1970(1700000000.25)}));
}

TEST_F(SessionClientFixture, SignInSendsTextsByteForByte) {
    // "e\xCC\x81" is an e followed by a combining accent and "\xC3\xA9" is the single accented
    // letter. They look alike but differ in bytes, so normalising in either direction would fail
    // the test.
    server.answer(200, "{\"token\":\"e\xCC\x81\",\"userID\":\"\xC3\xA9\",\"expiresAt\":0,\"extra\":[1]}");
    auto token = client.signIn("caf\x65\xCC\x81", "\xC3\xA9");
    EXPECT_EQ(server.last().body,
              "{\"provider\":\"apple\",\"identityToken\":\"caf\x65\xCC\x81\",\"install\":\"\xC3\xA9\"}");
    EXPECT_EQ(token.token, "e\xCC\x81");
    EXPECT_EQ(token.userID, "\xC3\xA9");
    // An expiry long past is still accepted at sign-in; isValid judges it separately against a
    // given time.
    EXPECT_EQ(token.expiresAt, Date::fromSecondsSince1970(0));
    EXPECT_FALSE(token.isValid(Date::fromSecondsSince1970(1)));
}

TEST_F(SessionClientFixture, SignInWithATextThatCannotBeEncodedGoesWithoutABody) {
    server.answer(401);
    EXPECT_EQ(signInFailure(), Failure::refused("That sign-in didn't work."));
    // An identity token that is not UTF-8 cannot be written as JSON.
    try {
        // The 401 reply still applies, so a throw is expected and ignored. The point is that the
        // request was recorded, with an empty body.
        client.signIn("\xFF", "install");
    } catch (const Failure&) {
    }
    EXPECT_EQ(server.last().body, "");
}

TEST_F(SessionClientFixture, SignInRepliesThatAreNotASessionAreRefused) {
    // The object rows each break one thing: an empty, missing or wrongly typed field, or text
    // after the closing brace. The last two rows are not objects at all.
    const char* replies[] = {
        R"({"token":"","userID":"u","expiresAt":1})",
        R"({"userID":"u","expiresAt":1})",
        R"({"token":"t","expiresAt":1})",
        R"({"token":"t","userID":"u"})",
        R"({"token":"t","userID":"u","expiresAt":"1"})",
        R"({"token":7,"userID":"u","expiresAt":1})",
        R"({"token":"t","userID":"u","expiresAt":1} trailing)",
        R"([])",
        "",
    };
    for (const char* reply : replies) {
        server.answer(200, reply);
        EXPECT_EQ(signInFailure(), Failure::refused("That sign-in didn't work.")) << reply;
    }
    // Only the token has to be non-empty: an empty user ID and a negative expiry both pass.
    server.answer(200, R"({"token":"x","userID":"","expiresAt":-5})");
    EXPECT_EQ(client.signIn("i", "n").token, "x");
}

TEST_F(SessionClientFixture, EveryStatusOutsideTwoHundredsIsARefusal) {
    // Redirect statuses are refusals as well, since requests are sent with followsRedirects off.
    // An "error" text from the server wins even when it is empty, as in the 503 row; the fallback
    // wording is for replies without one.
    const std::tuple<int, const char*, const char*> cases[] = {
        {401, R"({"error":"Token expired"})", "Token expired"},
        {401, "", "That sign-in didn't work."},
        {500, "<html>oops</html>", "That sign-in didn't work."},
        {503, R"({"error":""})", ""},
        {302, "", "That sign-in didn't work."},
        {304, R"({"error":"Moved"})", "Moved"},
        {199, "", "That sign-in didn't work."},
    };
    for (const auto& [status, body, text] : cases) {
        server.answer(status, body);
        auto failure = signInFailure();
        EXPECT_EQ(failure, Failure::refused(text)) << status << body;
        EXPECT_STREQ(failure.what(), text);
    }
}

TEST_F(SessionClientFixture, AReplyThatIsNotHTTPIsReadAsASuccess) {
    // With no status the body decides: sign-in still parses it, and deletion returns without
    // throwing.
    server.answer(std::nullopt, R"({"token":"t","userID":"u","expiresAt":5})");
    EXPECT_EQ(client.signIn("i", "n").expiresAt, Date::fromSecondsSince1970(5));
    client.deleteAccount(testSession());
}

TEST_F(SessionClientFixture, ATransportFaultCarriesItsText) {
    // The fault stays set for all three calls below. The client has to turn the runtime_error into
    // a transport Failure and keep its text.
    server.fault = "Could not connect to server";
    EXPECT_EQ(signInFailure(), Failure::transport("Could not connect to server"));
    EXPECT_EQ(deletionFailure(), Failure::transport("Could not connect to server"));
    EXPECT_STREQ(deletionFailure().what(), "Could not connect to server");
}

TEST_F(SessionClientFixture, DeletionSendsTheSessionToTheAccountAddress) {
    server.answer(204);
    client.deleteAccount(testSession("s-1"));
    const auto& request = server.last();
    EXPECT_EQ(request.url, "https://example.com/api/account");
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.timeout, 30);
    // No Content-Type here, unlike sign-in, because a deletion has no body.
    EXPECT_EQ(request.headers, (Headers{{"X-Quillmere-Session", "s-1"}, {"Authorization", "Bearer code"}}));
    EXPECT_EQ(request.body, "");

    // An empty token is still sent, as an empty header.
    client.deleteAccount(testSession(""));
    EXPECT_EQ(server.last().headers.front(),
              (std::pair<std::string, std::string>{"X-Quillmere-Session", ""}));
}

TEST_F(SessionClientFixture, DeletionRefusalsUseTheServersTextOrTheirOwn) {
    server.answer(404, R"({"error":""})");
    EXPECT_EQ(deletionFailure(), Failure::refused(""));
    server.answer(500, "down");
    EXPECT_EQ(deletionFailure(), Failure::refused("Couldn't delete that just now."));
    // Deletion does not need a readable body on success, so text that is not JSON must not make it
    // throw.
    server.answer(200, "not json at all");
    client.deleteAccount(testSession());
}

TEST_F(SessionClientFixture, ASessionOrCodeWithALineBreakIsNeverSent) {
    // A carriage return or line feed inside a header value would end that header early, so one at
    // the start, middle or end must stop the request.
    for (const char* token : {"tok\r\nX-Other: 1", "tok\n", "\rtok"}) {
        auto failure = [&] {
            try {
                client.deleteAccount(testSession(token));
            } catch (const Failure& failure) {
                return failure;
            }
            // Reached only when nothing was thrown; the kind check below then reports it.
            return Failure::notConfigured();
        }();
        EXPECT_EQ(failure.kind, Failure::Kind::transport);
    }
    // make accepts a code with an inner line break, as trimming touches only the ends. The error
    // comes when a request is attempted.
    auto broken = *SessionClient::make("example.com", std::string("a\r\nb"), server.transport());
    EXPECT_THROW(broken.signIn("i", "n"), Failure);
    // Both clients share this server, so one check covers the three tokens and the broken code.
    EXPECT_TRUE(server.requests.empty());
}

TEST(SessionClient, NotConfiguredNamesTheMissingServer) {
    EXPECT_STREQ(Failure::notConfigured().what(), "No server has been set up for this app.");
    // Equality needs both the same kind and the same text.
    EXPECT_FALSE(Failure::refused("a") == Failure::transport("a"));
    EXPECT_FALSE(Failure::refused("a") == Failure::refused("b"));
}
