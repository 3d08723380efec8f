// Writing and reading an import file of 5,000 realistic lookups.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "QuillmereCore/EReaderTransfer.hpp"

using quillmere::Date;
using quillmere::EReaderFormat;
using quillmere::EReaderImport;
using quillmere::EReaderTransfer;
using quillmere::ImportedLookup;

namespace {

// The fixed seed gives encode and decode the same lookups, so their times describe the same data.
EReaderImport::Result fiveThousandLookups() {
    static const char* const words[] = {
        "the",     "quietly", "harbour", "lantern", "was",    "glimmer", "over",   "and", "wary",    "café",
        "beneath", "ancient", "vessels", "sailed",  "dreams", "of",      "“home”", "a",   "distant", "shore"};
    std::mt19937 random(42);
    std::uniform_int_distribution<int> length(100, 300);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    EReaderImport::Result result{EReaderFormat::kindle, {}};
    for (int i = 0; i < EReaderTransfer::maximumLookups; ++i) {
        std::string sentence;
        int target = length(random);
        // The target of 100 to 300 is in bytes and is a minimum, as the last word may pass it.
        while (static_cast<int>(sentence.size()) < target) {
            if (!sentence.empty()) sentence += ' ';
            sentence += words[pick(random)];
        }
        sentence += '.';
        // Titles and authors repeat every 200 lookups: lookup 205 is again from volume 5.
        int book = i % 200;
        // Dates are a little over an hour apart and carry fractions of a second, so the file has
        // to hold more than whole seconds.
        result.lookups.push_back(ImportedLookup{
            "word" + std::to_string(i), sentence, "The Collected Stories, Volume " + std::to_string(book),
            "Author Number " + std::to_string(book), Date::fromSecondsSince1970(1.6e9 + i * 3671.123456789)});
    }
    return result;
}

void encode(benchmark::State& state) {
    auto result = fiveThousandLookups();
    for (auto _ : state)
        benchmark::DoNotOptimize(EReaderTransfer::encode(result));
    // Encodes once more after the timed loop, just to learn the size of the output.
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * EReaderTransfer::encode(result).size()));
}
BENCHMARK(encode)->Unit(benchmark::kMillisecond);

void decode(benchmark::State& state) {
    // Encoded before the loop, so only decoding is timed. The limit passed to decode equals the
    // number of lookups generated, so the input reaches it exactly without exceeding it.
    auto bytes = EReaderTransfer::encode(fiveThousandLookups());
    for (auto _ : state)
        benchmark::DoNotOptimize(EReaderTransfer::decode(bytes, EReaderTransfer::maximumLookups));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(decode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
