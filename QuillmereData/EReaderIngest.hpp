#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/ImportedLookup.hpp"

namespace quillmere {

class QuillmereStore;

struct EReaderIngest {
    struct Progress {
        int done;
        int total;
        std::string word; // as the e-reader gave it
        bool operator==(const Progress&) const = default;
    };

    struct Summary {
        int imported = 0;
        int alreadyHad = 0;
        int notFound = 0;
        int categories = 0; // book titles this run filed at least one word under
        int days = 0;       // over which the new cards' first reviews are spread
        bool isEmpty() const { return imported == 0; }
        bool operator==(const Summary&) const = default;
    };

    static constexpr int defaultConcurrency = 6;

    // Keeps, in order, the first lookup of each word key (the word identity, as the library keys its saved
    // words); drops lookups whose key is empty.
    static std::vector<ImportedLookup> collapse(const std::vector<ImportedLookup>& lookups);

    // Merges the lookups into the library, on the store's thread. Look-ups run on worker threads, at most
    // max(concurrency, 1) at a time, each under a Cancellation::Scope of `stop`; their results are applied
    // here. Progress is reported word by word, in the order look-ups finish. Cancelling (isCancelled before a
    // batch, or `stop` at any time) keeps every word already saved and stages their cards; a look-up cut
    // short by `stop` is neither saved nor counted. The store's failures are thrown; every word saved before
    // stays whole, nothing of a failed new word is left pending, and a failed update of a stored word stays
    // pending whole, as the store leaves it.
    static Summary run(const std::vector<ImportedLookup>& lookups, QuillmereStore& store,
                       const DictionaryClient& client, int dailyGoal, Date now, const Calendar& calendar,
                       int concurrency = defaultConcurrency, std::stop_token stop = {},
                       const std::function<bool()>& isCancelled = {},
                       const std::function<void(const Progress&)>& onProgress = {});
};

} // namespace quillmere
