#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {

struct HTTPRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers; // sent in this order
    std::string body;
    double timeout = 60;           // seconds without progress (idle), as the platform's
    bool followsRedirects = false; // true only for public web services
};

struct HTTPResponse {
    std::optional<int> status; // none: not an HTTP response
    std::string body;
};

using HTTPTransport = std::function<HTTPResponse(const HTTPRequest&, std::stop_token)>;

struct HTTP {
    // The standard transport (libcurl). Throws a quillmere::Error when the request does not complete.
    static HTTPResponse send(const HTTPRequest& request, std::stop_token stop = {});
};

} // namespace quillmere
