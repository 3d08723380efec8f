/*
 * Checks how a chain of two dictionary clients divides the work: the primary is asked first, and
 * its dictionary error normally hands the same question to the fallback. When both fail, the tests
 * fix which of the two errors reaches the caller. Recording clients stand in for the members; each
 * gives one prepared entry or error and keeps the questions it was asked, so a test can also prove
 * that a member was left alone. The last test looks up nothing and inspects the types and
 * languages of the ready-made chains.
 */
#include "QuillmereCore/FallbackDictionaryClient.hpp"

#include <gtest/gtest.h>

#include "DictionaryFixtures.hpp"
#include "QuillmereCore/LiveDictionaryClient.hpp"
#include "QuillmereCore/WiktionaryClient.hpp"
#include "WebDictionaryFixtures.hpp"

namespace quillmere {
namespace {

using testing::errorOf;
using testing::makeEntry;
using testing::makeSense;
using testing::RecordingClient;

// Both entries share the word and the sense identifier and differ in part of speech and text, so
// comparing entries tells which member answered.
const DictionaryEntry primaryEntry = makeEntry("run", {makeSense("run#0", "verb", "Move fast.")});
const DictionaryEntry fallbackEntry = makeEntry("run", {makeSense("run#0", "noun", "A score.")});

TEST(FallbackDictionaryClientTests, AsksTheFallbackOnlyWhenThePrimaryFails) {
    auto primary = std::make_shared<RecordingClient>(primaryEntry);
    auto fallback = std::make_shared<RecordingClient>(fallbackEntry);
    FallbackDictionaryClient chain(primary, fallback);
    EXPECT_EQ(chain.lookup("run"), primaryEntry);
    // The count must still be zero here because the same fallback serves the second chain, where
    // exactly one question is expected.
    EXPECT_EQ(fallback->asked().size(), 0u);

    // preview reaches the members as a look-up with the same word and context.
    auto missing = std::make_shared<RecordingClient>(DictionaryError::notFound("run"));
    FallbackDictionaryClient second(missing, fallback);
    EXPECT_EQ(second.preview("run", std::string("We run.")), fallbackEntry);
    // Neither member sees a preview call, although the chain itself was asked for a preview.
    EXPECT_EQ(missing->previews.load() + fallback->previews.load(), 0);
    using Asked = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(missing->asked(), (Asked{{"run", "We run."}}));
    EXPECT_EQ(fallback->asked(), (Asked{{"run", "We run."}}));
    // The sentence went through the look-up that takes a context. Dropping it on the way to the
    // fallback would lose what the caller gave.
    EXPECT_EQ(fallback->contextLookups.load(), 1);
}

TEST(FallbackDictionaryClientTests, ChoosesTheErrorTheCallerSees) {
    // Each case lists the primary's error, the fallback's error and the one the caller sees. The
    // fallback's error wins, so rateLimited followed by badResponse(500) shows badResponse(500),
    // unless the primary reported a misspelling, whose suggestion would otherwise be lost.
    const auto misspelling = DictionaryError::misspelling("recieve", "receive");
    const std::vector<std::tuple<DictionaryError, DictionaryError, DictionaryError>> cases = {
        {DictionaryError::transport("offline"), DictionaryError::notFound("run"),
         DictionaryError::notFound("run")},
        {misspelling, DictionaryError::transport("offline"), misspelling},
        {DictionaryError::notFound("run"), misspelling, misspelling},
        {DictionaryError::rateLimited("Wait."), DictionaryError::badResponse(500),
         DictionaryError::badResponse(500)},
        {DictionaryError::unauthorized(), DictionaryError::decoding("x"), DictionaryError::decoding("x")},
    };
    for (const auto& [first, second, seen] : cases) {
        FallbackDictionaryClient chain(std::make_shared<RecordingClient>(first),
                                       std::make_shared<RecordingClient>(second));
        EXPECT_EQ(errorOf([&] { chain.lookup("run"); }), seen) << first.what() << " / " << second.what();
    }

    // An empty query ends the chain at the primary. The fallback here could answer with an entry,
    // so the error shows that it was not consulted.
    auto empty = std::make_shared<RecordingClient>(DictionaryError::emptyQuery());
    auto fallback = std::make_shared<RecordingClient>(fallbackEntry);
    FallbackDictionaryClient chain(empty, fallback);
    EXPECT_EQ(errorOf([&] { chain.lookup("  "); }), DictionaryError::emptyQuery());
    EXPECT_EQ(empty->asked().size(), 1u);
    EXPECT_TRUE(fallback->asked().empty());
}

// A client that fails with something other than a dictionary error.
struct BrokenClient : DictionaryClient {
    // Fails on each look-up without recording anything, which is enough for either place in a
    // chain.
    DictionaryEntry lookup(std::string_view) const override { throw std::runtime_error("broken"); }
};

TEST(FallbackDictionaryClientTests, OtherFailuresPassThrough) {
    auto fallback = std::make_shared<RecordingClient>(fallbackEntry);
    FallbackDictionaryClient chain(std::make_shared<BrokenClient>(), fallback);
    // The chain falls back on dictionary errors alone, so this exception reaches the caller and
    // the fallback stays unasked.
    EXPECT_THROW(chain.lookup("run"), std::runtime_error);
    EXPECT_TRUE(fallback->asked().empty());

    // A misspelling of the primary outlives any failure of the fallback.
    FallbackDictionaryClient misspelt(
        std::make_shared<RecordingClient>(DictionaryError::misspelling("a", "b")),
        std::make_shared<BrokenClient>());
    EXPECT_EQ(errorOf([&] { misspelt.lookup("a"); }), DictionaryError::misspelling("a", "b"));
}

// Gives null when the client is of another type, so the tests assert on the result before using
// it. The pointer owns nothing and is valid only while the chain or another owner keeps the client
// alive.
template <typename Client> const Client* as(const std::shared_ptr<const DictionaryClient>& client) {
    return dynamic_cast<const Client*>(client.get());
}

TEST(FallbackDictionaryClientTests, StandardChainsPerLanguage) {
    for (LearningLanguage language : LearningLanguage::allCases()) {
        FallbackDictionaryClient chain = FallbackDictionaryClient::standard(language);
        // For Portuguese, Dutch and Latin both members are Wiktionary clients; the other languages
        // start with the live client and keep Wiktionary as the fallback.
        const bool wiktionaryFirst = language == LearningLanguage::pt || language == LearningLanguage::nl ||
                                     language == LearningLanguage::la;
        if (wiktionaryFirst) {
            ASSERT_TRUE(as<WiktionaryClient>(chain.primary)) << language.code();
            EXPECT_EQ(as<WiktionaryClient>(chain.primary)->language, language);
        } else {
            ASSERT_TRUE(as<LiveDictionaryClient>(chain.primary)) << language.code();
            EXPECT_EQ(as<LiveDictionaryClient>(chain.primary)->language, language);
        }
        ASSERT_TRUE(as<WiktionaryClient>(chain.fallback));
        EXPECT_EQ(as<WiktionaryClient>(chain.fallback)->language, language);

        // Having no server of one's own must give the same arrangement as the overload that takes
        // just a language.
        FallbackDictionaryClient plain = FallbackDictionaryClient::standard(std::nullopt, language);
        // Dereferencing inside typeid yields the dynamic type of the client; without the star it
        // would compare the pointer types, which are equal anyway.
        EXPECT_EQ(typeid(*plain.primary), typeid(*chain.primary));
        EXPECT_TRUE(as<WiktionaryClient>(plain.fallback));
    }
    EXPECT_TRUE(as<LiveDictionaryClient>(FallbackDictionaryClient::standard().primary));
    // The chain is a temporary that lives until the end of this full expression, so the pointer
    // may be used here but not stored.
    EXPECT_EQ(as<LiveDictionaryClient>(FallbackDictionaryClient::standard().primary)->language,
              LearningLanguage::en);

    AIDictionaryClient server("https://defs.test", std::nullopt, {});
    server.language = LearningLanguage::fr;
    // A given server goes in front and the language's usual chain is nested whole as its fallback.
    // For French the order is the server, then the live client, then Wiktionary.
    FallbackDictionaryClient preferring = FallbackDictionaryClient::standard(server, LearningLanguage::fr);
    ASSERT_TRUE(as<AIDictionaryClient>(preferring.primary));
    EXPECT_EQ(as<AIDictionaryClient>(preferring.primary)->language, LearningLanguage::fr);
    const auto* inner = as<FallbackDictionaryClient>(preferring.fallback);
    ASSERT_TRUE(inner);
    EXPECT_TRUE(as<LiveDictionaryClient>(inner->primary));
    EXPECT_TRUE(as<WiktionaryClient>(inner->fallback));
}

} // namespace
} // namespace quillmere
