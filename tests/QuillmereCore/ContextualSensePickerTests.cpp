#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DictionaryFixtures.hpp"
#include "QuillmereCore/ContextualSensePicker.hpp"

using namespace quillmere;
using quillmere::testing::makeSense;

namespace {

const std::vector<DictionarySense> bank{
    makeSense("bank#0", "noun", "An institution that keeps money and lends it.",
              "She paid the cheque into the bank.", {"lender"}),
    makeSense("bank#1", "noun", "The sloping land beside a river or lake.", std::nullopt,
              {"shore", "riverside"}),
    makeSense("bank#2", "verb", "To tilt an aircraft while turning."),
};

} // namespace

TEST(ContextualSensePicker, PicksTheSenseThatSharesTheMostWords) {
    struct Case {
        std::vector<DictionarySense> senses;
        std::optional<std::string> sentence;
        std::string headword;
        std::optional<int> index;
    };
    const std::vector<Case> cases{
        {bank, "They sat on the grassy bank of the river, near the lake.", "bank", 1},
        {bank, "The banks lend money to every institution.", "banks", 0},
        // A synonym and a word of the example count like words of the definition.
        {bank, "A riverside path along the shore.", "bank", 1},
        {bank, "He paid a cheque in.", "bank", 0},
        // One shared word is too little evidence.
        {bank, "The river was high and fast.", "bank", std::nullopt},
        {{bank[0]}, "money lends money", "bank", std::nullopt},
        {bank, std::nullopt, "bank", std::nullopt},
        {bank, "", "bank", std::nullopt},
        // Short words and stopwords never count.
        {{makeSense("a", "noun", "to be or not; an ox"), makeSense("b", "noun", "the one that is")},
         "to be an ox, the one that is",
         "x",
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContextualSensePicker::index(c.senses, c.sentence, c.headword), c.index)
            << c.sentence.value_or("(none)");
}

TEST(ContextualSensePicker, HeadwordFormsAreNotEvidence) {
    const std::vector<DictionarySense> senses{
        makeSense("run#0", "verb", "To move fast by running, quickly."),
        makeSense("run#1", "verb", "To manage a business, running it quickly."),
    };
    // Apart from "quickly", only the headword and its base form: fewer than two context words remain.
    EXPECT_EQ(ContextualSensePicker::index(senses, "Running, he would run quickly.", "running"),
              std::nullopt);
    // "runs" is no candidate of "run", so it stays a context word: "quickly" and "runs" against sense 0.
    const std::vector<DictionarySense> withRuns{
        makeSense("run#0", "verb", "It runs quickly."),
        makeSense("run#1", "verb", "To manage a business."),
    };
    EXPECT_EQ(ContextualSensePicker::index(withRuns, "She runs quickly.", "run"), 0);
    // Two senses sharing exactly two words each: the earlier one.
    const std::vector<DictionarySense> tied{
        makeSense("a", "noun", "green leaves"),
        makeSense("b", "noun", "leaves turning green"),
    };
    EXPECT_EQ(ContextualSensePicker::index(tied, "Green leaves fell.", "tree"), 0);
}
