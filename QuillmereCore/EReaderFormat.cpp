#include "QuillmereCore/EReaderFormat.hpp"

namespace quillmere {

std::string_view EReaderFormat::rawValue() const {
    switch (value_) {
    case kindle:
        return "kindle";
    case kobo:
        return "kobo";
    case pocketbook:
        return "pocketbook";
    }
    return "kindle";
}

std::optional<EReaderFormat> EReaderFormat::fromRawValue(std::string_view raw) {
    for (auto value : allCases)
        if (EReaderFormat(value).rawValue() == raw) return EReaderFormat(value);
    return std::nullopt;
}

std::optional<EReaderFormat> EReaderFormat::detect(const SQLiteReader&) {
    return std::nullopt; // placeholder until the SQLite reader lands
}

} // namespace quillmere
