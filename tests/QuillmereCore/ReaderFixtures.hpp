/*
 * Each helper turns plain arguments into rows of a SQLite file, with Value letting a test put
 * NULL, a number or text where it needs one. FixtureDatabase owns the connection and the prepared
 * statements, and the add functions all insert through its run(). The create function of a reader
 * must come before its add functions, which otherwise fail on a missing table. For Kindle,
 * makeKindleDatabase() does the whole sequence and closes the file; for Kobo and PocketBook the
 * caller combines the steps. PrintTo stands apart and serves test failure messages.
 */
#pragma once

// Builds e-reader databases (Kindle, Kobo, PocketBook) in the shapes the parsers read, for tests and
// benchmarks. Header-only; needs SQLite.

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "QuillmereCore/ImportedLookup.hpp"

namespace quillmere {

// Readable test output for lookups.
inline void PrintTo(const ImportedLookup& lookup, std::ostream* out) {
    // Absent fields are left out altogether, so a missing sentence prints differently from an
    // empty one, which appears as sentence: "". GoogleTest finds PrintTo by argument-dependent
    // lookup, which is why it must stay in the namespace of ImportedLookup.
    auto optional = [&](const char* name, const std::optional<std::string>& value) {
        if (value) *out << ", " << name << ": \"" << *value << '"';
    };
    *out << "{word: \"" << lookup.word << '"';
    optional("sentence", lookup.sentence);
    optional("bookTitle", lookup.bookTitle);
    optional("author", lookup.author);
    if (lookup.lookedUpAt) *out << ", lookedUpAt: " << lookup.lookedUpAt->iso8601();
    *out << '}';
}

} // namespace quillmere

namespace quillmere::fixtures {

// A value to store: NULL, an integer, a real or a text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
// Default construction picks the first alternative, std::monostate, which run() binds as NULL.
inline const Value null{};
// Fixes the alternative to std::int64_t, so the number is bound as an SQLite integer and not as a
// real.
inline Value integer(std::int64_t value) {
    return Value(value);
}
inline Value textValue(std::string value) {
    return Value(std::move(value));
}

// A writable database for building fixtures. Statements are prepared once and reused.
class FixtureDatabase {
  public:
    // Opens the file as it is if it already exists; nothing is cleared. Creating the same tables
    // in it again then throws, so each fixture needs a fresh path.
    explicit FixtureDatabase(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            // The message belongs to the connection, so it is copied before the close. SQLite can
            // hand back a handle even when opening fails, and the destructor does not run for a
            // constructor that throws, so it has to be closed here.
            std::string message = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw std::runtime_error("fixture: cannot create " + file.string() + ": " + message);
        }
        // Fixtures need no durability: no syncs, no journal file beside the database.
        exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY");
    }
    // A copy would share the raw handles, and both owners would finalize and close them.
    FixtureDatabase(const FixtureDatabase&) = delete;
    FixtureDatabase& operator=(const FixtureDatabase&) = delete;
    ~FixtureDatabase() { close(); }

    // Can be called early, for example before a parser opens the file; the destructor's second
    // call then finds no statements and a null handle and does nothing.
    void close() {
        // Statements go first, because sqlite3_close() refuses to close a connection that still
        // has unfinalized ones. An entry left null by a failed prepare is harmless, as finalizing
        // null does nothing.
        for (auto& [sql, stmt] : statements_)
            sqlite3_finalize(stmt);
        statements_.clear();
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }

