/*
 * Picks from a book's text the words worth learning, each with its count, its standing and a short
 * window of the sentence where it first occurs. Tokens are tallied by normalised form, inflected
 * forms are folded into their bases, unsuitable keys are dropped and the rest ranked; sentences
 * are looked up only for the words that make the limit. The word lists travel through these steps
 * as one Lists argument, and the overloads without it use the shared lists. The sentence helpers
 * hold views into the book text, which therefore has to outlive them.
 */
#include "QuillmereCore/BookVocabulary.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>

#include "QuillmereCore/LiteraryCommon.hpp"
#include "QuillmereCore/SentenceExtractor.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/WordParts.hpp"
#include "QuillmereCore/detail/Undoubling.hpp"

namespace quillmere {

namespace {

// --- Roman numerals --------------------------------------------------------------------------------

constexpr int largestRomanNumeral = 3'999'999;

// Must stay in descending order with the subtractive pairs in their places: romanNumeral takes the
// first row that fits, so "iv" after "i" would never be reached.
constexpr std::array<std::pair<int, std::string_view>, 13> romanRows{{
    {1000, "m"},
    {900, "cm"},
    {500, "d"},
    {400, "cd"},
    {100, "c"},
    {90, "xc"},
    {50, "l"},
    {40, "xl"},
    {10, "x"},
    {9, "ix"},
    {5, "v"},
    {4, "iv"},
    {1, "i"},
}};

// Takes one lower-case character; zero marks anything that is not a numeral letter.
int romanDigit(std::string_view character) {
    if (character.size() != 1) return 0;
    switch (character[0]) {
    case 'i':
        return 1;
    case 'v':
        return 5;
    case 'x':
        return 10;
    case 'l':
        return 50;
    case 'c':
        return 100;
    case 'd':
        return 500;
    case 'm':
        return 1000;
    default:
        return 0;
    }
}

// --- Tallies ---------------------------------------------------------------------------------------

constexpr std::size_t sentenceWindow = 160;
// A sentence needs both this many characters and the word count below to be shown as context.
constexpr std::size_t shortestSentence = 21;
constexpr std::size_t fewestSentenceWords = 4;
// The literary share at which a base form counts as a word in its own right when folding.
constexpr double attestedBase = 0.02;
constexpr std::string_view ellipsis = "\xE2\x80\xA6";

// Counts for one normalised word. A capital at a sentence start says nothing about the word, so it
// adds to total alone, while a lower-case form counts in lowercased wherever it stands. firstRange
// and firstText are set together and describe the same occurrence.
struct Tally {
    int total = 0;
    int midSentence = 0;
    int capitalisedMidSentence = 0;
    int lowercased = 0;
    std::optional<TextRange> firstRange;
    std::optional<std::string> firstText;
};

// A tallied word with what the ordering needs. A difficulty of -1 means the modern list has no
// rank for it, which sorts it behind ranked words of the same standing.
struct Ranked {
    std::string word;
    Tally tally;
    std::optional<double> spread;
    std::int64_t difficulty = -1;
    BookVocabulary::Standing standing = BookVocabulary::Standing::unattested;
};

using Tallies = std::unordered_map<std::string, Tally, WordTableHash, std::equal_to<>>;

bool startsUppercase(std::string_view word) {
    if (word.empty()) return false;
    // An ASCII first scalar decides the case of its character, marks or not.
    auto first = static_cast<unsigned char>(word[0]);
    // Plain ASCII is answered from one byte; only other words pay for splitting off and
    // classifying a character.
    if (first < 0x80) return first >= 'A' && first <= 'Z';
    std::string_view character = text::characterPrefix(word, 1);
    return text::isLetterCharacter(character) && text::isUppercaseCharacter(character);
}

// Walks the tokens once, carrying a flag that says whether the next word opens a sentence. The
// token right after a word decides that flag, so tokens that are not words matter only through
// this look-ahead.
Tallies tally(const std::vector<WordToken>& tokens) {
    Tallies tallies;
    bool sentenceStart = true;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const WordToken& token = tokens[i];
        if (!token.isWord) continue;
        std::string key = Tokenizer::normalize(token.text);
        if (!key.empty()) {
            Tally& t = tallies[std::move(key)];
            t.total += 1;
            if (startsUppercase(token.text)) {
                if (!sentenceStart) {
                    t.midSentence += 1;
                    t.capitalisedMidSentence += 1;
                }
            } else {
                t.lowercased += 1;
                if (!sentenceStart) t.midSentence += 1;
            }
            // Tokens come in reading order, so the first one seen is the earliest occurrence.
            if (!t.firstRange) {
                t.firstRange = token.range;
                t.firstText = token.text;
            }
        }
        // Set even when the word's normal form was empty, or the following word would inherit a
        // stale flag.
        sentenceStart = BookVocabulary::endsSentence(
            i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : std::string_view());
    }
    return tallies;
}

// Folds each worth-learning key into the first of its base forms that the book also holds and that is
// a word in its own right. Folds are not chained, so the visiting order never matters.
Tallies foldingInflections(Tallies tallies, const BookVocabulary::Lists& lists) {
    auto isAttested = [&](const std::string& base) {
        // Without books there is no share to compute, and the division below would be by zero.
        if (lists.literary.books < 1) return false;
        auto count = lists.literary.find(base);
        // With 100 books, a base found in 2 of them has a share of 0.02 and just counts.
        return count &&
               static_cast<double>(*count) / static_cast<double>(lists.literary.books) >= attestedBase;
    };
    std::unordered_map<std::string, std::string> folds;
    // Folds are only collected here. Changing the tallies now would disturb the iteration and make
    // the result depend on the order of the keys.
    for (const auto& [key, t] : tallies) {
        std::optional<std::string> chosen;
        for (auto& base : BookVocabulary::baseForms(key)) {
            if (!tallies.contains(base)) continue;
            if (lists.rarity.rank(base) || isAttested(base)) {
                chosen = std::move(base);
                break;
            }
        }
        // The worth test is the costly one; most keys have no base in the book at all.
        if (chosen && BookVocabulary::isWorthLearning(key, lists)) folds.emplace(key, std::move(*chosen));
    }
    for (const auto& [key, base] : folds) {
        // A base that is itself being folded may already be erased, so its inflection keeps its
        // own tally. This also guarantees that the lookup of the base below finds an entry.
        if (folds.contains(base)) continue;
        auto from = tallies.find(key);
        Tally& into = tallies.find(base)->second;
        const Tally& t = from->second;
        into.total += t.total;
        into.midSentence += t.midSentence;
        into.capitalisedMidSentence += t.capitalisedMidSentence;
        into.lowercased += t.lowercased;
        // Keeps the earlier occurrence together with its printed text, so the sentence shown later
        // can be searched for the form that really stands in it.
        if (t.firstRange && (!into.firstRange || t.firstRange->lowerBound < into.firstRange->lowerBound)) {
            into.firstRange = t.firstRange;
            into.firstText = t.firstText;
        }
        // Comes last because t still refers to this entry.
        tallies.erase(from);
    }
    return tallies;
}

// Decides whether a tallied word may be proposed. The cheap count and length tests come first, and
// the list lookups run only for keys that pass them.
bool keeps(const std::string& key, const Tally& t, const BookVocabulary::Settings& settings,
           const BookVocabulary::Lists& lists) {
    if (t.total < settings.minimumOccurrences || t.total > settings.learnedByRepetition) return false;
    if (text::characterCount(key) < static_cast<std::size_t>(std::max(settings.minimumLength, 0)))
        return false;
    // Three or more occurrences without one in lower case point to a name. With one or two, the
    // capitals may come merely from sentence starts.
    if (t.total > 2 && t.lowercased == 0) return false;
    // At least two mid-sentence occurrences are needed before their share of capitals means
    // anything: 3 capitals in 4 give 0.75, which rejects the word when the setting is 0.75 or
    // lower.
    if (t.midSentence >= 2 &&
        static_cast<double>(t.capitalisedMidSentence) / static_cast<double>(t.midSentence) >=
            settings.properNounCapitalisation)
        return false;
    return BookVocabulary::isWorthLearning(key, lists);
}

// Orders by standing, then by higher rank among words worth a card, then by count. The final
// comparison by word settles ties, so the result does not depend on the hash table's order.
bool comesFirst(const Ranked& a, const Ranked& b) {
    using Standing = BookVocabulary::Standing;
    if (a.standing != b.standing) return a.standing == Standing::worthACard;
    if (a.standing == Standing::worthACard && a.difficulty != b.difficulty)
        return a.difficulty > b.difficulty;
    if (a.tally.total != b.tally.total) return a.tally.total > b.tally.total;
    return a.word < b.word;
}

// --- Windows ---------------------------------------------------------------------------------------

// Lower case without diacritics, character by character, so that positions map back to the sentence.
std::string folded(std::string_view character) {
    if (character.size() == 1) {
        char c = character[0];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return std::string(1, c);
    }
    return text::foldingDiacritics(text::lowercased(character));
}

// A sentence prepared for windows. Its characters are split once, and folded once, on the first window
// that needs them: a book without sentence ends is one sentence that hundreds of proposals share.
class Sentence {
  public:
    // Keeps only views of the text, so the string passed in must live as long as the object.
    explicit Sentence(std::string_view text)
        : text_(text)
        , characters_(text::characters(text)) {}

