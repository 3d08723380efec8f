/*
 * Exercises the online dictionary client without a network: a scripted loader answers by URL and
 * records what was asked. A look-up goes from the typed word to its candidate base forms, to one
 * request per candidate until one is known, and then to decoding the JSON and folding its records
 * into a single entry. Failures on that path must surface as particular kinds of DictionaryError.
 * The closing tests cover the helpers around it: cleaning of received addresses, the request with
 * its redirect rule, and the service address a user may type.
 */
#include "QuillmereCore/LiveDictionaryClient.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/WebServiceAddress.hpp"
#include "WebDictionaryFixtures.hpp"

namespace quillmere {
namespace {

using testing::errorOf;
using testing::ScriptedLoad;
using Kind = DictionaryError::Kind;

constexpr const char* address = "https://dictionary.test";

// The word must arrive already percent-encoded, as nothing is escaped here. The result serves both
// as the key of a scripted answer and as the URL expected in the loader's record.
std::string entriesURL(std::string_view code, std::string_view encoded) {
    return std::string(address) + "/api/v2/entries/" + std::string(code) + "/" + std::string(encoded);
}

const char* houseAnswer = R"([{"word":"house","phonetic":"/haʊs/","meanings":[{"partOfSpeech":"noun",
    "definitions":[{"definition":"A building for living in.","example":" Our house is small. "}]}]}])";

// fake is declared before client because the client's initialiser calls fake.load(). Answers can
// still be added afterwards: the tests script them once the client exists.
class LiveDictionaryClientTests : public ::testing::Test {
  protected:
    ScriptedLoad fake;
    LiveDictionaryClient client{LearningLanguage::en, fake.load(), address};

    // Scripts the body for the fixed look-up "word", replacing an earlier one, so a test can call
    // this repeatedly. The headword inside the body need not be "word".
    DictionaryEntry answerOf(std::string body) {
        fake.answers[entriesURL("en", "word")] = {200, std::move(body)};
        return client.lookup("word");
    }
    // Same script as answerOf, for bodies that must fail: the look-up's error is returned instead
    // of an entry.
    DictionaryError errorFor(std::string body) {
        fake.answers[entriesURL("en", "word")] = {200, std::move(body)};
        return errorOf([&] { client.lookup("word"); });
    }
};

TEST_F(LiveDictionaryClientTests, TriesTheBaseFormsUntilTheServiceKnowsOne) {
    // Only "house" has an answer. The forms tried before it count as missing, which sends the
    // client on to the next candidate.
    fake.answers[entriesURL("en", "house")] = {200, houseAnswer};
    DictionaryEntry entry = client.lookup("  Houses ");
    EXPECT_EQ(entry.headword, "house");
    EXPECT_EQ(entry.phonetic, "/haʊs/");
    ASSERT_EQ(entry.senses.size(), 1u);
    EXPECT_EQ(entry.senses[0].id, "house#0");
    EXPECT_EQ(entry.senses[0].example, "Our house is small.");
    EXPECT_FALSE(entry.isRanked);

    // The expected requests are taken from the tokenizer rather than written out, so the test
    // holds whatever forms come before "house".
    const auto candidates = Tokenizer::lemmaCandidates("houses", LearningLanguage::en);
    const auto house = std::find(candidates.begin(), candidates.end(), "house");
    ASSERT_NE(house, candidates.end());
    std::vector<std::string> expected;
    // Runs up to and including "house": the client must stop at the first form that is known and
    // ask for none after it.
    for (auto it = candidates.begin(); it <= house; ++it)
        expected.push_back(entriesURL("en", *it));
    EXPECT_EQ(fake.urls(), expected);
}

TEST_F(LiveDictionaryClientTests, AsksTheLanguagesDictionaryWithTheWordEncodedOnce) {
    ScriptedLoad spanish;
    // The address ends in a slash here, which must not lead to a double slash before "api".
    LiveDictionaryClient client(LearningLanguage::es, spanish.load(), std::string(address) + "/");
    // No answer is scripted, so the look-up fails and errorOf absorbs the error; just the recorded
    // URL matters. Encoding twice would turn %C3 into %25C3.
    errorOf([&] { client.lookup("Café con leche"); });
    EXPECT_EQ(spanish.urls(), std::vector<std::string>{entriesURL("es", "caf%C3%A9%20con%20leche")});
}

