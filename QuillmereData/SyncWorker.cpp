#include "QuillmereData/SyncWorker.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "QuillmereCore/Numbers.hpp"
#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereData/BookProgress.hpp"
#include "QuillmereData/SyncJournal.hpp"

namespace quillmere {

namespace {

// Once everything is sent, a server that keeps answering "more" with nothing in it is left after this many
// exchanges.
constexpr int maximumExchanges = 200;
constexpr std::size_t deletionChunk = 20;
// Orphans kept from one pass to the next; the sync state holds them.
constexpr std::size_t maximumKeptOrphans = 1000;

// A stop reads as the transport's own cancellation, so the caller sees one failure for it wherever it lands.
void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw SyncClient::Failure::transport("The request was cancelled.");
}

std::string itemKey(const SyncRecord& record) {
    std::string key(record.kind.rawValue());
    key += ' ';
    key += record.id;
    return key;
}

// What one received batch tells the pass.
struct Applied {
    std::vector<SyncRecord> orphans;
    std::vector<SyncRecord> unfiled;
    std::map<std::string, Date> written;
    std::vector<SyncRecord> removing;    // the deletion records that removed something
    std::vector<std::string> ahead;      // keys this library holds later versions of than what arrived
    std::vector<std::string> tombstoned; // keys of the items the deletions removed here
    std::vector<std::string> alongside;  // members that go again after the word kept for them
    std::map<std::string, Date> awaiting; // deletions made here to send again, item key → date
};

// Receives one batch on a fresh context off the main thread, then carries out the deletions that would remove
// something on the main context, a chunk at a time, so other main-thread work runs between chunks.
Applied apply(const std::vector<SyncRecord>& records, ModelContainer& container,
              const std::unordered_map<std::string, Date>& removed, const std::stop_token& stop) {
    if (records.empty()) return {};
    Applied applied = LibraryCounter::offMain(TaskPriority::utility, [&] {
        auto context = container.newContext();
        auto arrival = SyncEngine::receive(records, *context, removed);
        auto judged = SyncEngine::matches(arrival.deletions, *context);
        return Applied{std::move(arrival.orphaned),  std::move(arrival.unfiled),
                       std::move(arrival.written),   std::move(judged),
                       std::move(arrival.ahead),     {},
                       std::move(arrival.alongside), std::move(arrival.awaiting)};
    });
    const auto& judged = applied.removing;
    for (std::size_t start = 0; start < judged.size(); start += deletionChunk) {
        throwIfStopped(stop);
        auto end =
            judged.begin() + static_cast<std::ptrdiff_t>(std::min(judged.size(), start + deletionChunk));
        std::vector<SyncRecord> chunk(judged.begin() + static_cast<std::ptrdiff_t>(start), end);
        container.runOnMain([&container, &chunk, &applied] {
            auto& main = container.mainContext();
            // Edits the user has not saved yet get their stamp first, so the second judgement below lets an
            // edit made after the background judgement win over the deletion.
            if (main.hasChanges()) SyncJournal::record(main, Date::now());
            auto keys = SyncEngine::delete_(chunk, main);
            applied.tombstoned.insert(applied.tombstoned.end(), keys.begin(), keys.end());
        });
    }
    return applied;
}

// The sense a sense deletion names, or a card deletion's sense with the card's type, read as the judgement
// reads them; none when they do not read.
struct SenseAndType {
    std::string sense;
    std::int64_t type = 0;
};
std::optional<SenseAndType> senseOf(const SyncRecord& deletion) {
    std::string_view id = deletion.id;
    std::int64_t type = 0;
    if (deletion.kind == SyncRecord::Kind::card) {
        auto hash = id.rfind('#');
        if (hash == std::string_view::npos) return std::nullopt;
        auto read = numbers::integer<std::int64_t>(id.substr(hash + 1));
        if (!read) return std::nullopt;
        type = *read;
        id = id.substr(0, hash);
    }
    auto parts = SyncEngine::splitSenseID(id);
    if (!parts) return std::nullopt;
    return SenseAndType{SyncIdentity::sense(SyncIdentity::word(parts->word), parts->order), type};
}

// The local changes a pass has still to send. What arrives meanwhile can make some of them stale: a record
// that overwrote an item with the same or a later date, or a deletion that removed it (or its word or sense).
// Those are set aside, so an older copy never follows the newer one to the server.
class Sending {
  public:
    explicit Sending(std::vector<SyncRecord> records)
        : records_(std::move(records))
        , setAside_(records_.size(), false) {}

