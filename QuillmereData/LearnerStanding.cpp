/*
 * Reduces the library's words, cards and review logs to one LearnerStanding, from which the
 * headline and yearly pace are derived without reading the store again. The same measurement
 * serves both a fresh context off the main thread and the store's own context. The store's choice
 * of the most recently read book that has words is here too.
 */
#include "QuillmereData/LearnerStanding.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <limits>
#include <vector>

#include "QuillmereCore/LearningLanguage.hpp"
#include "QuillmereCore/StreakCalculator.hpp"
#include "QuillmereCore/WordRarity.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/ModelContainer.hpp"
#include "QuillmereData/ModelContext.hpp"
#include "QuillmereData/QuillmereStore.hpp"
#include "QuillmereData/ReviewLog.hpp"

namespace quillmere {

LearnerStanding LearnerStanding::measured(ModelContext& in, Date now, const Calendar& calendar) {
    const auto snapshot = LibrarySnapshot::read(in);

    std::vector<Date> reviewDates;
    {
        auto logs = in.fetch<ReviewLog>();
        reviewDates.reserve(logs.size());
        for (const auto* log : logs) reviewDates.push_back(log->reviewedAt());
    }

    // Thirty calendar days, not thirty times 86,400 seconds: a clock change in between moves the boundary.
    const Date monthAgo = calendar.addingDays(-30, now).value_or(now);

    LearnerStanding standing;
    standing.saved = static_cast<std::int64_t>(snapshot.words.size());

    // A missing or unknown code is English.
    std::vector<std::string> englishHeadwords;
    for (const auto& word : snapshot.words) {
        if (LearningLanguage::named(word.languageCode) == LearningLanguage::english) {
            englishHeadwords.push_back(word.headword);
        }

        auto found = snapshot.cards.find(word.id);
        // The empty check is needed because all_of is true for an empty list, which would count a
        // word without cards as learned.
        if (found == snapshot.cards.end() || found->second.empty()) continue;
        const auto& cards = found->second;
        // One card in another state keeps the whole word from counting as learned.
        if (!std::all_of(cards.begin(), cards.end(), [](const CardFacts& c) { return c.state == CardState::review; })) {
            continue;
        }
        ++standing.learned;
        std::optional<Date> latest;
        for (const auto& card : cards) {
            if (card.lastReview && (!latest || *card.lastReview > *latest)) latest = card.lastReview;
        }
        // This goes by the word's latest review, not by when it became learned: a word learned
        // long ago counts again if reviewed within the window. Without any review date it counts
        // only in learned.
        if (latest && *latest >= monthAgo) ++standing.learnedThisMonth;
    }

    standing.uncommonFraction = WordRarity::uncommonFraction(englishHeadwords);
    if (!reviewDates.empty()) {
        // True when the oldest review is at least thirty calendar days back. The guard above keeps
        // min_element from yielding an end iterator to dereference; without logs the flag stays
        // false.
        standing.hasMonthOfHistory = *std::min_element(reviewDates.begin(), reviewDates.end()) <= monthAgo;
    }
    standing.streak = StreakCalculator::currentStreak(reviewDates, now, calendar);
    return standing;
}

std::optional<std::string> LearnerStanding::headline() const {
    if (saved < minimumWordsForRarity || !uncommonFraction) return std::nullopt;
    double fraction = *uncommonFraction;
    // Not a number fails the comparison; an infinite share is no share at all.
    if (!(fraction > 0.4) || !std::isfinite(fraction)) return std::nullopt;
    // std::round takes halves away from zero; printed without a conversion to an integer type, and without
    // the process locale.
    char digits[400];
    // A share of 0.456 becomes 45.6, rounds to 46 and prints as "46%". The largest finite double
    // has 309 digits, so the buffer is long enough. to_chars writes no terminator, hence the
    // explicit end below.
    auto written = std::to_chars(digits, digits + sizeof digits, std::round(fraction * 100), std::chars_format::fixed, 0);
    std::string text(digits, written.ptr);
    text += "% of your words fall outside ";
    text += WordRarity::listCoverageDescription;
    text += ".";
    return text;
}

std::optional<std::int64_t> LearnerStanding::wordsPerYearAtThisPace() const {
    if (!hasMonthOfHistory || learnedThisMonth < 3) return std::nullopt;
    // A count this large is not a pace; it would overflow.
    if (learnedThisMonth > std::numeric_limits<std::int64_t>::max() / 12) return std::nullopt;
    // Three words, the least accepted, give 36 a year.
    return learnedThisMonth * 12;
}

LearnerStanding LibraryCounter::standing(const ModelContainer& in, Date now, const Calendar& calendar) {
    // The context is created inside the closure, so it is used only where the closure runs. The
    // container is captured by reference and must stay alive until the result is returned.
    return offMain(TaskPriority::userInitiated, [&in, now, calendar] {
        auto context = in.newContext();
        return LearnerStanding::measured(*context, now, calendar);
    });
}

// --- Statistics of the store --------------------------------------------------------------------------

LearnerStanding QuillmereStore::standing(Date now, const Calendar& calendar) const {
    return LearnerStanding::measured(*context_, now, calendar);
}

Book* QuillmereStore::mostRecentCategory() const {
    // Sorted latest read first, so the first book with words is the answer; null when every book
    // is empty or there are none.
    auto books = context_->fetch(FetchDescriptor<Book>{std::nullopt, {{Book::Key::lastReadAt, SortOrder::reverse}}});
    for (auto* book : books) {
        if (book->wordCount() > 0) return book;
    }
    return nullptr;
}

} // namespace quillmere
