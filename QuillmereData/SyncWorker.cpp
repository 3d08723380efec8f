#include "QuillmereData/SyncWorker.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QuillmereData/BookProgress.hpp"
#include "QuillmereData/SyncJournal.hpp"

namespace quillmere {

namespace {

constexpr int maximumExchanges = 200;
constexpr std::size_t deletionChunk = 20;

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

// Receives one batch on a fresh context off the main thread, then carries out the deletions that would remove
// something on the main context, a chunk at a time, so other main-thread work runs between chunks. Returns
// the records that found no parent.
std::vector<SyncRecord> apply(const std::vector<SyncRecord>& records, ModelContainer& container,
                              const std::stop_token& stop) {
    if (records.empty()) return {};
    auto [orphans, judged] = LibraryCounter::offMain(TaskPriority::utility, [&container, &records] {
        auto context = container.newContext();
        auto arrival = SyncEngine::receive(records, *context);
        auto doomed = SyncEngine::matches(arrival.deletions, *context);
        return std::pair(std::move(arrival.orphaned), std::move(doomed));
    });
    for (std::size_t start = 0; start < judged.size(); start += deletionChunk) {
        throwIfStopped(stop);
        auto end = judged.begin() + static_cast<std::ptrdiff_t>(std::min(judged.size(), start + deletionChunk));
        std::vector<SyncRecord> chunk(judged.begin() + static_cast<std::ptrdiff_t>(start), end);
        container.runOnMain([&container, &chunk] {
            auto& main = container.mainContext();
            // Edits the user has not saved yet get their stamp first, so the second judgement below lets an
            // edit made after the background judgement win over the deletion.
            if (main.hasChanges()) SyncJournal::record(main, Date::now());
            SyncEngine::delete_(chunk, main);
        });
    }
    return std::move(orphans);
}

} // namespace

SyncWorker::Outcome SyncWorker::run(ModelContainer& container, const SyncClient& client,
                                    const AccountSession::Token& session, const SyncEngine::State& state, Date now,
                                    std::stop_token stop) {
    SyncEngine::State next = state;
    SyncEngine::Summary summary;

    auto outgoing = LibraryCounter::offMain(TaskPriority::utility, [&container, since = state.pushedThrough] {
        auto context = container.newContext();
        return SyncEngine::outgoing(*context, since);
    });
    std::vector<SyncRecord>& toSend = outgoing.records;
    std::map<std::string, Date> pushedTombstones = std::move(outgoing.superseded);
    std::vector<SyncRecord> orphans;

    std::size_t sent = 0;
    for (int exchange = 0;; ++exchange) {
        throwIfStopped(stop);
        const std::size_t count =
            std::min(toSend.size() - sent, static_cast<std::size_t>(SyncClient::maximumChanges));
        const auto first = toSend.begin() + static_cast<std::ptrdiff_t>(sent);
        std::vector<SyncRecord> batch(std::make_move_iterator(first),
                                      std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
        auto reply = client.exchange(next.cursor, batch, session, stop);
        for (const auto& record : batch) {
            if (record.deleted) pushedTombstones.insert_or_assign(itemKey(record), record.revisedAt);
        }
        summary.pushed += static_cast<std::int64_t>(count);
        summary.received += static_cast<std::int64_t>(reply.records.size());
        sent += count;
        next.cursor = reply.cursor;
        auto left = apply(reply.records, container, stop);
        orphans.insert(orphans.end(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
        if (exchange == maximumExchanges - 1) break;
        if (sent == toSend.size() && !reply.hasMore) break;
    }

    if (!orphans.empty()) {
        throwIfStopped(stop);
        summary.deferred = static_cast<std::int64_t>(apply(orphans, container, stop).size());
    }

    // The change set selects what was stamped after pushedThrough, so keeping the old time when records were
    // left unsent at the exchange limit sends them again next pass; moving it to now would leave them behind
    // until they change.
    if (sent == toSend.size()) next.pushedThrough = now;

    LibraryCounter::offMain(TaskPriority::utility, [&container, &pushedTombstones] {
        auto context = container.newContext();
        SyncJournal::forget(pushedTombstones, *context);
    });
    return {next, summary};
}

bool SyncWorker::worksOnMainThread() {
    return LibraryCounter::offMain(TaskPriority::utility, [] { return detail::onProcessMainThread(); });
}

} // namespace quillmere
