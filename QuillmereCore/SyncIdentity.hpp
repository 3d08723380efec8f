#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere {

// The stable identifiers of library items, made from their content so that two devices agree on them
// without talking to each other.
struct SyncIdentity {
    static std::string word(std::string_view headword);
    static std::string book(std::string_view title);
    // The word and sense arguments are identities already; they are embedded as given.
    static std::string sense(std::string_view word, std::int64_t order);
    static std::string card(std::string_view sense, std::int64_t type);
    static std::string context(std::string_view word, std::string_view sentence);
    // Runs of white space become one space; none is left at either end.
    static std::string flattened(std::string_view text);
};

} // namespace quillmere
