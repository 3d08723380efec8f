#pragma once

// The compact JSON writer that the hand-written encoders share: building a document tree first costs
// more than the whole text. Internal.

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace quillmere::detail {

// A JSON string; the caller sees to it that value is valid UTF-8.
inline void appendString(std::string& out, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(value.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(value.data() + run, value.size() - run);
    out += '"';
}

// The shortest text that reads back as the very same double; the caller sees to it that it is finite.
inline void appendNumber(std::string& out, double value) {
    if (value == 0 && std::signbit(value)) {
        out += "-0.0"; // "-0" would read back as the integer 0
        return;
    }
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

} // namespace quillmere::detail
