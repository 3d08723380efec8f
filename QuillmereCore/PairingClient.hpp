#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "QuillmereCore/AccountSession.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/Error.hpp"
#include "QuillmereCore/HTTP.hpp"

namespace quillmere {

// Asks the product's server for a short code that connects a web browser to the signed-in account. An
// immutable value; a call blocks, makes one request and is never retried.
class PairingClient {
  public:
    struct Code {
        std::string display;
        Date expiresAt;
        // Reads the system clock: true from expiresAt on.
        bool hasExpired() const;
        bool operator==(const Code&) const = default;
    };

    struct Failure : Error {
        enum class Kind { refused, transport, notSignedIn, notAvailable, notConfigured };
        Kind kind;
        std::string text; // for refused and transport; "" otherwise
        static Failure refused(std::string text);
        static Failure transport(std::string text);
        static Failure notSignedIn();
        static Failure notAvailable();
        static Failure notConfigured();
        bool operator==(const Failure& other) const { return kind == other.kind && text == other.text; }

      private:
        Failure(Kind kind, std::string text, std::string description);
    };

    // None when the typed address is not usable.
    static std::optional<PairingClient>
    make(std::string_view endpoint, const std::optional<std::string>& accessCode, HTTPTransport post);

    const std::string& endpoint() const { return endpoint_; }
    const std::optional<std::string>& accessCode() const { return accessCode_; }

    Code requestCode(const AccountSession::Token& session, Date now, std::stop_token stop = {}) const;

    // The failure for a status outside 200 to 299 and the reply's body.
    static Failure refusal(int status, std::string_view body);

  private:
    PairingClient(std::string endpoint, std::optional<std::string> accessCode, HTTPTransport post);
    std::string endpoint_;
    std::optional<std::string> accessCode_;
    HTTPTransport post_;
};

} // namespace quillmere
