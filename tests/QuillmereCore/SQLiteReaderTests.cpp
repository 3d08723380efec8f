/*
 * Runs SQLiteReader against real files in a new private directory per test. Where a test needs a
 * database, it writes one through FixtureDatabase inside an inner block, so that the writer is
 * gone before the reader opens the same path; broken content is written with plain file streams.
 * Expected errors are caught by failureOf and compared as values. Between them the tests pin how
 * rows become maps, where text is cleaned, which calls throw and which just answer false, and that
 * the reader never creates or changes a file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <sys/stat.h>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/SQLiteReader.hpp"
#include "QuillmereCore/Text.hpp"
#include "ReaderFixtures.hpp"

namespace fs = std::filesystem;
using quillmere::SQLiteReader;
using namespace quillmere::fixtures;

namespace {

class SQLiteReaderTest : public ::testing::Test {
  protected:
    // Must stay above cleanup, which is initialised from it. GoogleTest builds a new fixture
    // object for each test, so every test can reuse a name such as a.db without meeting another
    // test's file.
    fs::path folder = quillmere::filesystem::createPrivateDirectory();
    quillmere::filesystem::RemoveOnExit cleanup{folder};
};

// Runs the body and hands back a copy of the failure it threw, so a test can check the kind and
// the message together. An exception of another type is not caught here and fails the test through
// GoogleTest.
SQLiteReader::Failure failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const SQLiteReader::Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no SQLiteReader::Failure was thrown";
    // ADD_FAILURE records the error but does not leave the function, so some value has to be
    // returned. The test has already failed by then, whatever the caller compares this with.
    return SQLiteReader::Failure::query("none");
}

} // namespace

TEST_F(SQLiteReaderTest, RowsAreMapsOfColumnTextWithoutNulls) {
    {
        FixtureDatabase db(folder / "a.db");
        // The id column is INTEGER but not a primary key, so the NULL id of the third row stays
        // NULL instead of being filled with a row number.
        db.exec(
            "CREATE TABLE t (id INTEGER, name TEXT, score REAL, note TEXT);"
            "INSERT INTO t VALUES (1, 'one', 1.5, NULL), (2, NULL, NULL, 'two'), (NULL, NULL, NULL, NULL);");
    }
    SQLiteReader reader(folder / "a.db");
    // Without ORDER BY, SQL promises no order. Sorting by rowid gives insertion order, which the
    // indexed checks below depend on.
    auto rows = reader.query("SELECT id, name, score, note FROM t ORDER BY rowid");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (SQLiteReader::Row{{"id", "1"}, {"name", "one"}, {"score", "1.5"}}));
    // A NULL column has no key at all, so callers have to look a column up with care: at("name")
    // on this row would throw.
    EXPECT_EQ(rows[1], (SQLiteReader::Row{{"id", "2"}, {"note", "two"}}));
    EXPECT_TRUE(rows[2].empty()); // an all-NULL row still counts as a row

    // The later of two same-named columns wins; unbound parameters are NULL.
    EXPECT_EQ(reader.query("SELECT 'first' AS x, 'second' AS x"),
              (std::vector<SQLiteReader::Row>{{{"x", "second"}}}));
    // Three placeholders but two values: c is left NULL and therefore drops out of the row.
    EXPECT_EQ(reader.query("SELECT ?1 AS a, ?2 AS b, ?3 AS c", {"A", "B"}),
              (std::vector<SQLiteReader::Row>{{{"a", "A"}, {"b", "B"}}}));
    EXPECT_EQ(reader.query("SELECT name FROM t WHERE name = ?", {"one"}).size(), 1u);
    // The value is bound, not pasted into the SQL, so the quote is just a character in a name that
    // no row has.
    EXPECT_TRUE(reader.query("SELECT name FROM t WHERE name = ?", {"one'); DROP TABLE t; --"}).empty());
}

TEST_F(SQLiteReaderTest, TextIsCleanedWhereItEnters) {
    // Each pair holds the bytes stored and the text expected back. Strings with an embedded NUL
    // give their length, because the constructor from a plain literal would stop at the NUL. Some
    // literals are split so that an escape does not swallow the characters after it: "\xFFc" would
    // be read as one hex escape, and "\0456" would start with the octal escape \045. The
    // sixteen-character prefixes put the NUL or the bad byte right behind a run of ASCII, while
    // other cases have it at index 3 or 5.
    const std::vector<std::pair<std::string, std::string>> cases{
        {std::string("ab\xFF"
                     "c"),
         "ab\xEF\xBF\xBD"
         "c"},
        {std::string("before\0after", 12), "before"},
        {std::string("0123456789abcdef\0tail", 21), "0123456789abcdef"},
        {std::string("0123456789abcdef\xC3"), "0123456789abcdef\xEF\xBF\xBD"},
        {std::string("012\0"
                     "456789abcdef",
                     16),
         "012"},
        {std::string("01234\xFF"
                     "6789abcdef"),
         "01234\xEF\xBF\xBD"
         "6789abcdef"},
        {"plain ascii text that is longer than a word", "plain ascii text that is longer than a word"},
        {"caf\xC3\xA9 \xE2\x80\x99quoted\xE2\x80\x99", "caf\xC3\xA9 \xE2\x80\x99quoted\xE2\x80\x99"},
    };
    {
        FixtureDatabase db(folder / "a.db");
        // A column without a declared type does not convert what is put into it, so the stored
        // value is the one bound.
        db.exec("CREATE TABLE t (v)");
        for (const auto& c : cases)
            db.run("INSERT INTO t VALUES (?)", {c.first});
    }
    SQLiteReader reader(folder / "a.db");
    auto rows = reader.query("SELECT v FROM t ORDER BY rowid");
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(rows[i].at("v"), cases[i].second) << i;

    // Every kind of ill-formed sequence, in plain text and after a run of ASCII, comes out as the text
    // toolkit cleans it.
    const std::vector<std::string> illFormed{
        "\xC0\xAF",         "\xC1\xBF",         "\xE0\x80\xAF", "\xED\xA0\x80", "\xF0\x80\x80\xAF",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82",     "\xF0\x9F\x98", "\x80",
        "\xBF\xBF",         "\xFE\xFF",         "\xE2\x28\xA1", "\xC3\x28",     "\xF0\x28\x8C\xBC",
    };
    fs::path file = folder / "b.db";
    {
        FixtureDatabase db(file);
        db.exec("CREATE TABLE t (v)");
        for (const auto& bytes : illFormed) {
            db.run("INSERT INTO t VALUES (?)", {bytes});
            db.run("INSERT INTO t VALUES (?)", {"ASCII run of sixteen" + bytes + " and more text after"});
        }
    }
    SQLiteReader second(file);
    auto cleaned = second.query("SELECT v FROM t ORDER BY rowid");
    // Every sequence was stored twice, bare and then embedded, so 15 sequences give 30 rows: row 2
    // * i is the bare one and 2 * i + 1 the embedded one.
    ASSERT_EQ(cleaned.size(), illFormed.size() * 2);
    for (std::size_t i = 0; i < illFormed.size(); ++i) {
        EXPECT_EQ(cleaned[2 * i].at("v"), quillmere::text::sanitizedUTF8(illFormed[i])) << i;
        EXPECT_EQ(
            cleaned[2 * i + 1].at("v"),
            quillmere::text::sanitizedUTF8("ASCII run of sixteen" + illFormed[i] + " and more text after"))
            << i;
        // The checks above only show that reader and toolkit agree; this one shows that the result
        // is valid UTF-8 as well.
        EXPECT_TRUE(quillmere::text::isValidUTF8(cleaned[2 * i].at("v"))) << i;
    }
}

TEST_F(SQLiteReaderTest, TableTestIsCaseInsensitiveAndIgnoresViews) {
    {
        FixtureDatabase db(folder / "a.db");
        db.exec("CREATE TABLE LOOKUPS (id); CREATE VIEW WordList AS SELECT 1;");
    }
    SQLiteReader reader(folder / "a.db");
    EXPECT_TRUE(reader.hasTable("lookups"));
    EXPECT_TRUE(reader.hasTable("LOOKUPS"));
    // Asked with the exact spelling of the view, so the answer comes from its being a view and not
    // from a difference in case.
    EXPECT_FALSE(reader.hasTable("WordList"));
    EXPECT_FALSE(reader.hasTable("WORDS"));
}

TEST_F(SQLiteReaderTest, OpeningFailsWithoutCreatingAFile) {
    fs::path missing = folder / "missing.db";
    // The constructor itself throws here, unlike the junk file in the next test, which opens and
    // fails later.
    auto failure = failureOf([&] { SQLiteReader reader(missing); });
    EXPECT_EQ(failure, SQLiteReader::Failure::cannotOpen("unable to open database file"));
    EXPECT_STREQ(failure.what(), "cannotOpen(\"unable to open database file\")");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(SQLiteReaderTest, BytesThatAreNoDatabaseFailOnFirstUse) {
    fs::path junk = folder / "junk.db";
    {
        // The fixed seed yields the same bytes on every run, so the test cannot pass or fail by
        // chance.
        std::mt19937 random(42);
        std::ofstream out(junk, std::ios::binary);
        for (int i = 0; i < 8192; ++i)
            out.put(static_cast<char>(random()));
    }
    SQLiteReader reader(junk);
    // On the same unreadable file hasTable answers false while query throws, so a false from
    // hasTable does not prove that the file is a sound database.
    EXPECT_FALSE(reader.hasTable("LOOKUPS"));
    auto failure = failureOf([&] { reader.query("SELECT * FROM LOOKUPS"); });
    EXPECT_EQ(failure, SQLiteReader::Failure::query("file is not a database"));
    EXPECT_STREQ(failure.what(), "query(\"file is not a database\")");
}

TEST_F(SQLiteReaderTest, PrepareFailureCarriesSQLiteMessage) {
    {
        FixtureDatabase db(folder / "a.db");
        db.exec("CREATE TABLE t (a)");
    }
    SQLiteReader reader(folder / "a.db");
    EXPECT_EQ(failureOf([&] { reader.query("SELECT b FROM t"); }),
              SQLiteReader::Failure::query("no such column: b"));
}

TEST_F(SQLiteReaderTest, DamagedPageHalfWayIsAFailureNotAShortResult) {
    fs::path file = folder / "damaged.db";
    {
        FixtureDatabase db(file);
        // The page size only takes effect if it is set before the first table is written. The
        // divisions by 4096 below rely on it.
        db.exec("PRAGMA page_size = 4096; CREATE TABLE t (v TEXT)");
        // One transaction around all the inserts spares a commit to disk for each of the 2000
        // rows.
        db.exec("BEGIN");
        for (int i = 0; i < 2000; ++i)
            db.run("INSERT INTO t VALUES (?)", {std::string(300, static_cast<char>('a' + i % 26))});
        db.exec("COMMIT");
    }
    auto pages = fs::file_size(file) / 4096;
    // 2000 rows of 300 bytes are 600,000 bytes, about 146 pages before any overhead, so the middle
    // page lies well away from the schema at the front.
    ASSERT_GT(pages, 100u);
    {
        // Scribble over a leaf page in the middle of the table.
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        // The whole-number division comes first, so the offset falls on a page boundary. Opening
        // with both in and out keeps the existing content; out alone would empty the file.
        out.seekp(static_cast<std::streamoff>(pages / 2 * 4096));
        std::string garbage(4096, '\xFF');
        out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    SQLiteReader reader(file);
    // The schema sits at the start of the file and is untouched, so the damage shows only once the
    // rows are read. The query must then throw and not return the rows gathered so far.
    EXPECT_TRUE(reader.hasTable("t"));
    auto failure = failureOf([&] { reader.query("SELECT v FROM t"); });
    EXPECT_EQ(failure.kind, SQLiteReader::Failure::Kind::query);
    EXPECT_EQ(failure.message, "database disk image is malformed");
}

TEST_F(SQLiteReaderTest, PathCharactersNeverBecomeURIParameters) {
    // Unescaped, these would end the path, add parameters ("vfs", "mode") or start a fragment.
    for (std::string name :
         {"a?vfs=nowhere.db", "b#fragment.db", "c%3Fvfs=nowhere.db", "d?mode=rwc&immutable=0.db"}) {
        // The directory carries the special characters too, since the whole path has to be escaped
        // and not just the file name. The first letter of the name keeps the four directories
        // apart.
        fs::path dir = folder / ("dir%25?#" + name.substr(0, 1));
        fs::create_directory(dir);
        fs::path file = dir / name;
        {
            FixtureDatabase db(file);
            db.exec("CREATE TABLE t (v); INSERT INTO t VALUES ('here')");
        }
        SQLiteReader reader(file);
        auto rows = reader.query("SELECT v FROM t");
        ASSERT_EQ(rows.size(), 1u) << name;
        // Finding the stored value shows that the reader opened this very file and not one with a
        // shortened name.
        EXPECT_EQ(rows[0].at("v"), "here");
        // Still read-only.
        EXPECT_EQ(failureOf([&] { reader.query("INSERT INTO t VALUES ('x')"); }).kind,
                  SQLiteReader::Failure::Kind::query);
    }
    // Slashes stay, while "?", "#" and "%" are escaped, so the only real question mark is the one
    // before immutable=1. Leaving "%" alone would let a name containing "%3F" turn into a question
    // mark.
    EXPECT_EQ(SQLiteReader::uri("/tmp/a?b#c%d"), "file:///tmp/a%3Fb%23c%25d?immutable=1");
    // A file that does not exist is not created through an injected mode.
    fs::path missing = folder / "new.db?mode=rwc";
    EXPECT_THROW(SQLiteReader reader(missing), SQLiteReader::Failure);
    // Both names are checked: new.db is what would appear if the rest were taken as a parameter,
    // and the full name is what would appear if opening created files.
    EXPECT_FALSE(fs::exists(folder / "new.db"));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(SQLiteReaderTest, ConnectionIsClosedOnceAndMovesWithTheReader) {
    {
        FixtureDatabase db(folder / "a.db");
        db.exec("CREATE TABLE t (v)");
    }
    SQLiteReader first(folder / "a.db");
    SQLiteReader second(std::move(first));
    // The moved-from reader holds no handle, so its destructor cannot close the connection that
    // second now owns.
    EXPECT_EQ(first.handle(), nullptr);
    EXPECT_NE(second.handle(), nullptr);
    EXPECT_TRUE(second.hasTable("t"));
    second.close();
    // A repeated close finds a null handle and does nothing. Afterwards hasTable answers false and
    // query throws, the same split as for an unreadable file.
    second.close();
    EXPECT_EQ(second.handle(), nullptr);
    EXPECT_FALSE(second.hasTable("t"));
    EXPECT_THROW(second.query("SELECT 1"), SQLiteReader::Failure);
}
