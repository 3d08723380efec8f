// Reads arbitrary bytes as an e-reader database. Any crash, sanitizer report, leftover private copy or
// lookup that breaks the record's promises is a finding; the library's own failures are expected.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "QuillmereCore/EReaderImport.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/Text.hpp"
#include "tests/QuillmereCore/ReaderFixtures.hpp"

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

// Gives true only when the last byte is written. A short write moves data on and loops; an error
// leaves a partial file, which the caller must unlink. O_EXCL refuses a name already taken, and
// empty input gives an empty file and true.
bool writeFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written <= 0) break;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    ::close(fd);
    return size == 0;
}

// Traps instead of throwing, so a broken promise inside the try block below can't be swallowed by
// its catch.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

// NUL is valid UTF-8, so it needs a search of its own.
bool isClean(std::string_view text) {
    return text::isValidUTF8(text) && text.find('\0') == std::string_view::npos;
}

// Small databases of the three families, so the fuzzer starts from real page layouts.
void writeSeeds(const fs::path& corpus) {
    using namespace quillmere::fixtures;
    // Each caller holds the database in its own block, so one seed is destroyed before the next is
    // opened.
    auto open = [&](const char* name) {
        auto db = std::make_unique<FixtureDatabase>(corpus / name);
        // SQLite fixes the page size when the first table is made, so this must run before any
        // create call. 512 is the smallest size it takes, which keeps the seeds short.
        db->exec("PRAGMA page_size = 512");
        return db;
    };
    {
        auto db = open("seed-kindle.sqlite");
        createKindleTables(*db);
        addKindleWord(*db, "en:running", "running", "run");
        addKindleBook(*db, "b1", "Dune", "Frank Herbert");
        addKindleLookup(*db, "l1", "en:running", "b1", "He was running.", integer(1'700'000'000'000));
        // An odd row on purpose: no word "en:none" was added, the book is null, the sentence is
        // blank and the time is text instead of an integer.
        addKindleLookup(*db, "l2", "en:none", null, " ", textValue("1e12"));
    }
    {
        auto db = open("seed-kobo.sqlite");
        createKoboTables(*db);
        addKoboContent(*db, "v1", "Emma", null, "Jane Austen");
        addKoboWord(*db, "officious", "v1", "2023-05-01T10:20:30.000");
        // The escapes are curly quotes in UTF-8 around a word with a trailing comma. This time
        // carries an offset, unlike the word's time above.
        addKoboBookmark(*db, "h1", "v1", "\xE2\x80\x9CSerendipity,\xE2\x80\x9D", "note",
                        "2023-05-01T10:20:30+02:00", "highlight");
    }
    {
        auto db = open("seed-pocketbook.sqlite");
        createPocketBookTables(*db);
        addPocketBookBook(*db, 1, "Persuasion", "Jane Austen");
        addPocketBookMark(*db, 2, 1, pocketBookQuotation("steadfast"), "highlight", integer(1'700'000'000));
        addPocketBookMark(*db, 3, 1, "{\"text\":null}", "note", integer(0));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The first corpus folder on the command line gets the seeds when it is empty.
    for (int i = 1; i < *argc; ++i) {
        std::string_view argument = (*argv)[i];
        if (argument.starts_with("-")) continue;
        std::error_code error;
        // With an error code, a missing path gives false instead of throwing out of the
        // initializer. A folder seeded by an earlier run is no longer empty and is left alone.
        if (fs::is_directory(argument, error) && fs::is_empty(argument, error)) {
            try {
                writeSeeds(fs::path(argument));
            } catch (const std::exception&) {
                // Seeds only speed the search up.
            }
        }
        // Stops at the first argument that isn't a flag, seeded or not, so later folders are never
        // written to.
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fresh UUID keeps names from clashing under O_EXCL, and the "fuzz-" prefix keeps the
    // input apart from the "ereader-" names searched for below.
    fs::path file = filesystem::temporaryDirectory() / ("fuzz-" + filesystem::makeUUID() + ".sqlite");
    // A file that could not be written in full says nothing about the reader, so the run ends
    // without a finding.
    if (!writeFile(file, data, size)) {
        ::unlink(file.c_str());
        return 0;
    }
    try {
        auto result = EReaderImport::read(file, 5000);
        check(result.lookups.size() <= 5000);
        for (const auto& lookup : result.lookups) {
            check(!lookup.word.empty() && isClean(lookup.word));
            // An optional text is either absent or has content; a present but empty string counts
            // as a broken promise.
            check(!lookup.sentence || (!lookup.sentence->empty() && isClean(*lookup.sentence)));
            check(!lookup.bookTitle || (!lookup.bookTitle->empty() && isClean(*lookup.bookTitle)));
            check(!lookup.author || (!lookup.author->empty() && isClean(*lookup.author)));
        }
    } catch (const Error&) {
        // EReaderImport::Failure or SQLiteReader::Failure: a clear failure is a fine answer to junk.
    }
    ::unlink(file.c_str());
    // Runs after a result and after a caught failure alike, so the reader must remove its private
    // copy on both paths.
    for (const auto& entry : fs::directory_iterator(filesystem::temporaryDirectory()))
        check(!entry.path().filename().string().starts_with("ereader-"));
    return 0;
}
