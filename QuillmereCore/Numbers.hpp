#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Locale-free number parsing: the GUI sets the process locale, which changes what strtod accepts.
namespace quillmere::numbers {

// The whole text as a decimal number, as strtod reads it in the C locale. Text that starts with white space
// (which strtod would skip) or has anything after the number gives nothing.
std::optional<double> decimal(std::string_view text);

// An optional sign and ASCII digits only, at least one digit; overflow gives nothing.
template <typename Integer> std::optional<Integer> integer(std::string_view text) {
    static_assert(std::is_integral_v<Integer> && std::is_signed_v<Integer>);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate towards the sign so that the most negative value fits.
    Integer value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<Integer>(c - '0');
        if (negative) {
            if (value < (std::numeric_limits<Integer>::min() + digit) / 10) return std::nullopt;
            value = static_cast<Integer>(value * 10 - digit);
        } else {
            if (value > (std::numeric_limits<Integer>::max() - digit) / 10) return std::nullopt;
            value = static_cast<Integer>(value * 10 + digit);
        }
    }
    return value;
}

} // namespace quillmere::numbers
