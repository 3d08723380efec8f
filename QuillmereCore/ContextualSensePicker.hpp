#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/DictionaryClient.hpp"

namespace quillmere {

// Picks the sense whose words overlap the reading sentence most, and declines when the evidence is thin.
struct ContextualSensePicker {
    static constexpr std::size_t minimumOverlap = 2;
    static std::optional<int> index(const std::vector<DictionarySense>& in,
                                    const std::optional<std::string>& sentence, std::string_view headword);
};

} // namespace quillmere
