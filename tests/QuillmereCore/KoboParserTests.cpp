/*
 * Checks how KoboParser turns a Kobo reader's SQLite database into imported look-ups: words from
 * the WordList table come first, followed by highlights whose word is not on that list. The
 * database tests write rows through a FixtureDatabase in an inner block, so that it is closed
 * before a SQLiteReader opens the same file and the parser queries it. The remaining tests need no
 * database. They pin the SQL text, the accepted date formats, and the rule by which
 * HighlightVocabulary picks a word out of a highlighted passage.
 */
#include <gtest/gtest.h>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/KoboParser.hpp"
#include "QuillmereCore/SQLiteReader.hpp"

#include "ReaderFixtures.hpp"
#include "TestDates.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::fixtures;

namespace {

// Members are initialised in the order of declaration, so folder has to stay ahead of cleanup and
// file, which are both built from it. Databases and readers are locals of the test bodies and are
// gone before cleanup is destroyed with the fixture.
class KoboParserTest : public ::testing::Test {
  protected:
    fs::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup{folder};
    fs::path file = folder / "KoboReader.sqlite";
};

// Keeps order and duplicates, so a comparison with its result checks both which look-ups were
// chosen and how they were sorted, without spelling out titles and dates.
std::vector<std::string> words(const std::vector<ImportedLookup>& lookups) {
    std::vector<std::string> out;
    for (const auto& lookup : lookups)
        out.push_back(lookup.word);
    return out;
}

} // namespace

TEST_F(KoboParserTest, WordListFirstThenHighlightsOfNewWords) {
    {
        FixtureDatabase db(file);
        createKoboTables(db);
        // BookTitle wins over Title where both are set. The next row has a null BookTitle, so its
        // Title is used instead. The spaces around the author are trimmed in the result.
        addKoboContent(db, "book-1", "The Book Title", "chapter title", " Jane Doe ");
        addKoboContent(db, "book-2", null, "Only A Title", null);
        addKoboWord(db, " Serendipity\n", "book-1", "2023-05-02T08:00:00.000");
        addKoboWord(db, "ephemeral", "book-2", "2023-05-01 10:20:30");
        // A word of blanks gives no look-up, although its date is the newest on the list.
        addKoboWord(db, "   ", "book-2", "2023-05-03T00:00:00");
        // Dropped because it equals the listed "Serendipity" once case is ignored. Its later date
        // does not help it: the listed word is the one that stays.
        addKoboBookmark(db, "h1", "book-1", "serendipity", null, "2023-06-01T00:00:00Z", "highlight");
        // The escaped bytes are typographic quotation marks. They go, together with the comma and
        // the outer spaces, which leaves "Luminous".
        addKoboBookmark(db, "h2", "book-1", "  \xE2\x80\x9CLuminous,\xE2\x80\x9D ", " my note ",
                        "2023-06-02T00:00:00Z", "highlight");
        // An unreadable date does not cost the row its place. The look-up is kept with no date,
        // and the raw text still takes part in the descending sort.
        addKoboBookmark(db, "h3", "book-2", "luminous", null, "bad date", "note");
        // Seven words are more than the four a highlight may have, so this row is missing from the
        // expected list.
        addKoboBookmark(db, "h4", "book-2", "a passage of far too many words", null, null, "highlight");
    }
    SQLiteReader reader(file);
    auto lookups = KoboParser::lookups(reader, 10);
    std::vector<ImportedLookup> expected{
        {"Serendipity", std::nullopt, "The Book Title", "Jane Doe", utc(2023, 5, 2, 8, 0, 0)},
        {"ephemeral", std::nullopt, "Only A Title", std::nullopt, utc(2023, 5, 1, 10, 20, 30)},
        // "bad date" sorts after every digit, so it comes first; two highlights of one new word both stay.
        {"luminous", std::nullopt, "Only A Title", std::nullopt, std::nullopt},
        // The note goes with the word; the highlight itself is not the sentence.
        {"Luminous", "my note", "The Book Title", "Jane Doe", utc(2023, 6, 2, 0, 0, 0)},
    };
    EXPECT_EQ(lookups, expected);
}

