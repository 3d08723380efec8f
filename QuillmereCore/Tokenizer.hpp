#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// What a word is, everywhere in the system.
struct Tokenizer {
    // A word's identity: two texts that normalise alike are the same word. The result is in NFC.
    static std::string normalize(std::string_view word);
    // The normalised word first, then its English base-form candidates.
    static std::vector<std::string> lemmaCandidates(std::string_view word);
};

} // namespace quillmere
