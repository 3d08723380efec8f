#pragma once

// A store of one schema, on disk or in memory, with a main context and fresh contexts for other threads.
// On disk the store is one SQLite file in WAL mode (with its "-wal" and "-shm" companions), locked against a
// second process; in memory it is a shared SQLite memory database that writes no file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "QuillmereCore/Error.hpp"
#include "QuillmereData/ModelContext.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

// What one successful save changed. Identifiers are de-duplicated; rows nulled by a nullify rule count as
// updated, rows removed by a cascade as deleted.
struct SaveEvent {
    std::vector<PersistentID> insertedIdentifiers;
    std::vector<PersistentID> updatedIdentifiers;
    std::vector<PersistentID> deletedIdentifiers;
    // Rows the save left as stored because another save had overtaken what it read (a conditional write).
    std::vector<PersistentID> overtakenIdentifiers;
    bool invalidatedAllIdentifiers = false;
};

class ModelContainer {
  public:
    struct Failure : Error {
        enum class Kind {
            cannotOpen,   // missing or unwritable folder, file system errors
            notAStore,    // not a database, damaged, truncated, or another program's database
            newerVersion, // made by a newer version of the schema
            locked,       // another process has the store open
        };
        Failure(Kind kind, std::string description)
            : Error(std::move(description)), kind(kind) {}
        Kind kind;
    };

    // Runs a closure on the main thread (a queued call in the app, a queue in tests).
    using MainExecutor = std::function<void(std::function<void()>)>;
    using SaveObserver = std::function<void(const SaveEvent&)>;

    struct Configuration {
        std::optional<std::filesystem::path> url; // the store file; ignored in memory
        bool isStoredInMemoryOnly = false;
        // Where save events are delivered; without one they wait for processPendingEvents().
        MainExecutor mainExecutor;
    };

    // Opens (creating when absent) the store. A new file gets the schema's tables and version; a file of a
    // newer version, a file that is not a store of this schema, and a store another process holds are
    // refused with a Failure, and the file is left as it was.
    ModelContainer(const Schema& schema, Configuration configuration);
    ModelContainer(ModelContainer&&) noexcept;
    ModelContainer& operator=(ModelContainer&&) noexcept;
    ~ModelContainer();

    const Schema& schema() const;
    // The store file, or none in memory.
    std::optional<std::filesystem::path> url() const;

    // The context of the thread that made the container.
    ModelContext& mainContext();
    // A fresh context for the calling thread.
    std::unique_ptr<ModelContext> newContext() const;

    // Observers run on the main thread after each successful save of any context of this container, once
    // the main context has taken in that save (clean objects refreshed, deleted ones detached).
    std::uint64_t addSaveObserver(SaveObserver observer);
    void removeSaveObserver(std::uint64_t token);
    // Runs the save events (and posted work) queued while no main executor was given.
    void processPendingEvents();

    // Runs work on the main context's thread and waits for it; its exception is rethrown here. Called on that
    // thread it runs at once, so it cannot wait on itself. From another thread it goes through the main
    // executor, or waits until processPendingEvents() runs it when there is none.
    void runOnMain(const std::function<void()>& work);
    // Queues work for the main thread without waiting, behind the save events already queued.
    void postToMain(std::function<void()> work);
    // Whether the calling thread is the main context's.
    bool isMainThread() const;

  private:
    std::shared_ptr<detail::ContainerState> state_;
    std::unique_ptr<ModelContext> main_;
};

} // namespace quillmere
