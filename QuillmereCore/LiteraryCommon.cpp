/*
 * Calls a word common when its share of the corpus books reaches ordinaryCutoff; the overloads
 * without a table put the question to the process-wide one.
 */
#include "QuillmereCore/LiteraryCommon.hpp"

namespace quillmere {

bool LiteraryCommon::contains(std::string_view word, const LiteraryFrequency::Table& table) {
    // spread() also tries base forms, so an inflected word can be common without being a key,
    // whereas count() goes by the keys alone.
    auto spread = table.spread(word);
    return spread && *spread >= ordinaryCutoff;
}

std::int64_t LiteraryCommon::count(const LiteraryFrequency::Table& table) {
    if (table.books < 1) return 0;
    // With 10 books the least count is 3.5, so 4 passes and 3 does not.
    const double least = ordinaryCutoff * static_cast<double>(table.books);
    std::int64_t total = 0;
    for (const auto& [word, count] : table.counts)
        if (static_cast<double>(count) >= least) ++total;
    return total;
}

bool LiteraryCommon::isLoaded(const LiteraryFrequency::Table& table) {
    return table.books >= 1 && !table.counts.empty();
}

bool LiteraryCommon::contains(std::string_view word) {
    return contains(word, LiteraryFrequency::table());
}

std::int64_t LiteraryCommon::count() {
    // Counted once and kept, which holds because the shared table is constant.
    static const std::int64_t total = count(LiteraryFrequency::table());
    return total;
}

bool LiteraryCommon::isLoaded() {
    return isLoaded(LiteraryFrequency::table());
}

} // namespace quillmere
