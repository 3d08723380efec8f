#include <gtest/gtest.h>

#include <clocale>

#include "QuillmereCore/Text.hpp"

namespace text = quillmere::text;

TEST(Text, SanitisingCutsAtNulAndReplacesInvalidBytes) {
    EXPECT_EQ(text::sanitizedUTF8(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(text::sanitizedUTF8("a\xff"
                                  "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(text::sanitizedUTF8("\xC3"), "\xEF\xBF\xBD");
    EXPECT_EQ(text::sanitizedUTF8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_TRUE(text::isValidUTF8(text::sanitizedUTF8("\xed\xa0\x80 surrogate")));
}

TEST(Text, CharactersAreGraphemeClusters) {
    struct Case {
        const char* text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\r\n", 1},
        {"e\xCC\x81", 1},                                    // e + combining acute
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},             // thumbs up, skin tone
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1}, // woman technologist (ZWJ)
        {"\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7"
         "x",
         2}, // flag, then x
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::characterCount(c.text), c.count) << c.text;
    EXPECT_EQ(text::characterBoundaries("a\r\nb"), (std::vector<std::size_t>{0, 1, 3, 4}));
}

TEST(Text, TrimmingSets) {
    EXPECT_EQ(text::trimmingWhitespaceAndNewlines("\t \n\xC2\x85word\xE2\x80\xA8\xC2\xA0 "), "word");
    EXPECT_EQ(text::trimmingSpacesAndTabs("\t word \n"), "word \n");
    EXPECT_EQ(text::trimmingNonLetters("\xE2\x80\x9C"
                                       "caf\xC3\xA9"
                                       "\xE2\x80\x9D,"),
              "caf\xC3\xA9");
    EXPECT_EQ(text::trimmingNonLetters("12 34"), "");
    EXPECT_EQ(text::trimmingWhitespaceAndNewlines("   "), "");
}

TEST(Text, CaseMappingIsPerScalarAndLocaleFree) {
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    EXPECT_EQ(text::lowercased("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
              "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"); // no final sigma
    EXPECT_EQ(text::lowercased("I"), "i");
    EXPECT_EQ(text::lowercased("\xC4\xB0"), "i\xCC\x87"); // dotted capital I, full mapping
    EXPECT_EQ(text::uppercased("stra\xC3\x9F"
                               "e"),
              "STRASSE");
    std::setlocale(LC_ALL, "C");
}

TEST(Text, CanonicalEquivalence) {
    EXPECT_EQ(text::nfc("cafe\xCC\x81"), "caf\xC3\xA9");
    EXPECT_TRUE(text::canonicallyEqual("cafe\xCC\x81", "caf\xC3\xA9"));
    EXPECT_EQ(text::foldingDiacritics("Caf\xC3\xA9 na\xC3\xAFve"), "Cafe naive");
}

TEST(Text, SplitAtWhitespace) {
    auto pieces = text::splitAtWhitespace("  one\ttwo\n\nthree  ");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "one");
    EXPECT_EQ(pieces[2], "three");
}
