#include "QuillmereData/LibraryStats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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
    for (const auto& card : cards)
        sum += card.masteryFraction;
    double mean = sum / static_cast<double>(cards.size());
    return std::isnan(mean) ? 0 : mean;
}

// Reviews per calendar day, in day order, of the reviews at or after `from`. The dates are sorted once and
// each day is measured once (its start and the next day's start), so a library's history costs two calendar
// calls a day rather than one a review. The days partition time, so every date from a review up to the next
// day's start has that review's start of day.
std::vector<std::pair<Date, std::int64_t>> reviewsPerDay(const std::vector<WidgetLibrary::Review>& reviews,
                                                         const Calendar& calendar,
                                                         std::optional<Date> from = std::nullopt) {
    std::vector<Date> dates;
    dates.reserve(reviews.size());
    for (const auto& review : reviews) {
        // A date that is not a number falls on no day.
        if (!std::isnan(review.reviewedAt.secondsSinceReferenceDate()) &&
            (!from || review.reviewedAt >= *from)) {
            dates.push_back(review.reviewedAt);
        }
    }
    std::sort(dates.begin(), dates.end());
    std::vector<std::pair<Date, std::int64_t>> days;
    for (std::size_t i = 0; i < dates.size();) {
        const Date day = calendar.startOfDay(dates[i]);
        auto following = calendar.startsOfFollowingDays(dates[i], 1);
        std::size_t end = i + 1;
        if (following.front()) {
            while (end < dates.size() && dates[end] < *following.front())
                ++end;
        }
        if (!days.empty() && days.back().first == day) {
            days.back().second += static_cast<std::int64_t>(end - i);
        } else {
            days.emplace_back(day, static_cast<std::int64_t>(end - i));
        }
        i = end;
    }
    return days;
}

} // namespace

LibraryStats LibraryStats::empty() {
    return {};
}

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
        bool hasLeech =
            std::any_of(word.cards.begin(), word.cards.end(), [](const CardFacts& c) { return c.isLeech; });
        if (hasLeech || word.lookupCount >= trickyLookups) ++stats.trickyCount;
    }

    std::int64_t recent = 0, recentCorrect = 0;
    const Date recentAfter = now - retentionWindow;
    for (const auto& review : reviews) {
        if (review.reviewedAt > recentAfter) {
            ++recent;
            if (review.wasCorrect) ++recentCorrect;
        }
    }
    if (recent > 0) stats.retention = static_cast<double>(recentCorrect) / static_cast<double>(recent);

    // The streak and today's count depend only on the days that hold reviews: one date a day stands for all.
    const auto days = reviewsPerDay(reviews, calendar);
    std::vector<Date> reviewDays;
    reviewDays.reserve(days.size());
    const Date today = calendar.startOfDay(now);
    for (const auto& [day, count] : days) {
        reviewDays.push_back(day);
        if (day == today) stats.reviewsToday += count;
    }
    stats.streakDays = StreakCalculator::currentStreak(reviewDays, now, calendar);
    // StreakCalculator::needsReviewToday's test, already answered by the count.
    stats.needsReviewToday = stats.reviewsToday == 0;

    stats.featured = featuredWord(now, calendar);
    stats.recentActivity = activity(14, now, calendar);
    return stats;
}

std::optional<LibraryStats::FeaturedWord> WidgetLibrary::featuredWord(Date now,
                                                                      const Calendar& calendar) const {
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
        for (const auto* word : candidates)
            scores.push_back(meanMastery(word->cards));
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
    for (const auto* word : pool)
        keyed.emplace_back(text::nfc(word->normalized), word);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::int64_t day = calendar.ordinalOfDayInEra(now).value_or(0);
    auto index = static_cast<std::size_t>(std::llabs(day % static_cast<std::int64_t>(keyed.size())));
    const WordFacts& pick = *keyed[index].second;
    return LibraryStats::FeaturedWord{pick.headword, *pick.definition, pick.isDue(now), pick.normalized};
}

std::vector<LibraryStats::DayActivity> WidgetLibrary::activity(int days, Date now,
                                                               const Calendar& calendar) const {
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
    for (const auto& day : activity)
        earliest = std::min(earliest, day.date);
    const auto perDay = reviewsPerDay(reviews, calendar, earliest);
    for (auto& day : activity) {
        auto found = std::lower_bound(perDay.begin(), perDay.end(), day.date,
                                      [](const auto& counted, Date date) { return counted.first < date; });
        if (found != perDay.end() && found->first == day.date) day.reviews = found->second;
    }
    return activity;
}

LibraryStats QuillmereStore::stats(Date now, const Calendar& calendar) const {
    return WidgetLibrary::read(context()).stats(now, calendar);
}

} // namespace quillmere
