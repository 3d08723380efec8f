/*
 * Searches two book catalogues at once, joins their hits into one list and sends a request for a
 * book's text to the library that the book names. Position carries meaning in search: index 0 is
 * Standard Ebooks and index 1 Gutenberg, in searches, lists and errors alike, and these must stay
 * in step.
 */
#include "QuillmereCore/BookCatalogue.hpp"

#include <functional>
#include <optional>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/Race.hpp"

namespace quillmere {

BookCatalogue::BookCatalogue(GutenbergCatalogue gutenberg, StandardEbooksCatalogue standardEbooks)
    : gutenberg(std::move(gutenberg))
    , standardEbooks(std::move(standardEbooks)) {}

std::vector<CatalogueBook> BookCatalogue::search(std::string_view query, int limit,
                                                 std::stop_token stop) const {
    const std::string trimmed(text::trimmedView(query, text::isWhitespaceOrNewline));
    if (trimmed.empty()) return {};
    const std::vector<std::function<std::vector<CatalogueBook>(std::stop_token)>> searches{
        [&](std::stop_token childStop) {
            return standardEbooks.search(trimmed, limit, std::move(childStop));
        },
        [&](std::stop_token childStop) { return gutenberg.search(trimmed, limit, std::move(childStop)); },
    };
    std::optional<std::vector<CatalogueBook>> lists[2];
    std::exception_ptr errors[2];
    // Neither search ends the other: both outcomes are awaited.
    detail::race<std::vector<CatalogueBook>>(searches, std::move(stop), [&](auto&& outcome) {
        lists[outcome.index] = std::move(outcome.value);
        errors[outcome.index] = outcome.error;
        return false;
    });
    // Past this line at least one list is there; a single failure is passed over, and the result
    // simply lacks that catalogue's books.
    if (!lists[0] && !lists[1]) std::rethrow_exception(errors[1]);
    std::vector<CatalogueBook> joined;
    for (auto& list : lists)
        if (list) joined.insert(joined.end(), list->begin(), list->end());
    auto books = GutenbergCatalogue::oneEditionEach(joined);
    // The cut follows the merge, as each search was asked for limit books by itself. A negative
    // limit becomes 0 first, because the cast would turn -1 into a huge count.
    const std::size_t most = limit < 0 ? 0 : std::size_t(limit);
    if (books.size() > most) books.erase(books.begin() + std::ptrdiff_t(most), books.end());
    return books;
}

std::string BookCatalogue::text(const CatalogueBook& of, std::stop_token stop) const {
    if (of.library() == CatalogueBook::Library::standardEbooks)
        return standardEbooks.text(of, std::move(stop));
    return gutenberg.text(of, std::move(stop));
}

} // namespace quillmere
