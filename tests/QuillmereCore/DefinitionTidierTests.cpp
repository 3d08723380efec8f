/*
 * Checks how a dictionary definition is cut down to a short line, first as plain text and then
 * through a client that wraps another one. tidy takes leading bracketed labels off, splits the
 * rest at semicolons, keeps the clauses that fit and ends the result with a full stop where
 * needed. ConciseDictionaryClient applies this to the senses of the entry it gets from the wrapped
 * client, but leaves labels that warn about usage in front. RecordingClient shows which calls
 * reach the wrapped client.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DictionaryFixtures.hpp"
#include "QuillmereCore/DefinitionTidier.hpp"

using namespace quillmere;
using quillmere::testing::makeEntry;
using quillmere::testing::makeSense;
using quillmere::testing::RecordingClient;
using Tidied = DefinitionTidier::Tidied;

// Each row gives the text, the budget in characters and the expected result. A kept clause after
// the first costs its own length plus two for the separator, and no more than three are kept
// however large the budget. wasShortened is set when a label or a clause was dropped, not when
// only full stops or spacing changed.
TEST(DefinitionTidier, TidyTable) {
    struct Case {
        std::string text;
        int limit;
        Tidied tidied;
    };
    // Forty characters between brackets still count as a label; at forty-one the brackets stay in
    // the definition.
    const std::string forty(40, 'a'), fortyOne(41, 'a');
    const std::vector<Case> cases{
        {"", 120, {"", {}, false}},
        {" \n\t ", 120, {"", {}, false}},
        {"(informal, chiefly UK) a small shop; a kiosk; a booth; a stall",
         120,
         {"a small shop; a kiosk; a booth.", {"informal", "chiefly UK"}, true}},
        {"(transitive) To hit.", 120, {"To hit.", {"transitive"}, true}},
        {"(Transitive) To hit.", 120, {"To hit.", {"Transitive"}, true}},
        {"(rare) (archaic)\n a word", 120, {"a word.", {"rare", "archaic"}, true}},
        {"(U.S.) a truck", 120, {"(U.S.) a truck.", {}, false}},
        {"(" + fortyOne + ") a truck", 120, {"(" + fortyOne + ") a truck.", {}, false}},
        {"(" + forty + ") a truck", 120, {"a truck.", {forty}, true}},
        {"(rare) (U.S.) a truck", 120, {"(U.S.) a truck.", {"rare"}, true}},
        {"(unclosed a truck", 120, {"(unclosed a truck.", {}, false}},
        {"(, informal, ) slang", 120, {"slang.", {"informal"}, true}},
        {"to go...; to leave.", 120, {"to go; to leave.", {}, false}},
        {"Wow!", 120, {"Wow!", {}, false}},
        {"Why?", 120, {"Why?", {}, false}},
        {"and so on\u2026", 120, {"and so on\u2026", {}, false}},
        {"one; two; three", 120, {"one; two; three.", {}, false}},
        {"one; two; three; four", 120, {"one; two; three.", {}, true}},
        // The first clause survives whatever the budget; later ones only within it.
        {"a long first clause; b", 0, {"a long first clause.", {}, true}},
        {"abcde; fgh; ij", 10, {"abcde; fgh.", {}, true}}, // 5 + 2 + 3 = 10 fits, 12 + 2 does not
        {"abcde; fghi; j", 10, {"abcde.", {}, true}},      // 11 does not, and j is not tried
        {"  ;; . ;", 120, {";; . ;", {}, false}},          // no clause: the trimmed text
        // Only labels: the text once, no labels, not shortened.
        {"(informal)", 120, {"(informal)", {}, false}},
        {"(rare) (poetic) ", 120, {"(rare) (poetic)", {}, false}},
    };
    for (const auto& c : cases) {
        const auto tidied = DefinitionTidier::tidy(c.text, c.limit);
        EXPECT_EQ(tidied.definition, c.tidied.definition) << c.text;
        EXPECT_EQ(tidied.labels, c.tidied.labels) << c.text;
        EXPECT_EQ(tidied.wasShortened, c.tidied.wasShortened) << c.text;
    }
}

TEST(DefinitionTidier, CountsCharactersNotBytes) {
    // Each clause is 4 characters but 12 bytes; 4 + 2 + 4 + 2 + 4 = 16 fits a budget of 16.
    const std::string clause = "e\u0301e\u0301e\u0301e\u0301";
    const auto tidied = DefinitionTidier::tidy(clause + ";" + clause + ";" + clause, 16);
    EXPECT_EQ(tidied.definition, clause + "; " + clause + "; " + clause + ".");
    EXPECT_FALSE(tidied.wasShortened);
    // With a budget of 15, two clauses take 10 and the third would bring the total to 16, so it is
    // dropped.
    EXPECT_EQ(DefinitionTidier::tidy(clause + ";" + clause + ";" + clause, 15).definition,
              clause + "; " + clause + ".");
    // A full stop carrying a combining mark is no full stop: it is kept, and one is added.
    EXPECT_EQ(DefinitionTidier::short_("a dot.\u0301"), "a dot.\u0301.");
}

TEST(DefinitionTidier, PiecesAndWarnings) {
    // Only brackets at the start are labels; one after ordinary text stays where it is.
    EXPECT_EQ(DefinitionTidier::stripLeadingLabels("(informal) (UK)  text (not a label)"),
              (DefinitionTidier::Stripped{"text (not a label)", {"informal", "UK"}}));
    // Blank pieces vanish, and full stops at a clause's end go with the surrounding spaces.
    EXPECT_EQ(DefinitionTidier::splitClauses(" a. ;;b..;  ; c "), (std::vector<std::string>{"a", "b", "c"}));
    // Grammatical labels are left out of the warnings whatever their case, while order and repeats
    // are kept.
    const Tidied tidied{"x.", {"Transitive", "informal", "countable", "informal", "UK"}, true};
    EXPECT_EQ(tidied.warnings(), (std::vector<std::string>{"informal", "informal", "UK"}));
    EXPECT_EQ(DefinitionTidier::grammatical().size(), 17u);
    // Under the default budget the first clause still survives whole at 200 characters, and the
    // one-letter second is dropped.
    EXPECT_EQ(DefinitionTidier::short_(std::string(200, 'a') + "; b"), std::string(200, 'a') + ".");
}

TEST(ConciseDictionaryClient, TidiesEverySenseAndKeepsUsageLabels) {
    auto example = std::optional<std::string>("She ran.");
    const auto entry = makeEntry(
        "run",
        {makeSense("run#0", "verb", "(informal, chiefly UK) a small shop; a kiosk; a booth; a stall", example,
                   {"shop"}),
         makeSense("run#1", "verb", "(transitive) To hit."), makeSense("run#2", "noun", "   "),
         makeSense("run#3", "noun", "(informal)"), makeSense("run#4", "noun", "to go...; to leave")},
        true);
    auto wrapped = std::make_shared<RecordingClient>(entry);
    const ConciseDictionaryClient client(wrapped, 120);

    const auto concise = client.preview("run", std::string("A run."));
    ASSERT_EQ(concise.senses.size(), 5u);
    std::vector<std::string> definitions;
    for (const auto& sense : concise.senses)
        definitions.push_back(sense.definition);
    // Usage labels stay in one bracket before the shortened text, "transitive" disappears, and the
    // blank definition keeps its three spaces untouched.
    EXPECT_EQ(definitions, (std::vector<std::string>{"(informal, chiefly UK) a small shop; a kiosk; a booth.",
                                                     "To hit.", "   ", "(informal)", "to go; to leave."}));
    // Everything but the definitions stays.
    auto expected = entry;
    for (std::size_t i = 0; i < expected.senses.size(); ++i)
        expected.senses[i].definition = definitions[i];
    EXPECT_EQ(concise, expected);
    EXPECT_EQ(client.lookup("run"), expected);
    // Both calls must arrive at the wrapped client's lookup that takes a context: preview passes
    // the sentence on, and the plain lookup passes none. RecordingClient's own preview throws, so
    // using it would also fail the test.
    EXPECT_EQ(wrapped->previews.load(), 0);
    EXPECT_EQ(wrapped->plainLookups.load(), 0);
    using Asked = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(wrapped->asked(), (Asked{{"run", "A run."}, {"run", std::nullopt}}));

    // An error from the wrapped client has to pass through unchanged, status code included.
    const auto failing = std::make_shared<RecordingClient>(DictionaryError::badResponse(502));
    try {
        ConciseDictionaryClient(failing, 120).lookup("run");
        FAIL() << "no error";
    } catch (const DictionaryError& error) {
        EXPECT_EQ(error, DictionaryError::badResponse(502));
    }
}

TEST(ConciseDictionaryClient, ConcurrentLookupsOnASharedClient) {
    std::vector<DictionarySense> senses;
    for (int i = 0; i < 20; ++i)
        senses.push_back(
            makeSense("run#" + std::to_string(i), "verb", "(informal) to move; to go; to run; again"));
    // With a budget of 14, "to move" and "to go" take 7 + 2 + 5 = 14, so both fit and "to run"
    // does not. The label put in front isn't counted.
    auto client = std::make_shared<const ConciseDictionaryClient>(
        std::make_shared<MockDictionaryClient>(
            std::map<std::string, DictionaryEntry>{{"run", makeEntry("run", senses)}}),
        14);
    const auto expected = client->lookup("run");
    EXPECT_EQ(expected.senses.front().definition, "(informal) to move; to go.");
    std::atomic<int> same{0};
    {
        // The jthreads join when this block ends, so the count read below is final.
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < 50; ++i)
                    if (client->lookup("Runs") == expected) ++same;
            });
    }
    EXPECT_EQ(same.load(), 200);
}
