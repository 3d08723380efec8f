/*
 * Checks the dictionary's value types, its errors, the base client's default methods, the mock
 * client and the per-thread cancellation token. Entries and senses compare field by field with
 * text taken as canonically equal, and the client tests lean on that to compare whole answers. The
 * base class routes lookups with a context, and previews, back to the one-word lookup, so
 * EchoClient overrides only that. The mock is asked from several threads at once to show that one
 * const client can serve them all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "QuillmereCore/DictionaryClient.hpp"

using namespace quillmere;

namespace {

DictionarySense sense(std::string id, std::string definition) {
    return DictionarySense{std::move(id), "noun", std::move(definition), std::nullopt, {}, {}, std::nullopt};
}

DictionaryEntry entry(std::string headword, std::vector<DictionarySense> senses = {}) {
    return DictionaryEntry{std::move(headword), std::nullopt, std::nullopt,
                           std::move(senses),   std::nullopt, false};
}

// Returns the error that a lookup raises so that tests can compare it. ADD_FAILURE records the
// failure and goes on, while FAIL returns without a value and wouldn't compile in a function that
// has a result.
DictionaryError thrown(const DictionaryClient& client, std::string_view word) {
    try {
        client.lookup(word);
    } catch (const DictionaryError& error) {
        return error;
    }
    ADD_FAILURE() << "no error for " << word;
    return DictionaryError::transport("none");
}

// Answers every word with an entry that names the word, so defaults can be told apart from overrides.
class EchoClient : public DictionaryClient {
  public:
    using DictionaryClient::lookup;
    DictionaryEntry lookup(std::string_view word) const override {
        ++calls;
        return entry(std::string(word));
    }
    mutable std::atomic<int> calls{0};
};

} // namespace

TEST(DictionaryEntry, CleanTrimsDropsBlanksAndDeduplicatesIgnoringCase) {
    struct Case {
        std::optional<std::vector<std::string>> in;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases{
        {std::nullopt, {}},
        {std::vector<std::string>{}, {}},
        {std::vector<std::string>{"", "  ", "\n\t"}, {}},
        {std::vector<std::string>{"  Happy ", "happy", "glad", ""}, {"Happy", "glad"}},
        // Canonically equal spellings and case-only differences collapse onto the first.
        {std::vector<std::string>{"Caf\u00E9", "CAFE\u0301", "cafe"}, {"Caf\u00E9", "cafe"}},
        {std::vector<std::string>{"b", "a", "B", "c"}, {"b", "a", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DictionaryEntry::clean(c.in), c.out);
}

// Each step starts from an equal copy and changes one field, so an inequality can come only from
// that field.
TEST(DictionaryEntry, EqualityComparesEveryFieldCanonically) {
    auto a = sense("run#0", "to move fast");
    auto b = a;
    EXPECT_EQ(a, b);
    b.note = "informal";
    EXPECT_NE(a, b);
    b = a;
    b.antonyms = {"walk"};
    EXPECT_NE(a, b);
    b = a;
    b.example = "";
    EXPECT_NE(a, b); // an empty example is not an absent one

    // One text uses a single code point for the accented letter and the other a plain e plus a
    // combining accent. They must compare equal in the id as well as in the definition.
    auto composed = sense("caf\u00E9#0", "a small r\u00E9staurant");
    auto decomposed = sense("cafe\u0301#0", "a small re\u0301staurant");
    EXPECT_EQ(composed, decomposed);

    auto e = entry("run", {a});
    auto f = e;
    EXPECT_EQ(e, f);
    f.isRanked = true;
    EXPECT_NE(e, f);
    f = e;
    f.senses.push_back(a);
    EXPECT_NE(e, f);
    f = e;
    f.sourceURL = "https://example.org/run";
    EXPECT_NE(e, f);
}

// The texts are compared whole, so a change of wording has to be made here too. The payloads of
// transport, badResponse and decoding don't show in the messages, while notFound and misspelling
// quote theirs.
TEST(DictionaryError, MessagesWordForWord) {
    struct Case {
        DictionaryError error;
        std::string message;
    };
    const std::vector<Case> cases{
        {DictionaryError::notFound("gleam"),
         "No dictionary entry for \u201Cgleam\u201D. Check the spelling?"},
        {DictionaryError::misspelling("recieve", "receive"),
         "No dictionary entry for \u201Crecieve\u201D. The dictionary lists it as a misspelling of "
         "\u201Creceive\u201D."},
        {DictionaryError::transport("timed out"),
         "Couldn't reach the dictionary. Check your connection and try again."},
        {DictionaryError::badResponse(503), "The dictionary is having trouble right now. This is on their "
                                            "end, not yours \u2014 try again in a moment."},
        {DictionaryError::decoding("bad json"), "The dictionary returned something unexpected."},
        {DictionaryError::rateLimited(std::nullopt),
         "That's a lot of rewrites in a short time. Try again in a minute."},
        {DictionaryError::rateLimited("Slow down: 10 a minute."), "Slow down: 10 a minute."},
        {DictionaryError::emptyQuery(), "Type a word to look up."},
        {DictionaryError::notConfigured(),
         "Better definitions need a server address. Add one in Settings, or switch them off to use the plain "
         "dictionary."},
        {DictionaryError::unauthorized(), "Your server turned that request away. Check the access code in "
                                          "Settings matches the one you set on the "
                                          "server."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.error.what()), c.message);
        // Both kinds mean that the word itself has no entry; only a misspelling also carries a
        // suggestion.
        const bool missing = c.error.kind == DictionaryError::Kind::notFound ||
                             c.error.kind == DictionaryError::Kind::misspelling;
        EXPECT_EQ(c.error.isMissingWord(), missing) << c.message;
        EXPECT_EQ(c.error.suggestion().has_value(), c.error.kind == DictionaryError::Kind::misspelling);
    }
    EXPECT_EQ(DictionaryError::misspelling("recieve", "receive").suggestion(), "receive");
}

TEST(DictionaryError, EqualityIsSameCaseWithEqualPayloads) {
    EXPECT_EQ(DictionaryError::notFound("run"), DictionaryError::notFound("run"));
    EXPECT_NE(DictionaryError::notFound("run"), DictionaryError::notFound("ran"));
    EXPECT_NE(DictionaryError::notFound("run"), DictionaryError::misspelling("run", "ran"));
    EXPECT_NE(DictionaryError::misspelling("run", "ran"), DictionaryError::misspelling("run", "rune"));
    // Payloads that never reach the message still tell errors apart.
    EXPECT_NE(DictionaryError::badResponse(500), DictionaryError::badResponse(502));
    EXPECT_NE(DictionaryError::transport("a"), DictionaryError::transport("b"));
    EXPECT_NE(DictionaryError::transport("a"), DictionaryError::decoding("a"));
    // The second error spells out the very message that the first falls back on. They print alike
    // but must not be equal, so the comparison has to look at the payload and not at what().
    EXPECT_NE(
        DictionaryError::rateLimited(std::nullopt),
        DictionaryError::rateLimited("That's a lot of rewrites in a short time. Try again in a minute."));
    EXPECT_EQ(DictionaryError::emptyQuery(), DictionaryError::emptyQuery());
    EXPECT_EQ(DictionaryError::badResponse(418).statusCode(), 418);
    EXPECT_EQ(DictionaryError::notFound("x").word(), "x");
    EXPECT_EQ(DictionaryError::decoding("why").reason(), "why");
}

TEST(DictionaryClient, DefaultsComeBackToLookup) {
    EchoClient client;
    for (const std::optional<std::string>& context :
         {std::optional<std::string>{}, std::optional<std::string>{"A run."}}) {
        EXPECT_EQ(client.lookup("run", context), client.lookup("run"));
        EXPECT_EQ(client.preview("run", context), client.lookup("run"));
    }
    // Each of the two rounds makes four calls, two per comparison, and all of them end in the
    // one-word lookup: 2 * 4 = 8.
    EXPECT_EQ(client.calls.load(), 8);
}

TEST(MockDictionaryClient, AnswersNormalisedFormsAndBaseForms) {
    const auto run = entry("run", {sense("run#0", "to move fast")});
    const auto cafe = entry("caf\u00E9", {sense("caf\u00E9#0", "a small restaurant")});
    // This key is in decomposed form while the lookup below uses the composed one with a capital,
    // so the mock has to normalise its keys as well as the query.
    const MockDictionaryClient client({{"run", run}, {"cafe\u0301", cafe}});

    for (const char* word : {"run", "RUN", "  Run\n", "running", "runs"})
        EXPECT_EQ(client.lookup(word), run) << word;
    EXPECT_EQ(client.lookup("Caf\u00E9"), cafe);
    EXPECT_EQ(client.lookup("running", std::string("She was running.")), run);
    EXPECT_EQ(client.preview("runs", std::nullopt), run);

    EXPECT_EQ(thrown(client, "   "), DictionaryError::emptyQuery());
    // The error carries the trimmed, lowercase word, not the text as typed.
    EXPECT_EQ(thrown(client, "  Gleam "), DictionaryError::notFound("gleam"));
}

TEST(MockDictionaryClient, ConcurrentLookupsOnOneSharedClient) {
    std::map<std::string, DictionaryEntry> table;
    for (int i = 0; i < 50; ++i) {
        // The number keeps the words unique although the letters repeat after 26: i = 1 gives
        // "wordb1" and i = 27 gives "wordb27".
        const std::string word = "word" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
        table.emplace(word, entry(word, {sense(word + "#0", "meaning of " + word)}));
    }
    auto client = std::make_shared<const MockDictionaryClient>(table);
    std::atomic<int> answered{0}, missing{0};
    std::vector<std::jthread> workers;
    // t is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (const auto& [word, stored] : table) {
                    if (client->lookup(word) == stored) ++answered;
                    try {
                        // The suffix makes a word that the table lacks, even as a base form, so
                        // each of these lookups must throw.
                        client->lookup(word + "zz" + std::to_string(t));
                    } catch (const DictionaryError& error) {
                        if (error.kind == DictionaryError::Kind::notFound) ++missing;
                    }
                }
        });
    // Destroying the jthreads joins them, so the counters are final before they are read.
    workers.clear();
    EXPECT_EQ(answered.load(), 4 * 20 * 50);
    EXPECT_EQ(missing.load(), 4 * 20 * 50);
}

// A Scope installs a token for the current thread and puts the former one back when it ends. Only
// the inner source is stopped here, so once the inner scope closes the restored outer token must
// show no stop.
TEST(Cancellation, ScopeSetsAndRestoresTheThreadsToken) {
    EXPECT_FALSE(Cancellation::current().stop_possible());
    std::stop_source outer, inner;
    {
        Cancellation::Scope a(outer.get_token());
        {
            Cancellation::Scope b(inner.get_token());
            inner.request_stop();
            EXPECT_TRUE(Cancellation::current().stop_requested());
            // Another thread sees its own token, not this one.
            std::thread([] { EXPECT_FALSE(Cancellation::current().stop_possible()); }).join();
        }
        EXPECT_TRUE(Cancellation::current().stop_possible());
        EXPECT_FALSE(Cancellation::current().stop_requested());
    }
    // A default token has no stop source, so leaving the last scope makes stop_possible false
    // again.
    EXPECT_FALSE(Cancellation::current().stop_possible());
}
