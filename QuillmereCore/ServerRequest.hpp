#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/detail/StrictJSON.hpp"

namespace quillmere {

class UserDefaults;

// The one request shape of the clients of the product's server: the endpoint made from the user's address,
// the headers in their fixed order, the transport fault, the refusal body and the strict reading of replies.
// Every client builds and reads its requests here, so no client decides these rules again.
struct ServerRequest {
    ServerRequest() = delete;

    // The defaults key of the server address the user typed. There is no built-in server.
    static constexpr std::string_view addressKey = "server.address";
    static std::optional<std::string> address(const UserDefaults& defaults);
    static std::optional<std::string> address();

    // The typed address, normalised, with the client's path word as one more path segment; none when the
    // address is not usable.
    static std::optional<std::string> endpoint(std::string_view typed, std::string_view pathWord);
    // The access code trimmed of white space and line breaks; none when nothing is left.
    static std::optional<std::string> accessCode(const std::optional<std::string>& typed);

    // The URL with text added to the end of its path (before any query), and a query item added after any
    // query the address already has.
    static std::string appendingPath(std::string_view url, std::string_view path);
    static std::string appendingQuery(std::string_view url, std::string_view item);
    // The URL with its last path segment replaced.
    static std::string replacingLastPathSegment(std::string_view url, std::string_view segment);
    // Every byte but ASCII letters and digits as %XX, so an identifier stays one path segment.
    static std::string escapedSegment(std::string_view text);

    struct Shape {
        std::string url;
        std::string method;
        double timeout;
        bool json;                               // sends "Content-Type: application/json"
        std::optional<std::string_view> session; // the session token's text
        std::optional<std::string> body;         // none: the request goes without one
    };
    static HTTPRequest build(Shape shape, const std::optional<std::string>& accessCode);

    // The sentence for a header value that would end its header line early; none when all are sound.
    static std::optional<std::string> headerFault(const HTTPRequest& request);
    // The server's "error" text of a refusal; none when the body is not an object holding a string there.
    static std::optional<std::string> refusalText(std::string_view body);
    static bool isSuccess(int status) { return status >= 200 && status <= 299; }

    // Sends the request through the transport. A fault (a thrown error) becomes Failure::transport with its
    // text; an HTTP status outside 200 to 299 becomes refusal(status, body). Anything else comes back.
    template <typename Failure, typename Refusal>
    static HTTPResponse send(const HTTPTransport& transport, const HTTPRequest& request, std::stop_token stop,
                             Refusal&& refusal);

    // Strict reading of a JSON reply object, on the network clients' shared reader: a missing required key
    // or a value of another JSON type is unreadable (Unreadable thrown); a missing key and null both mean
    // absent.
    using Unreadable = detail::StrictJSON::Unreadable;
    using Object = nlohmann::json;
    static Object object(std::string_view body);
    static std::string string(const Object& object, const char* key);
    static std::optional<std::string> optionalString(const Object& object, const char* key);
    // Integers are read exactly: a fraction, a value beyond 64 bits or a number written as text is
    // unreadable.
    static std::int64_t integer(const Object& object, const char* key);
    static std::int64_t exactInteger(const Object& value);
    static double number(const Object& object, const char* key);
    static bool boolean(const Object& object, const char* key);
    static const Object& array(const Object& object, const char* key);

    // The compact JSON text of a body; none when a text in it is not UTF-8.
    static std::optional<std::string> json(const nlohmann::ordered_json& body);

    // The largest reply body read; a larger one fails in the transport, never filling memory.
    static constexpr std::size_t maximumReplySize = std::size_t{32} << 20;

    static constexpr std::string_view unreadable = "The server sent something unreadable.";
    static constexpr std::string_view noServer = "No server has been set up for this app.";
};

template <typename Failure, typename Refusal>
HTTPResponse ServerRequest::send(const HTTPTransport& transport, const HTTPRequest& request,
                                 std::stop_token stop, Refusal&& refusal) {
    // A line break in a header value would let it write headers of its own; nothing goes out.
    if (auto fault = headerFault(request)) throw Failure::transport(std::move(*fault));
    HTTPResponse response;
    try {
        response = transport(request, std::move(stop));
    } catch (const std::exception& e) {
        throw Failure::transport(e.what());
    } catch (...) {
        throw Failure::transport("The request could not be completed.");
    }
    if (response.status && !isSuccess(*response.status)) throw refusal(*response.status, response.body);
    return response;
}

} // namespace quillmere
