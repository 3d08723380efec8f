#pragma once

// The library summed up for the home screen and the widgets: counts, the streak, recent retention, the next
// due date, the word of the day and two weeks of review activity.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/Date.hpp"

namespace quillmere {

struct LibraryStats {
    // Reviews made on one calendar day; date is the day's start.
    struct DayActivity {
        Date date;
        std::int64_t reviews = 0;
        bool operator==(const DayActivity&) const = default;
    };
    // A word as a widget shows it. Texts compare canonically.
    struct FeaturedWord {
        std::string headword, definition;
        bool isDue = false;
        std::string normalized;
        bool operator==(const FeaturedWord&) const;
    };

    std::int64_t totalWords = 0;
    std::int64_t dueCount = 0;     // unsuspended cards due at or before now
    std::int64_t learnedCount = 0; // words whose cards average a mastery of 0.6 or more
    std::int64_t trickyCount = 0;  // words with a leech card or looked up three times or more
    std::int64_t streakDays = 0;
    std::int64_t reviewsToday = 0;
    bool needsReviewToday = true;
    std::optional<double> retention; // correct share of the last 30 × 24 hours' reviews
    std::optional<Date> nextDue;     // the earliest due date after now
    std::optional<FeaturedWord> featured;
    std::vector<DayActivity> recentActivity; // oldest day first, ending today

    static LibraryStats empty();
    bool operator==(const LibraryStats&) const = default;
};

} // namespace quillmere
