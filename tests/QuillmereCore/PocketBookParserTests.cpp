/*
 * Checks the import of looked-up words from the highlights and notes in a PocketBook database. The
 * database tests write a small SQLite file, close it, open it again through the reader and compare
 * the lookups found. They cover the cleaning of words, skipped rows, the accepted range of times,
 * the row limit and a missing column. The last tests need no file: they decode quotation JSON
 * directly and pin the text of the SQL statement.
 */
#include <gtest/gtest.h>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/PocketBookParser.hpp"
#include "QuillmereCore/SQLiteReader.hpp"
#include "ReaderFixtures.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::fixtures;

namespace {

// A fixed clock, passed to the parser as the present, keeps the time window the same on each run.
const std::int64_t nowSeconds = 1'750'000'000;
const Date now = Date::fromSecondsSince1970(nowSeconds);
const std::int64_t lastYear = nowSeconds - 365 * 86400;

class PocketBookParserTest : public ::testing::Test {
  protected:
    // Members are initialised in this order, so the folder exists before the other two are derived
    // from it.
    fs::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup{folder};
    fs::path file = folder / "books.db";
};

std::vector<std::string> words(const std::vector<ImportedLookup>& lookups) {
    std::vector<std::string> out;
    for (const auto& lookup : lookups)
        out.push_back(lookup.word);
    return out;
}

} // namespace

TEST_F(PocketBookParserTest, ShortHighlightsBecomeLookupsWithTheirBook) {
    {
        // The inner block ends the life of the writing connection before the reader opens the
        // file.
        FixtureDatabase db(file);
        createPocketBookTables(db);
        addPocketBookBook(db, 1, " Middlemarch\n", "George Eliot ");
        addPocketBookBook(db, 2, null, null);
        // Spaces, curly quotes and the comma inside them are all stripped, which leaves
        // "indefatigable".
        addPocketBookMark(db, 10, 1, pocketBookQuotation("  \xE2\x80\x9Cindefatigable,\xE2\x80\x9D "),
                          "highlight", lastYear);
        addPocketBookMark(db, 11, 2, pocketBookQuotation("Dorothea"), "note", lastYear + 10);
        // The unknown "extra" field, nested values included, does not stop the text from being
        // read.
        addPocketBookMark(db, 12, 1, "{\"text\": \"quixotic\", \"extra\": [1, 2, {\"deep\": null}]}",
                          "highlight", lastYear - 10);
    }
    SQLiteReader reader(file);
    // The order is by time, newest first, and not by OID: 11, 10, 12. Book 2 has null for title
    // and author, so its lookup has neither but is still kept.
    std::vector<ImportedLookup> expected{
        {"Dorothea", std::nullopt, std::nullopt, std::nullopt,
         Date::fromSecondsSince1970(double(lastYear + 10))},
        {"indefatigable", std::nullopt, "Middlemarch", "George Eliot",
         Date::fromSecondsSince1970(double(lastYear))},
        {"quixotic", std::nullopt, "Middlemarch", "George Eliot",
         Date::fromSecondsSince1970(double(lastYear - 10))},
    };
    EXPECT_EQ(PocketBookParser::lookups(reader, 10, now), expected);
}

TEST_F(PocketBookParserTest, RowsWithoutAUsableWordAreSkipped) {
    {
        FixtureDatabase db(file);
        createPocketBookTables(db);
        addPocketBookBook(db, 1, "Book", "Author");
        std::int64_t oid = 100;
        // The oid also shifts the time, so the marks have distinct times, and the last one added,
        // the survivor, is the newest.
        auto mark = [&](const Value& quotation, const Value& type) {
            addPocketBookMark(db, oid, 1, quotation, type, lastYear + oid);
            ++oid;
        };
        mark("just plain text", "highlight");
        mark("{\"begin\": \"pbr:/x\"}", "highlight");
        mark("{\"text\": null}", "highlight");
        mark("{\"text\": 42}", "highlight");
        mark("[\"text\", \"lexicon\"]", "highlight");
        mark("{\"text\": \"lexicon\"", "highlight"); // cut short
        mark("{\"text\": \"lexicon\"} trailing", "highlight");
        // Six words are too long for a lookup, and the two letters of "ox" below are too short.
        mark(pocketBookQuotation("one two three four five six"), "highlight");
        mark(pocketBookQuotation("ox"), "highlight");
        mark(pocketBookQuotation("   "), "highlight");
        mark(pocketBookQuotation("bookmarked"), "bookmark");
        mark(pocketBookQuotation("shouted"), "Highlight"); // the type is compared exactly
        mark(pocketBookQuotation("untyped"), null);
        mark(null, "highlight");
        mark(pocketBookQuotation("survivor"), "note");
    }
    SQLiteReader reader(file);
    // The limit of 100 lies well above the 15 marks, so a row is missing because it was skipped
    // and not because it was cut off.
    EXPECT_EQ(words(PocketBookParser::lookups(reader, 100, now)), (std::vector<std::string>{"survivor"}));
}

