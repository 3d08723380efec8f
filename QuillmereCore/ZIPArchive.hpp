#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// A read-only reader of ZIP archives held whole in memory: the central directory is read once, entries
// (stored or DEFLATE) are extracted on demand. No ZIP64, multi-disk archives or encryption. Nothing is
// thrown and nothing touches the disk: entry names are keys only, whatever "..", "/" or "\" they hold.
class ZIPArchive {
  public:
    struct Entry {
        std::string path; // the name as stored
        std::uint16_t compressionMethod = 0;
        std::int64_t compressedSize = 0;
        std::int64_t uncompressedSize = 0;
        std::int64_t localHeaderOffset = 0;
        bool operator==(const Entry&) const = default;
    };

    // Larger archives are refused outright.
    static constexpr std::size_t maximumArchiveSize = std::size_t(512) << 20;
    // An entry larger than this uncompressed yields nothing; exactly this size is read.
    static constexpr std::int64_t maximumEntrySize = std::int64_t(64) << 20;

    // Nothing when the bytes are not a readable ZIP archive.
    static std::optional<ZIPArchive> fromData(std::string data);
    // One entry's bytes, or nothing. A name matches a stored name that is canonically equal to it.
    std::optional<std::string> data(std::string_view name) const;

    // Keyed by the names' NFC form; of canonically equal names the later entry wins.
    std::map<std::string, Entry> entries;
    // The stored names in central-directory order, a repeated name once per occurrence.
    std::vector<std::string> paths;

  private:
    ZIPArchive() = default;
    bool readCentralDirectory(std::size_t offset);
    std::string data_;
};

} // namespace quillmere
