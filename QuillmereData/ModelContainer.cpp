/*
 * Opens a library store, refuses files that do not fit the schema, and gives out the contexts that
 * work on it. The constructor derives each entity's SQL from the schema, locks and checks the
 * file, lets SQLite open it, checks it again as a database, and only then writes to it and makes
 * the main context. That order matters: a refused file must be left as it was. The container and
 * its contexts are built on one shared state, whose mutex guards the save observers and the queue
 * of work for the main thread.
 */
#include "QuillmereData/ModelContainer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/detail/StoreConnection.hpp"

namespace quillmere {

using detail::sqlName;
using Kind = ModelContainer::Failure::Kind;

namespace {

// Types without a case of their own are stored as TEXT.
const char* columnType(ValueType type) {
    switch (type) {
    case ValueType::integer:
    case ValueType::boolean: return "INTEGER";
    case ValueType::real:
    case ValueType::date: return "REAL";
    case ValueType::bytes: return "BLOB";
    default: return "TEXT";
    }
}

// The delete rule is read from the other side: a child's row goes with its parent when the
// parent's relationship back to it cascades. A negative inverse means there is no such side, so
// the reference is only cleared.
bool cascades(const RelationshipDescription& toOne) {
    return toOne.inverse >= 0 &&
           toOne.target().relationships[static_cast<std::size_t>(toOne.inverse)].deleteRule == DeleteRule::cascade;
}

// All statements share one column order: the properties as declared, then the to-one
// relationships. With two columns, insert takes pk as parameter 1 and the values as 2 and 3, while
// update takes the values as 1 and 2 and pk as 3. Code that binds or reads by position depends on
// this.
detail::EntitySQL entitySQL(const EntityDescription& entity) {
    detail::EntitySQL sql;
    sql.table = sqlName(entity.name);
    std::vector<std::string> columns;
    for (const auto& p : entity.properties) columns.push_back(sqlName(p.name));
    for (std::size_t r = 0; r < entity.relationships.size(); ++r) {
        // A to-many relationship has no column here; the rows on its other side hold the
        // reference.
        if (entity.relationships[r].isToMany) continue;
        sql.toOnes.push_back(static_cast<int>(r));
        columns.push_back(sqlName(entity.relationships[r].name));
    }
    sql.selectColumns = "t0.pk";
    std::string names = "pk", marks = "?", assignments, upsert;
    for (const auto& c : columns) {
        sql.selectColumns += ", t0." + c;
        names += ", " + c;
        marks += ", ?";
        assignments += (assignments.empty() ? "" : ", ") + c + " = ?";
        upsert += (upsert.empty() ? "" : ", ") + c + " = excluded." + c;
    }
    sql.insert = "INSERT INTO " + sql.table + " (" + names + ") VALUES (" + marks + ")";
    // On a clash of the unique value the existing row keeps its pk and takes the new values, so
    // RETURNING pk is needed to learn which row was written.
    if (auto u = entity.uniqueProperty()) {
        sql.upsert = sql.insert + " ON CONFLICT(" + sqlName(entity.properties[static_cast<std::size_t>(*u)].name) +
                     ") DO UPDATE SET " + upsert + " RETURNING pk";
    }
    sql.update = "UPDATE " + sql.table + " SET " + assignments + " WHERE pk = ?";
    sql.remove = "DELETE FROM " + sql.table + " WHERE pk = ?";
    sql.selectByRow = "SELECT " + sql.selectColumns + " FROM " + sql.table + " t0 WHERE t0.pk = ?";
    return sql;
}

// Tables may refer to ones created further down: SQLite looks up the parent table of a foreign key
// when rows change, not when the table is created.
std::string createStatements(const Schema& schema) {
    std::string out;
    for (const auto* entity : schema.entities()) {
        out += "CREATE TABLE " + sqlName(entity->name) + " (pk INTEGER PRIMARY KEY";
        std::vector<std::string> indexes;
        for (const auto& p : entity->properties) {
            out += ", " + sqlName(p.name) + " " + columnType(p.type);
            if (!p.isOptional) out += " NOT NULL";
            if (p.defaultSQL) out += " DEFAULT " + *p.defaultSQL;
            if (p.isUnique) out += " UNIQUE";
            if (p.isIndexed) indexes.push_back(p.name);
        }
        for (const auto& r : entity->relationships) {
            if (r.isToMany) continue;
            out += ", " + sqlName(r.name) + " INTEGER REFERENCES " + sqlName(r.target().name) + "(pk) ON DELETE " +
                   (cascades(r) ? "CASCADE" : "SET NULL");
            // SQLite does not index foreign keys by itself; without this, deleting a parent row
            // would scan the whole child table.
            indexes.push_back(r.name);
        }
        out += ");\n";
        for (const auto& column : indexes) {
            out += "CREATE INDEX " + sqlName(entity->name + "_" + column) + " ON " + sqlName(entity->name) + "(" +
                   sqlName(column) + ");\n";
        }
    }
    return out;
}

// The bytes 0, 0, 1, 2 give 258. The casts come before the shifts because a byte promotes to a
// signed int, where a shift by 24 could reach the sign bit.
std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Whether a log with at least one frame lies beside the store: SQLite reads the store through it.
bool hasLog(const std::filesystem::path& path) {
    constexpr off_t walHeaderSize = 32;
    struct stat info {};
    return ::stat((path.string() + "-wal").c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > walHeaderSize;
}

// Refuses, before SQLite reads it, a file that is not an SQLite database or whose pages were cut off. A file
// with a log beside it may be shorter than its header says (a checkpoint writes page 1 first, and a crash can
// stop it there); SQLite reads the missing pages from the log, and refuses the file itself when they are not.
void checkHeader(int fd, const std::filesystem::path& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw ModelContainer::Failure(Kind::cannotOpen, "The library “" + path.filename().string() +
                                                            "” could not be read: " + filesystem::describe(errno) + ".");
    }
    if (!S_ISREG(info.st_mode)) {
        throw ModelContainer::Failure(Kind::notAStore, "The library “" + path.filename().string() + "” is not a file.");
    }
    // An empty file passes as a new store: checkStore will find version 0 and no tables, and
    // prepareStore will create them.
    if (info.st_size == 0) return;
    unsigned char header[100];
    ssize_t got = ::pread(fd, header, sizeof header, 0);
    auto notAStore = [&](const std::string& why) {
        return ModelContainer::Failure(Kind::notAStore, "The file “" + path.filename().string() +
                                                            "” is not a Quillmere library (" + why + ").");
    };
    // Sixteen bytes are compared: the fifteen characters and the terminating zero, which is part
    // of the signature. A file shorter than 100 bytes fails on the length.
    if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) {
        throw notAStore("it is not a database");
    }
    // Two bytes cannot hold 65536, so the format writes that size as 1. The bytes 16 and 0 give
    // 4096.
    std::uint32_t pageSize = (std::uint32_t(header[16]) << 8) | header[17];
    if (pageSize == 1) pageSize = 65536;
    std::uint32_t pages = bigEndian32(header + 28);
    // The page count in the header counts only when the two change counters agree; an older writer
    // may have left it out of date. Ten pages of 4096 bytes then need a file of at least 40960
    // bytes. The product is taken in 64 bits, as it can exceed 32.
    if (bigEndian32(header + 92) == bigEndian32(header + 24) && pages > 0 &&
        static_cast<std::uint64_t>(info.st_size) < std::uint64_t(pages) * pageSize && !hasLog(path)) {
        throw notAStore("it is cut short");
    }
}

// Gives 0 both for no row and for NULL, which is what MAX(pk) yields on an empty table.
std::int64_t integerResult(detail::Connection& connection, const std::string& sql) {
    auto statement = connection.prepare(sql);
    if (!connection.step(statement.get())) return 0;
    return sqlite3_column_int64(statement.get(), 0);
}

// Refuses a file that is not a store of this schema, reading it without writing anything, and gives its schema
// version. Until it is known to be a store, closing must not fold a log beside it into it either.
std::int64_t checkStore(detail::ContainerState& state) {
    const Schema& schema = *state.schema;
    auto& connection = *state.keeper;
    sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    std::int64_t version = integerResult(connection, "PRAGMA user_version");
    std::set<std::string> tables;
    {
        auto statement = connection.prepare("SELECT name FROM sqlite_schema WHERE type = 'table'");
        while (connection.step(statement.get())) {
            tables.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
        }
    }
    std::string name = state.url ? state.url->filename().string() : std::string("in memory");
    if (version > schema.version()) {
        throw ModelContainer::Failure(Kind::newerVersion, "The library “" + name +
                                                              "” was made by a newer version of Quillmere and cannot be opened.");
    }
    // Version 0 is what SQLite reports for a file that never had one set: without tables it is a
    // new store, with tables it belongs to something else.
    if (version == 0 && !tables.empty()) {
        throw ModelContainer::Failure(Kind::notAStore, "The file “" + name + "” holds another program's database.");
    }
    if (version != 0) {
        for (const auto* entity : schema.entities()) {
            if (!tables.count(entity->name)) {
                throw ModelContainer::Failure(Kind::notAStore, "The library “" + name + "” is incomplete: it has no " +
                                                                   entity->name + " table.");
            }
        }
    }
    // Reached only by an accepted store; each throw above leaves folding at close switched off.
    sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    return version;
}

// Sets up a file that checkStore accepted: WAL mode, the tables of a new store, the rows in use.
void prepareStore(detail::ContainerState& state, std::int64_t version) {
    const Schema& schema = *state.schema;
    auto& connection = *state.keeper;
    if (!state.isMemory) {
        // SQLite cannot enter WAL mode inside a transaction, so this precedes BEGIN.
        auto statement = connection.prepare("PRAGMA journal_mode = WAL");
        connection.step(statement.get());
    }
    if (version == 0) {
        // The tables and the version are committed together. If the process stops halfway, the
        // file still has version 0 and no tables, and the next opening takes it as new.
        connection.execute("BEGIN IMMEDIATE");
        try {
            connection.execute(createStatements(schema).c_str());
            connection.execute(("PRAGMA user_version = " + std::to_string(schema.version())).c_str());
            connection.execute("COMMIT");
        } catch (...) {
            // Called directly, with its result ignored, so that the first error is the one passed
            // on.
            sqlite3_exec(connection.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    // One counter for each entity, found by entity->index, which must lie below the number of
    // entities. It starts at the highest pk in use: 7 for rows 1, 2 and 7, and 0 for an empty
    // table.
    state.lastRow = std::make_unique<std::atomic<std::int64_t>[]>(schema.entities().size());
    for (const auto* entity : schema.entities()) {
        state.lastRow[static_cast<std::size_t>(entity->index)] =
            integerResult(connection, "SELECT MAX(pk) FROM " + sqlName(entity->name));
    }
}

// The files SQLite keeps beside a store in WAL mode: its log and the log's index.
constexpr std::array<const char*, 2> companionSuffixes{"-wal", "-shm"};

std::array<bool, 2> companionsOf(const std::filesystem::path& path) {
    std::array<bool, 2> present{};
    for (std::size_t i = 0; i < companionSuffixes.size(); ++i) {
        std::error_code ignored;
        // Looks at the link itself, so a dangling symbolic link also counts as present and is not
        // removed later.
        present[i] = std::filesystem::exists(std::filesystem::symlink_status(path.string() + companionSuffixes[i], ignored));
    }
    return present;
}

// Leaves a refused file's folder as it was found. Reading a file in WAL mode makes SQLite create the log and its
// index beside it. When neither was there, closing as usual folds nothing (nothing was written) and removes
// both, as SQLite does once no other connection uses them. Otherwise nothing may be folded into the file: the
// close leaves everything, and what it added is removed after it.
void leaveAsFound(detail::ContainerState& state, const std::array<bool, 2>& before) {
    const bool hadCompanions = before[0] || before[1];
    // The keeper is null when opening the connection itself failed.
    const bool closesAsUsual = state.keeper && !hadCompanions;
    if (closesAsUsual) sqlite3_db_config(state.keeper->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // Closing comes before the removal below, while SQLite might still be using the files.
    state.keeper.reset();
    if (closesAsUsual) return;
    for (std::size_t i = 0; i < companionSuffixes.size(); ++i) {
        std::error_code ignored;
        if (!before[i]) std::filesystem::remove(state.url->string() + companionSuffixes[i], ignored);
    }
}

} // namespace

ModelContainer::ModelContainer(const Schema& schema, Configuration configuration)
    : state_(std::make_shared<detail::ContainerState>()) {
    auto& state = *state_;
    state.schema = &schema;
    state.executor = std::move(configuration.mainExecutor);
    // Kept in the order of schema.entities().
    for (const auto* entity : schema.entities()) state.sql.push_back(entitySQL(*entity));
    state.isMemory = configuration.isStoredInMemoryOnly || !configuration.url;
    bool createdFile = false;
    std::array<bool, 2> companionsBefore{};
    if (state.isMemory) {
        // A memdb name that starts with a slash is shared by the connections of this process, so
        // they all see one database; the UUID keeps two containers apart.
        state.connectionName = "file:/quillmere-" + filesystem::makeUUID() + "?vfs=memdb";
    } else {
        state.url = configuration.url;
        const auto& path = *configuration.url;
        state.connectionName = path.string();
        // Opening without O_CREAT first, then with O_EXCL, tells whether this call made the file,
        // and only such a file may be deleted on failure. If another process creates it between
        // the two calls, the second fails instead of claiming it. O_NOFOLLOW refuses a path that
        // ends in a symbolic link.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            createdFile = fd >= 0;
        }
        if (fd < 0) {
            throw Failure(Kind::cannotOpen, "The library “" + path.filename().string() + "” could not be opened: " +
                                                filesystem::describe(errno) + ".");
        }
        state.lockDescriptor = fd;
        // Fails at once instead of waiting. The lock belongs to this open descriptor, so a second
        // container on the same file is refused even within one process.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            throw Failure(Kind::locked, "The library “" + path.filename().string() +
                                            "” is already open in another copy of Quillmere.");
        }
        checkHeader(fd, path);
        // Noted before SQLite opens the file, as it may create these files itself.
        companionsBefore = companionsOf(path);
    }
    // Set once checkStore returns: from then on the file is known to be a library, and a later
    // failure no longer calls for leaveAsFound.
    bool accepted = false;
    try {
        // The inner handler turns failures of the database layer into the container's own kind;
        // whatever leaves it reaches the outer one, which cleans up and throws it on.
        try {
            state.keeper = std::make_unique<detail::Connection>(state.connectionName, state.isMemory);
            const std::int64_t version = checkStore(state);
            accepted = true;
            prepareStore(state, version);
        } catch (const ModelContext::Failure& failure) {
            std::string name = state.url ? state.url->filename().string() : std::string("in memory");
            if (failure.kind == ModelContext::Failure::Kind::corrupt) {
                throw Failure(Kind::notAStore, "The file “" + name + "” is not a Quillmere library (" + failure.what() + ")");
            }
            throw Failure(Kind::cannotOpen, "The library “" + name + "” could not be opened. " + failure.what());
        }
        // Made last, when the tables and row counters are ready. main_ owns the context; the state
        // holds a plain pointer to it.
        main_ = std::unique_ptr<ModelContext>(new ModelContext(state_, true));
        state.mainContext = main_.get();
    } catch (...) {
        if (createdFile) {
            // A store this call began is not left half made.
            state.keeper.reset();
            std::error_code ignored;
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(configuration.url->string() + suffix, ignored);
            }
        } else if (!state.isMemory && !accepted) {
            leaveAsFound(state, companionsBefore);
        }
        throw;
    }
}

