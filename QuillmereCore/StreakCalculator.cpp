#include "QuillmereCore/StreakCalculator.hpp"

#include <optional>
#include <unordered_set>

namespace quillmere {

namespace {

struct DateHash {
    std::size_t operator()(Date date) const noexcept {
        return std::hash<double>()(date.secondsSinceReferenceDate());
    }
};

// The start of the day before the day that starts at day. Renormalised, because a day that began late (a
// midnight skipped by a clock change) shifted by one day keeps its late wall time.
std::optional<Date> previousDay(Date day, const Calendar& calendar) {
    auto earlier = calendar.addingDays(-1, day);
    if (!earlier) return std::nullopt;
    return calendar.startOfDay(*earlier);
}

} // namespace

int StreakCalculator::currentStreak(const std::vector<Date>& reviewDates, Date now,
                                    const Calendar& calendar) {
    if (reviewDates.empty()) return 0;
    std::unordered_set<Date, DateHash> days;
    for (Date date : reviewDates)
        days.insert(calendar.startOfDay(date));

    Date today = calendar.startOfDay(now);
    auto yesterday = previousDay(today, calendar);
    if (!yesterday) return 0;

    std::optional<Date> day;
    if (days.contains(today))
        day = today;
    else if (days.contains(*yesterday))
        day = *yesterday;
    else
        return 0;

    int streak = 0;
    while (day && days.contains(*day)) {
        ++streak;
        day = previousDay(*day, calendar);
    }
    return streak;
}

bool StreakCalculator::needsReviewToday(const std::vector<Date>& reviewDates, Date now,
                                        const Calendar& calendar) {
    Date today = calendar.startOfDay(now);
    for (Date date : reviewDates)
        if (calendar.startOfDay(date) == today) return false;
    return true;
}

} // namespace quillmere
