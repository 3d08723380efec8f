#include "QuillmereCore/EReaderImport.hpp"

namespace quillmere {

EReaderImport::Failure::Failure(Kind kind, std::string reason, std::string description)
    : Error(std::move(description))
    , kind(kind)
    , reason(std::move(reason)) {}

EReaderImport::Failure EReaderImport::Failure::unreadable(std::string reason) {
    std::string description = "unreadable(\"" + reason + "\")";
    return Failure(Kind::unreadable, std::move(reason), std::move(description));
}

EReaderImport::Failure EReaderImport::Failure::unrecognisedFormat() {
    return Failure(Kind::unrecognisedFormat, {}, "unrecognisedFormat");
}

EReaderImport::Result EReaderImport::read(const std::filesystem::path&, int) {
    throw Failure::unreadable("not built yet"); // placeholder until the import lands
}

} // namespace quillmere
