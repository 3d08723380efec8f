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
    double timeout = 60;           // seconds without a byte moving (idle), as the platform's
    bool followsRedirects = false; // true only for public web services
    // Asked about each redirect target (an absolute URL) before it is followed; a target it refuses fails
    // the request. None lets any http or https target through. Whatever it says, an https request never
    // follows a redirect to http, and the caller's headers (but the User-Agent) and body never go to
    // another host.
    std::function<bool(const std::string& target)> acceptsRedirect;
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
            failed, // anything else: connection, TLS, too many redirects or one that may not be followed
        };
        Kind kind;
        Failure(Kind kind, std::string description)
            : Error(std::move(description))
            , kind(kind) {}
    };

    // Redirects followed at most, when the request allows them.
    static constexpr long maximumRedirects = 10;

    // The standard transport (libcurl). Throws a quillmere::Error when the request does not complete.
    // Connections are kept per thread and reused by later requests of the same thread. The idle time-out
    // bounds the host name's lookup and the connection set-up together, and then any stretch without a
    // byte moving, a byte of the response's headers as much as one of its body; a long but steady transfer
    // never times out. A stop ends the request at once, in its lookup too. localhost and the names under
    // it are this machine (127.0.0.1 and ::1) and are not looked up. Headers larger than libcurl takes
    // (a line over 100 KiB) fail the request. Redirects, when allowed, are followed here one request at a
    // time (redirected()); a followed redirect's own body is never read, so neither its size nor its pace
    // matters.
    static HTTPResponse send(const HTTPRequest& request, std::stop_token stop = {});

    // The request that follows when `status` (301, 302, 303, 307 or 308) answers `request` with `target`
    // (an absolute URL; a byte a URL cannot hold, such as a space or a non-ASCII byte, is percent-encoded
    // first, as browsers do, and the rules below judge the encoded address). A 303, and a 301 or 302 to a
    // POST, becomes a GET without the body or its content headers. On a step to another scheme, host or port
    // the caller's headers are dropped, so later steps never carry them either; only a User-Agent header goes
    // with every step. Throws Failure (failed) when the target is not http or https, steps down from https to
    // http, is refused by request.acceptsRedirect, or would take the request's body to another host.
    static HTTPRequest redirected(const HTTPRequest& request, int status, std::string_view target);
    // Whether two absolute URLs share scheme, host (ASCII case ignored) and port (the scheme's default
    // when none is written).
    static bool isSameOrigin(std::string_view a, std::string_view b);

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

    // text with every byte that a URL cannot hold literally percent-encoded (controls, space, non-ASCII
    // bytes, '"', '<', '>', '\\', '^', '`', '{', '|', '}', and a "%" that starts no escape); none unless the
    // result is an absolute URL with a host.
    static std::optional<std::string> encodedURL(std::string_view text);
    // Whether a byte may stand in a URL literally (RFC 3986's unreserved and reserved characters and "%").
    static bool isURLCharacter(unsigned char c);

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
