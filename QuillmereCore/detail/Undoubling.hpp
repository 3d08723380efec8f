#pragma once

// The doubled-consonant rule the base-form guessers share. Internal.

#include <string_view>

#include "QuillmereCore/Text.hpp"

namespace quillmere::detail {

// "stopp" -> "stop", "runn" -> "run": a stem of at least 3 characters whose last two characters are equal
// and not a vowel loses its last one; any other stem comes back unchanged ("fee", "ad").
inline std::string_view undoubled(std::string_view stem) {
    auto characters = text::characters(stem);
    const std::size_t n = characters.size();
    if (n < 3 || characters[n - 1] != characters[n - 2]) return stem;
    const std::string_view last = characters[n - 1];
    if (last == "a" || last == "e" || last == "i" || last == "o" || last == "u") return stem;
    return stem.substr(0, stem.size() - last.size());
}

} // namespace quillmere::detail
