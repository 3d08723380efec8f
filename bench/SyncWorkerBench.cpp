// Whole sync passes on the 50,000-word library on disk, through the real transport and a loopback server: one
// that pushes 10,000 changed records while pulling 10,000 new ones, and one that applies 1,000 arriving word
// deletions (50 turns on the main context). The bench's thread is the main thread, as the app's is.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereData/BookProgress.hpp"
#include "bench/LibraryFixture.hpp"
#include "tests/QuillmereData/SyncLoopbackServer.hpp"

using namespace quillmere;
using benchfixture::libraryNow;

namespace {

constexpr int wordsPerPass = 2'000; // five records each: the word, a reading, two senses and a card

// Another device's new words, parents first, stamped before the library's last push.
std::vector<SyncRecord> remoteWords(int first, int count) {
    std::vector<SyncRecord> out;
    out.reserve(static_cast<std::size_t>(count) * 5);
    const Date at = libraryNow - 3600;
    for (int i = first; i < first + count; ++i) {
        const std::string word = "remote" + std::to_string(i);
        const std::string sentence = "The " + word + " came over from the other device.";
        out.push_back({SyncRecord::Kind::word, word, at, false,
                       SyncRecord::Word{word, std::nullopt, std::nullopt, std::nullopt,
                                        "book number " + std::to_string(i % 100), at}});
        out.push_back({SyncRecord::Kind::context, SyncIdentity::context(word, sentence), at, false,
                       SyncRecord::Context{word, sentence, std::string("Book number 1"), std::nullopt, at}});
        for (std::int64_t order = 0; order < 2; ++order) {
            out.push_back({SyncRecord::Kind::sense, SyncIdentity::sense(word, order), at, false,
                           SyncRecord::Sense{word, order == 0 ? "noun" : "verb", "a meaning of " + word, std::nullopt,
                                             {}, {}, std::nullopt, order, order == 0, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt}});
        }
        out.push_back({SyncRecord::Kind::card, SyncIdentity::card(SyncIdentity::sense(word, 0), 0), at, false,
                       SyncRecord::Card{SyncIdentity::sense(word, 0), 0, 2, 10.5, 5, at + 86400, at, 3, 0, false, at}});
    }
    return out;
}

// The library on disk, opened again as at the app's start, so its main context holds only what a pass loads.
struct Setting {
    syncpass::MainThread mainThread;
    std::filesystem::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup{folder};
    std::optional<ModelContainer> container;
    syncpass::SyncServer server{1000, true};
    SyncClient client = server.client();

    Setting() {
        const ModelContainer::Configuration configuration{folder / "Library.store", false, mainThread.executor()};
        {
            ModelContainer filling(QuillmereStore::schema(), configuration);
            benchfixture::fillLibrary(filling);
        }
        container.emplace(QuillmereStore::schema(), configuration);
        mainThread.drain();
        server.feed.keepsChanges = false; // the device gets back only what others sent
    }
    ModelContext& mainContext() { return container->mainContext(); }
    SyncWorker::Outcome pass(const SyncEngine::State& from, Date now) {
        return mainThread.offMain([&] { return SyncWorker::run(*container, client, syncpass::session, from, now); });
    }
};

// The process's processor time, all threads, in seconds.
double processorTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void SyncPassPushingAndPullingTenThousandRecords(benchmark::State& state) {
    Setting setting;
    auto& context = setting.mainContext();
    const auto words = context.fetch(FetchDescriptor<Word>{});
    int iteration = 0;
    double processor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // 2,000 of the library's words are edited with their families since the last push...
        const Date lastPush = libraryNow + 60.0 * iteration;
        const Date edited = lastPush + 30;
        for (int i = iteration * wordsPerPass; i < (iteration + 1) * wordsPerPass; ++i) {
            Word* word = words.at(static_cast<std::size_t>(i));
            word->setNote("edited " + std::to_string(iteration));
            for (auto* sense : word->senses()) sense->setNote("edited " + std::to_string(iteration));
            for (auto* card : word->allCards()) card->setReps(card->reps() + 1);
            for (auto* reading : word->contexts()) reading->setLocator("page " + std::to_string(iteration));
        }
        SyncJournal::record(context, edited);
        context.save();
        setting.mainThread.drain();
        // ...while another device sent 2,000 new ones.
        const auto cursor = setting.server.feed.head();
        setting.server.feed.add(remoteWords(iteration * wordsPerPass, wordsPerPass));
        state.ResumeTiming();

        const double started = processorTime();
        auto outcome = setting.pass(SyncEngine::State(cursor, lastPush), edited + 1);
        processor += processorTime() - started;

        state.PauseTiming();
        if (outcome.summary != SyncEngine::Summary{5 * wordsPerPass, 5 * wordsPerPass, 0}) {
            state.SkipWithError("the pass did not push and pull 10,000 records");
        }
        ++iteration;
        state.ResumeTiming();
    }
    state.counters["processor s"] = processor / iteration;
}

void SyncPassApplyingThousandWordDeletions(benchmark::State& state) {
    Setting setting;
    int mainTurns = 0;
    double processor = 0;
    setting.container->addSaveObserver([&](const SaveEvent& event) {
        for (const auto& id : event.deletedIdentifiers) {
            if (id.entityName() == "Word") {
                ++mainTurns;
                break;
            }
        }
    });
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<SyncRecord> deletions;
        for (int i = iteration * 1000; i < (iteration + 1) * 1000; ++i) {
            deletions.push_back(SyncRecord::tombstone(SyncRecord::Kind::word, "word" + std::to_string(i), libraryNow + 60));
        }
        const auto cursor = setting.server.feed.head();
        setting.server.feed.add(deletions);
        mainTurns = 0;
        state.ResumeTiming();

        const double started = processorTime();
        auto outcome = setting.pass(SyncEngine::State(cursor, libraryNow + 120), libraryNow + 120);
        processor += processorTime() - started;

        state.PauseTiming();
        // The server had only the words' deletions: those of their senses, cards and readings go out too.
        if (outcome.summary.received != 1000 || outcome.summary.deferred != 0 || mainTurns != 50) {
            state.SkipWithError("the pass did not apply 1,000 deletions in 50 turns");
        }
        state.counters["pushed"] = static_cast<double>(outcome.summary.pushed);
        ++iteration;
        state.ResumeTiming();
    }
    state.counters["processor s"] = processor / iteration;
}

// The floor of every pass on this library: its first step reads the whole library into a change set, here an
// empty one, on a fresh context through the runner.
void SyncPassChangeSetOfTheLibrary(benchmark::State& state) {
    Setting setting;
    for (auto _ : state) {
        auto outgoing = LibraryCounter::offMain(TaskPriority::utility, [&] {
            auto context = setting.container->newContext();
            return SyncEngine::outgoing(*context, libraryNow);
        });
        if (!outgoing.records.empty()) state.SkipWithError("the library had changes");
    }
}

} // namespace

BENCHMARK(SyncPassChangeSetOfTheLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(SyncPassPushingAndPullingTenThousandRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(SyncPassApplyingThousandWordDeletions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
