#pragma once

#include "QuillmereCore/LiteraryFrequency.hpp"

#include <cstdint>
#include <string_view>

namespace quillmere {

// The words found in at least 35% of the books of the literary corpus.
struct LiteraryCommon {
    static constexpr double ordinaryCutoff = 0.35;

    static bool contains(std::string_view word);
    // The number of words whose count is at least the cut-off share of the corpus; 0 without a corpus.
    static std::int64_t count();
    // A corpus size of at least 1 and at least one word.
    static bool isLoaded();

    // The same questions of a given table.
    static bool contains(std::string_view word, const LiteraryFrequency::Table& table);
    static std::int64_t count(const LiteraryFrequency::Table& table);
    static bool isLoaded(const LiteraryFrequency::Table& table);
};

} // namespace quillmere