    std::string_view text() const { return text_; }
    std::size_t characterCount() const { return characters_.size(); }

    // window(of:around:limit:); the word is known to stand at byte offset `at` of the sentence, when given,
    // so the search for its first occurrence rarely has to look further.
    std::string window(std::string_view around, std::size_t width, std::size_t at = std::string_view::npos);

  private:
    void fold();
    std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view word, std::size_t at);

    std::string_view text_;
    // Views into text_, in order. The search and the window both turn their data pointers into
    // byte offsets, so they must not point into copies.
    std::vector<std::string_view> characters_;
    bool isFolded_ = false;
    std::string folded_;
    std::vector<std::size_t> starts_; // where each character's folded form starts, and the end
};

// Builds the folded text and the map back to characters. Character i occupies folded_ from
// starts_[i] up to starts_[i + 1]; if "Éa" folds to "ea", the starts are 0, 1 and 2, although "a"
// stands at byte 2 of the text.
void Sentence::fold() {
    if (isFolded_) return;
    isFolded_ = true;
    folded_.reserve(text_.size());
    starts_.reserve(characters_.size() + 1);
    // Case mapping and the transliterator cost microseconds a call; a sentence repeats few characters.
    std::unordered_map<std::string_view, std::string> seen;
    for (auto character : characters_) {
        starts_.push_back(folded_.size());
        if (character.size() == 1) {
            folded_ += folded(character);
            continue;
        }
        auto [it, inserted] = seen.try_emplace(character);
        if (inserted) it->second = folded(character);
        folded_ += it->second;
    }
    // The extra entry gives the last character an end, and lets a match that reaches the end of
    // the text pass the boundary test.
    starts_.push_back(folded_.size());
}

