/*
 * Checks that GutenbergText::body takes a book out of its Project Gutenberg header and licence,
 * and that GutenbergText::unwrapped joins hard-wrapped lines into paragraphs. Each case feeds in a
 * literal text and compares the whole result, so a stray space or line feed fails it. The body
 * cases expect joined lines as well as cut markers, so a change to the joining rules shows up in
 * both groups. The tests share no state and can run in any order.
 */
#include "QuillmereCore/GutenbergText.hpp"

#include <gtest/gtest.h>

#include <string>

#include "CatalogueFixtures.hpp"

namespace quillmere {
namespace {

TEST(GutenbergTextTests, CutsHeaderAndFooterAndKeepsTheAsterisksBeforeTheEndMarker) {
    // The cut at the end falls at the words END OF, not at the start of their line. The asterisks
    // before them therefore stay and join the last paragraph, as "Next" and "***" become "Next
    // ***".
    const std::string text =
        "*** START OF THE PROJECT GUTENBERG EBOOK X\r\nLine one\r\nline two\r\n\r\nNext\r\n"
        "*** END OF THE PROJECT GUTENBERG EBOOK X\r\n";
    EXPECT_EQ(GutenbergText::body(text), "Line one line two\n\nNext ***");
}

TEST(GutenbergTextTests, ASiteTextComesBackAsParagraphs) {
    const std::string text =
        testing::gutenbergText("CHAPTER I\r\n\r\n\r\nEmma Woodhouse, handsome, clever, and rich,\r\n"
                               "with a comfortable home and happy disposition,\r\n\r\n"
                               "  seemed to unite some of the best blessings.");
    // The three line breaks after "CHAPTER I" shrink to one paragraph break, and the indent before
    // "seemed" goes. Here the asterisks form a paragraph of their own.
    EXPECT_EQ(GutenbergText::body(text),
              "CHAPTER I\n\nEmma Woodhouse, handsome, clever, and rich, with a comfortable "
              "home and happy disposition,\n\nseemed to unite some of the best blessings.\n\n***");
}

TEST(GutenbergTextTests, MarkerLines) {
    struct Case {
        const char* name;
        std::string text;
        std::string body;
    };
    // A marker needs its keyword first and PROJECT GUTENBERG later on the same line; a line that
    // fails this is passed over and the search goes on to the next.
    const Case cases[] = {
        {"no markers: trimmed and unwrapped whole", "  \n first\nline \n\nsecond \n", "first line\n\nsecond"},
        {"a START OF line without PROJECT GUTENBERG is no marker",
         "START OF the day\n*** START OF THE PROJECT GUTENBERG EBOOK EMMA ***\nText\n", "Text"},
        {"PROJECT GUTENBERG before the keyword does not count",
         "PROJECT GUTENBERG: START OF\nBook\n*** END OF THE PROJECT GUTENBERG EBOOK ***",
         "PROJECT GUTENBERG: START OF Book ***"},
        {"an older THIS variant",
         "*** START OF THIS PROJECT GUTENBERG EBOOK EMMA ***\nA\nb\n*** END OF THIS PROJECT "
         "GUTENBERG EBOOK EMMA ***\nlicence",
         "A b ***"},
        {"markers are case-sensitive", "*** Start of the Project Gutenberg EBook ***\nA\n",
         "*** Start of the Project "
         "Gutenberg EBook *** A"},
        {"an END OF before START OF cuts nothing off the end",
         "END OF PROJECT GUTENBERG notes\n*** START OF THE PROJECT GUTENBERG EBOOK ***\nA\nB", "A B"},
        {"a START OF marker with no line after it keeps the whole text",
         "Intro\n*** START OF THE PROJECT GUTENBERG EBOOK ***",
         "Intro *** START OF THE PROJECT GUTENBERG EBOOK ***"},
        {"only an end marker", "Book\ntext\n*** END OF THE PROJECT GUTENBERG EBOOK ***\nlicence",
         "Book text ***"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GutenbergText::body(c.text), c.body) << c.name;
}

// Asterisks left over from the END marker do not count as book text, or the first case would give
// "***". The fallback returns the input byte for byte, with its carriage returns and outer blanks.
TEST(GutenbergTextTests, NothingLeftGivesTheTextAsItWas) {
    const std::string blankBetween = "*** START OF THE PROJECT GUTENBERG EBOOK X ***\r\n\r\n  \n\t\n"
                                     "*** END OF THE PROJECT GUTENBERG EBOOK X ***\r\n";
    EXPECT_EQ(GutenbergText::body(blankBetween), blankBetween);
    const std::string onlyStart = "*** START OF THE PROJECT GUTENBERG EBOOK X ***\n \n";
    EXPECT_EQ(GutenbergText::body(onlyStart), onlyStart);
    EXPECT_EQ(GutenbergText::body(" \r\n "), " \r\n ");
}

// The text as it was given is kept for markers around blank lines only; book text anywhere near the markers is
// cut out as usual, without the header and licence.
TEST(GutenbergTextTests, BookTextBesideTheMarkersIsNeverTakenForBlank) {
    struct Case {
        const char* name;
        std::string text;
        std::string body;
    };
    // In the last case no line feed ends the START line, so nothing is cut from the front, while
    // the END marker still cuts the licence.
    const Case cases[] = {
        {"the only text shares the END marker's line",
         "Header\n*** START OF THE PROJECT GUTENBERG EBOOK X ***\nThe whole book. *** END OF THE PROJECT "
         "GUTENBERG EBOOK X ***\nLicence",
         "The whole book. ***"},
        {"blank lines, then text on the END marker's line",
         "Header\r\n*** START OF THE PROJECT GUTENBERG EBOOK X ***\r\n\r\n\r\nFin. *** END OF THE PROJECT "
         "GUTENBERG EBOOK X ***\r\nLicence",
         "Fin. ***"},
        {"lines ended by carriage returns alone",
         "Header\r*** START OF THE PROJECT GUTENBERG EBOOK X ***\rThe book.\r*** END OF THE PROJECT GUTENBERG "
         "EBOOK X ***\rLicence",
         "Header *** START OF THE PROJECT GUTENBERG EBOOK X *** The book. ***"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GutenbergText::body(c.text), c.body) << c.name;
}

TEST(GutenbergTextTests, Unwrapping) {
    struct Case {
        std::string text;
        std::string unwrapped;
    };
    // Paragraphs part at each pair of line feeds, and then lines are trimmed and joined by one
    // space. Three line feeds leave "\nb" as the second paragraph, which trims to "b"; a line of
    // spaces trims to nothing but keeps both joining spaces, hence "a  b".
    const Case cases[] = {
        {"a\nb\n\nc", "a b\n\nc"},
        {"a\r\nb\rc", "a b c"},
        {"a\n\n\n\nb", "a\n\n\n\nb"}, // four line feeds leave one empty paragraph
        {"a\n\n\nb", "a\n\nb"},
        {"a\n   \nb", "a  b"}, // a line of spaces is still joined
        {"\t a \u3000\n b", "a b"},
        {"", ""},
        {"\n\n", "\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GutenbergText::unwrapped(c.text), c.unwrapped) << c.text;
}

} // namespace
} // namespace quillmere
