#pragma once

#include <vector>

#include "QuillmereCore/ImportedLookup.hpp"

namespace quillmere {

struct EReaderIngest {
    // Keeps, in order, the first lookup of each word (words compared by Tokenizer::normalize); drops
    // lookups whose word normalises to nothing.
    static std::vector<ImportedLookup> collapse(const std::vector<ImportedLookup>& lookups);
};

} // namespace quillmere
