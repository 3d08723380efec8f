/*
 * Gives the two models their stored shape and turns a send's record list into payload bytes and
 * back. Each entity description lists the properties in index order and supplies a factory for
 * blank objects. Records are encoded once, when a PendingSend is constructed, and decoded again at
 * each call of records().
 */
#include "QuillmereData/FamilyLink.hpp"

#include "QuillmereCore/FileSystem.hpp"

namespace quillmere {

FamilyLink::FamilyLink(std::string id, std::string name, std::string senderLabel, Date createdAt, bool isAccepted)
    : PersistentModel(entityDescription()),
      id_(std::move(id)),
      name_(std::move(name)),
      senderLabel_(std::move(senderLabel)),
      createdAt_(createdAt),
      isAccepted_(isAccepted) {}

const EntityDescription& FamilyLink::entityDescription() {
    // Built on the first call and shared afterwards. Property order matters: FamilyLink::Key
    // refers to positions, so a property added before createdAt would move it from 3 to 4 and
    // leave the key pointing elsewhere.
    static const EntityDescription entity{
        "FamilyLink",
        {
            unique(property<&FamilyLink::id_>("id")),
            property<&FamilyLink::name_>("name"),
            property<&FamilyLink::senderLabel_>("senderLabel"),
            property<&FamilyLink::createdAt_>("createdAt"),
            property<&FamilyLink::isAccepted_>("isAccepted"),
        },
        {},
        [] { return std::unique_ptr<PersistentModel>(new FamilyLink()); },
    };
    return entity;
}

namespace {
std::string encodedOrEmpty(const std::vector<SyncRecord>& records) {
    try {
        return SyncRecord::encode(records);
    } catch (const SyncRecord::Failure&) {
        return {};
    }
}
} // namespace

PendingSend::PendingSend(std::string linkID, const std::vector<SyncRecord>& records, std::string summary, Date createdAt)
    : PersistentModel(entityDescription()),
      uuid_(filesystem::makeUUID()),
      linkID_(std::move(linkID)),
      payload_(encodedOrEmpty(records)),
      summary_(std::move(summary)),
      createdAt_(createdAt) {}

const EntityDescription& PendingSend::entityDescription() {
    // uuid and payload are both std::string in memory, so their value types are named explicitly.
    // The factory uses new because std::make_unique cannot reach the private default constructor.
    static const EntityDescription entity{
        "PendingSend",
        {
            unique(property<&PendingSend::uuid_>("uuid", ValueType::uuid)),
            property<&PendingSend::linkID_>("linkID"),
            property<&PendingSend::payload_>("payload", ValueType::bytes),
            property<&PendingSend::summary_>("summary"),
            property<&PendingSend::createdAt_>("createdAt"),
            property<&PendingSend::attempts_>("attempts"),
        },
        {},
        [] { return std::unique_ptr<PersistentModel>(new PendingSend()); },
    };
    return entity;
}

std::vector<SyncRecord> PendingSend::records() const {
    try {
        return SyncRecord::decodeList(payload_);
    } catch (const SyncRecord::Failure&) {
        // Callers cannot tell this result from a batch that held no records.
        return {};
    }
}

} // namespace quillmere
