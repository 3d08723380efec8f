#include <gtest/gtest.h>

#include <string>

#include "QuillmereCore/SyncIdentity.hpp"

using quillmere::SyncIdentity;

TEST(SyncIdentity, FlattensWhitespaceRuns) {
    struct Case {
        const char* text;
        const char* flattened;
    } cases[] = {
        {"  A\t\tB \n C  ", "A B C"},
        {"", ""},
        {" \t\r\n\u00A0\u2028\u3000", ""},
        {"a\r\nb", "a b"},
        {"a\u00A0\u2029b", "a b"},
        // A mark on a space goes with it; case and punctuation stay.
        {"Hi \u0301 There!", "Hi There!"},
        {"caf\u00E9  Cafe\u0301", "caf\u00E9 Cafe\u0301"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncIdentity::flattened(c.text), c.flattened) << c.text;
}

TEST(SyncIdentity, ContextIdentityHashesTheFlattenedLowercasedBytes) {
    // The offset basis alone when nothing is hashed.
    EXPECT_EQ(SyncIdentity::context("w", ""), "w#c#811c9dc5");
    EXPECT_EQ(SyncIdentity::context("w", " \n\t "), "w#c#811c9dc5");
    // FNV-1a 32 of "a" and of "foobar", the published values.
    EXPECT_EQ(SyncIdentity::context("w", "A"), "w#c#e40c292c");
    EXPECT_EQ(SyncIdentity::context("w", "  FooBar\n"), "w#c#bf9cf968");
    // A leading zero digit is kept: eight digits always.
    std::string id = SyncIdentity::context("serendipity", "It was pure serendipity.");
    EXPECT_EQ(id.size(), std::string("serendipity#c#").size() + 8);

    std::string base = SyncIdentity::context("w", "The cat sat.");
    for (const char* same : {"the CAT sat.", "The  cat\n\tsat.", "  The cat sat.  "})
        EXPECT_EQ(SyncIdentity::context("w", same), base) << same;
    for (const char* other : {"The cat sat!", "The bat sat.", "The cat sat"})
        EXPECT_NE(SyncIdentity::context("w", other), base) << other;
    // No normalisation before hashing: the two spellings of "é" differ.
    EXPECT_NE(SyncIdentity::context("w", "caf\u00E9"), SyncIdentity::context("w", "cafe\u0301"));
    // Lowercasing is per scalar, without a locale's rules.
    EXPECT_EQ(SyncIdentity::context("w", "\u039F\u0394\u039F\u03A3"), SyncIdentity::context("w", "\u03BF\u03B4\u03BF\u03C3"));
}

TEST(SyncIdentity, CompositeIdentitiesEmbedTheirParentAsGiven) {
    EXPECT_EQ(SyncIdentity::sense("a#b", 2), "a#b#2");
    EXPECT_EQ(SyncIdentity::card("run#0", 1), "run#0#1");
    EXPECT_EQ(SyncIdentity::sense("run", -1), "run#-1");
    EXPECT_EQ(SyncIdentity::sense("Run ", 10), "Run #10");
    EXPECT_EQ(SyncIdentity::card("x", INT64_MIN), "x#-9223372036854775808");
    EXPECT_EQ(SyncIdentity::context("Dog's", "a"), "Dog's#c#e40c292c");
}

TEST(SyncIdentity, WordsAndBooks) {
    EXPECT_EQ(SyncIdentity::word("Dog's"), "dog");
    EXPECT_EQ(SyncIdentity::word("dog\u2019s"), "dog");
    EXPECT_EQ(SyncIdentity::word("Serendipity,"), "serendipity");
    EXPECT_EQ(SyncIdentity::sense(SyncIdentity::word("Dog's"), 0), "dog#0");
    EXPECT_EQ(SyncIdentity::book(" \t "), "");
    EXPECT_EQ(SyncIdentity::book("  Emma  "), "emma");
    EXPECT_EQ(SyncIdentity::book("EMMA"), "emma");
    EXPECT_EQ(SyncIdentity::book("Shared words"), "shared words");
    EXPECT_EQ(SyncIdentity::book(""), "");
}
