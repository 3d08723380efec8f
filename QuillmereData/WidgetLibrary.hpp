#pragma once

// A flat value copy of the whole library for the statistics and the widget rotation: every word with the
// facts they need, the due dates of unsuspended cards and every review. Read in five fetches, joined in
// memory by persistent identifier; it holds no model object, so it may cross threads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereData/BookProgress.hpp"
#include "QuillmereData/LibraryStats.hpp"

namespace quillmere {

class ModelContext;

struct WidgetLibrary {
    struct WordFacts {
        std::string normalized, headword;
        std::int64_t lookupCount = 0;
        std::optional<std::string> book;       // the book's uuid
        std::optional<std::string> definition; // first studied sense by order; "" is a definition too
        std::vector<CardFacts> cards;          // of the studied senses by order, suspended ones included

        // Some unsuspended card is due at or before at.
        bool isDue(Date at) const;
        bool operator==(const WordFacts&) const; // texts compare canonically
    };
    struct Review {
        Date reviewedAt;
        bool wasCorrect = false;
        bool operator==(const Review&) const = default;
    };

    std::vector<WordFacts> words; // in fetch order
    std::vector<Date> dueDates;   // every unsuspended card's, whatever its sense
    std::vector<Review> reviews;

    // Throws the first failing fetch's error; nothing partial is returned.
    static WidgetLibrary read(ModelContext& from);

    LibraryStats stats(Date now, const Calendar& calendar) const;
    // The word of the day: among the due words, or else the weakest seven (ties included), sorted by key and
    // picked by the day's number, so the pick moves on by one each day.
    std::optional<LibraryStats::FeaturedWord> featuredWord(Date now, const Calendar& calendar) const;
    // Reviews per day over the days days ending today, oldest first; empty for days below 1.
    std::vector<LibraryStats::DayActivity> activity(int days, Date now, const Calendar& calendar) const;
};

} // namespace quillmere
