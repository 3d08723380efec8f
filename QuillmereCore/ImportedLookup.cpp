/*
 * Compares two lookups field by field, texts by canonical equivalence and the date exactly.
 */
#include "QuillmereCore/ImportedLookup.hpp"

#include "QuillmereCore/Text.hpp"

namespace quillmere {

bool ImportedLookup::operator==(const ImportedLookup& other) const {
    // An absent text equals only another absent one, never an empty one; matching presence first
    // makes *b valid.
    auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!a || text::canonicallyEqual(*a, *b));
    };
    return lookedUpAt == other.lookedUpAt && text::canonicallyEqual(word, other.word) &&
           same(sentence, other.sentence) && same(bookTitle, other.bookTitle) && same(author, other.author);
}

} // namespace quillmere
