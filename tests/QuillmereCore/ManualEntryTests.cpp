/*
 * Checks how a form of five typed strings becomes a dictionary entry, and what the form reports
 * while it is not ready. One table puts the same forms through the headword, the problem, the
 * completeness flag and the entry, so these four answers have to agree. The later tests look at
 * the entry that is built, at the splitting of a comma-separated list and at when two forms count
 * as equal.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/ManualEntry.hpp"

using namespace quillmere;
using Problem = ManualEntry::Problem;

TEST(ManualEntry, ProblemsInTheOrderToAsk) {
    struct Case {
        ManualEntry form;
        std::optional<std::string> headword;
        std::optional<Problem> problem;
    };
    // The first row lacks a meaning as well as a word, yet the word is reported: it is asked for
    // first. Whitespace alone counts as missing, and inner runs shrink to one space.
    const std::vector<Case> cases{
        {{" \n\t ", "noun", "", "", ""}, std::nullopt, Problem::missingWord},
        {{"", "", "a meaning", "", ""}, std::nullopt, Problem::missingWord},
        {{"run", "verb", " \n ", "", ""}, "run", Problem::missingMeaning},
        {{"  ice \t  cream\n", "", "a frozen dessert", "", ""}, "ice cream", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.form.headword(), c.headword);
        EXPECT_EQ(c.form.problem(), c.problem);
        EXPECT_EQ(c.form.isComplete(), !c.problem);
        EXPECT_EQ(c.form.entry().has_value(), !c.problem);
    }
}

TEST(ManualEntry, EntryOfACompleteForm) {
    const ManualEntry form{"  ice \t cream ", "", " a  frozen\ndessert ", "  ",
                           " gelato, , sorbet ,gelato,  "};
    const auto entry = form.entry();
    ASSERT_TRUE(entry);
    // The blank part of speech falls back to "other" and the blank example becomes no example.
    // Empty pieces between the commas vanish, but the repeated "gelato" stays.
    const DictionaryEntry expected{"ice cream",
                                   std::nullopt,
                                   std::nullopt,
                                   {DictionarySense{"handwritten",
                                                    "other",
                                                    "a frozen dessert",
                                                    std::nullopt,
                                                    {"gelato", "sorbet", "gelato"},
                                                    {},
                                                    std::nullopt}},
                                   std::nullopt,
                                   true};
    EXPECT_EQ(*entry, expected);

    const ManualEntry typed{"word", " phrasal   verb ", "means", " An  example. ", ""};
    // The sense is copied because the entry it comes from is a temporary that is gone after this
    // statement.
    const auto sense = typed.entry()->senses.at(0);
    EXPECT_EQ(sense.id, "handwritten");
    EXPECT_EQ(sense.partOfSpeech, "phrasal verb"); // not one of the offered choices, kept as typed
    EXPECT_EQ(sense.example, "An example.");
    EXPECT_TRUE(sense.synonyms.empty());
}

TEST(ManualEntry, ListAndEquality) {
    EXPECT_EQ(ManualEntry::list(""), std::vector<std::string>{});
    EXPECT_EQ(ManualEntry::list(",, ,\n,"), std::vector<std::string>{});
    EXPECT_EQ(ManualEntry::list("a,b c ,  b  c"), (std::vector<std::string>{"a", "b c", "b c"}));
    // Both spellings of é are equal, composed or with a combining accent, but a trailing space
    // still makes forms differ.
    EXPECT_EQ((ManualEntry{"caf\u00E9", "", "", "", ""}), (ManualEntry{"cafe\u0301", "", "", "", ""}));
    EXPECT_NE((ManualEntry{"run", "", "", "", ""}), (ManualEntry{"run ", "", "", "", ""}));
    EXPECT_EQ(ManualEntry::partsOfSpeech.front(), "noun");
    EXPECT_EQ(ManualEntry::unspecifiedPartOfSpeech, "other");
}