    // Records that go out before the rest, in the next exchange.
    void prepend(std::vector<SyncRecord> records) {
        if (records.empty()) return;
        done();
        const auto at = static_cast<std::ptrdiff_t>(next_);
        setAside_.insert(setAside_.begin() + at, records.size(), false);
        records_.insert(records_.begin() + at, std::make_move_iterator(records.begin()),
                        std::make_move_iterator(records.end()));
        keysIndexed_ = familiesIndexed_ = false;
        byKey_.clear();
        byWord_.clear();
        bySense_.clear();
    }

    bool done() {
        while (next_ < records_.size() && setAside_[next_])
            ++next_;
        return next_ == records_.size();
    }
    // The next records not set aside, at most `most` of them.
    std::vector<SyncRecord> next(std::size_t most) {
        std::vector<SyncRecord> batch;
        while (batch.size() < most && !done())
            batch.push_back(std::move(records_[next_++]));
        return batch;
    }

    void settle(const Applied& applied) {
        if (done()) return;
        if (!applied.written.empty()) {
            indexKeys();
            for (const auto& [key, date] : applied.written) {
                auto found = byKey_.find(key);
                if (found == byKey_.end()) continue;
                for (auto position : found->second) {
                    if (records_[position].revisedAt <= date) setAside(position);
                }
            }
        }
        if (applied.removing.empty()) return;
        indexKeys();
        indexFamilies();
        using Kind = SyncRecord::Kind;
        for (const auto& deletion : applied.removing) {
            std::vector<std::size_t>* positions = nullptr;
            if (deletion.kind == Kind::word) {
                positions = find(byWord_, SyncIdentity::word(deletion.id));
            } else if (deletion.kind == Kind::sense || deletion.kind == Kind::card) {
                auto named = senseOf(deletion);
                if (!named) continue;
                positions = deletion.kind == Kind::sense
                                ? find(bySense_, named->sense)
                                : find(byKey_, std::string(deletion.kind.rawValue()) + ' ' +
                                                   SyncIdentity::card(named->sense, named->type));
            } else {
                positions = find(byKey_, itemKey(deletion));
            }
            if (!positions) continue;
            for (auto position : *positions) {
                if (!records_[position].deleted) setAside(position);
            }
        }
    }

  private:
    using Index = std::unordered_map<std::string, std::vector<std::size_t>>;
    static std::vector<std::size_t>* find(Index& index, const std::string& key) {
        auto found = index.find(key);
        return found == index.end() ? nullptr : &found->second;
    }
    void setAside(std::size_t position) {
        if (position >= next_) setAside_[position] = true;
    }
    // Built on first need, over the records not sent yet.
    void indexKeys() {
        if (keysIndexed_) return;
        keysIndexed_ = true;
        for (std::size_t i = next_; i < records_.size(); ++i)
            byKey_[itemKey(records_[i])].push_back(i);
    }
    void indexFamilies() {
        if (familiesIndexed_) return;
        familiesIndexed_ = true;
        for (std::size_t i = next_; i < records_.size(); ++i) {
            const auto& record = records_[i];
            if (record.deleted || !record.payload) continue;
            std::visit(
                [&](const auto& payload) {
                    using P = std::decay_t<decltype(payload)>;
                    if constexpr (std::is_same_v<P, SyncRecord::Word>) {
                        byWord_[record.id].push_back(i);
                    } else if constexpr (std::is_same_v<P, SyncRecord::Sense>) {
                        byWord_[payload.word].push_back(i);
                        bySense_[record.id].push_back(i);
                    } else if constexpr (std::is_same_v<P, SyncRecord::Context>) {
                        byWord_[payload.word].push_back(i);
                    } else if constexpr (std::is_same_v<P, SyncRecord::Card>) {
                        bySense_[payload.sense].push_back(i);
                        if (auto parts = SyncEngine::splitSenseID(payload.sense))
                            byWord_[parts->word].push_back(i);
                    }
                },
                *record.payload);
        }
    }

