#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/ImportedLookup.hpp"
#include "QuillmereCore/LiteraryFrequency.hpp"
#include "QuillmereCore/ModernFrequency.hpp"
#include "QuillmereCore/WordRarity.hpp"

namespace quillmere {

// The words of a book worth learning before or while reading it, and the word-level rules behind them.
struct BookVocabulary {
    // The word lists the rules read. shared() is the process-wide lists of the resource bundle; tests
    // pass their own.
    struct Lists {
        const WordRarity::Table& rarity;
        const ModernFrequency::Table& modern;
        const LiteraryFrequency::Table& literary;
        static Lists shared();
    };

    struct Settings {
        int minimumLength = 4;                  // fewest characters of a proposed word
        int minimumOccurrences = 2;             // fewest occurrences in the book
        double properNounCapitalisation = 0.85; // capitalised share of mid-sentence uses that makes a name
        int limit = 300;                        // most proposals; a negative limit counts as 0
        double attestedInBooks = 0.02;          // smallest literary spread for worthACard
        int learnedByRepetition = 25;           // most occurrences; more are learned by reading alone
        static const Settings standard;
        bool operator==(const Settings&) const = default;
    };

    // Whether literature attests a word well enough for a flash card; ordered worthACard first.
    enum class Standing : int { worthACard = 0, unattested = 1 };
    static constexpr std::array<Standing, 2> allStandings{Standing::worthACard, Standing::unattested};

    // One proposal, identified by its word.
    struct Candidate {
        std::string word; // normalised
        int occurrences = 0;
        std::optional<std::string> sentence;
        std::optional<double> spread;
        Standing standing = Standing::unattested;
        const std::string& id() const { return word; }
        bool operator==(const Candidate&) const = default;
    };

    // --- Words ---------------------------------------------------------------------------------------
    // No joiner, no Roman numeral, no rank among the commonest words, not commonplace in modern use,
    // not in most books, and not a derived form of an everyday word. The word is expected normalised.
    static bool isWorthLearning(std::string_view word);
    static bool isWorthLearning(std::string_view word, const Lists& lists);
    // Canonical Roman numerals only ("xiv", "MCMXC"), of at most 15 characters.
    static bool isRomanNumeral(std::string_view word);
    // Lower case; empty below 1 and above 3,999,999.
    static std::string romanNumeral(int value);
    // Plain base forms an inflected word could come from, in a fixed order ("stopped": stopp, stoppe, stop).
    static std::vector<std::string> baseForms(std::string_view of);

    // --- Books ---------------------------------------------------------------------------------------
    // The words of text worth learning, best first.
    static std::vector<Candidate> candidates(std::string_view in,
                                             const Settings& settings = Settings::standard);
    static std::vector<Candidate> candidates(std::string_view in, const Settings& settings,
                                             const Lists& lists);
    // One lookup a candidate, in order, as if looked up in the book.
    static std::vector<ImportedLookup> lookups(const std::vector<Candidate>& from,
                                               const std::optional<std::string>& bookTitle,
                                               const std::optional<std::string>& author);
    // At most about limit characters of sentence around the first occurrence of word (case and
    // diacritics ignored), with "…" where it was cut.
    static std::string window(std::string_view of, std::string_view around, int limit);
    // Whether the run of non-letters after a word ends a sentence.
    static bool endsSentence(std::string_view text);
};

inline const BookVocabulary::Settings BookVocabulary::Settings::standard{};

} // namespace quillmere
