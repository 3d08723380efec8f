/*
 * Checks the number of consecutive review days and whether a review is still due today, both
 * counted in calendar days of a given time zone. One table runs both functions against a fixed
 * moment in Berlin. A second test uses zones whose days are not 24 hours long.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestDates.hpp"
#include "QuillmereCore/StreakCalculator.hpp"

using namespace quillmere;

namespace {

const Calendar calendar("Europe/Berlin");
// 15 January 2024, 14:00 in Berlin.
const Date now = utc(2024, 1, 15, 13);

// A time of day in Berlin, daysAgo days before now's day.
Date berlin(int daysAgo, int hour, int minute = 0) {
    // Berlin is one hour ahead of UTC in January, hence hour - 1. The arguments may leave their
    // usual range and utc() has to carry them over: berlin(0, 0, 1) asks for hour -1 of the 15th,
    // which is 23:01 UTC on the 14th.
    return utc(2024, 1, 15 - daysAgo, hour - 1, minute);
}

} // namespace

TEST(StreakCalculator, CountsConsecutiveDaysFromTodayOrYesterday) {
    struct Case {
        const char* name;
        std::vector<Date> reviews;
        int streak;
        bool needsReview;
    };
    const Case cases[] = {
        {"none", {}, 0, true},
        {"today, yesterday, the day before", {berlin(0, 9), berlin(1, 9), berlin(2, 9)}, 3, false},
        {"several on one day count once",
         {berlin(0, 9), berlin(0, 10), berlin(0, 11), berlin(1, 20)},
         2,
         false},
        {"alive until tonight", {berlin(1, 9), berlin(2, 22)}, 2, true},
        {"last review two days ago", {berlin(2, 9), berlin(3, 9)}, 0, true},
        {"a gap yesterday", {berlin(0, 9), berlin(2, 9), berlin(3, 9)}, 1, false},
        {"23:59 and 00:01", {berlin(1, 23, 59), berlin(0, 0, 1)}, 2, false},
        {"unordered", {berlin(3, 8), berlin(0, 8), berlin(2, 8), berlin(1, 8), berlin(1, 8)}, 4, false},
        {"future reviews never count", {berlin(-1, 9), berlin(-2, 9)}, 0, true},
        {"future and today", {berlin(-1, 9), berlin(0, 9)}, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreakCalculator::currentStreak(c.reviews, now, calendar), c.streak) << c.name;
        EXPECT_EQ(StreakCalculator::needsReviewToday(c.reviews, now, calendar), c.needsReview) << c.name;
    }
}

TEST(StreakCalculator, DaysAcrossClockChanges) {
    // The São Paulo day of 4 November 2018 began at 01:00; stepping back from it must still find the 3rd.
    Calendar saoPaulo("America/Sao_Paulo");
    std::vector<Date> reviews{utc(2018, 11, 3, 12), utc(2018, 11, 4, 12), utc(2018, 11, 5, 12)};
    // With now on the 5th the streak ends today; with now on the 6th it ends yesterday and still
    // counts 3.
    EXPECT_EQ(StreakCalculator::currentStreak(reviews, utc(2018, 11, 5, 20), saoPaulo), 3);
    EXPECT_EQ(StreakCalculator::currentStreak(reviews, utc(2018, 11, 6, 20), saoPaulo), 3);

    // London's 25-hour day in October.
    Calendar london("Europe/London");
    // In local time these are 23:30 on the 26th, 23:30 on the 27th and 08:00 on the 28th. The
    // first two lie 25 hours apart and still fall on neighbouring days.
    std::vector<Date> autumn{utc(2024, 10, 26, 22, 30), utc(2024, 10, 27, 23, 30), utc(2024, 10, 28, 8)};
    EXPECT_EQ(StreakCalculator::currentStreak(autumn, utc(2024, 10, 28, 12), london), 3);
    EXPECT_FALSE(StreakCalculator::needsReviewToday(autumn, utc(2024, 10, 28, 12), london));
}
