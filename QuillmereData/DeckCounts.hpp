#pragma once

#include <cstdint>

namespace quillmere {

// The deck of cards to learn in four numbers. The store computes them with fetch counts
// (QuillmereStore::deckCounts).
struct DeckCounts {
    std::int64_t total = 0;        // every card, suspended ones included
    std::int64_t dueNow = 0;       // not suspended, due at or before now
    std::int64_t clearedToday = 0; // not suspended, no longer due, last reviewed today
    std::int64_t quizzable = 0;    // not suspended

    static constexpr DeckCounts empty() { return {}; }
    bool isEmpty() const; // total alone decides
    // clearedToday / (dueNow + clearedToday); 0 when there is nothing to share, or a count is negative.
    double progress() const;
    bool operator==(const DeckCounts&) const = default;
};

} // namespace quillmere
