/*
 * Checks how BookVocabulary picks the words of a book that are worth learning. The word rules,
 * base forms, sentence ends and windows are tested alone first, then together through candidates,
 * which counts words, folds inflections into their bases, drops names and everyday words, sorts
 * what is left and attaches a sentence to each. Those tests use small word lists built in place,
 * while the last two need the bundled lists, and one of them a novel installed on the system; they
 * skip themselves when these are missing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/BookVocabulary.hpp"
#include "QuillmereCore/SentenceExtractor.hpp"
#include "QuillmereCore/SplitMix64.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"

using quillmere::BookVocabulary;
using quillmere::LiteraryFrequency;
using quillmere::ModernFrequency;
using quillmere::WordRarity;
using Standing = BookVocabulary::Standing;

namespace {

// Word lists made in the test; empty unless a test fills them.
struct Lists {
    // The three tables answer different questions: a rank in rarity rules a word out, a rank in
    // modern does so up to 50,000, and literary gives the share of books that use the word.
    WordRarity::Table rarity;
    ModernFrequency::Table modern;
    LiteraryFrequency::Table literary;

    // Returns the lists themselves, as ranked and inBooks do, so that calls can be chained.
    Lists& rare(std::string word, std::int64_t rank) {
        rarity.ranks[std::move(word)] = rank;
        return *this;
    }
    Lists& ranked(std::string word, std::int32_t rank) {
        modern.ranks[std::move(word)] = rank;
        return *this;
    }
    // Counts out of 100 books.
    Lists& inBooks(std::string word, std::int32_t count) {
        // Set on each call, so a test that wants another corpus size must assign it after its last
        // inBooks.
        literary.books = 100;
        literary.counts[std::move(word)] = count;
        return *this;
    }
    BookVocabulary::Lists view() const { return {rarity, modern, literary}; }
};

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Returns a copy, so the result stays valid even when the list passed in was a temporary. Several
// tests dereference it straight away and so rely on the word having been proposed.
std::optional<BookVocabulary::Candidate> find(const std::vector<BookVocabulary::Candidate>& candidates,
                                              const std::string& word) {
    for (const auto& candidate : candidates)
        if (candidate.word == word) return candidate;
    return std::nullopt;
}

std::vector<std::string> words(const std::vector<BookVocabulary::Candidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& candidate : candidates)
        out.push_back(candidate.word);
    return out;
}

// In order: at least 4 characters, at least 2 occurrences, a name from a capitalised share of
// 0.85, the limit on proposals, the share of books that attests a word, and at most 25
// occurrences. The tests below step over these borders one at a time.
BookVocabulary::Settings settings(int limit = 300, double attestedInBooks = 0.02) {
    return BookVocabulary::Settings{4, 2, 0.85, limit, attestedInBooks, 25};
}

} // namespace

// --- Word rules --------------------------------------------------------------------------------------

TEST(BookVocabularyWords, WorthLearningFailsAtTheFirstTestThatFails) {
    Lists lists;
    lists.rare("table", 500)
        .ranked("borderline", 50000)
        .ranked("beyond", 50001)
        .inBooks("ordinary", 35)
        .inBooks("nearly", 34)
        .ranked("unhappy", 900);
    // Replaces the 100 books set by inBooks so the border can be tested closely: 3500 of 10,000 is
    // exactly 0.35 and makes a word ordinary, while 3499 is 0.3499 and does not.
    lists.literary.books = 10000;
    lists.literary.counts["ordinary"] = 3500;
    lists.literary.counts["nearly"] = 3499;
    const auto view = lists.view();
    struct Case {
        std::string word;
        bool worth;
    };
    // Straight and curly apostrophes and both kinds of hyphen rule a word out. The literals are
    // split after \x99 and \x90 because the "c" and "a" that follow are hexadecimal digits and
    // would be read as part of the escape.
    const std::vector<Case> cases{
        {"don't", false},
        {"well-known", false},
        {"o\xE2\x80\x99"
         "clock",
         false},
        {"self\xE2\x80\x90"
         "aware",
         false},
        {"xiv", false},
        {"table", false},
        {"tables", false}, // ranked through its base form
        {"borderline", false},
        {"beyond", true},
        {"ordinary", false},
        {"nearly", true},
        {"unhappiness", false}, // an everyday base
        {"thereafter", false},  // pointing words need no list
        {"quixotic", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BookVocabulary::isWorthLearning(c.word, view), c.worth) << c.word;
}

// Having only numeral letters is not enough, as "civic" shows; the spelling must be the one
// romanNumeral would write. 99 is "xcix", so "ic" fails, and 4 is "iv", so "iiii" fails. A run of
// "m" passes because thousands have no larger letter, and "mix" is 1009.
TEST(BookVocabularyWords, RomanNumeralsAreCanonicalOnly) {
    struct Case {
        std::string word;
        bool numeral;
    };
    const std::vector<Case> cases{
        {"mcmxc", true},
        {"MCMXC", true},
        {"XIV", true},
        {"mix", true},
        {"i", true},
        {"iiii", false},
        {"vx", false},
        {"ic", false},
        {"", false},
        {std::string(16, 'i'), false},
        {"mmmmmmmmmmmmmmm", true},
        {"civic", false},
        {"x\xCC\x81", false}, // x with a combining accent is no digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(BookVocabulary::isRomanNumeral(c.word), c.numeral) << c.word;

    // Zero and negative numbers have no Roman form and give an empty string rather than an error.
    EXPECT_EQ(BookVocabulary::romanNumeral(1990), "mcmxc");
    EXPECT_EQ(BookVocabulary::romanNumeral(14), "xiv");
    EXPECT_EQ(BookVocabulary::romanNumeral(3999), "mmmcmxcix");
    EXPECT_EQ(BookVocabulary::romanNumeral(0), "");
    EXPECT_EQ(BookVocabulary::romanNumeral(-7), "");
    // Bounded: past 3,999,999 there is no numeral rather than megabytes of "m".
    EXPECT_EQ(BookVocabulary::romanNumeral(3'999'999), std::string(3999, 'm') + "cmxcix");
    EXPECT_EQ(BookVocabulary::romanNumeral(4'000'000), "");
    EXPECT_EQ(BookVocabulary::romanNumeral(INT_MAX), "");
}

// Spelling rules alone make these lists, with no check that a base is a word. "stopped" gives
// "stopp" by dropping "ed", "stoppe" by putting an "e" back, and "stop" by undoing the doubled
// letter. Bases that are not words do no harm, since candidates folds only into a base that the
// lists attest. The order is part of the expectation, as vectors compare element by element.
TEST(BookVocabularyWords, BaseFormsInTheirOrder) {
    struct Case {
        std::string word;
        std::vector<std::string> bases;
    };
    const std::vector<Case> cases{
        {"ponies", {"ponie", "poni", "pony"}},
        {"glasses", {"glasse", "glass"}},
        {"class", {}},
        {"boxes", {"boxe", "box"}},
        {"stopped", {"stopp", "stoppe", "stop"}},
        {"baked", {"bak", "bake"}},
        {"running", {"runn", "runne", "run"}},
        {"baking", {"bak", "bake"}},
        {"quickly", {"quick"}},
        {"fly", {}},
        {"cats", {}},
        {"sings", {"sing"}},
        {"added", {"add", "adde"}},
        {"seeing", {"see", "seee"}},
        {"caf\xC3\xA9s", {"caf\xC3\xA9"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BookVocabulary::baseForms(c.word), c.bases) << c.word;
}

// --- Sentence ends and windows ----------------------------------------------------------------------

TEST(BookVocabularyText, SentenceEnds) {
    // The text given is what stands between two words, not a sentence. A full stop counts only if
    // white space or the end follows it, with closing quotes or brackets allowed in between: that
    // is why " 3.5 " and ".x" do not end a sentence and ".\") " does.
    struct Case {
        std::string text;
        bool ends;
    };
    // A blank line ends a sentence without any punctuation, but only as two line feeds in a row.
    // This matters to whoever supplies the text: the novel below has its carriage returns removed
    // first.
    const std::vector<Case> cases{
        {"", false},         {" ", false},
        {". ", true},        {"?\xE2\x80\x9D ", true}, // closing curly quote
        {".\") ", true},     {"\xE2\x80\xA6", true},   // an ellipsis at the end of the book
        {"\n\n", true},      {", \n\n", true},
        {".", true},         {" 3.5 ", false},
        {".x", false},       {". \xE2\x80\x9C", true}, // said. “
        {", ", false},       {".\r\n", true},
        {"\r\n\r\n", false}, // two CR LF characters hold no two line feeds in a row
        {".-", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BookVocabulary::endsSentence(c.text), c.ends) << c.text;
}

TEST(BookVocabularyText, WindowCutsAtSpacesAroundTheWord) {
    // Exactly 45 characters long, so a limit of 45 returns it whole and without ellipses. With 20,
    // "gamma delta epsilon" would fit at 19 characters, yet the result starts at "delta": the room
    // before the word is restricted, not filled up to the limit. An ellipsis appears only on a
    // side where something was cut, so the window for "alpha" has none in front.
    const std::string sentence = "alpha beta gamma delta epsilon zeta eta theta";
    EXPECT_EQ(BookVocabulary::window(sentence, "delta", 45), sentence);
    EXPECT_EQ(BookVocabulary::window(sentence, "delta", 20), "\xE2\x80\xA6"
                                                             "delta epsilon\xE2\x80\xA6");
    EXPECT_EQ(BookVocabulary::window(sentence, "alpha", 20), "alpha beta gamma\xE2\x80\xA6");
    EXPECT_EQ(BookVocabulary::window(sentence, "theta", 20), "\xE2\x80\xA6"
                                                             "eta theta");
    // Case and diacritics are ignored; positions are characters, not bytes.
    EXPECT_EQ(BookVocabulary::window("alpha beta gamma D\xC3\x89LTA epsilon zeta eta theta", "delta", 20),
              "\xE2\x80\xA6"
              "D\xC3\x89LTA epsilon\xE2\x80\xA6");
    // Trailing punctuation goes before the ellipsis.
    EXPECT_EQ(BookVocabulary::window("alpha beta gamma delta epsilon, zeta eta theta", "delta", 20),
              "\xE2\x80\xA6"
              "delta epsilon\xE2\x80\xA6");
    // Without the word the sentence is clamped.
    EXPECT_EQ(BookVocabulary::window(sentence, "omega", 20),
              quillmere::SentenceExtractor::clamp(sentence, 20));
    // An empty word counts as not found rather than as a match at the start, so this too falls
    // back to clamp.
    EXPECT_EQ(BookVocabulary::window(sentence, "", 20), quillmere::SentenceExtractor::clamp(sentence, 20));
}

TEST(BookVocabularyText, WindowOfALongSentence) {
    // 400 characters of five-letter words, the word at character 200.
    std::string before = repeated("abcd ", 40);
    std::string sentence = before + "zephyr " + repeated("wxyz ", 39);
    // 200 + 7 + 195 makes 402 characters, so this cuts two off the end and the fill letter is not
    // used. The text is plain ASCII, which lets the checks below treat byte positions as character
    // positions.
    sentence.resize(400, 'q');
    ASSERT_EQ(quillmere::text::characterCount(sentence), 400u);
    std::string window = BookVocabulary::window(sentence, "Zephyr", 160);
    const std::string ellipsis = "\xE2\x80\xA6";
    // rfind with position 0 can match only at the start, so this asks whether the window begins
    // with the ellipsis. The ellipsis is one character but three bytes.
    ASSERT_EQ(window.rfind(ellipsis, 0), 0u);
    ASSERT_EQ(window.substr(window.size() - ellipsis.size()), ellipsis);
    const std::string inner = window.substr(ellipsis.size(), window.size() - 2 * ellipsis.size());
    // Starts on a word after character 147, ends on a word after the occurrence.
    const auto startsAt = sentence.find(inner);
    ASSERT_NE(startsAt, std::string::npos);
    EXPECT_GT(startsAt, 147u);
    EXPECT_EQ(sentence[startsAt - 1], ' ');
    EXPECT_EQ(sentence[startsAt + inner.size()], ' ');
    EXPECT_NE(inner.find("zephyr"), std::string::npos);
    // Rounding to whole words costs little at either end, so at least 150 of the 160 characters
    // must be used.
    EXPECT_GE(inner.size(), 150u);
    EXPECT_LE(inner.size(), 160u);

    // These 150 characters end before the word begins. The sentence comes back unchanged all the
    // same, because one that fits the limit needs no window and is not searched.
    const std::string shortSentence = sentence.substr(0, 150);
    EXPECT_EQ(BookVocabulary::window(shortSentence, "zephyr", 160), shortSentence);
}

// --- Books -------------------------------------------------------------------------------------------

TEST(BookVocabularyBook, OccurrencesLengthAndNames) {
    const Lists lists;
    const auto view = lists.view();
    // The lists are empty here, so only length, number of occurrences and use of capitals can rule
    // a word out.
    auto proposed = [&](const std::string& text, const std::string& word) {
        return find(BookVocabulary::candidates(text, settings(), view), word).has_value();
    };
    EXPECT_FALSE(proposed("we met a zephyr there.", "zephyr"));
    // The borders are inclusive: 2 and 25 occurrences pass, 1 and 26 do not. "zen" fails on its
    // three letters, whatever its count.
    EXPECT_TRUE(proposed(repeated("we met a zephyr there. ", 2), "zephyr"));
    EXPECT_TRUE(proposed(repeated("we met a zephyr there. ", 25), "zephyr"));
    EXPECT_FALSE(proposed(repeated("we met a zephyr there. ", 26), "zephyr"));
    EXPECT_FALSE(proposed(repeated("we met a zen there. ", 5), "zen"));
    // Never lowercase and met three times: a name. Twice at sentence starts only: not yet.
    EXPECT_FALSE(proposed("Zephyr came. Zephyr went. Zephyr left.", "zephyr"));
    EXPECT_TRUE(proposed("Zephyr came. Zephyr went.", "zephyr"));
    // Capitalised in 17 of 20 uses mid-sentence (0.85): a name; 16 of 20 (0.8) is not.
    EXPECT_FALSE(
        proposed(repeated("we saw Zephyr there, ", 17) + repeated("we saw zephyr there, ", 3), "zephyr"));
    // The commas matter: without a sentence end between the repeats, each capital stands in
    // mid-sentence and counts as a sign of a name.
    EXPECT_TRUE(
        proposed(repeated("we saw Zephyr there, ", 16) + repeated("we saw zephyr there, ", 4), "zephyr"));
    // After "3.5" a sentence goes on; after "said. “" a new one starts.
    EXPECT_FALSE(
        proposed(repeated("it cost 3.5 Zephyrs, ", 17) + repeated("it cost 3.5 zephyrs, ", 3), "zephyrs"));
    // The 17 capitals now stand at sentence starts, where they say nothing about names, and the
    // three lower-case uses rule out the test for words never seen in lower case.
    EXPECT_TRUE(proposed(repeated("he said. \xE2\x80\x9CZephyrs, ", 17) + repeated("he said zephyrs, ", 3),
                         "zephyrs"));
    EXPECT_TRUE(BookVocabulary::candidates("", settings(), view).empty());
    EXPECT_TRUE(BookVocabulary::candidates("3.5 -- 42", settings(), view).empty());
}

TEST(BookVocabularyBook, InflectionsFoldIntoAttestedBases) {
    Lists lists;
    // 2 of 100 books is exactly the 0.02 the settings ask for, so the base counts as attested.
    lists.inBooks("saunter", 2);
    const auto view = lists.view();
    const std::string sauntering = "At dusk he went sauntering along the quiet river bank.";
    const std::string saunter = "She liked a long saunter after her heavy supper.";

    auto formsFirst =
        BookVocabulary::candidates(sauntering + " " + saunter + " More sauntering.", settings(), view);
    auto folded = find(formsFirst, "saunter");
    ASSERT_TRUE(folded);
    // One "saunter" and two "sauntering" make 3. The sentence comes from whichever form the book
    // has first, here the inflected one, and in baseFirst below from the base itself.
    EXPECT_EQ(folded->occurrences, 3);
    EXPECT_FALSE(find(formsFirst, "sauntering"));
    EXPECT_EQ(folded->sentence, sauntering);

    auto baseFirst =
        BookVocabulary::candidates(saunter + " " + sauntering + " More sauntering.", settings(), view);
    ASSERT_TRUE(find(baseFirst, "saunter"));
    EXPECT_EQ(find(baseFirst, "saunter")->sentence, saunter);

    // Not attested (1 book in 100) and not ranked: the forms stay apart.
    Lists rare;
    // Now 0.01, which is under the border. Without folding "saunter" occurs once and misses the
    // minimum of 2, while "sauntering" reaches it alone.
    rare.inBooks("saunter", 1);
    auto apart =
        BookVocabulary::candidates(saunter + " " + sauntering + " More sauntering.", settings(), rare.view());
    EXPECT_FALSE(find(apart, "saunter"));
    EXPECT_EQ(find(apart, "sauntering")->occurrences, 2);
}

TEST(BookVocabularyBook, FoldsAreNotChained) {
    Lists lists;
    // Both bases are attested, so "saunterings" could lead to "sauntering" and that on to
    // "saunter". Because "sauntering" is itself folded away, "saunterings" keeps its own 2
    // occurrences, and "saunter" gets 1 of its own plus 1 from "sauntering".
    lists.inBooks("saunter", 2).inBooks("sauntering", 2);
    const std::string text =
        "the saunterings began. we went sauntering away. then a saunter. more saunterings.";
    auto result = BookVocabulary::candidates(text, settings(), lists.view());
    EXPECT_EQ(find(result, "saunterings")->occurrences, 2);
    EXPECT_EQ(find(result, "saunter")->occurrences, 2);
    EXPECT_FALSE(find(result, "sauntering"));
}

TEST(BookVocabularyBook, StandingAndOrder) {
    Lists lists;
    // Gives each word one reason for its place: "quibble" is in too few books, "quagmire" is just
    // attested, "quintessence" is attested but has no modern rank, and "quokka" and "quixote" are
    // in no list and tie on 3 occurrences, which leaves the alphabet to decide.
    lists.inBooks("quibble", 1).inBooks("quagmire", 2).inBooks("quandary", 3).inBooks("quintessence", 4);
    lists.ranked("quagmire", 120000).ranked("quandary", 60000);
    std::string text = repeated("a quibble. ", 5) + repeated("a quagmire. ", 2) +
                       repeated("a quandary. ", 2) + repeated("a quintessence. ", 3) +
                       repeated("a quokka. ", 3) + repeated("a quixote. ", 3);
    auto result = BookVocabulary::candidates(text, settings(), lists.view());
    // worthACard by modern rank, rarest first and unranked last; then unattested by count, then by word.
    EXPECT_EQ(words(result), (std::vector<std::string>{"quagmire", "quandary", "quintessence", "quibble",
                                                       "quixote", "quokka"}));
    EXPECT_EQ(find(result, "quibble")->standing, Standing::unattested);
    // Exact comparison works here, as 1 divided by 100 rounds to the same double as the literal
    // 0.01.
    EXPECT_EQ(find(result, "quibble")->spread, 0.01);
    EXPECT_EQ(find(result, "quagmire")->standing, Standing::worthACard);
    EXPECT_EQ(find(result, "quagmire")->spread, 0.02);
    EXPECT_EQ(find(result, "quokka")->standing, Standing::unattested);
    // A word missing from the list has no spread at all, which is not the same as a spread of 0.
    EXPECT_EQ(find(result, "quokka")->spread, std::nullopt);

    // With a required share of 0, even a word found in no book is attested.
    auto anything = BookVocabulary::candidates(text, settings(300, 0), lists.view());
    EXPECT_EQ(find(anything, "quokka")->standing, Standing::worthACard);
    EXPECT_LT(Standing::worthACard, Standing::unattested);

    // The limit is applied after sorting, so it keeps the best two of the six and not the first
    // two in the text. Zero and negative limits give an empty list.
    EXPECT_EQ(words(BookVocabulary::candidates(text, settings(2), lists.view())),
              (std::vector<std::string>{"quagmire", "quandary"}));
    EXPECT_TRUE(BookVocabulary::candidates(text, settings(0), lists.view()).empty());
    EXPECT_TRUE(BookVocabulary::candidates(text, settings(-5), lists.view()).empty());
}

TEST(BookVocabularyBook, SentencesOfProposals) {
    Lists lists;
    lists.inBooks("zephyr", 2);
    // Takes it for granted that the word is proposed, so each text has to contain it, or a form
    // that folds into it, at least twice.
    auto sentenceOf = [&](const std::string& text, const std::string& word) {
        return find(BookVocabulary::candidates(text, settings(), lists.view()), word)->sentence;
    };
    // 20 characters, or three words, are too short to show.
    EXPECT_EQ(sentenceOf("A quixotic man sat!! The quixotic plan failed at dawn today.", "quixotic"),
              std::nullopt);
    EXPECT_EQ(sentenceOf("Quixotically wandering elephants. Quixotically wandering elephants roam.",
                         "quixotically"),
              std::nullopt);
    // One more exclamation mark makes 21 characters, and with its four words the sentence is just
    // long enough.
    EXPECT_EQ(sentenceOf("A quixotic man sat!!! The quixotic plan failed.", "quixotic"),
              "A quixotic man sat!!!");
    // A long first sentence is windowed around the form as written.
    std::string longSentence = repeated("abcd ", 40) + "Zephyrs blew " + repeated("wxyz ", 40) + "end.";
    auto windowed = sentenceOf(longSentence + " Zephyr.", "zephyr");
    ASSERT_TRUE(windowed);
    EXPECT_EQ(*windowed, BookVocabulary::window(longSentence, "Zephyrs", 160));
}

namespace {

// Prose of mixed scripts: words met a few times each, with sentence ends from none at all (one long
// sentence) to many, closers, CR LF, blank lines, decimals, and characters whose case or diacritics fold.
std::string variedText(std::uint64_t seed, int words, int endsInHundred) {
    // Pairs that are equal only after case folding or normalisation, such as composed and
    // decomposed "café" or the two Greek sigmas, and words that contain others, as "starting" does
    // "start".
    static const std::vector<std::string> common{"zephyr",
                                                 "Zephyr",
                                                 "quagmire",
                                                 "saunter",
                                                 "sauntering",
                                                 "sauntered",
                                                 "caf\u00e9",
                                                 "CAF\u00c9",
                                                 "cafe\u0301",
                                                 "na\u00efve",
                                                 "\u00c9clair",
                                                 "\u0432\u0435\u0442\u0435\u0440",
                                                 "\u0412\u0435\u0442\u0435\u0440",
                                                 "\u039f\u0394\u039f\u03a3",
                                                 "\u03bf\u03b4\u03cc\u03c2",
                                                 "\u0130stanbul",
                                                 "stra\u00dfe",
                                                 "o'clock",
                                                 "well-known",
                                                 "art",
                                                 "start",
                                                 "starting",
                                                 "\u00e9t\u00e9",
                                                 "\u00c9T\u00c9",
                                                 "fa\u00e7ade",
                                                 "\u4e16\u754c",
                                                 "\U0001F600smile"};
    static const std::vector<std::string> syllables{
        "qua",          "zen",     "lor",    "mib", "\u00e9",  "\u00d6", "\u0431\u0435", "\u0414\u0443",
        "\u03b8\u03b1", "e\u0301", "\u0131", "ss",  "n\u0303", "ith",    "rus",          "\u01c5"};
    static const std::vector<std::string> gaps{" ",  " ",        " ",  " ",     ", ",      "; ",     " (",
                                               ") ", " \u2014 ", "\t", " 3.5 ", " \u201c", "\u201d "};
    static const std::vector<std::string> ends{". ",  "! ",   "?\u201d ", "\u2026 ", "\n\n", ".\r\n",
                                               ".) ", ".\" ", "\n",       "? ",      "!! ",  " Mr. "};
    quillmere::SplitMix64 random(seed);
    auto pick = [&](const std::vector<std::string>& from) { return from[random.next() % from.size()]; };
    // Each made-up word comes up about eight times.
    std::vector<std::string> vocabulary = common;
    // Below 224 words the list above is already longer than an eighth of the text, so no words are
    // made up.
    while (vocabulary.size() < static_cast<std::size_t>(words / 8)) {
        std::string word;
        // Two to four syllables per word.
        for (std::uint64_t n = 2 + random.next() % 3; n > 0; --n)
            word += pick(syllables);
        vocabulary.push_back(word);
    }
    std::string text;
    for (int i = 0; i < words; ++i) {
        text += pick(vocabulary);
        // Three draws are made for each word whichever list is used, so the same seed and length
        // give the same words at any frequency of sentence ends. At 0 the result is one single
        // sentence.
        text += static_cast<int>(random.next() % 100) < endsInHundred ? pick(ends) : pick(gaps);
    }
    return text;
}

} // namespace

TEST(BookVocabularyBook, ProposalsShowTheSentenceOfTheirFirstOccurrence) {
    // Sentences are found once and shared between proposals; each proposal must still show the window of
    // its own first occurrence's sentence, exactly as looking that sentence up for it alone would.
    const Lists lists; // no base is attested, so nothing folds and the first occurrence is the word's own
    using quillmere::Tokenizer;
    // The lengths repeat every 4 seeds and the frequencies of sentence ends every 5, so 20 seeds
    // try each pairing of 200, 500, 800 or 1100 words with 0, 4, 8, 12 or 16 ends in a hundred
    // exactly once.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const std::string text =
            variedText(seed, 200 + static_cast<int>(seed % 4) * 300, static_cast<int>(seed % 5) * 4);
        SCOPED_TRACE(text);
        std::map<std::string, quillmere::WordToken> firsts;
        for (const auto& token : Tokenizer::tokenize(text))
            if (token.isWord) firsts.try_emplace(Tokenizer::normalize(token.text), token);
        const auto result = BookVocabulary::candidates(text, settings(), lists.view());
        // Keeps the loop below from passing merely because nothing was proposed.
        EXPECT_GT(result.size(), 5u);
        for (const auto& c : result) {
            auto first = firsts.find(c.word);
            ASSERT_NE(first, firsts.end()) << c.word;
            const std::string sentence = Tokenizer::sentence(first->second.range, text);
            std::optional<std::string> expected;
            // The same minimum as in SentencesOfProposals, 21 characters and 4 words; anything
            // shorter must give no sentence.
            if (quillmere::text::characterCount(sentence) >= 21 &&
                quillmere::text::splitAtWhitespace(sentence).size() >= 4)
                expected = BookVocabulary::window(sentence, first->second.text, 160);
            EXPECT_EQ(c.sentence, expected) << c.word;
        }
    }
}

TEST(BookVocabularyBook, OneLongSentenceIsFoldedOnce) {
    // About 400 KB without a sentence end (a one-line export): every proposal's sentence is the whole text.
    // Folding it again for each proposal, a character at a time, took about half a minute.
    const std::string text = variedText(7, 40000, 0);
    ASSERT_GT(text.size(), 300000u);
    const Lists lists;
    const auto started = std::chrono::steady_clock::now();
    const auto result = BookVocabulary::candidates(text, settings(), lists.view());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Generous on purpose, so that a slow machine passes while the cost of folding per proposal
    // does not.
    EXPECT_LT(seconds, 10.0);
    ASSERT_EQ(result.size(), 300u);
    const std::string ellipsis = "\xE2\x80\xA6";
    for (const auto& c : result) {
        ASSERT_TRUE(c.sentence) << c.word;
        // 160 characters for the window and one for an ellipsis on each side.
        EXPECT_LE(quillmere::text::characterCount(*c.sentence), 162u) << c.word;
        // The first occurrence, case and diacritics ignored: "zenırus" shows "ñırus".
        auto folded = [](const std::string& s) {
            return quillmere::text::foldingDiacritics(quillmere::text::lowercased(s));
        };
        EXPECT_NE(folded(*c.sentence).find(folded(c.word)), std::string::npos) << c.word;
    }
}

TEST(BookVocabularyBook, LookupsKeepTheCandidates) {
    std::vector<BookVocabulary::Candidate> candidates{
        {"quagmire", 3, "A quagmire it was.", 0.02, Standing::worthACard},
        {"quokka", 2, std::nullopt, std::nullopt, Standing::unattested},
    };
    // Only the word and its sentence are carried over, joined by the title and author given;
    // occurrences, spread and standing have no place in a lookup.
    auto lookups = BookVocabulary::lookups(candidates, "Emma", std::nullopt);
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_EQ(lookups[0], (quillmere::ImportedLookup{"quagmire", "A quagmire it was.", "Emma", std::nullopt,
                                                     std::nullopt}));
    EXPECT_EQ(lookups[1],
              (quillmere::ImportedLookup{"quokka", std::nullopt, "Emma", std::nullopt, std::nullopt}));
    EXPECT_TRUE(BookVocabulary::lookups({}, "Emma", "Jane Austen").empty());
    // Ties the numbers written out in the helper to the standard settings, so a change to either
    // shows up here.
    EXPECT_EQ(BookVocabulary::Settings::standard, settings());
}

// --- A real novel with the shipped word lists ---------------------------------------------------------

namespace {

// The Adventures of Sherlock Holmes as Debian's golang-github-pierrec-lz4-dev ships it (Project Gutenberg
// text), cleaned as the Gutenberg download would be: LF line ends, licence header and footer cut off.
std::optional<std::string> sherlockHolmes() {
    // Opened as binary so that the bytes arrive as stored, and the loop below alone decides what
    // happens to line ends.
    std::ifstream file("/usr/share/gocode/src/github.com/pierrec/lz4/testdata/pg1661.txt", std::ios::binary);
    if (!file) return std::nullopt;
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string text;
    text.reserve(raw.size());
    // Without this a blank line would be "\r\n\r\n", which endsSentence does not accept, and
    // headings would run into the paragraphs after them.
    for (char c : raw)
        if (c != '\r') text += c;
    auto start = text.find("*** START OF");
    auto end = text.find("*** END OF");
    if (start == std::string::npos || end == std::string::npos) return std::nullopt;
    // Moves from the marker to the line after it, so the rest of the marker line is not read as
    // part of the book.
    start = text.find('\n', start) + 1;
    return text.substr(start, end - start);
}

} // namespace

TEST(BookVocabularyShipped, WordRulesReadTheBundlesLists) {
    // The corpus size must be at least 1, since a share of books means a division by it. The calls
    // below pass no lists and so read the bundled ones.
    if (!ModernFrequency::isLoaded() || !WordRarity::isLoaded() || LiteraryFrequency::corpusSize() < 1)
        GTEST_SKIP() << "the resource bundle's word lists are missing";
    for (const std::string word :
         {"the", "house", "thereafter", "unhappiness", "carefully", "mcmxc", "don't"})
        EXPECT_FALSE(BookVocabulary::isWorthLearning(word)) << word;
    for (const std::string word : {"serendipity", "hansom", "quixotic", "lugubrious", "obsequious"})
        EXPECT_TRUE(BookVocabulary::isWorthLearning(word)) << word;
}

TEST(BookVocabularyShipped, AdventuresOfSherlockHolmes) {
    auto book = sherlockHolmes();
    if (!book) GTEST_SKIP() << "pg1661.txt of golang-github-pierrec-lz4-dev is not installed";
    if (!ModernFrequency::isLoaded() || !WordRarity::isLoaded() || LiteraryFrequency::corpusSize() < 1)
        GTEST_SKIP() << "the resource bundle's word lists are missing";

    // Called with the text alone, so the standard settings and the bundled lists apply.
    const auto result = BookVocabulary::candidates(*book);
    EXPECT_GE(result.size(), 60u);
    EXPECT_LE(result.size(), 300u);

    // Rare words of the book, inflections folded into the bases the book also uses.
    for (const std::string word : {"hansom", "carbuncle", "mantelpiece", "waistcoat", "pawnbroker",
                                   "commissionaire", "aquiline", "equinoctial"})
        EXPECT_TRUE(find(result, word)) << word;
    auto scrawl = find(result, "scrawl");
    ASSERT_TRUE(scrawl);
    EXPECT_EQ(scrawl->occurrences, 4);
    // The book has "scrawled" before the base, so the sentence shown for "scrawl" is the one with
    // the inflected form; "implore" and "imploring" behave alike.
    EXPECT_NE(scrawl->sentence.value_or("").find("scrawled"), std::string::npos);
    auto implore = find(result, "implore");
    ASSERT_TRUE(implore);
    EXPECT_NE(implore->sentence.value_or("").find("imploring"), std::string::npos);
    EXPECT_FALSE(find(result, "imploring"));

    // No names, no everyday words.
    for (const std::string word :
         {"holmes", "watson", "sherlock", "lestrade", "adler", "rucastle", "mccarthy", "hosmer", "london",
          "baker", "address", "people", "house", "door", "married"})
        EXPECT_FALSE(find(result, word)) << word;

    const auto& literary = LiteraryFrequency::table();
    // Whatever the book contains, these rules must hold for each proposal, so they are checked on
    // the whole list and not on chosen words.
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto& c = result[i];
        SCOPED_TRACE(c.word);
        EXPECT_FALSE(WordRarity::rank(c.word));
        // A word without a modern rank counts as rarer than any ranked one, hence INT_MAX. A
        // missing spread on the next line counts as 0 for the same reason.
        EXPECT_GT(ModernFrequency::rank(c.word).value_or(INT_MAX), 50000);
        EXPECT_LT(c.spread.value_or(0), 0.35);
        EXPECT_GE(c.occurrences, 2);
        EXPECT_LE(c.occurrences, 25);
        EXPECT_GE(quillmere::text::characterCount(c.word), 4u);
        if (c.sentence) {
            EXPECT_LE(quillmere::text::characterCount(*c.sentence), 162u);
        }
        if (i > 0) {
            // Standing is the first sort key, so it may not drop from one proposal to the next;
            // the finer order within a standing is covered by StandingAndOrder.
            EXPECT_LE(result[i - 1].standing, c.standing);
        }
        // A form is only proposed beside a base of its own that is no word in its own right.
        for (const auto& base : BookVocabulary::baseForms(c.word)) {
            if (!find(result, base)) continue;
            auto count = literary.find(base);
            // Had the base reached 0.02 of the books, the form would have been folded into it and
            // could not appear beside it.
            EXPECT_LT(static_cast<double>(count.value_or(0)) / static_cast<double>(literary.books), 0.02)
                << base;
        }
    }
}
