#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/LearningLanguage.hpp"

namespace quillmere {

// A half-open range of UTF-8 byte offsets into a text, on character boundaries.
struct TextRange {
    std::size_t lowerBound = 0;
    std::size_t upperBound = 0;
    bool operator==(const TextRange&) const = default;
};

// One word or one run of non-letters, as it stands in the source text.
struct WordToken {
    std::int64_t id = 0;
    std::string text;
    TextRange range;
    bool isWord = false;
    bool operator==(const WordToken&) const = default;
};

// What a word is, everywhere in the system.
struct Tokenizer {
    // Word and non-word tokens, contiguous and covering the whole text.
    static std::vector<WordToken> tokenize(std::string_view text);
    // The texts of the word tokens, as written.
    static std::vector<std::string> words(std::string_view in);
    // A word's identity: two texts that normalise alike are the same word. The result is in NFC.
    static std::string normalize(std::string_view word);
    // The normalised word first, then its English base-form candidates.
    static std::vector<std::string> lemmaCandidates(std::string_view word);
    // English rules for English; the normalised word alone (nothing when it is empty) otherwise.
    static std::vector<std::string> lemmaCandidates(std::string_view word, LearningLanguage language);
    // The sentence of text around the range, trimmed; it keeps its closing terminator.
    static std::string sentence(TextRange containing, std::string_view in);
};

} // namespace quillmere
