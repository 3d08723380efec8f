#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/CatalogueBook.hpp"
#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/UserDefaults.hpp"

namespace quillmere {

// The Standard Ebooks catalogue: an OPDS search feed, and a book's text as its single XHTML document.
// Immutable; safe to share between threads. Each operation makes at most one request.
struct StandardEbooksCatalogue {
    using Load = CatalogueRequest::Load;

    // "scheme://host[:port]" of the site, kept in the user's defaults under this key.
    static constexpr std::string_view siteKey = "books.standardEbooks.siteAddress";
    static constexpr std::string_view publicSite = "https://standardebooks.org";
    static std::string configuredSite(const UserDefaults& defaults = UserDefaults::standard());

    // One feed entry as read.
    struct Entry {
        std::string id;
        std::string title;
        std::optional<std::string> author;
        std::optional<std::string> textURL;
        bool operator==(const Entry&) const = default;
    };

    explicit StandardEbooksCatalogue(Load load = CatalogueRequest::standardLoad,
                                     std::string site = configuredSite());

    // The first limit books of the feed; an empty list for a blank query, without a request.
    std::vector<CatalogueBook> search(std::string_view query, int limit,
                                      std::stop_token stop = Cancellation::current()) const;
    // The book's plain text. Its address is fetched only when it is absolute https, or on the site.
    std::string text(const CatalogueBook& of, std::stop_token stop = Cancellation::current()) const;

    // The books of the entries finished before the end of the feed or its first fault. Never fails.
    static std::vector<CatalogueBook> booksInFeed(std::string_view data);
    static std::vector<Entry> entriesInFeed(std::string_view data);
    static std::optional<CatalogueBook> book(const Entry& from);
    // 1,000,000,000 plus the text's 64-bit FNV-1a hash modulo 1,000,000,000.
    static std::int64_t identifier(std::string_view forText);

    Load load;
    std::string site;
};

} // namespace quillmere
