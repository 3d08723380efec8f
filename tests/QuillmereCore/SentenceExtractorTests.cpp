#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/SentenceExtractor.hpp"
#include "QuillmereCore/Text.hpp"

using quillmere::SentenceExtractor;

TEST(SentenceExtractor, SentenceContainingAWord) {
    using Found = std::optional<std::string>;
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
        {"Dog's", "One. Our dog’s bowl.", "One. Our dog’s bowl."}, // "dog’s" is no whole-word match
    };
    for (const auto& c : cases)
        EXPECT_EQ(SentenceExtractor::sentence(c.word, c.text), c.sentence) << c.word << " in " << c.text;

    std::string longSentence = "Start";
    for (int i = 0; i < 60; ++i)
        longSentence += " word";
    longSentence += " cat.";
    auto clamped = SentenceExtractor::sentence("cat", longSentence);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(*clamped, SentenceExtractor::clamp(longSentence, 220));
}

TEST(SentenceExtractor, Sentences) {
    using Strings = std::vector<std::string>;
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
    EXPECT_EQ(SentenceExtractor::clamp(noSpaces, 220), std::string(220, 'x') + "…");
    EXPECT_EQ(SentenceExtractor::clamp("anything", 0), "…");
    EXPECT_EQ(SentenceExtractor::clamp("", 0), "");
    EXPECT_EQ(SentenceExtractor::clamp("short one", 9), "short one");
    EXPECT_EQ(SentenceExtractor::clamp("one two, — three", 12), "one two…");
    EXPECT_EQ(SentenceExtractor::clamp("alpha beta; gamma", 16), "alpha beta…");
    // Limits count characters: combining marks, emoji sequences and CR LF are one each.
    std::string wide;
    for (int i = 0; i < 5; ++i)
        wide += "e\u0301👍🏽\r\n";
    EXPECT_EQ(SentenceExtractor::clamp(wide, 15), wide);
    EXPECT_EQ(SentenceExtractor::clamp(wide, 3), "e\u0301👍🏽…");
    std::string sentence = "A " + std::string(250, 'b');
    std::string result = SentenceExtractor::clamp(sentence, 220);
    EXPECT_EQ(result, "A…");
    EXPECT_LE(text::characterCount(SentenceExtractor::clamp(std::string(230, 'z') + " end", 220)), 221u);
}
