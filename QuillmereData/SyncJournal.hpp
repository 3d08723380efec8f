#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/SyncRecord.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/ModelContext.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

// The tombstone of a deleted synced record. Unique by `key` ("kind recordID"). A row of kind "unfiled" is no
// tombstone: it marks a word whose record goes out in the next pass whatever its stamp (see SyncJournal).
class PendingDeletion final : public PersistentModel {
  public:
    PendingDeletion(std::string kind, std::string recordID, Date deletedAt); // key = kind + " " + recordID
    ~PendingDeletion() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    struct Key {
        static constexpr KeyPath<PendingDeletion, std::string> key{0};
        static constexpr KeyPath<PendingDeletion, std::string> kind{1};
        static constexpr KeyPath<PendingDeletion, std::string> recordID{2};
        static constexpr KeyPath<PendingDeletion, Date> deletedAt{3};
    };

    const std::string& key() const { return key_; }
    void setKey(std::string value) { assign(key_, std::move(value)); }
    const std::string& kind() const { return kind_; }
    void setKind(std::string value) { assign(kind_, std::move(value)); }
    const std::string& recordID() const { return recordID_; }
    void setRecordID(std::string value) { assign(recordID_, std::move(value)); }
    Date deletedAt() const { return deletedAt_; }
    void setDeletedAt(Date value) { assign(deletedAt_, value); }

  private:
    PendingDeletion()
        : PersistentModel(entityDescription()) {}

    std::string key_;
    std::string kind_;
    std::string recordID_;
    Date deletedAt_;
};

// The change journal: revision stamps and deletion tombstones of the synced models (Word, Sense, Card,
// ReadingContext, Book), kept until a sync pass has pushed them. Holds no state; runs on the context's thread.
struct SyncJournal {
    // After the changes and before the save: stamps revisedAt = now on inserted and changed synced models,
    // deletes the tombstones of records inserted again, and writes a tombstone for every deleted record and
    // its dependants. Never throws, never saves.
    static void record(ModelContext& in, Date now);
    // Deletes the tombstones whose deletedAt is at or before the pushed date of their key (a key missing from
    // the map counts as the distant past) and saves, only when one was deleted. An empty map does nothing.
    static void forget(const std::map<std::string, Date>& pushed, ModelContext& in);
    // Deletes the tombstones and saves, also when the list is empty.
    static void forget(const std::vector<PendingDeletion*>& tombstones, ModelContext& in);
    static std::vector<PendingDeletion*> pendingDeletions(ModelContext& in);
    // A word that a book's deletion here left unfiled is stamped just after its own last change, which the
    // last push may have passed: this mark, under kind "unfiled" and the word's key, sends its record with
    // the next pass, and is forgotten like a tombstone once that pass is over. Does not save.
    static constexpr std::string_view unfiledKind = "unfiled";
    static void markUnfiled(const std::string& wordKey, Date at, ModelContext& in);
    // The (kind, record identifier) pairs a deleted model leaves, dependants included, as the model stands now.
    static std::vector<std::pair<SyncRecord::Kind, std::string>> identities(const PersistentModel& of);
};

} // namespace quillmere
