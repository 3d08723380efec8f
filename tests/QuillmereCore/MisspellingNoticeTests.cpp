/*
 * Checks the reading of dictionary definitions that merely point to another word. One part
 * extracts the right spelling from a misspelling notice, first from a single definition and then
 * from a list, where a real definition beside the notice cancels the correction. The other part
 * decides whether a gloss is a redirect such as "plural of cow". All of it is driven by tables of
 * text and expected answer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/MisspellingNotice.hpp"

using namespace quillmere;

TEST(MisspellingNotice, CorrectionOfOneDefinition) {
    struct Case {
        std::string definition;
        std::optional<std::string> correction;
    };
    // Case and leading space do not matter for the opening, and the correction comes out in lower
    // case. What follows the word is cut off, whether it starts with a full stop, bracket,
    // semicolon, comma or colon.
    const std::vector<Case> cases{
        {"Misspelling of receive.", "receive"},
        {"  MISSPELLING OF Receive (English)", "receive"},
        {"Common misspelling of separate; used informally", "separate"},
        {"misspelt form of colour, chiefly", "colour"},
        {"misspelled form of color: rare", "color"},
        {"informal spelling of because", "because"},
        {"eye dialect spelling of enough.", "enough"},
        {"nonstandard spelling of ain't.", "ain't"},
        {"Misspelling of caf\u00E9.", "caf\u00E9"},
        {"Misspelling of a lot.", std::nullopt}, // two words
        {"Misspelling of a.", std::nullopt},     // fewer than 2 characters
        {"Misspelling of ", std::nullopt},       // bare opening
        {"Misspelling of", std::nullopt},
        {"Misspelling of\nreceive.", std::nullopt}, // a line break is not the opening's space
        {"Misspelling of .", std::nullopt},
        {"A misspelling of receive.", std::nullopt},
        {"Plural of cat.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MisspellingNotice::correction(c.definition), c.correction) << c.definition;
}

TEST(MisspellingNotice, CorrectionOfAWholeEntry) {
    const std::string real = "To take into one's possession something given."; // 30 characters or more
    const std::string shortOne(29, 'x');
    struct Case {
        std::vector<std::string> definitions;
        std::optional<std::string> correction;
    };
    // A further definition cancels the correction from 30 characters on, counted after trimming:
    // 29 x's with spaces around them still count as 29. Another notice does not cancel it, however
    // long, but a real definition in first place does.
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{"Misspelling of receive."}, "receive"},
        {{"Misspelling of receive.", real}, std::nullopt},
        {{"Misspelling of receive.", shortOne, "  " + shortOne + "\n"}, "receive"},
        {{"Misspelling of receive.", std::string(30, 'x')}, std::nullopt},
        {{"Misspelling of receive.", "Misspelling of recipe, a very long notice indeed."}, "receive"},
        {{real, "Misspelling of receive."}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MisspellingNotice::correction(c.definitions), c.correction);
    // 29 characters in 58 bytes: short enough.
    std::string accented;
    // Each pass adds a letter and a combining accent, two code points for one visible character.
    // Counting code points would give 58, over the limit, and lose the correction.
    for (int i = 0; i < 29; ++i)
        accented += "e\u0301";
    EXPECT_EQ(MisspellingNotice::correction(std::vector<std::string>{"Misspelling of receive.", accented}),
              "receive");
}

TEST(FormOfGloss, RecognisesRedirects) {
    struct Case {
        std::string gloss;
        bool redirect;
    };
    // The opening has to match as whole words, so "pluralism of" fails where "plural of" passes.
    const std::vector<Case> cases{
        {"(archaic) plural of cow", true},
        {"   Plural of cow", true},
        {"Past tense and past participle of run.", true},
        {"(obsolete)plural of cow", true},
        {"(informal) \t Abbreviation of television.", true},
        {"Vocative of Marcus", true},
        {"(archaic plural of cow", false},              // the unclosed label takes the whole text
        {"(archaic) (dialectal) plural of cow", false}, // only one label is removed
        {"pluralism of sorts", false},
        {"plurality", false},
        {"A plural of cow", false},
        {"", false},
        {" \n ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormOfGloss::isRedirect(c.gloss), c.redirect) << c.gloss;
    // Pins the size of the list, so adding or dropping an opening has to be reflected here.
    EXPECT_EQ(FormOfGloss::openings.size(), 37u);
}
