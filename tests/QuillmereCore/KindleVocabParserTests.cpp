/*
 * Checks how dictionary lookups are read from a Kindle vocabulary database: the SQL text, the
 * turning of rows into lookups and the parsing of timestamps. The database tests build a small
 * file in a private folder, open it with a reader and compare the results. Rows come back newest
 * first, text is trimmed, and a row without a usable word is dropped after the query has run.
 * Timestamp parsing is also tested alone, against a fixed current time, so the results don't
 * depend on the clock.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/KindleVocabParser.hpp"
#include "QuillmereCore/SQLiteReader.hpp"
#include "ReaderFixtures.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::fixtures;

namespace {

// The same instant in seconds and in milliseconds. Change both together, because rows are stamped
// from nowMs while the parser judges them against now.
const Date now = Date::fromSecondsSince1970(1'750'000'000);
const std::int64_t nowMs = 1'750'000'000'000;

class KindleVocabParserTest : public ::testing::Test {
  protected:
    fs::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup{folder};
    fs::path file = folder / "vocab.db";
};

} // namespace

TEST_F(KindleVocabParserTest, ReadsNewestFirstWithStemPreferredAndFieldsTrimmed) {
    // Each row gives stem, word, usage, timestamp, title and authors. The second row's stem is
    // blank after trimming, so its word is used; the third has neither and is dropped. The fourth
    // stem is wrapped in a no-break space and a line separator, so trimming must go beyond ASCII.
    // Blank usage or title becomes absent, while the authors text stays in one piece.
    makeKindleDatabase(
        file, {
                  {"run", "running", "  She was running late.\n", nowMs - 3000, " Dune ", "Frank Herbert"},
                  {" \t ", "  walking ", " \n ", nowMs - 1000, null, null},
                  {null, null, "no word at all", nowMs - 2000, "Ghost", "Nobody"},
                  {"\xC2\xA0serendipity\xE2\x80\xA8", null, null, nowMs - 4000, "  ", "A, B; C"},
              });
    {
        // A lookup whose word key matches no WORDS row has no word and is skipped.
        FixtureDatabase db(file);
        // Stamped newest of all, so it would head the results if it were kept.
        addKindleLookup(db, "orphan", "nowhere", null, "orphan usage", nowMs);
    }
    SQLiteReader reader(file);
    auto lookups = KindleVocabParser::lookups(reader, 10, now);
    std::vector<ImportedLookup> expected{
        {"walking", std::nullopt, std::nullopt, std::nullopt,
         Date::fromMillisecondsSince1970(double(nowMs - 1000))},
        {"run", "She was running late.", "Dune", "Frank Herbert",
         Date::fromMillisecondsSince1970(double(nowMs - 3000))},
        {"serendipity", std::nullopt, std::nullopt, "A, B; C",
         Date::fromMillisecondsSince1970(double(nowMs - 4000))},
    };
    EXPECT_EQ(lookups, expected);
}

TEST_F(KindleVocabParserTest, LimitCountsRowsBeforeSkipping) {
    makeKindleDatabase(file, {
                                 {null, null, null, nowMs - 1, null, null}, // newest, skipped
                                 {"two", null, null, nowMs - 2, null, null},
                                 {"three", null, null, nowMs - 3, null, null},
                             });
    SQLiteReader reader(file);
    // The limit of 2 takes the rows at nowMs - 1 and nowMs - 2, and the first is then skipped,
    // leaving one. Counting after the skip would have returned "three" as well.
    auto two = KindleVocabParser::lookups(reader, 2, now);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].word, "two");
    EXPECT_TRUE(KindleVocabParser::lookups(reader, 0, now).empty());
    EXPECT_TRUE(KindleVocabParser::lookups(reader, -3, now).empty());
}

TEST(KindleVocabParser, StatementText) {
    // A negative limit is clamped to 0 because SQLite treats a negative LIMIT as no limit at all.
    EXPECT_EQ(KindleVocabParser::statement(-3), "SELECT\n"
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
                                                "LIMIT 0");
    EXPECT_TRUE(KindleVocabParser::statement(5000).ends_with("DESC\nLIMIT 5000"));
}

TEST(KindleVocabParser, TimestampsInsideTheWindowOnly) {
    // Half a day in milliseconds. Added once to nowMs it is inside the window; the later case adds
    // four times as much, 48 hours, and is outside.
    const double twelveHours = 12 * 3600 * 1000.0;
    struct Case {
        std::optional<std::string> text;
        std::optional<Date> expected;
    };
    // The whole text must be one number, so spaces on either side or trailing letters reject it,
    // though a fraction or an exponent is fine. The value must lie above 0 and less than a day
    // past now. Milliseconds become seconds, so "1" gives 0.001.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"-1700000000000", std::nullopt},
        {" 1700000000000", std::nullopt},
        {"\t1700000000000", std::nullopt},
        {"1700000000000 ", std::nullopt},
        {"1700000000000x", std::nullopt},
        {"17,5", std::nullopt},
        {"yesterday", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1700000000000", Date::fromSecondsSince1970(1'700'000'000)},
        {"1700000000000.5", Date::fromSecondsSince1970(1'700'000'000.0005)},
        {"1.7e12", Date::fromSecondsSince1970(1'700'000'000)},
        {"1", Date::fromSecondsSince1970(0.001)},
        {std::to_string(nowMs + static_cast<std::int64_t>(twelveHours)), now + 12 * 3600.0},
        {std::to_string(nowMs + 2 * static_cast<std::int64_t>(twelveHours) * 2), std::nullopt},
        {std::to_string(nowMs + 86'400'000), std::nullopt}, // exactly a day ahead is out
    };
    for (const auto& c : cases)
        EXPECT_EQ(KindleVocabParser::date(c.text, now), c.expected) << c.text.value_or("(absent)");
}

TEST_F(KindleVocabParserTest, MissingColumnIsAQueryFailure) {
    {
        FixtureDatabase db(file);
        // Every column the statement names exists here except usage in LOOKUPS, so the error can
        // name just that one. The tables are empty, which means the failure comes from the query
        // itself and not from a row.
        db.exec("CREATE TABLE WORDS (id TEXT, word TEXT, stem TEXT);"
                "CREATE TABLE BOOK_INFO (id TEXT, title TEXT, authors TEXT);"
                "CREATE TABLE LOOKUPS (id TEXT, word_key TEXT, book_key TEXT, timestamp INTEGER);");
    }
    SQLiteReader reader(file);
    try {
        KindleVocabParser::lookups(reader, 10, now);
        // Reached when nothing was thrown. FAIL records the failure and returns from the test, so
        // the handler below plays no part in it.
        FAIL() << "no failure";
    } catch (const SQLiteReader::Failure& failure) {
        EXPECT_EQ(failure, SQLiteReader::Failure::query("no such column: l.usage"));
    }
}

TEST(KindleVocabParser, TimestampsIgnoreTheProcessLocale) {
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
    // German writes the decimal mark as a comma, so a parser that followed the locale would stop
    // at the point and accept the comma. Both results are taken before the locale is restored and
    // compared afterwards, so a failed check can't leave the process in German.
    auto withPoint = KindleVocabParser::date("1700000000000.5", now);
    auto withComma = KindleVocabParser::date("1700000000000,5", now);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(withPoint, Date::fromSecondsSince1970(1'700'000'000.0005));
    EXPECT_EQ(withComma, std::nullopt);
}
