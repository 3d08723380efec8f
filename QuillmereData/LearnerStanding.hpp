#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereData/BookProgress.hpp"

namespace quillmere {

class ModelContext;

// How the learner is doing: words saved and learned, the review streak, this month's pace and the share of
// uncommon English words.
struct LearnerStanding {
    std::int64_t learned = 0, saved = 0, streak = 0, learnedThisMonth = 0;
    std::optional<double> uncommonFraction;
    bool hasMonthOfHistory = false;

    static constexpr std::int64_t minimumWordsForRarity = 15;

    static LearnerStanding measured(ModelContext& in, Date now, const Calendar& calendar);
    std::optional<std::string> headline() const;
    std::optional<std::int64_t> wordsPerYearAtThisPace() const;
    bool operator==(const LearnerStanding&) const = default;
};

} // namespace quillmere
