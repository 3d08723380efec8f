#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/KeychainStore.hpp"

namespace quillmere {

// The signed-in session with the product's server, kept in one keychain slot so that every client finds
// it. Nothing here talks to the server, and nothing throws: a missing, unreadable or expired session
// reads as none.
struct AccountSession {
    AccountSession() = delete;

    struct Token {
        std::string token;
        std::string userID;
        Date expiresAt;

        // True while expiresAt lies strictly after now.
        bool isValid(Date now) const { return expiresAt > now; }

        // The stored form: {"token":…,"userID":…,"expiresAt":seconds since 2001-01-01}, compact. None when
        // the token cannot be written (a text that is not UTF-8, an expiry that is not a finite number).
        std::optional<std::string> encoded() const;
        // Reads the stored form; all three keys are required, unknown keys are ignored.
        static std::optional<Token> decoded(std::string_view json);

        bool operator==(const Token&) const = default;
    };

    // The session's slot, made once per process.
    static const KeychainStore& keychain();

    // The valid session in keychain(), or none.
    static std::optional<Token> current(Date now = Date::now());
    // The valid session stored in the given slot, or none. An expired one is left where it is.
    static std::optional<Token> current(const KeychainStore& in, Date now = Date::now());

    // Replaces the stored session; a token that cannot be encoded leaves the earlier one in place.
    static void save(const Token& token);
    static void clear();
};

} // namespace quillmere
