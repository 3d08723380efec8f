#pragma once

#include "QuillmereCore/CoreResources.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillmere {

// How common an English word is, from the list of the commonest words "english-frequency.txt".
struct WordRarity {
    static constexpr std::string_view listCoverageDescription = "the 10,000 commonest English words";

    // Ordered: everyday < common < uncommon. Used like an enumeration: WordRarity::Band::everyday.
    class Band {
      public:
        enum Value : int { everyday = 0, common = 1, uncommon = 2 };

        constexpr Band(Value value)
            : value_(value) {}
        constexpr operator Value() const { return value_; }

        static constexpr std::array<Value, 3> allCases{everyday, common, uncommon};

        constexpr int rawValue() const { return value_; }
        static std::optional<Band> fromRawValue(int raw);
        // "Everyday", "Common" or "Uncommon".
        std::string_view title() const;

      private:
        Value value_;
    };

    using Ranks = std::unordered_map<std::string, std::int64_t, WordTableHash, std::equal_to<>>;

    // One loaded list. The process-wide one is shared(); tests build their own.
    struct Table {
        Ranks ranks;

        // One word a line, commonest first; lines are lowercased, the first rank of a word wins.
        static Table parse(std::string_view text);
        static Table load(const std::optional<std::filesystem::path>& bundle);

        std::optional<std::int64_t> find(std::string_view key) const;
        std::optional<std::int64_t> rank(std::string_view word) const;
        Band band(std::string_view word) const;
        std::optional<double> uncommonFraction(const std::vector<std::string>& words) const;
        bool isLoaded() const { return !ranks.empty(); }
    };

    // Loaded once, on first use, from the core resource bundle.
    static const Table& shared();

    // The rank of the word or, failing that, of the first of its base forms that is listed.
    static std::optional<std::int64_t> rank(std::string_view word) { return shared().rank(word); }
    static Band band(std::string_view word) { return shared().band(word); }
    // The share of words without a rank; none for no words.
    static std::optional<double> uncommonFraction(const std::vector<std::string>& words) {
        return shared().uncommonFraction(words);
    }
    static bool isLoaded() { return shared().isLoaded(); }
};

} // namespace quillmere
