/*
 * Pins down how text is cut into word and non-word tokens, how a word is reduced to a comparable
 * form and to base-form candidates, and which sentence surrounds a range. Tables of cases fix
 * exact results. Random texts then check how the functions agree with each other: tokens tile the
 * text, and words that share a sentence get the same range for it. Ranges are half-open byte
 * offsets into UTF-8, so a character may span several positions. The random generators start from
 * fixed seeds, so a failing text comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"

using quillmere::LearningLanguage;
using quillmere::TextRange;
using quillmere::Tokenizer;
using quillmere::WordToken;

namespace {

using Strings = std::vector<std::string>;

// Switches the whole process to Turkish for the life of the object. Tests must look at active
// first, because the locale may not be installed.
struct TurkishLocale {
    TurkishLocale() {
        // The two names are spellings of one locale that differ between systems. setlocale returns
        // null for a name it doesn't know and leaves the locale as it was, so the second is tried
        // only after the first fails.
        if (std::setlocale(LC_ALL, "tr_TR.UTF-8") || std::setlocale(LC_ALL, "tr_TR.utf8")) active = true;
    }
    // Also runs when the test is skipped, since a skip returns from the test body. It goes back to
    // "C", the locale a C++ program starts in, rather than to one saved earlier.
    ~TurkishLocale() { std::setlocale(LC_ALL, "C"); }
    bool active = false;
};

// Token texts with a marker for words, e.g. "[rock]" and "-'".
Strings shapes(std::string_view text) {
    Strings out;
    for (const auto& token : Tokenizer::tokenize(text))
        out.push_back(token.isWord ? "[" + token.text + "]" : token.text);
    return out;
}

// Gives the byte range of the first occurrence, e.g. "sat" in "Dr. Smith arrived. He sat." is {22,
// 25}. The part must occur in the text: for a missing one find returns npos, and the sum would
// wrap round.
TextRange rangeOf(std::string_view text, std::string_view part) {
    auto at = text.find(part);
    return {at, at + part.size()};
}

} // namespace

// A hyphen or apostrophe joins only when it stands alone between two letters. In "rock-'n'-roll"
// the two marks in a row therefore split the words, while "rock’n’roll" stays whole. Digits count
// as non-letters, and neighbouring non-letters merge into one token.
TEST(Tokenizer, TokensSplitWordsFromRunsOfNonLetters) {
    struct Case {
        std::string text;
        Strings tokens;
    } cases[] = {
        {"", {}},
        {"   ", {"   "}},
        {"’tis", {"’", "[tis]"}},
        {"rock-'n'-roll", {"[rock]", "-'", "[n]", "'-", "[roll]"}},
        {"well-", {"[well]", "-"}},
        {"mother-in-law don't rock’n’roll", {"[mother-in-law]", " ", "[don't]", " ", "[rock’n’roll]"}},
        {"well--known", {"[well]", "--", "[known]"}},
        {"abc123def", {"[abc]", "123", "[def]"}},
        {"co‐op", {"[co‐op]"}}, // U+2010 hyphen joins
        {"naïve café", {"[naïve]", " ", "[café]"}},
        {"cafe\u0301 ok", {"[cafe\u0301]", " ", "[ok]"}}, // combining mark stays with its letter
        {"it'\u0301s", {"[it]", "'\u0301", "[s]"}},       // an apostrophe carrying a mark is no joiner
        {"a\r\nb", {"[a]", "\r\n", "[b]"}},
        {"hi 👍🏽 👩‍💻!", {"[hi]", " 👍🏽 👩‍💻!"}},
        {"ΟΔΟΣ είναι", {"[ΟΔΟΣ]", " ", "[είναι]"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shapes(c.text), c.tokens) << c.text;
}

TEST(Tokenizer, TokensAreNumberedContiguousAndCoverTheText) {
    std::string text = "Hé said: “don’t 👩‍💻—go”\r\n";
    auto tokens = Tokenizer::tokenize(text);
    std::size_t position = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // The id is the token's index in the whole list, non-words included.
        EXPECT_EQ(tokens[i].id, static_cast<std::int64_t>(i));
        EXPECT_EQ(tokens[i].range.lowerBound, position);
        // The line above has just compared lowerBound with position, so upperBound minus position
        // is the token's length in bytes.
        EXPECT_EQ(text.substr(tokens[i].range.lowerBound, tokens[i].range.upperBound - position),
                  tokens[i].text);
        position = tokens[i].range.upperBound;
    }
    // The loop only finds gaps and overlaps between tokens; this finds a tail that no token
    // covers.
    EXPECT_EQ(position, text.size());
    EXPECT_EQ(Tokenizer::tokenize("   ").front(), (WordToken{0, "   ", {0, 3}, false}));
    EXPECT_EQ(Tokenizer::words("The cat saw the CAT's toy"),
              (Strings{"The", "cat", "saw", "the", "CAT's", "toy"}));
}

// The rows fix the order of the steps. For " word ." the outer whitespace goes first, leaving
// "word .", then the full stop, leaving "word " with its space. For "'s" the apostrophe goes as
// punctuation, so no possessive is left to remove and "s" remains.
TEST(Tokenizer, NormalizeGivesTheWordIdentity) {
    struct Case {
        std::string word, normalized;
    } cases[] = {
        {"Dog's", "dog"},
        {"(Hello)", "hello"},
        {"“Quite!”", "quite"},
        {"James'", "james"},
        {"'s", "s"},
        {" word .", "word "}, // whitespace goes before punctuation, not again after
        {"Dog’s", "dog"},     // curly possessive
        {"dog’s's", "dog"},   // straight first, then curly
        {"dog's’s", "dog's"}, // only one of each, in that order
        {"\t\n", ""},
        {"...", ""},
        {"ΟΔΟΣ", "οδοσ"}, // no final sigma
        {"ὈΔΥΣΣΕΎΣ", "ὀδυσσεύσ"},
        {"cafe\u0301", "café"}, // NFD in, NFC out
        {"CAFÉ", "café"},
        {"İstanbul", "i\u0307stanbul"}, // full mapping of dotted capital I
        {"I", "i"},
        {"\u00A0Word\u2028", "word"},
        {"👍🏽", "👍🏽"},
        {"Rock’n’Roll", "rock’n’roll"},
        {"a\r\nb's", "a\r\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokenizer::normalize(c.word), c.normalized) << c.word;
}

// Compares spellings that Unicode treats as equal, under a locale whose case rules differ from the
// usual ones. The locale must be set before the first call to normalize.
TEST(Tokenizer, NormalizeIsTheSameForEveryCanonicalSpellingAndLocale) {
    TurkishLocale turkish;
    if (!turkish.active) GTEST_SKIP() << "tr_TR.UTF-8 locale not installed (package locales-all)";
    struct Case {
        std::string a, b;
    } cases[] = {
        {"Café", "Cafe\u0301"},        {"Ångström", "A\u030Angstro\u0308m"},
        {"\u212Bngstrom", "Ångstrom"}, // Angstrom sign is canonically Å
        {"word;", "word\u037E"},       // Greek question mark is canonically ";"
        {"Niño's", "Nin\u0303o's"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokenizer::normalize(c.a), Tokenizer::normalize(c.b)) << c.a;
    EXPECT_EQ(Tokenizer::normalize("ISTANBUL"), "istanbul");
    EXPECT_EQ(Tokenizer::normalize("DİYARBAKIR"), "di\u0307yarbakir");
}

// The order of candidates is part of the result. The normalized word comes first, then the stems:
// "stopped" gives "stopp" without -ed, "stoppe" with an e put back, and "stop" with the doubled
// letter reduced. Short words such as "bed" and "was" keep only themselves, and input without any
// letters still gives one empty candidate.
TEST(Tokenizer, EnglishLemmaCandidates) {
    struct Case {
        std::string word;
        Strings candidates;
    } cases[] = {
        {"flies", {"flies", "fly", "fli", "flie"}},
        {"boxes", {"boxes", "box", "boxe"}},
        {"stopped", {"stopped", "stopp", "stoppe", "stop"}},
        {"running", {"running", "runn", "runne", "run"}},
        {"making", {"making", "mak", "make"}},
        {"added", {"added", "add", "adde", "ad"}},
        {"quickly", {"quickly", "quick"}},
        {"faster", {"faster", "fast"}},
        {"fastest", {"fastest", "fast"}},
        {"glass", {"glass"}},
        {"was", {"was"}},
        {"bed", {"bed"}},
        {"beds", {"beds", "bed"}},
        {"ring", {"ring", "re"}},
        {"ties", {"ties", "ti", "tie"}},
        {"Dogs'", {"dogs", "dog"}},
        {"", {""}},
        {"?!", {""}},
        {"cafés", {"cafés", "café"}},
        {"cafe\u0301s", {"cafés", "café"}},
        {"naïvely", {"naïvely", "naïve"}},
        {"👍🏽👍🏽ed",
         {"👍🏽👍🏽ed", "👍🏽👍🏽",
          "👍🏽👍🏽e"}}, // emoji: two characters, not letters
        {"ɛɛɛed", {"ɛɛɛed", "ɛɛɛ", "ɛɛɛe", "ɛɛ"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokenizer::lemmaCandidates(c.word), c.candidates) << c.word;
}

// Without a language argument the results match the English ones. French gets only the normalized
// word, with no suffixes removed. Text that normalizes to nothing gives an empty list in German
// but one empty string in English, so front() needs a check outside English.
TEST(Tokenizer, LemmaCandidatesFollowTheLanguage) {
    EXPECT_EQ(Tokenizer::lemmaCandidates("Boxes", LearningLanguage::english),
              (Strings{"boxes", "box", "boxe"}));
    EXPECT_EQ(Tokenizer::lemmaCandidates("Boxes", LearningLanguage::fr), (Strings{"boxes"}));
    EXPECT_EQ(Tokenizer::lemmaCandidates("...", LearningLanguage::de), Strings{});
    EXPECT_EQ(Tokenizer::lemmaCandidates("...", LearningLanguage::en), Strings{""});
}

// A terminator ends a sentence only when whitespace or the end of the text follows, possibly after
// closing quotes or brackets. "3.14" and "e.g.this" therefore stay whole, while "Dr. " does end
// one, which is why the sentence around "Smith" starts at "Smith".
TEST(Tokenizer, SentenceAroundARange) {
    struct Case {
        std::string text, part, sentence;
    } cases[] = {
        {"Dr. Smith arrived. He sat.", "sat", "He sat."},
        {"Dr. Smith arrived. He sat.", "Smith", "Smith arrived."},
        {"3.14 is pi.", "pi", "3.14 is pi."},
        {"Line one\nLine two", "two", "Line two"},
        {"Line one\nLine two", "one", "Line one"},
        {"Wait… what? Yes!", "what", "what?"},
        {"e.g.this works. Next", "this", "e.g.this works."},
        {"One.\r\nTwo here", "Two", "Two here"},
        {"“Hi,” she said. 👩‍💻 typed.", "typed", "👩‍💻 typed."},
        // A Windows line end ends a line as LF does.
        {"Line one\r\nLine two", "two", "Line two"},
        {"Line one\r\nLine two", "one", "Line one"},
        // Closing quotes and brackets may stand between a terminator and the next space.
        {"He said \"Stop.\" Then he left.", "Then", "Then he left."},
        {"He said \"Stop.\" Then he left.", "Stop", "He said \"Stop.\""},
        {"(It rained.) We stayed in.", "rained", "(It rained.)"},
        {"(It rained.) We stayed in.", "stayed", "We stayed in."},
        {"She asked, \u201cWhy?\u201d\u2019 No one knew.", "knew", "No one knew."},
        {"\u00abAllez!\u00bb dit-il.", "Allez", "\u00abAllez!\u00bb"},
        {"It was \"x.y\" here. Next", "here", "It was \"x.y\" here."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokenizer::sentence(rangeOf(c.text, c.part), c.text), c.sentence) << c.text;
    // An empty range after the final terminator belongs to no sentence. Without a terminator, as
    // in the check after this loop, the same position still belongs to the last one.
    for (std::string ending : {".", "!", "?", "…"}) {
        std::string text = "First one. Last one" + ending;
        EXPECT_EQ(Tokenizer::sentence({text.size(), text.size()}, text), "") << ending;
    }
    std::string open = "First one. Last one";
    EXPECT_EQ(Tokenizer::sentence({open.size(), open.size()}, open), "Last one");
    // A range from elsewhere is clamped, and one inside a character widened, instead of failing.
    EXPECT_EQ(Tokenizer::sentence({100, 200}, open), "Last one");
    std::string accent = "Go. Cafe\u0301 now";
    // Bytes 8 and 9 hold the combining accent, whose letter e is at byte 7. The range {8, 9} thus
    // starts and ends inside one character.
    EXPECT_EQ(Tokenizer::sentence({8, 9}, accent), "Cafe\u0301 now");
}

// Checks rules that hold for whatever text comes up, so no expected outputs are listed. Assertions
// stop at the first failure, because position means nothing after a gap.
TEST(Tokenizer, RandomTextsKeepTheInvariants) {
    // Awkward pieces, invalid bytes among them, glued at random.
    const std::string pieces[] = {"a",  "É", "e\u0301", "’",        "'",      "-",      "\r",
                                  "\n", " ", ".",       "👍🏽", "\u200D", "\xff",   "\xC3",
                                  "🇬",  "…", "İ",       "Σ",        "s",      "\u0301", "\u00A0"};
    std::uint64_t state = 42;
    auto next = [&] {
        // The lowest bits of such a generator repeat after short periods, so the shift keeps only
        // the upper 31.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // n is drawn once per round and ranges from 0 to 11, so empty texts occur too.
        for (std::size_t i = 0, n = next() % 12; i < n; ++i)
            text += pieces[next() % std::size(pieces)];
        auto tokens = Tokenizer::tokenize(text);
        std::size_t position = 0;
        quillmere::text::CharacterWalker walker(text);
        for (const auto& token : tokens) {
            ASSERT_EQ(token.range.lowerBound, position) << text;
            // A token may not end inside a character, for instance between a letter and its
            // combining mark.
            ASSERT_TRUE(walker.isBoundary(token.range.upperBound)) << text;
            position = token.range.upperBound;
            auto sentence = Tokenizer::sentence(token.range, text);
            // Valid text must give a valid sentence; for text with broken bytes either outcome
            // passes.
            ASSERT_TRUE(quillmere::text::isValidUTF8(sentence) || !quillmere::text::isValidUTF8(text))
                << text;
        }
        ASSERT_EQ(position, text.size()) << text;
        std::string normalized = Tokenizer::normalize(text);
        // Holds for broken input too, unlike the check on the sentence above.
        ASSERT_TRUE(quillmere::text::isValidUTF8(normalized)) << text;
        ASSERT_EQ(normalized, quillmere::text::nfc(normalized)) << text;
        // Decomposing the text first must not change the result, or two spellings of one word
        // would count as two.
        ASSERT_EQ(Tokenizer::normalize(quillmere::text::nfd(text)), normalized) << text;
        ASSERT_EQ(Tokenizer::lemmaCandidates(text).front(), normalized) << text;
    }
}

TEST(Tokenizer, EveryWordOfASentenceHasThatSentence) {
    // Book vocabulary finds each sentence once and reuses it for every word inside it.
    const std::string pieces[] = {
        "ab", "\u00c9t\u00e9", "e\u0301", " ",      " ",  ".",    "!",  "?",  "\u2026", "\"",     "'", ")",
        "]",  "\u201d",        "\u00bb",  "\u2019", "\n", "\r\n", "\r", "\t", "3.5",    "\u00a0", "-", "\xff",
    };
    std::uint64_t state = 11;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (std::size_t i = 0, n = next() % 24; i < n; ++i)
            text += pieces[next() % std::size(pieces)];
        const auto tokens = Tokenizer::tokenize(text);
        for (const auto& token : tokens) {
            if (!token.isWord) continue;
            // This range may include whitespace at its edges, while sentence() returns trimmed
            // text. That is why the comparison below trims the slice.
            const auto range = Tokenizer::sentenceRange(token.range, text);
            ASSERT_LE(range.lowerBound, token.range.lowerBound) << text;
            ASSERT_GE(range.upperBound, token.range.upperBound) << text;
            ASSERT_EQ(Tokenizer::sentence(token.range, text),
                      quillmere::text::trimmingWhitespaceAndNewlines(std::string_view(text).substr(
                          range.lowerBound, range.upperBound - range.lowerBound)))
                << text;
            // If two words in one range disagreed about it, a range reused from the first word
            // would be wrong for the second.
            for (const auto& other : tokens) {
                if (other.isWord && range.lowerBound <= other.range.lowerBound &&
                    other.range.upperBound <= range.upperBound) {
                    ASSERT_EQ(Tokenizer::sentenceRange(other.range, text), range) << text;
                }
            }
        }
    }
}

// The pieces "@", "[", "`" and "{" are the direct neighbours of A, Z, a and z in ASCII, so a
// letter test that is off by one shows up.
TEST(Tokenizer, ForEachWordListsExactlyTheWords) {
    // ASCII texts take the byte walk, others the tokens; both must list what words() lists.
    const std::string pieces[] = {"a", "B", "z", "Q", "'", "-", "--", "\r\n", "\r", "\n", " ", ".", "1",
                                  "\t", "_", "`", "@", "[", "{", "\x7f", "’", "e\u0301", "\u2010", "İ"};
    std::uint64_t state = 7;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        // Half the texts plain ASCII.
        const std::size_t choices = round % 2 ? std::size(pieces) : std::size(pieces) - 4;
        // Even rounds leave out the last four pieces, the only ones that aren't ASCII. A new
        // non-ASCII piece must go at the end of the list and the 4 must grow with it.
        for (std::size_t i = 0, n = next() % 16; i < n; ++i)
            text += pieces[next() % choices];
        Strings walked;
        // Each view is copied into a string, so the comparison doesn't depend on how long the view
        // stays valid.
        Tokenizer::forEachWord(text, [&](std::string_view word) { walked.emplace_back(word); });
        ASSERT_EQ(walked, Tokenizer::words(text)) << text;
    }
}
