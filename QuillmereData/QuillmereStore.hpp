#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "QuillmereCore/Error.hpp"
#include "QuillmereCore/FSRS.hpp"
#include "QuillmereData/ModelContainer.hpp"
#include "QuillmereData/ModelContext.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

// The library's store: its schema and container, and the value every store operation runs on (the main
// context and the scheduler).
class QuillmereStore {
  public:
    struct Failure : Error {
        using Error::Error;
    };

    // Where the store files are; injectable for tests.
    struct Locations {
        // The shared store, $XDG_DATA_HOME/quillmere/Quillmere.store; none without a data folder.
        std::optional<std::filesystem::path> sharedStoreURL;
        // The older private store adopted once, default.store in the same folder; also where the store opens
        // when there is no shared one.
        std::optional<std::filesystem::path> privateStoreURL;
        static Locations standard();
    };

    explicit QuillmereStore(ModelContext& context)
        : context_(&context), scheduler(defaultScheduler()) {}
    ModelContext& context() const { return *context_; }

  private:
    ModelContext* context_;

  public:
    FSRS scheduler;

    // The eleven models in schema order (Word, Sense, ReadingContext, Card, ReviewLog, Book, Folder, Lookup,
    // PendingDeletion, FamilyLink, PendingSend), version 1; made once.
    static const Schema& schema();
    static constexpr std::string_view appGroupIdentifier = "group.com.tarrowind.Quillmere";
    static std::optional<std::filesystem::path> sharedStoreURL();
    // FSRS defaults, retention 0.9, at most 1825 days, delays 60, 360 and 600 seconds.
    static FSRS defaultScheduler();

    // In memory: nothing on disk is read or written. Otherwise the shared store after the one-time adoption
    // of the private store (its folder made 0700), or the private location when there is no shared one.
    // Throws the adoption's QuillmereStore::Failure or the container's ModelContainer::Failure.
    static ModelContainer makeContainer(bool inMemory, ModelContainer::MainExecutor mainExecutor = {});
    static ModelContainer makeContainer(bool inMemory, const Locations& locations,
                                        ModelContainer::MainExecutor mainExecutor = {});

  private:
    static void adoptPrivateStore(const std::filesystem::path& movingTo,
                                  const std::optional<std::filesystem::path>& privateStoreURL);
};

} // namespace quillmere
