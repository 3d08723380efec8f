// The store's object layer against the same SQL work done directly through the SQLite C API (prepared
// statements, one transaction, the same kind of store: the same schema, WAL, foreign keys, synchronous FULL).

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/QuillmereStore.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/Word.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

// With two senses and one card for each word, an insert run writes 200,000 rows.
constexpr int wordCount = 50'000;
const Date base = Date::fromSecondsSince1970(1'700'000'000);

// Three parallel lists: index i holds the key, the look-up date and the due date of word i.
struct Input {
    std::vector<std::string> keys;
    std::vector<Date> lookedUp;
    std::vector<Date> due;
};

// Built once and read by both sides, so the layer and the baseline write the same keys and dates.
// The seed is fixed and the generator's output is taken by remainder, without a library
// distribution, so the values repeat from run to run. The dates spread over 10,000,000 seconds,
// about 116 days after base.
const Input& input() {
    static const Input data = [] {
        Input in;
        std::mt19937_64 random(42);
        for (int i = 0; i < wordCount; ++i) {
            in.keys.push_back("word" + std::to_string(i));
            in.lookedUp.push_back(base + static_cast<double>(random() % 10'000'000));
            in.due.push_back(base + static_cast<double>(random() % 10'000'000));
        }
        return in;
    }();
    return data;
}

// Gives every sense its own text, the same on both sides of the comparison.
std::string definition(int word, int sense) {
    return "the meaning number " + std::to_string(sense) + " of word " + std::to_string(word);
}

fs::path freshStoreFile() {
    // One folder for the run, removed when the program ends.
    static const fs::path folder = filesystem::createPrivateDirectory();
    // Made after folder, so it is destroyed before it at exit. The unique name below gives each
    // caller an empty store.
    static const filesystem::RemoveOnExit cleanup{folder};
    fs::path file = folder / ("Bench-" + filesystem::makeUUID() + ".store");
    return file;
}

// In WAL mode SQLite keeps two more files beside the store, so all three names are tried. The
// error code overload keeps a missing one from throwing. Call it once the store is closed.
void removeStore(const fs::path& file) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix, ignored);
}

// --- The layer ----------------------------------------------------------------------------------------------

void insertThroughLayer(ModelContext& context) {
    const auto& in = input();
    for (int i = 0; i < wordCount; ++i) {
        auto* word = context.insert(std::make_unique<Word>(in.keys[static_cast<std::size_t>(i)], in.keys[static_cast<std::size_t>(i)],
                                                           std::string("/w/"), std::nullopt, std::nullopt, base));
        word->setLastLookedUpAt(in.lookedUp[static_cast<std::size_t>(i)]);
        // The card hangs on the sense with k == 0, which is also the one marked as studied; the
        // baseline does the same through firstSense.
        Sense* first = nullptr;
        for (int k = 0; k < 2; ++k) {
            auto* sense = context.insert(std::make_unique<Sense>("noun", definition(i, k), std::nullopt,
                                                                 std::vector<std::string>{}, std::vector<std::string>{},
                                                                 std::nullopt, k, k == 0));
            sense->setWord(word);
            if (!first) first = sense;
        }
        auto* card = context.insert(std::make_unique<Card>(CardType::recognition, first, nullptr, base));
        card->setDue(in.due[static_cast<std::size_t>(i)]);
    }
    // One save for all the rows, to match the single transaction of the baseline.
    context.save();
}

void InsertWords_Layer(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto file = freshStoreFile();
        {
            ModelContainer container(QuillmereStore::schema(), {file, false, {}});
            auto& context = container.mainContext();
            state.ResumeTiming();
            insertThroughLayer(context);
            // Pausing inside the block keeps the closing of the container, at the brace below, out
            // of the timing.
            state.PauseTiming();
        }
        removeStore(file);
        // The timer must be running again when the iteration ends, because the library stops it
        // itself after the last one.
        state.ResumeTiming();
    }
}
BENCHMARK(InsertWords_Layer)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- The baseline ---------------------------------------------------------------------------------------------

