/*
 * Builds identities as plain text from normalised content, so that differences in case or spacing
 * need not split one item in two. Senses, cards and contexts start with their parent's identity,
 * so a changed parent identity changes theirs too.
 */
#include "QuillmereCore/SyncIdentity.hpp"

#include <cstdio>

#include "QuillmereCore/BookTitleNormaliser.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"

namespace quillmere {

std::string SyncIdentity::word(std::string_view headword) { return Tokenizer::normalize(headword); }

std::string SyncIdentity::book(std::string_view title) {
    auto cleaned = BookTitleNormaliser::clean(std::string(title));
    // A title that the normaliser gives nothing for is used as typed.
    return text::trimmingWhitespaceAndNewlines(text::lowercased(cleaned ? std::string_view(*cleaned) : title));
}

std::string SyncIdentity::sense(std::string_view word, std::int64_t order) {
    std::string identity(word);
    identity += '#';
    identity += std::to_string(order);
    return identity;
}

std::string SyncIdentity::card(std::string_view sense, std::int64_t type) { return SyncIdentity::sense(sense, type); }

std::string SyncIdentity::context(std::string_view word, std::string_view sentence) {
    // FNV-1a over the bytes as they are: two devices must agree, so nothing is normalised first.
    std::uint32_t hash = 2166136261u;
    // Flattened and lowercased first, so "A  cat" and "a cat" hash alike.
    for (unsigned char byte : text::lowercased(flattened(sentence))) {
        hash ^= byte;
        hash *= 16777619u;
    }
    char digits[9];
    // Padded with zeros to eight digits, so 0x2a becomes 0000002a; the ninth byte holds the NUL
    // and is not appended.
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash));
    std::string identity(word);
    identity += "#c#";
    identity.append(digits, 8);
    return identity;
}

std::string SyncIdentity::flattened(std::string_view text) { return text::collapsingWhitespace(text); }

} // namespace quillmere
