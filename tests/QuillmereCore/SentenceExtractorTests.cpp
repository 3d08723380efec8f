/*
 * Checks the path from a text to the one sentence shown for a word: the text is split into
 * sentences, the one holding the word is chosen, and a sentence that is too long is cut to a limit
 * with an ellipsis. The tests are mostly tables of input and expected output. They hold lengths to
 * counts of visible characters, not bytes, and insist that a cut sentence still contains the word.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/SentenceExtractor.hpp"
#include "QuillmereCore/Text.hpp"

using quillmere::SentenceExtractor;

TEST(SentenceExtractor, SentenceContainingAWord) {
    using Found = std::optional<std::string>;
    // A whole word wins over the same letters inside another one, so "cat" skips "concatenation".
    // Related forms match both ways: "cat" finds "Cats" and "boxes" finds "box". A phrase must
    // appear as adjacent words, where extra spaces are allowed but a comma between them is not.
    struct Case {
        std::string word, text;
        Found sentence;
    } cases[] = {
        {"cat", "The concatenation failed. The cat sat.", "The cat sat."},
        {"running", "I ran. She was running home!", "She was running home!"},
        {"runs", "He runs.", "He runs."},
        {"cat", "Cats, dogs and birds.", "Cats, dogs and birds."},
        {"cat", "", std::nullopt},
        {"cat", " \n ", std::nullopt},
        {"", "The cat sat.", std::nullopt},
        {"?!", "The cat sat.", std::nullopt},
        {"dog", "The cat sat.", std::nullopt},
        {"Café", "Il entre. Au cafe\u0301 il lit.", "Au cafe\u0301 il lit."}, // kept as written
        {"boxes", "Two box here. Nothing else.", "Two box here."},
        {"  The  ", "  the end  ", "the end"},
        // Word tokens are compared normalised: a possessive or a following comma still holds the word.
        {"Dog's", "One. Our dog’s bowl.", "Our dog’s bowl."},
        {"cat", "Concatenate. The cat, however, slept.", "The cat, however, slept."},
        {"ice cream", "We ate. Ice  cream, then cake.", "Ice  cream, then cake."},
        {"ice cream", "We ate ice, cream and cake.", std::nullopt},
        {"c++", "I like it. We write c++ daily.", "We write c++ daily."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SentenceExtractor::sentence(c.word, c.text), c.sentence) << c.word << " in " << c.text;

    // Comes to 5 + 60 * 5 + 5 = 310 characters with the word at the very end, so simply cutting
    // after 220 would lose it.
    std::string longSentence = "Start";
    for (int i = 0; i < 60; ++i)
        longSentence += " word";
    longSentence += " cat.";
    auto clamped = SentenceExtractor::sentence("cat", longSentence);
    ASSERT_TRUE(clamped);
    // Cut short, the sentence still holds the word: the window is centred on it.
    EXPECT_TRUE(clamped->starts_with("\u2026word word")) << *clamped;
    EXPECT_TRUE(clamped->ends_with(" word cat.")) << *clamped;
    // The limit is 220 characters, and the ellipsis may add one.
    EXPECT_LE(quillmere::text::characterCount(*clamped), 221u);
    auto early = SentenceExtractor::sentence("start", longSentence);
    ASSERT_TRUE(early);
    // A word near the beginning needs no shifted window, so the result is the same as a plain cut
    // from the front.
    EXPECT_EQ(*early, SentenceExtractor::clamp(longSentence, 220));
}

// Whatever is returned holds the word, as a word whenever the text has it as one.
TEST(SentenceExtractor, TheResultHoldsTheWord) {
    namespace text = quillmere::text;
    std::string filler;
    while (filler.size() < 230)
        filler += "Nothing to see here ";
    // The loop stops at 240 characters. Cutting to 229 and adding the full stop makes a sentence
    // of 230, over the limit and without the word.
    filler = filler.substr(0, 229) + ".";
    // Expected is a part the result must contain, since the exact edges of the window are not
    // fixed here. The last text has no space at all, so the window has to be cut in the middle of
    // a word.
    struct Case {
        std::string text, expected;
    } cases[] = {
        // The word with a comma after it, behind a sentence longer than the limit.
        {filler + " The cat, however, slept.", "The cat, however, slept."},
        // Only inside another word, far into the text: the window is centred there.
        {filler + " " + filler + " Concatenate all of it. " + filler, "Concatenate"},
        {std::string(300, 'x') + "concatenate" + std::string(300, 'y'), "concatenate"},
    };
    for (const auto& c : cases) {
        auto found = SentenceExtractor::sentence("cat", c.text);
        ASSERT_TRUE(found) << c.text;
        EXPECT_NE(found->find(c.expected), std::string::npos) << *found;
        EXPECT_LE(text::characterCount(*found), 221u) << *found;
    }
    // A short sentence with the whole word comes back complete and without an ellipsis, which the
    // loose check in the loop would not show.
    auto shortOne = SentenceExtractor::sentence("cat", filler + " The cat, however, slept.");
    EXPECT_EQ(shortOne, "The cat, however, slept.");
}

TEST(SentenceExtractor, Sentences) {
    using Strings = std::vector<std::string>;
    // Abbreviations get no special treatment, so "Dr." ends a sentence. A line break ends one too,
    // the blanks between sentences are dropped, and a blank text comes back as a single piece,
    // untrimmed.
    struct Case {
        std::string text;
        Strings sentences;
    } cases[] = {
        {"", {""}},
        {"   ", {"   "}},
        {"Dr. Smith arrived. He sat!  Then?\nNext line",
         {"Dr.", "Smith arrived.", "He sat!", "Then?", "Next line"}},
        {"One 👩‍💻.\r\nTwo", {"One 👩‍💻.", "Two"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SentenceExtractor::sentences(c.text), c.sentences) << c.text;
}

TEST(SentenceExtractor, Clamp) {
    namespace text = quillmere::text;
    std::string noSpaces(300, 'x');
    // With no space to fall back to, the cut falls at the limit itself.
    EXPECT_EQ(SentenceExtractor::clamp(noSpaces, 220), std::string(220, 'x') + "…");
    EXPECT_EQ(SentenceExtractor::clamp("anything", 0), "…");
    EXPECT_EQ(SentenceExtractor::clamp("", 0), "");
    EXPECT_EQ(SentenceExtractor::clamp("short one", 9), "short one");
    // The first 12 characters are "one two, — t". The cut goes back to the last space, and then
    // the dash, the comma and the blanks before the ellipsis are removed.
    EXPECT_EQ(SentenceExtractor::clamp("one two, — three", 12), "one two…");
    EXPECT_EQ(SentenceExtractor::clamp("alpha beta; gamma", 16), "alpha beta…");
    // Limits count characters: combining marks, emoji sequences and CR LF are one each.
    std::string wide;
    // Each round adds three characters, so five rounds fit a limit of 15 exactly. Cutting to 3
    // keeps the first round, less its trailing line break.
    for (int i = 0; i < 5; ++i)
        wide += "e\u0301👍🏽\r\n";
    EXPECT_EQ(SentenceExtractor::clamp(wide, 15), wide);
    EXPECT_EQ(SentenceExtractor::clamp(wide, 3), "e\u0301👍🏽…");
    // The only space comes after the "A", so going back to it leaves one letter of the 220
    // allowed.
    std::string sentence = "A " + std::string(250, 'b');
    std::string result = SentenceExtractor::clamp(sentence, 220);
    EXPECT_EQ(result, "A…");
    EXPECT_LE(text::characterCount(SentenceExtractor::clamp(std::string(230, 'z') + " end", 220)), 221u);
}
