/*
 * Holds the stored state of linked people and of the record batches waiting to go to them. Both
 * classes build on PersistentModel: their setters write through its assign, and their Key structs
 * give fetches typed paths to some of the properties. A PendingSend refers to its link by the text
 * in linkID, not by a model relationship, so neither object holds a pointer to the other.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/SyncRecord.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

// A person the library is linked with. Unique by `id`.
class FamilyLink final : public PersistentModel {
  public:
    FamilyLink(std::string id, std::string name, std::string senderLabel, Date createdAt, bool isAccepted);
    // Called here because the members of this class still exist; they are already destroyed when
    // the base destructor runs.
    ~FamilyLink() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    // Each number is a position in the property list of entityDescription(), counted from 0:
    // createdAt is the fourth entry, hence 3. The compiler checks neither the number nor the value
    // type against that list, so change both together.
    struct Key {
        static constexpr KeyPath<FamilyLink, std::string> id{0};
        static constexpr KeyPath<FamilyLink, Date> createdAt{3};
        static constexpr KeyPath<FamilyLink, bool> isAccepted{4};
    };

    const std::string& id() const { return id_; }
    void setID(std::string value) { assign(id_, std::move(value)); }
    const std::string& name() const { return name_; }
    void setName(std::string value) { assign(name_, std::move(value)); }
    const std::string& senderLabel() const { return senderLabel_; }
    void setSenderLabel(std::string value) { assign(senderLabel_, std::move(value)); }
    Date createdAt() const { return createdAt_; }
    void setCreatedAt(Date value) { assign(createdAt_, value); }
    bool isAccepted() const { return isAccepted_; }
    void setIsAccepted(bool value) { assign(isAccepted_, value); }

  private:
    // For the factory in entityDescription(); fields keep their default values until they are
    // assigned.
    FamilyLink()
        : PersistentModel(entityDescription()) {}

    std::string id_;
    std::string name_;
    std::string senderLabel_;
    Date createdAt_;
    bool isAccepted_ = false;
};

// A batch of sync records waiting in the outbox for a link. Unique by `uuid`.
class PendingSend final : public PersistentModel {
  public:
    // A fresh uuid; the payload is the records' JSON array (empty bytes when they cannot be encoded); 0 attempts.
    PendingSend(std::string linkID, const std::vector<SyncRecord>& records, std::string summary, Date createdAt);
    ~PendingSend() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    // The numbers jump from 1 to 4 because payload and summary hold positions 2 and 3 but have no
    // path here.
    struct Key {
        static constexpr KeyPath<PendingSend, std::string> uuid{0};
        static constexpr KeyPath<PendingSend, std::string> linkID{1};
        static constexpr KeyPath<PendingSend, Date> createdAt{4};
        static constexpr KeyPath<PendingSend, std::int64_t> attempts{5};
    };

    const std::string& uuid() const { return uuid_; }
    void setUUID(std::string value) { assign(uuid_, std::move(value)); }
    const std::string& linkID() const { return linkID_; }
    void setLinkID(std::string value) { assign(linkID_, std::move(value)); }
    const std::string& payload() const { return payload_; }
    // Stores the bytes as given, without checking that they decode; that shows only when records()
    // is called.
    void setPayload(std::string value) { assign(payload_, std::move(value)); }
    const std::string& summary() const { return summary_; }
    void setSummary(std::string value) { assign(summary_, std::move(value)); }
    Date createdAt() const { return createdAt_; }
    void setCreatedAt(Date value) { assign(createdAt_, value); }
    std::int64_t attempts() const { return attempts_; }
    void setAttempts(std::int64_t value) { assign(attempts_, value); }

    // The payload decoded; empty when it does not decode.
    std::vector<SyncRecord> records() const;
    // 7 attempts give false, 8 give true. It is worked out from the count at each call, so setting
    // attempts back to 0 clears it.
    bool hasStalled() const { return attempts_ > 7; }

  private:
    PendingSend()
        : PersistentModel(entityDescription()) {}

    std::string uuid_;
    std::string linkID_;
    std::string payload_;
    std::string summary_;
    Date createdAt_;
    // The public constructor leaves this out, so this initialiser is what starts a new send at
    // zero.
    std::int64_t attempts_ = 0;
};

} // namespace quillmere
