/*
 * Checks how a pile of cards is spread over days when only a goal's worth should fall due on each.
 * The first share is due at once and each later share at the start of a following local day.
 * days() gives the number of shares and dueDates() one date per card, and the two must agree.
 * Expected dates are in UTC, so local midnights can look shifted.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "TestDates.hpp"
#include "QuillmereCore/ReviewStaging.hpp"

using namespace quillmere;

// The count divided by the goal, rounded up: 25 at 10 a day take 3 days. No cards take 0 days, and
// a goal of 0 or less puts everything on one day.
TEST(ReviewStaging, Days) {
    struct Case {
        int count, goal, days;
    };
    // Only the first entry names Case, which is what the list's type is deduced from. The INT_MAX
    // rows rule out rounding up by adding goal - 1 first, which would overflow.
    for (auto [count, goal, days] : {Case{0, 10, 0},
                                     {-3, 10, 0},
                                     {5, 0, 1},
                                     {5, -2, 1},
                                     {25, 10, 3},
                                     {20, 10, 2},
                                     {1, 10, 1},
                                     {INT_MAX, 10, INT_MAX / 10 + 1},
                                     {INT_MAX, INT_MAX, 1}})
        EXPECT_EQ(ReviewStaging::days(count, goal), days) << count << " / " << goal;
}

TEST(ReviewStaging, SharesFallAtTheStartOfFollowingDays) {
    Calendar calendar("Europe/London");
    Date now = utc(2024, 1, 15, 15);
    EXPECT_TRUE(ReviewStaging::dueDates(0, 10, now, calendar).empty());
    // Without a usable goal nothing is spread out: three cards, all due now.
    EXPECT_EQ(ReviewStaging::dueDates(3, 0, now, calendar), std::vector<Date>(3, now));

    auto dates = ReviewStaging::dueDates(25, 10, now, calendar);
    ASSERT_EQ(dates.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        // Cards 0 to 9 are due now, 10 to 19 at midnight on the 16th, and the last five at
        // midnight on the 17th.
        Date expected = i < 10 ? now : i < 20 ? utc(2024, 1, 16) : utc(2024, 1, 17);
        EXPECT_EQ(dates[i], expected) << i;
    }

    for (int count : {1, 7, 10, 11, 99})
        for (int goal : {1, 3, 10, 200}) {
            auto staged = ReviewStaging::dueDates(count, goal, now, calendar);
            // One distinct date per day: 11 cards at 3 a day give 4. This holds because now is
            // mid-afternoon and cannot coincide with a midnight.
            EXPECT_EQ(static_cast<int>(std::set<Date>(staged.begin(), staged.end()).size()),
                      ReviewStaging::days(count, goal))
                << count << " / " << goal;
        }
}

TEST(ReviewStaging, DaysAcrossClockChanges) {
    // London's 25-hour day: tomorrow still starts at midnight.
    Calendar london("Europe/London");
    // Midnight on the 27th is still summer time, 23:00 UTC on the 26th; midnight on the 28th is
    // 00:00 UTC, 25 hours later. Adding 24 hours would miss it.
    EXPECT_EQ(ReviewStaging::dueDates(3, 1, utc(2024, 10, 26, 14), london),
              (std::vector<Date>{utc(2024, 10, 26, 14), utc(2024, 10, 26, 23), utc(2024, 10, 28)}));

    // Staged on the São Paulo day that began at 01:00: the following days begin at their midnight.
    Calendar saoPaulo("America/Sao_Paulo");
    Date now = utc(2018, 11, 4, 17);
    // Midnight is 02:00 UTC here. Counting 24-hour steps from the 01:00 start of the 4th would
    // give 03:00 instead.
    EXPECT_EQ(ReviewStaging::dueDates(3, 1, now, saoPaulo),
              (std::vector<Date>{now, utc(2018, 11, 5, 2), utc(2018, 11, 6, 2)}));
    // And staged the day before, the share due on that day starts at 01:00.
    EXPECT_EQ(ReviewStaging::dueDates(2, 1, utc(2018, 11, 3, 17), saoPaulo)[1], utc(2018, 11, 4, 3));
}
