#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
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

    // One result row: column name to value; a NULL value leaves its column out. A small flat map in column
    // order (rows have a handful of columns, and thousands of rows are read at once).
    class Row {
      public:
        using value_type = std::pair<std::string, std::string>;

        Row() = default;
        // A later entry of the same name replaces an earlier one.
        Row(std::initializer_list<value_type> entries) {
            for (const auto& [name, value] : entries)
                insert_or_assign(name, value);
        }

        void insert_or_assign(std::string name, std::string value);
        // The value of a column, or null when the row has none.
        const std::string* find(std::string_view name) const;
        std::string* find(std::string_view name);
        // Throws std::out_of_range when the row has no such column.
        const std::string& at(std::string_view name) const;
        bool contains(std::string_view name) const { return find(name) != nullptr; }

        void reserve(std::size_t columns) { entries_.reserve(columns); }
        void clear() { entries_.clear(); }
        std::size_t size() const { return entries_.size(); }
        bool empty() const { return entries_.empty(); }
        auto begin() const { return entries_.begin(); }
        auto end() const { return entries_.end(); }

        // The same names with the same values, in any order.
        bool operator==(const Row& other) const;

      private:
        std::vector<value_type> entries_;
    };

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

    // The same, row by row: body gets each row as it is read and may take its texts. Nothing is collected,
    // so a large result never sits in memory twice.
    void forEachRow(std::string_view statement, const std::vector<std::string>& binding,
                    const std::function<void(Row&)>& body) const;

    // Whether the database holds a table (not a view) of that name, compared case-insensitively.
    bool hasTable(std::string_view name) const noexcept;

    sqlite3* handle() const { return handle_; }

    // The "file:" URI that opens path read-only and immutable; "?", "#" and "%" in the path are escaped.
    static std::string uri(const std::filesystem::path& path);

  private:
    sqlite3* handle_ = nullptr;
};

} // namespace quillmere
