#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// The clean-up of a Project Gutenberg plain text. Pure.
struct GutenbergText {
    // The book between the "START OF" and "END OF" marker lines, trimmed and unwrapped; the text unchanged
    // when nothing would be left.
    static std::string body(std::string_view of);
    // Hard-wrapped lines joined back into paragraphs.
    static std::string unwrapped(std::string_view text);
};

} // namespace quillmere
