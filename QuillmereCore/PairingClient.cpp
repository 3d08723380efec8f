/*
 * Fetches a pairing code from the server and maps everything that can go wrong to one Failure
 * type. make checks the typed address and is the way to get a client, as the constructor is
 * private. requestCode then builds the request, sends it with refusal as the translator of bad
 * statuses, and reads the reply into a Code.
 */
#include "QuillmereCore/PairingClient.hpp"

#include "QuillmereCore/ServerRequest.hpp"

namespace quillmere {

bool PairingClient::Code::hasExpired() const {
    return expiresAt <= Date::now();
}

PairingClient::Failure::Failure(Kind kind, std::string text, std::string description)
    : Error(std::move(description))
    , kind(kind)
    , text(std::move(text)) {}

PairingClient::Failure PairingClient::Failure::refused(std::string text) {
    // Both strings are needed: text is compared by operator==, while description goes to the Error
    // base. The copy must come before text is moved from.
    std::string description = text;
    return Failure(Kind::refused, std::move(text), std::move(description));
}

PairingClient::Failure PairingClient::Failure::transport(std::string text) {
    std::string description = text;
    return Failure(Kind::transport, std::move(text), std::move(description));
}

PairingClient::Failure PairingClient::Failure::notSignedIn() {
    return Failure(Kind::notSignedIn, "", "Sign in first, then connect your browser.");
}

PairingClient::Failure PairingClient::Failure::notAvailable() {
    return Failure(Kind::notAvailable, "", "This server can't connect browsers yet.");
}

PairingClient::Failure PairingClient::Failure::notConfigured() {
    return Failure(Kind::notConfigured, "", std::string(ServerRequest::noServer));
}

PairingClient::PairingClient(std::string endpoint, std::optional<std::string> accessCode, HTTPTransport post)
    : endpoint_(std::move(endpoint))
    , accessCode_(std::move(accessCode))
    , post_(std::move(post)) {}

std::optional<PairingClient> PairingClient::make(std::string_view endpoint,
                                                 const std::optional<std::string>& accessCode,
                                                 HTTPTransport post) {
    auto url = ServerRequest::endpoint(endpoint, "pair");
    if (!url) return std::nullopt;
    return PairingClient(std::move(*url), ServerRequest::accessCode(accessCode), std::move(post));
}

PairingClient::Failure PairingClient::refusal(int status, std::string_view body) {
    // The body is read only in the default case; the listed statuses have fixed wording, whatever
    // the server wrote.
    switch (status) {
    case 401:
        return Failure::notSignedIn();
    case 400:
    case 404:
    case 405:
    case 503:
        return Failure::notAvailable();
    default:
        return Failure::refused(ServerRequest::refusalText(body).value_or("Couldn't get a code just now."));
    }
}

PairingClient::Code PairingClient::requestCode(const AccountSession::Token& session, Date now,
                                               std::stop_token stop) const {
    auto request =
        ServerRequest::build({endpoint_, "POST", 20, true, session.token, std::string("{}")}, accessCode_);
    auto response = ServerRequest::send<Failure>(post_, request, std::move(stop), refusal);
    try {
        auto reply = ServerRequest::object(response.body);
        // The value is dropped; only the display form and the expiry go into Code.
        ServerRequest::string(reply, "code");
        auto display = ServerRequest::string(reply, "display");
        auto seconds = ServerRequest::integer(reply, "expiresInSeconds");
        if (display.empty()) throw ServerRequest::Unreadable("The reply is not the one expected.");
        // The lifetime counts from the now passed in before the request, so a slow reply shortens
        // the time left instead of stretching it. With 300 seconds and a reply after 5, about 295
        // remain.
        return Code{std::move(display), now + static_cast<double>(seconds)};
    } catch (const ServerRequest::Unreadable&) {
        // Callers see a Failure here too, so they need not know the parser's own exception type.
        throw Failure::refused(std::string(ServerRequest::unreadable));
    }
}

} // namespace quillmere
