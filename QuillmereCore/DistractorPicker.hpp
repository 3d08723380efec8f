#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// One sense that may serve as an answer in a quiz.
struct DistractorCandidate {
    std::string id, wordID, word, partOfSpeech, definition;
    bool operator==(const DistractorCandidate&) const; // canonical equality, field by field
};

// Chooses plausible wrong answers: drops the same word and near-synonymous definitions, prefers the same part
// of speech, a similar length and a few shared words, with a small seeded jitter.
struct DistractorPicker {
    static constexpr int minimumContentWordLength = 3;
    static constexpr double overlapCut = 0.8;
    static const std::set<std::string>& stopwords();

    // The meaningful words of a text: NFC, lower-cased, at least three characters, no stopwords.
    static std::set<std::string> contentWords(std::string_view text);
    // Whether two definitions say the same thing: shared content words over the smaller count above 0.8.
    static bool sameMeaning(const std::set<std::string>& a, const std::set<std::string>& b);
    // At most count candidates, best first; nothing for a count of 0 or less.
    static std::vector<DistractorCandidate> pick(int count, const DistractorCandidate& correct,
                                                 const std::vector<DistractorCandidate>& pool,
                                                 std::uint64_t seed);
};

} // namespace quillmere
