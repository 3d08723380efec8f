#include "QuillmereData/WidgetRotation.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

// Slot arithmetic is done wide, so 2A·s and s + 1 cannot overflow for any slot number.
using Wide = __int128;

Wide floorDivWide(Wide a, Wide b) { // b > 0
    Wide quotient = a / b;
    if (a % b < 0) --quotient;
    return quotient;
}

Wide nonNegativeRemainder(Wide a, Wide b) { // b > 0
    Wide remainder = a % b;
    return remainder < 0 ? remainder + b : remainder;
}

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

// Beyond this many seconds from 1970 slot starts would no longer be exact; such a moment gets no plan.
constexpr double latestPlannableSeconds = 1e15;

} // namespace

WidgetRotation::Scope WidgetRotation::Scope::everything() {
    return {std::nullopt, false};
}
WidgetRotation::Scope WidgetRotation::Scope::due() {
    return {std::nullopt, true};
}
WidgetRotation::Scope WidgetRotation::Scope::category_(std::string bookUUID) {
    return {std::move(bookUUID), false};
}

std::int64_t WidgetRotation::floorDiv(std::int64_t a, std::int64_t b) {
    if (b <= 0) throw std::invalid_argument("WidgetRotation::floorDiv needs a positive divisor.");
    // Truncate, then step down when the remainder is negative: the same as (a - r) / b with r raised into
    // [0, b), without the overflow of a - r near the smallest integer.
    std::int64_t quotient = a / b;
    if (a % b < 0) --quotient;
    return quotient;
}

std::int64_t WidgetRotation::stride(std::int64_t length) {
    if (length < 3) return 1;
    for (std::int64_t step : {7, 5, 3, 11, 13}) {
        if (std::gcd(step, length) == 1) return step;
    }
    return 1;
}

LibraryStats::FeaturedWord WidgetRotation::Pool::word(std::int64_t slot) const {
    if (primary.empty())
        throw std::invalid_argument("A word pool without primary words has no word for a slot.");
    const Wide a = static_cast<Wide>(primary.size());
    const Wide b = static_cast<Wide>(secondary.size());
    const Wide total = 2 * a + b;
    const Wide s = slot;
    // k primary turns come before slot s; slot s is one itself when the count grows across it.
    const Wide k = floorDivWide(2 * a * s, total);
    if (k < floorDivWide(2 * a * (s + 1), total)) {
        auto index =
            nonNegativeRemainder(nonNegativeRemainder(k, a) * stride(static_cast<std::int64_t>(a)), a);
        return primary[static_cast<std::size_t>(index)];
    }
    const Wide j = s - k; // secondary turns before slot s; b > 0 here, as every slot is primary when b = 0
    auto index = nonNegativeRemainder(nonNegativeRemainder(j, b) * stride(static_cast<std::int64_t>(b)), b);
    return secondary[static_cast<std::size_t>(index)];
}

WidgetRotation::Pool WidgetRotation::pool(const std::vector<WidgetLibrary::WordFacts>& from,
                                          const Scope& scope, Date now) {
    struct Candidate {
        const WidgetLibrary::WordFacts* word;
        std::string key; // NFC: its UTF-8 bytes sort in code point order
        double score;
        bool isDue;
    };
    std::vector<Candidate> kept;
    for (const auto& word : from) {
        if (!word.definition) continue;
        if (scope.category && (!word.book || !text::canonicallyEqual(*word.book, *scope.category))) continue;
        bool isDue = word.isDue(now);
        if (scope.dueOnly && !isDue) continue;
        kept.push_back({&word, text::nfc(word.normalized), meanMastery(word.cards), isDue});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });

    const std::size_t n = kept.size();
    std::vector<double> scores;
    scores.reserve(n);
    for (const auto& candidate : kept)
        scores.push_back(candidate.score);
    std::sort(scores.begin(), scores.end());
    // The rise in the sorted scores closest to the middle; the smaller position wins a tie.
    std::optional<std::size_t> split;
    auto distance = [n](std::size_t i) { return i * 2 > n ? i * 2 - n : n - i * 2; };
    for (std::size_t i = 1; i < n; ++i) {
        if (scores[i - 1] < scores[i] && (!split || distance(i) < distance(*split))) split = i;
    }

    Pool pool;
    for (const auto& candidate : kept) {
        LibraryStats::FeaturedWord record{candidate.word->headword, *candidate.word->definition,
                                          candidate.isDue, candidate.word->normalized};
        bool isWeaker = !split || n < 3 || candidate.score < scores[*split];
        (isWeaker ? pool.primary : pool.secondary).push_back(std::move(record));
    }
    return pool;
}

std::vector<WidgetRotation::Slot> WidgetRotation::schedule(const WidgetLibrary& library, const Scope& scope,
                                                           Interval interval, Date now,
                                                           std::optional<int> count) {
    std::vector<Slot> slots;
    // A value outside the four cases has no slot length to divide by.
    if (!Interval::fromRawValue(interval.rawValue())) return slots;
    const int length = count.value_or(interval.scheduleLength());
    if (length < 1) return slots;
    const double seconds = now.secondsSince1970();
    if (!std::isfinite(seconds) || std::fabs(seconds) > latestPlannableSeconds) return slots;

    Pool words = pool(library.words, scope, now);
    if (words.primary.empty()) return slots;

    const std::int64_t slotLength = interval.seconds();
    // Aligned in absolute time, not the calendar's: daily slots begin at 00:00 UTC.
    const auto base = static_cast<std::int64_t>(std::floor(seconds / static_cast<double>(slotLength)));
    slots.reserve(static_cast<std::size_t>(length));
    for (std::int64_t m = 0; m < length; ++m) {
        const std::int64_t slot = base + m;
        slots.push_back(
            {Date::fromSecondsSince1970(static_cast<double>(slot * slotLength)), words.word(slot)});
    }
    return slots;
}

} // namespace quillmere
