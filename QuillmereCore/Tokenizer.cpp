#include "QuillmereCore/Tokenizer.hpp"

#include "QuillmereCore/Text.hpp"

namespace quillmere {

// Placeholders until the tokenizer lands.
std::string Tokenizer::normalize(std::string_view word) {
    return text::nfc(text::lowercased(text::trimmingWhitespaceAndNewlines(word)));
}

std::vector<std::string> Tokenizer::lemmaCandidates(std::string_view word) {
    return {normalize(word)};
}

} // namespace quillmere
