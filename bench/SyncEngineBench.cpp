// The sync engine's store side at library scale, on a store file holding 50,000 words (about 250,000 synced
// records): the whole local change set, a batch of 10,000 arriving records (new, then overwriting the same
// models), a batch of 1,000 books and 2,000 words against 1,000 local books, and 1,000 arriving word
// deletions carried out 20 at a time on the main context.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "LibraryFixture.hpp"
#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereData/SyncEngine.hpp"

using namespace quillmere;
using benchfixture::libraryNow;

namespace {

benchfixture::DiskLibrary& library() {
    static benchfixture::DiskLibrary shared;
    return shared;
}

// `words` words arriving with their context, two senses and a card: five records a word, filed in the
// library's books.
std::vector<SyncRecord> arrivals(const std::string& prefix, int words, Date revised) {
    std::vector<SyncRecord> records;
    records.reserve(static_cast<std::size_t>(words) * 5);
    for (int i = 0; i < words; ++i) {
        const std::string key = prefix + std::to_string(i);
        const std::string book = SyncIdentity::book("Book number " + std::to_string(i % 100));
        records.push_back({SyncRecord::Kind::word, key, revised, false,
                           SyncRecord::Word{key, std::nullopt, std::nullopt, std::nullopt, book, revised}});
        const std::string sentence = "They met the " + key + " by the river.";
        records.push_back({SyncRecord::Kind::context, SyncIdentity::context(key, sentence), revised, false,
                           SyncRecord::Context{key, sentence, std::string("A book"), std::nullopt, revised}});
        for (int order = 0; order < 2; ++order) {
            records.push_back({SyncRecord::Kind::sense, SyncIdentity::sense(key, order), revised, false,
                               SyncRecord::Sense{key,
                                                 "noun",
                                                 "a meaning of " + key,
                                                 std::nullopt,
                                                 {},
                                                 {},
                                                 std::nullopt,
                                                 order,
                                                 order == 0,
                                                 std::nullopt,
                                                 std::nullopt,
                                                 std::nullopt,
                                                 std::nullopt,
                                                 std::nullopt}});
        }
        const std::string sense = SyncIdentity::sense(key, 0);
        records.push_back(
            {SyncRecord::Kind::card, SyncIdentity::card(sense, 0), revised, false,
             SyncRecord::Card{sense, 0, 2, 10.0, 5.0, revised + 86400.0, revised, 3, 0, false, revised}});
    }
    return records;
}

void BM_Outgoing(benchmark::State& state) {
    auto& disk = library();
    std::size_t records = 0;
    double teardown = 0;
    for (auto _ : state) {
        // A fresh context each time, as a pass makes one.
        auto context = disk.container.newContext();
        auto out = SyncEngine::outgoing(*context, std::nullopt);
        records = out.records.size();
        // Letting go of the records and the context's objects is the caller's, timed apart.
        state.PauseTiming();
        auto started = std::chrono::steady_clock::now();
        out = {};
        context.reset();
        teardown +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["teardown_ms"] = teardown / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Outgoing)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 records of 2,000 words new to the store; and the same records revised a day later over the models
// they made, so every model is written again. range(0): 1 for the 50,000-word library, 0 for an empty store.
void BM_Receive(benchmark::State& state, bool overwrite) {
    const bool onLibrary = state.range(0) != 0;
    // Across repetitions too: the shared library must meet words it has not seen.
    static int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<benchfixture::DiskLibrary> empty;
        if (!onLibrary)
            empty = std::make_unique<benchfixture::DiskLibrary>(benchfixture::LibraryShape{0, 100, 0});
        auto& container = onLibrary ? library().container : empty->container;
        const std::string prefix =
            "arrival" + std::to_string(overwrite) + "-" + std::to_string(round++) + "-";
        auto batch = arrivals(prefix, 2'000, libraryNow);
        if (overwrite) {
            auto first = container.newContext();
            SyncEngine::receive(batch, *first);
            batch = arrivals(prefix, 2'000, libraryNow + 86400.0);
        }
        auto context = container.newContext();
        state.ResumeTiming();
        auto arrival = SyncEngine::receive(batch, *context);
        benchmark::DoNotOptimize(arrival);
        state.PauseTiming();
        context.reset();
        empty.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK_CAPTURE(BM_Receive, new, false)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("library")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Receive, overwriting, true)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("library")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 1,000 book records naming the store's 1,000 books and 2,000 word records filed in them, each round revised
// later than the last so every model is written.
void BM_ReceiveBooksAndWords(benchmark::State& state) {
    static benchfixture::DiskLibrary books(benchfixture::LibraryShape{2'000, 1'000, 0});
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Date revised = libraryNow + 60.0 * ++round;
        std::vector<SyncRecord> batch;
        for (int b = 0; b < 1'000; ++b) {
            const std::string title = "Book number " + std::to_string(b);
            batch.push_back({SyncRecord::Kind::book, SyncIdentity::book(title), revised, false,
                             SyncRecord::Book{title, std::string("Author"), libraryNow}});
        }
        for (int i = 0; i < 2'000; ++i) {
            const std::string key = "word" + std::to_string(i);
            batch.push_back({SyncRecord::Kind::word, key, revised, false,
                             SyncRecord::Word{
                                 key, std::nullopt, std::nullopt, std::nullopt,
                                 SyncIdentity::book("Book number " + std::to_string((i * 7 + round) % 1'000)),
                                 libraryNow}});
        }
        auto context = books.container.newContext();
        state.ResumeTiming();
        auto arrival = SyncEngine::receive(batch, *context);
        benchmark::DoNotOptimize(arrival);
    }
}
BENCHMARK(BM_ReceiveBooksAndWords)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 word deletions, each taking the word's senses, card, review log and context with it, in chunks of 20
// on the main context, each chunk judged again and saved.
void BM_DeleteWords(benchmark::State& state) {
    auto& disk = library();
    static int round = 0; // across repetitions too, so every round deletes words still there
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<SyncRecord> deletions;
        for (int i = 0; i < 1'000; ++i) {
            deletions.push_back(SyncRecord::tombstone(
                SyncRecord::Kind::word, "word" + std::to_string(round * 1'000 + i), libraryNow));
        }
        ++round;
        state.ResumeTiming();
        for (std::size_t start = 0; start < deletions.size(); start += 20) {
            std::vector<SyncRecord> chunk(deletions.begin() + static_cast<std::ptrdiff_t>(start),
                                          deletions.begin() + static_cast<std::ptrdiff_t>(start + 20));
            SyncEngine::delete_(chunk, disk.container.mainContext());
        }
    }
    state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(BM_DeleteWords)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