// Two baselines: the rows written with an upsert that returns the row (what a merge on a unique value needs),
// and with plain INSERT statements, the least SQLite can do for the same rows.
enum class Baseline { upsert, plain };

// Builds the statement with pk as parameter 1 and the columns following from parameter 2. For
// table T, columns a and b and unique a, the upsert reads: INSERT INTO "T" (pk, "a", "b") VALUES
// (?, ?, ?) ON CONFLICT("a") DO UPDATE SET "a" = excluded."a", "b" = excluded."b" RETURNING pk.
// Names are not escaped, so pass plain identifiers.
std::string insertSQL(const std::string& table, const std::vector<std::string>& columns, const std::string& unique,
                      Baseline kind) {
    std::string names = "pk", marks = "?", upsert;
    for (const auto& c : columns) {
        names += ", \"" + c + "\"";
        marks += ", ?";
        // pk is left out of the update list, so on a conflict the existing row keeps its key, and
        // RETURNING reports that key and not the one offered.
        upsert += (upsert.empty() ? "" : ", ") + std::string("\"") + c + "\" = excluded.\"" + c + "\"";
    }
    std::string sql = "INSERT INTO \"" + table + "\" (" + names + ") VALUES (" + marks + ")";
    if (kind == Baseline::plain) return sql;
    return sql + " ON CONFLICT(\"" + unique + "\") DO UPDATE SET " + upsert + " RETURNING pk";
}

// Opens without the create flag, so the file and its schema must exist already. The connection has
// no mutex of its own, so use it from one thread at a time. Foreign keys, synchronous and the
// cache size belong to the connection and are set at each opening. A negative cache size counts
// KiB, so -16384 means 16 MiB.
sqlite3* openRaw(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA cache_size = -16384; PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    return db;
}

