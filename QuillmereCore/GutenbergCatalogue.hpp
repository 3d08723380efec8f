#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuillmereCore/CatalogueBook.hpp"
#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/UserDefaults.hpp"

namespace quillmere {

// Project Gutenberg: a search that races the JSON catalogue service against the site's OPDS search, and
// a text download that races the site against two mirrors. Immutable; safe to share between threads.
// Failures are DictionaryError or the load's own errors, passed on unchanged. Blocking calls end early
// when stop is requested (by default the stop of the thread's Cancellation scope).
struct GutenbergCatalogue {
    using Load = CatalogueRequest::Load;

    static constexpr double defaultMirrorHeadStart = 3.0;

    // "scheme://host[:port]" of each server, kept in the user's defaults under these keys.
    struct Hosts {
        static constexpr std::string_view siteKey = "books.gutenberg.siteAddress";
        static constexpr std::string_view serviceKey = "books.gutenberg.catalogueServiceAddress";
        static constexpr std::string_view mirror1Key = "books.gutenberg.mirror1Address";
        static constexpr std::string_view mirror2Key = "books.gutenberg.mirror2Address";
        static constexpr std::string_view publicSite = "https://www.gutenberg.org";
        static constexpr std::string_view publicService = "https://gutendex.com";
        static constexpr std::string_view publicMirror1 = "https://mirrors.xmission.com";
        static constexpr std::string_view publicMirror2 = "https://gutenberg.pglaf.org";

        std::string site = std::string(publicSite);
        std::string service = std::string(publicService);
        std::string mirror1 = std::string(publicMirror1);
        std::string mirror2 = std::string(publicMirror2);

        // The usable addresses set in defaults, the public ones elsewhere.
        static Hosts configured(const UserDefaults& defaults = UserDefaults::standard());
    };

    // The catalogue service's answer.
    struct Entry {
        struct Author {
            std::string name;
            bool operator==(const Author&) const = default;
        };
        std::int64_t id = 0;
        std::string title;
        std::vector<Author> authors;
        std::optional<std::vector<Author>> translators;
        std::map<std::string, std::string> formats;
        std::optional<std::int64_t> downloadCount;
        bool operator==(const Entry&) const = default;

        bool hasPlainText() const;
        CatalogueBook book(const Hosts& hosts) const;
    };
    struct Response {
        std::vector<Entry> results;
    };

    // The standard load is libcurl's (CatalogueRequest::standardLoad).
    explicit GutenbergCatalogue(double mirrorHeadStart = defaultMirrorHeadStart,
                                Load load = CatalogueRequest::standardLoad,
                                Hosts hosts = Hosts::configured());

    // At most limit books, one edition each; an empty list for a blank query, without a request.
    std::vector<CatalogueBook> search(std::string_view query, int limit,
                                      std::stop_token stop = Cancellation::current()) const;
    std::vector<CatalogueBook> searchGutendex(std::string_view query, int limit, std::stop_token stop) const;
    std::vector<CatalogueBook> searchGutenberg(std::string_view query, int limit, std::stop_token stop) const;

    // The book's reading text, its licence header and footer cut and its lines unwrapped.
    std::string text(const CatalogueBook& of, std::stop_token stop = Cancellation::current()) const;
    // The cleaned text of one source.
    std::string text(const std::string& at, std::stop_token stop) const;

    std::optional<std::string> textURL(std::int64_t forBook) const { return textURL(forBook, hosts); }
    static std::optional<std::string> textURL(std::int64_t forBook, const Hosts& hosts);
    std::vector<std::string> textSources(std::int64_t forBook) const;
    static std::string shelfPath(std::int64_t forBook);

    // One book per edition key (title, author, translator), the first one winning.
    static std::vector<CatalogueBook> oneEditionEach(const std::vector<CatalogueBook>& books);

    // Throws DictionaryError::decoding.
    static Response decodedResponse(std::string_view body);
    // The OPDS search feed's books; none when the feed is malformed.
    static std::optional<std::vector<CatalogueBook>> booksInFeed(std::string_view feed, const Hosts& hosts);

    static std::string readableAuthor(std::string_view name);
    static std::string withoutRole(std::string_view name);
    static std::optional<std::string> readableTranslator(const std::vector<std::string>& names);
    static std::optional<std::int64_t> bookNumber(std::string_view inFeedID);
    static std::pair<std::optional<std::string>, std::int64_t> readContent(std::string_view content);

    double mirrorHeadStart;
    Load load;
    Hosts hosts;
};

} // namespace quillmere
