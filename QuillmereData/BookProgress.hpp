#pragma once

#include <cstdint>

namespace quillmere {

// The word counts of one book, as the library statistics compute them.
struct BookProgress {
    std::int64_t totalWords = 0;
    std::int64_t learnedWords = 0;
    std::int64_t learningWords = 0;
    std::int64_t newWords = 0;
    std::int64_t toLearn = 0;
    std::int64_t toReview = 0;

    static constexpr BookProgress empty() { return {}; }
    constexpr std::int64_t due() const { return toLearn + toReview; }
    bool operator==(const BookProgress&) const = default;
};

} // namespace quillmere
