/*
 * Decides which service addresses a user may set and where requests to them may be redirected.
 * normalized reduces typed text to scheme, host and optional port. setting applies it again to the
 * stored text at each call, so a value edited by hand in the defaults meets the same rules.
 */
#include "QuillmereCore/WebServiceAddress.hpp"

#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/Text.hpp"

namespace quillmere {

bool WebServiceAddress::isAcceptedScheme(std::string_view scheme, std::string_view host) {
    const std::string lowerScheme = text::lowercased(scheme);
    if (lowerScheme == "https") return true;
    if (lowerScheme != "http") return false;
    const std::string lowerHost = text::lowercased(host);
    // The host is compared whole, so "localhost.example" fails, and an IPv6 host is expected
    // without its brackets.
    return lowerHost == "localhost" || lowerHost == "127.0.0.1" || lowerHost == "::1";
}

bool WebServiceAddress::acceptsRedirect(std::string_view first, std::string_view target) {
    auto parts = HTTP::parseURL(target);
    if (!parts || parts->host.empty()) return false;
    return parts->scheme == "https" || HTTP::isSameOrigin(first, target);
}

void WebServiceAddress::allowRedirects(HTTPRequest& request) {
    request.followsRedirects = true;
    // The URL is copied into the callback, so it must be set before this call; changing it later
    // does not alter the check.
    request.acceptsRedirect = [first = request.url](const std::string& target) {
        return acceptsRedirect(first, target);
    };
}

std::optional<std::string> WebServiceAddress::normalized(std::string_view typed) {
    std::string address = text::trimmingWhitespaceAndNewlines(typed);
    if (address.empty() || address.find('#') != std::string::npos) return std::nullopt;
    // A missing scheme means https, never a quiet fallback to http.
    if (address.find("://") == std::string::npos) address = "https://" + address;
    auto parts = HTTP::parseURL(address);
    if (!parts || parts->host.empty() || !isAcceptedScheme(parts->scheme, parts->host)) return std::nullopt;
    if ((parts->path != "" && parts->path != "/") || parts->query) return std::nullopt;
    // A host with a colon needs its brackets back, or the port could not be told from the address:
    // "::1" with port 8080 becomes "[::1]:8080".
    const bool isIPv6 = parts->host.find(':') != std::string::npos;
    std::string result = parts->scheme + "://" + (isIPv6 ? "[" + parts->host + "]" : parts->host);
    if (parts->port) result += ":" + *parts->port;
    return result;
}

std::string WebServiceAddress::setting(std::string_view key, std::string_view fallback,
                                       const UserDefaults& defaults) {
    if (auto stored = defaults.string(key))
        if (auto usable = normalized(*stored)) return *usable;
    // The fallback is returned as given, without passing through normalized.
    return std::string(fallback);
}

} // namespace quillmere
