#pragma once

#include <vector>

#include "QuillmereCore/ImportedLookup.hpp"

namespace quillmere {

struct EReaderIngest {
    // Keeps, in order, the first lookup of each word key (the word identity, as the library keys its saved
    // words); drops lookups whose key is empty.
    static std::vector<ImportedLookup> collapse(const std::vector<ImportedLookup>& lookups);
};

} // namespace quillmere
