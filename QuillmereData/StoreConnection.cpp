/*
 * Wraps SQLite connections and statements, and passes save events on to the main context and to
 * observers. A Connection opens and configures the database, then hands out statements that are
 * either owned by the caller or kept in its cache; failing result codes become
 * ModelContext::Failure exceptions. ContainerState packs each save event into a piece of work,
 * which goes to the main executor or waits in a queue until there is one.
 */
#include "QuillmereData/detail/StoreConnection.hpp"

#include <unistd.h>

namespace quillmere::detail {

Statement::~Statement() {
    if (!statement_) return;
    // A cached statement is only reset, which ends its current run but keeps it compiled for the
    // next use. Reset does not clear bound values.
    if (owned_) {
        sqlite3_finalize(statement_);
    } else {
        sqlite3_reset(statement_);
    }
}

ModelContext::Failure contextFailure(int code, const std::string& detail) {
    using Kind = ModelContext::Failure::Kind;
    Kind kind = Kind::other;
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE, 2067, gives
    // 19, which is SQLITE_CONSTRAINT.
    switch (code & 0xff) {
    case SQLITE_CONSTRAINT: kind = Kind::constraint; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: kind = Kind::busy; break;
    case SQLITE_FULL: kind = Kind::full; break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN: kind = Kind::readOnly; break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: kind = Kind::corrupt; break;
    case SQLITE_MISUSE: kind = Kind::misuse; break;
    default: break;
    }
    std::string sentence;
    switch (kind) {
    case Kind::constraint: sentence = "The change conflicts with what the library already holds"; break;
    case Kind::busy: sentence = "The library is busy"; break;
    case Kind::full: sentence = "The library could not be saved because the disk is full"; break;
    case Kind::readOnly: sentence = "The library cannot be written"; break;
    case Kind::corrupt: sentence = "The library file is damaged"; break;
    // Misuse shares this general sentence with other, though the returned kind still tells them
    // apart.
    default: sentence = "The library could not be read or saved"; break;
    }
    // A busy failure with the detail "database is locked" reads "The library is busy (database is
    // locked)."
    return {kind, sentence + " (" + detail + ")."};
}

Connection::Connection(const std::string& name, bool isMemory) {
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one
    // Connection at the same time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (isMemory) flags |= SQLITE_OPEN_URI;
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can fail without giving a handle, and then only the code can supply a text. The
        // message is copied before the close because it belongs to the handle.
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw contextFailure(rc, message);
    }
    // The first statement reads the schema, so a damaged file fails here: close it then, without folding a log
    // into a file that is refused.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    try {
        sqlite3_extended_result_codes(db_, 1);
        // Waits up to 10 seconds for another connection's lock before reporting busy.
        sqlite3_busy_timeout(db_, 10000);
        // SQLite keeps this setting per connection, so each one has to ask for it.
        execute("PRAGMA foreign_keys = ON");
        if (!isMemory) execute("PRAGMA synchronous = FULL");
        // Room for a large save's pages, so they are not spilled to the log before the commit.
        execute("PRAGMA cache_size = -16384");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the handle must be closed
        // here.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
    // The setup succeeded, so closing may fold the log into the file again.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
}

Connection::~Connection() {
    // Cached statements are finalized first, because close_v2 puts off the real close while any
    // statement remains.
    for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
}

void Connection::fail(int code) const { throw contextFailure(code, sqlite3_errmsg(db_)); }

void Connection::execute(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
}

Statement Connection::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    return Statement(statement, true);
}

Statement Connection::cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        sqlite3_stmt* statement = nullptr;
        // PERSISTENT tells SQLite that the statement will be kept for a long time and used often.
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &statement, nullptr);
        if (rc != SQLITE_OK) fail(rc);
        it = cache_.emplace(sql, statement).first;
    }
    // Each call with the same text returns the same underlying statement, so two uses of it must
    // not overlap: the first to end would reset the other.
    return Statement(it->second, false);
}

bool Connection::step(sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(rc);
}

// Quotes an identifier, doubling inner quotes: a"b becomes "a""b". It is meant for names, not for
// string values.
std::string sqlName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

ContainerState::~ContainerState() {
    // Members are destroyed only after this body, so keeper has to be let go by hand to come
    // before the descriptor's close.
    keeper.reset();
    if (lockDescriptor >= 0) ::close(lockDescriptor); // after every connection: closing drops SQLite's locks
}

void ContainerState::publish(SaveEvent event, const ModelContext* source, const std::shared_ptr<ContainerState>& self) {
    // The work may wait in this state's own queue, where a shared pointer would keep the state
    // alive in a cycle. If the state is gone by delivery, the event is dropped.
    std::weak_ptr<ContainerState> weak = self;
    // Settled now by address alone, so the source context need not outlive this call. The main
    // context does not merge its own save.
    bool fromMain = source == mainContext.load();
    auto deliver = [weak, fromMain, event = std::move(event)]() {
        auto state = weak.lock();
        if (!state) return;
        // The merge comes before the observers are called, so they find the main context already
        // told of the change.
        if (auto* main = state->mainContext.load(); !fromMain && main) {
            main->mergeChanges(event.updatedIdentifiers, event.deletedIdentifiers,
                                             event.insertedIdentifiers);
        }
        // Observers are copied under the lock and called after it is released, so one that needs
        // the mutex does not deadlock. One removed after the copy still gets this event.
        std::vector<ModelContainer::SaveObserver> observers;
        {
            std::lock_guard lock(state->mutex);
            for (const auto& [token, observer] : state->observers) observers.push_back(observer);
        }
        for (const auto& observer : observers) observer(event);
    };
    enqueue(std::move(deliver));
}

void ContainerState::enqueue(std::function<void()> work) {
    ModelContainer::MainExecutor run;
    {
        std::lock_guard lock(mutex);
        if (!executor) {
            queued.push_back(std::move(work));
            return;
        }
        // The executor is copied and run outside the lock, because it may run the work at once and
        // publish's work takes the same mutex.
        run = executor;
    }
    run(std::move(work));
}

} // namespace quillmere::detail
