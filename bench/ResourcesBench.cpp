/*
 * Times the word lists in two ways: loading a table from the bundle, and asking for the rank or
 * spread of each word in a long text. The load benchmarks call a table's load function in every
 * iteration and use a size or count of the result. The query benchmarks share one text, built on
 * first use from the modern list, so their times can be compared with each other. That text is
 * drawn with a fixed seed and stays unchanged afterwards.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "QuillmereCore/CoreResources.hpp"
#include "QuillmereCore/LiteraryCommon.hpp"
#include "QuillmereCore/LiteraryFrequency.hpp"
#include "QuillmereCore/ModernFrequency.hpp"
#include "QuillmereCore/WordRarity.hpp"

using namespace quillmere;

namespace {

// First use of a table: read the file from the bundle and index it.
void BM_LoadModernFrequency(benchmark::State& state) {
    for (auto _ : state) {
        auto table = ModernFrequency::Table::load(CoreResources::bundle());
        benchmark::DoNotOptimize(table.ranks.size());
    }
}
BENCHMARK(BM_LoadModernFrequency)->Unit(benchmark::kMillisecond);

void BM_LoadLiterarySpread(benchmark::State& state) {
    for (auto _ : state) {
        // The count below is timed together with the load.
        auto table = LiteraryFrequency::Table::load(CoreResources::bundle());
        benchmark::DoNotOptimize(LiteraryCommon::count(table));
    }
}
BENCHMARK(BM_LoadLiterarySpread)->Unit(benchmark::kMillisecond);

void BM_LoadEnglishFrequency(benchmark::State& state) {
    for (auto _ : state) {
        auto table = WordRarity::Table::load(CoreResources::bundle());
        benchmark::DoNotOptimize(table.ranks.size());
    }
}
BENCHMARK(BM_LoadEnglishFrequency)->Unit(benchmark::kMillisecond);

// 100,000 words of running text: Zipf-distributed over the modern list's words, with capitals at
// sentence starts, trailing punctuation, possessives, accents and some words no list holds.
const std::vector<std::string>& runningText() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> vocabulary;
        vocabulary.reserve(ModernFrequency::ranks().size());
        for (const auto& [word, rank] : ModernFrequency::ranks())
            if (rank <= 60000) vocabulary.push_back(word);
        // Sorting by rank puts the most frequent word first, so its position sets its weight
        // below: 1, then 1/2, then 1/3. The distribution scales the weights itself, so they need
        // not add up to 1.
        std::sort(vocabulary.begin(), vocabulary.end(), [](const auto& a, const auto& b) {
            return ModernFrequency::ranks().at(a) < ModernFrequency::ranks().at(b);
        });
        std::mt19937_64 random(7);
        std::vector<double> weights(vocabulary.size());
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = 1.0 / static_cast<double>(i + 1);
        std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
        std::uniform_int_distribution<int> percent(0, 99);
        std::vector<std::string> text;
        text.reserve(100000);
        bool sentenceStart = true;
        while (text.size() < 100000) {
            std::string word = vocabulary.empty() ? "word" : vocabulary[pick(random)];
            // One roll picks at most one change: 0 to 2 make an unlisted word (3%), 3 adds an
            // accent (1%), 4 and 5 a possessive (2%), and the other 94% stay as listed.
            int roll = percent(random);
            if (roll < 3)
                word = "zq" + word + "ings"; // unlisted: every fallback runs
            else if (roll < 4)
                word += "\u00e9";
            else if (roll < 6)
                word += "'s";
            // Changes ASCII letters alone, where the capital lies 32 below: 'a' is 97 and 'A' is
            // 65.
            if (sentenceStart && !word.empty() && word[0] >= 'a' && word[0] <= 'z')
                word[0] = static_cast<char>(word[0] - 32);
            // One draw both ends this word with a full stop and makes the next one a capital. At
            // 8% a sentence has 12.5 words on average.
            sentenceStart = percent(random) < 8;
            if (sentenceStart)
                word += ".";
            else if (percent(random) < 6)
                word += ",";
            text.push_back(std::move(word));
        }
        return text;
    }();
    return words;
}

template <typename Query> void runQueries(benchmark::State& state, Query query) {
    // Fetched before the loop, so that building the text on first use is not timed.
    const auto& words = runningText();
    for (auto _ : state)
        for (const auto& word : words)
            benchmark::DoNotOptimize(query(word));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
}

void BM_ModernRank(benchmark::State& state) {
    runQueries(state, [](const std::string& w) { return ModernFrequency::rank(w); });
}
BENCHMARK(BM_ModernRank)->Unit(benchmark::kMillisecond);

void BM_LiterarySpread(benchmark::State& state) {
    runQueries(state, [](const std::string& w) { return LiteraryFrequency::spread(w); });
}
BENCHMARK(BM_LiterarySpread)->Unit(benchmark::kMillisecond);

void BM_RarityRank(benchmark::State& state) {
    runQueries(state, [](const std::string& w) { return WordRarity::rank(w); });
}
BENCHMARK(BM_RarityRank)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
