#pragma once

// The store side of a sync pass: the local change set, arriving records with their conflict rules, and
// remote deletions. Synchronous operations on the object context they are given.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/Error.hpp"
#include "QuillmereCore/SyncRecord.hpp"
#include "QuillmereData/ModelContext.hpp"

namespace quillmere {

struct SyncEngine {
    SyncEngine() = delete;

    // What lives from one pass to the next; the caller keeps it.
    struct State {
        std::int64_t cursor;
        std::optional<Date> pushedThrough;
        State(std::int64_t cursor, std::optional<Date> pushedThrough);
        bool operator==(const State&) const = default;
        // {"cursor":…,"pushedThrough":seconds since 2001-01-01}, the date only when set.
        std::string json() const;
        static State fromJSON(std::string_view json); // throws State::Failure on bad input
        struct Failure : Error {
            using Error::Error;
        };
    };
    struct Summary {
        std::int64_t pushed = 0, received = 0, deferred = 0;
        bool operator==(const Summary&) const = default;
    };
    struct Outgoing {
        std::vector<SyncRecord> records;
        std::map<std::string, Date> superseded; // item key → the tombstone's deletedAt
    };
    struct Arrival {
        std::vector<SyncRecord> orphaned;
        std::vector<SyncRecord> deletions;
        // Words applied without their book because it has not arrived yet; a pass applies them again at its end.
        std::vector<SyncRecord> unfiled;
        // Item key → the revisedAt written, for every local item an arriving record created or overwrote.
        std::map<std::string, Date> written;
    };
    struct SenseIDParts {
        std::string word;
        std::int64_t order;
        bool operator==(const SenseIDParts&) const = default;
    };

    static Outgoing outgoing(ModelContext& in, std::optional<Date> since);
    static Arrival receive(const std::vector<SyncRecord>& records, ModelContext& in); // saves
    // As a pass receives: an item holding a change that has not reached the server (stamped after
    // pushedThrough, unstamped, or deleted with its tombstone still waiting; everything when pushedThrough is
    // none) is left as it is when that change is later than the arriving record, so the change goes out after it.
    // `settled` (item key → date) names what the pass has already sent or taken in: an item still standing at
    // that date holds no change of its own.
    static Arrival receive(const std::vector<SyncRecord>& records, ModelContext& in,
                           const std::optional<Date>& pushedThrough,
                           const std::unordered_map<std::string, Date>& settled = {}); // saves
    static std::optional<SenseIDParts> splitSenseID(std::string_view id);
    static std::vector<SyncRecord> matches(const std::vector<SyncRecord>& deletions, ModelContext& in);
    static void delete_(const std::vector<SyncRecord>& deletions, ModelContext& in); // one save

    // The records of outgoing(in, since) alone.
    static std::vector<SyncRecord> localChanges(ModelContext& in, std::optional<Date> since);
    // Lets the journal forget the pushed tombstones (item key → the date they were pushed with).
    static void clearTombstones(ModelContext& in, const std::map<std::string, Date>& pushed);
    // Receives the batch, then carries out all of its deletions on the same context; returns the orphans.
    // Unsaved edits already in the context are stamped with `now` first, so they are pushed later and win
    // over deletions older than them.
    static std::vector<SyncRecord> apply(const std::vector<SyncRecord>& records, ModelContext& in, Date now);
};

} // namespace quillmere
