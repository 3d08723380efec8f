#include "QuillmereCore/PocketBookParser.hpp"

#include <algorithm>
#include <cstdlib>

#include <locale.h>
#include <nlohmann/json.hpp>

#include "QuillmereCore/KoboParser.hpp"
#include "QuillmereCore/SQLiteReader.hpp"
#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

// The whole text as a decimal number, read the same way whatever the process locale is. Text that does not
// start with the number itself (strtod would skip leading white space) or has anything after it gives none.
std::optional<double> decimalNumber(const std::string& text) {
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

std::optional<std::string> trimmedField(const SQLiteReader::Row& row, std::string_view column) {
    auto found = row.find(column);
    if (found == row.end()) return std::nullopt;
    std::string trimmed = text::trimmingWhitespaceAndNewlines(found->second);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// PocketBook counts seconds since 1970; kept only between 1970 and a day past now.
std::optional<Date> addedDate(const SQLiteReader::Row& row, Date now) {
    auto found = row.find("added");
    if (found == row.end()) return std::nullopt;
    auto seconds = decimalNumber(found->second);
    if (!seconds || !(*seconds > 0)) return std::nullopt;
    Date date = Date::fromSecondsSince1970(*seconds);
    if (date > Date::fromSecondsSince1970(0) && date < now + 86400.0) return date;
    return std::nullopt;
}

std::optional<std::string> passage(const SQLiteReader::Row& row) {
    auto found = row.find("quotation");
    if (found == row.end()) return std::nullopt;
    auto quotation = PocketBookParser::Quotation::decode(found->second);
    if (!quotation || !quotation->text) return std::nullopt;
    std::string trimmed = text::trimmingWhitespaceAndNewlines(*quotation->text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

} // namespace

std::optional<PocketBookParser::Quotation> PocketBookParser::Quotation::decode(std::string_view json) {
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    Quotation quotation;
    if (auto text = parsed.find("text"); text != parsed.end() && !text->is_null()) {
        if (!text->is_string()) return std::nullopt;
        // An escaped NUL or the like in the JSON must not travel further than raw text would.
        quotation.text = text::sanitizedUTF8(text->get_ref<const std::string&>());
    }
    return quotation;
}

std::string PocketBookParser::statement(int limit) {
    return "SELECT\n"
           "    q.Val      AS quotation,\n"
           "    b.Val      AS title,\n"
           "    a.Val      AS author,\n"
           "    i.TimeAlt  AS added\n"
           "FROM Items i\n"
           "JOIN Tags q\n"
           "  ON q.ItemID = i.OID\n"
           " AND q.TagID = (SELECT OID FROM TagNames WHERE TagName = 'bm.quotation')\n"
           "JOIN Tags k\n"
           "  ON k.ItemID = i.OID\n"
           " AND k.TagID = (SELECT OID FROM TagNames WHERE TagName = 'bm.type')\n"
           "LEFT JOIN Tags b\n"
           "  ON b.ItemID = i.ParentID\n"
           " AND b.TagID = (SELECT OID FROM TagNames WHERE TagName = 'doc.book-title')\n"
           "LEFT JOIN Tags a\n"
           "  ON a.ItemID = i.ParentID\n"
           " AND a.TagID = (SELECT OID FROM TagNames WHERE TagName = 'doc.authors')\n"
           "WHERE k.Val IN ('highlight', 'note')\n"
           "ORDER BY i.TimeAlt DESC\n"
           "LIMIT " +
           std::to_string(std::max(limit, 0));
}

std::vector<ImportedLookup> PocketBookParser::lookups(const SQLiteReader& in, int limit, Date now) {
    std::vector<ImportedLookup> result;
    for (const auto& row : in.query(statement(limit))) {
        auto word = HighlightVocabulary::word(passage(row));
        if (!word) continue;
        // The passage is the word itself, so it is not kept as a sentence.
        result.push_back(ImportedLookup{std::move(*word), std::nullopt, trimmedField(row, "title"),
                                        trimmedField(row, "author"), addedDate(row, now)});
    }
    return result;
}

} // namespace quillmere
