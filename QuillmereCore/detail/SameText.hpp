/*
 * Compares single, optional and listed strings so that a precomposed letter equals the same letter
 * written with a combining mark.
 */
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/Text.hpp"

namespace quillmere::detail {

// Equality of value records' texts: canonical equivalence, field by field.
inline bool sameText(const std::string& a, const std::string& b) { return text::canonicallyEqual(a, b); }

inline bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Presence already agrees here, so testing a covers both.
    return !a || text::canonicallyEqual(*a, *b);
}

inline bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // With both ends given, lists of unequal length differ and b is never overrun.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return text::canonicallyEqual(x, y); });
}

} // namespace quillmere::detail
