/*
 * Keeps the sign-in session as JSON text in a keychain slot and reads it back. save encodes before
 * it writes; current reads, decodes and then checks the expiry, and a failure at any of these
 * steps gives none. Both work on the shared slot from keychain, unless current is handed another
 * one.
 */
#include "QuillmereCore/AccountSession.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace quillmere {

std::optional<std::string> AccountSession::Token::encoded() const {
    double seconds = expiresAt.secondsSinceReferenceDate();
    // JSON has no infinity or NaN; writing null would store a session that can never be read back.
    if (!std::isfinite(seconds)) return std::nullopt;
    nlohmann::ordered_json object;
    object["token"] = token;
    object["userID"] = userID;
    object["expiresAt"] = seconds;
    // dump throws on text that is not UTF-8, which is turned into none here so that save never
    // reaches the write.
    try {
        return object.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<AccountSession::Token> AccountSession::Token::decoded(std::string_view json) {
    // The false switches off parse exceptions; malformed text gives a discarded value, tested on
    // the next line.
    auto object = nlohmann::json::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto token = object.find("token");
    auto userID = object.find("userID");
    auto expiresAt = object.find("expiresAt");
    if (token == object.end() || !token->is_string()) return std::nullopt;
    if (userID == object.end() || !userID->is_string()) return std::nullopt;
    if (expiresAt == object.end() || !expiresAt->is_number()) return std::nullopt;
    return Token{token->get<std::string>(), userID->get<std::string>(),
                 Date::fromSecondsSinceReferenceDate(expiresAt->get<double>())};
}

const KeychainStore& AccountSession::keychain() {
    // A function-local static is initialised once, on first use, even when several threads arrive
    // together.
    static const KeychainStore slot =
        KeychainStore::slot("com.tarrowind.Quillmere.session", "account-session");
    return slot;
}

std::optional<AccountSession::Token> AccountSession::current(Date now) {
    return current(keychain(), now);
}

std::optional<AccountSession::Token> AccountSession::current(const KeychainStore& in, Date now) {
    auto text = in.read();
    if (!text) return std::nullopt;
    auto token = Token::decoded(*text);
    if (!token || !token->isValid(now)) return std::nullopt;
    return token;
}

void AccountSession::save(const Token& token) {
    auto json = token.encoded();
    if (!json) return;
    keychain().write(*json);
}

void AccountSession::clear() {
    keychain().remove();
}

} // namespace quillmere
