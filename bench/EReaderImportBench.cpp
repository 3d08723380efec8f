// EReaderImport::read on Kindle databases, against the floor it cannot beat: copying the file and running
// the same statement on the copy through the SQLite C API.

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <sqlite3.h>

#include "QuillmereCore/EReaderImport.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/KindleVocabParser.hpp"
#include "tests/QuillmereCore/ReaderFixtures.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::fixtures;

namespace {

// Plain words with a few typographic ones, as e-book text has.
constexpr std::array<const char*, 64> vocabulary{
    "the",        "of",
    "and",        "a",
    "to",         "in",
    "he",         "have",
    "it",         "that",
    "for",        "they",
    "with",       "as",
    "not",        "on",
    "she",        "at",
    "by",         "this",
    "we",         "you",
    "do",         "but",
    "from",       "or",
    "which",      "one",
    "would",      "all",
    "will",       "there",
    "said",       "who",
    "window",     "garden",
    "silence",    "letter",
    "morning",    "river",
    "ephemeral",  "luminous",
    "reticent",   "sanguine",
    "obdurate",   "perfidious",
    "halcyon",    "lugubrious",
    "umbrage",    "quixotic",
    "laconic",    "petrichor",
    "susurrus",   "mellifluous",
    "ineffable",  "serendipity",
    "don\u2019t", "\u201cwell,\u201d",
    "caf\u00e9",  "na\u00efve",
    "it\u2019s",  "\u2014",
    "solitude",   "reverie",
};

// Shared by sentence and buildKindle, so what a database contains depends on all the draws made
// before it. Building the large file first, or changing the size of the small one, changes the
// contents of both or of the later one.
std::mt19937& generator() {
    static std::mt19937 random(20240501);
    return random;
}

// A sentence of about `length` characters made of plausible words.
std::string sentence(std::size_t length) {
    // The length counts bytes, not characters, and is a minimum: the last word may run past it,
    // and the full stop is added after that.
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::string out;
    while (out.size() < length) {
        if (!out.empty()) out += ' ';
        out += vocabulary[pick(generator())];
    }
    // Only an ASCII letter is raised. A sentence that opens with a curly quote or a dash starts
    // with a UTF-8 lead byte, which must stay as it is.
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    out += '.';
    return out;
}

// Needs at least one book and a minLength no greater than maxLength, since both pairs become the
// bounds of a distribution.
void buildKindle(const fs::path& file, int lookups, int books, std::size_t minLength, std::size_t maxLength) {
    FixtureDatabase db(file);
    createKindleTables(db);
    // One transaction around all the inserts. Without it SQLite would commit each row on its own,
    // and building 100,000 lookups would take far longer.
    db.exec("BEGIN");
    for (int b = 0; b < books; ++b)
        addKindleBook(db, "book" + std::to_string(b), "The " + sentence(20) + " Book " + std::to_string(b),
                      "Author " + std::to_string(b));
    std::uniform_int_distribution<std::size_t> length(minLength, maxLength);
    std::uniform_int_distribution<int> book(0, books - 1);
    for (int i = 0; i < lookups; ++i) {
        std::string key = "en:word" + std::to_string(i);
        // The number keeps words distinct although the vocabulary repeats after 64: lookup 12
        // gives "withs12", and the shortened form passed beside it is "withs1".
        std::string word = vocabulary[i % vocabulary.size()] + std::string("s") + std::to_string(i);
        addKindleWord(db, key, word, word.substr(0, word.size() - 1));
        // Lookups are one minute apart in milliseconds. The product is taken in 64 bits because
        // lookup 99,999 is already 5,999,940,000 ms after the first, too much for a 32-bit int.
        addKindleLookup(db, "lookup" + std::to_string(i), key, "book" + std::to_string(book(generator())),
                        sentence(length(generator())), integer(1'600'000'000'000 + std::int64_t(i) * 60'000));
    }
    db.exec("COMMIT");
}

// The folder must stay the first member: members are initialised in the order declared, and both
// paths are built from it. Only the folder is created here; the files appear when main calls
// buildKindle.
struct Fixtures {
    fs::path folder = filesystem::createPrivateDirectory();
    fs::path small = folder / "vocab-5000.db";
    fs::path large = folder / "vocab-400MB.db";
};

Fixtures& benchFiles() {
    static Fixtures shared;
    return shared;
}

void readThroughImport(benchmark::State& state, const fs::path& file) {
    std::size_t lookups = 0;
    for (auto _ : state) {
        auto result = EReaderImport::read(file, 5000);
        lookups = result.lookups.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["lookups"] = static_cast<double>(lookups);
    state.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}

// The floor: copy the file, run the same statement, read every column's text.
void copyAndQuery(benchmark::State& state, const fs::path& file) {
    std::string statement = KindleVocabParser::statement(5000);
    std::size_t rows = 0;
    for (auto _ : state) {
        fs::path copy = filesystem::temporaryDirectory() / ("baseline-" + filesystem::makeUUID() + ".sqlite");
        fs::copy_file(file, copy);
        sqlite3* db = nullptr;
        // The immutable flag lets SQLite skip locking and checks for changes, which suits a
        // private copy. It is read from the file name only because SQLITE_OPEN_URI is set.
        sqlite3_open_v2(("file://" + copy.string() + "?immutable=1").c_str(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr);
        // Reset in each iteration, so the counter shows the rows of one query and not a running
        // total.
        rows = 0;
        std::size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
                // The text is asked for before the byte count because the call may convert the
                // value, and the count then refers to the converted UTF-8 text.
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, column));
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
            }
            ++rows;
        }
        benchmark::DoNotOptimize(bytes);
        // The statement goes before the connection, since sqlite3_close refuses to close while a
        // statement is still open.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        fs::remove(copy);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_Import_5000Lookups(benchmark::State& state) {
    readThroughImport(state, benchFiles().small);
}
void BM_CopyAndQuery_5000Lookups(benchmark::State& state) {
    copyAndQuery(state, benchFiles().small);
}
void BM_Import_400MB(benchmark::State& state) {
    readThroughImport(state, benchFiles().large);
}
void BM_CopyAndQuery_400MB(benchmark::State& state) {
    copyAndQuery(state, benchFiles().large);
}

// Wall-clock time is used for all four, because copying a file is largely waiting on the disk,
// which CPU time would leave out.
BENCHMARK(BM_Import_5000Lookups)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAndQuery_5000Lookups)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Import_400MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_CopyAndQuery_400MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

} // namespace

// Written out in place of BENCHMARK_MAIN because the databases must exist before a benchmark runs.
// Both are built even when a filter selects only one size, but a mistyped argument ends the
// program before that work starts.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto& shared = benchFiles();
    // Lives until main returns, so the folder is still there for all the benchmarks.
    filesystem::RemoveOnExit cleanup(shared.folder);
    // 5,000 lookups with sentences of 100-300 characters from 200 books.
    buildKindle(shared.small, 5000, 200, 100, 300);
    // About 400 MB: 100,000 lookups with usage texts of about 4 KB.
    buildKindle(shared.large, 100'000, 200, 2900, 3700);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
