#pragma once

// Splitting at single-character ASCII separators, the way the dictionary texts are cut. Internal.

#include <cstddef>
#include <string_view>

#include "QuillmereCore/Text.hpp"

namespace quillmere::detail {

// Calls body with each non-empty piece of text between separators (any byte of `separators`). A separator
// counts only when it is a character of its own: a comma carrying a combining mark is no comma.
template <typename Body> void forEachPiece(std::string_view text, std::string_view separators, Body&& body) {
    text::CharacterWalker walker(text);
    std::size_t start = 0, at = 0;
    while ((at = text.find_first_of(separators, at)) != std::string_view::npos) {
        if (walker.isBoundary(at) && walker.isBoundary(at + 1)) {
            if (at > start) body(text.substr(start, at - start));
            start = at + 1;
        }
        ++at;
    }
    if (start < text.size()) body(text.substr(start));
}

} // namespace quillmere::detail
