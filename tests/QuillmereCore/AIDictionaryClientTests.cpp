/*
 * Runs AIDictionaryClient against a fake transport, so no test touches the network. A test sets
 * the canned response, builds a client through makeClient, calls lookup or preview, then checks
 * either the request that was recorded or the entry or DictionaryError that came back. The first
 * tests cover endpoints and requests, the later ones statuses and how an answer is read.
 * RecordingPost is shared by pointer with its client, so it has to stay in place for as long as
 * that client is used.
 */
#include "QuillmereCore/AIDictionaryClient.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuillmereCore/Text.hpp"
#include "WebDictionaryFixtures.hpp"

namespace quillmere {
namespace {

using testing::errorOf;
using Kind = DictionaryError::Kind;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Packs the edge cases into one success: padded texts, a blank example, an empty and a repeated
// synonym, null antonyms, a blank definition and a blank part of speech.
// ReadsTheAnswerIntoARankedEntry spells out what becomes of them.
constexpr const char* answer = R"({"word":" Run ","phonetic":" /rʌn/ ","senses":[
    {"partOfSpeech":"verb","definition":" Move fast. ","example":" ","note":" informal ",
     "synonyms":["Sprint","","sprint","dash"],"antonyms":null},
    {"definition":"   "},
    {"definition":"A score.","partOfSpeech":"  "}]})";

// A transport that answers one fixed response and keeps every request it was given.
struct RecordingPost {
    HTTPResponse response{200, answer};
    std::vector<HTTPRequest> requests;

    // The callback holds a pointer to this object and reads the response when it is called, so a
    // test may change the response between lookups.
    AIDictionaryClient::Post post() {
        return [this](const HTTPRequest& request, std::stop_token) {
            requests.push_back(request);
            return response;
        };
    }
};

// Builds a client whose install identifier and session are fixed, which lets tests compare whole
// header lists. The token goes in untrimmed, since cleaning it is the client's job under test. The
// query in the endpoint shows that it survives into the request URL.
AIDictionaryClient makeClient(RecordingPost& recording, std::optional<std::string> token = std::nullopt,
                              std::optional<std::string> session = std::nullopt) {
    AIDictionaryClient client("https://defs.test/v1/define?x=1", std::move(token), recording.post());
    client.installIdentifier = [] { return std::string("INSTALL-ID"); };
    // Captures the session by value, as the callback outlives this function's parameter.
    client.session = [session]() -> std::optional<AccountSession::Token> {
        if (!session) return std::nullopt;
        return AccountSession::Token{*session, "user", Date::fromSecondsSince1970(4e9)};
    };
    return client;
}

// Parsed JSON compares by key, whatever the order; tests that care about key order compare the raw
// body instead.
nlohmann::json bodyOf(const HTTPRequest& request) {
    return nlohmann::json::parse(request.body);
}

TEST(AIDictionaryEndpointTests, AcceptsHTTPSAndLocalHTTPOnly) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"defs.test:8443", "https://defs.test:8443"},
        {"  defs.test/api  ", "https://defs.test/api"},
        {"HTTPS://Defs.Test/Define?x=1", "HTTPS://Defs.Test/Define?x=1"},
        {"http://LOCALHOST:8080/define", "http://LOCALHOST:8080/define"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://[::1]:9000/d", "http://[::1]:9000/d"},
        {"http://defs.test", std::nullopt},
        {"http://127.0.0.2", std::nullopt},
        {"ftp://defs.test", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"https://", std::nullopt},
        {"https:///defs.test/api", std::nullopt},
        {"http:///localhost", std::nullopt},
        {"https://?q=1", std::nullopt},
        {"https://exa mple.test", std::nullopt},
        {" \n\t ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [typed, endpoint] : cases) {
        EXPECT_EQ(AIDictionaryClient::normalizedEndpoint(typed), endpoint) << typed;
        // The empty transport is never called here, as make() is only asked whether it accepts the
        // endpoint. It must agree with normalizedEndpoint on every row.
        auto made = AIDictionaryClient::make(typed, std::nullopt, {});
        EXPECT_EQ(made.has_value(), endpoint.has_value()) << typed;
        if (made) {
            EXPECT_EQ(made->endpoint(), *endpoint);
        }
    }
}

