/*
 * Checks the parsing of a word list that says in how many books of a corpus each word occurs, and
 * the figures drawn from it. Table::parse reads header lines starting with # and data lines of a
 * word and a count; Table::load fetches the text from a bundle first. spread divides a count by
 * the corpus size, and LiteraryCommon compares that share with its cut-off, so both depend on a
 * usable header.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FixtureBundle.hpp"
#include "QuillmereCore/LiteraryCommon.hpp"
#include "QuillmereCore/LiteraryFrequency.hpp"
#include "QuillmereCore/Tokenizer.hpp"

using quillmere::LiteraryCommon;
using quillmere::LiteraryFrequency;
using Table = LiteraryFrequency::Table;

TEST(LiteraryFrequency, MissingListIsEmpty) {
    FixtureBundle empty;
    // One byte that is not valid UTF-8 empties the whole table, including the corpus size from the
    // good header line before it.
    FixtureBundle invalid({{"literary-spread.txt", "#books=3\nthe\xFF 3\n"}});
    for (const Table& table :
         {Table::load(std::nullopt), Table::load(empty.bundle()), Table::load(invalid.bundle())}) {
        EXPECT_EQ(table.books, 0);
        EXPECT_EQ(table.spread("the"), std::nullopt);
        EXPECT_FALSE(LiteraryCommon::isLoaded(table));
        EXPECT_EQ(LiteraryCommon::count(table), 0);
        EXPECT_FALSE(LiteraryCommon::contains("the", table));
    }
}

TEST(LiteraryFrequency, TheLastHeaderLineSetsTheCorpusSize) {
    struct Case {
        std::string header;
        std::int64_t books;
    };
    // The number is what follows the last equals sign, and the name before it is not checked, so
    // "#a=b=12" gives 12. A later header without a number sets the size back to 0, as "#corpus"
    // does after 2000.
    const std::vector<Case> cases{
        {"#corpus\n#books=2000\n", 2000},
        {"#books=2000\n#corpus\n", 0},
        {"#books = 2000\n", 0},
        {"#books=+7\n", 7},
        {"#a=b=12\n", 12},
        {"#books=\n", 0},
        {"#books=12x\n", 0},
        {"#books=-3\n", -3},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Table::parse(c.header + "word 1\n").books, c.books) << c.header;
}

TEST(LiteraryFrequency, DataLinesNeedAWordAndACount) {
    // Fields are separated by spaces, and a run of them counts as one; a tab does not separate. A
    // third field spoils the line, as does a count above 2147483647, the largest signed 32-bit
    // value.
    Table table = Table::parse("#books=100\n"
                               "word 12 extra\n"
                               "other twelve\n"
                               "spaced    12\n"
                               "big 2147483648\n"
                               "edge 2147483647\n"
                               "tabbed\t5\n"
                               "twice 3\n"
                               "twice 9\n");
    EXPECT_EQ(table.find("word"), std::nullopt);
    EXPECT_EQ(table.find("other"), std::nullopt);
    EXPECT_EQ(table.find("spaced"), 12);
    EXPECT_EQ(table.find("big"), std::nullopt);
    EXPECT_EQ(table.find("edge"), 2147483647);
    EXPECT_EQ(table.find("tabbed"), std::nullopt);
    EXPECT_EQ(table.find("twice"), 9); // the last count wins
}

// A list saved with Windows line ends reads as the same list, as the other word lists do.
TEST(LiteraryFrequency, WindowsLineEndsAreTrimmed) {
    // Trimming takes the space before the line end as well, and the blank line adds no entry,
    // which leaves two counts.
    Table table = Table::parse("#corpus\r\n#books=100\r\nword 12\r\n\r\nother 7 \r\n");
    EXPECT_EQ(table.books, 100);
    EXPECT_EQ(table.find("word"), 12);
    EXPECT_EQ(table.find("other"), 7);
    EXPECT_EQ(table.counts.size(), 2u);
    EXPECT_EQ(table.spread("word"), 0.12);
}

TEST(LiteraryFrequency, SpreadAndTheCommonCutOff) {
    // 700 of 2000 is 0.35 and counts as common; 699 of 2000 is 0.3495 and does not. A listed count
    // of 0 gives a spread of 0, unlike an absent word, which has none.
    FixtureBundle bundle({{"literary-spread.txt", "#books=2000\ncommon 700\nrare 699\nnaive 40\nnone 0\n"}});
    Table table = Table::load(bundle.bundle());
    EXPECT_EQ(table.spread("common"), 0.35);
    EXPECT_EQ(table.spread("Rare"), 699.0 / 2000.0);
    EXPECT_EQ(table.spread("none"), 0.0);
    EXPECT_EQ(table.spread("absent"), std::nullopt);
    EXPECT_EQ(table.spread("naïve"), 0.02); // the unaccented form as a last resort
    EXPECT_TRUE(LiteraryCommon::contains("common", table));
    EXPECT_FALSE(LiteraryCommon::contains("rare", table));
    EXPECT_EQ(LiteraryCommon::count(table), 1);
    EXPECT_TRUE(LiteraryCommon::isLoaded(table));

    // Without a corpus size there is nothing to divide by, so even a listed word has no spread and
    // the list does not count as loaded.
    Table noCorpus = Table::parse("#corpus\ncommon 700\n");
    EXPECT_EQ(noCorpus.spread("common"), std::nullopt);
    EXPECT_EQ(LiteraryCommon::count(noCorpus), 0);
    EXPECT_FALSE(LiteraryCommon::isLoaded(noCorpus));
    // The reverse case: a corpus size without a single word is not a loaded list either.
    EXPECT_FALSE(LiteraryCommon::isLoaded(Table::parse("#books=5\n")));
}

TEST(LiteraryFrequency, LargestCountAmongBaseForms) {
    if (quillmere::Tokenizer::lemmaCandidates("walked").size() < 2)
        GTEST_SKIP() << "the tokenizer gives no base forms yet";
    // For "walked" the larger count of its base form wins: 8 of 10, not its own 2 of 10. "walks"
    // is not listed and gets its 0.8 from "walk" alone.
    Table table = Table::parse("#books=10\nwalked 2\nwalk 8\nwalke 1\n");
    EXPECT_EQ(table.spread("walked"), 0.8);
    EXPECT_EQ(table.spread("walks"), 0.8);
}
