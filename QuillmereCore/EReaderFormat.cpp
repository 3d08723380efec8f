/*
 * Maps a database family to its name and back, and infers the family from the tables a database
 * holds.
 */
#include "QuillmereCore/EReaderFormat.hpp"

#include "QuillmereCore/SQLiteReader.hpp"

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
    // Compares against rawValue, so a new family must be added both there and to allCases to be
    // found.
    for (auto value : allCases)
        if (EReaderFormat(value).rawValue() == raw) return EReaderFormat(value);
    return std::nullopt;
}

std::optional<EReaderFormat> EReaderFormat::detect(const SQLiteReader& reader) {
    // Order matters: a database holding several table sets is taken as the first family that fits.
    if (reader.hasTable("LOOKUPS") && reader.hasTable("WORDS")) return kindle;
    // Either table alone is enough here, while the other two families need their whole set.
    if (reader.hasTable("WordList") || reader.hasTable("Bookmark")) return kobo;
    if (reader.hasTable("Items") && reader.hasTable("Tags") && reader.hasTable("TagNames")) return pocketbook;
    return std::nullopt;
}

} // namespace quillmere
