#pragma once

#include "QuillmereCore/LiteraryFrequency.hpp"
#include "QuillmereCore/ModernFrequency.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Whether a long, rare-looking word is only a derived or compound form of an everyday word
// ("unhappiness" of "unhappy", "thereafter" of "there", "grandson" of "grand").
struct WordParts {
    // A base found by removing a suffix is everyday at this modern rank or better.
    static constexpr std::int32_t aWordForASuffix = 50000;
    // A base found by removing a prefix is everyday at this modern rank or better.
    static constexpr std::int32_t everydayForAPrefix = 25000;
    // The head of a compound is everyday at this modern rank or better.
    static constexpr std::int32_t everydayForACompoundHead = 10000;
    // A base occurs in enough books at this literary spread or more.
    static constexpr double attestedInBooks = 0.04;

    // The everyday base of the word; none when the word is short, everyday itself, or no base qualifies.
    static std::optional<std::string> everydayBase(std::string_view word);
    // The same, judged by the given lists.
    static std::optional<std::string> everydayBase(std::string_view word,
                                                   const ModernFrequency::Table& modern,
                                                   const LiteraryFrequency::Table& literary);
};

} // namespace quillmere
