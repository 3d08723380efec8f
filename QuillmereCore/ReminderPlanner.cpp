/*
 * Turns card due dates and review history into at most one reminder per day. Each day's firing
 * time is settled first; the cards due by then are counted, and those counts, with today's streak,
 * choose the kind.
 */
#include "QuillmereCore/ReminderPlanner.hpp"

#include <algorithm>

#include "QuillmereCore/StreakCalculator.hpp"

namespace quillmere {

namespace {

int countAtOrBefore(const std::vector<Date>& dates, Date moment) {
    return static_cast<int>(
        std::count_if(dates.begin(), dates.end(), [&](Date date) { return date <= moment; }));
}

} // namespace

std::vector<ReminderPlan> ReminderPlanner::plan(const ReminderInputs& inputs, Date now, int hour, int minute,
                                                int horizonDays, const Calendar& calendar) {
    std::vector<ReminderPlan> plans;
    if (inputs.dueDates.empty() || horizonDays < 1 || inputs.batchSize < 1) return plans;

    Date today = calendar.startOfDay(now);
    for (int offset = 0; offset < horizonDays; ++offset) {
        auto day = calendar.addingDays(offset, today);
        if (!day) continue;
        auto fire = calendar.dateBySettingHour(hour, minute, 0, *day);
        if (!fire || !(*fire > now)) continue;

        // Counts are cumulative: a card due today is counted again on later days, as if nothing
        // were reviewed meanwhile.
        int dueCount = countAtOrBefore(inputs.dueDates, *fire);
        if (dueCount == 0) continue;
        int newCount = countAtOrBefore(inputs.newCardDueDates, *fire);

        ReminderKind kind = ReminderKind::due();
        // Later days get 0, which rules out streakAtRisk for them.
        int streak = offset == 0 ? StreakCalculator::currentStreak(inputs.reviewDates, now, calendar) : 0;
        // A streak outranks new words, which need half the due cards: 5 new of 10 qualifies, 5 of
        // 11 stays due.
        if (streak >= 3 && StreakCalculator::needsReviewToday(inputs.reviewDates, now, calendar))
            kind = ReminderKind::streakAtRisk(streak);
        else if (newCount >= 1 && dueCount <= 2 * static_cast<long long>(newCount))
            kind = ReminderKind::newWords(newCount);

        plans.push_back({*fire, dueCount, std::min(dueCount, inputs.batchSize), kind});
    }
    return plans;
}

} // namespace quillmere
