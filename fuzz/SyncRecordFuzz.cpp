// Reads arbitrary bytes as sync records, one record and a list. Only SyncRecord::Failure may come out;
// anything else escaping (or a sanitizer report) is a bug. What reads must write, and read back as the
// same records: only a revision is rounded to whole milliseconds, after which writing is stable. What the
// record reader's own parser accepts, a general JSON parser must accept too.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuillmereCore/SyncRecord.hpp"

using quillmere::Date;
using quillmere::SyncRecord;

namespace {

SyncRecord withWholeMilliseconds(SyncRecord record) {
    record.revisedAt = Date::fromMillisecondsSince1970(std::round(record.revisedAt.millisecondsSince1970()));
    return record;
}

template <typename Value> void checkRoundTrip(std::string_view bytes, const Value& read) {
    if (!nlohmann::json::accept(bytes.begin(), bytes.end())) std::abort();
    std::string written;
    try {
        written = SyncRecord::encode(read);
    } catch (const SyncRecord::Failure&) {
        std::abort(); // the reader took something the writer cannot write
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
