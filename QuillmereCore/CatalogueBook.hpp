#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuillmereCore/HTTP.hpp"

namespace quillmere {

// One hit of a book catalogue. Immutable; identified by id alone.
class CatalogueBook {
  public:
    // Which catalogue a book came from.
    class Library {
      public:
        enum Value : std::uint8_t { gutenberg, standardEbooks };
        constexpr Library(Value value)
            : value_(value) {}
        constexpr operator Value() const { return value_; }
        // "gutenberg" or "standardEbooks".
        std::string_view rawValue() const;
        // Exact and case-sensitive; nothing for any other text.
        static std::optional<Library> fromRawValue(std::string_view raw);

      private:
        Value value_;
    };

    CatalogueBook(std::int64_t id, std::string title, std::optional<std::string> author,
                  std::optional<std::string> translator, std::optional<std::string> textURL,
                  std::int64_t downloads, Library library);

    Library library() const { return library_; }
    std::int64_t id() const { return id_; }
    const std::string& title() const { return title_; }
    const std::optional<std::string>& author() const { return author_; }
    const std::optional<std::string>& translator() const { return translator_; }
    // An absolute URL as text.
    const std::optional<std::string>& textURL() const { return textURL_; }
    std::int64_t downloads() const { return downloads_; }

    // All seven fields; texts compare canonically.
    bool operator==(const CatalogueBook& other) const;

  private:
    Library library_;
    std::int64_t id_;
    std::string title_;
    std::optional<std::string> author_;
    std::optional<std::string> translator_;
    std::optional<std::string> textURL_;
    std::int64_t downloads_;
};

// What every catalogue request shares: the one way the catalogues reach the network.
struct CatalogueRequest {
    CatalogueRequest() = delete;

    // GETs the URL and gives the response; may throw its own errors. Called from several threads at once.
    using Load = std::function<HTTPResponse(const std::string& url, std::stop_token stop)>;

    // The largest body a catalogue reads, from any load.
    static constexpr std::size_t maximumBodySize = std::size_t{32} * 1024 * 1024;
    // Seconds a request may stay without progress.
    static constexpr double timeout = 30;

    // The standard load: libcurl, the body capped, redirects followed (public services) to https or within
    // the first address's own site (WebServiceAddress::allowRedirects).
    static HTTPRequest request(const std::string& url);
    static HTTPResponse standardLoad(const std::string& url, std::stop_token stop);

    // base with the items as its query, values percent-encoded; none when no URL forms.
    static std::optional<std::string> url(std::string_view base,
                                          const std::vector<std::pair<std::string, std::string>>& items);
    // Calls load; its errors pass through unchanged. A status outside 200 to 299 is
    // DictionaryError::badResponse, a body over maximum bytes DictionaryError::decoding.
    static std::string body(const Load& load, const std::string& url, std::stop_token stop,
                            std::size_t maximum = maximumBodySize);

    // A book text's bytes: UTF-8 (a leading byte-order mark dropped), else Latin-1.
    static std::string decodedText(std::string_view bytes);

    // Whether a text address that came from a catalogue's answer may be fetched: an absolute https URL
    // with a host, or an address on the catalogue's own configured site (which may be local http).
    static bool isFetchable(std::string_view textURL, std::string_view site);
};

} // namespace quillmere

template <> struct std::hash<quillmere::CatalogueBook::Library> {
    std::size_t operator()(quillmere::CatalogueBook::Library library) const noexcept {
        return std::hash<int>()(int(library.operator quillmere::CatalogueBook::Library::Value()));
    }
};
