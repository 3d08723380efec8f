#pragma once

// Small text steps the dictionary components share: cutting at ASCII separators and case-blind keys.
// Internal.

#include <cstddef>
#include <string>
#include <string_view>

#include "QuillmereCore/Text.hpp"

namespace quillmere::detail {

// Calls body with each non-empty piece of text between separators (any byte of `separators`). A separator
// counts only when it is a character of its own: a comma carrying a combining mark is no comma.
template <typename Body> void forEachPiece(std::string_view text, std::string_view separators, Body&& body) {
    text::CharacterWalker walker(text);
    std::size_t start = 0;
    // One separator: memchr; more: a plain loop, since find_first_of calls memchr on the separators per byte.
    auto nextSeparator = [&](std::size_t from) {
        if (separators.size() == 1) return text.find(separators.front(), from);
        for (std::size_t at = from; at < text.size(); ++at)
            for (char separator : separators)
                if (text[at] == separator) return at;
        return std::string_view::npos;
    };
    for (std::size_t at = nextSeparator(0); at != std::string_view::npos; at = nextSeparator(at + 1)) {
        if (walker.isBoundary(at) && walker.isBoundary(at + 1)) {
            if (at > start) body(text.substr(start, at - start));
            start = at + 1;
        }
    }
    if (start < text.size()) body(text.substr(start));
}

inline char lowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The lower-cased NFC form under which labels, parts of speech and words are compared; one copy for ASCII.
inline std::string lowerNFC(std::string_view text) {
    if (text::isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            c = lowerASCII(c);
        return out;
    }
    return text::nfc(text::lowercased(text));
}

} // namespace quillmere::detail