TEST_F(PocketBookParserTest, AddedTimesAreSecondsInsideTheWindow) {
    struct Case {
        Value added;
        std::optional<Date> expected;
    };
    // An unusable time costs the lookup its date, not its place in the result. Half a day past the
    // present (43200 seconds) is accepted and a full day (86400) is not. Text is converted too,
    // fraction included, but a trailing "s" spoils it.
    const std::vector<Case> cases{
        {integer(lastYear), Date::fromSecondsSince1970(double(lastYear))},
        {textValue(std::to_string(lastYear) + ".25"), Date::fromSecondsSince1970(double(lastYear) + 0.25)},
        {integer(lastYear * 1000), std::nullopt}, // milliseconds lie far in the future
        {integer(nowSeconds + 43'200), now + 43'200.0},
        {integer(nowSeconds + 86'400), std::nullopt},
        {integer(0), std::nullopt},
        {integer(-5), std::nullopt},
        {textValue(std::to_string(lastYear) + "s"), std::nullopt},
        {textValue(""), std::nullopt},
        {null, std::nullopt},
    };
    // Distinct words, one a case; " 123" cannot be stored as text here (the column's integer affinity
    // converts it), so the leading-space rule is covered by the Kindle tests of the same conversion.
    auto wordOf = [](std::size_t i) { return std::string("word").append(i + 3, 'x'); };
    {
        FixtureDatabase db(file);
        createPocketBookTables(db);
        addPocketBookBook(db, 1, "Book", null);
        for (std::size_t i = 0; i < cases.size(); ++i)
            addPocketBookMark(db, static_cast<std::int64_t>(100 + i), 1, pocketBookQuotation(wordOf(i)),
                              "highlight", cases[i].added);
    }
    SQLiteReader reader(file);
    auto lookups = PocketBookParser::lookups(reader, 100, now);
    // Checks that no case was dropped on account of its time, before the loop looks at the dates.
    ASSERT_EQ(lookups.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Found by word, because the order of the result depends on the very times under test.
        auto match =
            std::find_if(lookups.begin(), lookups.end(), [&](const auto& l) { return l.word == wordOf(i); });
        ASSERT_NE(match, lookups.end());
        EXPECT_EQ(match->lookedUpAt, cases[i].expected) << "case " << i;
    }
}

TEST_F(PocketBookParserTest, LimitCountsRowsBeforeSkipping) {
    {
        FixtureDatabase db(file);
        createPocketBookTables(db);
        addPocketBookBook(db, 1, "Book", null);
        addPocketBookMark(db, 10, 1, pocketBookQuotation("ox"), "highlight", lastYear + 2); // newest, skipped
        addPocketBookMark(db, 11, 1, pocketBookQuotation("second"), "highlight", lastYear + 1);
        addPocketBookMark(db, 12, 1, pocketBookQuotation("third"), "highlight", lastYear);
    }
    SQLiteReader reader(file);
    // The limit of 2 takes the rows "ox" and "second"; "ox" is then skipped, and "third" does not
    // move up to fill the gap.
    EXPECT_EQ(words(PocketBookParser::lookups(reader, 2, now)), (std::vector<std::string>{"second"}));
    // A negative LIMIT means no limit in SQLite, so the parser has to turn it into 0 to give
    // nothing.
    EXPECT_TRUE(PocketBookParser::lookups(reader, -4, now).empty());
}

TEST_F(PocketBookParserTest, MissingColumnIsAQueryFailure) {
    {
        FixtureDatabase db(file);
        // The three tables exist, but Items has no TimeAlt, so it is the query that fails and not
        // the opening of the file.
        db.exec("CREATE TABLE TagNames (OID INTEGER PRIMARY KEY, TagName TEXT);"
                "CREATE TABLE Items (OID INTEGER PRIMARY KEY, ParentID INTEGER);"
                "CREATE TABLE Tags (OID INTEGER PRIMARY KEY, ItemID INTEGER, TagID INTEGER, Val TEXT);");
    }
    SQLiteReader reader(file);
    try {
        PocketBookParser::lookups(reader, 10, now);
        // Reached if nothing was thrown; without it a parser that quietly returned a list would
        // pass.
        FAIL() << "no failure";
    } catch (const SQLiteReader::Failure& failure) {
        EXPECT_EQ(failure.kind, SQLiteReader::Failure::Kind::query);
        EXPECT_EQ(failure.message, "no such column: i.TimeAlt");
    }
}

TEST(PocketBookParser, QuotationDecoding) {
    using Quotation = PocketBookParser::Quotation;
    // Two kinds of nothing are kept apart. An object whose text is null or absent decodes to a
    // quotation without text, while a wrong type, a bare string or empty input does not decode at
    // all.
    EXPECT_EQ(Quotation::decode(R"({"text":"word","begin":"x"})"), (Quotation{"word"}));
    EXPECT_EQ(Quotation::decode(R"({"text":null})"), (Quotation{std::nullopt}));
    EXPECT_EQ(Quotation::decode(R"({})"), (Quotation{std::nullopt}));
    EXPECT_EQ(Quotation::decode(R"({"text":"a\u0000b"})"), (Quotation{"a"})); // cut at NUL, like raw text
    EXPECT_EQ(Quotation::decode(R"({"text":["word"]})"), std::nullopt);
    EXPECT_EQ(Quotation::decode(R"("word")"), std::nullopt);
    EXPECT_EQ(Quotation::decode(""), std::nullopt);
    // Deep nesting is refused or read without exhausting the stack.
    std::string deep =
        "{\"text\":\"deep\",\"x\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    // 200000 closed brackets in a field that is not needed still leave the text readable; the same
    // number left open is broken JSON.
    EXPECT_EQ(Quotation::decode(deep), (Quotation{"deep"}));
    EXPECT_EQ(Quotation::decode(std::string(200'000, '[')), std::nullopt);
}

TEST(PocketBookParser, StatementText) {
    // The limit of -1 shows up as LIMIT 0. The inner joins drop items without a quotation or type,
    // while the left joins keep items whose book has no title or author.
    EXPECT_EQ(PocketBookParser::statement(-1),
              "SELECT\n"
              "    q.Val      AS quotation,\n"
              "    b.Val      AS title,\n"
              "    a.Val      AS author,\n"
              "    i.TimeAlt  AS added\n"
              "FROM Items i\n"
              "JOIN Tags q\n"
              "  ON q.ItemID = i.OID\n"
              " AND q.TagID = (SELECT OID FROM TagNames WHERE TagName = 'bm.quotation')\n"
              "JOIN Tags k\n"
              "  ON k.ItemID = i.OID\n"
              " AND k.TagID = (SELECT OID FROM TagNames WHERE TagName = 'bm.type')\n"
              "LEFT JOIN Tags b\n"
              "  ON b.ItemID = i.ParentID\n"
              " AND b.TagID = (SELECT OID FROM TagNames WHERE TagName = 'doc.book-title')\n"
              "LEFT JOIN Tags a\n"
              "  ON a.ItemID = i.ParentID\n"
              " AND a.TagID = (SELECT OID FROM TagNames WHERE TagName = 'doc.authors')\n"
              "WHERE k.Val IN ('highlight', 'note')\n"
              "ORDER BY i.TimeAlt DESC\n"
              "LIMIT 0");
}
