/*
 * Builds senses and entries for the dictionary tests and supplies a client that records how it is
 * asked. Tests hand RecordingClient an entry or an error, put it behind the client under test,
 * then read its counters and asked(). It can be shared between threads, since the counters are
 * atomic and the list is guarded by a mutex.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuillmereCore/DictionaryClient.hpp"

namespace quillmere::testing {

inline DictionarySense makeSense(std::string id, std::string partOfSpeech, std::string definition,
                                 std::optional<std::string> example = std::nullopt,
                                 std::vector<std::string> synonyms = {}) {
    return DictionarySense{std::move(id),      std::move(partOfSpeech), std::move(definition),
                           std::move(example), std::move(synonyms),     {},
                           std::nullopt};
}

// Fills the remaining fields with fixed values, so that an entry from a wrapper that loses one of
// them no longer compares equal.
inline DictionaryEntry makeEntry(std::string headword, std::vector<DictionarySense> senses,
                                 bool isRanked = false) {
    return DictionaryEntry{std::move(headword),           "/r\u028Cn/",
                           "https://example.org/run.mp3", std::move(senses),
                           "https://example.org/run",     isRanked};
}

// Answers every look-up with one entry (or one error), and records how it was asked, to show what a
// wrapper calls.
class RecordingClient : public DictionaryClient {
  public:
    explicit RecordingClient(DictionaryEntry entry)
        : entry_(std::move(entry)) {}
    explicit RecordingClient(DictionaryError error)
        : error_(std::move(error)) {}

    DictionaryEntry lookup(std::string_view word) const override {
        ++plainLookups;
        return answer(word, std::nullopt);
    }
    DictionaryEntry lookup(std::string_view word, const std::optional<std::string>& context) const override {
        ++contextLookups;
        return answer(word, context);
    }
    // Counts the call before throwing, so a wrapper that forwards previews fails and also shows in
    // the counter.
    DictionaryEntry preview(std::string_view, const std::optional<std::string>&) const override {
        ++previews;
        throw DictionaryError::transport("preview asked");
    }

    // Returns a copy made under the lock, so the caller can read it while other threads still ask.
    std::vector<std::pair<std::string, std::optional<std::string>>> asked() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

    mutable std::atomic<int> plainLookups{0}, contextLookups{0}, previews{0};

  private:
    DictionaryEntry answer(std::string_view word, const std::optional<std::string>& context) const {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.emplace_back(std::string(word), context);
        }
        // The call has been recorded by now, so failed look-ups appear in asked() too. Each
        // constructor sets one of the two optionals, which is why entry_ holds a value whenever
        // error_ is empty.
        if (error_) throw *error_;
        return *entry_;
    }

    std::optional<DictionaryEntry> entry_;
    std::optional<DictionaryError> error_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::string, std::optional<std::string>>> asked_;
};

} // namespace quillmere::testing
