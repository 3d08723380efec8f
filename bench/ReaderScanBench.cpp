// One search of a folder that holds a Kindle, a Kobo and a PocketBook database of 5,000 entries each:
// discovery, the guards, the private copies, the three parsers. The USB tool is not run for a chosen folder.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereReaderHelper/ReaderScanner.hpp"
#include "tests/QuillmereReaderHelper/ReaderDatabases.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

static void BM_ScanThreeReaders(benchmark::State& state) {
    fs::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup(folder);
    testing::makeKindleDatabase(folder / "system/vocabulary/vocab.db", 5000, 40);
    testing::makeKoboDatabase(folder / ".kobo/KoboReader.sqlite", 5000, 40);
    testing::makePocketBookDatabase(folder / "system/config/books.db", 5000, 40);

    std::size_t lookups = 0;
    for (auto _ : state) {
        ScanResult result = ReaderScanner::scan(folder, std::nullopt);
        if (result.readers.size() != 3) {
            state.SkipWithError("the scan did not read all three readers");
            break;
        }
        lookups = 0;
        for (const auto& reader : result.readers)
            lookups += reader.result.lookups.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["lookups"] = static_cast<double>(lookups);
}
BENCHMARK(BM_ScanThreeReaders)->Unit(benchmark::kMillisecond);

// Each reader on its own: which of the three costs what.
static void BM_ReadOneReader(benchmark::State& state) {
    fs::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup(folder);
    fs::path database = folder / "reader.db";
    switch (state.range(0)) {
    case 0:
        testing::makeKindleDatabase(database, 5000, 40);
        state.SetLabel("Kindle");
        break;
    case 1:
        testing::makeKoboDatabase(database, 5000, 40);
        state.SetLabel("Kobo");
        break;
    default:
        testing::makePocketBookDatabase(database, 5000, 40);
        state.SetLabel("PocketBook");
        break;
    }
    for (auto _ : state) {
        ScanResult result;
        ReaderScanner::read(database, "Reader", result);
        if (result.readers.size() != 1) {
            state.SkipWithError("the reader was not read");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ReadOneReader)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
