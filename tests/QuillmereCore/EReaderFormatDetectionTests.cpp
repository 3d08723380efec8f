/*
 * Checks how the kind of e-reader is told from the names of a database's tables, and when two
 * imported lookups count as equal. The first test writes one small SQLite file per schema into a
 * private folder, opens it again through SQLiteReader and compares the answer of detect. The
 * second works on values in memory, first bare and then wrapped in a Result.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "QuillmereCore/EReaderFormat.hpp"
#include "QuillmereCore/EReaderImport.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/SQLiteReader.hpp"
#include "ReaderFixtures.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::fixtures;

TEST(EReaderFormatDetection, TableSetsInOrder) {
    fs::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup(folder);
    struct Case {
        const char* schema;
        std::optional<EReaderFormat> expected;
    };
    // The rows fix the order Kindle, Kobo, PocketBook. Kindle needs LOOKUPS and WORDS together, so
    // LOOKUPS beside Bookmark falls through to Kobo; Kobo needs just one of WordList or Bookmark;
    // PocketBook needs all three of its tables. Case is ignored, and a view of the right name does
    // not count.
    const std::vector<Case> cases{
        {"CREATE TABLE LOOKUPS (a); CREATE TABLE WORDS (a); CREATE TABLE BOOK_INFO (a)",
         EReaderFormat::kindle},
        {"CREATE TABLE lookups (a); CREATE TABLE words (a)", EReaderFormat::kindle},
        {"CREATE TABLE LOOKUPS (a); CREATE TABLE WORDS (a); CREATE TABLE WordList (a)",
         EReaderFormat::kindle},
        {"CREATE TABLE LOOKUPS (a); CREATE TABLE Bookmark (a)", EReaderFormat::kobo},
        {"CREATE TABLE WordList (a)", EReaderFormat::kobo},
        {"CREATE TABLE BOOKMARK (a); CREATE TABLE Items (a); CREATE TABLE Tags (a); CREATE TABLE TagNames "
         "(a)",
         EReaderFormat::kobo},
        {"CREATE TABLE Items (a); CREATE TABLE Tags (a); CREATE TABLE TagNames (a)",
         EReaderFormat::pocketbook},
        {"CREATE TABLE Items (a); CREATE TABLE Tags (a)", std::nullopt},
        {"CREATE VIEW WordList AS SELECT 1; CREATE VIEW Bookmark AS SELECT 1", std::nullopt},
        {"CREATE TABLE WORDS (a)", std::nullopt},
        {"", std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A new file for each case (0.db, 1.db and so on) keeps the tables of one row out of the
        // next.
        fs::path file = folder / (std::to_string(index++) + ".db");
        {
            // The inner scope ends the fixture's life before the reader opens the same path.
            FixtureDatabase db(file);
            if (*c.schema) db.exec(c.schema);
        }
        SQLiteReader reader(file);
        EXPECT_EQ(EReaderFormat::detect(reader), c.expected) << c.schema;
    }

    // Bytes that are no database: every table test fails, which counts as missing.
    fs::path junk = folder / "junk.db";
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed
    // before the reader opens the file.
    std::ofstream(junk) << std::string(4096, 'Q');
    SQLiteReader reader(junk);
    EXPECT_EQ(EReaderFormat::detect(reader), std::nullopt);
}

TEST(ImportedLookupEquality, TextsCompareByCanonicalEquivalence) {
    const std::string composed = "caf\xC3\xA9";    // "café", precomposed
    const std::string decomposed = "cafe\xCC\x81"; // "café", e and a combining accent
    const Date when = Date::fromSecondsSince1970(1'700'000'000);
    const ImportedLookup base{composed, composed, composed, composed, when};
    struct Case {
        const char* name;
        ImportedLookup other;
        bool equal;
    };
    // Each row changes one field of base, so a wrong verdict points at the comparison of that
    // field.
    const std::vector<Case> cases{
        {"word decomposed", {decomposed, composed, composed, composed, when}, true},
        {"sentence decomposed", {composed, decomposed, composed, composed, when}, true},
        {"title decomposed", {composed, composed, decomposed, composed, when}, true},
        {"author decomposed", {composed, composed, composed, decomposed, when}, true},
        {"another word", {"cafe", composed, composed, composed, when}, false},
        {"sentence absent", {composed, std::nullopt, composed, composed, when}, false},
        {"author differs", {composed, composed, composed, "cafes", when}, false},
        {"date absent", {composed, composed, composed, composed, std::nullopt}, false},
        {"date differs", {composed, composed, composed, composed, when + 1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.name;
        // Result must reach the same verdict as the bare lookup. The extra parentheses stop the
        // macro from splitting its arguments at the commas inside the braces.
        EXPECT_EQ((EReaderImport::Result{EReaderFormat::kobo, {base}} ==
                   EReaderImport::Result{EReaderFormat::kobo, {c.other}}),
                  c.equal)
            << c.name;
    }
    // Equal lookups are not enough: the format counts too.
    EXPECT_FALSE((EReaderImport::Result{EReaderFormat::kobo, {base}} ==
                  EReaderImport::Result{EReaderFormat::kindle, {base}}));
}
