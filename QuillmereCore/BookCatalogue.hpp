#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/GutenbergCatalogue.hpp"
#include "QuillmereCore/StandardEbooksCatalogue.hpp"

namespace quillmere {

// Both catalogues as one: a search of each at once, hits merged with the Standard Ebooks edition first,
// and each text asked of the catalogue its book came from. Immutable; safe to share between threads.
struct BookCatalogue {
    BookCatalogue(GutenbergCatalogue gutenberg, StandardEbooksCatalogue standardEbooks);

    // At most limit books, one edition each. Fails only when both searches fail, with Gutenberg's error.
    std::vector<CatalogueBook> search(std::string_view query, int limit,
                                      std::stop_token stop = Cancellation::current()) const;
    std::string text(const CatalogueBook& of, std::stop_token stop = Cancellation::current()) const;

    GutenbergCatalogue gutenberg;
    StandardEbooksCatalogue standardEbooks;
};

} // namespace quillmere