TEST(AIDictionaryClientTests, PostsTheWordWithItsHeadersInOrder) {
    RecordingPost recording;
    // The padding and line break sit at the ends of the code, where trimming removes them, so the
    // header reads "Bearer secret". A break in the middle is refused instead, as
    // ALineBreakInACodeOrTokenSendsNothing shows.
    auto client = makeClient(recording, "  secret \n", "session-token");
    client.lookup("  Run  ");
    ASSERT_EQ(recording.requests.size(), 1u);
    const HTTPRequest& request = recording.requests[0];
    EXPECT_EQ(request.url, "https://defs.test/v1/define?x=1");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, 30);
    // With redirects off, a 302 reaches the client as a status of its own, which MapsStatuses
    // expects as a bad response.
    EXPECT_FALSE(request.followsRedirects);
    // Vectors compare element by element, so this fixes the order of the headers as well as their
    // values.
    EXPECT_EQ(request.headers, (Headers{{"Content-Type", "application/json"},
                                        {"Authorization", "Bearer secret"},
                                        {"X-Quillmere-Install", "INSTALL-ID"},
                                        {"X-Quillmere-Session", "session-token"}}));
    EXPECT_EQ(request.body, R"({"word":"Run"})");
}

TEST(AIDictionaryClientTests, LeavesOutWhatIsAbsent) {
    RecordingPost recording;
    // A code of nothing but spaces counts as no code: the Authorization header is left out, not
    // sent with an empty value. The blank sentence below likewise leaves no key in the body.
    auto client = makeClient(recording, "   ");
    client.lookup("run", std::string(" \n "));
    EXPECT_EQ(recording.requests.back().headers,
              (Headers{{"Content-Type", "application/json"}, {"X-Quillmere-Install", "INSTALL-ID"}}));
    EXPECT_EQ(recording.requests.back().body, R"({"word":"run"})");
}

TEST(AIDictionaryClientTests, SendsSentenceLanguageAndPreview) {
    RecordingPost recording;
    auto client = makeClient(recording);
    std::string longSentence;
    // Odd positions hold "e" plus a combining accent, three bytes that make one character. The 700
    // characters are thus 1050 scalars and 1400 bytes, so a limit counted in scalars or bytes
    // would cut at a different place than one counted in characters.
    for (int i = 0; i < 700; ++i)
        longSentence += i % 2 ? "e\xCC\x81" : "a"; // 700 characters, some of two scalars
    client.lookup("run", "  " + longSentence + "  ");
    auto body = bodyOf(recording.requests.back());
    // The expected 600 characters are taken from the sentence without its padding, so the client
    // has to trim before it cuts; cutting first would lose two characters to the leading spaces.
    EXPECT_EQ(body["sentence"], std::string(text::characterPrefix(longSentence, 600)));
    EXPECT_FALSE(body.contains("preview"));
    EXPECT_FALSE(body.contains("language"));

    // The language is set on an existing client, so it must be read at the time of each request.
    client.language = LearningLanguage::es;
    client.preview("correr", std::string("Vamos a correr."));
    // Compares the raw text to fix the key order too. The language goes out as its English name,
    // not as "es", and the preview key appears only for preview().
    EXPECT_EQ(recording.requests.back().body,
              R"({"word":"correr","sentence":"Vamos a correr.","language":"Spanish","preview":true})");
}

TEST(AIDictionaryClientTests, ABlankWordSendsNothing) {
    RecordingPost recording;
    auto client = makeClient(recording);
    // A word that trims to nothing fails before the transport is reached, which the empty request
    // list confirms. A sentence given along with it does not make up for the missing word.
    EXPECT_EQ(errorOf([&] { client.lookup(" \n "); }), DictionaryError::emptyQuery());
    EXPECT_EQ(errorOf([&] { client.preview("", std::string("x")); }), DictionaryError::emptyQuery());
    EXPECT_TRUE(recording.requests.empty());
}

