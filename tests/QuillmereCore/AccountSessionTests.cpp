/*
 * Checks how an account session's token is turned into stored text, read back and judged against
 * its expiry. The token tests encode and decode without a store. The fixture test writes encoded
 * tokens to a keychain slot over in-memory items and reads them through AccountSession::current,
 * passing the time in, so no result depends on the clock. A session that is missing, expired,
 * damaged or unreachable reads as nullopt there, not as an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "QuillmereCore/AccountSession.hpp"

using quillmere::AccountSession;
using quillmere::Date;
using quillmere::KeychainStore;
using quillmere::MemoryKeychainItems;
using Token = quillmere::AccountSession::Token;

namespace {

// A quarter second is exact in binary, so this instant has a fraction that loses nothing as a
// double.
const Date now = Date::fromSecondsSinceReferenceDate(789'000'000.25);

struct AccountSessionFixture : ::testing::Test {
    std::shared_ptr<MemoryKeychainItems> items = std::make_shared<MemoryKeychainItems>();
    // Built from items, so it must stay declared after it. Tests keep items to count entries or
    // make the store unavailable behind the slot.
    KeychainStore slot = KeychainStore::slot("com.example.session", "account", items);
};

} // namespace

TEST(AccountSessionToken, StoredFormIsCompactWithReferenceDateSeconds) {
    Token token{"tok\"en", "user-1", Date::fromSecondsSinceReferenceDate(12.5)};
    // Pins the key order, the absence of spaces and the escaped quote, not just equivalent JSON.
    EXPECT_EQ(token.encoded(), R"({"token":"tok\"en","userID":"user-1","expiresAt":12.5})");

    // Fractions survive exactly.
    Token precise{"t", "u", Date::fromSecondsSince1970(1'767'225'600.123456789)};
    auto decoded = Token::decoded(*precise.encoded());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, precise);
    EXPECT_EQ(decoded->expiresAt.secondsSinceReferenceDate(), precise.expiresAt.secondsSinceReferenceDate());
}

TEST(AccountSessionToken, DecodingRequiresAllThreeFieldsOfTheRightTypes) {
    struct Case {
        const char* json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"token":"t","userID":"u","expiresAt":100})", true},
        {R"({"expiresAt":100.5,"extra":[1],"userID":"u","token":"t"})", true},
        {R"({"token":"t","expiresAt":100})", false},
        {R"({"token":"t","userID":"u","expiresAt":"2030-01-01T00:00:00Z"})", false},
        {R"({"token":"t","userID":null,"expiresAt":100})", false},
        {R"({"token":7,"userID":"u","expiresAt":100})", false},
        {R"([{"token":"t","userID":"u","expiresAt":100}])", false},
        {R"({"token":"t","userID":"u","expiresAt":100)", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Token::decoded(c.json).has_value(), c.decodes) << c.json;
}

TEST(AccountSessionToken, WhatCannotBeStoredIsNotEncoded) {
    EXPECT_FALSE((Token{"t", "u", Date::fromSecondsSinceReferenceDate(std::nan(""))}.encoded()));
    EXPECT_FALSE(
        (Token{"t", "u", Date::fromSecondsSinceReferenceDate(std::numeric_limits<double>::infinity())}
             .encoded()));
    // The byte 0xFF cannot occur in UTF-8, so this token has no JSON text form.
    EXPECT_FALSE((Token{"t\xFF", "u", now}.encoded()));
}

TEST(AccountSessionToken, ValidOnlyStrictlyBeforeExpiry) {
    Token token{"t", "u", now};
    EXPECT_FALSE(token.isValid(now));
    EXPECT_FALSE(token.isValid(now + 1));
    EXPECT_TRUE(token.isValid(now - 0.001));
}

TEST_F(AccountSessionFixture, CurrentReadsOnlyAValidSession) {
    EXPECT_EQ(AccountSession::current(slot, now), std::nullopt);

    Token token{"secret-token", "user-1", now + 3600};
    slot.write(*token.encoded());
    EXPECT_EQ(AccountSession::current(slot, now), token);

    // At and after the expiry the session reads as none, every time, and stays stored.
    EXPECT_EQ(AccountSession::current(slot, now + 3600), std::nullopt);
    // A second expired read would show it if the first had changed the outcome.
    EXPECT_EQ(AccountSession::current(slot, now + 7200), std::nullopt);
    EXPECT_EQ(items->count(), 1u);
    EXPECT_EQ(AccountSession::current(slot, now), token);

    // The third sample is well-formed JSON with a future expiry but has no userID.
    for (const char* damaged : {"{}", "not json", R"({"token":"t","expiresAt":1e9})"}) {
        slot.write(damaged);
        EXPECT_EQ(AccountSession::current(slot, now), std::nullopt) << damaged;
    }
    // A good token goes back first, so the nullopt below can come only from the store being
    // unavailable.
    slot.write(*token.encoded());
    items->available(false);
    EXPECT_EQ(AccountSession::current(slot, now), std::nullopt);
}

TEST(AccountSession, SessionSlotIsMadeOnce) {
    const KeychainStore& slot = AccountSession::keychain();
    EXPECT_EQ(slot.service(), "com.tarrowind.Quillmere.session");
    EXPECT_EQ(slot.account(), "account-session");
    // Compares addresses, so an equal second object would fail.
    EXPECT_EQ(&AccountSession::keychain(), &slot);
}
