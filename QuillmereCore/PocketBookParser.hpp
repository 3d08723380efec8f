#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/ImportedLookup.hpp"

namespace quillmere {

class SQLiteReader;

// Reads the short highlights and notes of a PocketBook database (Items, Tags, TagNames), newest first.
struct PocketBookParser {
    // The JSON object in a highlight's "bm.quotation" tag.
    struct Quotation {
        std::optional<std::string> text;

        bool operator==(const Quotation&) const = default;
        // Nothing when the bytes are not a JSON object or "text" is neither a string nor null.
        static std::optional<Quotation> decode(std::string_view json);
    };

    // Throws SQLiteReader::Failure (query).
    static std::vector<ImportedLookup> lookups(const SQLiteReader& in, int limit, Date now = Date::now());

    // The statement that lookups() runs.
    static std::string statement(int limit);
};

} // namespace quillmere