// Finds the word regardless of case and diacritics and returns character indexes, the second one
// past the match. The word is folded character by character just like the sentence, or the two
// would not compare.
std::optional<std::pair<std::size_t, std::size_t>> Sentence::find(std::string_view word, std::size_t at) {
    const auto wordCharacters = text::characters(word);
    std::string needle;
    for (auto character : wordCharacters)
        needle += folded(character);
    // An empty needle would match at every position.
    if (needle.empty()) return std::nullopt;
    fold();
    // Only an occurrence on character boundaries counts.
    auto search = [&](std::size_t end) -> std::optional<std::pair<std::size_t, std::size_t>> {
        const std::string_view haystack = std::string_view(folded_).substr(0, end);
        for (std::size_t from = haystack.find(needle); from != std::string_view::npos;
             from = haystack.find(needle, from + 1)) {
            // A match has to begin where some character's folded form begins; otherwise it starts
            // inside a character that folds to several letters.
            auto first = std::lower_bound(starts_.begin(), starts_.end(), from);
            if (first == starts_.end() || *first != from) continue;
            // The same test for the end of the match.
            auto after = std::lower_bound(first + 1, starts_.end(), from + needle.size());
            if (after == starts_.end() || *after != from + needle.size()) continue;
            return std::pair{static_cast<std::size_t>(first - starts_.begin()),
                             static_cast<std::size_t>(after - starts_.begin())};
        }
        return std::nullopt;
    };
    // A hint only shortens the search. The prefix is still scanned from its beginning, so an
    // earlier occurrence wins just as it would without the hint.
    if (at < text_.size()) {
        // Up to the end of the known occurrence.
        auto first = std::lower_bound(characters_.begin(), characters_.end(), text_.data() + at,
                                      [](std::string_view c, const char* p) { return c.data() < p; });
        const std::size_t index = static_cast<std::size_t>(first - characters_.begin());
        // Clamped because a word near the end may have more characters than are left; starts_ has
        // an entry for the count itself.
        const std::size_t end = starts_[std::min(index + wordCharacters.size(), characters_.size())];
        if (auto found = search(end)) return found;
    }
    return search(folded_.size());
}