    // Runs one or more statements separated by semicolons, without parameters. The view is copied
    // into a string because SQLite expects a terminating zero that a string_view need not have.
    void exec(std::string_view sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // SQLite allocated the error text, so it is copied and freed before the throw.
            std::string message = error ? error : "unknown";
            sqlite3_free(error);
            throw std::runtime_error("fixture: " + message + " in: " + std::string(sql));
        }
    }

    // Runs one statement that returns no rows, with values bound to its question marks in order.
    // Statements are cached by their SQL text, so row data belongs in values: written into the
    // SQL, it would add a new cached statement for each row.
    void run(const std::string& sql, const std::vector<Value>& values) {
        // A reference to the map's own slot, so preparing the statement also stores it for the
        // next call.
        sqlite3_stmt*& stmt = statements_[sql];
        if (!stmt && sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error("fixture: " + std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        // A statement that has been stepped must be reset before SQLite accepts new bindings.
        // Clearing them as well makes a parameter beyond the end of values NULL instead of keeping
        // the value of the previous row.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
            int index = static_cast<int>(i + 1);
            const Value& value = values[i];
            if (auto* n = std::get_if<std::int64_t>(&value))
                sqlite3_bind_int64(stmt, index, *n);
            else if (auto* d = std::get_if<double>(&value))
                sqlite3_bind_double(stmt, index, *d);
            else if (auto* s = std::get_if<std::string>(&value))
                sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(stmt, index);
        }
        // A statement that yields a row stops with SQLITE_ROW instead and is reported as an error,
        // so SELECT does not belong here.
        if (sqlite3_step(stmt) != SQLITE_DONE)
            throw std::runtime_error("fixture: " + std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    }

    // The connection stays owned by this object; the pointer is null after close().
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

// --- Kindle: LOOKUPS, WORDS, BOOK_INFO ----------------------------------------------------------------

inline void createKindleTables(FixtureDatabase& db) {
    // The add functions below fill WORDS, BOOK_INFO and LOOKUPS; DICT_INFO and METADATA are
    // created but get no rows from them.
    db.exec(
        "CREATE TABLE WORDS (id TEXT PRIMARY KEY NOT NULL, word TEXT, stem TEXT, lang TEXT,"
        " category INTEGER DEFAULT 0, timestamp INTEGER DEFAULT 0, profileid TEXT);"
        "CREATE TABLE BOOK_INFO (id TEXT PRIMARY KEY NOT NULL, asin TEXT, guid TEXT, lang TEXT,"
        " title TEXT, authors TEXT);"
        "CREATE TABLE LOOKUPS (id TEXT PRIMARY KEY NOT NULL, word_key TEXT, book_key TEXT, dict_key TEXT,"
        " pos TEXT, usage TEXT, timestamp INTEGER DEFAULT 0);"
        "CREATE TABLE DICT_INFO (id TEXT PRIMARY KEY NOT NULL, asin TEXT, langin TEXT, langout TEXT);"
        "CREATE TABLE METADATA (id TEXT PRIMARY KEY NOT NULL, dsname TEXT, sscnt INTEGER, profileid TEXT);");
}

inline void addKindleWord(FixtureDatabase& db, const std::string& id, const Value& word, const Value& stem) {
    db.run("INSERT INTO WORDS (id, word, stem, lang) VALUES (?, ?, ?, 'en')", {id, word, stem});
}

inline void addKindleBook(FixtureDatabase& db, const std::string& id, const Value& title,
                          const Value& authors) {
    db.run("INSERT INTO BOOK_INFO (id, asin, guid, lang, title, authors) VALUES (?, ?, ?, 'en', ?, ?)",
           {id, "B00" + id, id, title, authors});
}

inline void addKindleLookup(FixtureDatabase& db, const std::string& id, const Value& wordKey,
                            const Value& bookKey, const Value& usage, const Value& timestamp) {
    // The tables declare no foreign keys, so a lookup may name a word or book that has no row, or
    // hold NULL for either.
    db.run("INSERT INTO LOOKUPS (id, word_key, book_key, dict_key, pos, usage, timestamp)"
           " VALUES (?, ?, ?, 'dict', '0', ?, ?)",
           {id, wordKey, bookKey, usage, timestamp});
}

// One lookup with its own WORDS row and, when it names a book, its own BOOK_INFO row.
struct KindleEntry {
    // The stem comes before the word here, while addKindleWord() takes the word first. Both are
    // Value, so swapping them in a braced list still compiles.
    Value stem;
    Value word;
    Value usage;
    Value timestamp;
    Value title;
    Value authors;
};

inline void makeKindleDatabase(const std::filesystem::path& file, const std::vector<KindleEntry>& entries) {
    FixtureDatabase db(file);
    createKindleTables(db);
    // One transaction for all rows spares SQLite a commit per insert. If an insert throws, the
    // connection closes without the COMMIT and the rows are rolled back.
    db.exec("BEGIN");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // The position keeps ids unique: entry 2 gives w2, b2 and l2, so two entries with the same
        // word still get separate WORDS rows.
        std::string key = std::to_string(i);
        addKindleWord(db, "w" + key, entry.word, entry.stem);
        // Either field is enough for a book. An empty text counts as present; only when both are
        // NULL is there no BOOK_INFO row, and the lookup's book_key is then NULL.
        bool hasBook = !std::holds_alternative<std::monostate>(entry.title) ||
                       !std::holds_alternative<std::monostate>(entry.authors);
        if (hasBook) addKindleBook(db, "b" + key, entry.title, entry.authors);
        addKindleLookup(db, "l" + key, "w" + key, hasBook ? Value("b" + key) : null, entry.usage,
                        entry.timestamp);
    }
    db.exec("COMMIT");
}

// --- Kobo: WordList, Bookmark, content ----------------------------------------------------------------

inline void createKoboTables(FixtureDatabase& db, bool wordList = true, bool bookmark = true) {
    // ContentType and MimeType may not be NULL, but they have defaults, which addKoboContent()
    // relies on by not naming them.
    db.exec("CREATE TABLE content (ContentID TEXT NOT NULL, ContentType TEXT NOT NULL DEFAULT '6',"
            " MimeType TEXT NOT NULL DEFAULT 'application/epub+zip', BookID TEXT, BookTitle TEXT, Title TEXT,"
            " Attribution TEXT, PRIMARY KEY (ContentID))");
    // The flags leave out WordList or Bookmark, giving a database that lacks that table; adding a
    // row of that kind then throws.
    if (wordList)
        db.exec("CREATE TABLE WordList (Text TEXT NOT NULL, VolumeId TEXT, DictSuffix TEXT, DateCreated TEXT,"
                " PRIMARY KEY (Text))");
    if (bookmark)
        db.exec("CREATE TABLE Bookmark (BookmarkID TEXT NOT NULL, VolumeID TEXT, ContentID TEXT,"
                " StartContainerPath TEXT, Text TEXT, Annotation TEXT, DateCreated TEXT, Type TEXT,"
                " PRIMARY KEY (BookmarkID))");
}

inline void addKoboContent(FixtureDatabase& db, const std::string& contentID, const Value& bookTitle,
                           const Value& title, const Value& attribution) {
    db.run("INSERT INTO content (ContentID, BookTitle, Title, Attribution) VALUES (?, ?, ?, ?)",
           {contentID, bookTitle, title, attribution});
}

inline void addKoboWord(FixtureDatabase& db, const std::string& text, const Value& volume,
                        const Value& created) {
    // Text is the primary key, so adding the same word a second time throws.
    db.run("INSERT INTO WordList (Text, VolumeId, DictSuffix, DateCreated) VALUES (?, ?, '-en', ?)",
           {text, volume, created});
}

inline void addKoboBookmark(FixtureDatabase& db, const std::string& id, const Value& volume,
                            const Value& text, const Value& annotation, const Value& created,
                            const Value& type) {
    // The volume is bound twice, as VolumeID and as ContentID, so a bookmark's content is the
    // volume itself.
    db.run("INSERT INTO Bookmark (BookmarkID, VolumeID, ContentID, StartContainerPath, Text, Annotation,"
           " DateCreated, Type) VALUES (?, ?, ?, 'span#kobo.1.1', ?, ?, ?, ?)",
           {id, volume, volume, text, annotation, created, type});
}

// --- PocketBook: Items, Tags, TagNames ----------------------------------------------------------------

inline void createPocketBookTables(FixtureDatabase& db) {
    // Titles, authors and quotations are not columns of Items but rows in Tags, each pointing to
    // its item and to a name in TagNames. The names are inserted here with fixed numbers.
    db.exec("CREATE TABLE TagNames (OID INTEGER PRIMARY KEY, TagName TEXT NOT NULL);"
            "CREATE TABLE Items (OID INTEGER PRIMARY KEY, ParentID INTEGER, TypeID INTEGER, State INTEGER,"
            " TimeAlt INTEGER, HashUUID TEXT);"
            "CREATE TABLE Tags (OID INTEGER PRIMARY KEY, ItemID INTEGER NOT NULL, TagID INTEGER NOT NULL,"
            " Val TEXT, TimeEdt INTEGER);"
            "INSERT INTO TagNames (OID, TagName) VALUES (1, 'doc.book-title'), (2, 'doc.authors'),"
            " (101, 'bm.quotation'), (102, 'bm.type'), (103, 'bm.color'), (104, 'bm.note');");
}

// These numbers must match the OIDs that createPocketBookTables() inserts into TagNames.
inline constexpr std::int64_t pocketBookTitleTag = 1;
inline constexpr std::int64_t pocketBookAuthorsTag = 2;
inline constexpr std::int64_t pocketBookQuotationTag = 101;
inline constexpr std::int64_t pocketBookTypeTag = 102;

inline void addPocketBookTag(FixtureDatabase& db, std::int64_t item, std::int64_t tag, const Value& value) {
    db.run("INSERT INTO Tags (ItemID, TagID, Val, TimeEdt) VALUES (?, ?, ?, 0)", {item, tag, value});
}

// A book item with its title and authors tags (each left out when null).
inline void addPocketBookBook(FixtureDatabase& db, std::int64_t oid, const Value& title,
                              const Value& authors) {
    // Books get TypeID 1 and ParentID 0. Books and bookmarks share the Items table, so an oid may
    // be used only once across both.
    db.run("INSERT INTO Items (OID, ParentID, TypeID, State, TimeAlt) VALUES (?, 0, 1, 0, 0)", {oid});
    if (!std::holds_alternative<std::monostate>(title)) addPocketBookTag(db, oid, pocketBookTitleTag, title);
    if (!std::holds_alternative<std::monostate>(authors))
        addPocketBookTag(db, oid, pocketBookAuthorsTag, authors);
}

// A bookmark item under a book, with its quotation and type tags (each left out when null).
inline void addPocketBookMark(FixtureDatabase& db, std::int64_t oid, std::int64_t book,
                              const Value& quotation, const Value& type, const Value& timeAlt) {
    // Bookmarks get TypeID 4 and are tied to their book through ParentID, which holds the book's
    // oid.
    db.run("INSERT INTO Items (OID, ParentID, TypeID, State, TimeAlt) VALUES (?, ?, 4, 0, ?)",
           {oid, book, timeAlt});
    if (!std::holds_alternative<std::monostate>(quotation))
        addPocketBookTag(db, oid, pocketBookQuotationTag, quotation);
    if (!std::holds_alternative<std::monostate>(type)) addPocketBookTag(db, oid, pocketBookTypeTag, type);
}

// The JSON a PocketBook stores in a quotation tag.
inline std::string pocketBookQuotation(std::string_view text) {
    std::string json = "{\"begin\":\"pbr:/word?page=1&offs=10\",\"text\":\"";
    for (char c : text) {
        // Quotes and backslashes would end or alter the JSON string, so they get a backslash in
        // front: a"b becomes a\"b. The bytes of multi-byte UTF-8 characters never equal either one
        // and pass through unchanged.
        if (c == '"' || c == '\\') json += '\\';
        json += c;
    }
    json += "\",\"end\":\"pbr:/word?page=1&offs=20\"}";
    return json;
}

} // namespace quillmere::fixtures
