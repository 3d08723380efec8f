#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Turns a fragment of HTML or XHTML into one line of plain text. A forgiving scanner, not a parser:
// markup is dropped, style and script contents are skipped, a fixed set of character references is
// decoded and white space collapses. It never fails; malformed input yields less text.
struct HTMLText {
    static std::string plain(std::string_view html);
};

} // namespace quillmere