// A moved-from container has neither state nor main context; it may only be destroyed or assigned
// to.
ModelContainer::ModelContainer(ModelContainer&&) noexcept = default;
ModelContainer& ModelContainer::operator=(ModelContainer&&) noexcept = default;

ModelContainer::~ModelContainer() {
    // The shared state can outlive the container, so its plain pointer is cleared before the
    // context it names is destroyed. A moved-from container has no state to clear.
    if (state_) state_->mainContext = nullptr;
    main_.reset();
}

const Schema& ModelContainer::schema() const { return *state_->schema; }
std::optional<std::filesystem::path> ModelContainer::url() const { return state_->url; }
ModelContext& ModelContainer::mainContext() { return *main_; }

// The caller owns the result, a separate context on each call; false marks it as not the main one.
std::unique_ptr<ModelContext> ModelContainer::newContext() const {
    return std::unique_ptr<ModelContext>(new ModelContext(state_, false));
}

// Tokens come from a counter raised under the lock, so no two observers of a store share one.
std::uint64_t ModelContainer::addSaveObserver(SaveObserver observer) {
    std::lock_guard lock(state_->mutex);
    auto token = state_->nextObserver++;
    state_->observers.emplace(token, std::move(observer));
    return token;
}

// An unknown or already removed token does nothing.
void ModelContainer::removeSaveObserver(std::uint64_t token) {
    std::lock_guard lock(state_->mutex);
    state_->observers.erase(token);
}

