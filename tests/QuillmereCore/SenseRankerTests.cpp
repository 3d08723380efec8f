/*
 * Checks how dictionary senses are ranked, from the smallest step upwards: labels read from a
 * definition, the disused and specialist tests built on them, the score that adds up the signals,
 * and then the ranking and the shortlist drawn from the scores. The last tests follow the
 * shortlist through DictionaryEntry and through a client that wraps another one. Expected scores
 * are spelled out as sums, so a changed weight shows which signal moved.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DictionaryFixtures.hpp"
#include "QuillmereCore/SenseRanker.hpp"

using namespace quillmere;
using quillmere::testing::makeEntry;
using quillmere::testing::makeSense;
using quillmere::testing::RecordingClient;

namespace {

// Fifty characters earn exactly 50 / 50 = 1.0 for length, which keeps the sums in the tests easy
// to follow.
const std::string fifty(50, 'x');

// Takes synonyms before the example, the reverse of makeSense, because tests more often give
// synonyms alone. All senses built here share the id "s"; use numbered when a test must tell them
// apart.
DictionarySense noun(std::string definition, std::vector<std::string> synonyms = {},
                     std::optional<std::string> example = std::nullopt) {
    return makeSense("s", "noun", std::move(definition), std::move(example), std::move(synonyms));
}

// Senses told apart by id, to read back which ones a shortlist kept.
std::vector<DictionarySense> numbered(std::vector<DictionarySense> senses) {
    // The number is the position before any shortening, so "run#3" in a result is the fourth sense
    // of the input.
    for (std::size_t i = 0; i < senses.size(); ++i)
        senses[i].id = "run#" + std::to_string(i);
    return senses;
}

std::vector<std::string> ids(const DictionaryEntry& entry) {
    std::vector<std::string> out;
    for (const auto& sense : entry.senses)
        out.push_back(sense.id);
    return out;
}

} // namespace

TEST(SenseRanker, LabelsOfTheFirstLeadingGroupOnly) {
    struct Case {
        std::string definition;
        std::vector<std::string> labels;
    };
    // Only a group at the very start counts, after spaces and tabs. Commas and semicolons both
    // separate labels, which come out trimmed and in lower case. In "(botany; rare) (law) a plant"
    // the second group is ignored, and a group that is never closed gives no labels.
    const std::vector<Case> cases{
        {"(Archaic) a word", {"archaic"}},
        {" \t(now rare, poetic) a word", {"now rare", "poetic"}},
        {"(botany; rare) (law) a plant", {"botany", "rare"}},
        {"(, informal ,, ) x", {"informal", ""}},
        {"a plant (botany)", {}},
        {"(unclosed a plant", {}},
        {"\n(botany) a plant", {}}, // a line break is not trimmed
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SenseRanker::labels(c.definition), c.labels) << c.definition;
}

TEST(SenseRanker, DisusedAndSpecialistSenses) {
    struct Case {
        std::string definition;
        bool disused, specialist;
    };
    // A sense is disused in one of two ways: a label in the leading group equals a marker, or a
    // definition without such a group begins with one. Case and leading blanks do not matter. The
    // two flags are independent, as "(botany, rare)" sets both.
    const std::vector<Case> cases{
        {"(archaic) a horse", true, false},
        {"(now rare, poetic) a horse", true, false},
        {"(chiefly historical) a horse", false, false}, // labels match markers exactly
        {"Obsolete form of horse", true, false},        // the prefix test without a group
        {"Rarely seen; a horse", true, false},          // a plain prefix: "rare"
        {"  dated: a horse", true, false},
        {"(botany, rare) a plant", true, true},
        {"(Botany) a plant", false, true},
        {"a plant (botany)", false, false},
        {"(informal) a horse", false, false},
        {"   ", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SenseRanker::isDisused(c.definition), c.disused) << c.definition;
        EXPECT_EQ(SenseRanker::isSpecialist(c.definition), c.specialist) << c.definition;
    }
    // The sizes are pinned, so adding or removing a marker means changing these numbers as well.
    EXPECT_EQ(SenseRanker::disusedMarkers().size(), 13u);
    EXPECT_EQ(SenseRanker::fieldMarkers().size(), 48u);
}

TEST(SenseRanker, ScoresAddUpTheSignals) {
    const auto best = makeSense("a", "Noun", fifty, "An example.", {"a", "b", "c", "d"});
    // The part of speech matches "noun" although it is written "Noun". It brings 1.5 and the fifty
    // characters 1.0; the other 4.5 come from the example and the four synonyms.
    EXPECT_DOUBLE_EQ(SenseRanker::score(best, 0, "noun"), 3.0 + 1.5 + 1.5 + 1.0);
    // Shorter than 20 characters: -1 plus length / 50, minus the position.
    EXPECT_DOUBLE_EQ(SenseRanker::score(noun("a short one"), 2, std::nullopt), -1.0 + 11.0 / 50 - 0.02);
    // Both penalties apply together; an empty example earns nothing; "verb" is not the dominant "noun".
    const auto plant = makeSense("p", "verb", "(botany, rare) a plant", "", {});
    // Being disused costs 10.0 and being specialist 1.5. The definition is 22 characters long with
    // its label group counted in, so the total is -11.06.
    EXPECT_DOUBLE_EQ(SenseRanker::score(plant, 0, "noun"), -10.0 - 1.5 + 22.0 / 50);
    // Characters, not bytes: twenty accented letters are not short.
    std::string accented;
    // Each round adds one visible character made of two code points and three bytes. Twenty of
    // them are just long enough to escape the penalty for short definitions; counted in bytes, the
    // length would be 60 and the score 1.2.
    for (int i = 0; i < 20; ++i)
        accented += "e\u0301";
    EXPECT_DOUBLE_EQ(SenseRanker::score(noun(accented), 0, std::nullopt), 20.0 / 50);
}

TEST(SenseRanker, DominantPartOfSpeech) {
    EXPECT_EQ(SenseRanker::dominantPartOfSpeech({}), std::nullopt);
    auto pos = [](std::vector<std::string> parts) {
        std::vector<DictionarySense> senses;
        for (auto& part : parts)
            senses.push_back(makeSense("s", part, "d"));
        return SenseRanker::dominantPartOfSpeech(senses);
    };
    // Spellings that differ only in case are counted together, and the answer is in lower case.
    EXPECT_EQ(pos({"Noun", "noun", "verb"}), "noun");
    EXPECT_EQ(pos({"verb", "noun", "Verb", "noun"}), "noun"); // a tie goes to the smaller text
    EXPECT_EQ(pos({"", "", "verb"}), "");
}

TEST(SenseRanker, RankingAndConfidence) {
    // An empty list also gives index 0 and counts as confident, so a caller must check for
    // emptiness before using the index. A single sense has no rival and is confident even when it
    // is disused.
    EXPECT_EQ(SenseRanker::rank({}), (SenseRanker::Ranking{0, true}));
    EXPECT_EQ(SenseRanker::rank({noun("(archaic) x")}), (SenseRanker::Ranking{0, true}));
    EXPECT_EQ(SenseRanker::preferredIndex({}), 0);

    // 3.0 against 1.5 + 38/50 - 0.01 = 2.25: exactly 0.75 apart.
    const auto leader = noun(fifty, {"quick"});
    // A gap of exactly 0.75 still counts as confident, so the comparison has to include the limit.
    EXPECT_EQ(SenseRanker::rank({leader, noun(std::string(38, 'y'))}), (SenseRanker::Ranking{0, true}));
    // 3.0 against 1.5 + 39/50 - 0.02 = 2.26 (a disused sense between them): 0.74 apart.
    EXPECT_EQ(SenseRanker::rank({leader, noun("(archaic) " + fifty), noun(std::string(39, 'y'))}),
              (SenseRanker::Ranking{0, false}));
    // The everyday sense with an example beats an earlier disused one.
    const std::vector<DictionarySense> senses{noun("(obsolete) " + fifty), noun(fifty, {}, "She ran home."),
                                              noun(fifty)};
    EXPECT_EQ(SenseRanker::rank(senses), (SenseRanker::Ranking{1, true}));
    EXPECT_EQ(SenseRanker::preferredIndex(senses), 1);
    // Equal signals: the position penalty keeps the earlier one, not confidently.
    EXPECT_EQ(SenseRanker::rank({noun(fifty), noun(fifty)}), (SenseRanker::Ranking{0, false}));
}

TEST(SenseRanker, KeepBest) {
    // Rank order: 3 (example), 1 (synonyms), 4, 0 (short), 2 (disused).
    const std::vector<DictionarySense> senses{noun("short"), noun(fifty, {"a", "b"}),
                                              noun("(archaic) " + fifty), noun(fifty, {}, "An example."),
                                              noun(fifty)};
    struct Case {
        int limit;
        std::set<int> required;
        std::vector<int> kept;
    };
    // A limit of zero or less, or one not below the number of senses, keeps everything. Otherwise
    // required positions are placed first and the best-ranked others fill what is left, and the
    // result is in list order, not rank order. With limit 2 and {2} required, sense 2 takes one
    // place although it ranks last, and sense 3 takes the other.
    const std::vector<Case> cases{
        {0, {}, {0, 1, 2, 3, 4}},
        {-3, {2}, {0, 1, 2, 3, 4}},
        {5, {}, {0, 1, 2, 3, 4}},
        {9, {}, {0, 1, 2, 3, 4}},
        {2, {}, {1, 3}},
        {3, {}, {1, 3, 4}},
        {2, {2}, {2, 3}},
        {2, {0, 2, 4}, {0, 4}},  // more required than the limit: the best-ranked required ones
        {2, {-1, 7, 2}, {2, 3}}, // positions outside the list are ignored
        {1, {}, {3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SenseRanker::keepBest(senses, c.limit, c.required), c.kept) << c.limit;
}

TEST(DictionaryEntry, PreferredSenseAndShortlist) {
    const auto senses = numbered(
        {noun("short"), noun(fifty, {"a", "b"}), noun("(archaic) " + fifty), noun(fifty, {}, "An example.")});
    const auto entry = makeEntry("run", senses);
    EXPECT_EQ(entry.preferredSenseIndex(), 3);
    auto ranked = entry;
    // A ranked entry is taken to be in its final order already: the first sense is preferred and a
    // shortlist keeps the leading ones, without any scoring.
    ranked.isRanked = true;
    EXPECT_EQ(ranked.preferredSenseIndex(), 0);

    const auto shortened = entry.keepingBestSenses(2);
    // Sense 3 scores higher than sense 1, yet the kept senses stay in their original order.
    EXPECT_EQ(ids(shortened), (std::vector<std::string>{"run#1", "run#3"}));
    EXPECT_EQ(shortened.headword, entry.headword);
    EXPECT_EQ(shortened.phonetic, entry.phonetic);
    EXPECT_EQ(shortened.audioURL, entry.audioURL);
    EXPECT_EQ(shortened.sourceURL, entry.sourceURL);
    EXPECT_FALSE(shortened.isRanked);
    EXPECT_EQ(ids(ranked.keepingBestSenses(2)), (std::vector<std::string>{"run#0", "run#1"}));
    EXPECT_TRUE(ranked.keepingBestSenses(2).isRanked);
    // No limit, a limit equal to the four senses and one above it all return an entry equal to the
    // original.
    for (int limit : {0, -1, 4, 10})
        EXPECT_EQ(entry.keepingBestSenses(limit), entry) << limit;
}

TEST(ShortlistDictionaryClient, ShortlistsThroughTheWrappedContextLookup) {
    const auto senses = numbered(
        {noun("short"), noun(fifty, {"a", "b"}), noun("(archaic) " + fifty), noun(fifty, {}, "An example.")});
    auto wrapped = std::make_shared<RecordingClient>(makeEntry("run", senses));
    const ShortlistDictionaryClient client(wrapped, 2);

    EXPECT_EQ(ids(client.lookup("run")), (std::vector<std::string>{"run#1", "run#3"}));
    EXPECT_EQ(ids(client.lookup("run", std::string("A run."))), (std::vector<std::string>{"run#1", "run#3"}));
    EXPECT_EQ(ids(client.preview("run", std::string("Runs."))), (std::vector<std::string>{"run#1", "run#3"}));
    // Even the preview and the lookup without a sentence reach the wrapped client as a context
    // lookup, the latter with no context. A wrapped client therefore sees one kind of call, and
    // the text is passed on unchanged.
    EXPECT_EQ(wrapped->previews.load(), 0);
    EXPECT_EQ(wrapped->plainLookups.load(), 0);
    using Asked = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(wrapped->asked(), (Asked{{"run", std::nullopt}, {"run", "A run."}, {"run", "Runs."}}));

    const auto failing =
        std::make_shared<RecordingClient>(DictionaryError::misspelling("recieve", "receive"));
    try {
        // The wrapped client's error has to come through with its type and content intact, since
        // callers tell a misspelling from other failures by it.
        ShortlistDictionaryClient(failing, 2).lookup("recieve");
        FAIL() << "no error";
    } catch (const DictionaryError& error) {
        EXPECT_EQ(error, DictionaryError::misspelling("recieve", "receive"));
    }
}

TEST(ShortlistDictionaryClient, ConcurrentLookupsOnASharedClient) {
    // The definitions run from 20 to 53 characters, so none falls under the penalty for short
    // ones.
    std::vector<DictionarySense> senses;
    for (int i = 0; i < 12; ++i)
        senses.push_back(noun(std::string(static_cast<std::size_t>(20 + i * 3), 'z'), {}, std::nullopt));
    const auto table = std::map<std::string, DictionaryEntry>{{"run", makeEntry("run", numbered(senses))}};
    auto client = std::make_shared<const ShortlistDictionaryClient>(
        std::make_shared<MockDictionaryClient>(table), SenseRanker::mostSenses);
    // Worked out before any thread starts, so the workers compare against a result that
    // concurrency cannot have touched. The limit mostSenses cuts the twelve senses to nine.
    const auto expected = client->lookup("run");
    ASSERT_EQ(expected.senses.size(), 9u);
    std::atomic<int> same{0};
    {
        // A jthread joins when it is destroyed. Leaving this block therefore waits for all
        // workers, which keeps the locals they captured by reference alive and makes the final
        // count complete: 4 threads with 50 lookups each give 200.
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < 50; ++i)
                    if (client->lookup("running", std::string("He was running.")) == expected) ++same;
            });
    }
    EXPECT_EQ(same.load(), 200);
}
