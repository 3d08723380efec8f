/*
 * Checks how wrong answers for a quiz question are chosen from a pool of candidates. A candidate
 * that has the answer's id or word, or means nearly the same, is dropped; the others are scored by
 * part of speech, length and shared words of the definition, plus a small seeded jitter, and the
 * best come first. Fixed cases pin the parts of the score, then referencePick recomputes it in a
 * simple way and is compared with the picker on random pools.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "QuillmereCore/DistractorPicker.hpp"
#include "QuillmereCore/SplitMix64.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuizFixtures.hpp"

using namespace quillmere;
using quillmere::testing::elephant;
using quillmere::testing::evenPool;

namespace {

std::vector<std::string> ids(const std::vector<DistractorCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& candidate : candidates)
        out.push_back(candidate.id);
    return out;
}

} // namespace

TEST(DistractorPicker, ContentWords) {
    using Words = std::set<std::string>;
    EXPECT_EQ(DistractorPicker::contentWords("The THE an of is it, you; SOMEONE"), Words{});
    // Case, Unicode form and a trailing apostrophe must not turn one word into two entries:
    // "Cats'" and "cats" give a single "cats".
    EXPECT_EQ(DistractorPicker::contentWords("Don't pick well-known Cats' CAFE\u0301 cats"),
              (Words{"don't", "pick", "well-known", "cats", "caf\u00E9"}));
    EXPECT_EQ(DistractorPicker::contentWords(""), Words{});
    EXPECT_EQ(DistractorPicker::stopwords().size(), 47u);
}

TEST(DistractorPicker, JitterAloneOrdersEqualCandidates) {
    // Draws of seed 7 mod 1000: 487 804 346 203 674 305; of seed 8: 622 817 505 564 802 632.
    EXPECT_EQ(ids(DistractorPicker::pick(6, elephant(), evenPool(), 7)),
              (std::vector<std::string>{"p1", "p4", "p0", "p2", "p5", "p3"}));
    // The three largest draws are 817, 802 and 632, which belong to p1, p4 and p5.
    EXPECT_EQ(ids(DistractorPicker::pick(3, elephant(), evenPool(), 8)),
              (std::vector<std::string>{"p1", "p4", "p5"}));
    EXPECT_EQ(DistractorPicker::pick(3, elephant(), evenPool(), 8),
              DistractorPicker::pick(3, elephant(), evenPool(), 8));
    // Dropped candidates take no draw: the others are ordered exactly as before.
    auto pool = evenPool();
    pool.insert(pool.begin(), {"x", "elephant", "elephant", "noun", "zzz"});
    pool.insert(pool.begin() + 3, {"c", "other", "other", "noun", "zzz"});
    EXPECT_EQ(ids(DistractorPicker::pick(6, elephant(), pool, 7)),
              (std::vector<std::string>{"p1", "p4", "p0", "p2", "p5", "p3"}));
}

TEST(DistractorPicker, ScoresAndDrops) {
    // The kept scores are far enough apart to hold for every seed: jitter stays below 1, while
    // "alike" starts at 5, "shares" at 2.9625 and "empty" at 0. For "shares", 55 characters
    // against 32 give 2 * (1 - 23/32) = 0.5625.
    const std::vector<DistractorCandidate> pool{
        {"empty", "e", "e", "verb", ""},                              // 0 + jitter
        {"sameMeaning", "s", "s", "noun", "large grey animal trunk"}, // overlap 1.0
        {"shares", "b", "b", "verb",
         "large grey trunk of a tree standing in the quiet forest"}, // 2.4 + 0.5625
        {"sameWord", "elephant", "elephants", "noun", std::string(32, 'q')},
        {"sameSense", "other", "other", "noun", std::string(32, 'q')},
        {"alike", "a", "a", "NOUN", std::string(32, 'q')}, // 3 + 2
    };
    for (std::uint64_t seed : {0u, 1u, 2u, 99u}) {
        auto correct = elephant();
        // The answer takes over this id so that the "sameSense" candidate is dropped by id alone;
        // its word differs.
        correct.id = "sameSense";
        EXPECT_EQ(ids(DistractorPicker::pick(10, correct, pool, seed)),
                  (std::vector<std::string>{"alike", "shares", "empty"}));
    }
    EXPECT_TRUE(DistractorPicker::pick(0, elephant(), pool, 1).empty());
    EXPECT_TRUE(DistractorPicker::pick(-2, elephant(), pool, 1).empty());
    EXPECT_TRUE(DistractorPicker::pick(3, elephant(), {}, 1).empty());
}

TEST(DistractorPicker, OverlapAboveTheCutOnly) {
    const DistractorCandidate correct{"c", "c", "c", "noun", "amber basin cedar delta ember"};
    const std::vector<DistractorCandidate> pool{
        {"fiveOfSix", "a", "a", "noun", "amber basin cedar delta ember fjord"}, // 5 / 5: dropped
        {"fourOfFive", "b", "b", "noun", "amber basin cedar delta fjord"},      // 4 / 5 = 0.8: kept
    };
    EXPECT_EQ(ids(DistractorPicker::pick(5, correct, pool, 3)), (std::vector<std::string>{"fourOfFive"}));
    // An empty set has no meaning to share, and an overlap divided by its size would be undefined.
    EXPECT_FALSE(DistractorPicker::sameMeaning({}, {"a"}));
}

namespace {

// The picker as plainly written: sets of words, every candidate scored, a stable sort. The optimised picker
// must give the same candidates in the same order.
std::set<std::string> referenceContentWords(std::string_view text) {
    std::set<std::string> found;
    for (const auto& word : Tokenizer::words(text)) {
        if (text::characterCount(word) < 3) continue;
        auto lower = text::nfc(text::lowercased(word));
        if (!DistractorPicker::stopwords().count(lower)) found.insert(lower);
    }
    return found;
}

std::vector<std::string> referencePick(int count, const DistractorCandidate& correct,
                                       const std::vector<DistractorCandidate>& pool, std::uint64_t seed) {
    const auto correctWords = referenceContentWords(correct.definition);
    const double length = static_cast<double>(text::characterCount(correct.definition));
    SplitMix64 jitter(seed);
    std::vector<std::pair<double, std::string>> scored;
    for (const auto& candidate : pool) {
        // This check and the overlap check come before the jitter, so dropped candidates use up no
        // draw and the rest keep theirs.
        if (text::canonicallyEqual(candidate.wordID, correct.wordID) ||
            text::canonicallyEqual(candidate.id, correct.id))
            continue;
        const auto words = referenceContentWords(candidate.definition);
        std::size_t shared = 0;
        for (const auto& word : words)
            shared += correctWords.count(word);
        // The shared count is divided by the size of the smaller set, so a short definition
        // contained in a long one counts as full overlap. The checks for empty sets prevent 0 / 0.
        if (!words.empty() && !correctWords.empty() &&
            static_cast<double>(shared) / static_cast<double>(std::min(words.size(), correctWords.size())) >
                0.8)
            continue;
        double score = text::nfc(text::lowercased(candidate.partOfSpeech)) ==
                               text::nfc(text::lowercased(correct.partOfSpeech))
                           ? 3.0
                           : 0.0;
        // The difference in length relative to the answer's, with 1 as the divisor when that
        // length is below 2. The bonus falls from 2 at equal length to 0 once the difference
        // reaches the answer's own length.
        const double d = std::abs(static_cast<double>(text::characterCount(candidate.definition)) - length) /
                         (length < 2 ? 1 : length);
        score += 2 * (1 - std::min(1.0, d));
        // Three shared words already earn the full 2.4; further ones add nothing.
        score += 0.8 * static_cast<double>(std::min<std::size_t>(3, shared));
        score += static_cast<double>(jitter.next() % 1000) / 1000.0;
        scored.emplace_back(score, candidate.id);
    }
    // Equal scores must keep their pool order, or the comparison with the picker could fail on
    // ties.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < scored.size() && i < static_cast<std::size_t>(count); ++i)
        out.push_back(scored[i].second);
    return out;
}

} // namespace

TEST(DistractorPicker, AgreesWithThePlainAlgorithmOnRandomPools) {
    // Words chosen to collide: shared words in any case, stopwords, short words, apostrophes and hyphens,
    // accents in both normal forms, CR, and definitions long enough to outgrow the in-place word list.
    const std::string words[] = {"grey",       "GREY",      "Grey", "animal", "trunk",      "the",
                                 "with",       "an",        "ox",   "don't",  "well-known", "caf\u00E9",
                                 "cafe\u0301", "CAF\u00C9", "-",    "'",      ",",          ".",
                                 "\r\n",       "run",       "runs", "large",  "\u2019s"};
    // A fixed start makes each run produce the same pools, so a failure can be repeated. The upper
    // 31 bits are used because the low bits of such a generator repeat quickly.
    std::uint64_t state = 99;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    // Gives from zero to most - 1 pieces. About one join in four has no space, so pieces run
    // together into new words or end up against punctuation.
    auto definition = [&](std::size_t most) {
        std::string text;
        for (std::size_t i = 0, n = next() % most; i < n; ++i) {
            if (i > 0 && next() % 4) text += ' ';
            text += words[next() % std::size(words)];
        }
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        const DistractorCandidate correct{"c", "w0", "w0", round % 3 ? "noun" : "Noun", definition(8)};
        std::vector<DistractorCandidate> pool;
        for (int i = 0; i < 30; ++i) {
            std::string n = std::to_string(i);
            std::string definitionText =
                i == 29 ? definition(8) + " " + std::string(60, 'x') : definition(10);
            // The two letters count in base 26, so w = 27 gives "wordbb" and no two of the sixty
            // words match.
            if (i == 28) // sixty distinct words
                for (int w = 0; w < 60; ++w)
                    definitionText += " word" + std::string(1, static_cast<char>('a' + w % 26)) +
                                      std::string(1, static_cast<char>('a' + w / 26));
            // About one candidate in ten takes the answer's id and one in ten its word, to
            // exercise the drops. A braced list is evaluated from left to right, so the order of
            // these random draws is fixed.
            pool.push_back({next() % 10 ? "s" + n : "c", next() % 10 ? "w" + n : "w0", "x",
                            next() % 2 ? "NOUN" : "verb", definitionText});
        }
        const auto seed = static_cast<std::uint64_t>(next());
        ASSERT_EQ(ids(DistractorPicker::pick(5, correct, pool, seed)), referencePick(5, correct, pool, seed))
            << correct.definition;
        // Over 300 rounds the index passes each of the 30 pool positions ten times, including the
        // two built specially above.
        ASSERT_EQ(DistractorPicker::contentWords(pool[round % 30].definition),
                  referenceContentWords(pool[round % 30].definition));
    }
}
