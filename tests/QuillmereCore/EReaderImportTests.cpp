/*
 * Runs whole imports through EReaderImport::read, from a file on disk to the returned format and
 * lookups, or to the exact failure. Each test builds its input in a private folder owned by the
 * fixture, which also compares the temporary directory before and after, so a copy left behind
 * fails the test whichever way the import ended. Files named as import files are handed to
 * EReaderTransfer; others are copied, recognised by their tables and queried. Failures therefore
 * come in three types, and the tests check which one reaches the caller.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "QuillmereCore/EReaderImport.hpp"
#include "QuillmereCore/EReaderTransfer.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/SQLiteReader.hpp"
#include "ReaderFixtures.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::fixtures;

namespace {

// The private copies present in the temporary directory.
std::set<std::string> privateCopies() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(filesystem::temporaryDirectory())) {
        std::string name = entry.path().filename().string();
        // Anything else in the directory is passed over, so unrelated files coming and going do
        // not upset the comparison.
        if (name.starts_with("ereader-")) names.insert(name);
    }
    return names;
}

// Members are initialised in the order they are declared: the folder is made, its removal is
// arranged, then the copies are listed. TearDown runs before the members are destroyed, so the
// folder exists at both listings and cannot make them differ.
class EReaderImportTest : public ::testing::Test {
  protected:
    fs::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup{folder};
    std::set<std::string> copiesBefore = privateCopies();

    // Every outcome leaves no private copy behind.
    void TearDown() override { EXPECT_EQ(privateCopies(), copiesBefore); }

    // Writes two lookups. The first has a stem, "run", which the import prefers to the word
    // "running"; the second has none and falls back to "walking". The second is also one second
    // later, which lets tests see the order of the results.
    fs::path kindle(const std::string& name = "vocab.db") {
        fs::path file = folder / name;
        makeKindleDatabase(
            file, {
                      {"run", "running", "She was running.", integer(1'700'000'000'000), "Dune", "Herbert"},
                      {null, "walking", null, integer(1'700'000'001'000), null, null},
                  });
        return file;
    }

    // Returns the failure so that its kind and sentence can be compared. Another exception type is
    // not caught here and fails the test by itself.
    template <typename Body> EReaderImport::Failure importFailure(Body&& body) {
        try {
            body();
        } catch (const EReaderImport::Failure& failure) {
            return failure;
        }
        ADD_FAILURE() << "no EReaderImport::Failure was thrown";
        // Some value has to be returned, but the test has already been marked as failed, so a
        // match with it cannot hide the missing exception.
        return EReaderImport::Failure::unrecognisedFormat();
    }
};

// These equal the two timestamps written by kindle() and must change with them.
const Date first = Date::fromMillisecondsSince1970(1'700'000'000'000);
const Date second = Date::fromMillisecondsSince1970(1'700'000'001'000);

} // namespace

TEST_F(EReaderImportTest, ReadsEachReaderFormat) {
    // Newest first: "walking" was stored second but is one second later, so it leads.
    EXPECT_EQ(EReaderImport::read(kindle(), 5000),
              (EReaderImport::Result{EReaderFormat::kindle,
                                     {{"walking", std::nullopt, std::nullopt, std::nullopt, second},
                                      {"run", "She was running.", "Dune", "Herbert", first}}}));

    fs::path kobo = folder / "KoboReader.sqlite";
    {
        FixtureDatabase db(kobo);
        createKoboTables(db);
        addKoboContent(db, "v1", "Emma", null, "Jane Austen");
        addKoboWord(db, "officious", "v1", "2023-05-01T10:20:30.000");
    }
    // The Kobo time names no zone and is taken as UTC: 2023-05-01 begins at 1'682'899'200, and
    // 10:20:30 adds 37'230 seconds, which gives 1'682'936'430.
    EXPECT_EQ(EReaderImport::read(kobo, 5000),
              (EReaderImport::Result{EReaderFormat::kobo,
                                     {{"officious", std::nullopt, "Emma", "Jane Austen",
                                       Date::fromSecondsSince1970(1'682'936'430)}}}));

    fs::path pocketbook = folder / "books.db";
    {
        FixtureDatabase db(pocketbook);
        createPocketBookTables(db);
        addPocketBookBook(db, 1, "Persuasion", null);
        // PocketBook times are in seconds, while the Kindle fixture uses milliseconds. The word is
        // stored inside a quotation and must come out bare.
        addPocketBookMark(db, 2, 1, pocketBookQuotation("steadfast"), "highlight", integer(1'700'000'000));
    }
    EXPECT_EQ(EReaderImport::read(pocketbook, 5000),
              (EReaderImport::Result{EReaderFormat::pocketbook,
                                     {{"steadfast", std::nullopt, "Persuasion", std::nullopt,
                                       Date::fromSecondsSince1970(1'700'000'000)}}}));
}

TEST_F(EReaderImportTest, LimitAndDetectionOrder) {
    fs::path file = kindle();
    {
        FixtureDatabase db(file);
        createKoboTables(db); // Kindle and Kobo tables side by side: read as a Kindle
        addKoboWord(db, "koboword", null, null);
    }
    // A limit of one keeps the newest lookup, not the first one stored.
    auto limited = EReaderImport::read(file, 1);
    EXPECT_EQ(limited.format, EReaderFormat::kindle);
    ASSERT_EQ(limited.lookups.size(), 1u);
    EXPECT_EQ(limited.lookups[0].word, "walking");
    // Zero and negative limits give no lookups, yet the format is still detected and reported.
    EXPECT_EQ(EReaderImport::read(file, 0), (EReaderImport::Result{EReaderFormat::kindle, {}}));
    EXPECT_EQ(EReaderImport::read(file, -7), (EReaderImport::Result{EReaderFormat::kindle, {}}));
}

TEST_F(EReaderImportTest, ImportFileExtensionInAnyCaseGoesToTheImportFileReader) {
    // Database bytes under the import file's name are not opened as a database.
    fs::path database = kindle();
    for (const char* name :
         {"reader.quillmere-import", "READER.QUILLMERE-IMPORT", "Reader.Quillmere-Import"}) {
        fs::path file = folder / name;
        fs::copy_file(database, file);
        // The bytes are a good Kindle database, so the import would succeed if the extension were
        // missed. The type of the exception shows which reader got the file.
        EXPECT_THROW(EReaderImport::read(file, 5000), EReaderTransfer::Failure) << name;
    }
    // Any other extension is read as a database.
    fs::path json = folder / "reader.json";
    // The reverse case: valid import file content, which must still be refused because the name
    // sends it to the database path.
    std::ofstream(json) << R"({"version":1,"result":{"format":"kindle","lookups":[]}})";
    EXPECT_EQ(importFailure([&] { EReaderImport::read(json, 5000); }),
              EReaderImport::Failure::unrecognisedFormat());
}

TEST_F(EReaderImportTest, OnlyTheDatabaseFileItselfIsRead) {
    fs::path file = kindle();
    // A connection in write-ahead-log mode with a lookup that lives only in the log beside the file.
    FixtureDatabase writer(file);
    // With automatic checkpoints off, nothing moves the log into the main file while the test
    // runs.
    writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
    addKindleWord(writer, "w-new", "fresh", null);
    addKindleLookup(writer, "l-new", "w-new", null, null, integer(1'700'000'002'000));
    ASSERT_TRUE(fs::exists(fs::path(file.string() + "-wal")));
    auto result = EReaderImport::read(file, 5000);
    EXPECT_EQ(result.format, EReaderFormat::kindle);
    // The two lookups from kindle() are found; "fresh", which is in the log alone, is not.
    EXPECT_EQ(result.lookups.size(), 2u);
}

TEST_F(EReaderImportTest, FilesThatCannotBeCopiedAreUnreadable) {
    fs::path missing = folder / "missing.db";
    // The sentence gives the file's name without its folder and ends with the system's own reason.
    EXPECT_EQ(importFailure([&] { EReaderImport::read(missing, 5000); }),
              EReaderImport::Failure::unreadable(
                  "The file \"missing.db\" could not be copied: No such file or directory."));

    fs::path directory = folder / "vocab.db";
    fs::create_directory(directory);
    EXPECT_EQ(importFailure([&] { EReaderImport::read(directory, 5000); }),
              EReaderImport::Failure::unreadable(
                  "The file \"vocab.db\" could not be copied: it is a folder, not a file."));

    // A FIFO is refused at once, never read (reading one would wait for a writer forever).
    fs::path fifo = folder / "fifo.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(importFailure([&] { EReaderImport::read(fifo, 5000); }),
              EReaderImport::Failure::unreadable(
                  "The file \"fifo.db\" could not be copied: it is not a regular file."));

    // A device node likewise.
    EXPECT_EQ(importFailure([&] { EReaderImport::read("/dev/zero", 5000); }).kind,
              EReaderImport::Failure::Kind::unreadable);
}

TEST_F(EReaderImportTest, FileWithoutReadPermissionIsUnreadable) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
    fs::path file = kindle();
    // The folder keeps its permissions, so the file can still be deleted during cleanup.
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(
        importFailure([&] { EReaderImport::read(file, 5000); }),
        EReaderImport::Failure::unreadable("The file \"vocab.db\" could not be copied: Permission denied."));
}

TEST_F(EReaderImportTest, DamagedOrForeignDatabasesFailClearly) {
    // Zero bytes, and random bytes: no table set can be found.
    fs::path empty = folder / "empty.db";
    std::ofstream(empty).close();
    // SQLite opens a file of zero bytes as a database without tables, so this fails at detection
    // and not at opening.
    EXPECT_EQ(importFailure([&] { EReaderImport::read(empty, 5000); }),
              EReaderImport::Failure::unrecognisedFormat());

    fs::path random = folder / "random.db";
    {
        // The fixed seed gives the same bytes on every run.
        std::mt19937 generator(7);
        std::ofstream out(random, std::ios::binary);
        for (int i = 0; i < 100'000; ++i)
            out.put(static_cast<char>(generator()));
    }
    EXPECT_EQ(importFailure([&] { EReaderImport::read(random, 5000); }),
              EReaderImport::Failure::unrecognisedFormat());

    // The tables are there but a selected column is missing.
    fs::path columns = folder / "columns.db";
    {
        // WORDS has no stem column. Detection looks at table names alone and answers Kindle, so
        // the error first appears when the lookups are selected.
        FixtureDatabase db(columns);
        db.exec("CREATE TABLE LOOKUPS (id, word_key, book_key, timestamp); CREATE TABLE WORDS (id, word);"
                "CREATE TABLE BOOK_INFO (id, title, authors)");
    }
    // importFailure does not fit here: SQLiteReader's failure passes through read unchanged, and
    // the helper would not catch it.
    try {
        EReaderImport::read(columns, 5000);
        ADD_FAILURE() << "no failure";
    } catch (const SQLiteReader::Failure& failure) {
        EXPECT_EQ(failure, SQLiteReader::Failure::query("no such column: w.stem"));
    }
}

TEST_F(EReaderImportTest, DamageHalfWayIsAFailureNotAShortResult) {
    fs::path file = folder / "vocab.db";
    std::vector<KindleEntry> entries;
    // 3000 sentences of 400 bytes make at least 1'200'000 bytes, so the middle of the file lies
    // far from the schema at its start.
    for (int i = 0; i < 3000; ++i)
        entries.push_back({"word" + std::to_string(i), null, std::string(400, 'u'),
                           integer(1'600'000'000'000 + i), "Book " + std::to_string(i % 20), "Author"});
    makeKindleDatabase(file, entries);
    auto size = fs::file_size(file);

    // A page in the middle scribbled over: the schema reads, the rows do not.
    fs::path damaged = folder / "damaged.db";
    fs::copy_file(file, damaged);
    {
        // Opening for both reading and writing keeps the existing content; output mode alone would
        // empty the file.
        std::fstream out(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // Rounds the middle down to a multiple of 4096, SQLite's default page size, so that one
        // whole page is overwritten. For a file of 1'503'232 bytes, half is 751'616, which holds
        // 183 full pages, so writing starts at 749'568.
        out.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        std::string garbage(4096, '\x5A');
        out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    try {
        auto result = EReaderImport::read(damaged, 5000);
        // Rows read before the bad page must not be returned as if they were the whole list.
        ADD_FAILURE() << "a damaged database gave " << result.lookups.size() << " lookups";
    } catch (const SQLiteReader::Failure& failure) {
        EXPECT_EQ(failure, SQLiteReader::Failure::query("database disk image is malformed"));
    }

    // Cut in half: SQLite cannot even read the schema, so no table set is found.
    fs::resize_file(file, size / 2);
    EXPECT_EQ(importFailure([&] { EReaderImport::read(file, 5000); }),
              EReaderImport::Failure::unrecognisedFormat());
}