TEST_F(LiveDictionaryClientTests, MapsStatusesAndLoaderFailures) {
    // Every candidate missing: the last candidate's notFound.
    const auto candidates = Tokenizer::lemmaCandidates("houses", LearningLanguage::en);
    // With several forms tried, the error names the last one and not the word that was typed.
    EXPECT_EQ(errorOf([&] { client.lookup("houses"); }), DictionaryError::notFound(candidates.back()));
    EXPECT_EQ(fake.urls().size(), candidates.size());

    // Any other status ends the look-up at once.
    ScriptedLoad failing;
    // The first candidate already gets a 500. A single recorded request shows that the other forms
    // are not tried after it.
    failing.answers[entriesURL("en", "houses")] = {500, "oops"};
    LiveDictionaryClient broken(LearningLanguage::en, failing.load(), address);
    EXPECT_EQ(errorOf([&] { broken.lookup("houses"); }), DictionaryError::badResponse(500));
    EXPECT_EQ(failing.urls().size(), 1u);

    // Whatever the loader throws is a transport failure, a dictionary error too.
    for (auto thrown : std::vector<std::function<void()>>{
             [] { throw DictionaryError::notFound("x"); },
             [] { throw HTTP::Failure(HTTP::Failure::Kind::timedOut, "Operation too slow."); },
             [] { throw 42; },
         }) {
        // A notFound thrown by the loader must not pass for a word the service lacks, and the
        // thrown int shows that errors outside std::exception are caught as well.
        LiveDictionaryClient throwing(
            LearningLanguage::en,
            [&](const std::string&, std::stop_token) -> HTTPResponse {
                thrown();
                return {};
            },
            address);
        EXPECT_EQ(errorOf([&] { throwing.lookup("house"); }).kind, Kind::transport);
    }

    // A response that is not HTTP goes on without a status check.
    LiveDictionaryClient custom(
        LearningLanguage::en,
        [](const std::string&, std::stop_token) {
            // No status at all, unlike the scripted answers with their 200. The body is decoded
            // just the same.
            return HTTPResponse{std::nullopt, houseAnswer};
        },
        address);
    EXPECT_EQ(custom.lookup("house").headword, "house");
}

TEST_F(LiveDictionaryClientTests, NothingToLookUpSendsNothing) {
    // Marks alone leave no word to ask for, so "!!!" is treated like blank input, before a request
    // is made.
    for (const char* word : {"", "   ", "\n\t", "!!!"})
        EXPECT_EQ(errorOf([&] { client.lookup(word); }), DictionaryError::emptyQuery()) << word;
    EXPECT_TRUE(fake.urls().empty());
}

TEST_F(LiveDictionaryClientTests, UnreadableAnswersAreDecodingFailures) {
    // One value of the wrong type, however deep, makes the whole answer unreadable; the good parts
    // around it are not salvaged. The nested brackets must end in an ordinary error and not
    // exhaust the stack.
    const std::vector<std::string> unreadable = {
        "not json",
        R"({"word":"word"})",                                    // not a list
        R"([{"phonetic":"x"}])",                                 // no word
        R"([{"word":7}])",                                       // word of another type
        R"(["word"])",                                           // a record that is not an object
        R"([{"word":"w","sourceUrls":["a",null]}])",             // a null in a list of texts
        R"([{"word":"w","meanings":[{"synonyms":[1]}]}])",       // a number in a list of texts
        R"([{"word":"w","meanings":{"partOfSpeech":"noun"}}])",  // meanings not a list
        R"([{"word":"w","meanings":[{"definitions":[null]}]}])", // a definition that is not an object
        "[{\"word\":\"w\xff\"}]",                                // invalid UTF-8
        R"([{"word":"w"}] trailing)",                            // trailing text
        R"([{"word":"w","x":NaN}])",                             // NaN
        std::string(10000, '[') + std::string(10000, ']'),       // very deep nesting
    };
    // The excerpt keeps a failure message short, since the last body is 20000 characters long.
    for (const auto& body : unreadable)
        EXPECT_EQ(errorFor(body).kind, Kind::decoding) << body.substr(0, 60);
    // Well-formed answers without a usable definition mean an unknown word, not a decoding
    // failure. The error names the word asked for, not the "w" of the record.
    EXPECT_EQ(errorFor("[]"), DictionaryError::notFound("word"));
    EXPECT_EQ(errorFor(R"([{"word":"w","meanings":[{"definitions":[{"definition":"  "}]}]}])"),
              DictionaryError::notFound("word"));
    // Nulls mean absent, unknown keys are ignored.
    EXPECT_EQ(answerOf(R"([{"word":"w","phonetic":null,"license":{"x":1},"meanings":[{"partOfSpeech":null,
        "definitions":[{"definition":"A thing.","example":null}]}]}])")
                  .senses.size(),
              1u);
}

