/*
 * Checks how a frequency list becomes ranks, how ranks fall into the bands everyday, common and
 * uncommon, and what a table answers when there is no list. Tables come either from a fixture
 * bundle through load or straight from text through parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FixtureBundle.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/WordRarity.hpp"

using quillmere::WordRarity;
using Band = WordRarity::Band;
using Table = WordRarity::Table;

TEST(WordRarity, MissingListMakesEveryWordUncommon) {
    FixtureBundle empty;
    // The list can be missing in two ways, with no bundle at all or with a bundle that lacks the
    // file, and both must behave alike.
    for (const Table& table : {Table::load(std::nullopt), Table::load(empty.bundle())}) {
        EXPECT_FALSE(table.isLoaded());
        EXPECT_EQ(table.rank("the"), std::nullopt);
        EXPECT_EQ(table.band("the"), Band::uncommon);
        EXPECT_EQ(table.uncommonFraction({"the", "of"}), 1.0);
        // No words have no share, so this is nullopt and not 0 or 1.
        EXPECT_EQ(table.uncommonFraction({}), std::nullopt);
    }
}

TEST(WordRarity, RanksBandsAndShares) {
    // The empty line takes no number but the line of spaces does: "The" is 1, "of" 2, the spaces
    // 3, "and" 4 and the second "the" 5. The loop can therefore start at 6 and each w-word's
    // number is its rank.
    std::string list = "The\nof\n\n  \nand\nthe\n";
    for (int i = 6; i <= 1001; ++i) {
        list += 'w';
        list += std::to_string(i);
        list += '\n';
    }
    FixtureBundle bundle({{"english-frequency.txt", list}});
    Table table = Table::load(bundle.bundle());

    EXPECT_TRUE(table.isLoaded());
    EXPECT_EQ(table.rank("the"), 1); // stored lowercased; the first rank wins
    EXPECT_EQ(table.rank("and"), 4); // the blank line keeps its number
    // Rank 1000 is the last everyday one.
    EXPECT_EQ(table.band("w1000"), Band::everyday);
    EXPECT_EQ(table.band("w1001"), Band::common);
    EXPECT_EQ(table.band("zyzzyva"), Band::uncommon);
    // Repeats count each time: one uncommon word among three, not among two.
    EXPECT_EQ(table.uncommonFraction({"the", "zyzzyva", "the"}), 1.0 / 3.0);
    EXPECT_EQ(table.rank(""), std::nullopt);
}

TEST(WordRarity, BandValues) {
    EXPECT_EQ(Band::fromRawValue(0), Band(Band::everyday));
    EXPECT_EQ(Band::fromRawValue(2), Band(Band::uncommon));
    // Raw values outside 0 to 2 give nullopt and are not clamped to the nearest band.
    EXPECT_EQ(Band::fromRawValue(3), std::nullopt);
    EXPECT_EQ(Band::fromRawValue(-1), std::nullopt);
    EXPECT_LT(Band(Band::everyday), Band(Band::common));
    EXPECT_LT(Band(Band::common), Band(Band::uncommon));
    EXPECT_EQ(Band(Band::everyday).title(), "Everyday");
    EXPECT_EQ(Band(Band::common).title(), "Common");
    EXPECT_EQ(Band(Band::uncommon).title(), "Uncommon");
    EXPECT_EQ(Band(Band::common).rawValue(), 1);
    // Every case, in order, each its own raw value.
    ASSERT_EQ(Band::allCases.size(), 3u);
    for (std::size_t i = 0; i < Band::allCases.size(); ++i)
        EXPECT_EQ(Band(Band::allCases[i]).rawValue(), static_cast<int>(i));
    EXPECT_EQ(WordRarity::listCoverageDescription, "the 10,000 commonest English words");
}

TEST(WordRarity, FirstListedBaseFormDecides) {
    // Without a base form besides the word itself, the ranks below could not be found.
    if (quillmere::Tokenizer::lemmaCandidates("walked").size() < 2)
        GTEST_SKIP() << "the tokenizer gives no base forms yet";
    EXPECT_EQ(Table::parse("the\nwalk\n").rank("Walked."), 2);
    // "walk" comes before "walke" among the base forms, whatever their ranks.
    EXPECT_EQ(Table::parse("walke\nthe\nwalk\n").rank("walked"), 3);
    // The word has to lose both its diaeresis and its ending to meet "naive".
    EXPECT_EQ(Table::parse("the\nnaive\n").rank("naïvely"), 2);
}
