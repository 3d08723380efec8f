/*
 * Checks which reminders are planned for the coming days, when they fire and what they announce.
 * Each test passes the due dates, the due dates of new words, past reviews and a goal, together
 * with the current time, an hour and minute, a number of days and a calendar. Times are written in
 * UTC while the reminder hour is local, so the clock-change cases at the end show the conversion
 * between them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestDates.hpp"
#include "QuillmereCore/ReminderPlanner.hpp"

using namespace quillmere;

namespace {

// In January London keeps UTC, so wall times read directly.
const Calendar london("Europe/London");

// Stands for that many cards due at the same moment.
std::vector<Date> copies(int count, Date date) {
    return std::vector<Date>(count, date);
}

} // namespace

TEST(ReminderPlanner, TodaysReminderAndThePassedOne) {
    ReminderInputs inputs{copies(5, utc(2024, 1, 15, 6)), {}, {}, 10};
    auto morning = ReminderPlanner::plan(inputs, utc(2024, 1, 15, 8), 19, 30, 7, london);
    // Seven days counted from today, the 15th to the 21st, because 19:30 is still ahead at 08:00.
    ASSERT_EQ(morning.size(), 7u);
    EXPECT_EQ(morning[0], (ReminderPlan{utc(2024, 1, 15, 19, 30), 5, 5, ReminderKind::due()}));
    EXPECT_FALSE(morning[0].isBacklog());
    EXPECT_EQ(morning[6].fireDate, utc(2024, 1, 21, 19, 30));

    auto evening = ReminderPlanner::plan(inputs, utc(2024, 1, 15, 20), 19, 0, 7, london);
    // Today's reminder is dropped and not replaced by an extra day at the end: the plans run from
    // the 16th to the 21st.
    ASSERT_EQ(evening.size(), 6u);
    EXPECT_EQ(evening[0].fireDate, utc(2024, 1, 16, 19));
    // Exactly at the reminder time is already too late.
    EXPECT_EQ(ReminderPlanner::plan(inputs, utc(2024, 1, 15, 19), 19, 0, 1, london).size(), 0u);
}

TEST(ReminderPlanner, CountsSuggestionsAndKinds) {
    Date now = utc(2024, 1, 15, 8);
    Date dueNow = utc(2024, 1, 15, 7);

    auto backlog = ReminderPlanner::plan({copies(30, dueNow), {}, {}, 10}, now, 19, 0, 1, london);
    ASSERT_EQ(backlog.size(), 1u);
    // The suggestion is capped by the goal of 10 while 30 cards are due, and that gap is what
    // makes it a backlog.
    EXPECT_EQ(backlog[0].suggested, 10);
    EXPECT_TRUE(backlog[0].isBacklog());

    auto fourWithTwoNew =
        ReminderPlanner::plan({copies(4, dueNow), copies(2, dueNow), {}, 10}, now, 19, 0, 1, london);
    // Two new words among four due cards are half and set the kind; two among five, below, are
    // less than half and leave the plain one.
    EXPECT_EQ(fourWithTwoNew.at(0).kind, ReminderKind::newWords(2));
    EXPECT_EQ(fourWithTwoNew.at(0).kind.count(), 2);
    auto fiveWithTwoNew =
        ReminderPlanner::plan({copies(5, dueNow), copies(2, dueNow), {}, 10}, now, 19, 0, 1, london);
    EXPECT_EQ(fiveWithTwoNew.at(0).kind, ReminderKind::due());

    // A three-day streak without a review today: at risk today only.
    std::vector<Date> reviews{utc(2024, 1, 14, 9), utc(2024, 1, 13, 9), utc(2024, 1, 12, 9)};
    auto streak =
        ReminderPlanner::plan({copies(4, dueNow), copies(2, dueNow), reviews, 10}, now, 19, 0, 3, london);
    ASSERT_EQ(streak.size(), 3u);
    // The same four cards and two new words as above, so the streak takes precedence over new
    // words. It applies to the first day only, and the next plan falls back to newWords.
    EXPECT_EQ(streak[0].kind, ReminderKind::streakAtRisk(3));
    EXPECT_EQ(streak[0].kind.days(), 3);
    EXPECT_EQ(streak[1].kind, ReminderKind::newWords(2));
    // Reviewed already today: no risk.
    reviews.push_back(utc(2024, 1, 15, 7));
    auto safe = ReminderPlanner::plan({copies(4, dueNow), {}, reviews, 10}, now, 19, 0, 1, london);
    EXPECT_EQ(safe.at(0).kind, ReminderKind::due());
}

TEST(ReminderPlanner, DaysWithNothingDueAndEmptyInputs) {
    Date now = utc(2024, 1, 15, 8);
    // One card due on the 17th at noon, one on the 18th: counted cumulatively from the 17th.
    ReminderInputs inputs{{utc(2024, 1, 18, 9), utc(2024, 1, 17, 12)}, {}, {}, 1};
    auto plans = ReminderPlanner::plan(inputs, now, 19, 0, 5, london);
    // The 15th and 16th have nothing due and get no plan, which leaves the 17th, 18th and 19th.
    // The due dates are given out of order on purpose of the count: the later one must not be
    // counted on the 17th.
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[0], (ReminderPlan{utc(2024, 1, 17, 19), 1, 1, ReminderKind::due()}));
    EXPECT_EQ(plans[1].dueCount, 2);
    // Two cards are due against a goal of 1.
    EXPECT_TRUE(plans[1].isBacklog());

    // Four ways to get no plan at all: nothing due, no days to plan, a goal of 0, and an hour of
    // 24, which is outside the day.
    EXPECT_TRUE(ReminderPlanner::plan({{}, {}, {}, 10}, now, 19, 0, 7, london).empty());
    EXPECT_TRUE(ReminderPlanner::plan({copies(3, now), {}, {}, 10}, now, 19, 0, 0, london).empty());
    EXPECT_TRUE(ReminderPlanner::plan({copies(3, now), {}, {}, 0}, now, 19, 0, 7, london).empty());
    EXPECT_TRUE(ReminderPlanner::plan({copies(3, now), {}, {}, 10}, now, 24, 0, 7, london).empty());
    EXPECT_EQ(ReminderPlanner::defaultHorizonDays, 7);
}

TEST(ReminderPlanner, ReminderTimesAcrossClockChanges) {
    // 01:30 in London on 27 October 2024 came twice; the reminder fires at the first.
    auto autumn = ReminderPlanner::plan({copies(1, utc(2024, 10, 26)), {}, {}, 5}, utc(2024, 10, 26, 12), 1,
                                        30, 3, london);
    ASSERT_EQ(autumn.size(), 2u); // today's 01:30 has passed
    // The first 01:30 is still summer time, one hour ahead of UTC, hence 00:30 UTC. A day later
    // local time equals UTC again.
    EXPECT_EQ(autumn[0].fireDate, utc(2024, 10, 27, 0, 30));
    EXPECT_EQ(autumn[1].fireDate, utc(2024, 10, 28, 1, 30));

    // 00:30 did not exist in São Paulo on 4 November 2018; the reminder fires at 01:00.
    Calendar saoPaulo("America/Sao_Paulo");
    auto spring = ReminderPlanner::plan({copies(1, utc(2018, 11, 1)), {}, {}, 5}, utc(2018, 11, 3, 12), 0, 30,
                                        3, saoPaulo);
    ASSERT_EQ(spring.size(), 2u);
    // After the change São Paulo is two hours behind UTC, so 01:00 there is 03:00 UTC, and 00:30
    // on the next day is 02:30 UTC.
    EXPECT_EQ(spring[0].fireDate, utc(2018, 11, 4, 3));
    EXPECT_EQ(spring[1].fireDate, utc(2018, 11, 5, 2, 30));
}
