#include "QuillmereCore/BookTitleNormaliser.hpp"

#include "QuillmereCore/Text.hpp"

namespace quillmere {

// Placeholders until the title normaliser lands.
std::optional<std::string> BookTitleNormaliser::clean(const std::optional<std::string>& title) {
    if (!title) return std::nullopt;
    auto trimmed = text::trimmingWhitespaceAndNewlines(*title);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string BookTitleNormaliser::comparable(std::string_view title) {
    return text::nfc(text::lowercased(title));
}

} // namespace quillmere
