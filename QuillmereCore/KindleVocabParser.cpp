#include "QuillmereCore/KindleVocabParser.hpp"

#include <algorithm>
#include <cstdlib>

#include <locale.h>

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

std::optional<std::string> field(const SQLiteReader::Row& row, std::string_view column) {
    auto found = row.find(column);
    if (found == row.end()) return std::nullopt;
    return found->second;
}

} // namespace

std::string KindleVocabParser::statement(int limit) {
    return "SELECT\n"
           "    w.stem       AS stem,\n"
           "    w.word       AS word,\n"
           "    l.usage      AS usage,\n"
           "    l.timestamp  AS timestamp,\n"
           "    b.title      AS title,\n"
           "    b.authors    AS authors\n"
           "FROM LOOKUPS l\n"
           "LEFT JOIN WORDS w      ON w.id = l.word_key\n"
           "LEFT JOIN BOOK_INFO b  ON b.id = l.book_key\n"
           "ORDER BY l.timestamp DESC\n"
           "LIMIT " +
           std::to_string(std::max(limit, 0));
}

std::vector<ImportedLookup> KindleVocabParser::lookups(const SQLiteReader& in, int limit, Date now) {
    auto rows = in.query(statement(limit));
    std::vector<ImportedLookup> result;
    result.reserve(rows.size());
    for (const auto& row : rows) {
        auto word = trimmedField(row, "stem");
        if (!word) word = trimmedField(row, "word");
        if (!word) continue;
        result.push_back(ImportedLookup{
            std::move(*word),
            trimmedField(row, "usage"),
            trimmedField(row, "title"),
            trimmedField(row, "authors"),
            date(field(row, "timestamp"), now),
        });
    }
    return result;
}

std::optional<Date> KindleVocabParser::date(const std::optional<std::string>& fromMilliseconds, Date now) {
    if (!fromMilliseconds) return std::nullopt;
    auto milliseconds = decimalNumber(*fromMilliseconds);
    if (!milliseconds || !(*milliseconds > 0)) return std::nullopt;
    Date date = Date::fromSecondsSince1970(*milliseconds / 1000.0);
    if (date > Date::fromSecondsSince1970(0) && date < now + 86400.0) return date;
    return std::nullopt;
}

} // namespace quillmere