// SQLITE_STATIC means that SQLite keeps the pointer and makes no copy. The string must therefore
// stay alive and unchanged until the statement has been stepped, so never pass a temporary.
void bindText(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text64(s, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// Writes each word, then its two senses, then its card, since a row's foreign key must find its
// target. The three statements are prepared once, then bound, stepped and reset for each row.
void insertBaseline(sqlite3* db, Baseline kind) {
    const auto& in = input();
    sqlite3_stmt *word = nullptr, *sense = nullptr, *card = nullptr;
    // The order of the names here fixes the parameter numbers used below: "normalized" is 2,
    // "createdAt" is 7 and "book" is 14. Change a list and its bind calls together.
    auto w = insertSQL("Word", {"normalized", "headword", "phonetic", "audioURLString", "sourceURLString", "createdAt",
                                "lastLookedUpAt", "lookupCount", "revisedAt", "note", "needsSenseConfirmation",
                                "languageCode", "book"}, "normalized", kind);
    auto s = insertSQL("Sense", {"uuid", "partOfSpeech", "definition", "example", "synonyms", "antonyms", "note",
                                 "originalDefinition", "originalExample", "originalNote", "originalPartOfSpeech",
                                 "handwrittenAt", "order", "isStudied", "revisedAt", "word"}, "uuid", kind);
    auto c = insertSQL("Card", {"uuid", "typeRaw", "stateRaw", "stability", "difficulty", "due", "lastReview", "reps",
                                "lapses", "isSuspended", "revisedAt", "createdAt", "sense", "context"}, "uuid", kind);
    sqlite3_prepare_v2(db, w.c_str(), -1, &word, nullptr);
    sqlite3_prepare_v2(db, s.c_str(), -1, &sense, nullptr);
    sqlite3_prepare_v2(db, c.c_str(), -1, &card, nullptr);
    // One transaction around all the rows; without it each INSERT would commit, and sync, on its
    // own. IMMEDIATE takes the write lock at the start and not at the first write.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Keys count up from 1 in each table, so the store must be empty when this runs.
    std::int64_t wordRow = 0, senseRow = 0, cardRow = 0;
    const std::string phonetic = "/w/", noun = "noun", empty = "[]";
    for (int i = 0; i < wordCount; ++i) {
        const auto& key = in.keys[static_cast<std::size_t>(i)];
        sqlite3_bind_int64(word, 1, ++wordRow);
        bindText(word, 2, key);
        bindText(word, 3, key);
        bindText(word, 4, phonetic);
        sqlite3_bind_null(word, 5);
        sqlite3_bind_null(word, 6);
        sqlite3_bind_double(word, 7, base.secondsSinceReferenceDate());
        sqlite3_bind_double(word, 8, in.lookedUp[static_cast<std::size_t>(i)].secondsSinceReferenceDate());
        sqlite3_bind_int64(word, 9, 1);
        sqlite3_bind_null(word, 10);
        sqlite3_bind_null(word, 11);
        sqlite3_bind_int(word, 12, 0);
        sqlite3_bind_null(word, 13);
        sqlite3_bind_null(word, 14);
        std::int64_t wordPK = wordRow;
        // The upsert yields a row with the key really used. The plain INSERT yields no row, so the
        // key counted above stands.
        if (sqlite3_step(word) == SQLITE_ROW) wordPK = sqlite3_column_int64(word, 0);
        // A statement must be reset before it can be bound again. Reset leaves the old bindings in
        // place, so each parameter, null ones included, is bound anew for every row.
        sqlite3_reset(word);
        std::int64_t firstSense = 0;
        for (int k = 0; k < 2; ++k) {
            // Both strings live to the end of this pass, past the step that reads them through
            // their pointers.
            std::string uuid = filesystem::makeUUID();
            std::string text = definition(i, k);
            sqlite3_bind_int64(sense, 1, ++senseRow);
            bindText(sense, 2, uuid);
            bindText(sense, 3, noun);
            bindText(sense, 4, text);
            sqlite3_bind_null(sense, 5);
            bindText(sense, 6, empty);
            bindText(sense, 7, empty);
            // Parameters 8 to 13 run from "note" to "handwrittenAt", six columns without a value
            // here.
            for (int n = 8; n <= 13; ++n) sqlite3_bind_null(sense, n);
            sqlite3_bind_int64(sense, 14, k);
            sqlite3_bind_int(sense, 15, k == 0);
            sqlite3_bind_null(sense, 16);
            sqlite3_bind_int64(sense, 17, wordPK);
            std::int64_t sensePK = senseRow;
            if (sqlite3_step(sense) == SQLITE_ROW) sensePK = sqlite3_column_int64(sense, 0);
            if (k == 0) firstSense = sensePK;
            sqlite3_reset(sense);
        }
        std::string uuid = filesystem::makeUUID();
        sqlite3_bind_int64(card, 1, ++cardRow);
        bindText(card, 2, uuid);
        sqlite3_bind_int64(card, 3, 0);
        sqlite3_bind_int64(card, 4, 0);
        sqlite3_bind_double(card, 5, 0);
        sqlite3_bind_double(card, 6, 0);
        sqlite3_bind_double(card, 7, in.due[static_cast<std::size_t>(i)].secondsSinceReferenceDate());
        sqlite3_bind_null(card, 8);
        sqlite3_bind_int64(card, 9, 0);
        sqlite3_bind_int64(card, 10, 0);
        sqlite3_bind_int(card, 11, 0);
        sqlite3_bind_null(card, 12);
        sqlite3_bind_double(card, 13, base.secondsSinceReferenceDate());
        sqlite3_bind_int64(card, 14, firstSense);
        sqlite3_bind_null(card, 15);
        // No later row refers to the card, so a returned key is not read.
        sqlite3_step(card);
        sqlite3_reset(card);
    }
    // Part of the measured time: with synchronous FULL the commit waits for the log to reach the
    // disk.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // sqlite3_close refuses to close a connection that still has unfinished statements, so they go
    // first.
    sqlite3_finalize(word);
    sqlite3_finalize(sense);
    sqlite3_finalize(card);
}

void InsertWords_Baseline(benchmark::State& state) {
    // Argument 0 is the upsert and 1 the plain INSERT, so the results are labelled plain:0 and
    // plain:1.
    auto kind = static_cast<Baseline>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // The container in the next line is opened and closed at once, just to create the tables
        // before the raw connection opens the file.
        auto file = freshStoreFile();
        { ModelContainer container(QuillmereStore::schema(), {file, false, {}}); } // the same schema
        sqlite3* db = openRaw(file);
        state.ResumeTiming();
        insertBaseline(db, kind);
        state.PauseTiming();
        sqlite3_close(db);
        removeStore(file);
        state.ResumeTiming();
    }
}
BENCHMARK(InsertWords_Baseline)
    ->ArgName("plain")
    ->Arg(static_cast<int>(Baseline::upsert))
    ->Arg(static_cast<int>(Baseline::plain))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// --- Fetches over a store of 50,000 words ---------------------------------------------------------------------

const fs::path& filledStore() {
    // Filled at the first call and then shared by the benchmarks below, which must leave its rows
    // unchanged. The container closes when the lambda returns, before a caller opens the file.
    static const fs::path file = [] {
        auto f = freshStoreFile();
        ModelContainer container(QuillmereStore::schema(), {f, false, {}});
        insertThroughLayer(container.mainContext());
        return f;
    }();
    return file;
}

// A row copied into plain values, with dates as raw seconds. It is filled by position, so its
// members must keep the column order of wordsByRecencySQL.
struct PlainWord {
    std::int64_t pk;
    std::string normalized, headword;
    std::optional<std::string> phonetic, audioURLString, sourceURLString;
    double createdAt, lastLookedUpAt;
    std::int64_t lookupCount;
    std::optional<double> revisedAt;
    std::optional<std::string> note;
    bool needsSenseConfirmation;
    std::optional<std::string> languageCode;
    // A null column reads as 0 here, unlike the optional members above.
    std::int64_t book;
};

// Copies the text, because SQLite's pointer is valid just until the next step or finalize. The
// length comes from the column and not from a terminating zero.
std::optional<std::string> optionalText(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}
std::string text(sqlite3_stmt* s, int i) { return optionalText(s, i).value_or(""); }

// Cold: a fresh context (or connection) per iteration, made outside the timing, so the first prepare and an
// empty page cache count for both. Warm: one context (or connection) kept, so the layer refreshes objects it
// already holds and SQLite's pages are cached.
void FetchWordsByRecency_Layer(benchmark::State& state) {
    ModelContainer container(QuillmereStore::schema(), {filledStore(), false, {}});
    bool warm = state.range(0) != 0;
    FetchDescriptor<Word> byRecency(std::nullopt, {{Word::Key::lastLookedUpAt, SortOrder::reverse}});
    auto context = container.newContext();
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            context = container.newContext();
            state.ResumeTiming();
        }
        auto words = context->fetch(byRecency);
        benchmark::DoNotOptimize(words.data());
        if (words.size() != wordCount) state.SkipWithError("wrong count");
        if (!warm) {
            state.PauseTiming();
            // Drops the context and its objects while the timer is paused, so that tearing them
            // down is not counted as fetching.
            context.reset();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(FetchWordsByRecency_Layer)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Columns 0 to 13 are read by number in the loop below, in the order of PlainWord's members. The
// key breaks ties between words with the same look-up date.
const char* wordsByRecencySQL =
    "SELECT t0.pk, t0.\"normalized\", t0.\"headword\", t0.\"phonetic\", t0.\"audioURLString\", "
    "t0.\"sourceURLString\", t0.\"createdAt\", t0.\"lastLookedUpAt\", t0.\"lookupCount\", t0.\"revisedAt\", "
    "t0.\"note\", t0.\"needsSenseConfirmation\", t0.\"languageCode\", t0.\"book\" FROM \"Word\" t0 "
    "ORDER BY t0.\"lastLookedUpAt\" DESC, t0.pk";

void FetchWordsByRecency_Baseline(benchmark::State& state) {
    bool warm = state.range(0) != 0;
    sqlite3* db = openRaw(filledStore());
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            // Closing the connection throws away its page cache and its parsed schema. The
            // operating system's own file cache stays, so cold does not mean read from the disk.
            sqlite3_close(db);
            db = openRaw(filledStore());
            state.ResumeTiming();
        }
        sqlite3_stmt* s = nullptr;
        // Prepared inside the timing in the warm case too, so parsing and planning count in every
        // iteration.
        sqlite3_prepare_v2(db, wordsByRecencySQL, -1, &s, nullptr);
        std::vector<PlainWord> words;
        while (sqlite3_step(s) == SQLITE_ROW) {
            words.push_back({sqlite3_column_int64(s, 0), text(s, 1), text(s, 2), optionalText(s, 3), optionalText(s, 4),
                             optionalText(s, 5), sqlite3_column_double(s, 6), sqlite3_column_double(s, 7),
                             sqlite3_column_int64(s, 8),
                             sqlite3_column_type(s, 9) == SQLITE_NULL ? std::nullopt : std::optional<double>(sqlite3_column_double(s, 9)),
                             optionalText(s, 10), sqlite3_column_int(s, 11) != 0, optionalText(s, 12), sqlite3_column_int64(s, 13)});
        }
        sqlite3_finalize(s);
        benchmark::DoNotOptimize(words.data());
    }
    sqlite3_close(db);
}
BENCHMARK(FetchWordsByRecency_Baseline)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Takes every 37th key: "word0", "word37" and so on up to 999 * 37, "word36963". That stays below
// 50,000, so the remainder never wraps and the keys are all different.
std::vector<std::string> thousandKeys() {
    std::vector<std::string> keys;
    for (int i = 0; i < 1000; ++i) keys.push_back(input().keys[static_cast<std::size_t>(i * 37 % wordCount)]);
    return keys;
}
// The middle of the range of due dates, so about half of the thousand keys have a card that
// matches.
const Date dueBefore = base + 5'000'000;

