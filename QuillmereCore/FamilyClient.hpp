/*
 * Declares the values exchanged when people link with each other, and the client that carries the
 * linking requests. A client comes from make, because its constructor is private, and it holds an
 * endpoint, an optional access code and a transport. The request methods are const and take the
 * session token as an argument, so the caller supplies the signed-in state on each call.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/AccountSession.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/Error.hpp"
#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/SyncRecord.hpp"

namespace quillmere {

// Linking with other people: the invite and link values, and the server's linking requests.
class FamilyClient {
  public:
    static constexpr std::int64_t maximumRecords = 300;

    struct Invite {
        std::string display;
        std::string id;
        Date expiresAt;
        // The caller supplies the moment to judge against, as it also does for invite.
        bool hasExpired(Date now) const;
        bool operator==(const Invite&) const = default;
    };
    struct Link {
        std::string id;
        std::string label;
        Date since;
        std::string connection;
        // The argument is optional but the field is a plain string, so a Link holds some string in
        // connection even when the caller gives none.
        Link(std::string id, std::string label, Date since, std::optional<std::string> connection = std::nullopt);
        bool isWayBack() const;
        std::string shelfTitle() const;
        bool operator==(const Link&) const = default;
    };
    struct Person {
        std::string id;
        // The two directions are independent optionals: a person may have either one or both, so
        // test before dereferencing.
        std::optional<Link> sending;
        std::optional<Link> receiving;
        std::optional<std::string> ownName() const;
        std::optional<Link> anyLink() const;
        Date since() const;
        bool operator==(const Person&) const = default;
    };
    struct Links {
        std::vector<Link> sending;
        std::vector<Link> receiving;
        // Gives a reference to a const object; copy it to get a value that can be changed.
        static const Links& none();
        std::vector<Person> people() const;
        bool operator==(const Links&) const = default;
    };
    class ReportReason {
      public:
        enum Value { offensive, sexual, harassment, spam, other };
        // Deliberately not explicit: with the conversion below, a ReportReason can be passed,
        // compared and switched on like the plain enum.
        constexpr ReportReason(Value value)
            : value_(value) {}
        constexpr operator Value() const { return value_; }
        // Holds Value and not ReportReason, since the class is still incomplete here and cannot be
        // an array element; each element converts implicitly where a ReportReason is wanted.
        static constexpr std::array<Value, 5> allCases{offensive, sexual, harassment, spam, other};
        std::string_view rawValue() const;
        std::string_view title() const;
        static std::optional<ReportReason> fromRawValue(std::string_view raw);

      private:
        Value value_;
    };
    struct Failure : Error {
        enum class Kind { refused, transport, notSignedIn, notAvailable, noSuchCode, yourOwnInvite, notConfigured };
        Kind kind;
        std::string text; // for refused and transport; "" otherwise
        static Failure refused(std::string text);
        static Failure transport(std::string text);
        static Failure notSignedIn();
        static Failure notAvailable();
        static Failure noSuchCode();
        static Failure yourOwnInvite();
        static Failure notConfigured();
        bool operator==(const Failure&) const; // case and text; what() = the sentence shown

      private:
        // Private, so outside code builds a Failure through the named factories, of which only
        // refused and transport accept a text.
        Failure(Kind kind, std::string text, std::string description);
    };

    static std::string connection(std::string_view of);
    static bool isWayBack(std::string_view id);
    static std::string shelf(std::string_view forLink, std::string_view label);
    static std::optional<std::string> code(std::string_view in);
    static std::vector<std::vector<SyncRecord>> batches(const std::vector<SyncRecord>& of, std::int64_t limit);

    // The server's linking requests.
    struct Joined {
        // Each field can be absent on its own, so check the one you need.
        std::optional<std::string> id, label, back;
    };
    struct Outcome {
        // Neither count has a default initialiser; use braces, since a plain "Outcome o;" leaves
        // both indeterminate.
        std::int64_t sent, skipped;
    };
    static std::optional<FamilyClient> make(std::string_view endpoint, const std::optional<std::string>& accessCode,
                                            HTTPTransport call);
    const std::string& endpoint() const;
    // A default stop token has no stop state, so a call made without one cannot be cancelled
    // through it.
    Invite invite(std::string_view label, const AccountSession::Token& session, Date now,
                  std::stop_token stop = {}) const;
    Joined join(std::string_view code, const std::optional<std::string>& label, const AccountSession::Token& session,
                std::stop_token stop = {}) const;
    Links links(const AccountSession::Token& session, std::stop_token stop = {}) const;
    void remove(std::string_view id, const AccountSession::Token& session, std::stop_token stop = {}) const;
    Outcome send(const std::vector<SyncRecord>& records, std::string_view to, const AccountSession::Token& session,
                 std::stop_token stop = {}) const;
    void report(ReportReason reason, const std::optional<std::string>& link,
                const std::optional<std::string>& headword, const std::optional<std::string>& content,
                const std::optional<std::string>& detail, const AccountSession::Token& session,
                std::stop_token stop = {}) const;

  private:
    FamilyClient(std::string endpoint, std::optional<std::string> accessCode, HTTPTransport call);
    std::string endpoint_;
    std::optional<std::string> accessCode_;
    HTTPTransport call_;
};

} // namespace quillmere
