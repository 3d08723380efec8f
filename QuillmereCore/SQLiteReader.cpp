#include "QuillmereCore/SQLiteReader.hpp"

#include <sqlite3.h>

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

std::string render(SQLiteReader::Failure::Kind kind, const std::string& message) {
    std::string name = kind == SQLiteReader::Failure::Kind::cannotOpen ? "cannotOpen" : "query";
    return name + "(\"" + message + "\")";
}

std::string errorMessage(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? text::sanitizedUTF8(message) : "unknown";
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

} // namespace

SQLiteReader::Failure::Failure(Kind kind, std::string message)
    : Error(render(kind, message))
    , kind(kind)
    , message(std::move(message)) {}

SQLiteReader::Failure SQLiteReader::Failure::cannotOpen(std::string message) {
    return Failure(Kind::cannotOpen, std::move(message));
}

SQLiteReader::Failure SQLiteReader::Failure::query(std::string message) {
    return Failure(Kind::query, std::move(message));
}

std::string SQLiteReader::uri(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::string& raw = path.native();
    // An absolute path gets an empty authority, so a path that starts with "//" is never read as a host.
    std::string out = path.is_absolute() ? "file://" : "file:";
    out.reserve(out.size() + raw.size() + 16);
    for (char c : raw) {
        if (c == '?' || c == '#' || c == '%') {
            auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += "?immutable=1";
    return out;
}

SQLiteReader::SQLiteReader(const std::filesystem::path& url) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(uri(url).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc == SQLITE_OK && db) {
        handle_ = db;
        return;
    }
    std::string message = (rc != SQLITE_OK && db) ? errorMessage(db) : "unknown";
    sqlite3_close(db);
    throw Failure::cannotOpen(std::move(message));
}

SQLiteReader::SQLiteReader(SQLiteReader&& other) noexcept
    : handle_(other.handle_) {
    other.handle_ = nullptr;
}

SQLiteReader& SQLiteReader::operator=(SQLiteReader&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

SQLiteReader::~SQLiteReader() {
    close();
}

void SQLiteReader::close() noexcept {
    if (!handle_) return;
    sqlite3_close(handle_);
    handle_ = nullptr;
}

std::vector<SQLiteReader::Row> SQLiteReader::query(std::string_view statement,
                                                   const std::vector<std::string>& binding) const {
    if (!handle_) throw Failure::query("the database is closed");
    Statement prepared;
    // The text is passed with its length, so it needs no terminating NUL.
    if (sqlite3_prepare_v2(handle_, statement.data(), static_cast<int>(statement.size()), &prepared.stmt,
                           nullptr) != SQLITE_OK)
        throw Failure::query(errorMessage(handle_));
    if (!prepared.stmt) return {}; // an empty statement
    for (std::size_t i = 0; i < binding.size(); ++i)
        sqlite3_bind_text(prepared.stmt, static_cast<int>(i + 1), binding[i].c_str(), -1, SQLITE_TRANSIENT);

    std::vector<Row> rows;
    int columns = sqlite3_column_count(prepared.stmt);
    int rc;
    while ((rc = sqlite3_step(prepared.stmt)) == SQLITE_ROW) {
        Row row;
        for (int column = 0; column < columns; ++column) {
            const char* name = sqlite3_column_name(prepared.stmt, column);
            auto* value = reinterpret_cast<const char*>(sqlite3_column_text(prepared.stmt, column));
            if (!name || !value) continue;
            auto length = static_cast<std::size_t>(sqlite3_column_bytes(prepared.stmt, column));
            // A later column of the same name replaces an earlier one.
            row.insert_or_assign(text::sanitizedUTF8(name),
                                 text::sanitizedUTF8(std::string_view(value, length)));
        }
        rows.push_back(std::move(row));
    }
    // A read error half-way (a damaged page, say) must not pass for the end of the rows.
    if (rc != SQLITE_DONE) throw Failure::query(errorMessage(handle_));
    return rows;
}

bool SQLiteReader::hasTable(std::string_view name) const noexcept {
    try {
        return !query("SELECT 1 FROM sqlite_master WHERE type='table' AND lower(name)=lower(?) LIMIT 1",
                      {std::string(name)})
                    .empty();
    } catch (...) {
        return false;
    }
}

} // namespace quillmere
