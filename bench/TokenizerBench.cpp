// Word identity throughput over a novel-sized English text, against a bare ICU word-break pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "QuillmereCore/Tokenizer.hpp"

using quillmere::Tokenizer;

namespace {

// About 1 MB of prose: sentences from a fixed word list, with capitals, commas, possessives, hyphens,
// inflections and dialogue in curly quotes, from a fixed-seed generator.
const std::string& novel() {
    // Built on the first call and kept for the life of the process, so callers may hold the
    // reference. Benchmarks call this before their timed loop, or the first pass would pay for the
    // building.
    static const std::string text = [] {
        static const char* const words[] = {
            "the",       "of",       "and",         "to",         "a",         "in",
            "that",      "was",      "he",          "she",        "it",        "his",
            "her",       "had",      "with",        "for",        "as",        "at",
            "by",        "on",       "not",         "be",         "from",      "but",
            "they",      "which",    "you",         "this",       "have",      "were",
            "said",      "there",    "would",       "their",      "one",       "all",
            "been",      "could",    "into",        "when",       "little",    "looked",
            "walking",   "houses",   "quickly",     "stopped",    "running",   "darker",
            "hopeful",   "stories",  "carried",     "brightest",  "window",    "morning",
            "captain",   "garden",   "letters",     "silence",    "whispered", "mother-in-law",
            "don't",     "couldn't", "Elizabeth's", "Darcy",      "London",    "evening",
            "strangely", "believed", "remember",    "thought",    "against",   "wondered",
            "kindness",  "shadows",  "families",    "travelling", "answered",  "well-known",
            "nothing",
        };
        constexpr std::size_t count = sizeof(words) / sizeof(words[0]);
        // The seed must not be zero: the shifts and xors below would then return zero for ever.
        std::uint64_t state = 0x9E3779B97F4A7C15ULL;
        // A xorshift generator. Every choice below draws from this one state, so adding, dropping
        // or reordering a draw changes all the text after it, and timings stop being comparable
        // with earlier ones.
        auto next = [&] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        std::string out;
        out.reserve(1 << 20);
        // The size is checked only between sentences, so the text ends with a whole one and may
        // run slightly past 1,048,576 bytes.
        while (out.size() < (1u << 20)) {
            // Drawn once a sentence, about one in four, so that an opening quote gets its closing
            // one.
            bool dialogue = next() % 4 == 0;
            if (dialogue) out += "\xE2\x80\x9C";
            // 6 to 19 words.
            std::size_t length = 6 + next() % 14;
            for (std::size_t i = 0; i < length; ++i) {
                // A copy, since the first letter may be changed below and the list is shared by
                // all sentences.
                std::string word = words[next() % count];
                // Lower-case ASCII letters lie 32 above their capitals: 't' is 116 and becomes 84,
                // 'T'. Names such as Darcy already have a capital and are left alone.
                if (i == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
                out += word;
                // Nothing follows the last word, so the closing mark sits directly against it.
                if (i + 1 < length) out += next() % 7 == 0 ? ", " : " ";
            }
            out += next() % 5 == 0 ? "?" : ".";
            if (dialogue) out += "\xE2\x80\x9D";
            out += next() % 6 == 0 ? "\n\n" : " ";
        }
        return out;
    }();
    return text;
}

// The novel's tokens, split once, so that a benchmark can time the work on tokens without the
// splitting. Only each token's text is kept.
const std::vector<std::string>& tokens() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (auto& token : Tokenizer::tokenize(novel()))
            out.push_back(std::move(token.text));
        return out;
    }();
    return all;
}

// The yardstick: one ICU word-break pass, counting segments.
void BM_ICUWordBreakPass(benchmark::State& state) {
    const std::string& text = novel();
    UErrorCode status = U_ZERO_ERROR;
    // Made once outside the loop, so creating the iterator is not timed. The root locale applies
    // no language's own rules.
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    std::int64_t segments = 0;
    for (auto _ : state) {
        // ICU needs a UText on the stack to be set up this way before it is first opened.
        UText ut = UTEXT_INITIALIZER;
        // Walks the UTF-8 bytes where they are, with no conversion to UTF-16 first, so the string
        // must outlive the walk.
        utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
        it->setText(&ut, status);
        std::int64_t n = 0;
        for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next())
            ++n;
        benchmark::DoNotOptimize(n);
        segments = n;
        // Pairs with the open above in every pass, releasing whatever ICU allocated for it.
        utext_close(&ut);
    }
    state.SetItemsProcessed(state.iterations() * segments);
    // Bytes are the common measure with the benchmarks below. ICU also breaks around spaces and
    // punctuation, so the item rates count different things.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_ICUWordBreakPass)->Unit(benchmark::kMillisecond);

// normalize + lemmaCandidates over every token, tokens split beforehand.
void BM_NormalizeAndLemmas(benchmark::State& state) {
    // Fetched before the loop, which builds both the text and its tokens outside the timing.
    const auto& all = tokens();
    for (auto _ : state) {
        // Summing the sizes uses every result, so the compiler cannot drop the calls.
        std::size_t sink = 0;
        for (const auto& token : all) {
            sink += Tokenizer::normalize(token).size();
            // Takes the token as it stood in the text, not the normalized form from the line
            // above.
            sink += Tokenizer::lemmaCandidates(token).size();
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
    // Counts the whole text, spaces included, though only tokens are read, so the rate can be set
    // beside the other benchmarks'.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(novel().size()));
    state.counters["tokens"] = static_cast<double>(all.size());
}
BENCHMARK(BM_NormalizeAndLemmas)->Unit(benchmark::kMillisecond);

// The whole road: tokenize the text, then normalize + lemmaCandidates on every token.
void BM_TokenizeNormalizeAndLemmas(benchmark::State& state) {
    const std::string& text = novel();
    std::int64_t count = 0;
    for (auto _ : state) {
        std::size_t sink = 0;
        // Inside the loop, so building and freeing the token list is part of the time.
        auto all = Tokenizer::tokenize(text);
        for (const auto& token : all) {
            sink += Tokenizer::normalize(token.text).size();
            sink += Tokenizer::lemmaCandidates(token.text).size();
        }
        // Kept outside the loop for the item rate, since the list is gone by then; the text is
        // fixed, so each pass finds the same number.
        count = static_cast<std::int64_t>(all.size());
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TokenizeNormalizeAndLemmas)->Unit(benchmark::kMillisecond);

// Splitting alone, including the making and freeing of the token list. Set beside the whole road
// above, it shows how much of that time goes on normalizing and lemmas.
void BM_Tokenize(benchmark::State& state) {
    const std::string& text = novel();
    for (auto _ : state)
        benchmark::DoNotOptimize(Tokenizer::tokenize(text).size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
