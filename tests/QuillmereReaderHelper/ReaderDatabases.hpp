/*
 * Each maker function creates a fresh SQLite file through Database, declares one reader format's
 * tables with exec, gathers rows of optional texts in memory and writes them with insert, one
 * transaction per call. The Database is a local variable, so its destructor has closed the file by
 * the time the maker returns and a test can copy or scan it. Keys, dates and words come from loop
 * counters, so the contents depend only on the arguments and a test can work out what to expect.
 * Failures to open, prepare or run a statement are thrown as std::runtime_error.
 */
#pragma once

// Builds small e-reader databases with SQLite, laid out as the readers lay them out.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmere::testing {

// A distinct all-letter word of three letters or more for every number ("qua", "qub", ...), for readers that
// keep only letters.
inline std::string letterWord(int number) {
    std::string word;
    // Base-26 digits come out lowest first, so each goes in front of the last. The loop runs once
    // even for zero: 0 gives "qua", while 27 gives 'b', then 27 / 26 = 1 gives another 'b', hence
    // "qubb". The number must not be negative, or the remainder would fall below 'a'.
    do {
        word.insert(word.begin(), static_cast<char>('a' + number % 26));
        number /= 26;
    } while (number > 0);
    return "qu" + word;
}

class Database {
  public:
    // Starts from an empty file. Missing parent folders are made, so a nested path works at once,
    // and an earlier file is removed because CREATE TABLE would fail on tables left in it.
    // Removing a path that does not exist is no error.
    explicit Database(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::remove(path);
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot create " + path.string());
    }
    // Closing also rolls back a transaction left open when insert throws on a bad row.
    ~Database() { sqlite3_close(db_); }
    // The object owns the connection; a copy would close the same handle twice.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // One call may hold several statements separated by semicolons, which is how the makers create
    // all their tables at once.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The text is copied first, because sqlite3_free releases the buffer SQLite allocated
            // for it.
            std::string message = error ? error : "sqlite error";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }

    // Runs sql once per row, binding the texts (an absent one as NULL).
    void insert(const std::string& sql, const std::vector<std::vector<std::optional<std::string>>>& rows) {
        // Compiled once and reused for each row. The table must already exist, since preparing
        // resolves its names, and only the first statement in sql is compiled.
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        // One transaction around the loop spares SQLite a commit for each row, which matters for
        // databases with many words.
        exec("BEGIN");
        for (const auto& row : rows) {
            // A reset makes the statement runnable again but keeps its bindings, so a row shorter
            // than the placeholder list would inherit values from the row before.
            sqlite3_reset(statement);
            for (std::size_t i = 0; i < row.size(); ++i) {
                // SQLite numbers its parameters from 1. Numbers are bound as text too: a column
                // declared INTEGER stores "1600000000" as an integer.
                int index = static_cast<int>(i) + 1;
                if (row[i])
                    sqlite3_bind_text(statement, index, row[i]->c_str(), -1, SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(statement, index);
            }
            // A row that breaks a constraint, such as a repeated primary key, ends here and
            // nothing of this call is committed.
            if (sqlite3_step(statement) != SQLITE_DONE) {
                sqlite3_finalize(statement);
                throw std::runtime_error(sqlite3_errmsg(db_));
            }
        }
        exec("COMMIT");
        sqlite3_finalize(statement);
    }

  private:
    sqlite3* db_ = nullptr;
};

// An absent field is written as NULL. Without a title the lookup gets no book at all, and its
// authors are not stored.
struct KindleLookup {
    std::string word;
    std::string stem;
    std::optional<std::string> usage;
    std::optional<std::string> title;
    std::optional<std::string> authors;
    std::int64_t timestampMilliseconds = 0;
};

