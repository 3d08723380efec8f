#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Recognises definitions that only say a word is a misspelling of another.
struct MisspellingNotice {
    // The spelling one definition names as the correct one, lower-cased, or none.
    static std::optional<std::string> correction(std::string_view in);
    // The suggestion for a whole entry: its first definition is a notice and no later one is a real
    // definition.
    static std::optional<std::string> correction(const std::vector<std::string>& inAllOf);
};

// Recognises definitions that only point to another form of a word (a plural, a past tense, a variant).
struct FormOfGloss {
    static const std::array<std::string_view, 37> openings;
    static bool isRedirect(std::string_view gloss);
};

} // namespace quillmere
