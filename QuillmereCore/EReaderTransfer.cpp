#include "QuillmereCore/EReaderTransfer.hpp"

namespace quillmere {

namespace {
std::string describe(EReaderTransfer::Failure::Kind kind) {
    switch (kind) {
    case EReaderTransfer::Failure::Kind::invalid:
        return "This Quillmere file is incomplete or damaged. Send it again from the computer helper.";
    case EReaderTransfer::Failure::Kind::tooLarge:
        return "This file is too large. Send up to 5,000 words at a time.";
    case EReaderTransfer::Failure::Kind::newerVersion:
        return "Update Quillmere to open this file from the computer helper.";
    }
    return {};
}
} // namespace

EReaderTransfer::Failure::Failure(Kind kind)
    : Error(describe(kind))
    , kind(kind) {}

// Placeholders until the import file lands.
std::string EReaderTransfer::encode(const EReaderImport::Result&) {
    throw Failure::invalid();
}
EReaderImport::Result EReaderTransfer::decode(std::string_view, int) {
    throw Failure::invalid();
}
EReaderImport::Result EReaderTransfer::read(const std::filesystem::path&, int) {
    throw Failure::invalid();
}

} // namespace quillmere
