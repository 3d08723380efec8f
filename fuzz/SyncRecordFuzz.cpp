// Reads arbitrary bytes as sync records, one record and a list. Only SyncRecord::Failure may come out;
// anything else escaping (or a sanitizer report) is a bug. No text read holds a NUL. While every date lies
// within 2^51 milliseconds of 1970, what reads must write, and read back as the same records: only a
// revision is rounded to whole milliseconds, after which writing is stable. Farther dates read too, but
// may fail to be written (beyond 64-bit milliseconds) or move by a millisecond. What the record reader's
// own parser accepts, a general JSON parser must accept too.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuillmereCore/SyncRecord.hpp"

using quillmere::Date;
using quillmere::SyncRecord;

namespace {

bool isNear(Date date) {
    return std::fabs(date.millisecondsSince1970()) <= 0x1p51;
}

// Whether every date lies near enough for exact round trips, and no text holds a NUL.
bool check(const SyncRecord& record) {
    auto clean = [](const std::string& text) {
        if (text.find('\0') != std::string::npos) std::abort();
    };
    auto cleanOptional = [&](const std::optional<std::string>& text) {
        if (text) clean(*text);
    };
    clean(record.id);
    bool near = isNear(record.revisedAt);
    if (!record.payload) return near;
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, SyncRecord::Word>) {
                clean(p.headword);
                for (const auto* text : {&p.phonetic, &p.note, &p.languageCode, &p.book})
                    cleanOptional(*text);
                near = near && isNear(p.createdAt);
            } else if constexpr (std::is_same_v<T, SyncRecord::Sense>) {
                for (const auto* text : {&p.word, &p.partOfSpeech, &p.definition})
                    clean(*text);
                for (const auto* text : {&p.example, &p.note, &p.originalDefinition, &p.originalExample,
                                         &p.originalNote, &p.originalPartOfSpeech})
                    cleanOptional(*text);
                for (const auto& text : p.synonyms)
                    clean(text);
                for (const auto& text : p.antonyms)
                    clean(text);
                near = near && (!p.handwrittenAt || isNear(*p.handwrittenAt));
            } else if constexpr (std::is_same_v<T, SyncRecord::Card>) {
                clean(p.sense);
                near = near && isNear(p.due) && (!p.lastReview || isNear(*p.lastReview)) && isNear(p.createdAt);
            } else if constexpr (std::is_same_v<T, SyncRecord::Book>) {
                clean(p.title);
                cleanOptional(p.author);
                near = near && isNear(p.createdAt);
            } else {
                for (const auto* text : {&p.word, &p.sentence})
                    clean(*text);
                cleanOptional(p.source);
                cleanOptional(p.locator);
                near = near && isNear(p.createdAt);
            }
        },
        *record.payload);
    return near;
}

bool check(const std::vector<SyncRecord>& records) {
    bool near = true;
    for (const auto& record : records)
        near = check(record) && near;
    return near;
}

SyncRecord withWholeMilliseconds(SyncRecord record) {
    record.revisedAt = Date::fromMillisecondsSince1970(std::round(record.revisedAt.millisecondsSince1970()));
    return record;
}

template <typename Value> void checkRoundTrip(std::string_view bytes, const Value& read) {
    if (!nlohmann::json::accept(bytes.begin(), bytes.end())) std::abort();
    const bool near = check(read);
    std::string written;
    try {
        written = SyncRecord::encode(read);
    } catch (const SyncRecord::Failure&) {
        if (near) std::abort(); // the reader took something the writer cannot write
        return;
    }
    auto readAgain = [&written]() -> Value {
        try {
            if constexpr (std::is_same_v<Value, SyncRecord>)
                return SyncRecord::decode(written);
            else
                return SyncRecord::decodeList(written);
        } catch (const SyncRecord::Failure&) {
            std::abort();
        }
    };
    const Value again = readAgain();
    if (!near) return;
    if constexpr (std::is_same_v<Value, SyncRecord>) {
        if (again != withWholeMilliseconds(read)) std::abort();
    } else {
        if (again.size() != read.size()) std::abort();
        for (std::size_t i = 0; i < read.size(); ++i)
            if (again[i] != withWholeMilliseconds(read[i])) std::abort();
    }
    if (SyncRecord::encode(again) != written) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        checkRoundTrip(bytes, SyncRecord::decode(bytes));
    } catch (const SyncRecord::Failure&) {
    }
    try {
        checkRoundTrip(bytes, SyncRecord::decodeList(bytes));
    } catch (const SyncRecord::Failure&) {
    }
    return 0;
}
