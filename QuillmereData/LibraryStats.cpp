#include "QuillmereData/LibraryStats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "QuillmereCore/StreakCalculator.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereData/QuillmereStore.hpp"
#include "QuillmereData/WidgetLibrary.hpp"

namespace quillmere {

namespace {

constexpr double retentionWindow = 30 * 86'400.0; // seconds, not calendar days
constexpr std::size_t weakestWords = 7;
constexpr double learnedMastery = 0.6;
constexpr std::int64_t trickyLookups = 3;

// The mean mastery of a word's cards, 0 without cards (and for a mean that is not a number, so scores always
// sort).
double meanMastery(const std::vector<CardFacts>& cards) {
    if (cards.empty()) return 0;
    double sum = 0;
    for (const auto& card : cards) sum += card.masteryFraction;
    double mean = sum / static_cast<double>(cards.size());
    return std::isnan(mean) ? 0 : mean;
}

struct DayHash {
    std::size_t operator()(Date date) const noexcept { return std::hash<double>()(date.secondsSinceReferenceDate()); }
};

} // namespace

LibraryStats LibraryStats::empty() { return {}; }

bool LibraryStats::FeaturedWord::operator==(const FeaturedWord& other) const {
    return isDue == other.isDue && text::canonicallyEqual(headword, other.headword) &&
           text::canonicallyEqual(definition, other.definition) &&
           text::canonicallyEqual(normalized, other.normalized);
}

LibraryStats WidgetLibrary::stats(Date now, const Calendar& calendar) const {
    LibraryStats stats;
    stats.totalWords = static_cast<std::int64_t>(words.size());

    for (Date due : dueDates) {
        if (due <= now) {
            ++stats.dueCount;
        } else if (!stats.nextDue || due < *stats.nextDue) {
            stats.nextDue = due;
        }
    }

    for (const auto& word : words) {
        if (!word.cards.empty() && meanMastery(word.cards) >= learnedMastery) ++stats.learnedCount;
        bool hasLeech = std::any_of(word.cards.begin(), word.cards.end(), [](const CardFacts& c) { return c.isLeech; });
        if (hasLeech || word.lookupCount >= trickyLookups) ++stats.trickyCount;
    }

    std::vector<Date> reviewDates;
    reviewDates.reserve(reviews.size());
    std::int64_t recent = 0, recentCorrect = 0;
    const Date recentAfter = now - retentionWindow;
    for (const auto& review : reviews) {
        reviewDates.push_back(review.reviewedAt);
        if (review.reviewedAt > recentAfter) {
            ++recent;
            if (review.wasCorrect) ++recentCorrect;
        }
    }
    if (recent > 0) stats.retention = static_cast<double>(recentCorrect) / static_cast<double>(recent);

    stats.streakDays = StreakCalculator::currentStreak(reviewDates, now, calendar);
    // A day starts no later than its moments, so only reviews from the start of today on can fall on today.
    const Date today = calendar.startOfDay(now);
    for (Date date : reviewDates) {
        if (date >= today && calendar.startOfDay(date) == today) ++stats.reviewsToday;
    }
    // StreakCalculator::needsReviewToday's test, already answered by the count.
    stats.needsReviewToday = stats.reviewsToday == 0;

    stats.featured = featuredWord(now, calendar);
    stats.recentActivity = activity(14, now, calendar);
    return stats;
}

std::optional<LibraryStats::FeaturedWord> WidgetLibrary::featuredWord(Date now, const Calendar& calendar) const {
    std::vector<const WordFacts*> candidates;
    for (const auto& word : words) {
        if (word.definition) candidates.push_back(&word);
    }
    if (candidates.empty()) return std::nullopt;

    std::vector<const WordFacts*> pool;
    for (const auto* word : candidates) {
        if (word->isDue(now)) pool.push_back(word);
    }
    if (pool.empty()) {
        std::vector<double> scores;
        scores.reserve(candidates.size());
        for (const auto* word : candidates) scores.push_back(meanMastery(word->cards));
        std::vector<double> sorted = scores;
        std::sort(sorted.begin(), sorted.end());
        // Ties with the seventh lowest score all enter, so the pool may hold more than seven.
        double threshold = sorted[std::min(sorted.size(), weakestWords) - 1];
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (scores[i] <= threshold) pool.push_back(candidates[i]);
        }
    }

    // By code points of the canonical form: UTF-8 bytes of NFC text sort in code point order.
    std::vector<std::pair<std::string, const WordFacts*>> keyed;
    keyed.reserve(pool.size());
    for (const auto* word : pool) keyed.emplace_back(text::nfc(word->normalized), word);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::int64_t day = calendar.ordinalOfDayInEra(now).value_or(0);
    auto index = static_cast<std::size_t>(std::llabs(day % static_cast<std::int64_t>(keyed.size())));
    const WordFacts& pick = *keyed[index].second;
    return LibraryStats::FeaturedWord{pick.headword, *pick.definition, pick.isDue(now), pick.normalized};
}

std::vector<LibraryStats::DayActivity> WidgetLibrary::activity(int days, Date now, const Calendar& calendar) const {
    std::vector<LibraryStats::DayActivity> activity;
    if (days < 1) return activity;
    const Date today = calendar.startOfDay(now);
    for (int k = days - 1; k >= 0; --k) {
        if (auto day = calendar.addingDays(-k, today)) activity.push_back({*day, 0});
    }
    if (activity.empty()) return activity;

    // A review counts for a day when its start of day is that day's date, which lies at or before the review:
    // reviews before the earliest date count for none.
    Date earliest = activity.front().date;
    for (const auto& day : activity) earliest = std::min(earliest, day.date);
    std::unordered_map<Date, std::int64_t, DayHash> perDay;
    for (const auto& review : reviews) {
        if (review.reviewedAt >= earliest) ++perDay[calendar.startOfDay(review.reviewedAt)];
    }
    for (auto& day : activity) {
        if (auto found = perDay.find(day.date); found != perDay.end()) day.reviews = found->second;
    }
    return activity;
}

LibraryStats QuillmereStore::stats(Date now, const Calendar& calendar) const {
    return WidgetLibrary::read(context()).stats(now, calendar);
}

} // namespace quillmere
