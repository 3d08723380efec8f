// Reads arbitrary bytes as an import file. Only EReaderTransfer::Failure may come out; anything else
// escaping (or a sanitizer report) is a bug. What reads must write and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QuillmereCore/EReaderTransfer.hpp"

using quillmere::EReaderImport;
using quillmere::EReaderTransfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    EReaderImport::Result result;
    try {
        result = EReaderTransfer::decode(bytes, EReaderTransfer::maximumLookups);
    } catch (const EReaderTransfer::Failure&) {
        return 0;
    }
    std::string written;
    try {
        written = EReaderTransfer::encode(result);
    } catch (const EReaderTransfer::Failure& failure) {
        // Numbers are written in full ("1e15" becomes "1000000000000000.0"), which may push a file right at
        // the size limit over it.
        if (failure.kind == EReaderTransfer::Failure::Kind::tooLarge &&
            size + 24 * result.lookups.size() + 64 > EReaderTransfer::maximumBytes)
            return 0;
        std::abort();
    }
    if (EReaderTransfer::decode(written, EReaderTransfer::maximumLookups) != result) std::abort();
    return 0;
}