bool ModelContainer::isMainThread() const { return std::this_thread::get_id() == state_->mainThread; }

// Returns once the work has run, and an exception it throws reaches the caller as if called
// directly. On the main thread it runs at once: queued there, it would wait for a thread that is
// itself waiting.
void ModelContainer::runOnMain(const std::function<void()>& work) {
    if (isMainThread()) {
        work();
        return;
    }
    struct Outcome {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::exception_ptr error;
    };
    // Shared, so an executor that runs the closure late (or drops it) never touches a finished caller.
    auto outcome = std::make_shared<Outcome>();
    // The work is captured by reference, which holds because the caller stays in the wait below
    // until done is set.
    state_->enqueue([outcome, &work] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Taken only after the work has run, so the work never runs under this mutex.
        std::lock_guard lock(outcome->mutex);
        outcome->error = error;
        outcome->done = true;
        outcome->finished.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    // Testing done covers both work that finished before the wait began and wake-ups without a
    // cause.
    outcome->finished.wait(lock, [&] { return outcome->done; });
    if (outcome->error) std::rethrow_exception(outcome->error);
}

// Unlike runOnMain, this does not wait for the work or report its exceptions, and it goes through
// the queueing step even when called on the main thread.
void ModelContainer::postToMain(std::function<void()> work) { state_->enqueue(std::move(work)); }

void ModelContainer::processPendingEvents() {
    std::vector<std::function<void()>> queued;
    {
        std::lock_guard lock(state_->mutex);
        // The batch is taken under the lock and run without it, so the work may itself use
        // functions that lock the state. Anything queued meanwhile lands in the emptied list and
        // waits for the next call.
        queued.swap(state_->queued);
    }
    for (auto& run : queued) run();
}

} // namespace quillmere
