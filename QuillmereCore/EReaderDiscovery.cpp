#include "QuillmereCore/EReaderDiscovery.hpp"

namespace quillmere {

std::vector<EReaderDiscovery::Source> EReaderDiscovery::sources(const std::vector<std::filesystem::path>&) {
    return {}; // placeholder until discovery lands
}

} // namespace quillmere
