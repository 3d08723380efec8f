#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/Error.hpp"

struct sqlite3;

namespace quillmere {

// A read-only handle on an SQLite file: runs a statement and gives every row as a map from column name to
// text. Owns its connection and closes it exactly once (close() or the destructor); moving hands it on.
class SQLiteReader {
  public:
    // A failure carries SQLite's own message; what() is the plain rendering, e.g. cannotOpen("…").
    struct Failure : Error {
        enum class Kind { cannotOpen, query };
        Kind kind;
        std::string message;

        static Failure cannotOpen(std::string message);
        static Failure query(std::string message);

        bool operator==(const Failure& other) const { return kind == other.kind && message == other.message; }

      private:
        Failure(Kind kind, std::string message);
    };

    // Column name to value; a NULL value leaves its column out.
    using Row = std::map<std::string, std::string, std::less<>>;

    // Opens the file read-only and immutable. Throws Failure::cannotOpen.
    explicit SQLiteReader(const std::filesystem::path& url);
    SQLiteReader(SQLiteReader&& other) noexcept;
    SQLiteReader& operator=(SQLiteReader&& other) noexcept;
    SQLiteReader(const SQLiteReader&) = delete;
    SQLiteReader& operator=(const SQLiteReader&) = delete;
    ~SQLiteReader();

    // Closes the connection now; later calls do nothing. Queries after closing fail.
    void close() noexcept;

    // Runs one statement with the values bound to ?1, ?2, … in order. Throws Failure::query when the
    // statement cannot be prepared or a row cannot be read.
    std::vector<Row> query(std::string_view statement, const std::vector<std::string>& binding = {}) const;

    // Whether the database holds a table (not a view) of that name, compared case-insensitively.
    bool hasTable(std::string_view name) const noexcept;

    sqlite3* handle() const { return handle_; }

    // The "file:" URI that opens path read-only and immutable; "?", "#" and "%" in the path are escaped.
    static std::string uri(const std::filesystem::path& path);

  private:
    sqlite3* handle_ = nullptr;
};

} // namespace quillmere
