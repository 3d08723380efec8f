#pragma once

// Helpers the three reader parsers share for turning result rows into lookup fields. Internal.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <locale.h>
#include <unicode/utf8.h>

#include "QuillmereCore/SQLiteReader.hpp"
#include "QuillmereCore/Text.hpp"

namespace quillmere::detail {

// Trimmed of the scalars that `trim` names, looking only at the ends (rows can hold long texts). Invalid
// bytes count as U+FFFD.
template <typename Trim> std::string_view trimmedEnds(std::string_view text, Trim&& trim) {
    auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    auto scalar = [](UChar32 c) { return c < 0 ? char32_t(0xFFFD) : static_cast<char32_t>(c); };
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (!trim(scalar(c))) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (!trim(scalar(c))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Trimmed of white space and line breaks.
inline std::string_view trimmedEnds(std::string_view text) {
    return trimmedEnds(text, [](char32_t c) { return text::isWhitespaceOrNewline(c); });
}

// A column's text, untouched; nothing when the column is missing (NULL).
inline std::optional<std::string> field(const SQLiteReader::Row& row, std::string_view column) {
    if (auto* value = row.find(column)) return *value;
    return std::nullopt;
}

// A column's text trimmed; nothing when it is missing or empty after trimming. The row's text is moved
// out when it needs no trimming.
inline std::optional<std::string> trimmedField(SQLiteReader::Row& row, std::string_view column) {
    std::string* value = row.find(column);
    if (!value) return std::nullopt;
    std::string_view trimmed = trimmedEnds(*value);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.size() == value->size()) return std::move(*value);
    return std::string(trimmed);
}

// The whole text as a decimal number, read the same way whatever the process locale is. Text that does not
// start with the number itself (strtod would skip leading white space) or has anything after it gives none.
inline std::optional<double> decimalNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return std::nullopt;
    default:
        break;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    double value = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

} // namespace quillmere::detail
