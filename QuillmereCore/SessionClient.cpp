/*
 * Turns a sign-in or an account deletion into one HTTP request and its outcome into a session
 * token or a thrown Failure. Callers start from make, which fixes the endpoint, access code and
 * transport; signIn and deleteAccount then only read them. Both calls build a request through
 * ServerRequest, send it through the held transport and let refusalOr word a refusal.
 */
#include "QuillmereCore/SessionClient.hpp"

#include "QuillmereCore/ServerRequest.hpp"

namespace quillmere {

namespace {

constexpr std::string_view signInFailed = "That sign-in didn't work.";
constexpr std::string_view deletionFailed = "Couldn't delete that just now.";

// Every status outside 200 to 299 is a refusal, with the server's text where it sent one.
auto refusalOr(std::string_view fallback) {
    // The lambda holds only a view of the fallback, so that text must outlive the call; both
    // callers pass constants. The status is ignored: a 401 and a 500 without an error text read
    // the same.
    return [fallback](int, const std::string& body) {
        return SessionClient::Failure::refused(
            ServerRequest::refusalText(body).value_or(std::string(fallback)));
    };
}

} // namespace

SessionClient::Failure::Failure(Kind kind, std::string text, std::string description)
    : Error(std::move(description))
    , kind(kind)
    , text(std::move(text)) {}

SessionClient::Failure SessionClient::Failure::refused(std::string text) {
    // Copied before the next line moves text away, since the Failure keeps it twice: as the
    // Error's description and as text.
    std::string description = text;
    return Failure(Kind::refused, std::move(text), std::move(description));
}

SessionClient::Failure SessionClient::Failure::transport(std::string text) {
    std::string description = text;
    return Failure(Kind::transport, std::move(text), std::move(description));
}

SessionClient::Failure SessionClient::Failure::notConfigured() {
    return Failure(Kind::notConfigured, "", std::string(ServerRequest::noServer));
}

SessionClient::SessionClient(std::string endpoint, std::optional<std::string> accessCode, HTTPTransport post)
    : endpoint_(std::move(endpoint))
    , accessCode_(std::move(accessCode))
    , post_(std::move(post)) {}

std::optional<SessionClient> SessionClient::make(std::string_view endpoint,
                                                 const std::optional<std::string>& accessCode,
                                                 HTTPTransport post) {
    // This path word becomes the endpoint's last segment, which deleteAccount relies on when it
    // swaps that segment.
    auto url = ServerRequest::endpoint(endpoint, "session");
    if (!url) return std::nullopt;
    return SessionClient(std::move(*url), ServerRequest::accessCode(accessCode), std::move(post));
}

AccountSession::Token SessionClient::signIn(std::string_view identityToken, std::string_view install,
                                            std::stop_token stop) const {
    nlohmann::ordered_json body;
    body["provider"] = "apple";
    body["identityToken"] = std::string(identityToken);
    body["install"] = std::string(install);
    auto request = ServerRequest::build(
        {endpoint_, "POST", 20, true, std::nullopt, ServerRequest::json(body)}, accessCode_);
    auto response = ServerRequest::send<Failure>(post_, request, std::move(stop), refusalOr(signInFailed));
    // Only the reading of the reply is guarded here; a Failure thrown by send passes through with
    // its own kind and text.
    try {
        auto reply = ServerRequest::object(response.body);
        AccountSession::Token token{ServerRequest::string(reply, "token"),
                                    ServerRequest::string(reply, "userID"),
                                    Date::fromSecondsSince1970(ServerRequest::number(reply, "expiresAt"))};
        // An empty token is treated like a missing one: the throw lands in the catch below, so the
        // caller sees a refusal with the sign-in sentence.
        if (token.token.empty()) throw ServerRequest::Unreadable("The reply is not the one expected.");
        return token;
    } catch (const ServerRequest::Unreadable&) {
        throw Failure::refused(std::string(signInFailed));
    }
}

void SessionClient::deleteAccount(const AccountSession::Token& session, std::stop_token stop) const {
    // An endpoint ending in /session becomes one ending in /account, with the rest of the address
    // kept.
    auto url = ServerRequest::replacingLastPathSegment(endpoint_, "account");
    auto request =
        ServerRequest::build({std::move(url), "DELETE", 30, false, session.token, std::nullopt}, accessCode_);
    ServerRequest::send<Failure>(post_, request, std::move(stop), refusalOr(deletionFailed));
}

} // namespace quillmere
