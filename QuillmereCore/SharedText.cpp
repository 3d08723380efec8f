/*
 * Picks study words and a surrounding sentence out of a text. Both functions compare words by
 * Tokenizer::normalize, so spellings that share a normalised form count as one word.
 */
#include "QuillmereCore/SharedText.hpp"

#include <unordered_set>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"

namespace quillmere {

std::vector<std::string> SharedText::candidateWords(std::string_view in, std::size_t minimumLength) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (auto& word : Tokenizer::words(in)) {
        if (text::characterCount(word) < minimumLength) continue;
        // The set holds normalised forms while the list keeps the word as written, so the first
        // spelling wins.
        if (!seen.insert(Tokenizer::normalize(word)).second) continue;
        kept.push_back(std::move(word));
    }
    return kept;
}

std::optional<std::string> SharedText::enclosingSentence(std::string_view word, std::string_view in) {
    std::string trimmed = text::trimmingWhitespaceAndNewlines(in);
    auto tokens = Tokenizer::tokenize(trimmed);
    std::size_t words = 0;
    for (const auto& token : tokens)
        words += token.isWord ? 1 : 0;
    if (words < 2) return std::nullopt;
    std::string key = Tokenizer::normalize(word);
    // Token ranges refer to the trimmed copy, so the sentence must be cut from that and not from
    // the argument.
    for (const auto& token : tokens)
        if (token.isWord && Tokenizer::normalize(token.text) == key)
            return Tokenizer::sentence(token.range, trimmed);
    return trimmed;
}

} // namespace quillmere
