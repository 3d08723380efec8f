#pragma once

// Inside the object layer: one SQLite connection with a statement cache, and the state a container shares
// with its contexts.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "QuillmereData/ModelContainer.hpp"

namespace quillmere::detail {

// A prepared statement; reset on destruction when borrowed from the cache.
class Statement {
  public:
    Statement() = default;
    Statement(sqlite3_stmt* statement, bool owned)
        : statement_(statement), owned_(owned) {}
    Statement(Statement&& other) noexcept
        : statement_(other.statement_), owned_(other.owned_) {
        other.statement_ = nullptr;
    }
    Statement& operator=(Statement&&) = delete;
    ~Statement();
    sqlite3_stmt* get() const { return statement_; }

  private:
    sqlite3_stmt* statement_ = nullptr;
    bool owned_ = false;
};

class Connection {
  public:
    // Opens the store at `name` (a path, or a memdb URI) and sets it up for use.
    Connection(const std::string& name, bool isMemory);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* get() const { return db_; }
    void execute(const char* sql);
    // A cached statement for SQL text that is used again and again.
    Statement cached(const std::string& sql);
    Statement prepare(const std::string& sql);
    // Steps once; true when a row is ready. Throws on error.
    bool step(sqlite3_stmt* statement);
    [[noreturn]] void fail(int code) const;

  private:
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// The identifier text of a column or table: always double quoted.
std::string sqlName(std::string_view name);

// The SQL of one entity. Columns: pk, the properties in schema order, then one column per to-one end.
struct EntitySQL {
    std::string selectColumns; // "t0.pk, t0.\"name\", ..."
    std::string table;         // quoted
    std::string insert;        // plain
    std::string upsert;        // for an entity with a unique column: a merge into its row, RETURNING pk
    std::string update;
    std::string remove;
    std::string selectByRow;
    std::vector<int> toOnes;   // relationship indices of the foreign-key columns, in column order
};

struct ContainerState {
    const Schema* schema = nullptr;
    std::string connectionName; // the path, or the memdb URI
    bool isMemory = false;
    std::optional<std::filesystem::path> url;
    std::unique_ptr<Connection> keeper; // keeps a memory store alive, and the file in WAL mode
    int lockDescriptor = -1;
    std::unique_ptr<std::atomic<std::int64_t>[]> lastRow; // per entity, rows are allocated above it

    std::mutex mutex; // guards what follows
    ModelContainer::MainExecutor executor;
    std::vector<std::function<void()>> queued;
    std::map<std::uint64_t, ModelContainer::SaveObserver> observers;
    std::uint64_t nextObserver = 1;
    std::atomic<ModelContext*> mainContext = nullptr;
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<EntitySQL> sql; // per entity, in schema order

    ~ContainerState();
    std::int64_t allocateRow(const EntityDescription& entity) {
        return lastRow[static_cast<std::size_t>(entity.index)].fetch_add(1) + 1;
    }
    // Queues the event for the main thread.
    void publish(SaveEvent event, const ModelContext* source, const std::shared_ptr<ContainerState>& self);
    // Hands work to the main executor, or queues it for processPendingEvents() when there is none.
    void enqueue(std::function<void()> work);
};

// Maps a SQLite result to the context's failure.
ModelContext::Failure contextFailure(int code, const std::string& detail);

} // namespace quillmere::detail