    std::vector<SyncRecord> records_;
    std::vector<bool> setAside_;
    std::size_t next_ = 0;
    bool keysIndexed_ = false, familiesIndexed_ = false;
    Index byKey_;   // item key → positions
    Index byWord_;  // word key → the positions of the word and its family
    Index bySense_; // sense identifier → the positions of the sense and its cards
};

} // namespace

namespace {

// Whether two records are one version of one item, as the server would hold it.
bool sameVersion(const SyncRecord& a, const SyncRecord& b) {
    return a.kind == b.kind && SyncRecord::encode(a) == SyncRecord::encode(b);
}

// A date as the wire carries it: whole milliseconds.
std::int64_t wire(Date date) { return std::llround(date.millisecondsSince1970()); }

// Of two copies of one item, the one a receive keeps: the later date, then the later arrival.
bool laterCopy(const SyncRecord& a, const SyncRecord& than) { return wire(a.revisedAt) >= wire(than.revisedAt); }

// Notes a deletion's date under its item's key, keeping the latest.
void noteDeletion(std::unordered_map<std::string, Date>& dates, const SyncRecord& deletion) {
    auto key = SyncEngine::key(deletion);
    if (!key) return;
    auto [at, added] = dates.try_emplace(std::move(*key), deletion.revisedAt);
    if (!added && at->second < deletion.revisedAt) at->second = deletion.revisedAt;
}

// A deletion record of the item an item key ("kind id") names; none for a key that does not read.
std::optional<SyncRecord> tombstoneOf(const std::string& key, Date date) {
    const auto space = key.find(' ');
    if (space == std::string::npos) return std::nullopt;
    auto kind = SyncRecord::Kind::fromRawValue(std::string_view(key).substr(0, space));
    if (!kind) return std::nullopt;
    return SyncRecord::tombstone(*kind, key.substr(space + 1), date);
}

// Parents first, so a device reading them in small pages meets a word before its members.
void sortParentsFirst(std::vector<SyncRecord>& records) {
    std::stable_sort(records.begin(), records.end(), [](const SyncRecord& a, const SyncRecord& b) {
        return SyncEngine::parentRank(a.kind) < SyncEngine::parentRank(b.kind);
    });
}

// The keys of the deletions that take a record's item: its own, its sense's and its word's.
std::vector<std::string> deletionsTaking(const SyncRecord& record) {
    std::vector<std::string> keys;
    if (auto key = SyncEngine::key(record)) keys.push_back(std::move(*key));
    if (!record.payload) return keys;
    auto wordKey = [](std::string_view word) { return "word " + SyncIdentity::word(word); };
    std::visit(
        [&](const auto& payload) {
            using P = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<P, SyncRecord::Sense> || std::is_same_v<P, SyncRecord::Context>) {
                keys.push_back(wordKey(payload.word));
            } else if constexpr (std::is_same_v<P, SyncRecord::Card>) {
                if (auto parts = SyncEngine::splitSenseID(payload.sense)) {
                    keys.push_back("sense " +
                                   SyncIdentity::sense(SyncIdentity::word(parts->word), parts->order));
                    keys.push_back(wordKey(parts->word));
                }
            }
        },
        *record.payload);
    return keys;
}

} // namespace

