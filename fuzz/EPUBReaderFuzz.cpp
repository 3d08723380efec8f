// Reads arbitrary bytes as an EPUB, and as XHTML and XML. Only EPUBReader::Failure may come out of the
// reader; anything else escaping (or a sanitizer report) is a bug.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QuillmereCore/EPUBReader.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/XMLElements.hpp"

using quillmere::EPUBReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto book = EPUBReader::read(bytes);
        if (book.text.empty() || !quillmere::text::isValidUTF8(book.text)) std::abort();
    } catch (const EPUBReader::Failure&) {
    }
    if (quillmere::text::isValidUTF8(bytes)) {
        auto plain = EPUBReader::text(bytes);
        if (!quillmere::text::isValidUTF8(plain)) std::abort();
    }
    auto elements = quillmere::XMLElements::parse(bytes, {"item", "rootfile", "dc:title"}, true);
    for (const auto& element : elements)
        if (element.name != "item" && element.name != "rootfile" && element.name != "dc:title") std::abort();
    return 0;
}
