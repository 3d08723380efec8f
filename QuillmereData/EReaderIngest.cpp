#include "QuillmereData/EReaderIngest.hpp"

#include <string>
#include <unordered_set>

#include "QuillmereCore/SyncIdentity.hpp"

namespace quillmere {

std::vector<ImportedLookup> EReaderIngest::collapse(const std::vector<ImportedLookup>& lookups) {
    std::vector<ImportedLookup> kept;
    std::unordered_set<std::string> seen;
    seen.reserve(lookups.size());
    for (const auto& lookup : lookups) {
        // The word identity, which is in NFC: spellings that differ only in normalisation are one word.
        std::string key = SyncIdentity::word(lookup.word);
        if (key.empty() || !seen.insert(std::move(key)).second) continue;
        kept.push_back(lookup);
    }
    return kept;
}

} // namespace quillmere
