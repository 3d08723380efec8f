// The store's word operations at library scale: saving looked-up words one save each into a store on disk
// that holds 50,000 words, the e-reader ingest against an instant dictionary (1,000 and 5,000 lookups), and
// the due-card and quiz queries over 50,000 cards.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/EReaderIngest.hpp"
#include "QuillmereData/QuillmereStore.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/Word.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

const Date base = Date::fromSecondsSince1970(1'700'000'000);

DictionaryEntry entryFor(const std::string& headword) {
    DictionaryEntry e;
    e.headword = headword;
    e.isRanked = true;
    e.senses.push_back({"",
                        "noun",
                        "a thing called " + headword + " in the harbour",
                        "the " + headword + " rose",
                        {},
                        {},
                        std::nullopt});
    e.senses.push_back(
        {"", "verb", "to do what a " + headword + " does", std::nullopt, {}, {}, std::nullopt});
    return e;
}

class InstantClient : public DictionaryClient {
  public:
    DictionaryEntry lookup(std::string_view word) const override { return entryFor(std::string(word)); }
};

// A store file holding `words` words, each with one studied sense and its card, due over the past year.
void fill(ModelContainer& container, int words) {
    auto& context = container.mainContext();
    for (int i = 0; i < words; ++i) {
        const std::string key = "held" + std::to_string(i);
        const Date when = base - 86400.0 * (i % 365);
        auto* word =
            context.insert(std::make_unique<Word>(key, key, std::nullopt, std::nullopt, std::nullopt, when));
        auto* sense = context.insert(
            std::make_unique<Sense>("noun", "meaning of " + key, std::nullopt, std::vector<std::string>{},
                                    std::vector<std::string>{}, std::nullopt, 0, true));
        sense->setWord(word);
        auto* card = context.insert(std::make_unique<Card>(CardType::recognition, sense, nullptr, when));
        if (i % 3 == 0) card->setLastReview(when);
        if (i % 5000 == 4999) context.save();
    }
    context.save();
}

struct DiskStore {
    fs::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup{folder};
    ModelContainer container{QuillmereStore::schema(), {folder / "Bench.store", false, {}}};
};

void BM_SaveLookedUpWordOnDisk(benchmark::State& state) {
    DiskStore disk;
    fill(disk.container, 50'000);
    QuillmereStore store(disk.container.mainContext());
    std::vector<double> milliseconds;
    int i = 0;
    for (auto _ : state) {
        auto entry = entryFor("new" + std::to_string(i));
        auto started = std::chrono::steady_clock::now();
        store.save(entry, std::nullopt, nullptr, LearningLanguage::english, std::nullopt, base + i);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        ++i;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["p95_ms"] = milliseconds[milliseconds.size() * 95 / 100];
}
BENCHMARK(BM_SaveLookedUpWordOnDisk)->Iterations(5000)->Unit(benchmark::kMillisecond);

std::vector<ImportedLookup> lookups(int count) {
    std::vector<ImportedLookup> out;
    const char* books[] = {"Moby-Dick", "Persuasion", "The Odyssey"};
    for (int i = 0; i < count; ++i) {
        const std::string word = "read" + std::to_string(i);
        out.push_back({word, "She saw the " + word + " at dawn.", std::string(books[i % 3]),
                       std::string("An Author"), base - 3600.0 * i});
    }
    return out;
}

void BM_IngestInstantClient(benchmark::State& state) {
    const auto input = lookups(static_cast<int>(state.range(0)));
    const bool onDisk = state.range(1) != 0;
    const InstantClient client;
    const Calendar utc("UTC");
    for (auto _ : state) {
        state.PauseTiming();
        auto disk = onDisk ? std::make_unique<DiskStore>() : nullptr;
        ModelContainer memory = QuillmereStore::makeContainer(true);
        QuillmereStore store(onDisk ? disk->container.mainContext() : memory.mainContext());
        state.ResumeTiming();
        auto summary = EReaderIngest::run(input, store, client, 20, base, utc);
        benchmark::DoNotOptimize(summary);
        state.PauseTiming();
        disk.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IngestInstantClient)
    ->ArgsProduct({{1000, 5000}, {0, 1}})
    ->ArgNames({"lookups", "onDisk"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

struct CardsOnDisk {
    DiskStore disk;
    CardsOnDisk() { fill(disk.container, 50'000); }
};
CardsOnDisk& cards() {
    static CardsOnDisk shared;
    return shared;
}

void BM_DueCards(benchmark::State& state) {
    // The library's long-lived context, as the app holds it; the rows are read again on each fetch.
    auto context = cards().disk.container.newContext();
    QuillmereStore store(*context);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.dueCards(base - 86400.0 * 30, 200));
}
BENCHMARK(BM_DueCards)->Unit(benchmark::kMillisecond);

void BM_AllDueCardsOfAMonth(benchmark::State& state) {
    auto context = cards().disk.container.newContext();
    QuillmereStore store(*context);
    std::size_t count = 0;
    for (auto _ : state)
        count = store.dueCards(base - 86400.0 * 335).size();
    state.counters["cards"] = static_cast<double>(count);
}
BENCHMARK(BM_AllDueCardsOfAMonth)->Unit(benchmark::kMillisecond);

void BM_DueCount(benchmark::State& state) {
    // The library's long-lived context, as the app holds it; the rows are read again on each fetch.
    auto context = cards().disk.container.newContext();
    QuillmereStore store(*context);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.dueCount(base));
}
BENCHMARK(BM_DueCount)->Unit(benchmark::kMillisecond);

void BM_QuizCards(benchmark::State& state) {
    // The library's long-lived context, as the app holds it; the rows are read again on each fetch.
    auto context = cards().disk.container.newContext();
    QuillmereStore store(*context);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.quizCards(20, base));
}
BENCHMARK(BM_QuizCards)->Unit(benchmark::kMillisecond);

void BM_Leeches(benchmark::State& state) {
    // The library's long-lived context, as the app holds it; the rows are read again on each fetch.
    auto context = cards().disk.container.newContext();
    QuillmereStore store(*context);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.leeches());
}
BENCHMARK(BM_Leeches)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
