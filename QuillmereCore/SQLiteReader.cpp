#include "QuillmereCore/SQLiteReader.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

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

// Whether bytes are well-formed UTF-8 without a NUL; plain ASCII is checked eight bytes at a time.
bool isCleanUTF8(std::string_view bytes) {
    constexpr std::uint64_t highBits = 0x8080808080808080ull;
    constexpr std::uint64_t lowBits = 0x0101010101010101ull;
    auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    std::size_t i = 0;
    auto continuation = [&](std::size_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return at < n && s[at] >= low && s[at] <= high;
    };
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            // No byte with its high bit set, and no zero byte.
            if (((word & highBits) | ((word - lowBits) & ~word & highBits)) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char b = s[i];
        if (b == 0) return false;
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!continuation(i + 1)) return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            unsigned char low = b == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            unsigned char high = b == 0xED ? 0x9F : 0xBF; // no surrogates
            if (!continuation(i + 1, low, high) || !continuation(i + 2)) return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            unsigned char low = b == 0xF0 ? 0x90 : 0x80;  // no overlong forms
            unsigned char high = b == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
            if (!continuation(i + 1, low, high) || !continuation(i + 2) || !continuation(i + 3)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Text as it enters from SQLite: cut at the first NUL, invalid UTF-8 replaced. Most of what readers store
// needs neither, and is recognised quickly before the full treatment.
std::string enteringText(std::string_view bytes) {
    return isCleanUTF8(bytes) ? std::string(bytes) : text::sanitizedUTF8(bytes);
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

void SQLiteReader::Row::insert_or_assign(std::string name, std::string value) {
    if (auto* existing = find(name))
        *existing = std::move(value);
    else
        entries_.emplace_back(std::move(name), std::move(value));
}

bool SQLiteReader::Row::operator==(const Row& other) const {
    if (entries_.size() != other.entries_.size()) return false;
    for (const auto& [name, value] : entries_) {
        const std::string* theirs = other.find(name);
        if (!theirs || *theirs != value) return false;
    }
    return true;
}

const std::string* SQLiteReader::Row::find(std::string_view name) const {
    for (const auto& entry : entries_)
        if (entry.first == name) return &entry.second;
    return nullptr;
}

std::string* SQLiteReader::Row::find(std::string_view name) {
    for (auto& entry : entries_)
        if (entry.first == name) return &entry.second;
    return nullptr;
}

const std::string& SQLiteReader::Row::at(std::string_view name) const {
    if (auto* value = find(name)) return *value;
    throw std::out_of_range("no column " + std::string(name));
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

void SQLiteReader::forEachRow(std::string_view statement, const std::vector<std::string>& binding,
                              const std::function<void(Row&)>& body) const {
    if (!handle_) throw Failure::query("the database is closed");
    Statement prepared;
    // The text is passed with its length, so it needs no terminating NUL.
    if (sqlite3_prepare_v2(handle_, statement.data(), static_cast<int>(statement.size()), &prepared.stmt,
                           nullptr) != SQLITE_OK)
        throw Failure::query(errorMessage(handle_));
    if (!prepared.stmt) return; // an empty statement
    for (std::size_t i = 0; i < binding.size(); ++i)
        sqlite3_bind_text(prepared.stmt, static_cast<int>(i + 1), binding[i].c_str(), -1, SQLITE_TRANSIENT);

    int columns = sqlite3_column_count(prepared.stmt);
    // Column names do not change between the rows of a read-only, immutable database: read them once.
    std::vector<std::optional<std::string>> names;
    Row row;
    int rc;
    while ((rc = sqlite3_step(prepared.stmt)) == SQLITE_ROW) {
        if (names.empty()) {
            for (int column = 0; column < columns; ++column) {
                const char* name = sqlite3_column_name(prepared.stmt, column);
                names.push_back(name ? std::optional<std::string>(text::sanitizedUTF8(name)) : std::nullopt);
            }
        }
        row.clear();
        row.reserve(static_cast<std::size_t>(columns)); // after a move the row starts empty again
        for (int column = 0; column < columns; ++column) {
            auto* value = reinterpret_cast<const char*>(sqlite3_column_text(prepared.stmt, column));
            if (!names[column] || !value) continue;
            auto length = static_cast<std::size_t>(sqlite3_column_bytes(prepared.stmt, column));
            // A later column of the same name replaces an earlier one.
            row.insert_or_assign(*names[column], enteringText(std::string_view(value, length)));
        }
        body(row);
    }
    // A read error half-way (a damaged page, say) must not pass for the end of the rows.
    if (rc != SQLITE_DONE) throw Failure::query(errorMessage(handle_));
}

std::vector<SQLiteReader::Row> SQLiteReader::query(std::string_view statement,
                                                   const std::vector<std::string>& binding) const {
    std::vector<Row> rows;
    forEachRow(statement, binding, [&](Row& row) { rows.push_back(std::move(row)); });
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
