#pragma once

// A unit of work over the store: it owns the objects it fetched or inserted (one object per stored row),
// tracks their changes and writes them in one transaction on save. A context belongs to the thread that made
// it and has its own SQLite connection; contexts of one container see each other's saves.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "QuillmereCore/Error.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

namespace detail {
struct ContainerState;
struct FetchRequest {
    const EntityDescription* entity;
    const PredicateNode* predicate; // null for all
    std::vector<SortKey> sort;
    std::optional<std::int64_t> limit;
};
} // namespace detail

class ModelContext {
  public:
    struct Failure : Error {
        enum class Kind {
            constraint, // a unique value already held, a related object never inserted
            busy,       // the store stayed locked by another connection
            full,       // the disk is full
            readOnly,   // the store or its folder cannot be written
            corrupt,    // the file is damaged or not a store
            misuse,     // used from another thread, an object of another context
            other,
        };
        Failure(Kind kind, std::string description)
            : Error(std::move(description)), kind(kind) {}
        Kind kind;
    };

    struct Impl; // inside the layer only

    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;
    ~ModelContext();

    // Takes the object into the context and gives it its identifier; it is stored at the next save. Objects it
    // is related to must be inserted too before that save. Inserting an object twice does nothing.
    template <class T> T* insert(std::unique_ptr<T> object) {
        T* raw = object.get();
        insertModel(std::unique_ptr<PersistentModel>(object.release()));
        return raw;
    }
    // Marks the object deleted, and with it what its cascade rules reach. Idempotent, also after a cascade.
    // An object inserted and deleted before a save is simply dropped. Deleted objects stay readable, their
    // relationships included, until the save.
    void remove(PersistentModel& object);

    // The objects matching the descriptor, unsaved changes of this context included.
    template <class T> std::vector<T*> fetch(const FetchDescriptor<T>& descriptor = {}) {
        auto models = fetchModels(request(descriptor));
        std::vector<T*> typed;
        typed.reserve(models.size());
        for (auto* model : models) typed.push_back(static_cast<T*>(model));
        return typed;
    }
    template <class T> std::int64_t fetchCount(const FetchDescriptor<T>& descriptor = {}) {
        return countModels(request(descriptor));
    }
    // The object with this identifier, loaded when needed; null when no such row exists.
    PersistentModel* model(const PersistentID& id);
    template <class T> T* model(const PersistentID& id) { return static_cast<T*>(model(id)); }

    // Writes every pending change in one transaction. On failure nothing is written, memory is untouched and
    // the changes stay pending; the failure is thrown. A save with nothing pending does nothing.
    void save();
    bool hasChanges() const;

    // A conditional write, for a stored object whose new values were computed from what was read of it. At the
    // next save its row is updated only while the stored date `stamp` is still `read`, or is earlier, at whole
    // milliseconds, than the date the object then holds there; the check runs inside the save's transaction.
    // Otherwise another save has overtaken it and the row stays as stored: the object's changes are dropped, it
    // is read again (detached when its row is gone), and overtaken() and the save's event name it as overtaken,
    // not updated.
    // The rest of the save is written as before. Arming an object again before the save keeps the first read; a
    // save that fails keeps what is armed for the next try. Ignored for an object inserted or deleted by then.
    template <class T> void writeUnlessOvertaken(T& object, const KeyPath<T, Date>& stamp, std::optional<Date> read) {
        armWrite(object, stamp.steps, read);
    }
    // The objects the last save left as stored because another save had overtaken them.
    const std::vector<PersistentID>& overtaken() const;

    // The pending objects, each with its exact type (dynamic_cast or entity()).
    std::vector<PersistentModel*> insertedModels() const;
    std::vector<PersistentModel*> changedModels() const;
    std::vector<PersistentModel*> deletedModels() const;

  private:
    friend class ModelContainer;
    friend class PersistentModel;
    friend struct detail::ContainerState;

    explicit ModelContext(std::shared_ptr<detail::ContainerState> container, bool isMain);

    template <class T> static detail::FetchRequest request(const FetchDescriptor<T>& descriptor) {
        detail::FetchRequest r{&T::entityDescription(), descriptor.predicate ? descriptor.predicate->node.get() : nullptr,
                               {}, descriptor.fetchLimit};
        r.sort.reserve(descriptor.sortBy.size());
        for (const auto& s : descriptor.sortBy) r.sort.push_back(s.key);
        return r;
    }
    void insertModel(std::unique_ptr<PersistentModel> object);
    void armWrite(PersistentModel& object, const KeyPathSteps& stamp, std::optional<Date> read);
    std::vector<PersistentModel*> fetchModels(const detail::FetchRequest& request);
    std::int64_t countModels(const detail::FetchRequest& request);

    // Used by PersistentModel.
    void noteChange(PersistentModel& object);
    PersistentModel* resolve(const EntityDescription& entity, std::int64_t row);
    PersistentModel* registered(const EntityDescription& entity, std::int64_t row) const;
    void loadMembers(PersistentModel& owner, int relationship);

    // Used by the container when another context saved.
    void mergeChanges(const std::vector<PersistentID>& updated, const std::vector<PersistentID>& deleted,
                      const std::vector<PersistentID>& inserted);

    std::unique_ptr<Impl> impl_;
};

} // namespace quillmere
