#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/LearningLanguage.hpp"
#include "QuillmereCore/Text.hpp"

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
    // Calls body with the text of each word token, in order, exactly as words() lists them, without building
    // tokens: plain ASCII, where every byte is a character and only A-Z and a-z are letters, is walked byte
    // by byte. For hot loops.
    template <typename Body> static void forEachWord(std::string_view text, Body&& body);
    // A word's identity: two texts that normalise alike are the same word. The result is in NFC.
    static std::string normalize(std::string_view word);
    // The normalised word first, then its English base-form candidates.
    static std::vector<std::string> lemmaCandidates(std::string_view word);
    // English rules for English; the normalised word alone (nothing when it is empty) otherwise.
    static std::vector<std::string> lemmaCandidates(std::string_view word, LearningLanguage language);
    // The sentence of text around the range, trimmed; it keeps its closing terminator.
    static std::string sentence(TextRange containing, std::string_view in);
    // Where that sentence lies in the text, untrimmed. Every word inside it has the same sentence: a word
    // holds no terminator, and where a sentence ends depends only on what follows its terminator.
    static TextRange sentenceRange(TextRange containing, std::string_view in);
};

template <typename Body> void Tokenizer::forEachWord(std::string_view text, Body&& body) {
    if (!text::isASCII(text)) {
        for (const auto& token : tokenize(text))
            if (token.isWord) body(std::string_view(token.text));
        return;
    }
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (!isLetter(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i++;
        // An apostrophe or hyphen between two letters stays inside the word.
        while (i < n && (isLetter(text[i]) ||
                         ((text[i] == '\'' || text[i] == '-') && i + 1 < n && isLetter(text[i + 1]))))
            i += isLetter(text[i]) ? 1 : 2;
        body(text.substr(start, i - start));
    }
}

} // namespace quillmere