std::string Sentence::window(std::string_view around, std::size_t width, std::size_t at) {
    const std::size_t n = characters_.size();
    // A sentence that fits is returned whole, without paying for folding.
    if (n <= width) return std::string(text_);
    auto occurrence = find(around, at);
    if (!occurrence) return SentenceExtractor::clamp(text_, width);
    const auto [found, pastFound] = *occurrence;
    const auto& characters = characters_;
    const std::string_view of = text_;

    // Leaves about a third of the width before the word. With width 160 and the word at character
    // 100 of 400, third is 53, so the window first spans 47 to 207.
    const std::size_t third = width / 3;
    std::size_t start = found > third ? found - third : 0;
    std::size_t end = std::min(start + width, n);
    // Moves the start past the next space so the window does not open in the middle of a word, but
    // only when that space lies before the word being shown.
    if (start != 0) {
        std::size_t space = start;
        while (space < n && characters[space] != " ")
            ++space;
        if (space < found) start = space + 1;
    }
    // Pulls the end back to the last space for the same reason, unless that would cut into the
    // shown word.
    if (end != n) {
        std::size_t space = end;
        while (space > start && characters[space - 1] != " ")
            --space;
        // space - 1 is the last space; one directly after the word does not count.
        if (space > start && space - 1 > pastFound) end = space - 1;
    }

    // The index past the last character has no view to point at, so it maps to the end of the
    // text.
    auto offset = [&](std::size_t index) {
        return index == n ? of.size() : static_cast<std::size_t>(characters[index].data() - of.data());
    };
    std::string out =
        text::trimmingWhitespaceAndNewlines(of.substr(offset(start), offset(end) - offset(start)));
    if (start != 0) out = std::string(ellipsis) + out;
    if (end == n) return out;
    // Separators left at the cut are trimmed, so that the ellipsis does not follow a comma or a
    // dash.
    std::string cut(text::trimmingScalars(out, {U',', U';', U':', U'-', 0x2014, U' '}));
    cut += ellipsis;
    return cut;
}

// The sentences of the proposals, each found and measured once: every word inside a sentence's range has
// that sentence.
class Sentences {
  public:
    explicit Sentences(std::string_view book)
        : book_(book) {}

    // The window of the sentence around the word at range, or none when that sentence is too short to show.
    std::optional<std::string> window(TextRange range, std::string_view around) {
        // Compares against the untrimmed ranges, which cover words right at a sentence's edge as
        // well.
        auto it = std::find_if(found_.begin(), found_.end(), [&](const Found& f) {
            return f.range.lowerBound <= range.lowerBound && range.upperBound <= f.range.upperBound;
        });
        if (it == found_.end()) {
            const TextRange sentenceRange = Tokenizer::sentenceRange(range, book_);
            const std::string_view text = text::trimmedView(
                book_.substr(sentenceRange.lowerBound, sentenceRange.upperBound - sentenceRange.lowerBound),
                text::isWhitespaceOrNewline);
            auto sentence = std::make_unique<Sentence>(text);
            const bool shown = sentence->characterCount() >= shortestSentence &&
                               text::splitAtWhitespace(text).size() >= fewestSentenceWords;
            // A sentence too short to show is stored too, without its text, so that other words in
            // it do not measure it again.
            found_.push_back(Found{sentenceRange, shown ? std::move(sentence) : nullptr});
            // Taken afresh because the insertion may have moved the vector's elements.
            it = std::prev(found_.end());
        }
        if (!it->sentence) return std::nullopt;
        const std::size_t start = static_cast<std::size_t>(it->sentence->text().data() - book_.data());
        // The offset is relative to the trimmed text. A word starting before it would make the
        // unsigned subtraction wrap, so it gets no hint.
        const std::size_t at = range.lowerBound >= start ? range.lowerBound - start : std::string_view::npos;
        return it->sentence->window(around, sentenceWindow, at);
    }

  private:
    struct Found {
        TextRange range;                    // untrimmed
        std::unique_ptr<Sentence> sentence; // none when too short to show
    };
    std::string_view book_;
    std::vector<Found> found_;
};

} // namespace

// --- Words -----------------------------------------------------------------------------------------

BookVocabulary::Lists BookVocabulary::Lists::shared() {
    return Lists{WordRarity::shared(), ModernFrequency::shared(), LiteraryFrequency::table()};
}

