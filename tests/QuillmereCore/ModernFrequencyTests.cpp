/*
 * Checks a table that gives words their rank from a text list with one word a line. Lists come
 * either from a fixture bundle, which covers loading, or straight from a string, which covers
 * parsing. The lookups move from exact words to case, accents and base forms, and the thresholds
 * are tested on both sides of their limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "FixtureBundle.hpp"
#include "QuillmereCore/ModernFrequency.hpp"
#include "QuillmereCore/Tokenizer.hpp"

using quillmere::ModernFrequency;
using Table = ModernFrequency::Table;

namespace {

// Word number n stands on line n, so "w50000" has rank 50000 and thresholds can be tested by name.
std::string numberedWords(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += 'w';
        text += std::to_string(i);
        text += '\n';
    }
    return text;
}

bool tokenizerGivesBaseForms() {
    return quillmere::Tokenizer::lemmaCandidates("running").size() > 1;
}

} // namespace

TEST(ModernFrequency, MissingOrUnreadableListIsEmpty) {
    // The bytes FF FE are not valid UTF-8, and they spoil the whole list: even the readable "the"
    // before them gets no rank.
    FixtureBundle invalid({{"modern-frequency.txt", "the\n\xFF\xFE\n"}});
    FixtureBundle empty;
    for (const Table& table :
         {Table::load(std::nullopt), Table::load(empty.bundle()), Table::load(invalid.bundle())}) {
        EXPECT_TRUE(table.ranks.empty());
        EXPECT_EQ(table.rank("the"), std::nullopt);
        EXPECT_FALSE(table.isCommonplace("the"));
        EXPECT_FALSE(table.isLoaded());
    }
}

TEST(ModernFrequency, RanksFollowNonEmptyLines) {
    // The empty line takes no number, but the line of spaces uses up 4, so "to" is 5. The five
    // distinct words are what remains in the table.
    FixtureBundle bundle({{"modern-frequency.txt", "the\nof\n\nand\n   \nto\n  in \nthe\n"}});
    Table table = Table::load(bundle.bundle());
    EXPECT_EQ(table.rank("the"), 1); // listed twice: the first rank wins
    EXPECT_EQ(table.rank("of"), 2);
    EXPECT_EQ(table.rank("and"), 3);
    EXPECT_EQ(table.rank("to"), 5); // the line of spaces keeps its number
    EXPECT_EQ(table.rank("in"), 6);
    EXPECT_EQ(table.rank("The"), 1);
    EXPECT_EQ(table.rank(""), std::nullopt);
    EXPECT_EQ(table.rank("absent"), std::nullopt);
    EXPECT_EQ(table.ranks.size(), 5u);
}

TEST(ModernFrequency, CommonplaceAndLoadedThresholds) {
    Table full = Table::parse(numberedWords(125001));
    // Rank 50000 is still commonplace, while a list of exactly 125000 words does not yet count as
    // loaded.
    EXPECT_TRUE(full.isCommonplace("w50000"));
    EXPECT_FALSE(full.isCommonplace("w50001"));
    EXPECT_FALSE(full.isCommonplace("nothing"));
    EXPECT_TRUE(full.isLoaded());
    EXPECT_FALSE(Table::parse(numberedWords(125000)).isLoaded());
}

TEST(ModernFrequency, FoldsDiacriticsOnlyAsALastResort) {
    Table onlyPlain = Table::parse("the\ncafe\n");
    EXPECT_EQ(onlyPlain.rank("Café"), 2);
    EXPECT_EQ(onlyPlain.rank("naïve"), std::nullopt);

    // The accented form is listed in decomposed form; it is the same word and wins.
    Table both = Table::parse("the\ncafe\ncafe\xCC\x81\n");
    EXPECT_EQ(both.rank("café"), 3);
    EXPECT_EQ(both.rank("cafe"), 2);
}

TEST(ModernFrequency, SmallestRankAmongBaseForms) {
    if (!tokenizerGivesBaseForms()) GTEST_SKIP() << "the tokenizer gives no base forms yet";
    Table table = Table::parse("the\nrun\nof\nrunne\n");
    // "running" is not listed, so its base forms decide: "run" at 2 beats "runne" at 4. In the
    // last table "runne" wins instead, so it is the rank that counts and not a preferred form.
    EXPECT_EQ(table.rank("Running"), 2);
    Table runningListed = Table::parse("the\nof\nrunning\nrun\n");
    EXPECT_EQ(runningListed.rank("running"), 3);
    EXPECT_EQ(Table::parse("x\nrunne\nrun\n").rank("running"), 2);
}
