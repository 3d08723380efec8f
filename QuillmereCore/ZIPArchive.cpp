/*
 * Opens a ZIP archive held in one string and extracts its entries by name. fromData takes over the
 * bytes, searches backwards for the end record and has readCentralDirectory fill entries and
 * paths; data later follows an entry's offset to its local header and copies or inflates what lies
 * behind it. Sizes and method come from the central directory, while the local header only fixes
 * where the content starts. Offsets are signed 64-bit, so sums of the 32-bit fields cannot
 * overflow.
 */
#include "QuillmereCore/ZIPArchive.hpp"

#include <zlib.h>

#include <algorithm>

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::int64_t endRecordSize = 22;
constexpr std::int64_t centralHeaderSize = 46;
constexpr std::int64_t localHeaderSize = 30;
constexpr std::int64_t longestComment = 65535;
// DEFLATE cannot expand more than 1032 to 1; a declared size beyond that is a lie.
constexpr std::int64_t maximumInflation = 1032;

std::uint32_t readUInt16(std::string_view bytes, std::int64_t at) {
    if (at < 0 || std::int64_t(bytes.size()) - at < 2) return 0;
    auto b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8;
}

// Built byte by byte, so the host's byte order and alignment do not matter. A read outside the
// bytes gives 0, which matches no signature.
std::uint32_t readUInt32(std::string_view bytes, std::int64_t at) {
    if (at < 0 || std::int64_t(bytes.size()) - at < 4) return 0;
    auto b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

std::optional<std::size_t> findCentralDirectory(std::string_view bytes) {
    auto length = std::int64_t(bytes.size());
    if (length < endRecordSize) return std::nullopt;
    // The record can start at most 65535 + 22 = 65557 bytes before the end: in 100000 bytes the
    // search runs from 99978 down to 34443.
    auto lowest = std::max<std::int64_t>(0, length - (longestComment + endRecordSize));
    for (auto position = length - endRecordSize; position >= lowest; --position) {
        if (readUInt32(bytes, position) != endSignature) continue;
        auto count = readUInt16(bytes, position + 10);
        std::int64_t offset = readUInt32(bytes, position + 16);
        // The match nearest the end decides; when it is unusable, or counts no entries, no earlier
        // match is tried.
        if (count == 0 || offset >= length) return std::nullopt;
        return std::size_t(offset);
    }
    return std::nullopt;
}

// Raw DEFLATE into at most expected bytes. The output grows with what the stream really yields, so a
// lying size never allocates more than the data produces. A stream that fails or ends early yields
// nothing; one longer than expected is cut at expected.
std::optional<std::string> inflate(std::string_view input, std::int64_t expected) {
    // A declared size of 0 gives an empty string without reading the stream; a positive size whose
    // stream yields no byte gives nothing.
    if (expected < 1) return std::string();
    z_stream stream{};
    // Negative window bits select raw DEFLATE, with no zlib header or trailer.
    if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
    std::string out;
    auto limit = std::size_t(expected);
    // With 10000 bytes in and 1000000 expected, the buffer starts at 65536 and doubles up to
    // 524288, then stops at 1000000.
    out.resize(std::min(limit, std::max<std::size_t>(input.size() * 4, 64 << 10)));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = uInt(input.size());
    std::size_t written = 0;
    bool good = false;
    for (;;) {
        // Set anew each round, since resize may have moved the buffer.
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        stream.avail_out = uInt(out.size() - written);
        int status = ::inflate(&stream, Z_NO_FLUSH);
        written = out.size() - stream.avail_out;
        if (status == Z_STREAM_END) {
            good = true;
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible; the room left in the buffer then
        // tells used-up input from full output.
        if (status != Z_OK && status != Z_BUF_ERROR) break;
        if (stream.avail_out > 0) break; // input used up before the stream's end
        if (out.size() == limit) {
            good = true; // a declared size too small cuts the entry short
            break;
        }
        out.resize(std::min(limit, out.size() * 2));
    }
    inflateEnd(&stream);
    if (!good || written < 1) return std::nullopt;
    out.resize(written);
    return out;
}

} // namespace

std::optional<ZIPArchive> ZIPArchive::fromData(std::string data) {
    if (data.size() > maximumArchiveSize) return std::nullopt;
    ZIPArchive archive;
    // Entries keep offsets into data_, not views, so they stay valid when the archive is moved.
    archive.data_ = std::move(data);
    auto offset = findCentralDirectory(archive.data_);
    if (!offset || !archive.readCentralDirectory(*offset)) return std::nullopt;
    return archive;
}

bool ZIPArchive::readCentralDirectory(std::size_t offset) {
    std::string_view bytes = data_;
    auto length = std::int64_t(bytes.size());
    auto position = std::int64_t(offset);
    // The walk ends at the first record with another signature, normally the end record; the count
    // stored there does not steer it.
    while (length - position >= centralHeaderSize && readUInt32(bytes, position) == centralSignature) {
        Entry entry;
        entry.compressionMethod = std::uint16_t(readUInt16(bytes, position + 10));
        entry.compressedSize = readUInt32(bytes, position + 20);
        entry.uncompressedSize = readUInt32(bytes, position + 24);
        std::int64_t nameLength = readUInt16(bytes, position + 28);
        std::int64_t extraLength = readUInt16(bytes, position + 30);
        std::int64_t commentLength = readUInt16(bytes, position + 32);
        entry.localHeaderOffset = readUInt32(bytes, position + 42);
        auto nameStart = position + centralHeaderSize;
        // A name running past the end rejects the whole archive; an extra field or comment doing
        // so only makes the remaining length negative, which ends the loop.
        if (nameStart + nameLength > length) return false;
        auto name = bytes.substr(std::size_t(nameStart), std::size_t(nameLength));
        // Folders and names that are not UTF-8 are left out, but position still moves past their
        // records.
        if (text::isValidUTF8(name) && !name.ends_with('/')) {
            entry.path = std::string(name);
            paths.push_back(entry.path);
            entries.insert_or_assign(text::nfc(name), std::move(entry));
        }
        position = nameStart + nameLength + extraLength + commentLength;
    }
    return !entries.empty();
}

std::optional<std::string> ZIPArchive::data(std::string_view name) const {
    auto found = entries.find(text::nfc(name));
    if (found == entries.end()) return std::nullopt;
    const Entry& entry = found->second;
    std::string_view bytes = data_;
    auto length = std::int64_t(bytes.size());
    auto local = entry.localHeaderOffset;
    if (local + localHeaderSize > length || readUInt32(bytes, local) != localSignature) return std::nullopt;
    // The local header's own lengths count, as they may differ from the central ones: a header at
    // 100 with name 8 and extra 4 puts the content at 142.
    auto start = local + localHeaderSize + readUInt16(bytes, local + 26) + readUInt16(bytes, local + 28);
    if (start + entry.compressedSize > length) return std::nullopt;
    auto stored = bytes.substr(std::size_t(start), std::size_t(entry.compressedSize));
    switch (entry.compressionMethod) {
    case 0:
        if (entry.compressedSize > maximumEntrySize) return std::nullopt;
        return std::string(stored);
    case 8:
        // Checked before inflating: 10 compressed bytes may declare at most 10 * 1032 + 1032 =
        // 11352.
        if (entry.uncompressedSize > maximumEntrySize ||
            entry.uncompressedSize > entry.compressedSize * maximumInflation + maximumInflation)
            return std::nullopt;
        return inflate(stored, entry.uncompressedSize);
    default:
        return std::nullopt;
    }
}

} // namespace quillmere
