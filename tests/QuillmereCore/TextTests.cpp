/*
 * Checks the text helpers on UTF-8 strings: positions are byte offsets, while counts and cuts go
 * by grapheme cluster. Fixed inputs pin down repair, trimming, case mapping, searching and
 * splitting. Character walking is also compared forward against backward, nested across threads,
 * and on random samples against ICU's own break iterator. The case mapping test changes the
 * process-wide locale and has to put it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuillmereCore/SplitMix64.hpp"
#include "QuillmereCore/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace text = quillmere::text;

TEST(Text, SanitisingCutsAtNulAndReplacesInvalidBytes) {
    // The explicit length keeps the bytes after the NUL; built from the bare literal, the string
    // would already end at "ab".
    EXPECT_EQ(text::sanitizedUTF8(std::string("ab\0cd", 5)), "ab");
    // The literal is split because a hex escape swallows any hex digit after it, so \xffb would be
    // one escape.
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
    // Start and end are both listed; offset 2 is absent because it falls between CR and LF.
    EXPECT_EQ(text::characterBoundaries("a\r\nb"), (std::vector<std::size_t>{0, 1, 3, 4}));
}

TEST(Text, TrimmingSets) {
    EXPECT_EQ(text::trimmingWhitespaceAndNewlines("\t \n\xC2\x85word\xE2\x80\xA8\xC2\xA0 "), "word");
    // Trimming stops at the newline, which is outside this set, so the space before it stays too.
    EXPECT_EQ(text::trimmingSpacesAndTabs("\t word \n"), "word \n");
    EXPECT_EQ(text::trimmingNonLetters("\xE2\x80\x9C"
                                       "caf\xC3\xA9"
                                       "\xE2\x80\x9D,"),
              "caf\xC3\xA9");
    EXPECT_EQ(text::trimmingNonLetters("12 34"), "");
    EXPECT_EQ(text::trimmingWhitespaceAndNewlines("   "), "");
}

TEST(Text, CaseMappingIsPerScalarAndLocaleFree) {
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8"))
        GTEST_SKIP() << "tr_TR.UTF-8 locale not installed (locales-all)";
    EXPECT_EQ(text::lowercased("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
              "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"); // no final sigma
    EXPECT_EQ(text::lowercased("I"), "i");
    EXPECT_EQ(text::lowercased("\xC4\xB0"), "i\xCC\x87"); // dotted capital I, full mapping
    EXPECT_EQ(text::uppercased("stra\xC3\x9F"
                               "e"),
              "STRASSE");
    EXPECT_EQ(text::uppercased("iı"), "I"
                                      "I");
    EXPECT_EQ(text::lowercased("ẞ"), "ß"); // capital sharp s
    // The locale belongs to the whole process, so later tests would inherit it. A failed EXPECT
    // does not return, so this line is still reached.
    std::setlocale(LC_ALL, "C");
}

TEST(Text, CanonicalEquivalence) {
    EXPECT_EQ(text::nfc("cafe\xCC\x81"), "caf\xC3\xA9");
    EXPECT_TRUE(text::canonicallyEqual("cafe\xCC\x81", "caf\xC3\xA9"));
    EXPECT_EQ(text::foldingDiacritics("Caf\xC3\xA9 na\xC3\xAFve"), "Cafe naive");
}

TEST(Text, SplitAtWhitespace) {
    // Whitespace runs, at the ends or between words, yield no empty pieces.
    auto pieces = text::splitAtWhitespace("  one\ttwo\n\nthree  ");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "one");
    EXPECT_EQ(pieces[2], "three");
}

TEST(Text, CharacterCountsAndCutsInMixedText) {
    // Regional indicators pair from the start of their run: five give GB, FR and a lone D, so
    // dropping two characters leaves GB. Text with fewer than two characters is its own prefix and
    // becomes empty when two are dropped.
    struct Case {
        std::string text;
        std::size_t count;
        std::string firstTwo, withoutLastTwo;
    } cases[] = {
        {"ab\r\ncd", 5, "ab", "ab\r\n"},
        {"a\r\n\r\nb", 4, "a\r\n", "a\r\n"},
        {"xe\u0301\u0302y", 3, "xe\u0301\u0302", "x"},
        {"👍🏽👩‍💻ok", 4, "👍🏽👩‍💻", "👍🏽👩‍💻"},
        {"🇬🇧🇫🇷🇩", 3, "🇬🇧🇫🇷", "🇬🇧"},
        {"e\u0301", 1, "e\u0301", ""},
        {"", 0, "", ""},
        {"ΟΔΟΣ", 4, "ΟΔ", "ΟΔ"},
        {"1\uFE0F\u20E3!", 2, "1\uFE0F\u20E3!", ""}, // keycap
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::characterCount(c.text), c.count) << c.text;
        EXPECT_EQ(text::characterPrefix(c.text, 2), c.firstTwo) << c.text;
        EXPECT_EQ(text::droppingLastCharacters(c.text, 2), c.withoutLastTwo) << c.text;
        auto boundaries = text::characterBoundaries(c.text);
        EXPECT_EQ(boundaries.size(), c.count + 1) << c.text;
        // Walking back finds the same boundaries as walking forward.
        text::CharacterWalker walker(c.text);
        std::vector<std::size_t> backwards{c.text.size()};
        // Prepending puts the offsets in ascending order. The loop ends only if previous returns a
        // smaller offset each time.
        for (std::size_t at = c.text.size(); at > 0;)
            backwards.insert(backwards.begin(), at = walker.previous(at));
        if (c.text.empty()) backwards = {0};
        EXPECT_EQ(backwards, boundaries) << c.text;
    }
}

// Equal bytes are a match only if both ends fall on character boundaries, so a combining mark
// after the last matched byte rules it out.
TEST(Text, CharacterAlignedSearch) {
    EXPECT_TRUE(text::hasCharacterSuffix("dog's", "'s"));
    EXPECT_FALSE(text::hasCharacterSuffix("dog's\u0301", "'s")); // the s carries a mark
    EXPECT_FALSE(text::hasCharacterSuffix("cafe\u0301", "e"));
    EXPECT_TRUE(text::hasCharacterPrefix("(word", "("));
    EXPECT_FALSE(text::containsCharacters("a <\u0338 b", "<")); // "≮" decomposed is no "<"
    EXPECT_TRUE(text::containsCharacters("a < b", "<"));
    EXPECT_EQ(text::findLastCharacters("a.b.c\u0301", "."), 3u);
    EXPECT_EQ(text::findCharactersIgnoringASCIICase("Smith AND Jones", " and "), 5u);
    // Replacement is a single pass: &amp;amp; becomes &amp; and the new & is not matched again
    // with the text after it.
    EXPECT_EQ(text::replacingCharacters("&AMP;x&amp;amp;", "&amp;", "&", true), "&x&amp;");
    EXPECT_EQ(text::replacingCharacters("a_b_\u0301c", "_", " "), "a b_\u0301c");
    EXPECT_FALSE(text::containsCharacters("abc", ""));
}

TEST(Text, CaseOfCharacters) {
    // The titlecase digraph ǅ is neither upper nor lower, so the two answers are not opposites.
    struct Case {
        std::string character;
        bool upper, lower;
    } cases[] = {
        {"A", true, false},
        {"a", false, true},
        {"1", false, false},
        {"É", true, false},
        {"E\u0301", true, false},
        {"e\u0301", false, true},
        {"ǅ", false, false},
        {"ß", false, true},
        {"Σ", true, false},
        {"👍🏽", false, false},
        // One scalar is judged by its property, even where no case mapping changes it.
        {"ª", false, true},
        {"ĸ", false, true},
        {"ϒ", true, false},
        {" ", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::isUppercaseCharacter(c.character), c.upper) << c.character;
        EXPECT_EQ(text::isLowercaseCharacter(c.character), c.lower) << c.character;
    }
}

TEST(Text, TrimmingCollapsingAndReplacing) {
    EXPECT_EQ(text::collapsingWhitespace("  a \u00A0\t b\r\n\u2028c "), "a b c");
    EXPECT_EQ(text::collapsingWhitespace(" \u0301x"), "x"); // a space carrying a mark is still a space
    // The underscore is not in the set, so it stops trimming on the right and shields the dash
    // before it.
    EXPECT_EQ(text::trimmingScalars("-,; word —_", {U'-', U',', U';', U' ', 0x2014}), "word —_");
    // ½ counts as alphanumeric and stays; the emoji and its skin tone, two scalars, leave one
    // space.
    EXPECT_EQ(text::replacingNonAlphanumericsWithSpaces("a-b 3½👍🏽é"), "a b 3½ é");
    EXPECT_EQ(text::trimmingWhitespaceAndNewlines("\u3000 x \u0085"), "x");
    EXPECT_EQ(text::trimmingWhitespaceAndNewlines("\xff x \xff"), "\xff x \xff");
}

TEST(Text, SentenceBreaksCoverTheText) {
    std::string text = "Dr. Smith arrived. He sat!  “Then?” Next…\nLast";
    auto pieces = text::sentenceBreaks(text);
    std::string joined;
    for (auto piece : pieces)
        joined += piece;
    // Pieces keep their trailing spaces and line breaks, so joining them must restore the input
    // exactly.
    EXPECT_EQ(joined, text);
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0], "Dr. "); // no abbreviation rules
    EXPECT_EQ(pieces[3], "“Then?” ");
    EXPECT_TRUE(text::sentenceBreaks("").empty());
}

TEST(Text, WalkersNestAndRunOnManyThreads) {
    // Each thread clones its own iterators; nested walks on one thread never share one.
    std::string outer = "caf\u00E9 👩‍💻 na\u0131ve";
    std::string inner = "e\u0301\u0302\r\n👍🏽";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::size_t outerCount = 0;
                // The inner count runs while the outer walk is halfway, so a shared iterator would
                // lose its place and spoil the outer count.
                text::forEachCharacter(outer, [&](std::size_t, std::size_t) {
                    ++outerCount;
                    if (text::characterCount(inner) != 3) ++failures;
                });
                if (outerCount != 12) ++failures;
                if (text::sentenceBreaks("One. Two.").size() != 2) ++failures;
                if (text::foldingDiacritics("Caf\u00E9") != "Cafe") ++failures;
            }
        });
    // The threads hold references to these locals, so they must finish before the test returns and
    // before the total is read.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// The walker decides most boundaries from a pair of scalars; it must agree with the break iterator walked
// from the start, around every class of the break rules and around malformed bytes.
TEST(Text, WalkerAgreesWithTheBreakIteratorOnMixedText) {
    // Joined pieces can form new sequences: \xC3 followed by \x80 is a valid À, so boundaries
    // cannot be predicted from the pieces alone.
    const std::vector<std::string> pieces = {
        "a", "Z", " ", "<", "\r", "\n", "\t", std::string("\0", 1), "\u00E9", "\u00A0", "\u201C", "\u65E5",
        "\u0301", "\u20E3", "\uFE0F", "\u200D", "\u0903", "\u093F", "\u0915", "\u094D", "\u0E33", "\u0600",
        "\u1100", "\u1161", "\u11A8", "\uAC00", "\uAC01", "\u2764", "\U0001F469", "\U0001F3FD", "\U0001F1EC",
        "\U0001F1E7", "\u2028", "\u0085", "\xFF", "\xC3", "\xE2\x80", "\xED\xA0\x80", "\x80"};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> reference(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    // The fixed seed repeats the same samples on each run, so a failure can be reproduced. Lengths
    // run from 0 to 11 pieces.
    quillmere::SplitMix64 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string sample;
        for (auto length = random.next() % 12; length > 0; --length)
            sample += pieces[random.next() % pieces.size()];
        UText ut = UTEXT_INITIALIZER;
        // A UTF-8 UText reports native byte offsets, which makes them comparable with the
        // walker's. It refers to the sample's bytes without copying them.
        utext_openUTF8(&ut, sample.data(), static_cast<int64_t>(sample.size()), &status);
        reference->setText(&ut, status);
        // One flag per byte offset, plus one for the end: CR LF gives true, false, true.
        std::vector<bool> expected(sample.size() + 1, false);
        for (int32_t at = reference->first(); at != icu::BreakIterator::DONE; at = reference->next())
            expected[static_cast<std::size_t>(at)] = true;
        utext_close(&ut);

        text::CharacterWalker walker(sample);
        std::vector<bool> forward(sample.size() + 1, false), backward(sample.size() + 1, false);
        forward[0] = true;
        for (std::size_t at = 0; at < sample.size();)
            forward[at = walker.next(at)] = true;
        backward[sample.size()] = true;
        for (std::size_t at = sample.size(); at > 0;)
            backward[at = walker.previous(at)] = true;
        EXPECT_EQ(forward, expected) << sample;
        EXPECT_EQ(backward, expected) << sample;
        // Random access must agree too, including at offsets inside a multi-byte scalar, and on a
        // walker that has already moved both ways.
        for (std::size_t at = 0; at <= sample.size(); ++at)
            EXPECT_EQ(walker.isBoundary(at), expected[at]) << sample << " at " << at;
    }
}
