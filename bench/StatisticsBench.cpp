// The library statistics on a long-time learner's library on disk (50,000 words, 100,000 senses, 50,000 cards
// and review logs in 100 books). Each measurement reads through a fresh context, as the off-main works do,
// except the store's own counts, which run on the main context.
//
// Targets: snapshot read plus progress by book under 400 ms; the learner's standing under 600 ms; the deck
// counts under 100 ms; whether any card exists under 1 ms.

#include <benchmark/benchmark.h>

#include "LibraryFixture.hpp"
#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/WordRarity.hpp"
#include "QuillmereData/BookProgress.hpp"
#include "QuillmereData/DeckCounts.hpp"
#include "QuillmereData/LearnerStanding.hpp"
#include "QuillmereData/QuillmereStore.hpp"

using namespace quillmere;

namespace {

benchfixture::DiskLibrary& library() {
    static benchfixture::DiskLibrary shared;
    return shared;
}

const Calendar& london() {
    static const Calendar calendar("Europe/London");
    return calendar;
}

void snapshotAndBookProgress(benchmark::State& state) {
    auto& container = library().container;
    for (auto _ : state) {
        auto context = container.newContext();
        auto progress = LibrarySnapshot::read(*context).bookProgress(benchfixture::libraryNow);
        benchmark::DoNotOptimize(progress);
    }
}
BENCHMARK(snapshotAndBookProgress)->Unit(benchmark::kMillisecond)->UseRealTime();

void bookProgressOffMain(benchmark::State& state) {
    auto& container = library().container;
    for (auto _ : state) {
        auto progress = LibraryCounter::bookProgress(container, benchfixture::libraryNow);
        benchmark::DoNotOptimize(progress);
    }
}
BENCHMARK(bookProgressOffMain)->Unit(benchmark::kMillisecond)->UseRealTime();

void standingMeasured(benchmark::State& state) {
    auto& container = library().container;
    WordRarity::shared(); // the word list loads once per process, not per measurement
    for (auto _ : state) {
        auto context = container.newContext();
        auto standing = LearnerStanding::measured(*context, benchfixture::libraryNow, london());
        benchmark::DoNotOptimize(standing);
    }
}
BENCHMARK(standingMeasured)->Unit(benchmark::kMillisecond)->UseRealTime();

void standingOffMain(benchmark::State& state) {
    auto& container = library().container;
    WordRarity::shared();
    for (auto _ : state) {
        auto standing = LibraryCounter::standing(container, benchfixture::libraryNow, london());
        benchmark::DoNotOptimize(standing);
    }
}
BENCHMARK(standingOffMain)->Unit(benchmark::kMillisecond)->UseRealTime();

void deckCounts(benchmark::State& state) {
    QuillmereStore store(library().container.mainContext());
    for (auto _ : state) {
        auto counts = store.deckCounts(benchfixture::libraryNow, london());
        benchmark::DoNotOptimize(counts);
    }
}
BENCHMARK(deckCounts)->Unit(benchmark::kMillisecond);

void hasAnyCard(benchmark::State& state) {
    QuillmereStore store(library().container.mainContext());
    for (auto _ : state) benchmark::DoNotOptimize(store.hasAnyCard());
}
BENCHMARK(hasAnyCard)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