// A Kindle vocabulary database (tables LOOKUPS, WORDS, BOOK_INFO).
inline void makeKindleDatabase(const std::filesystem::path& path, const std::vector<KindleLookup>& lookups) {
    Database db(path);
    db.exec(
        "CREATE TABLE WORDS (id TEXT PRIMARY KEY NOT NULL UNIQUE, word TEXT, stem TEXT, lang TEXT, "
        "category INTEGER DEFAULT 0, timestamp INTEGER DEFAULT 0, profileid TEXT);"
        "CREATE TABLE LOOKUPS (id TEXT PRIMARY KEY NOT NULL, word_key TEXT, book_key TEXT, dict_key TEXT, "
        "pos TEXT, usage TEXT, timestamp INTEGER DEFAULT 0);"
        "CREATE TABLE BOOK_INFO (id TEXT PRIMARY KEY NOT NULL, asin TEXT, guid TEXT, lang TEXT, title TEXT, "
        "authors TEXT);");
    std::vector<std::vector<std::optional<std::string>>> words, books, rows;
    std::vector<std::string> seenBooks;
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        const auto& lookup = lookups[i];
        // The index keeps the primary key unique when the same word is looked up twice:
        // "en:ember:0" and "en:ember:1".
        std::string wordKey = "en:" + lookup.word + ":" + std::to_string(i);
        words.push_back({wordKey, lookup.word, lookup.stem, std::string("en")});
        std::optional<std::string> bookKey;
        // Books are keyed by title alone, so two lookups with one title share a BOOK_INFO row and
        // the authors of the first one stand. Adding the row twice would break the primary key.
        if (lookup.title) {
            bookKey = "book:" + *lookup.title;
            bool seen = false;
            for (const auto& known : seenBooks)
                seen = seen || known == *bookKey;
            if (!seen) {
                seenBooks.push_back(*bookKey);
                books.push_back({*bookKey, std::string("B00"), std::string("guid"), std::string("en"),
                                 lookup.title, lookup.authors});
            }
        }
        // The list position makes the lookup's key, and a lookup without a title keeps a NULL
        // book_key.
        rows.push_back({"lookup:" + std::to_string(i), wordKey, bookKey, std::string("dict"),
                        std::string("0"), lookup.usage, std::to_string(lookup.timestampMilliseconds)});
    }
    db.insert("INSERT INTO WORDS (id, word, stem, lang) VALUES (?, ?, ?, ?)", words);
    db.insert("INSERT INTO BOOK_INFO (id, asin, guid, lang, title, authors) VALUES (?, ?, ?, ?, ?, ?)",
              books);
    db.insert("INSERT INTO LOOKUPS (id, word_key, book_key, dict_key, pos, usage, timestamp) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)",
              rows);
}

// A Kindle database of `count` distinct words spread over `books` books.
inline void makeKindleDatabase(const std::filesystem::path& path, int count, int books = 20) {
    // Lookup i belongs to book i % books and is i seconds after the base time: with 20 books, i =
    // 44 falls in "Kindle Book 4", 44,000 ms later. books must not be zero when count is positive.
    std::vector<KindleLookup> lookups;
    for (int i = 0; i < count; ++i)
        lookups.push_back({"word" + std::to_string(i), "word" + std::to_string(i),
                           "A sentence with word" + std::to_string(i) + " in it.",
                           "Kindle Book " + std::to_string(i % books), "An Author",
                           1'600'000'000'000 + static_cast<std::int64_t>(i) * 1000});
    makeKindleDatabase(path, lookups);
}

