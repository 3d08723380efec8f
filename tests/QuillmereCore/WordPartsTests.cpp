/*
 * Checks WordParts::everydayBase, which takes a word, a table of modern ranks and a table of
 * literary counts, and gives the everyday word it is built on, or nullopt. The helpers build tiny
 * tables in memory, so a case can put a rank or a count exactly on a limit or one step past it.
 * Together the cases fix the order in which endings and beginnings are peeled, and which table may
 * vouch for what remains.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/WordParts.hpp"

using quillmere::LiteraryFrequency;
using quillmere::ModernFrequency;
using quillmere::WordParts;

namespace {

// Pairs each word with its rank, where a smaller number is a more everyday word. A word left out
// has no rank at all, which is how the cases below make a stem unknown.
ModernFrequency::Table modern(std::initializer_list<std::pair<const std::string, std::int32_t>> ranks) {
    ModernFrequency::Table table;
    table.ranks = ModernFrequency::Ranks(ranks);
    return table;
}

// A count is weighed against books: 4 of 100 is 0.04 and just reaches attestedInBooks, while 3 of
// 100 is 0.03 and falls short.
LiteraryFrequency::Table literary(std::int64_t books,
                                  std::initializer_list<std::pair<const std::string, std::int32_t>> counts) {
    LiteraryFrequency::Table table;
    table.books = books;
    table.counts = LiteraryFrequency::Counts(counts);
    return table;
}

// Carries no counts, so that the modern ranks alone decide.
const LiteraryFrequency::Table noBooks;

} // namespace

// The cases below are written against these values (50000 and 50001, 10000 and 10001, 4 of 100),
// so changing a limit means moving its cases too.
TEST(WordParts, Constants) {
    EXPECT_EQ(WordParts::aWordForASuffix, 50000);
    EXPECT_EQ(WordParts::everydayForAPrefix, 25000);
    EXPECT_EQ(WordParts::everydayForACompoundHead, 10000);
    EXPECT_EQ(WordParts::attestedInBooks, 0.04);
}

TEST(WordParts, ShortOrEverydayWordsHaveNoBase) {
    auto lists = modern({{"sad", 900}, {"kind", 800}, {"unhappiness", 50000}, {"unhappy", 100}});
    // "sad" has rank 900 and is still not given, so a well-ranked stem is not enough by itself.
    EXPECT_EQ(WordParts::everydayBase("sadly", lists, noBooks), std::nullopt);
    EXPECT_EQ(WordParts::everydayBase("unkind", lists, noBooks), "kind");
    // At rank 50000 the word is everyday enough to need no base, although "unhappy" ranks far
    // higher. The capital shows that the lookup ignores case.
    EXPECT_EQ(WordParts::everydayBase("Unhappiness", lists, noBooks), std::nullopt);
    // One rank further the word no longer counts as everyday, and its stem is looked for.
    EXPECT_EQ(
        WordParts::everydayBase("unhappiness", modern({{"unhappiness", 50001}, {"unhappy", 100}}), noBooks),
        "unhappy");
}

TEST(WordParts, PeelsSuffixesThenPrefixesInTwoPasses) {
    struct Case {
        ModernFrequency::Table lists;
        std::optional<std::string> base;
    };
    std::vector<Case> cases;
    // The suffix stem wins at its limit of 50000 even against a prefix stem of rank 1: the order
    // of peeling decides, not the better rank.
    cases.push_back({modern({{"unhappy", 50000}, {"happiness", 1}}), "unhappy"});
    // With "unhappy" one past its limit, the prefix stem gets its turn and passes at exactly
    // 25000.
    cases.push_back({modern({{"unhappy", 50001}, {"happiness", 25000}}), "happiness"});
    // A prefix stem ranked 25001 to 50000 is no answer, but its own stems are tried next.
    cases.push_back({modern({{"happiness", 30000}, {"happy", 2000}}), "happy"});
    // 30000 is too rare for a prefix stem, and "happy" has no rank, so the second pass finds
    // nothing either.
    cases.push_back({modern({{"happiness", 30000}}), std::nullopt});
    // Past 50000 the prefix stem is not peeled further, so "happy" is never reached despite its
    // good rank.
    cases.push_back({modern({{"happiness", 50001}, {"happy", 2000}}), std::nullopt});
    for (const auto& c : cases)
        EXPECT_EQ(WordParts::everydayBase("unhappiness", c.lists, noBooks), c.base);

    EXPECT_EQ(WordParts::everydayBase("thoughtfulness", modern({{"thoughtful", 3000}}), noBooks),
              "thoughtful");
    // Base forms of the word itself count as the word: "carefully" is as everyday as "careful".
    EXPECT_EQ(WordParts::everydayBase("carefully", modern({{"careful", 3000}}), noBooks),
              quillmere::Tokenizer::lemmaCandidates("carefully").size() > 1
                  ? std::nullopt
                  : std::optional<std::string>("careful"));
    // Two passes at most: "un-" then "-ness" then "-ly" is one peel too many.
    EXPECT_EQ(WordParts::everydayBase("unkindliness", modern({{"kindliness", 40000}, {"kind", 1}}), noBooks),
              std::nullopt);
}

TEST(WordParts, BooksVouchOnlyForSuffixStems) {
    auto books = literary(100, {{"gloomy", 4}, {"growth", 50}, {"break", 3}});
    // Cutting "ness" leaves "gloomi", so the stem is found only once its "i" is turned back into
    // "y".
    EXPECT_EQ(WordParts::everydayBase("gloominess", modern({}), books), "gloomy");
    EXPECT_EQ(WordParts::everydayBase("gloominess", modern({}), literary(100, {{"gloomy", 3}})),
              std::nullopt);
    // Half of the books have "growth", but it is what a prefix leaves, and there only a modern
    // rank counts.
    EXPECT_EQ(WordParts::everydayBase("overgrowth", modern({}), books), std::nullopt);
    EXPECT_EQ(WordParts::everydayBase("overgrowth", modern({{"growth", 25000}}), books), "growth");
}

TEST(WordParts, PointingWordsCompoundsAndAdjectives) {
    const auto none = modern({});
    // These need no table, since the first part is recognised by itself.
    for (auto [word, base] : std::vector<std::pair<std::string, std::string>>{
             {"hereafter", "here"}, {"thereby", "there"}, {"whereabouts", "where"}, {"Therefore", "there"}}) {
        EXPECT_EQ(WordParts::everydayBase(word, none, noBooks), base) << word;
    }
    // Starting with "there" is not enough; the ending has to be a known one too.
    EXPECT_EQ(WordParts::everydayBase("thereabove", none, noBooks), std::nullopt);

    // The first part of a compound has the strictest limit: 10000 passes and 10001 does not.
    EXPECT_EQ(WordParts::everydayBase("grandson", modern({{"grand", 10000}}), noBooks), "grand");
    EXPECT_EQ(WordParts::everydayBase("grandson", modern({{"grand", 10001}}), noBooks), std::nullopt);
    EXPECT_EQ(WordParts::everydayBase("postman", modern({{"post", 500}}), noBooks), "post");
    EXPECT_EQ(WordParts::everydayBase("headache", modern({{"head", 300}}), noBooks), "head");

    auto breakRanked = modern({{"break", 900}});
    // Taking off both "un" and "able" needs two witnesses for "break": a modern rank and a share
    // of the books. The next two checks remove one witness each.
    EXPECT_EQ(WordParts::everydayBase("unbreakable", breakRanked, literary(100, {{"break", 4}})), "break");
    EXPECT_EQ(WordParts::everydayBase("unbreakable", breakRanked, literary(100, {{"break", 3}})),
              std::nullopt);
    EXPECT_EQ(WordParts::everydayBase("unbreakable", modern({}), literary(100, {{"break", 90}})),
              std::nullopt);
}

// Affixes are whole characters: cutting "un" off "un\u0308…" would split "n\u0308" and leave a stray mark.
TEST(WordParts, AffixesNeverSplitACharacter) {
    const std::string marked = "un\u0308happiness"; // "n" + U+0308 has no composed form
    // Both leftovers of a bytewise cut are ranked 1, so such a cut would surely give a base here.
    auto lists = modern({{"\u0308happiness", 1}, {"\u0308happy", 1}});
    EXPECT_EQ(WordParts::everydayBase(marked, lists, noBooks), std::nullopt);
    EXPECT_EQ(WordParts::everydayBase("unhappiness", modern({{"happiness", 1}}), noBooks), "happiness");
}

TEST(WordParts, WithoutListsOnlyPointingWordsHaveABase) {
    const auto none = modern({});
    for (const char* word : {"unhappiness", "carefully", "grandson", "unbreakable", "kindness"})
        EXPECT_EQ(WordParts::everydayBase(word, none, noBooks), std::nullopt) << word;
    EXPECT_EQ(WordParts::everydayBase("thereafter", none, noBooks), "there");
}
