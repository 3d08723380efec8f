#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "QuizFixtures.hpp"
#include "QuillmereCore/DistractorPicker.hpp"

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
    EXPECT_EQ(DistractorPicker::contentWords("Don't pick well-known Cats' CAFE\u0301 cats"),
              (Words{"don't", "pick", "well-known", "cats", "caf\u00E9"}));
    EXPECT_EQ(DistractorPicker::contentWords(""), Words{});
    EXPECT_EQ(DistractorPicker::stopwords().size(), 47u);
}

TEST(DistractorPicker, JitterAloneOrdersEqualCandidates) {
    // Draws of seed 7 mod 1000: 487 804 346 203 674 305; of seed 8: 622 817 505 564 802 632.
    EXPECT_EQ(ids(DistractorPicker::pick(6, elephant(), evenPool(), 7)),
              (std::vector<std::string>{"p1", "p4", "p0", "p2", "p5", "p3"}));
    EXPECT_EQ(ids(DistractorPicker::pick(3, elephant(), evenPool(), 8)), (std::vector<std::string>{"p1", "p4", "p5"}));
    EXPECT_EQ(DistractorPicker::pick(3, elephant(), evenPool(), 8), DistractorPicker::pick(3, elephant(), evenPool(), 8));
    // Dropped candidates take no draw: the others are ordered exactly as before.
    auto pool = evenPool();
    pool.insert(pool.begin(), {"x", "elephant", "elephant", "noun", "zzz"});
    pool.insert(pool.begin() + 3, {"c", "other", "other", "noun", "zzz"});
    EXPECT_EQ(ids(DistractorPicker::pick(6, elephant(), pool, 7)),
              (std::vector<std::string>{"p1", "p4", "p0", "p2", "p5", "p3"}));
}

TEST(DistractorPicker, ScoresAndDrops) {
    const std::vector<DistractorCandidate> pool{
        {"empty", "e", "e", "verb", ""},                                                         // 0 + jitter
        {"sameMeaning", "s", "s", "noun", "large grey animal trunk"},                           // overlap 1.0
        {"shares", "b", "b", "verb", "large grey trunk of a tree standing in the quiet forest"}, // 2.4 + 0.5625
        {"sameWord", "elephant", "elephants", "noun", std::string(32, 'q')},
        {"sameSense", "other", "other", "noun", std::string(32, 'q')},
        {"alike", "a", "a", "NOUN", std::string(32, 'q')}, // 3 + 2
    };
    for (std::uint64_t seed : {0u, 1u, 2u, 99u}) {
        auto correct = elephant();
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
    EXPECT_FALSE(DistractorPicker::sameMeaning({}, {"a"}));
}
