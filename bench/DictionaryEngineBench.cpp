// The offline dictionary engine on realistic sizes: tidying and ranking a long entry, and a quiz question
// whose distractors come from a large library.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QuillmereCore/DefinitionTidier.hpp"
#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/QuizEngine.hpp"
#include "QuillmereCore/SenseRanker.hpp"
#include "QuillmereCore/SplitMix64.hpp"

using namespace quillmere;

namespace {

// Both phrase and the synonyms in longEntry draw from these forty words by index, so adding,
// removing or moving one changes the text of the entry and of the distractor pool, and timings
// taken before and after no longer compare.
const char* const vocabulary[] = {
    "move",     "quickly",   "along",   "surface",   "ground",   "water",     "machine", "operate",
    "manage",   "business",  "series",  "events",    "period",   "time",      "stretch", "fabric",
    "stocking", "ladder",    "score",   "cricket",   "travel",   "route",     "regular", "vehicle",
    "flow",     "liquid",    "extend",  "direction", "campaign", "office",    "control", "print",
    "copies",   "newspaper", "smuggle", "goods",     "illegal",  "enclosure", "animals", "chickens",
};
constexpr std::size_t vocabularySize = sizeof(vocabulary) / sizeof(vocabulary[0]);

// Takes exactly one value from the generator per word, so changing the word count of one call
// shifts all the random choices that follow it. Words may repeat, and a count of zero gives an
// empty string and leaves the generator untouched.
std::string phrase(SplitMix64& random, int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i > 0) out += ' ';
        out += vocabulary[random.next() % vocabularySize];
    }
    return out;
}

// Thirty senses in the shapes sources send: label groups, several clauses, examples, synonyms.
DictionaryEntry longEntry() {
    // Three of the eight labels are empty, so roughly three senses in eight start without a label.
    // The lengths of both tables are repeated by hand as % 8 and % 4 below and must change with
    // them.
    static const char* const labels[] = {
        "(transitive) ", "(intransitive, informal) ", "(archaic) ", "(cricket) ", "", "", "(US, slang) ", ""};
    static const char* const parts[] = {"verb", "noun", "verb", "adjective"};
    // The fixed seed makes each call return the same thirty senses, so the benchmarks that tidy,
    // rank or do both work on equal input and their times can be set side by side.
    SplitMix64 random(11);
    DictionaryEntry entry{"run", "/r\u028Cn/", std::nullopt, {}, std::nullopt, false};
    for (int i = 0; i < 30; ++i) {
        std::string definition = labels[random.next() % 8];
        // One to four clauses of three to ten words each, so a definition runs from 3 words to 40
        // before its label is counted.
        const int clauses = 1 + static_cast<int>(random.next() % 4);
        for (int c = 0; c < clauses; ++c) {
            if (c > 0) definition += "; ";
            definition += phrase(random, 3 + static_cast<int>(random.next() % 8));
        }
        definition += ".";
        std::optional<std::string> example;
        if (random.next() % 2) example = "They " + phrase(random, 6) + ".";
        std::vector<std::string> synonyms;
        // The count, zero to four, is drawn once in the initialiser. Drawn in the condition
        // instead, it would change on each pass and use up extra random values.
        for (int s = 0, n = static_cast<int>(random.next() % 5); s < n; ++s)
            synonyms.push_back(vocabulary[random.next() % vocabularySize]);
        entry.senses.push_back({"run#" + std::to_string(i),
                                parts[random.next() % 4],
                                definition,
                                example,
                                synonyms,
                                {},
                                std::nullopt});
    }
    return entry;
}

void BM_TidyAndRankEntryOf30Senses(benchmark::State& state) {
    const DictionaryEntry entry = longEntry();
    for (auto _ : state) {
        // Ranking gets the entry's own senses, not the tidied text, which is thrown away here. One
        // iteration is therefore thirty tidies, one rank and one keepBest.
        for (const auto& sense : entry.senses)
            benchmark::DoNotOptimize(DefinitionTidier::tidy(sense.definition, DefinitionTidier::comfortable));
        benchmark::DoNotOptimize(SenseRanker::rank(entry.senses));
        benchmark::DoNotOptimize(SenseRanker::keepBest(entry.senses, SenseRanker::mostSenses, {}));
    }
}
BENCHMARK(BM_TidyAndRankEntryOf30Senses)->Unit(benchmark::kMicrosecond);

// The whole road through the two wrappers, copies of the entry included.
void BM_ConciseShortlistLookup(benchmark::State& state) {
    // The entry is stored under "run", the same key the loop looks up. All three clients are built
    // before the loop, so only the lookup itself is timed.
    auto mock =
        std::make_shared<MockDictionaryClient>(std::map<std::string, DictionaryEntry>{{"run", longEntry()}});
    const ShortlistDictionaryClient client(
        std::make_shared<ConciseDictionaryClient>(mock, DefinitionTidier::comfortable),
        SenseRanker::mostSenses);
    for (auto _ : state)
        benchmark::DoNotOptimize(client.lookup("run"));
}
BENCHMARK(BM_ConciseShortlistLookup)->Unit(benchmark::kMicrosecond);

// The two halves on their own.
void BM_TidyOnly(benchmark::State& state) {
    const DictionaryEntry entry = longEntry();
    for (auto _ : state)
        for (const auto& sense : entry.senses)
            benchmark::DoNotOptimize(DefinitionTidier::tidy(sense.definition, DefinitionTidier::comfortable));
}
BENCHMARK(BM_TidyOnly)->Unit(benchmark::kMicrosecond);

void BM_RankOnly(benchmark::State& state) {
    const DictionaryEntry entry = longEntry();
    for (auto _ : state)
        benchmark::DoNotOptimize(SenseRanker::rank(entry.senses));
}
BENCHMARK(BM_RankOnly)->Unit(benchmark::kMicrosecond);

// Each definition has 4 to 12 words from the forty, about 8 on average. The chance that none of 8
// words is one of two given words is 0.95 to the power 8, about 0.66, which leaves a third of the
// pool sharing a word with the correct answer in the quiz benchmark.
std::vector<DistractorCandidate> library(std::size_t size) {
    static const char* const parts[] = {"noun", "verb", "adjective", "adverb"};
    SplitMix64 random(5);
    std::vector<DistractorCandidate> pool;
    pool.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::string n = std::to_string(i);
        pool.push_back({"sense-" + n, "word" + n, "Word" + n, parts[random.next() % 4],
                        "a " + phrase(random, 4 + static_cast<int>(random.next() % 9))});
    }
    return pool;
}

void BM_QuizQuestionFromAPoolOf5000(benchmark::State& state) {
    const auto pool = library(5000);
    // Two of its words are in the library's vocabulary, so about a third of the pool shares a word with it.
    const DistractorCandidate correct{"sense-x", "elephant", "elephant", "noun",
                                      "a large grey animal that moves its trunk along the ground"};
    // The seed grows by one per question, so the time is averaged over many different seeds and
    // not tied to a single one.
    std::uint64_t seed = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(QuizEngine::wordToDefinition("card", "elephant", std::nullopt, std::nullopt,
                                                              correct, pool, 4, seed++));
}
BENCHMARK(BM_QuizQuestionFromAPoolOf5000)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