bool BookVocabulary::isWorthLearning(std::string_view word) {
    return isWorthLearning(word, Lists::shared());
}

// A word has to pass every test: no apostrophe or hyphen, no Roman numeral, no entry in the rarity
// list, not among the commonest modern words, not spread widely through literary books, and not
// built on an everyday base. Missing from the modern or literary list is no reason to reject it.
bool BookVocabulary::isWorthLearning(std::string_view word, const Lists& lists) {
    // The straight and curly apostrophes and both hyphen characters, since books use either form.
    for (std::string_view joiner : {"'", "\xE2\x80\x99", "-", "\xE2\x80\x90"})
        if (text::containsCharacters(word, joiner)) return false;
    if (isRomanNumeral(word)) return false;
    if (lists.rarity.rank(word)) return false;
    if (auto rank = lists.modern.rank(word); rank && *rank <= ModernFrequency::commonplaceCutoff)
        return false;
    if (auto spread = lists.literary.spread(word); spread && *spread >= LiteraryCommon::ordinaryCutoff)
        return false;
    return !WordParts::everydayBase(word, lists.modern, lists.literary);
}

bool BookVocabulary::isRomanNumeral(std::string_view word) {
    // Fifteen characters cover each numeral below 4000, the longest being "mmmdccclxxxviii" for
    // 3888. The byte limit comes first so that a very long token is refused without counting its
    // characters.
    if (word.empty() || word.size() > 15 * 4 || text::characterCount(word) > 15) return false;
    const std::string lowered = text::lowercased(word);
    const auto characters = text::characters(lowered);
    int total = 0, largest = 0;
    // Reads from the right, subtracting a digit smaller than the largest seen so far: "xiv" gives
    // 5, then 4, then 14.
    for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
        int value = romanDigit(*it);
        if (value == 0) return false;
        if (value >= largest) {
            total += value;
            largest = value;
        } else {
            total -= value;
        }
    }
    if (total < 1) return false;
    // The sum alone accepts bad spellings, so the value is spelled again and compared. "iix" adds
    // up to 8, whose spelling is "viii", and "civic" to 193, which is "cxciii"; neither is a
    // numeral.
    return romanNumeral(total) == lowered;
}

std::string BookVocabulary::romanNumeral(int value) {
    // Bounded: a huge value would otherwise spell thousands of "m".
    if (value < 1 || value > largestRomanNumeral) return {};
    std::string out;
    for (const auto& [rowValue, letters] : romanRows) {
        // Takes the largest row that still fits: 1994 gives "m", then "cm" from 994, "xc" from 94
        // and "iv" from 4, hence "mcmxciv".
        while (value >= rowValue) {
            out += letters;
            value -= rowValue;
        }
    }
    return out;
}

// Guesses base forms from the ending alone. The results need not be words; the folding step takes
// the first one that the book and the lists support, so the order here decides between several.
std::vector<std::string> BookVocabulary::baseForms(std::string_view of) {
    std::vector<std::string> forms;
    if (text::characterCount(of) < 5) return forms;
    auto take = [&](std::string candidate) {
        // Candidates under three characters are dropped, as are repeats, because different rules
        // can arrive at the same form.
        if (text::characterCount(candidate) < 3 || candidate == of) return;
        if (std::find(forms.begin(), forms.end(), candidate) != forms.end()) return;
        forms.push_back(std::move(candidate));
    };
    auto less = [&](std::size_t count) { return std::string(text::droppingLastCharacters(of, count)); };
    auto endsWith = [&](std::string_view suffix) { return text::hasCharacterSuffix(of, suffix); };

    // A double s is no plural ending, so "glass" is left alone. "berries" gives "berrie", "berri"
    // and "berry".
    if (endsWith("s") && !endsWith("ss")) {
        take(less(1));
        if (endsWith("es")) take(less(2));
        if (endsWith("ies")) take(less(3) + "y");
    }
    // Covers a plain ending, a base ending in e and a doubled consonant: "trudged" gives "trudg",
    // then "trudge".
    if (endsWith("ed")) {
        std::string stem = less(2);
        take(stem);
        take(less(1));
        take(std::string(detail::undoubled(stem)));
    }
    if (endsWith("ing")) {
        std::string stem = less(3);
        take(stem);
        // Puts back the e that the ending replaced, as in "raking" and "rake".
        take(stem + "e");
        take(std::string(detail::undoubled(stem)));
    }
    if (endsWith("ly")) take(less(2));
    return forms;
}

