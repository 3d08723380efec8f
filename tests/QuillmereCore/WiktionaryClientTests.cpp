/*
 * Checks how definition answers become a dictionary entry or a typed error. A test stores a status
 * and body under the URL it expects the client to ask, runs a look-up, and then compares the entry
 * or error, and in places the list of requested URLs. The last two tests bypass the scripted
 * loader and call the static parsing and request functions directly.
 */
#include "QuillmereCore/WiktionaryClient.hpp"

#include <gtest/gtest.h>

#include "QuillmereCore/Tokenizer.hpp"
#include "WebDictionaryFixtures.hpp"

namespace quillmere {
namespace {

using testing::errorOf;
using testing::ScriptedLoad;
using Kind = DictionaryError::Kind;

constexpr const char* address = "https://wiki.test";

std::string definitionURL(std::string_view encoded) {
    return std::string(address) + "/api/rest_v1/page/definition/" + std::string(encoded);
}

class WiktionaryClientTests : public ::testing::Test {
  protected:
    // Must stay above client: members are initialised in declaration order, and client's
    // initialiser calls fake.load().
    ScriptedLoad fake;
    WiktionaryClient client{LearningLanguage::en, fake.load(), address};

    DictionaryEntry answerOf(std::string body) {
        fake.answers[definitionURL("word")] = {200, std::move(body)};
        return client.lookup("word");
    }
    // Replaces the stored answer on each call, so a loop can try many bodies on one client.
    DictionaryError errorFor(std::string body) {
        fake.answers[definitionURL("word")] = {200, std::move(body)};
        return errorOf([&] { client.lookup("word"); });
    }
};

TEST_F(WiktionaryClientTests, KeepsTheStudyLanguagesBlockAsPlainText) {
    // Six English definitions become three senses. The text "ok" is too short, one item has no
    // definition, and "A UNIT of language." repeats the first sense apart from case. Ids count the
    // kept senses, so the last one is word#2 and not word#5.
    DictionaryEntry entry = answerOf(R"({
        "fr":[{"partOfSpeech":"Noun","definitions":[{"definition":"un mot"}]}],
        "en":[
          {"partOfSpeech":"Noun","language":"English","definitions":[
            {"definition":"A <b>unit</b> of language.<ol><li>A sub-sense.</li></ol>",
             "examples":["<i></i>","  ","The <b>word</b> was said."]},
            {"definition":"<a href=\"x\">ok</a>"},
            {"examples":["no definition"]},
            {"definition":"A promise."}]},
          {"partOfSpeech":"noun","definitions":[{"definition":"A <i>UNIT</i> of language."}]},
          {"definitions":[{"definition":"Something without a part of speech."}]}]})");
    EXPECT_EQ(entry.headword, "word");
    EXPECT_EQ(entry.phonetic, std::nullopt);
    EXPECT_EQ(entry.audioURL, std::nullopt);
    EXPECT_EQ(entry.sourceURL, "https://wiki.test/wiki/word");
    EXPECT_FALSE(entry.isRanked);
    ASSERT_EQ(entry.senses.size(), 3u);
    EXPECT_EQ(entry.senses[0].id, "word#0");
    EXPECT_EQ(entry.senses[0].partOfSpeech, "noun");
    EXPECT_EQ(entry.senses[0].definition, "A unit of language.");
    // The first two examples are blank once markup and spaces are gone, so the third is taken.
    EXPECT_EQ(entry.senses[0].example, "The word was said.");
    EXPECT_EQ(entry.senses[1].definition, "A promise.");
    EXPECT_EQ(entry.senses[1].example, std::nullopt);
    EXPECT_EQ(entry.senses[2].id, "word#2");
    EXPECT_EQ(entry.senses[2].partOfSpeech, "other");
    EXPECT_TRUE(entry.senses[2].synonyms.empty());
    // The word itself had an answer, so no base form was asked for.
    EXPECT_EQ(fake.urls(), std::vector<std::string>{definitionURL("word")});
}

// An escaped NUL in the answer ends its text there, before any markup is read.
TEST_F(WiktionaryClientTests, TextsOfTheAnswerStopAtTheirFirstNUL) {
    // The raw string passes the escape on as six plain characters, and the NUL appears once the
    // JSON is parsed. A real NUL in the literal would cut the body short on its way into
    // std::string.
    DictionaryEntry entry = answerOf(R"({"en":[{"partOfSpeech":"Noun\u0000x","definitions":[
        {"definition":"A <b>unit</b> of language.\u0000<i>tail</i>","examples":["The word.\u0000x"]}]}]})");
    ASSERT_EQ(entry.senses.size(), 1u);
    EXPECT_EQ(entry.senses[0].partOfSpeech, "noun");
    EXPECT_EQ(entry.senses[0].definition, "A unit of language.");
    EXPECT_EQ(entry.senses[0].example, "The word.");
}

TEST_F(WiktionaryClientTests, AnswersWithoutTheLanguageAreNotFound) {
    // The last body does have an English block, but "ab" is too short to be kept, and a block
    // without senses counts as not found.
    for (const char* body : {R"({"fr":[{"definitions":[{"definition":"un mot"}]}]})", "{}", R"({"en":[]})",
                             R"({"en":[{"definitions":[{"definition":"ab"}]}]})"})
        EXPECT_EQ(errorFor(body), DictionaryError::notFound("word")) << body;
}

