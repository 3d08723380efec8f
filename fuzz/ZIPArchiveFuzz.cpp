// Reads arbitrary bytes as a ZIP archive and extracts its entries. Nothing may crash or leak, and no entry
// may come out larger than the reader's cap, whatever its headers declare.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/ZIPArchive.hpp"

using quillmere::ZIPArchive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto archive = ZIPArchive::fromData(std::string(reinterpret_cast<const char*>(data), size));
    if (!archive) return 0;
    if (archive->entries.empty() || archive->paths.size() < archive->entries.size()) std::abort();
    // Many headers may point at the same data; a bounded number of extractions keeps a run quick.
    std::size_t extracted = 0;
    for (const auto& path : archive->paths) {
        if (++extracted > 64) break;
        if (!quillmere::text::isValidUTF8(path) || path.ends_with('/')) std::abort();
        auto bytes = archive->data(path);
        if (bytes && std::int64_t(bytes->size()) > ZIPArchive::maximumEntrySize) std::abort();
        const auto& entry = archive->entries.at(quillmere::text::nfc(path));
        if (bytes && entry.compressionMethod == 8 && std::int64_t(bytes->size()) > entry.uncompressedSize) std::abort();
    }
    return 0;
}
