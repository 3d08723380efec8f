// The dictionary clients over the real HTTP transport, against a server on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include <nlohmann/json.hpp>

#include "LoopbackServer.hpp"
#include "QuillmereCore/AIDictionaryClient.hpp"
#include "QuillmereCore/FallbackDictionaryClient.hpp"
#include "QuillmereCore/LiveDictionaryClient.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/WiktionaryClient.hpp"
#include "WebDictionaryFixtures.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::errorOf;
using Kind = DictionaryError::Kind;

// Builds the smallest answer in the free dictionary's shape: one record, one meaning, one
// definition. The word is echoed as the headword, so a test can see what the server made of the
// request path. The arrays are spelled out because nlohmann::json may read plain braces as an
// object or a copy.
std::string freeAnswer(const std::string& word) {
    nlohmann::json definition = {{"definition", "Served for " + word + "."}};
    nlohmann::json meaning = {{"partOfSpeech", "noun"}, {"definitions", nlohmann::json::array({definition})}};
    nlohmann::json record = {{"word", word}, {"meanings", nlohmann::json::array({meaning})}};
    return nlohmann::json::array({record}).dump();
}

// Runs one local server that plays the free dictionary, Wiktionary and the definition server, each
// under its own path. The word asked for selects the behaviour, such as a redirect, an error
// status or a stalled body. Handlers run on the server's threads, so what they record is guarded
// by the mutex or atomic.
class WebDictionaryLoopbackTests : public ::testing::Test {
  protected:
    // Guards targets and userAgents. A test must not hold it during a look-up, because the handler
    // takes it for each request and the two would wait for each other.
    std::mutex mutex;
    std::vector<std::string> targets; // raw request targets, in order
    std::vector<std::string> userAgents;
    std::atomic<int> defineCalls{0}, redirectTargetCalls{0};
    testing::LoopbackServer loopback; // last: stopped before the state its handlers use goes

    void SetUp() override {
        auto& s = loopback.server;
        // Runs before routing, so requests that end in a 404 or a redirect are recorded as well.
        // Returning Unhandled lets the matching route answer.
        s.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex);
            // The target is still percent-encoded here, whereas the routes below match the decoded
            // path.
            targets.push_back(request.target);
            userAgents.push_back(request.get_header_value("User-Agent"));
            return httplib::Server::HandlerResponse::Unhandled;
        });
        s.Get(R"(/api/v2/entries/en/(.+))", [this](const httplib::Request& request,
                                                   httplib::Response& response) {
            const std::string word = request.matches[1];
            if (word == "colour") return response.set_redirect(loopback.url("/api/v2/entries/en/color"), 301);
            if (word == "elsewhere") return response.set_redirect("ftp://127.0.0.1/elsewhere", 302);
            if (word == "webpage")
                return response.set_content("<html><body>Hello</body></html>", "text/html");
            // A test for the prefix "mis", not for one word. Removing a suffix from "missing"
            // keeps that prefix, so each candidate gets a 404 and the look-up runs out of them.
            if (word.rfind("mis", 0) == 0) return void(response.status = 404);
            if (word == "broken") return void(response.status = 500);
            // One byte more than 32 MiB, 33,554,433 in all, which the test expects to fail as a
            // transport error.
            if (word == "huge")
                return response.set_content(std::string((32u << 20) + 1, ' '), "application/octet-stream");
            if (word == "silent") {
                // Sends nothing for up to 4 seconds, so a client with a shorter time-out gives up
                // first.
                loopback.waitForRelease(4s);
                return response.set_content(freeAnswer(word), "application/json");
            }
            if (word == "stalling") {
                return response.set_chunked_content_provider(
                    "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                        // The first call has offset 0 and sends a fragment of JSON. The next one
                        // waits and then returns false, which breaks off the response, so the
                        // client has a started body that never completes.
                        if (offset > 0) {
                            loopback.waitForRelease(4s);
                            return false;
                        }
                        const std::string part = "[{\"word\":\"stalling\",";
                        sink.write(part.data(), part.size());
                        return true;
                    });
            }
            response.set_content(freeAnswer(word), "application/json");
        });
        s.Get(R"(/api/rest_v1/page/definition/(.+))", [](const httplib::Request& request,
                                                         httplib::Response& response) {
            // Knows only "broken", the word for which the free dictionary route answers 500, so a
            // definition for it must have come from here.
            if (request.matches[1] != "broken") return void(response.status = 404);
            response.set_content(
                R"({"en":[{"partOfSpeech":"Adjective","definitions":[{"definition":"Not working."}]}]})",
                "application/json");
        });
        s.Post("/define", [this](const httplib::Request& request, httplib::Response& response) {
            ++defineCalls;
            auto body = nlohmann::json::parse(request.body);
            if (body["word"] == "busy") {
                response.status = 429;
                return response.set_content(R"({"error":"Too many look-ups; wait a minute."})",
                                            "application/json");
            }
            // A 307 asks the client to repeat the POST with the same body, so following it would
            // send the request on to another address.
            if (body["word"] == "moved") return response.set_redirect(loopback.url("/define-elsewhere"), 307);
            response.set_content(
                R"({"word":"run","senses":[{"definition":"Move fast.","partOfSpeech":"verb"}]})",
                "application/json");
        });
        // Exists to be counted: the redirect test expects this number to stay 0.
        s.Post("/define-elsewhere", [this](const httplib::Request&, httplib::Response& response) {
            ++redirectTargetCalls;
            response.set_content(R"({"senses":[{"definition":"Should never be read."}]})",
                                 "application/json");
        });
        // Started after the last route is in place, so no request can meet a half-configured
        // server.
        loopback.start();
    }

    // Uses the real transport unless a test passes its own loader; only the base address points at
    // the local server.
    LiveDictionaryClient
    freeDictionary(LiveDictionaryClient::Load load = LiveDictionaryClient::standardLoad) {
        return LiveDictionaryClient(LearningLanguage::en, std::move(load), loopback.address());
    }

    // Builds a client that sends through the real transport, with a fixed install identifier and
    // no session token, so its requests don't depend on the machine's state.
    AIDictionaryClient definitionServer() {
        auto client = AIDictionaryClient::make(
            loopback.url("/define"), "code",
            [](const HTTPRequest& request, std::stop_token stop) { return HTTP::send(request, stop); });
        client->installIdentifier = [] { return std::string("INSTALL"); };
        client->session = [] { return std::optional<AccountSession::Token>(); };
        return std::move(*client);
    }
};

