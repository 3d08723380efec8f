/*
 * Covers picking words and sentences out of shared text, and joining scanned lines into running
 * text. Words are matched without regard to case or to how an accent is encoded, while results
 * keep the spelling of the source.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/ScannedText.hpp"
#include "QuillmereCore/SharedText.hpp"

using quillmere::ScannedText;
using quillmere::SharedText;
using Strings = std::vector<std::string>;

TEST(SharedText, CandidateWords) {
    // "CAT's" counts as a repeat of "cat", and the first spelling is kept.
    EXPECT_EQ(SharedText::candidateWords("The cat saw the CAT's toy", 3),
              (Strings{"The", "cat", "saw", "toy"}));
    // With a minimum of 4, "cat" is too short and does not block the later "CAT's", which is five
    // characters as written.
    EXPECT_EQ(SharedText::candidateWords("The cat saw the CAT's toy", 4), (Strings{"CAT's"}));
    EXPECT_EQ(SharedText::candidateWords("Café cafe\u0301 CAFÉ naïve", 4), (Strings{"Café", "naïve"}));
    EXPECT_EQ(SharedText::candidateWords("", 1), Strings{});
}

TEST(SharedText, EnclosingSentence) {
    using Found = std::optional<std::string>;
    // A text that holds nothing but the word gives no sentence. The full stop in "Dr." does not
    // end one.
    struct Case {
        std::string word, text;
        Found sentence;
    } cases[] = {
        {"cat", "cat", std::nullopt},
        {"cat", "  Cat!  ", std::nullopt},
        {"dog", " The cat sat. ", "The cat sat."},
        {"sat", "Dr. Smith arrived. He sat down.", "He sat down."},
        {"CAFÉ", "Go now. The cafe\u0301 is open. Bye", "The cafe\u0301 is open."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedText::enclosingSentence(c.word, c.text), c.sentence) << c.text;
}

TEST(ScannedText, Assemble) {
    // Blank lines and bare page numbers are dropped. A line-end hyphen is removed only when it
    // follows a letter and the next line starts in lower case, so "exam-" and "ple" join but
    // "Anglo-" and "Saxon" do not.
    struct Case {
        Strings lines;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{"  ", "12", "— 13 —", "[14]"}, ""},
        {{"(iv)"}, "(iv)"},
        {{"The exam-", "ple ends here."}, "The example ends here."},
        {{"Anglo-", "Saxon kings"}, "Anglo- Saxon kings"},
        {{"well-", "3 times"}, "well- 3 times"},
        {{"a soft\u00AD", "ware"}, "a software"},
        {{"co\u2010", "operate"}, "cooperate"},
        {{"First line", "", "second line"}, "First line second line"},
        {{"  Page one  ", "· 7 ·", "next"}, "Page one next"},
        {{"dash -", "next"}, "dash - next"},
        {{"end-", "\u00E9t\u00E9"}, "end\u00E9t\u00E9"},
        {{"end-", "Été"}, "end- Été"},
        {{"Ⅻ"}, ""}, // Roman numeral twelve is numeric
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScannedText::assemble(c.lines), c.text) << (c.lines.empty() ? "" : c.lines.front());
}

// Many hyphenated line ends cost time in proportion to the text: only the last line is looked at.
TEST(ScannedText, ManyHyphenatedLinesAssembleInLinearTime) {
    Strings lines;
    std::string expected;
    // Every hyphen is followed by a lower-case line, so 160,001 lines collapse into one word of
    // 560,003 letters.
    for (int i = 0; i < 80'000; ++i) {
        lines.push_back("exam-");
        lines.push_back("ple-");
        expected += "example";
    }
    lines.push_back("end");
    expected += "end";
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ScannedText::assemble(lines), expected);
    // A generous limit for linear work, while rescanning the growing text for each line would take
    // far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}
