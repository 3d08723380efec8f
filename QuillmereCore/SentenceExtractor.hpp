#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Finds the sentence around a looked-up word and shortens sentences for storage and display.
struct SentenceExtractor {
    // Characters kept of a reading sentence.
    static constexpr std::size_t limit = 220;

    // The first sentence of text that holds the word or one of its base forms, clamped to limit.
    static std::optional<std::string> sentence(std::string_view containing, std::string_view in);
    // The text's sentences, trimmed, empty ones dropped; the untrimmed text alone when none is left.
    static std::vector<std::string> sentences(std::string_view in);
    // At most `to` characters, cut at a space, followed by "…"; unchanged when it already fits.
    static std::string clamp(std::string_view sentence, std::size_t to);
};

} // namespace quillmere
