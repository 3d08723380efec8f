#pragma once

// The line walk the word lists share. Internal.

#include <cstddef>
#include <string_view>

namespace quillmere::detail {

// Calls body with each line of text, split at LF; empty lines are skipped.
template <typename Body> void forEachLine(std::string_view text, Body&& body) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty()) body(line);
    }
}

} // namespace quillmere::detail
