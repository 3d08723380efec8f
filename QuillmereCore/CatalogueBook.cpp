/*
 * Compares catalogue books, converts their library to and from a stored name, and supplies the
 * steps for fetching what a catalogue serves. A URL is built from a base and query items, a loader
 * turns it into a response, and body() either hands back the bytes or throws a DictionaryError.
 * Turning those bytes into UTF-8 and judging whether a text's address may be fetched are separate
 * calls left to the caller.
 */
#include "QuillmereCore/CatalogueBook.hpp"

#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/WebServiceAddress.hpp"
#include "QuillmereCore/detail/SameText.hpp"

namespace quillmere {

using detail::sameText;

std::string_view CatalogueBook::Library::rawValue() const {
    // Everything but standardEbooks falls through to "gutenberg", so a further library needs its
    // own branch here and in fromRawValue to survive a round trip.
    return value_ == standardEbooks ? "standardEbooks" : "gutenberg";
}

std::optional<CatalogueBook::Library> CatalogueBook::Library::fromRawValue(std::string_view raw) {
    if (raw == "gutenberg") return Library(gutenberg);
    if (raw == "standardEbooks") return Library(standardEbooks);
    return std::nullopt;
}

CatalogueBook::CatalogueBook(std::int64_t id, std::string title, std::optional<std::string> author,
                             std::optional<std::string> translator, std::optional<std::string> textURL,
                             std::int64_t downloads, Library library)
    : library_(library)
    , id_(id)
    , title_(std::move(title))
    , author_(std::move(author))
    , translator_(std::move(translator))
    , textURL_(std::move(textURL))
    , downloads_(downloads) {}

// Title, author and translator compare as text, so a composed and a decomposed "é" match in the
// title; textURL must match exactly.
bool CatalogueBook::operator==(const CatalogueBook& other) const {
    return library_ == other.library_ && id_ == other.id_ && text::canonicallyEqual(title_, other.title_) &&
           sameText(author_, other.author_) && sameText(translator_, other.translator_) &&
           textURL_ == other.textURL_ && downloads_ == other.downloads_;
}

HTTPRequest CatalogueRequest::request(const std::string& url) {
    HTTPRequest request;
    request.url = url;
    request.timeout = timeout;
    // A redirect may lead to https, or within the first address's own site: never to an address that the
    // catalogues would refuse to fetch directly.
    WebServiceAddress::allowRedirects(request);
    request.maximumBodySize = maximumBodySize;
    return request;
}

HTTPResponse CatalogueRequest::standardLoad(const std::string& url, std::stop_token stop) {
    return HTTP::send(request(url), std::move(stop));
}

std::optional<std::string>
CatalogueRequest::url(std::string_view base, const std::vector<std::pair<std::string, std::string>>& items) {
    return HTTP::withQuery(base, items);
}

std::string CatalogueRequest::body(const Load& load, const std::string& url, std::stop_token stop,
                                   std::size_t maximum) {
    // An empty std::function would throw std::bad_function_call; this keeps the failure a
    // DictionaryError.
    if (!load) throw DictionaryError::transport("No loader is set.");
    HTTPResponse response = load(url, std::move(stop));
    // A response without a status passes; one with a status must be 200 to 299.
    if (response.status && (*response.status < 200 || *response.status > 299))
        throw DictionaryError::badResponse(*response.status);
    // Checked here as well because load can be any function, not just one that applies the
    // request's own limit. A body of exactly maximum bytes is accepted.
    if (response.body.size() > maximum) throw DictionaryError::decoding("The answer is too large.");
    return std::move(response.body);
}

std::string CatalogueRequest::decodedText(std::string_view bytes) {
    // A single invalid sequence sends the whole text down the Latin-1 path below, valid multi-byte
    // characters included.
    if (text::isValidUTF8(bytes)) return std::string(text::droppingByteOrderMark(bytes));
    std::string decoded;
    decoded.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char byte : bytes) {
        if (byte < 0x80) {
            decoded += char(byte);
        } else {
            // Each high byte becomes the two-byte UTF-8 form of the code point with the same
            // number: 0xE9 gives 0xC3 0xA9, "é".
            decoded += char(0xC0 | (byte >> 6));
            decoded += char(0x80 | (byte & 0x3F));
        }
    }
    return decoded;
}

bool CatalogueRequest::isFetchable(std::string_view textURL, std::string_view site) {
    auto address = HTTP::parseURL(textURL);
    if (!address || address->host.empty()) return false;
    // Any host will do over https; other schemes must match the site's scheme, host and port.
    if (address->scheme == "https") return true;
    auto own = HTTP::parseURL(site);
    return own && address->scheme == own->scheme &&
           text::lowercased(address->host) == text::lowercased(own->host) && address->port == own->port;
}

} // namespace quillmere