TEST(AIDictionaryClientTests, ALineBreakInACodeOrTokenSendsNothing) {
    RecordingPost recording;
    // A line break inside a header value would end that header and start another, here X-Evil.
    // Trimming only reaches the ends, so the client has to refuse the value, and does so before
    // posting.
    auto withCode = makeClient(recording, "sec\r\nX-Evil: 1");
    EXPECT_EQ(errorOf([&] { withCode.lookup("run"); }).kind, Kind::transport);
    auto withSession = makeClient(recording, std::nullopt, "tok\nen");
    EXPECT_EQ(errorOf([&] { withSession.lookup("run"); }).kind, Kind::transport);
    EXPECT_TRUE(recording.requests.empty());
}

TEST(AIDictionaryClientTests, MapsStatuses) {
    // The status decides before the body is read: 500 fails although it carries a perfectly good
    // answer. Only 429 takes a message from the body, and only when that is an object whose
    // "error" is a string; a number, an array or an empty body gives no message rather than a
    // decoding failure.
    const std::vector<std::tuple<int, std::string, DictionaryError>> cases = {
        {401, "", DictionaryError::unauthorized()},
        {403, R"({"error":"no"})", DictionaryError::unauthorized()},
        {404, "", DictionaryError::badResponse(404)},
        {500, answer, DictionaryError::badResponse(500)},
        {302, "", DictionaryError::badResponse(302)},
        {429, R"({"error":"Slow down, please."})", DictionaryError::rateLimited("Slow down, please.")},
        {429, "", DictionaryError::rateLimited(std::nullopt)},
        {429, R"({"error":5})", DictionaryError::rateLimited(std::nullopt)},
        {429, R"(["error"])", DictionaryError::rateLimited(std::nullopt)},
    };
    for (const auto& [status, body, error] : cases) {
        RecordingPost recording;
        recording.response = {status, body};
        auto client = makeClient(recording);
        EXPECT_EQ(errorOf([&] { client.lookup("run"); }), error) << status << " " << body;
    }
    // The server's own message becomes the text of the error.
    EXPECT_EQ(DictionaryError::rateLimited("Slow down, please.").what(), std::string("Slow down, please."));

    // An answer that is not HTTP is read like a success.
    RecordingPost custom;
    custom.response = {std::nullopt, answer};
    EXPECT_EQ(makeClient(custom).lookup("run").headword, "Run");

    // Built without makeClient because this transport throws instead of answering, so the
    // identifier and session are set by hand. The transport's HTTP::Failure must come out as a
    // DictionaryError with the same message, so callers have one error type to catch.
    AIDictionaryClient throwing(
        "https://defs.test", std::nullopt, [](const HTTPRequest&, std::stop_token) -> HTTPResponse {
            throw HTTP::Failure(HTTP::Failure::Kind::cancelled, "The request was cancelled.");
        });
    throwing.installIdentifier = [] { return std::string("ID"); };
    throwing.session = [] { return std::optional<AccountSession::Token>(); };
    EXPECT_EQ(errorOf([&] { throwing.lookup("run"); }),
              DictionaryError::transport("The request was cancelled."));
}

