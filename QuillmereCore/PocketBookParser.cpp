/*
 * Turns the highlights and notes in a PocketBook database into imported lookups. lookups runs the
 * query from statement, and each row's quotation goes through Quotation::decode and passage to
 * HighlightVocabulary, which decides whether it yields a word. Rows without one are dropped; for
 * the others, title, author and date are added where present.
 */
#include "QuillmereCore/PocketBookParser.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "QuillmereCore/KoboParser.hpp"
#include "QuillmereCore/Numbers.hpp"
#include "QuillmereCore/SQLiteReader.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/ReaderRows.hpp"

namespace quillmere {

namespace {

using detail::trimmedEnds;
using detail::trimmedField;

// PocketBook counts seconds since 1970; kept only between 1970 and a day past now.
std::optional<Date> addedDate(const SQLiteReader::Row& row, Date now) {
    const std::string* added = row.find("added");
    if (!added) return std::nullopt;
    auto seconds = numbers::decimal(*added);
    // Written as !(x > 0) so that NaN, which strtod accepts as text, is turned away with zero and
    // negatives. Infinity passes here and fails the upper bound below.
    if (!seconds || !(*seconds > 0)) return std::nullopt;
    Date date = Date::fromSecondsSince1970(*seconds);
    if (date > Date::fromSecondsSince1970(0) && date < now + 86400.0) return date;
    return std::nullopt;
}

std::optional<std::string> passage(const SQLiteReader::Row& row) {
    const std::string* json = row.find("quotation");
    if (!json) return std::nullopt;
    auto quotation = PocketBookParser::Quotation::decode(*json);
    if (!quotation || !quotation->text) return std::nullopt;
    std::string_view trimmed = trimmedEnds(*quotation->text);
    if (trimmed.empty()) return std::nullopt;
    // Equal sizes mean nothing was trimmed, so the string can be moved out instead of copied.
    // trimmed is a view into that string and must not be used after the move.
    if (trimmed.size() == quotation->text->size()) return std::move(quotation->text);
    return std::string(trimmed);
}

} // namespace

std::optional<PocketBookParser::Quotation> PocketBookParser::Quotation::decode(std::string_view json) {
    // With exceptions switched off, malformed JSON comes back as a discarded value.
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    Quotation quotation;
    if (auto text = parsed.find("text"); text != parsed.end() && !text->is_null()) {
        // A missing or null "text" leaves the field empty but still counts as a valid quotation;
        // another type rejects the whole object.
        if (!text->is_string()) return std::nullopt;
        // An escaped NUL or the like in the JSON must not travel further than raw text would.
        quotation.text = text::sanitizedUTF8(text->get_ref<const std::string&>());
    }
    return quotation;
}

std::string PocketBookParser::statement(int limit) {
    // The inner joins demand both a quotation and a type tag on the item. Title and author hang on
    // the parent item and use left joins, so a highlight in a book without them still comes
    // through. The limit is held at 0 or above because SQLite takes a negative LIMIT as no limit
    // at all.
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
    in.forEachRow(statement(limit), {}, [&](SQLiteReader::Row& row) {
        auto word = HighlightVocabulary::word(passage(row));
        // The limit counts rows read, not words found, so the result can be shorter than the limit
        // even when more highlights exist.
        if (!word) return;
        // The passage is the word itself, so it is not kept as a sentence.
        result.push_back(ImportedLookup{std::move(*word), std::nullopt, trimmedField(row, "title"),
                                        trimmedField(row, "author"), addedDate(row, now)});
    });
    return result;
}

} // namespace quillmere