TEST_F(LiveDictionaryClientTests, FoldsRecordsIntoOneEntryOfDistinctSenses) {
    // The first usable value wins across records: the empty phonetic text is skipped, "/later/"
    // comes too late, and the source is taken from the second record because the first has none.
    // Synonyms are trimmed, emptied of blanks and rid of repeats regardless of case, leaving
    // "Sprint" and "dash".
    DictionaryEntry entry = answerOf(R"([
        {"word":"Run","phonetics":[{"text":""},{"text":"/rʌn/","audio":"  //audio.test/run.mp3 "}],
         "meanings":[
            {"partOfSpeech":" noun\t","synonyms":["Sprint"," sprint ","","dash"],"antonyms":["walk"],
             "definitions":[{"definition":"  A fast pace. "},{"definition":"A score.","synonyms":[]}]},
            {"partOfSpeech":"verb","definitions":[{"definition":"A fast pace."}]},
            {"definitions":[{"definition":"Something else."}]},
            {"partOfSpeech":"   ","definitions":[{"definition":"More."}]}]},
        {"word":"run","phonetic":"/later/","sourceUrls":["https://wiki.test/run"],
         "meanings":[{"partOfSpeech":"noun","definitions":[{"definition":"a fast PACE."},
                                                         {"definition":"A fast pace."}]},
                     {"partOfSpeech":"Noun","definitions":[{"definition":"A fast pace."}]}]}])");
    EXPECT_EQ(entry.headword, "Run");
    EXPECT_EQ(entry.phonetic, "/rʌn/");
    EXPECT_EQ(entry.audioURL, "https://audio.test/run.mp3");
    EXPECT_EQ(entry.sourceURL, "https://wiki.test/run");
    std::vector<std::tuple<std::string, std::string, std::string>> senses;
    for (const auto& sense : entry.senses)
        senses.emplace_back(sense.id, sense.partOfSpeech, sense.definition);
    // Eight definitions give six senses. The two repeats under "noun" in the second record are
    // dropped, one of them differing in case alone. The part of speech is compared exactly, so
    // "Noun" makes a new sense. A missing or blank one becomes "other". Numbers are given to kept
    // senses, so they have no gaps.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"run#0", "noun", "A fast pace."}, {"run#1", "noun", "A score."},
        {"run#2", "verb", "A fast pace."}, {"run#3", "other", "Something else."},
        {"run#4", "other", "More."},       {"run#5", "Noun", "A fast pace."},
    };
    EXPECT_EQ(senses, expected);
    // A definition without synonyms inherits its meaning's list; an empty list of its own is kept.
    EXPECT_EQ(entry.senses[0].synonyms, (std::vector<std::string>{"Sprint", "dash"}));
    EXPECT_EQ(entry.senses[0].antonyms, std::vector<std::string>{"walk"});
    EXPECT_TRUE(entry.senses[1].synonyms.empty());
    EXPECT_EQ(entry.senses[1].antonyms, std::vector<std::string>{"walk"});
    EXPECT_EQ(entry.senses[0].note, std::nullopt);
}

// An escaped NUL would make two headwords or senses share a key once stored; every text stops there.
TEST_F(LiveDictionaryClientTests, TextsOfTheAnswerStopAtTheirFirstNUL) {
    DictionaryEntry entry = answerOf(R"([{"word":"Run\u0000ning","phonetic":"/rʌn/\u0000x",
        "meanings":[{"partOfSpeech":"noun\u0000x","synonyms":["dash\u0000x"],"antonyms":["walk\u0000x"],
            "definitions":[{"definition":"A fast pace.\u0000 Or not.","example":"Run!\u0000x"},
                           {"definition":"\u0000Nothing before the NUL."}]}]}])");
    EXPECT_EQ(entry.headword, "Run");
    EXPECT_EQ(entry.phonetic, "/rʌn/");
    ASSERT_EQ(entry.senses.size(), 1u);
    EXPECT_EQ(entry.senses[0],
              (DictionarySense{"run#0", "noun", "A fast pace.", "Run!", {"dash"}, {"walk"}, std::nullopt}));
}

TEST_F(LiveDictionaryClientTests, OnlyTheFirstAudioValueCounts) {
    // The blank first value settles the matter: the entry has no audio, although the second record
    // holds a good address.
    DictionaryEntry entry =
        answerOf(R"([{"word":"w","phonetics":[{"audio":"   "},{"audio":"https://a.test/w.mp3"}],
        "meanings":[{"definitions":[{"definition":"A thing."}]}]}])");
    EXPECT_EQ(entry.audioURL, std::nullopt);
    EXPECT_EQ(entry.phonetic, std::nullopt);
}

