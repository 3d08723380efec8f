#pragma once

#include <vector>

#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/Date.hpp"

namespace quillmere {

// The learner's run of consecutive calendar days with at least one review. A streak lives until the end
// of the day after its last review day: it counts from today when today has a review, else from yesterday.
struct StreakCalculator {
    // Review dates in any order, duplicates allowed.
    static int currentStreak(const std::vector<Date>& reviewDates, Date now, const Calendar& calendar);
    // True unless some review falls on the calendar day of now.
    static bool needsReviewToday(const std::vector<Date>& reviewDates, Date now, const Calendar& calendar);
};

} // namespace quillmere