TEST_F(WebDictionaryLoopbackTests, WordsReachTheServiceEncodedOnce) {
    // Some words hold characters with a meaning in URLs: a bare "?" would start a query and cut
    // the path short. The accented ones are written as bytes, so the composed and decomposed
    // spellings can't be changed by an editor.
    const std::vector<std::string> words = {"ice cream",
                                            "don't",
                                            "what?#%/now",
                                            "caf\xC3\xA9",
                                            "cafe\xCC\x81",
                                            "\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE",
                                            "\xE8\xA8\x80\xE8\x91\x89",
                                            "\xC3\x85ngstr\xC3\xB6m",
                                            "A\xCC\x8Angstro\xCC\x88m"};
    const LiveDictionaryClient client = freeDictionary();
    for (const std::string& word : words) {
        // The first candidate is the normalized word, and it is the one the server is expected to
        // receive.
        const std::string candidate = Tokenizer::lemmaCandidates(word, LearningLanguage::en).front();
        DictionaryEntry entry = client.lookup(word);
        // The server decoded the path back to the candidate, in NFC.
        EXPECT_EQ(entry.headword, text::nfc(candidate)) << word;
        // Locked only after the look-up has returned, and released at the end of each round before
        // the next request.
        std::lock_guard lock(mutex);
        // Encoding twice would turn "%" into "%2525" instead of "%25", and the raw target shows
        // the difference.
        EXPECT_EQ(targets.back(), "/api/v2/entries/en/" + HTTP::encodedPathSegment(candidate)) << word;
    }
    // Both spellings of the word must give equal entries, not just equal headwords.
    EXPECT_EQ(freeDictionary().lookup("caf\xC3\xA9"), freeDictionary().lookup("cafe\xCC\x81"));
}

TEST_F(WebDictionaryLoopbackTests, RedirectsAreFollowedOnlyWithinHTTP) {
    const LiveDictionaryClient client = freeDictionary();
    EXPECT_EQ(client.lookup("colour").headword, "color");
    // The redirect leads to an ftp address, which ends the look-up as a transport error instead of
    // a bad response.
    EXPECT_EQ(errorOf([&] { client.lookup("elsewhere"); }).kind, Kind::transport);

    // The definition server's redirect is a bad response, and its target is never contacted.
    EXPECT_EQ(errorOf([&] { definitionServer().lookup("moved"); }), DictionaryError::badResponse(307));
    EXPECT_EQ(redirectTargetCalls.load(), 0);
}

