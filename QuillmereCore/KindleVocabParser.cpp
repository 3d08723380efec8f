/*
 * Runs one joined query and turns each row that has a word into an ImportedLookup, keeping the
 * query's order. A timestamp that date() rejects costs the lookup its date, not its place in the
 * result.
 */
#include "QuillmereCore/KindleVocabParser.hpp"

#include <algorithm>

#include "QuillmereCore/Numbers.hpp"
#include "QuillmereCore/SQLiteReader.hpp"
#include "QuillmereCore/detail/ReaderRows.hpp"

namespace quillmere {

using detail::field;
using detail::trimmedField;

// The left joins keep a lookup whose book is unknown, just without title and authors. SQLite reads
// a negative LIMIT as no limit at all, hence the clamp to 0.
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
    std::vector<ImportedLookup> result;
    // The statement returns at most `limit` rows; room for them up front, within reason.
    result.reserve(static_cast<std::size_t>(std::clamp(limit, 0, 10'000)));
    in.forEachRow(statement(limit), {}, [&](SQLiteReader::Row& row) {
        auto word = trimmedField(row, "stem");
        if (!word) word = trimmedField(row, "word");
        // Skipped rows have already counted towards LIMIT, so the result can be shorter than
        // limit.
        if (!word) return;
        result.push_back(ImportedLookup{
            std::move(*word),
            trimmedField(row, "usage"),
            trimmedField(row, "title"),
            trimmedField(row, "authors"),
            date(field(row, "timestamp"), now),
        });
    });
    return result;
}

std::optional<Date> KindleVocabParser::date(const std::optional<std::string>& fromMilliseconds, Date now) {
    if (!fromMilliseconds) return std::nullopt;
    auto milliseconds = numbers::decimal(*fromMilliseconds);
    // Written as a negation so that NaN is rejected too.
    if (!milliseconds || !(*milliseconds > 0)) return std::nullopt;
    Date date = Date::fromSecondsSince1970(*milliseconds / 1000.0);
    // For example, 1500000000000 becomes 1500000000 seconds, in July 2017, and is kept. A device
    // clock running less than a day ahead still passes.
    if (date > Date::fromSecondsSince1970(0) && date < now + 86400.0) return date;
    return std::nullopt;
}

} // namespace quillmere
