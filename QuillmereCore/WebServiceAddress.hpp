#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/UserDefaults.hpp"

namespace quillmere {

// The address of a public web service, as the user may set it in the defaults.
struct WebServiceAddress {
    WebServiceAddress() = delete;

    // "scheme://host[:port]" of a typed address: trimmed, "https://" put in front when no scheme is typed,
    // https, or http to the local machine only. None when it is not such an address or carries more than
    // a trailing "/" (a path, a query, a fragment).
    static std::optional<std::string> normalized(std::string_view typed);
    // The usable address stored under key, else fallback.
    static std::string setting(std::string_view key, std::string_view fallback,
                               const UserDefaults& defaults = UserDefaults::standard());

    // https always; http only to "localhost", "127.0.0.1" or "::1" (host compared in lower case).
    static bool isAcceptedScheme(std::string_view scheme, std::string_view host);

    // Whether a request first made to `first` may follow a redirect to `target`: an https address, or one
    // on first's own scheme, host and port. So a service at a local http address can never pass a client
    // on to another local port or host, which it could not name directly.
    static bool acceptsRedirect(std::string_view first, std::string_view target);
    // Lets request (its URL set) follow redirects, each step checked by acceptsRedirect against its URL.
    static void allowRedirects(HTTPRequest& request);
};

} // namespace quillmere
