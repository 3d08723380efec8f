// The first sync of the 50,000-word library (about 250,000 records) on disk, through the real transport and a
// loopback server that keeps one log and answers 1,000 records a reply: the library's own device sends it all
// in one pass, then an empty second device pulls all of it in one pass. Each pass's time and the peak memory of
// this process during it (the server runs in a process of its own). The bench's thread is the main thread, as
// the app's is. One run a process: run it again for more.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/LibraryFixture.hpp"
#include "tests/QuillmereData/SyncLoopbackServer.hpp"

using namespace quillmere;

namespace {

int serverPort = 0;
std::filesystem::path filledLibrary; // the library's store file, made before anything else runs

// The process's peak resident memory since the last reset, in MB.
double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Device {
    syncpass::MainThread& mainThread;
    std::filesystem::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup{folder};
    std::optional<ModelContainer> container;
    SyncClient client = SyncClient::make("http://127.0.0.1:" + std::to_string(serverPort) + "/api/",
                                         std::nullopt, HTTP::send)
                            .value();

    // Opened as at the app's start, so the main context holds only what the pass loads.
    Device(syncpass::MainThread& mainThread, bool filled) : mainThread(mainThread) {
        if (filled) {
            for (const auto& entry : std::filesystem::directory_iterator(filledLibrary.parent_path())) {
                std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
            }
        }
        container.emplace(QuillmereStore::schema(),
                          ModelContainer::Configuration{folder / "Library.store", false, mainThread.executor()});
        mainThread.drain();
    }
    std::int64_t count(auto descriptor) { return container->newContext()->fetchCount(descriptor); }

    // One pass, a first sync's unless a state is given; its wall time in seconds and peak memory land in the
    // counters.
    SyncWorker::Outcome pass(benchmark::State& state, const std::string& name,
                             const SyncEngine::State& from = SyncEngine::State(0, std::nullopt)) {
        resetPeak();
        const auto started = std::chrono::steady_clock::now();
        auto outcome = mainThread.offMain([&] {
            return SyncWorker::run(*container, client, syncpass::session, from, benchfixture::libraryNow + 60);
        });
        state.counters[name + " s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.counters[name + " peak MB"] = peakMegabytes();
        return outcome;
    }
};

void FirstSyncOfTheLibraryThenANewDevice(benchmark::State& state) {
    syncpass::MainThread mainThread;
    for (auto _ : state) {
        state.PauseTiming();
        Device firstDevice(mainThread, true);
        Device second(mainThread, false);
        const std::int64_t records = 100 + 50'000 * 5;
        state.ResumeTiming();

        auto first = firstDevice.pass(state, "first device");
        auto pulled = second.pass(state, "new device").summary;
        // Then a pass over the whole library with nothing new on either side.
        auto quiet = firstDevice.pass(state, "quiet pass", first.state).summary;
        const auto& sent = first.summary;

        state.PauseTiming();
        if (sent.pushed != records || pulled.received != records || pulled.deferred != 0 ||
            second.count(FetchDescriptor<Word>{}) != 50'000 || second.count(FetchDescriptor<Sense>{}) != 100'000 ||
            second.count(FetchDescriptor<Card>{}) != 50'000 ||
            second.count(FetchDescriptor<ReadingContext>{}) != 50'000 ||
            second.count(FetchDescriptor<Book>{}) != 100 || quiet.pushed != 0 || quiet.received != 0) {
            state.SkipWithError("the library did not reach the new device whole in one pass each");
        }
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(FirstSyncOfTheLibraryThenANewDevice)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    // The library is filled in a child process, so none of the memory that took is counted here.
    const auto folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup{folder};
    filledLibrary = folder / "Library.store";
    const pid_t filler = ::fork();
    if (filler < 0) return 1;
    if (filler == 0) {
        {
            ModelContainer filling(QuillmereStore::schema(), {filledLibrary, false, {}});
            benchfixture::fillLibrary(filling);
        }
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(filler, &status, 0) != filler || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

    // The server and its log live in a child process, started before any thread here.
    int ports[2], done[2];
    if (::pipe(ports) != 0 || ::pipe(done) != 0) return 1;
    const pid_t server = ::fork();
    if (server < 0) return 1;
    if (server == 0) {
        ::close(ports[0]);
        ::close(done[1]);
        {
            syncpass::SyncServer loopback(1000, true);
            const int port = loopback.loopback.port();
            if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(1);
            char byte;
            while (::read(done[0], &byte, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(ports[1]);
    ::close(done[0]);
    if (::read(ports[0], &serverPort, sizeof serverPort) != sizeof serverPort) return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    ::close(done[1]);
    ::waitpid(server, nullptr, 0);
    return 0;
}
