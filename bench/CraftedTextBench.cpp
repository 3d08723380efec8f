// Crafted input for the title and author clean-ups and the scanned-text assembly, at growing sizes: each
// should grow in proportion to its input (the helper cleans every title of a reader on the window's thread).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "QuillmereCore/AuthorNormaliser.hpp"
#include "QuillmereCore/BookTitleNormaliser.hpp"
#include "QuillmereCore/ScannedText.hpp"

using namespace quillmere;

namespace {

// A title repeating " (Kindle Edition)" to about `bytes`.
std::string editionNotes(std::size_t bytes) {
    std::string title = "Moby Dick";
    while (title.size() < bytes)
        title += " (Kindle Edition)";
    return title;
}

// A credit nested in `bytes` brackets.
std::string nestedCredit(std::size_t bytes) {
    return std::string(bytes / 2, '[') + "Austen, Jane" + std::string(bytes / 2, ']');
}

// `count` lines, each ending with a hyphen that the next line mends.
std::vector<std::string> hyphenatedLines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(i % 2 == 0 ? "exam-" : "ple-");
    return lines;
}

void BM_TitleWithRepeatedEditionNotes(benchmark::State& state) {
    const std::string title = editionNotes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(BookTitleNormaliser::clean(title));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(title.size()));
}
BENCHMARK(BM_TitleWithRepeatedEditionNotes)->Arg(1'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_AuthorInNestedBrackets(benchmark::State& state) {
    const std::string credit = nestedCredit(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(AuthorNormaliser::clean(credit));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(credit.size()));
}
BENCHMARK(BM_AuthorInNestedBrackets)->Arg(1'000)->Arg(80'000)->Arg(160'000)->Unit(benchmark::kMillisecond);

void BM_ScannedLinesWithHyphenatedEnds(benchmark::State& state) {
    const auto lines = hyphenatedLines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ScannedText::assemble(lines));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScannedLinesWithHyphenatedEnds)
    ->Arg(1'000)
    ->Arg(160'000)
    ->Arg(320'000)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
