// One sync exchange of 10,000 records each way through the real transport and a loopback server:
// encoding the changes, sending them, and decoding the arriving records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <httplib.h>

#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/SyncClient.hpp"

using namespace quillmere;

namespace {

// Sets the size of the one batch that serves as both the request's changes and the server's reply,
// so each exchange carries this many records in both directions.
constexpr int recordCount = 10'000;

// A realistic mix: each word comes with two senses, a card and, for most, a reading context.
std::vector<SyncRecord> records(int count) {
    // Four consecutive words yield 19 records, five each for the first three and four for the
    // last. For 10,000 records the loop runs through word2105 and stops at 10,004. The count must
    // not be negative, because the cast would turn it into a huge target.
    std::vector<SyncRecord> out;
    out.reserve(static_cast<std::size_t>(count));
    Date at = Date::fromSecondsSince1970(1.7e9);
    for (int i = 0; out.size() < static_cast<std::size_t>(count); ++i) {
        std::string word = "word" + std::to_string(i);
        // Every record of one word shares this time, and successive words lie 61.25 apart, so most
        // times carry a fraction.
        Date revised = at + i * 61.25;
        // The pronunciation literal is split before "d/" because a hex escape takes every hex
        // digit that follows. Joined up, the d would be read as part of the last escape.
        out.push_back(
            {SyncRecord::Kind::word, word, revised, false,
             SyncRecord::Word{word,
                              std::string("/w\xC9\x9C\xCB\x90"
                                          "d/"),
                              std::nullopt, std::nullopt, std::string("the collected stories"), revised}});
        for (std::int64_t order = 0; order < 2; ++order)
            out.push_back({SyncRecord::Kind::sense, word + "#" + std::to_string(order), revised, false,
                           SyncRecord::Sense{word,
                                             "noun",
                                             "A thing that is said of a word, in plain words.",
                                             std::string("She used the word in a sentence."),
                                             {"term", "expression"},
                                             {},
                                             std::nullopt,
                                             order,
                                             order == 0,
                                             std::nullopt,
                                             std::nullopt,
                                             std::nullopt,
                                             std::nullopt,
                                             std::nullopt}});
        // The key extends the first sense's key, as in word0#0 and then word0#0#0, so only the
        // sense of order 0 gets a card.
        out.push_back({SyncRecord::Kind::card, word + "#0#0", revised, false,
                       SyncRecord::Card{word + "#0", 0, 2, 12.5, 5.25, revised + 86400 * 3, revised, 4, 1,
                                        false, revised}});
        if (i % 4 != 3)
            out.push_back(
                {SyncRecord::Kind::context, "ctx" + std::to_string(i), revised, false,
                 SyncRecord::Context{word, "The quiet harbour lantern glimmered over the " + word + ".",
                                     std::string("The Collected Stories"), std::nullopt, revised}});
    }
    // The last word can overshoot by up to four records. Cutting them gives the exact count, which
    // may leave that word without its senses, card or context.
    out.erase(out.begin() + count, out.end());
    return out;
}

void SyncExchangeOfTenThousandRecords(benchmark::State& state) {
    auto changes = records(recordCount);
    // Built once, outside the timed loop, so encoding the reply costs the measurement nothing.
    std::string reply = R"({"cursor":123456,"records":)" + SyncRecord::encode(changes) + R"(,"more":false})";

    httplib::Server server;
    // The handler runs off the benchmark's thread and only reads the reply, which is not changed
    // after this point.
    server.Post("/sync", [&](const httplib::Request& request, httplib::Response& response) {
        benchmark::DoNotOptimize(request.body.size());
        // With a charset, cpp-httplib leaves the body uncompressed: its Brotli at the highest quality would
        // time the server rather than the client.
        response.set_content(reply, "application/json; charset=utf-8");
    });
    // Binding before the thread starts makes the port known here, and letting the system pick it
    // avoids a clash with one in use.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    // Waits at most about a second, in 500 naps of 2 ms, for the listening thread to come up
    // before the first exchange.
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    auto client = *SyncClient::make("http://127.0.0.1:" + std::to_string(port), std::nullopt, HTTP::send);
    AccountSession::Token session{"token", "user", Date::fromSecondsSince1970(2e9)};
    for (auto _ : state) {
        auto result = client.exchange(0, changes, session);
        // Compares counts only, so that a reply decoded in part is not timed as a full exchange.
        if (result.records.size() != changes.size()) state.SkipWithError("records were lost");
        benchmark::DoNotOptimize(result);
    }
    state.counters["bytes each way"] = static_cast<double>(reply.size());
    // Stopping makes listen_after_bind return, which lets the join finish. Both must happen before
    // the server and the reply it reads go out of scope.
    server.stop();
    thread.join();
}

} // namespace

// Wall-clock time is used because much of an exchange is spent waiting on the server's thread,
// which the CPU time of the benchmark's own thread would leave out.
BENCHMARK(SyncExchangeOfTenThousandRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
