/*
 * Picks a path by file extension: an import file goes straight to EReaderTransfer, and anything
 * else is treated as a SQLite database. A database is copied, opened from the copy, recognised by
 * its tables and handed to the parser for its family. Failures to copy or open become
 * Failure::unreadable with a reason.
 */
#include "QuillmereCore/EReaderImport.hpp"

#include <optional>
#include <system_error>

#include "QuillmereCore/EReaderTransfer.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/KindleVocabParser.hpp"
#include "QuillmereCore/KoboParser.hpp"
#include "QuillmereCore/PocketBookParser.hpp"
#include "QuillmereCore/SQLiteReader.hpp"
#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

std::string copyFailureReason(const std::filesystem::path& source, const std::system_error& error) {
    std::string why;
    switch (error.code().value()) {
    case EISDIR:
        why = "it is a folder, not a file";
        break;
    case EINVAL:
        why = "it is not a regular file";
        break;
    default:
        why = filesystem::describe(error.code().value());
        break;
    }
    // File names may hold bytes that are not UTF-8, so the finished sentence is sanitised as a
    // whole, name included.
    return text::sanitizedUTF8("The file \"" + source.filename().string() + "\" could not be copied: " + why +
                               ".");
}

// A private copy of the file in the user's temporary directory (0600, created exclusively), read from a
// descriptor that only a regular file gets: a FIFO or a device node is never read.
std::filesystem::path readingCopy(const std::filesystem::path& of) {
    try {
        return filesystem::copyToPrivateFile(of, "ereader-" + filesystem::makeUUID() + ".sqlite");
    } catch (const std::system_error& error) {
        throw EReaderImport::Failure::unreadable(copyFailureReason(of, error));
    }
}

} // namespace

EReaderImport::Failure::Failure(Kind kind, std::string reason, std::string description)
    : Error(std::move(description))
    , kind(kind)
    , reason(std::move(reason)) {}

EReaderImport::Failure EReaderImport::Failure::unreadable(std::string reason) {
    // Built before reason is moved from; in the other order the description could lose its text.
    std::string description = "unreadable(\"" + reason + "\")";
    return Failure(Kind::unreadable, std::move(reason), std::move(description));
}

EReaderImport::Failure EReaderImport::Failure::unrecognisedFormat() {
    return Failure(Kind::unrecognisedFormat, {}, "unrecognisedFormat");
}

EReaderImport::Result EReaderImport::read(const std::filesystem::path& contentsOf, int limit) {
    std::string extension = contentsOf.extension().string();
    // extension() keeps its dot, so ".DB" becomes "DB" here and "db" when lowercased. A name
    // without an extension stays empty.
    if (!extension.empty()) extension.erase(0, 1);
    if (text::lowercased(extension) == EReaderTransfer::fileExtension)
        return EReaderTransfer::read(contentsOf, limit);

    // Declared before the reader, so the connection is closed before the copy goes, on every path.
    filesystem::RemoveOnExit copy(readingCopy(contentsOf));
    std::optional<SQLiteReader> reader;
    try {
        // Only failures from opening are turned into unreadable. One thrown later, while a parser
        // runs its queries, leaves read as SQLiteReader::Failure.
        reader.emplace(copy.path());
    } catch (const SQLiteReader::Failure& failure) {
        throw Failure::unreadable(failure.what());
    }

    auto format = EReaderFormat::detect(*reader);
    if (!format) throw Failure::unrecognisedFormat();
    switch (*format) {
    case EReaderFormat::kindle:
        return Result{*format, KindleVocabParser::lookups(*reader, limit)};
    case EReaderFormat::kobo:
        return Result{*format, KoboParser::lookups(*reader, limit)};
    case EReaderFormat::pocketbook:
        return Result{*format, PocketBookParser::lookups(*reader, limit)};
    }
    // Each enumerator returns above; this ends the function for any other value.
    throw Failure::unrecognisedFormat();
}

} // namespace quillmere
