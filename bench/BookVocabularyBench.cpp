#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QuillmereCore/BookVocabulary.hpp"
#include "QuillmereCore/CoreResources.hpp"
#include "QuillmereCore/LiteraryFrequency.hpp"
#include "QuillmereCore/ModernFrequency.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/WordNetClient.hpp"
#include "QuillmereCore/WordRarity.hpp"

using namespace quillmere;

namespace {

// Project Gutenberg novels of Debian's golang-github-pierrec-lz4-dev, with LF line ends.
std::string novel(const std::string& name) {
    std::ifstream file("/usr/share/gocode/src/github.com/pierrec/lz4/testdata/" + name, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string text;
    text.reserve(raw.size());
    for (char c : raw)
        if (c != '\r') text += c;
    return text;
}

// About 1 MB: The Adventures of Sherlock Holmes and The Adventures of Tom Sawyer.
const std::string& book() {
    static const std::string text = novel("pg1661.txt") + "\n\n" + novel("Mark.Twain-Tom.Sawyer.txt");
    return text;
}

// The whole road for one book: tokenising, counting, folding, keeping, ordering and the sentences.
void BM_BookVocabulary(benchmark::State& state) {
    if (book().size() < 500000) {
        state.SkipWithError("install golang-github-pierrec-lz4-dev for the novels");
        return;
    }
    // The word lists load once per process; their first use is measured by ResourcesBench.
    BookVocabulary::Lists::shared();
    std::size_t proposals = 0;
    for (auto _ : state) {
        auto candidates = BookVocabulary::candidates(book());
        proposals = candidates.size();
        benchmark::DoNotOptimize(candidates.data());
    }
    state.counters["bytes"] = static_cast<double>(book().size());
    state.counters["proposals"] = static_cast<double>(proposals);
}
BENCHMARK(BM_BookVocabulary)->Unit(benchmark::kMillisecond);

enum class Script { ascii, accentedLatin, cyrillic };

// About 1 MB of the novels as one sentence (a one-line export, or a script whose full stop is no "."):
// terminators become commas and line breaks spaces. The accented and Cyrillic copies swap letters, so that
// no character takes the ASCII paths.
const std::string& oneLongSentence(Script script) {
    static const auto make = [](Script as) {
        static const char* const cyrillic[26] = {"а", "б", "ц", "д", "е", "ф", "г", "х", "и",
                                                 "й", "к", "л", "м", "н", "о", "п", "я", "р",
                                                 "с", "т", "у", "в", "ш", "ж", "ы", "з"};
        std::string out;
        out.reserve(1'100'000);
        // The novels are a little under 1 MB: the start comes round again.
        for (std::size_t i = 0;; ++i) {
            char c = book()[i % book().size()];
            if (out.size() >= 1'000'000 && c == ' ') break;
            if (c == '.' || c == '!' || c == '?') c = ',';
            if (c == '\n') c = ' ';
            const bool lower = c >= 'a' && c <= 'z';
            if (as == Script::cyrillic && (lower || (c >= 'A' && c <= 'Z'))) {
                std::string letter = cyrillic[lower ? c - 'a' : c - 'A'];
                if (!lower) letter = quillmere::text::uppercased(letter);
                out += letter;
            } else if (as == Script::accentedLatin && (c == 'a' || c == 'e' || c == 'o')) {
                out += c == 'a' ? "á" : c == 'e' ? "é" : "ö";
            } else {
                out += c;
            }
        }
        return out;
    };
    static const std::string texts[3] = {make(Script::ascii), make(Script::accentedLatin),
                                         make(Script::cyrillic)};
    return texts[static_cast<int>(script)];
}

// The whole road on 1 MB without a sentence end: every proposal's sentence is the whole text.
void BM_BookVocabularyOneLongSentence(benchmark::State& state) {
    if (book().size() < 500000) {
        state.SkipWithError("install golang-github-pierrec-lz4-dev for the novels");
        return;
    }
    const auto script = static_cast<Script>(state.range(0));
    state.SetLabel(script == Script::ascii           ? "ASCII"
                   : script == Script::accentedLatin ? "accented Latin"
                                                     : "Cyrillic");
    const std::string& text = oneLongSentence(script);
    BookVocabulary::Lists::shared();
    std::size_t proposals = 0;
    for (auto _ : state) {
        auto candidates = BookVocabulary::candidates(text);
        proposals = candidates.size();
        benchmark::DoNotOptimize(candidates.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["proposals"] = static_cast<double>(proposals);
}
BENCHMARK(BM_BookVocabularyOneLongSentence)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// First use of the WordNet extract: find it in the bundle and map it.
void BM_WordNetFirstUse(benchmark::State& state) {
    for (auto _ : state) {
        auto file = WordNetClient::load(CoreResources::bundle());
        if (!file) {
            state.SkipWithError("the resource bundle has no wordnet.txt");
            return;
        }
        // A first look-up touches the pages of one search.
        auto entry = WordNetClient(file).lookup("serendipity");
        benchmark::DoNotOptimize(entry.senses.data());
    }
}
BENCHMARK(BM_WordNetFirstUse)->Unit(benchmark::kMillisecond);

// One look-up in the mapped extract, word by word: everyday and rare words, inflected forms, misses.
const std::vector<std::string> lookupWords{"run",        "house",   "ephemeral", "wolves",     "walked",
                                           "sauntering", "running", "Ice Cream", "obsequious", "xyzzy"};

void BM_WordNetLookup(benchmark::State& state) {
    const WordNetClient client;
    if (!WordNetClient::file()) {
        state.SkipWithError("the resource bundle has no wordnet.txt");
        return;
    }
    const std::string& word = lookupWords[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(word);
    std::size_t senses = 0;
    for (auto _ : state) {
        try {
            senses = client.lookup(word).senses.size();
        } catch (const DictionaryError&) {
            senses = 0;
        }
        benchmark::DoNotOptimize(senses);
    }
    state.counters["senses"] = static_cast<double>(senses);
}
BENCHMARK(BM_WordNetLookup)->DenseRange(0, 9)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
