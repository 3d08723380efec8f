#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/AccountSession.hpp"
#include "QuillmereCore/Error.hpp"
#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/SyncRecord.hpp"

namespace quillmere {

// One round trip of the library's sync with the product's server: sends local changes and receives what the
// server has seen since a cursor. An immutable value that keeps nothing; the caller owns the cursor.
class SyncClient {
  public:
    // The most records a caller puts into one exchange; the client itself does not check it.
    static constexpr int maximumChanges = 1000;

    struct Result {
        std::int64_t cursor;
        std::vector<SyncRecord> records;
        bool hasMore;
        bool operator==(const Result&) const = default;
    };

    struct Failure : Error {
        enum class Kind { refused, transport, notSignedIn, notAvailable, notSupported, notConfigured };
        Kind kind;
        std::string text; // for refused and transport; "" otherwise
        static Failure refused(std::string text);
        static Failure transport(std::string text);
        static Failure notSignedIn();
        static Failure notAvailable();
        static Failure notSupported();
        static Failure notConfigured();
        bool operator==(const Failure& other) const { return kind == other.kind && text == other.text; }

      private:
        Failure(Kind kind, std::string text, std::string description);
    };

    // None when the typed address is not usable.
    static std::optional<SyncClient> make(std::string_view endpoint,
                                          const std::optional<std::string>& accessCode, HTTPTransport post);

    const std::string& endpoint() const { return endpoint_; }
    const std::optional<std::string>& accessCode() const { return accessCode_; }

    // No changes with a negative cursor sends nothing and hands the cursor back.
    Result exchange(std::int64_t cursor, const std::vector<SyncRecord>& changes,
                    const AccountSession::Token& session, std::stop_token stop = {}) const;

    // The failure for a status outside 200 to 299 and the reply's body.
    static Failure refusal(int status, std::string_view body);

  private:
    SyncClient(std::string endpoint, std::optional<std::string> accessCode, HTTPTransport post);
    std::string endpoint_;
    std::optional<std::string> accessCode_;
    HTTPTransport post_;
};

} // namespace quillmere