TEST(AIDictionaryClientTests, ReadsTheAnswerIntoARankedEntry) {
    RecordingPost recording;
    DictionaryEntry entry = makeClient(recording).lookup("run");
    // The headword keeps its capital, while the sense ids below are built from its lowercase form,
    // "run#0".
    EXPECT_EQ(entry.headword, "Run");
    EXPECT_EQ(entry.phonetic, "/rʌn/");
    EXPECT_EQ(entry.audioURL, std::nullopt);
    EXPECT_EQ(entry.sourceURL, std::nullopt);
    EXPECT_TRUE(entry.isRanked);
    // Three senses went in. The one with a blank definition is dropped before numbering, so "A
    // score." becomes run#1 and not run#2.
    ASSERT_EQ(entry.senses.size(), 2u);
    // Of "Sprint", "", "sprint" and "dash", the empty one goes and the repeat is found ignoring
    // case, so the first spelling stays. Null antonyms become an empty list, and the blank example
    // becomes absent.
    EXPECT_EQ(
        entry.senses[0],
        (DictionarySense{"run#0", "verb", "Move fast.", std::nullopt, {"Sprint", "dash"}, {}, "informal"}));
    // A blank part of speech falls back to "other".
    EXPECT_EQ(entry.senses[1],
              (DictionarySense{"run#1", "other", "A score.", std::nullopt, {}, {}, std::nullopt}));

    // Without a word the trimmed word asked is the headword; without any definition it is not found.
    recording.response = {200, R"({"senses":[{"definition":"Move fast."}]})"};
    EXPECT_EQ(makeClient(recording).lookup("  sprint ").headword, "sprint");
    EXPECT_EQ(makeClient(recording).lookup("  sprint ").senses[0].id, "sprint#0");
    // One definition is blank and the other is missing; both senses are dropped, and an entry left
    // without senses counts as not found. The error names the trimmed word that was asked.
    recording.response = {200, R"({"word":"run","senses":[{"definition":" "},{"example":"x"}]})"};
    EXPECT_EQ(errorOf([&] { makeClient(recording).lookup(" run "); }), DictionaryError::notFound("run"));
    // 204 passes as a success too, and an object without senses is not found rather than
    // unreadable.
    recording.response = {204, "{}"};
    EXPECT_EQ(errorOf([&] { makeClient(recording).lookup("run"); }), DictionaryError::notFound("run"));
}

// An escaped NUL would make two headwords or senses share a key once stored; every text stops there.
TEST(AIDictionaryClientTests, TextsOfTheAnswerStopAtTheirFirstNUL) {
    RecordingPost recording;
    recording.response = {200, R"({"word":"Run\u0000ning","phonetic":"/rʌn/\u0000x","senses":[
        {"partOfSpeech":"verb\u0000x","definition":"Move fast.\u0000x","example":"Run!\u0000x",
         "note":"informal\u0000x","synonyms":["sprint\u0000x"],"antonyms":["walk\u0000x"]}]})"};
    DictionaryEntry entry = makeClient(recording).lookup("run");
    EXPECT_EQ(entry.headword, "Run");
    EXPECT_EQ(entry.phonetic, "/rʌn/");
    ASSERT_EQ(entry.senses.size(), 1u);
    // The id is "run#0", so the headword is cut at its NUL before the ids are made from it.
    EXPECT_EQ(entry.senses[0],
              (DictionarySense{"run#0", "verb", "Move fast.", "Run!", {"sprint"}, {"walk"}, "informal"}));
}

TEST(AIDictionaryClientTests, UnreadableAnswersAreDecodingFailures) {
    // A value of the wrong type fails the whole answer, even where a missing one would be
    // accepted: antonyms may be null, but a null inside the synonyms list may not. The last two
    // bodies have text after the JSON value and a UTF-8 lead byte with no byte to follow it.
    for (const char* body : {"", "not json", "[]", R"({"senses":{}})", R"({"senses":["x"]})",
                             R"({"senses":[{"definition":"x","synonyms":[null]}]})", R"({"word":1})",
                             R"({"senses":[{"definition":["x"]}]})", R"({} x)", "{\"word\":\"\xc3\"}"}) {
        RecordingPost recording;
        recording.response = {200, body};
        // Only the kind is compared, so the wording of the message is free to change.
        EXPECT_EQ(errorOf([&] { makeClient(recording).lookup("run"); }).kind, Kind::decoding) << body;
    }
}

} // namespace
} // namespace quillmere
