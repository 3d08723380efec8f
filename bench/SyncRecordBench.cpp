// Writing and reading 10,000 sync records: words, each with two senses, a card and a reading context,
// as a sync exchange carries them.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereCore/SyncRecord.hpp"

using quillmere::Date;
using quillmere::SyncIdentity;
using quillmere::SyncRecord;

namespace {

// Builds 2,000 families of five records: a word, its two senses, one card on the first sense and
// one context. The fixed seed makes each run work on the same records, so timings can be compared.
// The draws share one generator, so a new or moved draw changes the text of all that follow.
std::vector<SyncRecord> tenThousandRecords() {
    static const char* const words[] = {
        "the",     "quietly", "harbour", "lantern", "was",    "glimmer", "over",   "and", "wary",    "café",
        "beneath", "ancient", "vessels", "sailed",  "dreams", "of",      "“home”", "a",   "distant", "shore"};
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    // Length is in bytes and is a minimum: words are added until it is reached, then a full stop.
    // With 80, the last word may start from at most 79 bytes and add a space and up to 10 bytes,
    // so the result has 81 to 91.
    auto text = [&](int length) {
        std::string out;
        while (static_cast<int>(out.size()) < length) {
            if (!out.empty()) out += ' ';
            out += words[pick(random)];
        }
        return out + '.';
    };
    std::vector<SyncRecord> records;
    records.reserve(10'000);
    for (int i = 0; records.size() < 10'000; ++i) {
        // The fractional step gives the dates uneven fractions of a second instead of whole ones.
        Date created = Date::fromSecondsSince1970(1.6e9 + i * 3671.123456789);
        Date revised = created + 86'400.5;
        std::string word = "word" + std::to_string(i);
        // 2,000 words over 200 volumes put ten words in each book.
        std::string book = "the collected stories, volume " + std::to_string(i % 200);
        records.push_back(SyncRecord{SyncRecord::Kind::word, word, revised, false,
                                     SyncRecord::Word{word, "/wɜːd/", std::nullopt, "en", book, created}});
        for (int order = 0; order < 2; ++order) {
            SyncRecord::Sense sense{};
            sense.word = word;
            sense.partOfSpeech = order ? "verb" : "noun";
            sense.definition = text(80);
            sense.example = text(60);
            sense.synonyms = {words[pick(random)], words[pick(random)]};
            sense.order = order;
            sense.isStudied = order == 0;
            records.push_back(
                SyncRecord{SyncRecord::Kind::sense, SyncIdentity::sense(word, order), revised, false, sense});
        }
        // Must repeat the word and order given to the first sense above, the one marked studied,
        // or the card would point at no sense in the list.
        std::string sense = SyncIdentity::sense(word, 0);
        records.push_back(SyncRecord{SyncRecord::Kind::card, SyncIdentity::card(sense, 0), revised, false,
                                     SyncRecord::Card{sense, 0, 2, 12.3456789, 5.4321, created + 864'000.25,
                                                      created + 3600, 5, 1, false, created}});
        // Drawn once and kept, because the identity and the record's body must hold the same
        // sentence.
        std::string sentence = text(150);
        records.push_back(SyncRecord{SyncRecord::Kind::context, SyncIdentity::context(word, sentence), revised, false,
                                     SyncRecord::Context{word, sentence, book, std::nullopt, created}});
    }
    // Five records a word reach 10,000 exactly, so nothing is cut here; a family of another size
    // would overshoot and be trimmed.
    records.erase(records.begin() + 10'000, records.end());
    return records;
}

void encode(benchmark::State& state) {
    auto records = tenThousandRecords();
    for (auto _ : state)
        benchmark::DoNotOptimize(SyncRecord::encode(records));
    // Encodes once more after the timed loop, only to learn the size of one pass's output.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SyncRecord::encode(records).size()));
}
BENCHMARK(encode)->Unit(benchmark::kMillisecond);

void decode(benchmark::State& state) {
    // Encoded once before the loop, so the timing covers decoding alone.
    auto bytes = SyncRecord::encode(tenThousandRecords());
    for (auto _ : state)
        benchmark::DoNotOptimize(SyncRecord::decodeList(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(decode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