TEST_F(WebDictionaryLoopbackTests, StatusesAndUnexpectedBodiesAreClearErrors) {
    const LiveDictionaryClient client = freeDictionary();
    // With every candidate answered by 404, the error names the last one tried and not the word
    // that was passed in.
    EXPECT_EQ(errorOf([&] { client.lookup("missing"); }),
              DictionaryError::notFound(Tokenizer::lemmaCandidates("missing", LearningLanguage::en).back()));
    EXPECT_EQ(errorOf([&] { client.lookup("broken"); }), DictionaryError::badResponse(500));
    EXPECT_EQ(errorOf([&] { client.lookup("webpage"); }).kind, Kind::decoding);
    EXPECT_EQ(errorOf([&] { client.lookup("huge"); }).kind, Kind::transport);

    // The text from the server's error body must reach the caller along with the 429.
    EXPECT_EQ(errorOf([&] { definitionServer().lookup("busy"); }),
              DictionaryError::rateLimited("Too many look-ups; wait a minute."));
    EXPECT_EQ(definitionServer().lookup("run").senses.at(0).definition, "Move fast.");
}

TEST_F(WebDictionaryLoopbackTests, AnIdleServiceTimesOut) {
    // The standard request with a short time-out: 15 seconds would slow the suite.
    const LiveDictionaryClient client = freeDictionary([](const std::string& url, std::stop_token stop) {
        // Starts from the client's own request, so all but the time-out is what a normal look-up
        // sends.
        HTTPRequest request = LiveDictionaryClient::request(url);
        request.timeout = 1;
        return HTTP::send(request, stop);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { client.lookup("silent"); }).kind, Kind::transport);
    // The limit lies between the 1 second time-out and the 4 seconds the server waits, so passing
    // shows that the client gave up by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
}

TEST_F(WebDictionaryLoopbackTests, CancellationEndsALookUpMidBody) {
    std::stop_source source;
    auto running = std::async(std::launch::async, [&] {
        // The look-up takes no stop token as an argument, so the scope supplies it. It is opened
        // inside the task, on the thread that does the look-up.
        Cancellation::Scope scope(source.get_token());
        return errorOf([&] { freeDictionary().lookup("stalling"); });
    });
    // Gives the look-up time to receive the first fragment, so that the stop arrives in the middle
    // of the body.
    std::this_thread::sleep_for(300ms);
    source.request_stop();
    // Two seconds is less than the server's 4 second wait, so finishing in time must come from the
    // cancellation.
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(running.get().kind, Kind::transport);
}

TEST_F(WebDictionaryLoopbackTests, TheChainFallsBackToWiktionaryWithItsUserAgent) {
    FallbackDictionaryClient chain(std::make_shared<LiveDictionaryClient>(freeDictionary()),
                                   std::make_shared<WiktionaryClient>(LearningLanguage::en,
                                                                      WiktionaryClient::standardLoad,
                                                                      loopback.address()));
    DictionaryEntry entry = chain.lookup("broken");
    EXPECT_EQ(entry.senses.at(0).definition, "Not working.");
    EXPECT_EQ(entry.sourceURL, loopback.url("/wiki/broken"));
    std::lock_guard lock(mutex);
    // One request per service: the 500 from the first is neither retried nor taken as the final
    // answer.
    ASSERT_EQ(userAgents.size(), 2u);
    EXPECT_EQ(userAgents[0], ""); // the free dictionary's requests carry no agent of their own
    EXPECT_EQ(userAgents[1], "Quillmere/0.1 (vocabulary app)");
}

TEST_F(WebDictionaryLoopbackTests, ALatinChainAsksWiktionaryTwice) {
    // Each call makes a separate client, so the chain gets two objects rather than one shared
    // twice.
    auto wiktionary = [&] {
        return std::make_shared<WiktionaryClient>(LearningLanguage::la, WiktionaryClient::standardLoad,
                                                  loopback.address());
    };
    FallbackDictionaryClient chain(wiktionary(), wiktionary());
    EXPECT_EQ(errorOf([&] { chain.lookup("verbum"); }), DictionaryError::notFound("verbum"));
    std::lock_guard lock(mutex);
    // Two identical targets show that the second client is still asked after the first finds
    // nothing, and that each sends one request.
    EXPECT_EQ(targets, (std::vector<std::string>(2, "/api/rest_v1/page/definition/verbum")));
}

} // namespace
} // namespace quillmere
