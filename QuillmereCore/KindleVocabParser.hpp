#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/ImportedLookup.hpp"

namespace quillmere {

class SQLiteReader;

// Reads a Kindle vocabulary database (LOOKUPS, WORDS, BOOK_INFO) into lookups, newest first.
struct KindleVocabParser {
    // At most `limit` rows are read (a negative limit reads none); rows without a word are skipped.
    // Throws SQLiteReader::Failure (query).
    static std::vector<ImportedLookup> lookups(const SQLiteReader& in, int limit, Date now = Date::now());

    // The statement that lookups() runs.
    static std::string statement(int limit);

    // A Kindle timestamp (milliseconds since 1970) as an instant, when it is a plausible one: after 1970
    // and before a day past now.
    static std::optional<Date> date(const std::optional<std::string>& fromMilliseconds,
                                    Date now = Date::now());
};

} // namespace quillmere
