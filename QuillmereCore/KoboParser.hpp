#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/ImportedLookup.hpp"

namespace quillmere {

class SQLiteReader;

// Decides whether a highlighted passage is a word worth importing.
struct HighlightVocabulary {
    // One to four words with at least three letters, non-letters removed from both ends; else nothing.
    static std::optional<std::string> word(const std::optional<std::string>& from);
};

// Reads a Kobo database: the dictionary word list first, then the short highlights of words it lacks.
struct KoboParser {
    // Throws SQLiteReader::Failure (query).
    static std::vector<ImportedLookup> lookups(const SQLiteReader& in, int limit);
    static std::vector<ImportedLookup> wordList(const SQLiteReader& in, int limit);
    static std::vector<ImportedLookup> highlights(const SQLiteReader& in, int limit);

    // The statements that wordList() and highlights() run.
    static std::string wordListStatement(int limit);
    static std::string highlightsStatement(int limit);

    // A Kobo date text ("2023-05-01T10:20:30.123", "2023-05-01 10:20:30", ISO 8601 with a zone) as an
    // instant, read as GMT when it names no zone.
    static std::optional<Date> date(const std::optional<std::string>& fromISO8601);
};

} // namespace quillmere
