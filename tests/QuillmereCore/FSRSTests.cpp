/*
 * Pins the scheduler's numbers and transitions: first the bare formulas, then whole reviews of
 * new, learning, relearning and review cards, then extreme inputs, the constructor's checks and
 * the stored forms of ratings and states. The review tests build the same scheduler and review
 * hand-made cards around one fixed instant, so no result depends on the clock. Expected values are
 * either literal numbers or calls to the scheduler's own formula methods; the latter show which
 * formula a review picked and which difficulty it fed in. Each test builds its own scheduler, so
 * the one that changes retention and maximum interval cannot disturb the others.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "QuillmereCore/FSRS.hpp"

using namespace quillmere;

namespace {

// After the weights come the target retention, the longest interval in days and three delays in
// seconds. The tests below show their use: 60 after Again on a new or learning card, 360 after
// Hard on one, 600 after a review card lapses.
FSRS standardScheduler() {
    return FSRS(FSRS::defaultWeights(), 0.9, 1825, 60, 360, 600);
}

const Date now = Date::fromSecondsSince1970(1'700'000'000);
constexpr double day = 86400;

// The published vectors were computed in single precision, so they agree to about seven digits.
void expectClose(double actual, double expected) {
    // The tolerance scales with the expected value: 208.97597 may be off by about 0.0002,
    // 1.7028502 by about 0.0000017. An expected value of 0 would leave no tolerance at all.
    EXPECT_NEAR(actual, expected, 1e-6 * std::fabs(expected)) << "expected " << expected;
}

// The due date is set one stability after the last review, so stability 10 means due ten days
// later. Five repetitions and no lapses are the starting counts, which is why one lapse below
// gives exactly 1.
CardSnapshot reviewCard(double stability, double difficulty, Date lastReview) {
    return {CardState::review, stability, difficulty, lastReview + stability * day, lastReview, 5, 0};
}

} // namespace

TEST(FSRS, FactorIsTheStoredConstant) {
    // Compared bit for bit: a factor recomputed as 19.0 / 81 differs in the last digits and would
    // fail here, and would shift the other results slightly.
    EXPECT_EQ(FSRS::factor, 0.23456790123456783);
}

TEST(FSRS, PublishedFormulaVectorsReproduce) {
    FSRS fsrs = standardScheduler();
    // Ordered Again to Easy. A rating converts to its raw value 1 to 4, hence the index rating -
    // 1.
    const double initial[] = {7.1949, 6.48830527, 5.28243442, 3.22450159};
    for (auto rating : Rating::allCases)
        expectClose(fsrs.initialDifficulty(rating), initial[rating - 1]);

    // The index is the elapsed time in days, so the pairs run (0, 1), (1, 2) up to (5, 2). With no
    // time elapsed recall is 1, and when the time equals the stability, as in (4, 4), it is 0.9.
    const double stabilities[] = {1, 2, 3, 4, 4, 2};
    const double recall[] = {1.0, 0.946059, 0.9299294, 0.9221679, 0.9, 0.79394597};
    for (int t = 0; t < 6; ++t)
        expectClose(FSRS::retrievability(t, stabilities[t]), recall[t]);

    const double recallStability[] = {25.77614, 14.121894, 60.40441, 208.97597};
    const double forgetStability[] = {1.7028502, 1.9798818, 2.3759942, 2.8885393};
    const double shortTerm[] = {2.5051427, 4.199207, 7.038856, 11.798775};
    // Each step changes all inputs but the stability of 5. For i = 2 they are difficulty 3,
    // retrievability 0.7 and Good, which must give 60.40441 after recall and 2.3759942 after
    // forgetting. The forget formula takes no rating.
    for (int i = 0; i < 4; ++i) {
        double difficulty = i + 1;
        double retrievability = 0.9 - 0.1 * i;
        Rating rating = Rating::allCases[i];
        expectClose(fsrs.recallStability(5, difficulty, retrievability, rating), recallStability[i]);
        expectClose(fsrs.forgetStability(5, difficulty, retrievability), forgetStability[i]);
        expectClose(fsrs.shortTermStability(5, rating), shortTerm[i]);
    }
}

TEST(FSRS, FirstReviewOfANewCard) {
    FSRS fsrs = standardScheduler();
    auto good = fsrs.review(CardSnapshot::new_(), Rating::good, now);
    EXPECT_EQ(good.state, CardState::review);
    // A first review takes its stability straight from the weights, so exact equality holds. At
    // retention 0.9 the interval is the stability rounded to whole days: 3.173 becomes 3, and
    // Easy's 15.69105 becomes 16.
    EXPECT_EQ(good.stability, 3.173);
    EXPECT_NEAR(good.difficulty, 5.28243442, 1e-8);
    EXPECT_EQ(good.scheduledDays, 3);
    EXPECT_EQ(good.due, now + 3 * day);
    EXPECT_EQ(good.lastReview, now);
    EXPECT_EQ(good.reps, 1);
    EXPECT_EQ(good.lapses, 0);
    EXPECT_EQ(good.elapsedDays, 0);
    // With no earlier review there is nothing to recall, so elapsed time and retrievability are
    // reported as 0.
    EXPECT_EQ(good.retrievabilityAtReview, 0);

    auto easy = fsrs.review(CardSnapshot::new_(), Rating::easy, now);
    EXPECT_EQ(easy.stability, 15.69105);
    EXPECT_NEAR(easy.difficulty, 3.22450159, 1e-8);
    EXPECT_EQ(easy.scheduledDays, 16);

    auto again = fsrs.review(CardSnapshot::new_(), Rating::again, now);
    EXPECT_EQ(again.state, CardState::learning);
    EXPECT_EQ(again.stability, 0.40255);
    EXPECT_EQ(again.difficulty, 7.1949);
    // A card that stays in learning has no interval in days; its due date comes from the delay in
    // seconds instead.
    EXPECT_EQ(again.scheduledDays, 0);
    EXPECT_EQ(again.due, now + 60.0);

    auto hard = fsrs.review(CardSnapshot::new_(), Rating::hard, now);
    EXPECT_EQ(hard.state, CardState::learning);
    EXPECT_EQ(hard.due, now + 360.0);
}

TEST(FSRS, SameDayReviewTakesTheShortTermRule) {
    FSRS fsrs = standardScheduler();
    auto first = fsrs.review(CardSnapshot::new_(), Rating::again, now);
    // The result is turned back into a card and reviewed a minute later. The short-term stability
    // of about 0.567 rounds to 1 day, and Good moves the card out of learning.
    auto second = fsrs.review(first.snapshot(), Rating::good, now + 60.0);
    EXPECT_NEAR(second.stability, 0.5666983024925972, 1e-12);
    EXPECT_NEAR(second.difficulty, 7.176636167311107, 1e-12);
    EXPECT_EQ(second.state, CardState::review);
    EXPECT_EQ(second.scheduledDays, 1);
    EXPECT_EQ(second.reps, 2);
    EXPECT_NEAR(second.elapsedDays, 60 / day, 1e-15);

    // A lapse on the day of the last review: short-term stability, not forget stability.
    auto card = reviewCard(10, 5, now - 3600.0);
    auto lapse = fsrs.review(card, Rating::again, now);
    double newDifficulty = fsrs.nextDifficulty(5, Rating::again);
    EXPECT_EQ(lapse.difficulty, newDifficulty);
    EXPECT_EQ(lapse.stability, fsrs.shortTermStability(10, Rating::again));
    // Guards the assertion before it: if both formulas gave the same number here, that equality
    // would not show which one was used.
    EXPECT_NE(lapse.stability, fsrs.forgetStability(10, newDifficulty, lapse.retrievabilityAtReview));
    EXPECT_EQ(lapse.state, CardState::relearning);
    EXPECT_EQ(lapse.lapses, 1);
    EXPECT_EQ(lapse.due, now + 600.0);

    // A review dated before the last one counts as no time elapsed.
    auto backwards = fsrs.review(reviewCard(10, 5, now + day), Rating::good, now);
    EXPECT_EQ(backwards.elapsedDays, 0);
    EXPECT_EQ(backwards.stability, fsrs.shortTermStability(10, Rating::good));
}

TEST(FSRS, LaterReviewsUseTheNewDifficulty) {
    FSRS fsrs = standardScheduler();
    auto card = reviewCard(10, 5, now - 10 * day);
    auto good = fsrs.review(card, Rating::good, now);
    // Ten days at stability 10 is the point where recall is 0.9, so both the curve and the elapsed
    // days are easy to check by hand.
    EXPECT_NEAR(good.retrievabilityAtReview, 0.9, 1e-12);
    EXPECT_EQ(good.elapsedDays, 10);
    double newDifficulty = fsrs.nextDifficulty(5, Rating::good);
    EXPECT_EQ(good.difficulty, newDifficulty);
    // The difficulty is updated first and the new value goes into the stability formula. Passing
    // the old difficulty of 5 would change the stability and break this equality.
    EXPECT_EQ(good.stability,
              fsrs.recallStability(10, newDifficulty, good.retrievabilityAtReview, Rating::good));
    EXPECT_EQ(good.state, CardState::review);
    EXPECT_EQ(good.scheduledDays, static_cast<int>(std::round(good.stability)));

    auto again = fsrs.review(card, Rating::again, now);
    EXPECT_EQ(again.stability,
              fsrs.forgetStability(10, fsrs.nextDifficulty(5, Rating::again), again.retrievabilityAtReview));
    EXPECT_EQ(again.state, CardState::relearning);
    EXPECT_EQ(again.lapses, 1);
}

TEST(FSRS, TransitionsOfLearningCards) {
    FSRS fsrs = standardScheduler();
    for (CardState state : {CardState::learning, CardState::relearning}) {
        // The card starts with two lapses, and Again must leave them at two: a lapse is counted
        // when a review card is forgotten, not while a card is still being learnt. For the same
        // reason a relearning card waits 60 seconds here, not 600.
        CardSnapshot card{state, 2, 6, now, now - 120.0, 3, 2};
        auto again = fsrs.review(card, Rating::again, now);
        EXPECT_EQ(again.state, state);
        EXPECT_EQ(again.lapses, 2);
        EXPECT_EQ(again.due, now + 60.0);
        EXPECT_EQ(again.scheduledDays, 0);
        auto hard = fsrs.review(card, Rating::hard, now);
        EXPECT_EQ(hard.state, state);
        EXPECT_EQ(hard.due, now + 360.0);
        auto easy = fsrs.review(card, Rating::easy, now);
        EXPECT_EQ(easy.state, CardState::review);
        EXPECT_GE(easy.scheduledDays, 1);
        EXPECT_EQ(easy.lapses, 2);
    }

    // A review card without a last review is scheduled as a first review but still lapses.
    CardSnapshot orphan{CardState::review, 40, 2, now, std::nullopt, 7, 1};
    auto lapse = fsrs.review(orphan, Rating::again, now);
    // The card's own stability 40 and difficulty 2 are ignored in favour of the first-review
    // values for Again, while its counts carry on, lapses from 1 to 2 and reps from 7 to 8.
    EXPECT_EQ(lapse.stability, 0.40255);
    EXPECT_EQ(lapse.difficulty, 7.1949);
    EXPECT_EQ(lapse.retrievabilityAtReview, 0);
    EXPECT_EQ(lapse.state, CardState::relearning);
    EXPECT_EQ(lapse.lapses, 2);
    EXPECT_EQ(lapse.reps, 8);
}

TEST(FSRS, IntervalsStayInRangeWhateverTheInputs) {
    FSRS fsrs = standardScheduler();
    auto longest = fsrs.review(reviewCard(36500, 1, now - 5000 * day), Rating::easy, now);
    EXPECT_EQ(longest.scheduledDays, 1825);
    EXPECT_EQ(longest.due, now + 1825 * day);

    // Interval 0.01 days rounds to 0 and is scheduled a day out.
    CardSnapshot tiny{CardState::learning, 0.001, 5, now, now - 60.0, 1, 0};
    EXPECT_EQ(fsrs.review(tiny, Rating::good, now).scheduledDays, 1);

    // Non-finite card values are replaced by the clamps.
    CardSnapshot broken{CardState::review,
                        std::numeric_limits<double>::quiet_NaN(),
                        INFINITY,
                        now,
                        now - 2 * day,
                        INT_MAX,
                        INT_MAX};
    auto mended = fsrs.review(broken, Rating::again, now);
    EXPECT_EQ(mended.difficulty, 5);
    EXPECT_EQ(mended.stability, 0.01);
    EXPECT_EQ(mended.reps, INT_MAX);
    EXPECT_EQ(mended.lapses, INT_MAX);

    // Retentions the constructor refuses may still be assigned later; the interval is converted safely.
    const double retentions[] = {1e-300, 1e-10, 0, -1, 1, 2, std::numeric_limits<double>::quiet_NaN()};
    for (double retention : retentions) {
        // The field is changed on the scheduler in use, so the constructor's check does not run
        // again and the review itself has to cope with the value.
        fsrs.requestRetention = retention;
        auto result = fsrs.review(reviewCard(36500, 1, now - 5000 * day), Rating::easy, now);
        EXPECT_GE(result.scheduledDays, 1) << retention;
        EXPECT_LE(result.scheduledDays, 1825) << retention;
    }
    fsrs.requestRetention = 1e-10;
    fsrs.maximumInterval = INT_MAX;
    // A tiny retention asks for an interval far beyond the range of int. It has to be bounded
    // before the conversion, because converting an out-of-range double to int is undefined.
    EXPECT_EQ(fsrs.review(reviewCard(100, 1, now - 200 * day), Rating::good, now).scheduledDays, INT_MAX);
    fsrs.maximumInterval = 0;
    // The upper limit wins over the one-day minimum: with a maximum of 0 the result is 0, not 1.
    // The retention is still 1e-10 from above.
    EXPECT_EQ(fsrs.review(reviewCard(100, 1, now - 200 * day), Rating::good, now).scheduledDays, 0);
}

TEST(FSRS, PreviewMatchesEachReview) {
    FSRS fsrs = standardScheduler();
    // Reviewed after 3 of its 7 days, so the preview is also checked for a card that is not yet
    // due.
    auto card = reviewCard(7, 4, now - 3 * day);
    auto results = fsrs.preview(card, now);
    ASSERT_EQ(results.size(), 4u);
    for (auto rating : Rating::allCases)
        EXPECT_EQ(results.at(rating), fsrs.review(card, rating, now));
}

TEST(FSRS, ConstructorRefusesBrokenConfigurations) {
    auto weights = FSRS::defaultWeights();
    EXPECT_NO_THROW(FSRS(weights, 0.5, 10, 1, 1, 1));
    // The count must be exactly 19, so one too few and one too many are both tried.
    EXPECT_THROW(FSRS(std::vector<double>(18, 1.0), 0.9, 1825, 60, 360, 600), std::invalid_argument);
    EXPECT_THROW(FSRS(std::vector<double>(20, 1.0), 0.9, 1825, 60, 360, 600), std::invalid_argument);
    // Both ends of the range are excluded. NaN needs its own case because it compares false with
    // everything, so a test for "too low or too high" alone would let it through.
    for (double retention : {0.0, 1.0, -0.1, 1.5, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(FSRS(weights, retention, 1825, 60, 360, 600), std::invalid_argument) << retention;
    EXPECT_EQ(FSRS::defaultWeights().size(), 19u);
    EXPECT_EQ(FSRS::defaultWeights()[18], 0.6621);
}

TEST(FSRS, NewCardSnapshot) {
    const CardSnapshot& card = CardSnapshot::new_();
    EXPECT_EQ(card.state, CardState::new_);
    // About two thousand years before the reference date, so a new card counts as due at any
    // ordinary time.
    EXPECT_EQ(card.due, Date::fromSecondsSinceReferenceDate(-63114076800.0));
    EXPECT_FALSE(card.lastReview);
    EXPECT_EQ(card.reps, 0);
    // The same object is returned by each call, so a reference to it may be kept.
    EXPECT_EQ(&card, &CardSnapshot::new_());
}

TEST(FSRS, RatingsAndStatesByRawValue) {
    // Raw values run from 1 to 4 for ratings and from 0 to 3 for states, so 0 is a valid state but
    // no rating, and 4 a valid rating but no state.
    EXPECT_FALSE(Rating::fromRawValue(0));
    EXPECT_FALSE(Rating::fromRawValue(5));
    EXPECT_FALSE(CardState::fromRawValue(4));
    EXPECT_FALSE(CardState::fromRawValue(-1));
    EXPECT_EQ(CardState::fromRawValue(0), CardState::new_);
    EXPECT_EQ(CardState::fromRawValue(3), CardState::relearning);
    const char* labels[] = {"Again", "Hard", "Good", "Easy"};
    for (int raw = 1; raw <= 4; ++raw) {
        auto rating = Rating::fromRawValue(raw);
        ASSERT_TRUE(rating);
        EXPECT_EQ(rating->rawValue(), raw);
        EXPECT_EQ(rating->label(), labels[raw - 1]);
        EXPECT_EQ(*rating, Rating::allCases[raw - 1]);
    }
    EXPECT_LT(Rating(Rating::again), Rating(Rating::hard));
    EXPECT_LT(Rating(Rating::good), Rating(Rating::easy));

    // Both types are stored as bare integers. Changing a raw value would change the meaning of
    // data already written.
    EXPECT_EQ(nlohmann::json(Rating(Rating::hard)).dump(), "2");
    EXPECT_EQ(nlohmann::json(CardState(CardState::relearning)).dump(), "3");
    EXPECT_EQ(nlohmann::json::parse("4").get<Rating>(), Rating::easy);
    EXPECT_EQ(nlohmann::json::parse("0").get<CardState>(), CardState::new_);
    // Besides the two neighbours of the valid range, these cover a string, a fraction that must
    // not be cut to 2, and a number too large for a 32-bit int. All must raise the library's own
    // exception type, so one handler can cover malformed text and bad values.
    for (const char* bad : {"0", "5", "\"good\"", "2.5", "99999999999"})
        EXPECT_THROW(nlohmann::json::parse(bad).get<Rating>(), nlohmann::json::exception) << bad;
    EXPECT_THROW(nlohmann::json::parse("4").get<CardState>(), nlohmann::json::exception);
}