// A Kobo database with `count` saved words (tables WordList, Bookmark, content).
inline void makeKoboDatabase(const std::filesystem::path& path, int count, int books = 20) {
    Database db(path);
    db.exec(
        "CREATE TABLE content (ContentID TEXT PRIMARY KEY, ContentType INTEGER, Title TEXT, BookTitle TEXT, "
        "Attribution TEXT);"
        "CREATE TABLE WordList (Text TEXT PRIMARY KEY, VolumeId TEXT, DictSuffix TEXT, DateCreated TEXT);"
        "CREATE TABLE Bookmark (BookmarkID TEXT PRIMARY KEY, VolumeID TEXT, ContentID TEXT, Text TEXT, "
        "Annotation TEXT, DateCreated TEXT, Type TEXT);");
    std::vector<std::vector<std::optional<std::string>>> content, words;
    // Each book gets its row even if count is too small to give it a word. Bookmark stays empty.
    for (int b = 0; b < books; ++b)
        content.push_back({"file:///mnt/onboard/book" + std::to_string(b) + ".epub", std::string("6"),
                           "Kobo Book " + std::to_string(b), std::nullopt, std::string("A Writer")});
    // Months run from 01 to 09 and days from 10 to 19, so each date is valid: i = 12 gives
    // "2023-04-12T10:20:30Z". Dates repeat after 90 words; the words themselves, being the primary
    // key, do not.
    for (int i = 0; i < count; ++i)
        words.push_back(
            {"kobo" + std::to_string(i), "file:///mnt/onboard/book" + std::to_string(i % books) + ".epub",
             std::string("-en"),
             "2023-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "T10:20:30Z"});
    db.insert(
        "INSERT INTO content (ContentID, ContentType, Title, BookTitle, Attribution) VALUES (?, ?, ?, ?, ?)",
        content);
    db.insert("INSERT INTO WordList (Text, VolumeId, DictSuffix, DateCreated) VALUES (?, ?, ?, ?)", words);
}

// A PocketBook database with `count` highlights (tables Items, Tags, TagNames).
inline void makePocketBookDatabase(const std::filesystem::path& path, int count, int books = 20) {
    Database db(path);
    db.exec("CREATE TABLE TagNames (OID INTEGER PRIMARY KEY, TagName TEXT);"
            "CREATE TABLE Items (OID INTEGER PRIMARY KEY, ParentID INTEGER, TypeID INTEGER, State INTEGER, "
            "TimeAlt INTEGER);"
            "CREATE TABLE Tags (OID INTEGER PRIMARY KEY, ItemID INTEGER, TagID INTEGER, Val TEXT, TimeEdt "
            "INTEGER);"
            "INSERT INTO TagNames (OID, TagName) VALUES (101, 'bm.quotation'), (102, 'bm.type'), "
            "(103, 'doc.book-title'), (104, 'doc.authors');");
    std::vector<std::vector<std::optional<std::string>>> items, tags;
    // One counter numbers the tags of books and highlights alike, as OID must be unique across the
    // table.
    int tag = 1;
    // Books take the OIDs from 1 upwards and highlights those from 100000, so the two ranges stay
    // apart while there are fewer than 100000 books.
    for (int b = 0; b < books; ++b) {
        std::string book = std::to_string(b + 1);
        items.push_back(
            {book, std::string("0"), std::string("1"), std::string("0"), std::string("1600000000")});
        tags.push_back({std::to_string(tag++), book, std::string("103"), "PocketBook Book " + book});
        tags.push_back({std::to_string(tag++), book, std::string("104"), std::string("A Poet")});
    }
    for (int i = 0; i < count; ++i) {
        std::string item = std::to_string(100000 + i);
        // A highlight points to its book through ParentID: with 20 books, i = 27 becomes item
        // 100027 under book 8.
        items.push_back({item, std::to_string(1 + i % books), std::string("4"), std::string("0"),
                         std::to_string(1'600'000'000 + i)});
        // The quotation is stored as JSON. letterWord yields only lowercase letters here, so
        // nothing needs escaping.
        tags.push_back(
            {std::to_string(tag++), item, std::string("101"), "{\"text\":\"" + letterWord(i) + "\"}"});
        tags.push_back({std::to_string(tag++), item, std::string("102"), std::string("highlight")});
    }
    db.insert("INSERT INTO Items (OID, ParentID, TypeID, State, TimeAlt) VALUES (?, ?, ?, ?, ?)", items);
    db.insert("INSERT INTO Tags (OID, ItemID, TagID, Val) VALUES (?, ?, ?, ?)", tags);
}

} // namespace quillmere::testing
