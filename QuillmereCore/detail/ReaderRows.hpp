#pragma once

// Helpers the three reader parsers share for turning result rows into lookup fields. Internal.

#include <optional>
#include <string>
#include <string_view>

#include "QuillmereCore/SQLiteReader.hpp"
#include "QuillmereCore/Text.hpp"

namespace quillmere::detail {

// Trimmed of white space and line breaks, looking only at the ends (rows can hold long texts).
inline std::string_view trimmedEnds(std::string_view text) {
    return text::trimmedView(text, text::isWhitespaceOrNewline);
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

} // namespace quillmere::detail
