#include "QuillmereData/DeckCounts.hpp"

#include "QuillmereData/Card.hpp"
#include "QuillmereData/ModelContext.hpp"
#include "QuillmereData/QuillmereStore.hpp"

namespace quillmere {

bool DeckCounts::isEmpty() const { return total == 0; }

double DeckCounts::progress() const {
    // A negative count is no count; the sum is taken in floating point so it cannot overflow.
    if (dueNow < 0 || clearedToday < 0) return 0.0;
    double share = static_cast<double>(dueNow) + static_cast<double>(clearedToday);
    if (!(share > 0)) return 0.0;
    return static_cast<double>(clearedToday) / share;
}

DeckCounts QuillmereStore::deckCounts(Date now, const Calendar& calendar) const {
    using Key = Card::Key;
    DeckCounts counts;
    counts.total = context_->fetchCount(FetchDescriptor<Card>{});
    if (counts.total < 1) return DeckCounts::empty();
    counts.dueNow = context_->fetchCount(FetchDescriptor<Card>{Key::isSuspended == false && Key::due <= now});
    counts.quizzable = context_->fetchCount(FetchDescriptor<Card>{Key::isSuspended == false});
    const Date start = calendar.startOfDay(now);
    // One calendar day, so a day of 23 or 25 hours ends at the next midnight.
    const Date end = calendar.addingDays(1, start).value_or(now);
    counts.clearedToday = context_->fetchCount(FetchDescriptor<Card>{
        Key::lastReview.isNotNull() && Key::isSuspended == false && Key::due > now && Key::lastReview >= start &&
        Key::lastReview < end});
    return counts;
}

bool QuillmereStore::hasAnyCard() const {
    FetchDescriptor<Card> anyCard;
    anyCard.fetchLimit = 1; // stops at the first card
    try {
        return context_->fetchCount(anyCard) > 0;
    } catch (...) {
        // An unreadable store shows as an empty deck, never as an error.
        return false;
    }
}

} // namespace quillmere