TEST(LiveDictionaryURLTests, NormalisesAddressesFromTheService) {
    // An address starting with // gets https, outer white space goes and inner spaces are encoded.
    // A percent sign is escaped only where no valid escape follows, so "100%" becomes "100%25"
    // while "%41" stays. Text without a scheme and host gives nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"//ssl.test/a.mp3", "https://ssl.test/a.mp3"},
        {" \thttps://a.test/b c.mp3\t", "https://a.test/b%20c.mp3"},
        {"https://a.test/caf\xC3\xA9.mp3", "https://a.test/caf%C3%A9.mp3"},
        {"https://a.test/100%.mp3", "https://a.test/100%25.mp3"},
        {"https://a.test/%41.mp3", "https://a.test/%41.mp3"},
        {"   ", std::nullopt},
        {"no address", std::nullopt},
        {"audio/run.mp3", std::nullopt},
    };
    for (const auto& [text, url] : cases)
        EXPECT_EQ(LiveDictionaryClient::normalizedURL(text), url) << text;
}

TEST(LiveDictionaryRequestTests, StandardRequestIsAPlainGETThatFollowsRedirects) {
    HTTPRequest request = LiveDictionaryClient::request("https://dictionary.test/api/v2/entries/en/run");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://dictionary.test/api/v2/entries/en/run");
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.body.empty());
    EXPECT_EQ(request.timeout, 15);
    EXPECT_TRUE(request.followsRedirects);
}

TEST(LiveDictionaryRequestTests, RedirectsOfALocalDictionaryStayOnItsSiteOrGoToHTTPS) {
    HTTPRequest request = LiveDictionaryClient::request("http://127.0.0.1:8080/api/v2/entries/en/run");
    // Asserted, not merely expected, because the calls below need the predicate to be set.
    ASSERT_TRUE(request.acceptsRedirect);
    // Same scheme, host and port: allowed over plain http. A change of port or host is accepted
    // only with https, as the three cases after this one show.
    EXPECT_TRUE(request.acceptsRedirect("http://127.0.0.1:8080/api/v2/entries/en/ran"));
    EXPECT_TRUE(request.acceptsRedirect("https://dictionary.test/run"));
    EXPECT_FALSE(request.acceptsRedirect("http://127.0.0.1:9090/run"));
    EXPECT_FALSE(request.acceptsRedirect("http://dictionary.test/run"));
}

TEST(WebServiceAddressTests, TypedAddressesBecomeSchemeHostAndPort) {
    // A bare host gets https, and one closing slash is dropped. Plain http passes for the local
    // machine alone, whose name is recognised in any case but returned as typed. A path or a query
    // is refused rather than cut off.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"dictionary.test", "https://dictionary.test"},
        {"  dictionary.test:8443/ ", "https://dictionary.test:8443"},
        {"https://dictionary.test/", "https://dictionary.test"},
        {"http://LOCALHOST:8080", "http://LOCALHOST:8080"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://dictionary.test", std::nullopt}, // never plain http to another machine
        {"ftp://dictionary.test", std::nullopt},
        {"https://dictionary.test/api", std::nullopt},
        {"https://dictionary.test/?x=1", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [typed, address] : cases)
        EXPECT_EQ(WebServiceAddress::normalized(typed), address) << typed;

    // Declared before defaults, so it is destroyed after it and the directory outlives the
    // settings object that uses it.
    filesystem::RemoveOnExit folder(filesystem::createPrivateDirectory());
    UserDefaults defaults(folder.path() / "defaults.json");
    // Nothing is stored yet, so the fallback comes back.
    EXPECT_EQ(WebServiceAddress::setting(LiveDictionaryClient::addressKey, "https://public.test", defaults),
              "https://public.test");
    // Stored as a user might type it; the scheme is added when the setting is read.
    defaults.set("mirror.test", LiveDictionaryClient::addressKey);
    EXPECT_EQ(WebServiceAddress::setting(LiveDictionaryClient::addressKey, "https://public.test", defaults),
              "https://mirror.test");
    // A stored address that normalized refuses counts as not set. The fallback is returned, not
    // the plain http address and not the earlier mirror.
    defaults.set("http://mirror.test", LiveDictionaryClient::addressKey);
    EXPECT_EQ(WebServiceAddress::setting(LiveDictionaryClient::addressKey, "https://public.test", defaults),
              "https://public.test");
}

} // namespace
} // namespace quillmere
