#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/HTTP.hpp"

namespace quillmere {

class UserDefaults;

// Proposes cover images for a book from Open Library's search service: one match per hit with a cover,
// its author chosen by how often the hits for the same title name them. Never throws: every failure
// yields no match. Each call makes at most one request, through the injected load.
struct BookCoverFinder {
    // GETs the URL; may throw.
    using Load = std::function<HTTPResponse(const std::string& url, std::stop_token stop)>;

    struct Match {
        std::string title;
        std::optional<std::string> author;
        std::string coverURL;
        bool operator==(const Match&) const = default;
    };

    // One hit of the search reply.
    struct Doc {
        std::string title;
        std::optional<std::vector<std::string>> author_name;
        std::optional<std::int64_t> cover_i;
        std::optional<std::int64_t> edition_count;
        bool operator==(const Doc&) const = default;
    };

    // The services' base addresses, kept in the user's defaults under these keys.
    struct Services {
        static constexpr std::string_view searchKey = "books.coverSearchAddress";
        static constexpr std::string_view coverKey = "books.coverImageAddress";
        static constexpr std::string_view publicSearch = "https://openlibrary.org";
        static constexpr std::string_view publicCovers = "https://covers.openlibrary.org";

        std::string search = std::string(publicSearch);
        std::string covers = std::string(publicCovers);

        // The usable addresses set (WebServiceAddress::setting), the public ones where none is set or a set
        // one is not usable.
        static Services from(const UserDefaults& defaults);
    };

    // With the services that the standard user defaults name.
    explicit BookCoverFinder(Load load);
    BookCoverFinder(Load load, Services services);

    // HTTP::send, following redirects (Open Library is a public web service) to https or within the
    // service's own address.
    static Load standardLoad();

    // The first of candidates(title, author, 8), or none.
    std::optional<Match> cover(std::string_view title, const std::optional<std::string>& author,
                               std::stop_token stop = {}) const;
    // At most limit matches in the service's order; empty for a blank title (without a request) or a
    // negative limit.
    std::vector<Match> candidates(std::string_view title, const std::optional<std::string>& author, int limit,
                                  std::stop_token stop = {}) const;

    // A title's comparison form: lower case, letters, marks, numbers and spaces only, one leading article
    // dropped, words joined by single spaces.
    static std::string comparable(std::string_view title);
    // How often each author is named across the docs whose comparison form starts with matching. Keyed by
    // the names' NFC form.
    static std::map<std::string, int> billing(const std::vector<Doc>& across, std::string_view matching);

    Load load;
    Services services;
};

} // namespace quillmere
