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
        // Records received whose word or sense is not here yet, and words whose book is not: the feed moves
        // past them, and the record that brings what they need may come only in a later pass.
        std::vector<SyncRecord> orphans;
        State(std::int64_t cursor, std::optional<Date> pushedThrough);
        bool operator==(const State&) const = default;
        // {"cursor":…,"pushedThrough":seconds since 2001-01-01,"orphans":[records]}, the date only when set,
        // the orphans only when there are some.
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
        std::size_t unstamped = 0;              // records of items that have no stamp yet
    };
    struct Arrival {
        std::vector<SyncRecord> orphaned;
        std::vector<SyncRecord> deletions;
        // Words applied without their book because it has not arrived yet; a pass applies them again at its
        // end.
        std::vector<SyncRecord> unfiled;
        // Item key → the revisedAt written, for every local item an arriving record created or overwrote.
        std::map<std::string, Date> written;
        // The keys of the items this library holds a later version of than what arrived (a later change, a
        // deletion still to be pushed, or an item that outlives an arriving deletion), sorted: the server's
        // last word for them is older than this library's.
        std::vector<std::string> ahead;
        // The keys of members that stay with a word or sense kept against its deletion: devices that set them
        // aside while it was gone get them again after it.
        std::vector<std::string> alongside;
        // Deletions made here that lost to later changes this library lacks part of (members that arrived
        // without their word, or a word brought back over the deletion after this library set such members
        // aside): item key → the deletion's date. The devices holding the family keep it over the deletion, and
        // send it back after its word when they meet that deletion again.
        std::map<std::string, Date> awaiting;
    };
    struct SenseIDParts {
        std::string word;
        std::int64_t order;
        bool operator==(const SenseIDParts&) const = default;
    };

    static Outgoing outgoing(ModelContext& in, std::optional<Date> since);
    static Arrival receive(const std::vector<SyncRecord>& records, ModelContext& in); // saves
    // As a pass receives: of the local item and the arriving record, the later version stays, dated at the
    // wire's millisecond (a tie goes to the greater encoding, so every device keeps the same one). An item
    // deleted here at or after the record's date, with its tombstone waiting or in `removed` (item key → the
    // date the pass removed it), is not brought back.
    static Arrival receive(const std::vector<SyncRecord>& records, ModelContext& in,
                           const std::unordered_map<std::string, Date>& removed); // saves
    static std::optional<SenseIDParts> splitSenseID(std::string_view id);
    // Parents before their members: books, words, reading contexts, senses, cards.
    static int parentRank(SyncRecord::Kind kind);
    // The item key ("kind identifier") of the local item a record lands on or deletes, with the word's part
    // of the identifier normalised as the library keys it; none when the identifier does not read.
    static std::optional<std::string> key(const SyncRecord& record);
    // The records this library would send now for these item keys: the live item's, or else its waiting
    // tombstone's. Keys with neither are left out.
    static std::unordered_map<std::string, SyncRecord> current(const std::vector<std::string>& keys,
                                                               ModelContext& in);
    static std::vector<SyncRecord> matches(const std::vector<SyncRecord>& deletions, ModelContext& in);
    // One save. Returns the keys of the tombstones it left: one for each model it removed, members included.
    static std::vector<std::string> delete_(const std::vector<SyncRecord>& deletions, ModelContext& in);

    // The records of outgoing(in, since) alone.
    static std::vector<SyncRecord> localChanges(ModelContext& in, std::optional<Date> since);
    // Gives every synced item without a stamp the date its record goes out with, so it is sent once, not on
    // every pass; saves when it stamped any.
    static void stampUnstamped(ModelContext& in);
    // Lets the journal forget the pushed tombstones (item key → the date they were pushed with).
    static void clearTombstones(ModelContext& in, const std::map<std::string, Date>& pushed);
    // Receives the batch, then carries out all of its deletions on the same context; returns the orphans.
    // Unsaved edits already in the context are stamped with `now` first, so they are pushed later and win
    // over deletions older than them.
    static std::vector<SyncRecord> apply(const std::vector<SyncRecord>& records, ModelContext& in, Date now);

  private:
    // outgoing(), or, with onlyKeys, the records of those items' words and families and of every book.
    static Outgoing gather(ModelContext& in, std::optional<Date> since,
                           const std::vector<std::string>* onlyKeys);
};

} // namespace quillmere
