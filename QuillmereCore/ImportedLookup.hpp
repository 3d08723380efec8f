#pragma once

#include <optional>
#include <string>

#include "QuillmereCore/Date.hpp"

namespace quillmere {

// One word that an e-reader saved, with where and when it was met.
struct ImportedLookup {
    std::string word;
    std::optional<std::string> sentence;
    std::optional<std::string> bookTitle;
    std::optional<std::string> author;
    std::optional<Date> lookedUpAt;

    // Texts compare by canonical equivalence: a word stored decomposed is the same word precomposed.
    bool operator==(const ImportedLookup& other) const;
};

} // namespace quillmere
