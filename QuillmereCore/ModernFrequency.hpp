#pragma once

#include "QuillmereCore/CoreResources.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillmere {

// How common a word is in modern use: its rank in the list "modern-frequency.txt".
struct ModernFrequency {
    static constexpr std::int32_t depth = 250000;
    static constexpr std::int32_t commonplaceCutoff = 50000;

    using Ranks = std::unordered_map<std::string, std::int32_t, WordTableHash, std::equal_to<>>;

    // One loaded list. The process-wide one is shared(); tests build their own.
    struct Table {
        Ranks ranks;

        // One word a line, commonest first; the first non-empty line is rank 1.
        static Table parse(std::string_view text);
        // The list of bundle, or an empty table when it is missing or unreadable.
        static Table load(const std::optional<std::filesystem::path>& bundle);

        // Exact key, no normalising.
        std::optional<std::int32_t> find(std::string_view key) const;
        std::optional<std::int32_t> rank(std::string_view word) const;
        bool isCommonplace(std::string_view word) const;
        bool isLoaded() const;
    };

    // Loaded once, on first use, from the core resource bundle.
    static const Table& shared();
    static const Ranks& ranks() { return shared().ranks; }

    // 1 for the commonest word; tries the word's base forms and, failing those, its unaccented form.
    static std::optional<std::int32_t> rank(std::string_view word) { return shared().rank(word); }
    static bool isCommonplace(std::string_view word) { return shared().isCommonplace(word); }
    // More than 125,000 words were loaded.
    static bool isLoaded() { return shared().isLoaded(); }
};

} // namespace quillmere
