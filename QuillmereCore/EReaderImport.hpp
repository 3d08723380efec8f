#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "QuillmereCore/EReaderFormat.hpp"
#include "QuillmereCore/Error.hpp"
#include "QuillmereCore/ImportedLookup.hpp"

namespace quillmere {

// Turns one file, an e-reader's database or an import file, into one Result.
struct EReaderImport {
    // What one import yields.
    struct Result {
        EReaderFormat format = EReaderFormat::kindle;
        std::vector<ImportedLookup> lookups;

        bool operator==(const Result&) const = default;
    };

    struct Failure : Error {
        enum class Kind { unreadable, unrecognisedFormat };
        Kind kind;
        std::string reason; // for unreadable

        static Failure unreadable(std::string reason);
        static Failure unrecognisedFormat();

        bool operator==(const Failure& other) const { return kind == other.kind && reason == other.reason; }

      private:
        Failure(Kind kind, std::string reason, std::string description);
    };

    // Reads the file at contentsOf with at most `limit` lookups (a negative limit reads none). A reader
    // database is copied into the private temporary directory first; only the copy is opened.
    // Throws Failure, EReaderTransfer::Failure, std::system_error or SQLiteReader::Failure (query).
    static Result read(const std::filesystem::path& contentsOf, int limit);
};

} // namespace quillmere