SyncWorker::Outcome SyncWorker::run(ModelContainer& container, const SyncClient& client,
                                    const AccountSession::Token& session, const SyncEngine::State& state,
                                    Date now, std::stop_token stop) {
    SyncEngine::State next = state;
    SyncEngine::Summary summary;

    auto outgoing = LibraryCounter::offMain(TaskPriority::utility, [&container, since = state.pushedThrough] {
        auto context = container.newContext();
        return SyncEngine::outgoing(*context, since);
    });
    // Only tombstones that a live item has overtaken are forgotten; the others keep their items deleted here.
    std::map<std::string, Date> overtaken = std::move(outgoing.superseded);
    const bool sendsUnstamped = outgoing.unstamped > 0;
    // A word waiting for its book stands for the version that names the book: that is what goes out for it,
    // never the unfiled copy this library holds meanwhile.
    std::unordered_map<std::string, SyncRecord> waiting;
    for (const auto& record : state.orphans) {
        if (record.kind != SyncRecord::Kind::word) continue;
        if (auto key = SyncEngine::key(record)) waiting.insert_or_assign(std::move(*key), record);
    }
    auto standIn = [&waiting](SyncRecord& record) {
        if (record.kind != SyncRecord::Kind::word || record.deleted || waiting.empty()) return;
        const auto* payload = record.payload ? std::get_if<SyncRecord::Word>(&*record.payload) : nullptr;
        if (!payload || payload->book) return;
        auto key = SyncEngine::key(record);
        if (!key) return;
        auto found = waiting.find(*key);
        if (found != waiting.end() && wire(found->second.revisedAt) == wire(record.revisedAt)) {
            record = found->second;
        }
    };
    for (auto& record : outgoing.records) standIn(record);
    Sending sending(std::move(outgoing.records));
    // Those still waiting from earlier passes try again with this pass's.
    std::vector<SyncRecord> orphans = state.orphans, unfiled;
    next.orphans.clear();
    // Members placed only now, after waiting since an earlier pass, go again: while they waited, the server
    // may have taken another version of them that this library never saw.
    std::unordered_map<std::string, std::int64_t> waitedBefore; // item key → the date it waited with
    for (const auto& record : state.orphans) {
        if (record.kind == SyncRecord::Kind::word) continue;
        if (auto key = SyncEngine::key(record))
            waitedBefore.insert_or_assign(std::move(*key), wire(record.revisedAt));
    }
    std::vector<SyncRecord> placedLate;
    // What the pass's deletions removed, item key → the deletion's date: an older copy does not bring it
    // back.
    std::unordered_map<std::string, Date> removed;
    // Every deletion the pass received, item key → its latest date, whether or not it removed something: an
    // orphan older than a deletion of it or of its parent does not come back at the retry.
    std::unordered_map<std::string, Date> deletionsSeen;
    // The keys of the items, and of their parents, that this pass's orphans are.
    std::unordered_set<std::string> arrivedFor;
    // How often the pass sent each item again, so two devices that keep disagreeing cannot hold it forever.
    std::unordered_map<std::string, int> sentAgain;
    // The earliest date of what that limit kept from going again.
    std::optional<Date> heldBack;

    // Everything goes out in this pass, and the feed is read while it brings records.
    // Deletions made here that lost to changes this library lacks part of; they go once more at the end.
    std::map<std::string, Date> awaiting;
    int exchange = 0;
    auto exchangeAll = [&] {
        for (;; ++exchange) {
            throwIfStopped(stop);
            auto batch = sending.next(static_cast<std::size_t>(SyncClient::maximumChanges));
            auto reply = client.exchange(next.cursor, batch, session, stop);
            summary.pushed += static_cast<std::int64_t>(batch.size());
            summary.received += static_cast<std::int64_t>(reply.records.size());
            next.cursor = reply.cursor;
            for (const auto& record : reply.records) {
                if (record.deleted) noteDeletion(deletionsSeen, record);
            }
            auto applied = apply(reply.records, container, removed, stop);
            sending.settle(applied);
            for (const auto& deletion : applied.removing) noteDeletion(removed, deletion);

            // After the exchange the server's last word for an item is what was sent, or else what arrived.
            // Where this library now holds another version (a later one kept here, or a newer arrival taking
            // the place of what was sent), that version goes again, so the server ends with the latest.
            std::vector<std::string> suspects = std::move(applied.ahead);
            suspects.insert(suspects.end(), applied.tombstoned.begin(), applied.tombstoned.end());
            std::unordered_map<std::string, const SyncRecord*> known;
            for (const auto& record : reply.records) {
                if (auto key = SyncEngine::key(record)) known.insert_or_assign(std::move(*key), &record);
            }
            std::unordered_set<std::string> removedNow;
            for (const auto& deletion : applied.removing) {
                if (auto key = SyncEngine::key(deletion)) removedNow.insert(std::move(*key));
            }
            for (const auto& record : batch) {
                auto key = itemKey(record);
                if (applied.written.count(key) || removedNow.count(key)) suspects.push_back(key);
                known.insert_or_assign(std::move(key), &record);
            }
            // A word waiting for its book holds the version that names it, which this library cannot write
            // out yet.
            for (const auto& word : applied.unfiled) {
                if (auto key = SyncEngine::key(word)) {
                    std::erase(suspects, *key);
                    waiting.insert_or_assign(std::move(*key), word);
                }
            }
            if (!suspects.empty()) {
                auto local = LibraryCounter::offMain(TaskPriority::utility, [&container, &suspects] {
                    auto context = container.newContext();
                    return SyncEngine::current(suspects, *context);
                });
                std::vector<SyncRecord> again;
                std::unordered_set<std::string> queued;
                const std::unordered_set<std::string> regardless(applied.alongside.begin(),
                                                                 applied.alongside.end());
                for (const auto& key : suspects) {
                    if (!queued.insert(key).second) continue;
                    std::optional<SyncRecord> mine;
                    if (auto found = local.find(key); found != local.end()) {
                        mine = std::move(found->second);
                    } else if (auto gone = removed.find(key); gone != removed.end()) {
                        // Removed by a deletion this pass took in, which an older copy has since replaced.
                        mine = tombstoneOf(key, gone->second);
                    }
                    if (!mine) continue;
                    standIn(*mine);
                    auto last = known.find(key);
                    if (!regardless.count(key) && last != known.end() && sameVersion(*mine, *last->second))
                        continue;
                    if (sentAgain[key]++ >= 2) {
                        // The next pass sends it, so the server does not keep the older version for good.
                        if (!heldBack || mine->revisedAt < *heldBack) heldBack = mine->revisedAt;
                        continue;
                    }
                    again.push_back(std::move(*mine));
                }
                sortParentsFirst(again);
                sending.prepend(std::move(again));
            }

            awaiting.merge(applied.awaiting);
            for (const auto& record : applied.orphans) {
                for (auto& key : deletionsTaking(record)) arrivedFor.insert(std::move(key));
            }
            orphans.insert(orphans.end(), std::make_move_iterator(applied.orphans.begin()),
                           std::make_move_iterator(applied.orphans.end()));
            unfiled.insert(unfiled.end(), std::make_move_iterator(applied.unfiled.begin()),
                           std::make_move_iterator(applied.unfiled.end()));
            if (!sending.done()) continue;
            if (!reply.hasMore) break;
            if (exchange >= maximumExchanges - 1 && reply.records.empty()) break;
        }
        ++exchange;
    };

    // Records whose parent came later get one more try, and so do words whose book came later: the latest
    // copy of each, and no word removed since. Once more when members arrived for a word or sense deleted
    // here before their change: the deletion goes again, and the devices holding them, which keep them over
    // it, send them back after their parent.
    auto retryOrphans = [&] {
        std::erase_if(unfiled, [&](const SyncRecord& word) {
            auto key = SyncEngine::key(word);
            return key && removed.count(*key) > 0;
        });
        auto overtakenByDeletion = [&](const SyncRecord& record) {
            for (const auto& key : deletionsTaking(record)) {
                auto deletion = deletionsSeen.find(key);
                if (deletion != deletionsSeen.end() && wire(deletion->second) >= wire(record.revisedAt)) {
                    return true;
                }
            }
            return false;
        };
        std::erase_if(orphans, overtakenByDeletion);
        std::erase_if(unfiled, overtakenByDeletion);
        if (orphans.empty() && unfiled.empty()) return;
        {
            throwIfStopped(stop);
            std::vector<SyncRecord> retry;
            std::unordered_map<std::string, std::size_t> positions;
            for (auto* list : {&orphans, &unfiled}) {
                for (auto& record : *list) {
                    auto key = SyncEngine::key(record);
                    if (!key) continue;
                    auto [at, added] = positions.try_emplace(*key, retry.size());
                    if (added) {
                        retry.push_back(std::move(record));
                    } else if (laterCopy(record, retry[at->second])) {
                        retry[at->second] = std::move(record);
                    }
                }
            }
            orphans.clear();
            unfiled.clear();
            auto applied = apply(retry, container, removed, stop);
            for (const auto& record : retry) {
                auto key = SyncEngine::key(record);
                if (!key) continue;
                auto waited = waitedBefore.find(*key);
                auto written = applied.written.find(*key);
                const auto date = wire(record.revisedAt);
                if (waited != waitedBefore.end() && waited->second == date && written != applied.written.end() &&
                    wire(written->second) == date) {
                    placedLate.push_back(record);
                    waitedBefore.erase(waited);
                }
            }
            summary.deferred = static_cast<std::int64_t>(applied.orphans.size());
            // A deletion goes again for orphans that arrived in this pass only: one waiting from an earlier
            // pass had it sent then, and sending it on every pass would never let the devices rest.
            for (auto& [key, date] : applied.awaiting) {
                if (arrivedFor.count(key)) awaiting.insert_or_assign(key, date);
            }
            orphans = std::move(applied.orphans);
            unfiled = std::move(applied.unfiled);
        }
    };
    exchangeAll();
    retryOrphans();
    if (!awaiting.empty() || !placedLate.empty()) {
        std::vector<SyncRecord> again;
        for (const auto& [key, date] : awaiting) {
            if (auto tombstone = tombstoneOf(key, date)) again.push_back(std::move(*tombstone));
        }
        awaiting.clear();
        sortParentsFirst(placedLate);
        again.insert(again.end(), std::make_move_iterator(placedLate.begin()),
                     std::make_move_iterator(placedLate.end()));
        placedLate.clear();
        sending.prepend(std::move(again));
        exchangeAll();
        retryOrphans();
    }

    next.pushedThrough = heldBack && *heldBack - 0.001 < now ? *heldBack - 0.001 : now;
    // What still waits is kept for the next pass, the latest first up to a bound, so a parent that reaches
    // the server only after this pass still finds its members here. Words still waiting for their book wait
    // the same way: a book of that title made here or arriving later files them, unless a later version of
    // the word has come meanwhile. A deletion of the book does not end the wait: a device that held the word
    // filed answers it with an unfiled version, which does.
    orphans.insert(orphans.end(), std::make_move_iterator(unfiled.begin()),
                   std::make_move_iterator(unfiled.end()));
    std::erase_if(orphans, [](const SyncRecord& record) { return !SyncEngine::key(record); });
    std::stable_sort(orphans.begin(), orphans.end(),
                     [](const SyncRecord& a, const SyncRecord& b) { return a.revisedAt > b.revisedAt; });
    if (orphans.size() > maximumKeptOrphans)
        orphans.erase(orphans.begin() + static_cast<std::ptrdiff_t>(maximumKeptOrphans), orphans.end());
    next.orphans = std::move(orphans);

    LibraryCounter::offMain(TaskPriority::utility, [&container, &overtaken, sendsUnstamped] {
        auto context = container.newContext();
        if (sendsUnstamped) SyncEngine::stampUnstamped(*context);
        SyncJournal::forget(overtaken, *context);
    });
    return {next, summary};
}

bool SyncWorker::worksOnMainThread() {
    return LibraryCounter::offMain(TaskPriority::utility, [] { return detail::onProcessMainThread(); });
}

} // namespace quillmere
