#include "QuillmereCore/DistractorPicker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "QuillmereCore/SplitMix64.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"

namespace quillmere {

namespace {

constexpr double samePartOfSpeechBonus = 3.0;
constexpr double lengthWeight = 2.0;
constexpr double sharedWordWeight = 0.8;
constexpr std::size_t sharedWordsCounted = 3;

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Canonical equality without normalising the common all-ASCII case.
bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isASCII(a) && isASCII(b)) return false;
    return text::canonicallyEqual(a, b);
}

bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() == b.size() && isASCII(a) && isASCII(b))
        return std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            return lower(x) == lower(y);
        });
    return text::nfc(text::lowercased(a)) == text::nfc(text::lowercased(b));
}

std::size_t characterCount(std::string_view s) {
    return isASCII(s) && s.find('\r') == std::string_view::npos ? s.size() : text::characterCount(s);
}

std::size_t sharedCount(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t shared = 0;
    const auto& small = a.size() <= b.size() ? a : b;
    const auto& large = a.size() <= b.size() ? b : a;
    for (const auto& word : small)
        shared += large.count(word);
    return shared;
}

} // namespace

bool DistractorCandidate::operator==(const DistractorCandidate& other) const {
    return sameText(id, other.id) && sameText(wordID, other.wordID) && sameText(word, other.word) &&
           sameText(partOfSpeech, other.partOfSpeech) && sameText(definition, other.definition);
}

const std::set<std::string>& DistractorPicker::stopwords() {
    static const std::set<std::string> words{
        "the",  "and",    "for",     "with",      "that",    "this", "from",    "are",    "was",  "were",
        "having", "have", "has",     "not",       "any",     "all",  "one",     "who",    "whom", "which",
        "used", "esp",    "especially", "etc",    "such",    "into", "onto",    "his",    "her",  "its",
        "their", "she",   "him",     "them",      "you",     "your", "someone", "something", "person",
        "being", "make",  "made",    "makes",     "usually", "often", "may",    "can"};
    return words;
}

std::set<std::string> DistractorPicker::contentWords(std::string_view text) {
    const auto& stops = stopwords();
    std::set<std::string> found;
    for (const auto& word : Tokenizer::words(text)) {
        if (characterCount(word) < static_cast<std::size_t>(minimumContentWordLength)) continue;
        std::string lower = text::nfc(text::lowercased(word));
        if (stops.count(lower)) continue;
        found.insert(std::move(lower));
    }
    return found;
}

bool DistractorPicker::sameMeaning(const std::set<std::string>& a, const std::set<std::string>& b) {
    if (a.empty() || b.empty()) return false;
    const double overlap = static_cast<double>(sharedCount(a, b)) / static_cast<double>(std::min(a.size(), b.size()));
    return overlap > overlapCut;
}

std::vector<DistractorCandidate> DistractorPicker::pick(int count, const DistractorCandidate& correct,
                                                        const std::vector<DistractorCandidate>& pool,
                                                        std::uint64_t seed) {
    if (count <= 0) return {};
    const auto correctWords = contentWords(correct.definition);
    const auto correctLength = static_cast<double>(characterCount(correct.definition));
    const double lengthDivisor = correctLength < 2 ? 1.0 : correctLength;

    struct Scored {
        std::size_t index;
        double score;
    };
    std::vector<Scored> scored;
    scored.reserve(pool.size());
    SplitMix64 jitter(seed);
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const auto& candidate = pool[i];
        if (sameText(candidate.wordID, correct.wordID) || sameText(candidate.id, correct.id)) continue;
        const auto words = contentWords(candidate.definition);
        if (sameMeaning(words, correctWords)) continue;
        double score = sameTextIgnoringCase(candidate.partOfSpeech, correct.partOfSpeech) ? samePartOfSpeechBonus : 0;
        const double d =
            std::abs(static_cast<double>(characterCount(candidate.definition)) - correctLength) / lengthDivisor;
        score += lengthWeight * (1 - std::min(1.0, d));
        score += sharedWordWeight * static_cast<double>(std::min(sharedWordsCounted, sharedCount(words, correctWords)));
        score += static_cast<double>(jitter.next() % 1000) / 1000.0;
        scored.push_back({i, score});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    std::vector<DistractorCandidate> picked;
    const auto wanted = std::min(scored.size(), static_cast<std::size_t>(count));
    picked.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i)
        picked.push_back(pool[scored[i].index]);
    return picked;
}

} // namespace quillmere
