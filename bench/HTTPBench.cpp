// The HTTP layer against bare libcurl, and dictionary look-ups through the fallback chain, all against a
// server on 127.0.0.1.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "QuillmereCore/FallbackDictionaryClient.hpp"
#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/LiveDictionaryClient.hpp"
#include "QuillmereCore/WiktionaryClient.hpp"

namespace {

using namespace quillmere;

// An httplib server on its own thread and a free loopback port, with counts of what reaches it.
// Its handlers run on the server's worker threads while the benchmark thread reads the counts, so
// requests is atomic and connections_ is used under mutex_.
class Server {
  public:
    Server() {
        // Without it the server's separate header and body writes meet delayed acknowledgements.
        server_.set_tcp_nodelay(true);
        // High limits keep the server from closing a kept connection after some number of
        // requests, which would put reconnects into the timings of clients that reuse one.
        server_.set_keep_alive_max_count(1000000);
        server_.set_keep_alive_timeout(30);
        // Runs before a route is chosen, so requests that end in a 404 count too. The client's
        // port stands for a connection: ten requests over one connection add one entry to the set.
        // Unhandled lets the routing go on.
        server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            ++requests;
            std::lock_guard lock(mutex_);
            connections_.insert(request.remote_port);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_.Get(R"(/bytes/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            // The number in the path is the body size: /bytes/2048 answers with 2048 times 'x'.
            response.set_content(std::string(std::stoul(request.matches[1]), 'x'),
                                 "application/octet-stream");
        });
        // Words of even length are missing from the free dictionary; Wiktionary knows every word.
        server_.Get(R"(/api/v2/entries/en/(.+))", [](const httplib::Request& request,
                                                     httplib::Response& response) {
            const std::string word = request.matches[1];
            if (word.size() % 2 == 0) return void(response.status = 404);
            response.set_content(
                R"([{"word":")" + word +
                    R"(","meanings":[{"partOfSpeech":"noun","definitions":[{"definition":"A word."}]}]}])",
                "application/octet-stream");
        });
        server_.Get(
            R"(/api/rest_v1/page/definition/(.+))", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(
                    R"({"en":[{"partOfSpeech":"Noun","definitions":[{"definition":"A <b>word</b>."}]}]})",
                    "application/octet-stream");
            });
        // Binding comes before the thread starts, so port_ is set by the time address() can be
        // called. The wait below matters to the destructor as well, as stop() acts on a running
        // server.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~Server() {
        // This makes listen_after_bind() return, so the join can finish. Destroying a thread that
        // is still joinable would end the program.
        server_.stop();
        thread_.join();
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::size_t connections() {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }
    // Call it between measurements. A connection kept open from before is counted again at its
    // next request, since ports are noted per request and not per connect.
    void reset() {
        requests = 0;
        std::lock_guard lock(mutex_);
        connections_.clear();
    }
    std::atomic<long> requests{0};

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::set<int> connections_;
};

Server& server() {
    static Server instance;
    return instance;
}

// libcurl may call this several times for one body, so it appends. Returning anything but size *
// count would make the transfer fail with a write error.
std::size_t append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

std::string bytesURL(benchmark::State& state) {
    return server().address() + "/bytes/" + std::to_string(state.range(0));
}

// Bare libcurl, one easy handle kept for every request, so its connection is reused.
void BM_BareCurlReusedHandle(benchmark::State& state) {
    const std::string url = bytesURL(state);
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(body.data());
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareCurlReusedHandle)->Arg(2048)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// Bare libcurl, a new easy handle per request: a new connection every time.
void BM_BareCurlFreshHandle(benchmark::State& state) {
    const std::string url = bytesURL(state);
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(body.data());
        // The handle owns the connection it opened, so this closes it and the next iteration has
        // to connect again. The closing is part of the measured time.
        curl_easy_cleanup(curl);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareCurlFreshHandle)->Arg(2048)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The layer: a new easy handle per request, on the thread's connection cache.
void BM_HTTPSend(benchmark::State& state) {
    HTTPRequest request;
    request.url = bytesURL(state);
    for (auto _ : state) {
        HTTPResponse response = HTTP::send(request);
        if (response.body.size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("short body");
        benchmark::DoNotOptimize(response.body.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HTTPSend)->Arg(2048)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// 100 look-ups through the standard shape of chain; half of them fall back to Wiktionary.
void BM_FallbackChain100Lookups(benchmark::State& state) {
    const std::string address = server().address();
    FallbackDictionaryClient chain(
        std::make_shared<LiveDictionaryClient>(LearningLanguage::en, LiveDictionaryClient::standardLoad,
                                               address),
        std::make_shared<WiktionaryClient>(LearningLanguage::en, WiktionaryClient::standardLoad, address));
    std::vector<std::string> words;
    // 1000 + i keeps four digits, so i % 2 alone decides the parity: i = 0 gives "aaaz1000", 8
    // characters and a 404, and i = 1 gives "aaaaz1001", 9 characters and an entry.
    for (int i = 0; i < 100; ++i)
        words.push_back(std::string(3 + i % 2, 'a') + "z" + std::to_string(1000 + i));
    // The benchmark library may call this function several times with growing iteration counts, so
    // the counts start from zero at each call.
    server().reset();
    for (auto _ : state)
        for (const auto& word : words)
            benchmark::DoNotOptimize(chain.lookup(word));
    // Divided by the iterations, this is the number of requests for one pass over the 100 words.
    // The connections below stay a total, so a small number there shows that they were reused.
    state.counters["requests"] =
        benchmark::Counter(static_cast<double>(server().requests), benchmark::Counter::kAvgIterations);
    state.counters["connections"] = static_cast<double>(server().connections());
}
BENCHMARK(BM_FallbackChain100Lookups)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
