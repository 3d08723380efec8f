#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// A passage shared into the app from elsewhere: the words worth offering, and the sentence around one.
struct SharedText {
    // Distinct words (compared by their normalised form) of at least minimumLength characters, as written,
    // in order of first occurrence.
    static std::vector<std::string> candidateWords(std::string_view in, std::size_t minimumLength);
    // The sentence around the word's first occurrence; the whole trimmed text when the word is absent;
    // nothing for a text of fewer than two words.
    static std::optional<std::string> enclosingSentence(std::string_view word, std::string_view in);
};

} // namespace quillmere
