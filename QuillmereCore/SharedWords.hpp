#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/SyncRecord.hpp"

namespace quillmere {

// The records that carry one word to a linked person, ready for study on arrival.
struct SharedWords {
    // The book (named after the category), the word, its sentence when it has one, every sense with one
    // marked as studied, and a new card for that sense; nothing when the entry has no senses.
    static std::vector<SyncRecord> records(const DictionaryEntry& for_, std::optional<std::int64_t> studiedSenseIndex,
                                           const std::optional<std::string>& sentence,
                                           const std::optional<std::string>& source, std::string_view category,
                                           Date now);
};

} // namespace quillmere