// --- Books -----------------------------------------------------------------------------------------

std::vector<BookVocabulary::Candidate> BookVocabulary::candidates(std::string_view in,
                                                                  const Settings& settings) {
    return candidates(in, settings, Lists::shared());
}

std::vector<BookVocabulary::Candidate>
BookVocabulary::candidates(std::string_view in, const Settings& settings, const Lists& lists) {
    // A negative limit counts as zero, which returns before the book is tokenised.
    const std::size_t limit = static_cast<std::size_t>(std::max(settings.limit, 0));
    if (limit == 0) return {};
    Tallies tallies = foldingInflections(tally(Tokenizer::tokenize(in)), lists);

    std::vector<Ranked> ranked;
    for (auto& [key, t] : tallies) {
        if (!keeps(key, t, settings, lists)) continue;
        // The tally is moved out, which is fine as the table is not read again after this loop.
        Ranked r{key, std::move(t), lists.literary.spread(key), -1, Standing::worthACard};
        // With a threshold above zero, a word absent from the literary list counts as unattested;
        // at zero, absence does not matter.
        if ((!r.spread && settings.attestedInBooks > 0) || (r.spread && *r.spread < settings.attestedInBooks))
            r.standing = Standing::unattested;
        if (auto rank = lists.modern.rank(key)) r.difficulty = *rank;
        ranked.push_back(std::move(r));
    }
    const std::size_t count = std::min(limit, ranked.size());
    // Only the best count entries are put in order. The rest are dropped before the costlier
    // sentence search begins.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end(),
                      comesFirst);
    ranked.resize(count);

    std::vector<Candidate> out;
    out.reserve(count);
    // Shared by all proposals, so words from the same sentence reuse one prepared copy.
    Sentences sentences(in);
    for (auto& r : ranked) {
        std::optional<std::string> sentence;
        // Searches for the word as printed at its first occurrence. After folding, the key may be
        // a base form that this sentence does not contain.
        if (r.tally.firstRange)
            sentence = sentences.window(*r.tally.firstRange, r.tally.firstText ? *r.tally.firstText : r.word);
        out.push_back(Candidate{std::move(r.word), r.tally.total, std::move(sentence), r.spread, r.standing});
    }
    return out;
}

// Gives one lookup for each candidate, in the same order, all with the same title and author.
std::vector<ImportedLookup> BookVocabulary::lookups(const std::vector<Candidate>& from,
                                                    const std::optional<std::string>& bookTitle,
                                                    const std::optional<std::string>& author) {
    std::vector<ImportedLookup> out;
    out.reserve(from.size());
    for (const auto& candidate : from)
        out.push_back(ImportedLookup{candidate.word, candidate.sentence, bookTitle, author, std::nullopt});
    return out;
}

std::string BookVocabulary::window(std::string_view of, std::string_view around, int limit) {
    // No position is known here, so the whole sentence is searched; a negative limit counts as
    // zero.
    return Sentence(of).window(around, static_cast<std::size_t>(std::max(limit, 0)));
}

// Judges the text between two words. A sentence ends at a blank line, or at a final mark followed
// by white space or by the end of this text, with closing quotes or brackets allowed after the
// mark.
bool BookVocabulary::endsSentence(std::string_view text) {
    if (text.empty()) return false;
    // Shortcut for a single space, which cannot end a sentence.
    if (text == " ") return false;
    if (text::containsCharacters(text, "\n\n")) return true;
    bool mark = false;
    auto step = [&](std::string_view character) {
        if (character == "." || character == "!" || character == "?" || character == ellipsis) {
            mark = true;
            return false;
        }
        // Closers keep the mark alive: in a stop, a quote and a space, the stop sets it, the quote
        // leaves it and the space reports the end.
        if (mark && (character == "\"" || character == "'" || character == ")" || character == "]" ||
                     character == "\xE2\x80\x9D" || character == "\xE2\x80\x99"))
            return false;
        if (mark && text::isWhitespaceCharacter(character)) return true;
        // Other characters cancel the mark, so a stop directly followed by a comma does not end
        // the sentence.
        mark = false;
        return false;
    };
    // Pure ASCII text is stepped through byte by byte, which avoids splitting it into characters.
    bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // One byte a character; a CR LF pair ends like its CR, which is white space.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (step(text.substr(i, 1))) return true;
        return mark;
    }
    for (auto character : text::characters(text))
        if (step(character)) return true;
    return mark;
}

} // namespace quillmere
