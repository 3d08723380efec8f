#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "QuillmereCore/AccountSession.hpp"
#include "QuillmereCore/Error.hpp"
#include "QuillmereCore/HTTP.hpp"

namespace quillmere {

// Signs in to the product's server and deletes the account there. An immutable value; calls block, make
// one request each and are never retried.
class SessionClient {
  public:
    struct Failure : Error {
        enum class Kind { refused, transport, notConfigured };
        Kind kind;
        std::string text; // for refused and transport; "" otherwise
        static Failure refused(std::string text);
        static Failure transport(std::string text);
        static Failure notConfigured();
        bool operator==(const Failure& other) const { return kind == other.kind && text == other.text; }

      private:
        Failure(Kind kind, std::string text, std::string description);
    };

    // None when the typed address is not usable.
    static std::optional<SessionClient>
    make(std::string_view endpoint, const std::optional<std::string>& accessCode, HTTPTransport post);

    const std::string& endpoint() const { return endpoint_; }
    const std::optional<std::string>& accessCode() const { return accessCode_; }

    // Exchanges the platform's identity token for the server's session.
    AccountSession::Token signIn(std::string_view identityToken, std::string_view install,
                                 std::stop_token stop = {}) const;
    void deleteAccount(const AccountSession::Token& session, std::stop_token stop = {}) const;

  private:
    SessionClient(std::string endpoint, std::optional<std::string> accessCode, HTTPTransport post);
    std::string endpoint_;
    std::optional<std::string> accessCode_;
    HTTPTransport post_;
};

} // namespace quillmere
