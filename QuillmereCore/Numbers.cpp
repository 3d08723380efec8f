#include "QuillmereCore/Numbers.hpp"

#include <cstdlib>
#include <locale.h>

namespace quillmere::numbers {

std::optional<double> decimal(std::string_view text) {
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
    // strtod needs a terminated string; an embedded NUL would end the number early and is caught below.
    std::string terminated(text);
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    double value = strtod_l(terminated.c_str(), &end, cLocale);
    if (end != terminated.c_str() + terminated.size()) return std::nullopt;
    return value;
}

} // namespace quillmere::numbers