TEST_F(KoboParserTest, ListedWordsCompareInLowerCaseAndCanonicalForm) {
    {
        FixtureDatabase db(file);
        createKoboTables(db);
        // The two spellings differ in case and in bytes: here the accented letter is one code
        // point, in the highlight below it is a plain e followed by a combining accent. They match
        // only if both sides are lower-cased and brought to one canonical form.
        addKoboWord(db, "CAF\xC3\x89S", null, null);                       // "CAFÉS", precomposed
        addKoboBookmark(db, "h1", "v", "cafe\xCC\x81s", null, null, null); // "cafés", decomposed
        addKoboBookmark(db, "h2", "v", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", null, null, null); // "ΟΔΟΣ"
    }
    SQLiteReader reader(file);
    // The Greek word matches nothing on the list and stays. Both words come back with the capitals
    // they were stored with, so the lower-case form serves the comparison and not the output.
    EXPECT_EQ(words(KoboParser::lookups(reader, 10)),
              (std::vector<std::string>{"CAF\xC3\x89S", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}));
}

TEST_F(KoboParserTest, LimitCutsTheMergedList) {
    {
        FixtureDatabase db(file);
        createKoboTables(db);
        addKoboWord(db, "alpha", null, "2023-01-02T00:00:00");
        addKoboWord(db, "beta", null, "2023-01-01T00:00:00");
        // Distinct single words of more than three letters, so that neither the vocabulary rule
        // nor the removal of listed words takes one out and the limit alone decides.
        const char* highlighted[] = {"highlightb", "highlightc", "highlightd", "highlighte", "highlightf"};
        for (int i = 1; i <= 5; ++i) {
            std::string day = std::to_string(i);
            // The dates run from 1 to 5 February, which makes highlightf the newest. The "0" put
            // before the day works for single digits only.
            addKoboBookmark(db, "h" + day, "v", std::string(highlighted[i - 1]), null,
                            "2023-02-0" + day + "T00:00:00", "highlight");
        }
    }
    SQLiteReader reader(file);
    // The limit counts listed words and highlights together. Of three places alpha and beta take
    // two, although every highlight is newer, and the one left goes to the newest highlight.
    EXPECT_EQ(words(KoboParser::lookups(reader, 3)),
              (std::vector<std::string>{"alpha", "beta", "highlightf"}));
    EXPECT_TRUE(KoboParser::lookups(reader, -1).empty());
    // Two listed words and five highlights make seven; a limit above that adds nothing.
    EXPECT_EQ(KoboParser::lookups(reader, 100).size(), 7u);
}

TEST_F(KoboParserTest, OnlyHighlightsAndNotesWithAVolumeAreRead) {
    {
        FixtureDatabase db(file);
        createKoboTables(db, /*wordList=*/false);
        // The dates fall by one day from row to row, so the rows that are kept must come back in
        // the order written here. A missing type counts as a highlight.
        addKoboBookmark(db, "h1", "v", "untyped", null, "2023-01-06T00:00:00", null);
        // The type is compared in lower case, so this row and "Note" below are both read.
        addKoboBookmark(db, "h2", "v", "shouting", null, "2023-01-05T00:00:00", "HIGHLIGHT");
        addKoboBookmark(db, "h3", "v", "noted", null, "2023-01-04T00:00:00", "Note");
        addKoboBookmark(db, "h4", "v", "dogeared", null, "2023-01-03T00:00:00", "dogear");
        // An empty volume is refused just as the null one in the next row is, even though the type
        // is right.
        addKoboBookmark(db, "h5", "", "emptyvolume", null, "2023-01-02T00:00:00", "highlight");
        addKoboBookmark(db, "h6", null, "novolume", null, "2023-01-01T00:00:00", "highlight");
    }
    SQLiteReader reader(file);
    EXPECT_TRUE(KoboParser::wordList(reader, 10).empty()); // no WordList table: no query, no failure
    EXPECT_EQ(words(KoboParser::lookups(reader, 10)),
              (std::vector<std::string>{"untyped", "shouting", "noted"}));
}

TEST_F(KoboParserTest, WordListAloneWhenThereIsNoBookmarkTable) {
    {
        FixtureDatabase db(file);
        createKoboTables(db, true, /*bookmark=*/false);
        // The null volume finds no content row. The word is still returned, because the statement
        // uses a left join.
        addKoboWord(db, "solitary", null, null);
    }
    SQLiteReader reader(file);
    EXPECT_EQ(words(KoboParser::lookups(reader, 10)), (std::vector<std::string>{"solitary"}));
}

TEST_F(KoboParserTest, MissingColumnIsAQueryFailure) {
    {
        FixtureDatabase db(file);
        // The content table is complete and WordList lacks only DateCreated, so the failure can
        // come from nothing but the word list query. A missing table is passed over in silence; a
        // missing column is not.
        db.exec("CREATE TABLE content (ContentID TEXT, BookTitle TEXT, Title TEXT, Attribution TEXT);"
                "CREATE TABLE WordList (Text TEXT, VolumeId TEXT);");
    }
    SQLiteReader reader(file);
    // Written out instead of using EXPECT_THROW because the failure's value is compared too,
    // including SQLite's message with the alias w from the statement.
    try {
        KoboParser::lookups(reader, 10);
        FAIL() << "no failure";
    } catch (const SQLiteReader::Failure& failure) {
        EXPECT_EQ(failure, SQLiteReader::Failure::query("no such column: w.DateCreated"));
    }
}

TEST(KoboParser, StatementTexts) {
    // A negative limit becomes 0. SQLite reads a negative LIMIT as no limit at all, so passing -2
    // through would return the whole table.
    EXPECT_EQ(KoboParser::wordListStatement(-2), "SELECT\n"
                                                 "    w.Text        AS text,\n"
                                                 "    w.DateCreated AS created,\n"
                                                 "    COALESCE(c.BookTitle, c.Title) AS title,\n"
                                                 "    c.Attribution AS author\n"
                                                 "FROM WordList w\n"
                                                 "LEFT JOIN content c ON c.ContentID = w.VolumeId\n"
                                                 "ORDER BY w.DateCreated DESC\n"
                                                 "LIMIT 0");
    // The type needs its own IS NULL test: lower(NULL) IN (...) is NULL in SQL, which WHERE treats
    // as no match, and untyped rows would be lost.
    EXPECT_EQ(KoboParser::highlightsStatement(5000),
              "SELECT\n"
              "    b.Text          AS text,\n"
              "    b.Annotation    AS annotation,\n"
              "    b.DateCreated   AS created,\n"
              "    COALESCE(c.BookTitle, c.Title) AS title,\n"
              "    c.Attribution   AS author\n"
              "FROM Bookmark b\n"
              "LEFT JOIN content c ON c.ContentID = b.VolumeID\n"
              "WHERE b.VolumeID IS NOT NULL AND b.VolumeID != ''\n"
              "  AND (b.Type IS NULL OR lower(b.Type) IN ('highlight', 'note'))\n"
              "ORDER BY b.DateCreated DESC\n"
              "LIMIT 5000");
}

TEST(KoboParser, Dates) {
    struct Case {
        std::optional<std::string> text;
        std::optional<Date> expected;
    };
    // A time without a zone is read as UTC, and an offset is taken off: 10:20:30.5+02:00 becomes
    // 08:20:30.5, and 01:20:30-03:30 becomes 04:50:30. Of a longer fraction three digits remain. A
    // day or hour that does not exist, an offset without its colon, a point without digits,
    // trailing text or a bare day gives no date.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"2023-05-01T10:20:30.123", utc(2023, 5, 1, 10, 20, 30, 0.123)},
        {"2023-05-01T10:20:30", utc(2023, 5, 1, 10, 20, 30)},
        {"2023-05-01 10:20:30", utc(2023, 5, 1, 10, 20, 30)},
        {"2023-05-01T10:20:30Z", utc(2023, 5, 1, 10, 20, 30)},
        {"2023-05-01T10:20:30.5+02:00", utc(2023, 5, 1, 8, 20, 30, 0.5)},
        {"2023-05-01T10:20:30.123456Z", utc(2023, 5, 1, 10, 20, 30, 0.123)},
        {"2023-05-01T01:20:30-03:30", utc(2023, 5, 1, 4, 50, 30)},
        {"2999-12-31T23:59:59Z", utc(2999, 12, 31, 23, 59, 59)}, // no plausibility window
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2023-05-01T24:00:00Z", std::nullopt},
        {"2023-05-01T10:20:30+0200", std::nullopt},
        {"2023-05-01T10:20:30.Z", std::nullopt},
        {"2023-05-01T10:20:30Zjunk", std::nullopt},
        {"2023-05-01T10:20:30 ", std::nullopt},
        {"2023-05-01", std::nullopt},
        {"May 1, 2023", std::nullopt},
        {"Monday, the first of May", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KoboParser::date(c.text), c.expected) << c.text.value_or("(absent)");
}

TEST(HighlightVocabulary, KeepsOneToFourWordsWithThreeLetters) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> expected;
    };
    // Punctuation is stripped from the ends and kept inside, as in "well-known". What remains
    // needs one to four words and at least three letters; digits do not count as letters. The
    // decomposed accent comes back byte for byte, so the text is not recomposed.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {" \n\t ", std::nullopt},
        {"serendipity", "serendipity"},
        {"  \xE2\x80\x9CSerendipity,\xE2\x80\x9D\n", "Serendipity"}, // typographic quotes and a comma
        {"New York", "New York"},
        {"(well-known)", "well-known"},
        {"one two three four", "one two three four"},
        {"one two three four five", std::nullopt},
        {"ox", std::nullopt},
        {"\"ox\"!", std::nullopt},
        {"1234", std::nullopt},
        {"a1b2", std::nullopt}, // two letters
        {"a1b2c", "a1b2c"},     // three letters, inner digits stay
        {"cafe\xCC\x81", "cafe\xCC\x81"},
        {"\xE6\xBC\xA2\xE5\xAD\x97\xE8\xAA\x9E", "\xE6\xBC\xA2\xE5\xAD\x97\xE8\xAA\x9E"}, // three CJK letters
    };
    for (const auto& c : cases)
        EXPECT_EQ(HighlightVocabulary::word(c.text), c.expected) << c.text.value_or("(absent)");

    // Long passages: the same answers as for short ones.
    std::string longWord(700, 'z');
    // Six words here and in fiveLate below, with the 600-letter word last in one and fifth in the
    // other. Both are over the limit of four.
    std::string sixWords = "one two three four five " + std::string(600, 's');
    std::string fiveLate = "one two three four " + std::string(600, 'x') + " five";
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal + a temporary string here.
    std::string lettersApart = std::string("a").append(600, '1').append("bc");
    // Only a and b are letters, one short of three, however many digits stand between them. In
    // lettersApart the final c makes the third.
    std::string twoLettersApart = std::string("a").append(600, '1').append("b");
    // Two words, so within the limit. The 600 spaces between them come back unchanged, which shows
    // that inner white space is not collapsed.
    std::string manySpaces = std::string(300, 'w') + std::string(600, ' ') + "end";
    EXPECT_EQ(HighlightVocabulary::word("\"" + longWord + "\","), longWord);
    EXPECT_EQ(HighlightVocabulary::word(sixWords), std::nullopt);
    EXPECT_EQ(HighlightVocabulary::word(fiveLate), std::nullopt);
    EXPECT_EQ(HighlightVocabulary::word(lettersApart), lettersApart);
    EXPECT_EQ(HighlightVocabulary::word(twoLettersApart), std::nullopt);
    EXPECT_EQ(HighlightVocabulary::word(manySpaces), manySpaces);
}
