#include <benchmark/benchmark.h>

#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/FSRS.hpp"
#include "QuillmereCore/ReviewStaging.hpp"

using namespace quillmere;

namespace {

const Date now = Date::fromSecondsSince1970(1'700'000'000);

// One review of a card on day intervals, alternating ratings so both stability rules run.
void ReviewStep(benchmark::State& state) {
    FSRS fsrs(FSRS::defaultWeights(), 0.9, 1825, 60, 360, 600);
    CardSnapshot card{CardState::review, 12.5, 5.2, now, now - 9.5 * 86400, 8, 1};
    Rating ratings[] = {Rating::good, Rating::again, Rating::easy, Rating::hard};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(card);
        auto result = fsrs.review(card, ratings[i++ & 3], now);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(ReviewStep);

// A card's whole first week: new, learning steps, then day reviews.
void ReviewSequence(benchmark::State& state) {
    FSRS fsrs(FSRS::defaultWeights(), 0.9, 1825, 60, 360, 600);
    for (auto _ : state) {
        CardSnapshot card = CardSnapshot::new_();
        Date time = now;
        for (Rating rating : {Rating::again, Rating::hard, Rating::good, Rating::good, Rating::again,
                              Rating::good, Rating::easy, Rating::good}) {
            auto result = fsrs.review(card, rating, time);
            card = result.snapshot();
            time = result.due;
        }
        benchmark::DoNotOptimize(card);
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(ReviewSequence);

// A day's plan: 10,000 new cards staged at a daily goal (the argument).
void StageTenThousand(benchmark::State& state) {
    Calendar calendar("Europe/London");
    auto goal = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto dates = ReviewStaging::dueDates(10'000, goal, now, calendar);
        benchmark::DoNotOptimize(dates.data());
    }
}
BENCHMARK(StageTenThousand)->Arg(20)->Arg(100)->Arg(1)->Unit(benchmark::kMicrosecond);

// The full schedule of a day's plan: stage 10,000 cards, then give each a first review.
void StageAndReviewTenThousand(benchmark::State& state) {
    Calendar calendar("Europe/London");
    FSRS fsrs(FSRS::defaultWeights(), 0.9, 1825, 60, 360, 600);
    for (auto _ : state) {
        auto dates = ReviewStaging::dueDates(10'000, 20, now, calendar);
        double total = 0;
        for (Date due : dates)
            total += fsrs.review(CardSnapshot::new_(), Rating::good, due).stability;
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(StageAndReviewTenThousand)->Unit(benchmark::kMicrosecond);

void CalendarStartOfDay(benchmark::State& state) {
    Calendar calendar("Europe/London");
    Date date = now;
    for (auto _ : state) {
        benchmark::DoNotOptimize(calendar.startOfDay(date));
        date += 3600;
    }
}
BENCHMARK(CalendarStartOfDay);

} // namespace

BENCHMARK_MAIN();
