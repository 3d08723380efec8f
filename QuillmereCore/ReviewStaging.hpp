#pragma once

#include <vector>

#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/Date.hpp"

namespace quillmere {

// Spreads many new cards over days at a daily goal: the first share is due at once, each further share at
// the start of a following day.
struct ReviewStaging {
    // The number of days count cards span: 0 for no cards, 1 without a goal.
    static int days(int count, int dailyGoal);

    // One due date per new card, in order.
    static std::vector<Date> dueDates(int count, int dailyGoal, Date now, const Calendar& calendar);
};

} // namespace quillmere
