#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Turns a fragment of HTML or XHTML into one line of plain text. A forgiving scanner, not a parser:
// markup is dropped, style and script contents are skipped, character references are decoded and white
// space collapses. It never fails; malformed input yields less text.
struct HTMLText {
    // Which named character references are decoded (numeric ones always are): the short table that
    // dictionary definitions need, or every name HTML defines (books' chapters, written for browsers).
    enum class Names { basic, html };

    static std::string plain(std::string_view html, Names names = Names::basic);
};

} // namespace quillmere
