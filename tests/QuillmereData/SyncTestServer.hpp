#pragma once

// A stand-in for the server's sync endpoint and a way to run a sync pass as the app does: off the main thread,
// with the main thread (the test's) draining the container's queue until the pass ends.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "MainQueue.hpp"
#include "QuillmereCore/AccountSession.hpp"
#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/SyncClient.hpp"
#include "QuillmereCore/SyncRecord.hpp"
#include "QuillmereData/ModelContainer.hpp"
#include "QuillmereData/SyncEngine.hpp"
#include "QuillmereData/SyncWorker.hpp"

namespace syncpass {

using namespace quillmere;

// The server's change feed: one log in arrival order, in which a record replacing an earlier one of the same
// kind and id moves to the end. A cursor is a log position; a reply holds the records after `since`, a page at
// a time, with "more" while records are left. Every request's changes join the log before it is answered, so a
// device also gets its own records back. Safe to use from the server's threads.
class SyncFeed {
  public:
    explicit SyncFeed(std::size_t pageSize = 1000, std::int64_t firstPosition = 0)
        : pageSize_(pageSize), head_(firstPosition) {}

    struct Exchange {
        std::int64_t since;
        std::size_t changes;
        std::size_t deletions;
    };
    // Off, the changes sent are counted but not logged, as if they went to other devices only: a device then
    // gets back only what others sent.
    bool keepsChanges = true;
    // On, a reply is read from the log before the request's changes join it; a reply that ends the feed then
    // moves the cursor past them, so a device never gets its own records back.
    bool answersFirst = false;
    // Called with the 1-based number of each request before it is answered; an answer it gives is sent
    // instead, and the request's changes are then not taken.
    std::function<std::optional<HTTPResponse>(int)> intercept;

    // Records other devices sent earlier.
    void add(const std::vector<SyncRecord>& records) {
        std::lock_guard lock(mutex_);
        for (const auto& record : records) {
            append(std::string(record.kind.rawValue()), record.id, SyncRecord::encode(record));
        }
    }

    HTTPResponse answer(const std::string& body) {
        int number;
        {
            std::lock_guard lock(mutex_);
            number = ++requests_;
        }
        if (intercept) {
            if (auto response = intercept(number)) return *response;
        }
        auto request = nlohmann::json::parse(body, nullptr, false);
        if (request.is_discarded() || !request.contains("since") || !request["since"].is_number_integer() ||
            !request.contains("changes") || !request["changes"].is_array()) {
            return {400, R"({"error":"Bad sync request."})"};
        }
        const auto since = request["since"].get<std::int64_t>();
        std::lock_guard lock(mutex_);
        Exchange exchange{since, request["changes"].size(), 0};
        auto take = [&] {
            for (const auto& change : request["changes"]) {
                if (change.value("deleted", false)) ++exchange.deletions;
                if (keepsChanges) append(change["kind"].get<std::string>(), change["id"].get<std::string>(), change.dump());
            }
            exchanges_.push_back(exchange);
        };
        if (!answersFirst) take();

        std::string records = "[";
        std::int64_t cursor = std::max(since, head_);
        auto at = log_.upper_bound(since);
        for (std::size_t n = 0; at != log_.end() && n < pageSize_; ++at, ++n) {
            if (n > 0) records += ',';
            records += at->second.json;
            cursor = at->first;
        }
        records += ']';
        const bool more = at != log_.end();
        if (answersFirst) {
            take();
            if (!more) cursor = head_;
        }
        return {200, R"({"cursor":)" + std::to_string(cursor) + R"(,"records":)" + records +
                         R"(,"more":)" + (more ? "true" : "false") + "}"};
    }

    HTTPTransport transport() {
        return [this](const HTTPRequest& request, std::stop_token) { return answer(request.body); };
    }

    // The exchanges that reached the log, in order.
    std::vector<Exchange> exchanges() const {
        std::lock_guard lock(mutex_);
        return exchanges_;
    }
    int requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The log's records in order.
    std::vector<SyncRecord> records() const {
        std::lock_guard lock(mutex_);
        std::vector<SyncRecord> out;
        for (const auto& [position, entry] : log_) out.push_back(SyncRecord::decode(entry.json));
        return out;
    }
    std::int64_t head() const {
        std::lock_guard lock(mutex_);
        return head_;
    }

  private:
    struct Entry {
        std::string key;
        std::string json;
    };
    void append(const std::string& kind, const std::string& id, std::string json) {
        std::string key = kind + " " + id;
        if (auto earlier = positions_.find(key); earlier != positions_.end()) log_.erase(earlier->second);
        positions_[key] = ++head_;
        log_.emplace(head_, Entry{std::move(key), std::move(json)});
    }

    mutable std::mutex mutex_;
    std::size_t pageSize_;
    std::int64_t head_;
    std::map<std::int64_t, Entry> log_;
    std::unordered_map<std::string, std::int64_t> positions_;
    std::vector<Exchange> exchanges_;
    int requests_ = 0;
};

inline const AccountSession::Token session{"session-token", "user-1", Date::fromSecondsSince1970(4'000'000'000)};

// A client whose requests the feed answers in process.
inline SyncClient clientOf(SyncFeed& feed) { return SyncClient::make("http://127.0.0.1:9/api/", std::nullopt, feed.transport()).value(); }

using MainThread = testsupport::MainQueue;

// One pass, run off the main thread as the app runs it.
inline SyncWorker::Outcome pass(MainThread& mainThread, ModelContainer& container, const SyncClient& client,
                                const SyncEngine::State& state, Date now, std::stop_token stop = {}) {
    return mainThread.offMain([&] { return SyncWorker::run(container, client, session, state, now, stop); });
}

} // namespace syncpass
