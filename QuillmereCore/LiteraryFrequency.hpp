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

// In what share of the books of a literary corpus a word occurs: the list "literary-spread.txt".
struct LiteraryFrequency {
    using Counts = std::unordered_map<std::string, std::int32_t, WordTableHash, std::equal_to<>>;

    // One loaded list. The process-wide one is table(); tests build their own.
    struct Table {
        Counts counts;
        // The corpus size: the number of books counted.
        std::int64_t books = 0;

        // "#" header lines give the corpus size after their last "="; data lines are "word count".
        static Table parse(std::string_view text);
        // The list of bundle, or an empty table with corpus size 0 when it is missing or unreadable.
        static Table load(const std::optional<std::filesystem::path>& bundle);

        // Exact key, no normalising.
        std::optional<std::int32_t> find(std::string_view key) const;
        // Count over corpus size, from 0 to 1; tries the word's base forms, then its unaccented form.
        std::optional<double> spread(std::string_view word) const;
    };

    // Loaded once, on first use, from the core resource bundle.
    static const Table& table();

    static std::optional<double> spread(std::string_view word) { return table().spread(word); }
    static std::int64_t corpusSize() { return table().books; }
};

} // namespace quillmere
