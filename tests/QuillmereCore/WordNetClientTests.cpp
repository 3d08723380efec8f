/*
 * Tests the guessing of base forms and the look-up in a sorted text extract, where a line holds a
 * word, a tab and its sense records. A look-up trims and lower-cases the word, then tries its
 * candidate forms in order until one has a usable sense; that form becomes the headword. Most
 * tests write a small extract into a fixture bundle and open a client on it. The last one reads
 * the extract in the resource bundle and is skipped when there is none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FixtureBundle.hpp"
#include "QuillmereCore/WordNetClient.hpp"

using quillmere::DictionaryEntry;
using quillmere::DictionaryError;
using quillmere::DictionarySense;
using quillmere::WordNetClient;

namespace {

// RS stands between sense records and US between the fields of one. As separate std::string
// constants they can be joined to literals with +, and they avoid a trap: in "\x1Eexample" the
// escape would also swallow the "e", which is a hex digit.
const std::string RS = "\x1E";
const std::string US = "\x1F";

// The fields are part of speech, definition, example and comma-separated synonyms, in that order.
// Trailing ones may be left out, as most calls here do.
std::string record(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += (i ? US : "") + fields[i];
    return out;
}

// A client over an extract written into a fixture bundle.
struct Extract {
    explicit Extract(const std::string& contents)
        : bundle({{"wordnet.txt", contents}}) {}
    // Loads the file anew on each call. With mapping false the file is opened without a memory
    // map, which lets a test compare both ways of reading.
    WordNetClient client(bool mapping = true) const {
        auto file = WordNetClient::File::load(bundle.folder() / "wordnet.txt", mapping);
        EXPECT_TRUE(file);
        return WordNetClient(file);
    }
    FixtureBundle bundle;
};

// Returns the error that the look-up throws. If the word is found after all, it records a failure
// and returns a decoding error, a kind that no caller expects, so the caller's own check fails as
// well.
DictionaryError failure(const WordNetClient& client, const std::string& word) {
    try {
        client.lookup(word);
    } catch (const DictionaryError& error) {
        return error;
    }
    ADD_FAILURE() << word << " was found";
    return DictionaryError::decoding("found");
}

std::vector<std::string> ids(const DictionaryEntry& entry) {
    std::vector<std::string> out;
    for (const auto& sense : entry.senses)
        out.push_back(sense.id);
    return out;
}

} // namespace

TEST(WordNetClient, CandidateForms) {
    struct Case {
        std::string word;
        std::vector<std::string> forms;
    };
    // The word itself comes first, then what is left after taking off an ending. "running" gives
    // "runn", the same with an "e", and "run" with the double consonant reduced. "flies" tries
    // "fly" before the plain cuts "fli" and "flie", and "wolves" tries "f" and "fe" before them.
    // "is" is too short to lose its "s".
    const std::vector<Case> cases{
        {"running", {"running", "runn", "runne", "run"}},
        {"flies", {"flies", "fly", "fli", "flie"}},
        {"wolves", {"wolves", "wolf", "wolfe", "wolv", "wolve"}},
        {"is", {"is"}},
        {"seeing", {"seeing", "see", "seee"}},
        {"boxes", {"boxes", "box", "boxe"}},
        {"churches", {"churches", "church", "churche"}},
        {"stopped", {"stopped", "stopp", "stoppe", "stop"}},
        {"quickly", {"quickly", "quick"}},
        {"biggest", {"biggest", "bigg", "bigge", "big"}},
        {"caf\xC3\xA9s", {"caf\xC3\xA9s", "caf\xC3\xA9"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WordNetClient::candidates(c.word), c.forms) << c.word;
}

TEST(WordNetClient, AStemThatWouldHaveDoubledItsConsonantTriesItsEFirst) {
    struct Case {
        std::string word;
        std::vector<std::string> forms;
    };
    // Taking "ed" off "cared" leaves "car": one vowel between single consonants, which English
    // would have doubled to "carred". The missing double letter points to a silent "e", so "care"
    // goes before "car". The "y" in "rhymed" counts as a vowel, and the "u" after "q" in "quoted"
    // does not.
    const std::vector<Case> cases{
        {"cared", {"cared", "care", "car"}},
        {"hating", {"hating", "hate", "hat"}},
        {"dined", {"dined", "dine", "din"}},
        {"hoping", {"hoping", "hope", "hop"}},
        {"later", {"later", "late", "lat"}},
        {"finest", {"finest", "fine", "fin"}},
        {"hopes", {"hopes", "hope", "hop"}},
        {"quoted", {"quoted", "quote", "quot"}},
        {"typed", {"typed", "type", "typ"}},
        {"rhymed", {"rhymed", "rhyme", "rhym"}},
        // A doubled consonant, two vowels, a consonant cluster, a final w, x or y, or a longer stem whose
        // stress the spelling does not show: the bare stem first.
        {"hopped", {"hopped", "hopp", "hoppe", "hop"}},
        {"reading", {"reading", "read", "reade"}},
        {"walked", {"walked", "walk", "walke"}},
        {"fixed", {"fixed", "fix", "fixe"}},
        {"showing", {"showing", "show", "showe"}},
        {"played", {"played", "play", "playe"}},
        {"buses", {"buses", "bus", "buse"}},
        {"tampered", {"tampered", "tamper", "tampere"}},
        {"visiting", {"visiting", "visit", "visite"}},
        {"severed", {"severed", "sever", "severe"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WordNetClient::candidates(c.word), c.forms) << c.word;

    // Both members of each pair, car and care, hop and hope, are in the extract, so the order of
    // the candidates alone decides which one is found. The lines are in ascending key order, as
    // the binary search needs.
    const std::string data = "car\t" + record({"noun", "a motor vehicle"}) + "\n" + "care\t" +
                             record({"verb", "feel concern or interest"}) + "\n" + "hop\t" +
                             record({"verb", "jump lightly"}) + "\n" + "hope\t" +
                             record({"verb", "expect and wish"}) + "\n";
    Extract extract(data);
    const auto client = extract.client();
    EXPECT_EQ(client.lookup("cared").headword, "care");
    EXPECT_EQ(client.lookup("cares").headword, "care");
    EXPECT_EQ(client.lookup("hoping").headword, "hope");
    // The extract has no "hopping", "hopp" or "hoppe", so the fourth candidate is the one that
    // matches.
    EXPECT_EQ(client.lookup("hopping").headword, "hop");
    EXPECT_EQ(client.lookup("cars").headword, "car");
}

TEST(WordNetClient, EmptyWordsAndAMissingExtract) {
    // A null file is a valid state in which words are simply not found. The blank word is
    // recognised before the file matters, hence emptyQuery and not notFound.
    const WordNetClient missing(nullptr);
    EXPECT_EQ(failure(missing, " \n\t ").kind, DictionaryError::Kind::emptyQuery);
    auto notFound = failure(missing, "  Zebra ");
    EXPECT_EQ(notFound.kind, DictionaryError::Kind::notFound);
    // The error keeps the word as typed, with its spaces and capital, although the search uses the
    // trimmed lower-case form.
    EXPECT_EQ(notFound.word(), "  Zebra ");

    FixtureBundle empty;
    EXPECT_EQ(WordNetClient::load(empty.bundle()), nullptr);
    EXPECT_EQ(WordNetClient::load(std::nullopt), nullptr);
    // A file of zero bytes must still load, even with mapping asked for: client() expects a
    // non-null file. It then behaves like an extract without the word.
    Extract nothing("");
    EXPECT_EQ(failure(nothing.client(), "zebra").kind, DictionaryError::Kind::notFound);
}

TEST(WordNetClient, ReadsTheSensesOfTheFirstCandidateThatHasSome) {
    // "Flies" first meets the line "flies", whose records have no definition, and goes on to its
    // second candidate, "fly". Of the records there, the one with an empty definition is dropped,
    // while the one with an empty part of speech is kept.
    const std::string data =
        "fli\tnoun" + US + RS + "\n" +                                  // no usable sense
        "flies\tnoun" + US + US + "example" + RS + "verb" + US + "\n" + // empty definitions only
        "fly\t" + record({"verb", "travel through the air", "birds fly", "wing,,aviate, soar"}) + RS +
        record({"noun", "", "dropped"}) + RS +
        record({"", "a definition without a part of speech", "", ",,,"}) + RS + RS +
        record({"noun", "a fourth", "", ""}) + RS + "\n" + "run\t" + record({"verb", "move fast"}) + "\n" +
        "running\t" + record({"noun", "the act of running"}) + "\n" + "zebra\t" +
        record({"noun", "striped \xFF horse"}) + "\n";
    Extract extract(data);
    // Mapped or not, the file must give the same answers, so the whole block runs once for each
    // way.
    for (bool mapping : {true, false}) {
        auto client = extract.client(mapping);
        auto fly = client.lookup("  Flies\n");
        EXPECT_EQ(fly.headword, "fly");
        EXPECT_EQ(fly.phonetic, std::nullopt);
        EXPECT_EQ(fly.audioURL, std::nullopt);
        EXPECT_TRUE(fly.isRanked);
        EXPECT_EQ(fly.sourceURL, "https://en-word.net/lemma/fly");
        // Record 1 is dropped but keeps its number; the empty record between 2 and 3 has none.
        EXPECT_EQ(ids(fly), (std::vector<std::string>{"fly-0", "fly-2", "fly-3"}));
        ASSERT_EQ(fly.senses.size(), 3u);
        // Synonyms are split at commas and empty pieces dropped, so "wing,,aviate, soar" gives
        // three. The pieces are not trimmed: " soar" keeps its leading space.
        EXPECT_EQ(fly.senses[0], (DictionarySense{"fly-0",
                                                  "verb",
                                                  "travel through the air",
                                                  "birds fly",
                                                  {"wing", "aviate", " soar"},
                                                  {},
                                                  std::nullopt}));
        // An empty part of speech stays empty. An empty example becomes nullopt, and ",,," yields
        // no synonyms.
        EXPECT_EQ(
            fly.senses[1],
            (DictionarySense{
                "fly-2", "", "a definition without a part of speech", std::nullopt, {}, {}, std::nullopt}));
        EXPECT_EQ(fly.senses[2].example, std::nullopt);

        // The word's own line wins over its base form.
        EXPECT_EQ(client.lookup("running").headword, "running");
        // "runs" has no line of its own, so this one does fall back to the base form.
        EXPECT_EQ(client.lookup("runs").headword, "run");
        // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, and the
        // rest of the definition survives.
        EXPECT_EQ(client.lookup("zebra").senses[0].definition, "striped \xEF\xBF\xBD horse");
        auto notFound = failure(client, "Quagga");
        EXPECT_EQ(notFound.kind, DictionaryError::Kind::notFound);
        EXPECT_EQ(notFound.word(), "Quagga");
    }
    EXPECT_TRUE(extract.client(true).lookup("fly") == extract.client(false).lookup("fly"));
    // The context and preview look-ups are the plain one.
    const auto client = extract.client();
    EXPECT_TRUE(client.preview("flies", "Time flies.") == client.lookup("flies"));
    EXPECT_TRUE(client.lookup("flies", std::nullopt) == client.lookup("flies"));
}

TEST(WordNetClient, BinarySearchFindsEveryLineAndNothingBetween) {
    // Keys of many lengths, prefixes of one another, multi-byte and a line without a tab.
    std::vector<std::string> keys{
        "a", "aa", "aaa", "ab", "abc", "b", "ice cream", "ice", "zz", "zzz", "\xC3\xA9t\xC3\xA9", "\xC3\xA9"};
    // 7919 shares no factor with 1000, so the 300 remainders are all different and come in
    // scattered order. For i = 1 the key is "k919x", for i = 2 "k838xx". The added x's vary the
    // line lengths, so that the search lands at many different places within a line.
    for (int i = 0; i < 300; ++i)
        keys.push_back("k" + std::to_string(i * 7919 % 1000) +
                       std::string(static_cast<std::size_t>(i % 5), 'x'));
    // std::string compares characters as unsigned bytes, so the keys starting with C3 sort after
    // "zzz". The file has to be in this byte order; a locale's alphabetical order would put them
    // elsewhere and the search would miss lines.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string data;
    for (const auto& key : keys)
        data += key + "\t" + record({"noun", "sense of " + key}) + "\n";
    data.pop_back(); // the last line ends at the end of the file
    Extract extract(data);
    const auto client = extract.client();
    for (const auto& key : keys) {
        auto entry = client.lookup(key);
        // Comparing the headword with the key shows that the line itself was hit; a fallback to a
        // base form would return another word.
        EXPECT_EQ(entry.headword, key);
        EXPECT_EQ(entry.senses.at(0).definition, "sense of " + key);
    }
    EXPECT_EQ(client.lookup("a").headword, "a");
    EXPECT_EQ(client.lookup("zzz").headword, "zzz");
    // The key is matched in lower case, and the space is encoded only in the link.
    EXPECT_EQ(client.lookup("ICE CREAM").sourceURL, "https://en-word.net/lemma/ice%20cream");
    // Lower-casing must reach beyond ASCII: C3 89 is the capital of C3 A9.
    EXPECT_EQ(client.lookup("\xC3\x89T\xC3\x89").headword, "\xC3\xA9t\xC3\xA9");
    // Here "e" is followed by the combining accent CC 81. The pair has to be composed to C3 A9
    // before the search, because the keys are compared byte by byte.
    EXPECT_EQ(client.lookup("e\xCC\x81t\xC3\xA9").headword, "\xC3\xA9t\xC3\xA9"); // decomposed
    // These probes fall into gaps: "0" lies before the first key, "aab" between "aaa" and "ab",
    // and "zzzz" between "zzz" and the accented keys. "k" is a bare prefix of many keys, and a
    // prefix must not count as a match.
    for (const std::string between : {"aab", "abd", "c", "k", "icf", "zzzz", "0"})
        EXPECT_EQ(failure(client, between).kind, DictionaryError::Kind::notFound) << between;

    // A line without a tab has no senses: the search goes on with the next candidate.
    Extract malformed("bank\nbanks\n" + std::string("cats\tnoun") + "\n");
    EXPECT_EQ(failure(malformed.client(), "banks").kind, DictionaryError::Kind::notFound);
    // This line does have a tab, but its one record stops after the part of speech, so it gives no
    // sense either.
    EXPECT_EQ(failure(malformed.client(), "cats").kind, DictionaryError::Kind::notFound);
}

// --- The shipped extract -----------------------------------------------------------------------------

TEST(WordNetClientShipped, EverydayAndRareWords) {
    // Everything below depends on the real data, so without it the test is skipped and does not
    // fail.
    if (!WordNetClient::file()) GTEST_SKIP() << "the resource bundle has no wordnet.txt";
    EXPECT_TRUE(WordNetClient::file()->isMapped());
    struct Case {
        std::string word, headword;
        std::size_t senses;
        // The first two senses, best first: part of speech and the start of the definition.
        std::vector<std::pair<std::string, std::string>> first;
    };
    // Sense counts and order belong to the data of the extract, so replacing it can change these
    // rows without any change in the code. Definitions are given by their opening words only.
    // "words" and "running" have lines of their own and stay as they are, while "wolves" and
    // "boxes" lead to their base forms.
    const std::vector<Case> cases{
        {"run",
         "run",
         57,
         {{"verb", "move fast by using one's feet"}, {"verb", "flee; take to one's heels"}}},
        {"house",
         "house",
         14,
         {{"noun", "a dwelling that serves as living quarters"}, {"verb", "contain or cover"}}},
        {"dog",
         "dog",
         8,
         {{"noun", "a member of the genus Canis"}, {"verb", "go after with the intent to catch"}}},
        {"happy",
         "happy",
         4,
         {{"adjective", "enjoying or showing or marked by joy"}, {"adjective", "marked by good fortune"}}},
        {"eat", "eat", 6, {{"verb", "take in solid food"}, {"verb", "eat a meal; take a meal"}}},
        {"quickly",
         "quickly",
         3,
         {{"adverb", "with rapid movements"}, {"adverb", "with little or no delay"}}},
        {"water",
         "water",
         10,
         {{"noun", "binary compound that occurs at room temperature"},
          {"noun", "the part of the earth's surface"}}},
        {"book",
         "book",
         15,
         {{"noun", "a written work or composition"},
          {"noun", "physical objects consisting of a number of pages"}}},
        {"good", "good", 27, {{"adjective", "morally admirable"}, {"noun", "benefit"}}},
        {"child", "child", 4, {{"noun", "a young person of either sex"}, {"noun", "a human offspring"}}},
        {"apple",
         "apple",
         2,
         {{"noun", "fruit with red or yellow or green skin"}, {"noun", "native Eurasian tree"}}},
        {"beautiful",
         "beautiful",
         2,
         {{"adjective", "delighting the senses"}, {"adjective", "(of weather) highly enjoyable"}}},
        {"tree",
         "tree",
         7,
         {{"noun", "a tall perennial woody plant"}, {"verb", "force a person or an animal"}}},
        {"slowly", "slowly", 2, {{"adverb", "without speed"}, {"adverb", "in music"}}},
        {"words",
         "words",
         5,
         {{"noun", "the words that are spoken"}, {"noun", "the text of a popular song"}}},
        {"running",
         "running",
         11,
         {{"adjective", "continually repeated over a period of time"},
          {"adjective", "of advancing the ball by running"}}},
        {"wolves",
         "wolf",
         6,
         {{"noun", "any of various predatory carnivorous canine mammals"}, {"verb", "eat hastily"}}},
        {"boxes",
         "box",
         13,
         {{"noun", "a (usually rectangular) container"}, {"noun", "private area in a theater"}}},
        {"churches",
         "church",
         5,
         {{"noun", "one of the groups of Christians"},
          {"noun", "a place for public (especially Christian) worship"}}},
        {"walked",
         "walk",
         17,
         {{"verb", "use one's feet to advance"}, {"noun", "the act of traveling by foot"}}},
        {"biggest", "big", 17, {{"adjective", "above average in size"}, {"adjective", "significant"}}},
        {"mountains",
         "mountain",
         2,
         {{"noun", "a land mass that projects well above"},
          {"noun", "(often followed by `of') a large number"}}},
        {"Sauntering",
         "saunter",
         3,
         {{"noun", "a careless leisurely gait"}, {"verb", "walk leisurely and with no apparent aim"}}},
        {"serendipity",
         "serendipity",
         1,
         {{"noun", "good luck in making unexpected and fortunate discoveries"}}},
        {"  Ephemeral\n",
         "ephemeral",
         2,
         {{"adjective", "lasting a very short time"}, {"noun", "anything short-lived"}}},
        {"quixotic", "quixotic", 1, {{"adjective", "not sensible about practical matters"}}},
        {"obsequious",
         "obsequious",
         2,
         {{"adjective", "attempting to win favor"}, {"adjective", "attentive in an ingratiating"}}},
        {"perspicacious",
         "perspicacious",
         2,
         {{"adjective", "acutely insightful and wise"}, {"adjective", "mentally acute"}}},
        {"lugubrious", "lugubrious", 1, {{"adjective", "excessively mournful"}}},
        {"sesquipedalian",
         "sesquipedalian",
         3,
         {{"noun", "a very long word"}, {"adjective", "given to the overuse of long words"}}},
        {"defenestration",
         "defenestration",
         1,
         {{"noun", "the act of throwing someone or something out of a window"}}},
        {"syzygy", "syzygy", 1, {{"noun", "the straight line configuration of 3 celestial bodies"}}},
        {"susurrus", "susurrus", 1, {{"noun", "the indistinct sound of people whispering"}}},
        {"Ice Cream", "ice cream", 1, {{"noun", "frozen dessert containing cream and sugar"}}},
        {"self-aware", "self-aware", 1, {{"adjective", "aware of yourself as an individual"}}},
    };
    // Built without a file, the client answers from the extract in the resource bundle.
    const WordNetClient client;
    for (const auto& c : cases) {
        // Adds the word to the failure messages in this pass, which the checks below do not print
        // themselves.
        SCOPED_TRACE(c.word);
        auto entry = client.lookup(c.word);
        EXPECT_EQ(entry.headword, c.headword);
        EXPECT_EQ(entry.senses.size(), c.senses);
        EXPECT_TRUE(entry.isRanked);
        // The loop below indexes senses by the expected rows, so too few senses must stop the test
        // first.
        ASSERT_GE(entry.senses.size(), c.first.size());
        for (std::size_t i = 0; i < c.first.size(); ++i) {
            // A record dropped ahead of these would leave a gap in the numbers, so matching ids
            // also show that none was.
            EXPECT_EQ(entry.senses[i].id, c.headword + "-" + std::to_string(i));
            EXPECT_EQ(entry.senses[i].partOfSpeech, c.first[i].first);
            // With a start position of 0, rfind can match at the beginning only, so 0 means that
            // the definition starts with this text.
            EXPECT_EQ(entry.senses[i].definition.rfind(c.first[i].second, 0), 0u)
                << entry.senses[i].definition;
        }
    }
    auto ephemeral = client.lookup("ephemeral");
    EXPECT_EQ(ephemeral.senses[0].example, "the ephemeral joys of childhood");
    EXPECT_EQ(ephemeral.senses[0].synonyms,
              (std::vector<std::string>{"passing", "short-lived", "transient", "transitory", "fugacious"}));
    EXPECT_EQ(ephemeral.sourceURL, "https://en-word.net/lemma/ephemeral");
    // An example shows the headword or one of its forms, never only another word of the sense.
    auto examples = [&](const std::string& word) {
        // Keeps one slot for each sense, with nullopt where there is no example, so that the
        // positions below are sense numbers.
        std::vector<std::optional<std::string>> out;
        for (const auto& sense : client.lookup(word).senses)
            out.push_back(sense.example);
        return out;
    };
    const auto abandon = examples("abandon");
    // at() throws when there are fewer senses than expected, where operator[] would read past the
    // end.
    EXPECT_EQ(abandon.at(0), "We abandoned the old car in the empty parking lot");
    EXPECT_EQ(abandon.at(2), std::nullopt); // not "You must vacate your office by tonight"
    EXPECT_EQ(examples("quickly"),
              (std::vector<std::optional<std::string>>{"he works quickly", std::nullopt, std::nullopt}));
    // The irregular form "went" counts as showing "go" in an example, even though a look-up of
    // such a form does not lead to its headword.
    EXPECT_EQ(examples("go").at(3), "her face went red with anger");
    // For a headword of two words, an inflected first word is enough: "gave up" shows "give up".
    EXPECT_EQ(examples("give up").at(1),
              "She gave up her children to her ex-husband when she moved to Tahiti");
    // Forms of a one-syllable stem with a silent "e" find that word, not the stem without it ("car", "not").
    for (const auto& [form, headword] : std::vector<std::pair<std::string, std::string>>{
             {"cared", "care"},
             {"hating", "hate"},
             {"dined", "dine"},
             {"hoping", "hope"},
             {"notes", "note"},
             {"makes", "make"},
             {"finest", "fine"},
             {"planed", "plane"},
             {"hopped", "hop"},
             {"tampered", "tamper"},
         })
        EXPECT_EQ(client.lookup(form).headword, headword) << form;
    // Irregular forms and words outside WordNet are not found; the extract has no base-form table.
    for (const std::string missing : {"children", "ran", "geese", "petrichor", "xyzzy", "caf\xC3\xA9"})
        EXPECT_EQ(failure(client, missing).kind, DictionaryError::Kind::notFound) << missing;
}
