// The widget data on a long-time learner's library on disk (50,000 words, 100,000 senses, 50,000 cards and
// review logs in 100 books). Reads go through a fresh context, as the off-main works do.
//
// Targets: the widget snapshot under 450 ms and its statistics under 100 ms; a rotation plan over the
// 50,000 words under 100 ms; the word list under 400 ms; the definition search over the 100,000 senses under
// 600 ms.
//
// Each measurement is taken after a second of warm-up: the first read of a process also pays for growing the
// heap from the system and for loading the calendar and locale data once.

#include <benchmark/benchmark.h>

#include "LibraryFixture.hpp"
#include "QuillmereCore/Calendar.hpp"
#include "QuillmereData/LibraryStats.hpp"
#include "QuillmereData/LibraryWords.hpp"
#include "QuillmereData/WidgetLibrary.hpp"
#include "QuillmereData/WidgetRotation.hpp"

using namespace quillmere;

namespace {

benchfixture::DiskLibrary& library() {
    static benchfixture::DiskLibrary shared;
    return shared;
}

const WidgetLibrary& snapshot() {
    static const WidgetLibrary read = [] {
        auto context = library().container.newContext();
        return WidgetLibrary::read(*context);
    }();
    return read;
}

const Calendar& london() {
    static const Calendar calendar("Europe/London");
    return calendar;
}

void widgetLibraryRead(benchmark::State& state) {
    auto& container = library().container;
    for (auto _ : state) {
        auto context = container.newContext();
        auto read = WidgetLibrary::read(*context);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(widgetLibraryRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1);

void widgetStats(benchmark::State& state) {
    const auto& words = snapshot();
    for (auto _ : state) {
        auto stats = words.stats(benchfixture::libraryNow, london());
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(widgetStats)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1);

void rotationSchedule(benchmark::State& state) {
    const auto& words = snapshot();
    for (auto _ : state) {
        auto slots = WidgetRotation::schedule(words, WidgetRotation::Scope::everything(),
                                              WidgetRotation::Interval::hourly, benchfixture::libraryNow);
        benchmark::DoNotOptimize(slots);
    }
}
BENCHMARK(rotationSchedule)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1);

void libraryWordsRead(benchmark::State& state) {
    auto& container = library().container;
    for (auto _ : state) {
        auto context = container.newContext();
        auto entries = LibraryWords::read(*context, london());
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(libraryWordsRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1);

void definitionSearch(benchmark::State& state) {
    auto& container = library().container;
    for (auto _ : state) {
        auto found = LibraryWords::words("called word123", container);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(definitionSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1);

} // namespace

BENCHMARK_MAIN();