void FetchDueCardsForKeys_Layer(benchmark::State& state) {
    ModelContainer container(QuillmereStore::schema(), {filledStore(), false, {}});
    bool warm = state.range(0) != 0;
    auto keys = thousandKeys();
    auto context = container.newContext();
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            context = container.newContext();
            state.ResumeTiming();
        }
        // The path runs from a card through its sense to the word's key, the two joins that the
        // baseline writes out. Building the predicate is timed as well.
        auto cards = context->fetch(FetchDescriptor<Card>(
            (Card::Key::sense / Sense::Key::word / Word::Key::normalized).in(keys) && Card::Key::due < dueBefore));
        benchmark::DoNotOptimize(cards.data());
        // Reported on both sides, so a difference in the number of cards found shows up beside the
        // times.
        state.counters["cards"] = static_cast<double>(cards.size());
        if (!warm) {
            state.PauseTiming();
            context.reset();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(FetchDueCardsForKeys_Layer)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The card's counterpart of PlainWord, filled by position from the SELECT below. The context is
// null in this store's cards and so reads as 0.
struct PlainCard {
    std::int64_t pk;
    std::string uuid;
    std::int64_t typeRaw, stateRaw;
    double stability, difficulty, due;
    std::optional<double> lastReview;
    std::int64_t reps, lapses;
    bool isSuspended;
    std::optional<double> revisedAt;
    double createdAt;
    std::int64_t sense, context;
};

void FetchDueCardsForKeys_Baseline(benchmark::State& state) {
    bool warm = state.range(0) != 0;
    sqlite3* db = openRaw(filledStore());
    auto keys = thousandKeys();
    auto optionalReal = [](sqlite3_stmt* st, int i) {
        return sqlite3_column_type(st, i) == SQLITE_NULL ? std::nullopt : std::optional<double>(sqlite3_column_double(st, i));
    };
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            sqlite3_close(db);
            db = openRaw(filledStore());
            state.ResumeTiming();
        }
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT t0.pk, t0.\"uuid\", t0.\"typeRaw\", t0.\"stateRaw\", t0.\"stability\", t0.\"difficulty\", "
                           "t0.\"due\", t0.\"lastReview\", t0.\"reps\", t0.\"lapses\", t0.\"isSuspended\", t0.\"revisedAt\", "
                           "t0.\"createdAt\", t0.\"sense\", t0.\"context\" FROM \"Card\" t0 JOIN \"Sense\" t1 ON t1.pk = t0.\"sense\" "
                           "JOIN \"Word\" t2 ON t2.pk = t1.\"word\" WHERE t2.\"normalized\" IN (SELECT value FROM json_each(?)) "
                           "AND t0.\"due\" < ?",
                           -1, &s, nullptr);
        // The keys travel as one JSON array in a single parameter, so the statement's text does
        // not depend on how many there are: ["word0","word37",...]. The size test leaves out the
        // comma before the first key. Keys are not escaped, which works because they are made of
        // letters and digits.
        std::string json = "[";
        for (const auto& key : keys) json += (json.size() > 1 ? ",\"" : "\"") + key + "\"";
        json += "]";
        sqlite3_bind_text64(s, 1, json.data(), json.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        sqlite3_bind_double(s, 2, dueBefore.secondsSinceReferenceDate());
        std::vector<PlainCard> cards;
        while (sqlite3_step(s) == SQLITE_ROW) {
            cards.push_back({sqlite3_column_int64(s, 0), text(s, 1), sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3),
                             sqlite3_column_double(s, 4), sqlite3_column_double(s, 5), sqlite3_column_double(s, 6),
                             optionalReal(s, 7), sqlite3_column_int64(s, 8), sqlite3_column_int64(s, 9),
                             sqlite3_column_int(s, 10) != 0, optionalReal(s, 11), sqlite3_column_double(s, 12),
                             sqlite3_column_int64(s, 13), sqlite3_column_int64(s, 14)});
        }
        sqlite3_finalize(s);
        benchmark::DoNotOptimize(cards.data());
        state.counters["cards"] = static_cast<double>(cards.size());
    }
    sqlite3_close(db);
}
BENCHMARK(FetchDueCardsForKeys_Baseline)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Opening a store of 50,000 words and counting them, as a start does.
void OpenAndCountWords(benchmark::State& state) {
    // Asked for before the loop, so that filling the store is not timed.
    const auto& file = filledStore();
    for (auto _ : state) {
        ModelContainer container(QuillmereStore::schema(), {file, false, {}});
        auto count = container.mainContext().fetchCount<Word>();
        if (count != wordCount) state.SkipWithError("wrong count");
    }
}
BENCHMARK(OpenAndCountWords)->Unit(benchmark::kMillisecond);

