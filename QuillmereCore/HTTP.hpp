#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuillmereCore/Error.hpp"

namespace quillmere {

struct HTTPRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers; // sent in this order
    std::string body;
    double timeout = 60;           // seconds without progress (idle), as the platform's
    bool followsRedirects = false; // true only for public web services
    // The largest response body accepted (after decoding); a larger one fails the request.
    std::size_t maximumBodySize = std::size_t{32} * 1024 * 1024;
};

struct HTTPResponse {
    std::optional<int> status; // none: not an HTTP response
    std::string body;
};

using HTTPTransport = std::function<HTTPResponse(const HTTPRequest&, std::stop_token)>;

struct HTTP {
    // Why the standard transport gave no response; what() is libcurl's description of the fault.
    struct Failure : Error {
        enum class Kind {
            invalidRequest, // not an http(s) URL, a bad method, a header name or value that could split the
                            // request
            cancelled,      // the stop token was triggered
            timedOut,       // no progress for the request's timeout
            bodyTooLarge,   // the body grew past maximumBodySize
            failed, // anything else: connection, TLS, a redirect to another scheme or too many of them
        };
        Kind kind;
        Failure(Kind kind, std::string description)
            : Error(std::move(description))
            , kind(kind) {}
    };

    // Redirects followed at most, when the request allows them.
    static constexpr long maximumRedirects = 10;

    // The standard transport (libcurl). Throws a quillmere::Error when the request does not complete.
    // Connections are kept per thread and reused by later requests of the same thread.
    static HTTPResponse send(const HTTPRequest& request, std::stop_token stop = {});

    // One path segment: the NFC form of the text with every byte except ASCII letters and digits
    // percent-encoded ("é" is "%C3%A9", "/" is "%2F").
    static std::string encodedPathSegment(std::string_view text);
    // A query name or value: every byte outside RFC 3986's unreserved characters (ASCII letters, digits,
    // "-", ".", "_", "~") percent-encoded; a space is "%20".
    static std::string encodedQueryValue(std::string_view text);
    // base with the items appended as its query ("?" or "&" as needed), names and values encoded once;
    // none when base is not an absolute http or https URL.
    static std::optional<std::string>
    withQuery(std::string_view base, const std::vector<std::pair<std::string, std::string>>& items);

    // The parts of an absolute URL, as libcurl's URL parser reads it; any scheme.
    struct URLParts {
        std::string scheme; // lower case
        std::string host;   // percent-encoded form; an IPv6 literal without its brackets; may be empty
        std::optional<std::string> port;
        std::string path; // percent-encoded form
        std::optional<std::string> query;
    };
    static std::optional<URLParts> parseURL(std::string_view url);
};

} // namespace quillmere
