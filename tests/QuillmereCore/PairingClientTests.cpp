/*
 * Checks the request for a pairing code against a fake server that hands out prepared replies and
 * records what it was sent. A success is compared as request and as parsed code, with the expiry
 * worked out from the time passed in. Failures are compared as values and by their message, for
 * refused statuses, unreadable replies and transport faults.
 */
#include <gtest/gtest.h>

#include "QuillmereCore/PairingClient.hpp"
#include "ServerFakes.hpp"
#include "TestDates.hpp"

using quillmere::Date;
using quillmere::PairingClient;
using Failure = quillmere::PairingClient::Failure;

namespace {

struct PairingClientFixture : ::testing::Test {
    // The server has to be declared before the client, because members are initialised in this
    // order and the client is built from the server's transport.
    FakeServer server;
    PairingClient client = *PairingClient::make("https://example.com/api", std::nullopt, server.transport());
    Date noon = utc(2026, 3, 1, 12);

    // Runs a request that should fail and returns its failure, so tests can compare it as a value.
    // Other exception types pass through.
    Failure failure() {
        try {
            client.requestCode(testSession(), noon);
        } catch (const Failure& failure) {
            return failure;
        }
        ADD_FAILURE() << "the request succeeded";
        // ADD_FAILURE does not leave the function, so a value is still needed; no test here
        // expects this one from a request.
        return Failure::notConfigured();
    }
};

} // namespace

TEST_F(PairingClientFixture, PostsAnEmptyObjectWithTheSession) {
    server.answer(200, R"({"code":"c-1","display":"ABCD-1234","expiresInSeconds":300,"extra":null})");
    auto code = client.requestCode(testSession("s-9"), noon);
    const auto& request = server.last();
    EXPECT_EQ(request.url, "https://example.com/api/pair");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, 20);
    EXPECT_EQ(request.headers,
              (Headers{{"Content-Type", "application/json"}, {"X-Quillmere-Session", "s-9"}}));
    EXPECT_EQ(request.body, "{}");
    // Noon plus the 300 seconds of the reply is 12:05. The "code" field does not appear in the
    // result, although a reply without it is refused further down.
    EXPECT_EQ(code, (PairingClient::Code{"ABCD-1234", utc(2026, 3, 1, 12, 5)}));

    // An address without a scheme is accepted, and the key loses its spaces before it goes into
    // the header.
    auto withCode = *PairingClient::make("example.com", std::string(" k "), server.transport());
    withCode.requestCode(testSession("s-9"), noon);
    EXPECT_EQ(server.last().headers.back(),
              (std::pair<std::string, std::string>{"Authorization", "Bearer k"}));
}

TEST_F(PairingClientFixture, TheCodeExpiresAtItsMomentOfExpiry) {
    server.answer(201, R"({"code":"c","display":"X","expiresInSeconds":0})");
    // With 0 seconds the expiry is the moment of the request, and that moment already counts as
    // expired.
    EXPECT_TRUE(client.requestCode(testSession(), Date::now()).hasExpired());
    EXPECT_FALSE((PairingClient::Code{"X", Date::now() + 60}).hasExpired());
}

TEST_F(PairingClientFixture, StatusMap) {
    // For 400, 401 and 503 the server's own error text is ignored in favour of a fixed message.
    // Statuses such as 500 and 403 pass it on, even when it is empty, and fall back to a general
    // sentence if there is none.
    const std::tuple<int, const char*, Failure> cases[] = {
        {400, R"({"error":"Bad"})", Failure::notAvailable()},
        {401, R"({"error":"Who?"})", Failure::notSignedIn()},
        {404, "", Failure::notAvailable()},
        {405, "", Failure::notAvailable()},
        {503, R"({"error":"Later"})", Failure::notAvailable()},
        {500, "", Failure::refused("Couldn't get a code just now.")},
        {500, R"({"error":"Try later"})", Failure::refused("Try later")},
        {403, R"({"error":""})", Failure::refused("")},
        {302, "", Failure::refused("Couldn't get a code just now.")},
    };
    for (const auto& [status, body, expected] : cases) {
        server.answer(status, body);
        // The new variable hides the method of the same name within its own initialiser, hence the
        // explicit this.
        auto failure = this->failure();
        EXPECT_EQ(failure, expected) << status << body;
        EXPECT_STREQ(failure.what(), expected.what());
    }
    EXPECT_STREQ(Failure::notSignedIn().what(), "Sign in first, then connect your browser.");
    EXPECT_STREQ(Failure::notAvailable().what(), "This server can't connect browsers yet.");
    EXPECT_STREQ(Failure::notConfigured().what(), "No server has been set up for this app.");
}

TEST_F(PairingClientFixture, UnreadableReplies) {
    // All of these come with status 200, so the body alone makes them fail: an empty display, a
    // missing or null field, a fractional or quoted number, or no JSON.
    const char* replies[] = {
        R"({"code":"c","display":"","expiresInSeconds":300})",
        R"({"display":"X","expiresInSeconds":300})",
        R"({"code":"c","display":"X","expiresInSeconds":300.5})",
        R"({"code":"c","display":"X","expiresInSeconds":"300"})",
        R"({"code":"c","display":"X"})",
        R"({"code":null,"display":"X","expiresInSeconds":1})",
        "",
    };
    for (const char* reply : replies) {
        server.answer(200, reply);
        EXPECT_EQ(failure(), Failure::refused("The server sent something unreadable.")) << reply;
    }
}

TEST_F(PairingClientFixture, ANonHTTPReplyIsASuccessAndAFaultIsTransport) {
    // A reply without a status is not held against the server; its body is parsed as for a
    // success.
    server.answer(std::nullopt, R"({"code":"c","display":"X","expiresInSeconds":1})");
    EXPECT_EQ(client.requestCode(testSession(), noon).display, "X");
    server.fault = "The request timed out.";
    EXPECT_EQ(failure(), Failure::transport("The request timed out."));
}