// The first two numbers in statm are the total and the resident size in pages, so the second times
// the page size gives bytes: 1,000 pages of 4,096 bytes are 4,096,000.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Heap and resident memory per loaded Word, its properties and its place in the identity map included.
void MemoryPerLoadedWord(benchmark::State& state) {
    ModelContainer container(QuillmereStore::schema(), {filledStore(), false, {}});
    for (auto _ : state) {
        auto context = container.newContext();
        context->fetchCount<Word>(); // the connection and its caches warm
        // Gives free heap pages back to the system first. Otherwise the fetch could reuse pages
        // that already count as resident, and the growth would come out too small.
        malloc_trim(0);
        auto heapBefore = mallinfo2().uordblks;
        auto residentBefore = residentBytes();
        auto words = context->fetch<Word>();
        // Measured while words and context are both alive, so the loaded objects are still held.
        // Dividing the growth by the number of words spreads the result list and the identity map
        // over them.
        auto heapAfter = mallinfo2().uordblks;
        auto residentAfter = residentBytes();
        state.counters["heap_B_per_word"] = static_cast<double>(heapAfter - heapBefore) / static_cast<double>(words.size());
        state.counters["rss_B_per_word"] = static_cast<double>(residentAfter - residentBefore) / static_cast<double>(words.size());
        state.counters["sizeof_Word"] = sizeof(Word);
    }
}
BENCHMARK(MemoryPerLoadedWord)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