TEST_F(WiktionaryClientTests, UnreadableAnswersAreDecodingFailures) {
    // Blocks of other languages are checked too: "fr" holding an object fails here, while "fr"
    // holding a list is merely not found above. A language field may be absent but not a boolean,
    // and text after a complete document fails as well.
    for (const char* body : {"[]", "not json", R"({"fr":{"partOfSpeech":"x"}})", R"({"en":[["x"]]})",
                             R"({"en":[{"definitions":[{"definition":3}]}]})",
                             R"({"en":[{"definitions":[{"definition":"A thing.","examples":[null]}]}]})",
                             R"({"en":[{"language":false}]})", R"({"en":[]} {})"})
        EXPECT_EQ(errorFor(body).kind, Kind::decoding) << body;
}

TEST_F(WiktionaryClientTests, MisspellingNoticesNameTheSpellingAndEndTheLookUp) {
    // The first candidate's notice ends the look-up: its base forms are never asked.
    fake.answers[definitionURL("recieves")] = {
        200, R"({"en":[{"partOfSpeech":"Verb","definitions":[{"definition":"Misspelling of <a>receives</a>."},
                                                             {"definition":"short"}]}]})"};
    EXPECT_EQ(errorOf([&] { client.lookup("recieves"); }),
              DictionaryError::misspelling("recieves", "receives"));
    EXPECT_EQ(fake.urls().size(), 1u);

    // A real definition of 30 characters or more makes it an entry.
    fake.answers[definitionURL("recieves")] = {
        200, R"({"en":[{"partOfSpeech":"Verb","definitions":[{"definition":"Misspelling of <a>receives</a>."},
                   {"definition":"A definition that is long enough to count."}]}]})"};
    // The second definition has 42 characters and so lifts the notice. The notice itself then
    // stays as a sense, which makes two.
    EXPECT_EQ(client.lookup("recieves").senses.size(), 2u);
}

TEST_F(WiktionaryClientTests, MapsStatusesAndTriesBaseForms) {
    // Nothing is scripted here, so each candidate is asked once and misses. The error names the
    // last candidate, not the word that was typed.
    const auto candidates = Tokenizer::lemmaCandidates("houses", LearningLanguage::en);
    EXPECT_EQ(errorOf([&] { client.lookup("houses"); }), DictionaryError::notFound(candidates.back()));
    EXPECT_EQ(fake.urls().size(), candidates.size());

    // A 503 says nothing about whether the word exists, so it ends the look-up at once instead of
    // moving on to the base forms.
    ScriptedLoad failing;
    failing.answers[definitionURL("houses")] = {503, ""};
    WiktionaryClient broken(LearningLanguage::en, failing.load(), address);
    EXPECT_EQ(errorOf([&] { broken.lookup("houses"); }), DictionaryError::badResponse(503));
    EXPECT_EQ(failing.urls().size(), 1u);

    // Whatever the loader throws is reported as a transport error, even a DictionaryError; passed
    // through unchanged, this one would read as a missing word.
    WiktionaryClient throwing(
        LearningLanguage::en,
        [](const std::string&, std::stop_token) -> HTTPResponse { throw DictionaryError::notFound("x"); },
        address);
    EXPECT_EQ(errorOf([&] { throwing.lookup("house"); }).kind, Kind::transport);
    EXPECT_EQ(errorOf([&] { client.lookup("  "); }), DictionaryError::emptyQuery());
}

TEST_F(WiktionaryClientTests, PageLinksAreValidEncodedURLs) {
    const char* body = R"({"en":[{"definitions":[{"definition":"Some definition."}]}]})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ice cream", "https://wiki.test/wiki/ice%20cream"},
        {"caf\xC3\xA9", "https://wiki.test/wiki/caf%C3%A9"},
        {"what?#100%", "https://wiki.test/wiki/what%3F%23100%25"},
        {"AC/DC", "https://wiki.test/wiki/AC/DC"},
    };
    for (const auto& [headword, link] : cases) {
        // The base ends in a slash here, yet the links have a single one before "wiki". Space,
        // non-ASCII bytes, "?", "#" and "%" are percent-encoded, while the slash in AC/DC stays.
        auto entry = WiktionaryClient::entry(body, LearningLanguage::en, headword, "https://wiki.test/");
        ASSERT_TRUE(entry) << headword;
        EXPECT_EQ(entry->sourceURL, link);
        EXPECT_EQ(entry->headword, headword);
    }
}

TEST(WiktionaryRequestTests, StandardRequestCarriesTheUserAgent) {
    HTTPRequest request = WiktionaryClient::request("https://wiki.test/api/rest_v1/page/definition/run");
    EXPECT_EQ(request.method, "GET");
    // Compares the whole list, so an additional header fails the test too.
    EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                   {"User-Agent", "Quillmere/0.1 (vocabulary app)"}}));
    EXPECT_EQ(request.timeout, 15);
    EXPECT_TRUE(request.followsRedirects);
}

} // namespace
} // namespace quillmere
