/*
 * Builds quiz questions from cards and grades the answers. A level says which shapes to try, and
 * each builder turns one shape into a question or returns nothing when it lacks distractors or a
 * usable sentence. The multiple-choice builders fill in a prompt and hand over to multipleChoice,
 * which picks distractors, shuffles and locates the right answer again; matching makes two
 * shuffled columns instead. No state is kept between calls: the shuffles draw from the seed passed
 * in, so equal options and an equal seed give the same order.
 */
#include "QuillmereCore/QuizEngine.hpp"

#include <algorithm>
#include <utility>

#include "QuillmereCore/SplitMix64.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/detail/SameText.hpp"

namespace quillmere {

using detail::sameText;
using detail::sameTexts;

namespace {

// Added to the seed for the shuffle only. Without them, the shapes of one card would place the
// right answer by the same draws, as they all start from the same seed; wordToDefinition uses 0.
constexpr std::uint64_t definitionToWordOffset = 1;
constexpr std::uint64_t fillInTheBlankOffset = 2;
constexpr std::uint64_t meaningsOffset = 31;
constexpr int blankMinimumWordsLeft = 4;
constexpr int blankMaximumLength = 300;

// Fisher-Yates from the last position down, one draw a step, drawing from the caller's generator.
template <typename T> void shuffle(std::vector<T>& items, SplitMix64& generator) {
    // Also guards the loop: for an empty list, size() - 1 would wrap round to a huge index.
    if (items.size() < 2) return;
    for (std::size_t i = items.size() - 1; i >= 1; --i) {
        // Draws from 0 to i inclusive, so an item may stay where it is. A draw is spent even then,
        // so a list of n items uses n - 1 draws and whatever draws next from the generator starts
        // at a predictable point.
        const auto j = static_cast<std::size_t>(generator.next() % (static_cast<std::uint64_t>(i) + 1));
        if (j != i) std::swap(items[i], items[j]);
    }
}

struct Shuffled {
    std::vector<QuizOption> options;
    int correctIndex;
};

// Puts the right answer first, shuffles, then finds it again by id. The id is used because two
// options may show the same text.
Shuffled shuffled(const QuizOption& correct, const std::vector<QuizOption>& distractors, std::uint64_t seed) {
    std::vector<QuizOption> options;
    options.reserve(distractors.size() + 1);
    options.push_back(correct);
    options.insert(options.end(), distractors.begin(), distractors.end());
    options = QuizEngine::order(std::move(options), seed);
    int index = 0;
    for (std::size_t i = 0; i < options.size(); ++i)
        if (sameText(options[i].id, correct.id)) {
            index = static_cast<int>(i);
            break;
        }
    return {std::move(options), index};
}

enum class OptionText { definition, word };

// The shared steps of the multiple-choice builders: distractors, options, the seeded shuffle.
std::optional<QuizQuestion> multipleChoice(std::string_view cardID, std::string_view suffix,
                                           QuizPrompt prompt, const std::optional<std::string>& audioURL,
                                           const DistractorCandidate& correct,
                                           const std::vector<DistractorCandidate>& pool, int optionCount,
                                           std::uint64_t seed, std::uint64_t shuffleOffset,
                                           OptionText shown) {
    // Fewer than one option leaves nothing to choose from, not even the right answer.
    if (optionCount < 1) return std::nullopt;
    const auto distractors = DistractorPicker::pick(optionCount - 1, correct, pool, seed);
    // A short set of distractors gives no question at all, so the player never sees fewer choices
    // than were asked for. With optionCount 4, exactly 3 are needed.
    if (distractors.size() != static_cast<std::size_t>(optionCount - 1)) return std::nullopt;
    auto option = [shown](const DistractorCandidate& candidate) {
        // The id is the candidate's in either mode; only the visible text changes between word and
        // definition.
        return QuizOption{candidate.id, shown == OptionText::word ? candidate.word : candidate.definition};
    };
    std::vector<QuizOption> wrong;
    wrong.reserve(distractors.size());
    for (const auto& distractor : distractors)
        wrong.push_back(option(distractor));
    auto [options, index] = shuffled(option(correct), wrong, seed + shuffleOffset);
    // The suffix keeps questions of different shapes for one card apart: card "c1" gives "c1-w2d"
    // and "c1-blank".
    return QuizQuestion{std::string(cardID) + std::string(suffix),
                        std::string(cardID),
                        std::move(prompt),
                        std::move(options),
                        index,
                        audioURL};
}

QuizPrompt emptyPrompt(QuizPrompt::Kind kind) {
    return QuizPrompt{kind, {}, std::nullopt, {}, {}, {}, {}};
}

} // namespace

// --- Shapes and levels ----------------------------------------------------------------------------

std::string_view QuizShape::rawValue() const {
    // No default case, so compilers can warn when a new shape has no name. The names are also what
    // fromRawValue matches.
    switch (value_) {
    case wordToDefinition:
        return "wordToDefinition";
    case fillInTheBlank:
        return "fillInTheBlank";
    case definitionToWord:
        return "definitionToWord";
    case typeTheWord:
        return "typeTheWord";
    }
    return {};
}

std::optional<QuizShape> QuizShape::fromRawValue(std::string_view raw) {
    // Searches by calling rawValue on each case, so the two directions cannot drift apart. The
    // match is exact, including case.
    for (auto value : allCases)
        if (QuizShape(value).rawValue() == raw) return QuizShape(value);
    return std::nullopt;
}

// The number of repetitions from which shapesToTry ranks a shape as earned; 0 means from the
// start.
int QuizShape::earnedAfter() const {
    switch (value_) {
    case fillInTheBlank:
        return 3;
    case typeTheWord:
        return 10;
    default:
        return 0;
    }
}

// A typed answer has no options to choose from, so definitionToTypedWord works without a pool.
bool QuizShape::needsDistractors() const {
    return value_ != typeTheWord;
}

std::string_view QuizLevel::rawValue() const {
    switch (value_) {
    case mixed:
        return "mixed";
    case easy:
        return "easy";
    case medium:
        return "medium";
    case hard:
        return "hard";
    }
    return {};
}

std::optional<QuizLevel> QuizLevel::fromRawValue(std::string_view raw) {
    for (auto value : allCases)
        if (QuizLevel(value).rawValue() == raw) return QuizLevel(value);
    return std::nullopt;
}

std::string_view QuizLevel::title() const {
    switch (value_) {
    case mixed:
        return "Mixed";
    case easy:
        return "Easy";
    case medium:
        return "Medium";
    case hard:
        return "Hard";
    }
    return {};
}

std::string_view QuizLevel::detail() const {
    switch (value_) {
    case mixed:
        return "A bit of everything, including gaps to fill";
    case easy:
        return "See the word, choose its meaning";
    case medium:
        return "See the meaning, choose the word";
    case hard:
        return "See the meaning, type the word";
    }
    return {};
}

std::vector<QuizShape> QuizLevel::shapes() const {
    switch (value_) {
    case easy:
        return {QuizShape::wordToDefinition};
    case medium:
        return {QuizShape::definitionToWord};
    case hard:
        return {QuizShape::typeTheWord};
    case mixed:
        break;
    }
    return {QuizShape::wordToDefinition, QuizShape::fillInTheBlank, QuizShape::definitionToWord,
            QuizShape::typeTheWord};
}

bool QuizLevel::worksOnATinyLibrary() const {
    // True when the level includes typing, the one shape that needs no distractors and so can be
    // asked with a single card. That holds for hard and mixed.
    const auto all = shapes();
    return std::find(all.begin(), all.end(), QuizShape::typeTheWord) != all.end();
}

std::vector<QuizShape> QuizLevel::shapesToTry(std::uint64_t seed, int reps) const {
    // The other levels have a single shape, so seed and reps play no part in them.
    if (value_ != mixed) return shapes();
    SplitMix64 generator(seed);
    // Earned shapes go before unearned ones. With reps at 5, a shape asking for 3 is earned and
    // one asking for 10 is not; the unearned stay in the list as a last resort.
    std::vector<QuizShape> earned, unearned;
    for (auto value : QuizShape::allCases) {
        const QuizShape shape(value);
        (shape.earnedAfter() <= reps ? earned : unearned).push_back(shape);
    }
    // Both shuffles and the draw below share one generator, so changing their order or number
    // changes the result for every existing seed.
    shuffle(earned, generator);
    shuffle(unearned, generator);
    if (earned.size() >= 2) {
        const auto k = static_cast<std::size_t>(generator.next() % earned.size());
        // Moves item k to the front and shifts those before it one place back: with k = 2, A B C
        // becomes C A B.
        std::rotate(earned.begin(), earned.begin() + static_cast<std::ptrdiff_t>(k),
                    earned.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    }
    earned.insert(earned.end(), unearned.begin(), unearned.end());
    return earned;
}

// --- Values ---------------------------------------------------------------------------------------

bool QuizPrompt::operator==(const QuizPrompt& other) const {
    return kind == other.kind && sameText(word, other.word) && sameText(phonetic, other.phonetic) &&
           sameText(definition, other.definition) && sameText(partOfSpeech, other.partOfSpeech) &&
           sameText(answer, other.answer) && sameTexts(parts, other.parts);
}

bool QuizOption::operator==(const QuizOption& other) const {
    return sameText(id, other.id) && sameText(text, other.text);
}

std::optional<QuizOption> QuizQuestion::correctOption() const {
    // A typed question has no options and index 0, so this check makes it answer with nothing
    // instead of reading past the end.
    if (correctIndex < 0 || static_cast<std::size_t>(correctIndex) >= options.size()) return std::nullopt;
    return options[static_cast<std::size_t>(correctIndex)];
}

bool QuizQuestion::operator==(const QuizQuestion& other) const {
    return sameText(id, other.id) && sameText(cardID, other.cardID) && prompt == other.prompt &&
           options == other.options && correctIndex == other.correctIndex &&
           sameText(audioURL, other.audioURL);
}

int QuizMatch::count() const {
    return static_cast<int>(words.size());
}

// matching gives a word and its meaning the same candidate id, so comparing ids is enough.
bool QuizMatch::belongTogether(std::string_view wordID, std::string_view meaningID) {
    return text::canonicallyEqual(wordID, meaningID);
}

bool QuizMatch::operator==(const QuizMatch& other) const {
    return sameText(id, other.id) && words == other.words && meanings == other.meanings;
}

// --- The engine -----------------------------------------------------------------------------------

QuizEngine::GradingPolicy QuizEngine::GradingPolicy::default_() {
    // Seconds: the limits for a fast and a medium answer, as rating uses them.
    return {4.0, 9.0};
}

std::vector<QuizOption> QuizEngine::order(std::vector<QuizOption> options, std::uint64_t seed) {
    // The generator is new on each call, so nothing carries over from an earlier shuffle.
    SplitMix64 generator(seed);
    shuffle(options, generator);
    return options;
}

std::optional<QuizQuestion> QuizEngine::wordToDefinition(std::string_view cardID, std::string_view word,
                                                         const std::optional<std::string>& phonetic,
                                                         const std::optional<std::string>& audioURL,
                                                         const DistractorCandidate& correct,
                                                         const std::vector<DistractorCandidate>& pool,
                                                         int optionCount, std::uint64_t seed) {
    auto prompt = emptyPrompt(QuizPrompt::Kind::wordToDefinition);
    prompt.word = std::string(word);
    prompt.phonetic = phonetic;
    return multipleChoice(cardID, "-w2d", std::move(prompt), audioURL, correct, pool, optionCount, seed, 0,
                          OptionText::definition);
}

std::optional<QuizQuestion> QuizEngine::definitionToWord(std::string_view cardID,
                                                         const std::optional<std::string>& audioURL,
                                                         const DistractorCandidate& correct,
                                                         const std::vector<DistractorCandidate>& pool,
                                                         int optionCount, std::uint64_t seed) {
    // The prompt shows the definition and part of speech, while the options show words. The right
    // word is left out of the prompt and appears only among the options.
    auto prompt = emptyPrompt(QuizPrompt::Kind::definitionToWord);
    prompt.definition = correct.definition;
    prompt.partOfSpeech = correct.partOfSpeech;
    return multipleChoice(cardID, "-d2w", std::move(prompt), audioURL, correct, pool, optionCount, seed,
                          definitionToWordOffset, OptionText::word);
}

std::optional<QuizQuestion> QuizEngine::fillInTheBlank(std::string_view cardID, std::string_view sentence,
                                                       const std::optional<std::string>& audioURL,
                                                       const DistractorCandidate& correct,
                                                       const std::vector<DistractorCandidate>& pool,
                                                       int optionCount, std::uint64_t seed) {
    // The sentence is checked before distractors are picked, so a card whose sentence is unusable
    // costs no search through the pool.
    auto parts = blanked(sentence, correct.word, blankMinimumWordsLeft, blankMaximumLength);
    if (!parts) return std::nullopt;
    auto prompt = emptyPrompt(QuizPrompt::Kind::blankInSentence);
    prompt.parts = std::move(*parts);
    return multipleChoice(cardID, "-blank", std::move(prompt), audioURL, correct, pool, optionCount, seed,
                          fillInTheBlankOffset, OptionText::word);
}

QuizQuestion QuizEngine::definitionToTypedWord(std::string_view cardID,
                                               const std::optional<std::string>& audioURL,
                                               const DistractorCandidate& correct) {
    auto prompt = emptyPrompt(QuizPrompt::Kind::definitionToTypedWord);
    prompt.definition = correct.definition;
    prompt.partOfSpeech = correct.partOfSpeech;
    // The expected word travels in the prompt, since there are no options to hold it. Index 0 is
    // only a filler here.
    prompt.answer = correct.word;
    return QuizQuestion{
        std::string(cardID) + "-type", std::string(cardID), std::move(prompt), {}, 0, audioURL};
}

std::optional<QuizMatch> QuizEngine::matching(const std::vector<DistractorCandidate>& from, int pairs,
                                              std::uint64_t seed) {
    // A single pair would leave the player nothing to tell apart.
    if (pairs < 2) return std::nullopt;
    const auto wanted = static_cast<std::size_t>(pairs);
    // These point into from, which must stay unchanged while they are in use.
    std::vector<const DistractorCandidate*> chosen;
    std::vector<std::set<std::string>> chosenWords;
    // Candidates are taken greedily in the order given, so earlier ones win a clash. The seed
    // affects only the layout, not which candidates are chosen.
    for (const auto& candidate : from) {
        if (chosen.size() >= wanted) break;
        // Kept for each chosen candidate, so that its definition is not split again for every
        // later comparison.
        auto words = DistractorPicker::contentWords(candidate.definition);
        bool clashes = false;
        // A candidate is skipped if it shares a word or an id with a chosen one, or means the
        // same; otherwise two meanings could fit one word and the player could not tell which is
        // right.
        for (std::size_t i = 0; i < chosen.size() && !clashes; ++i)
            clashes = sameText(candidate.wordID, chosen[i]->wordID) ||
                      sameText(candidate.id, chosen[i]->id) ||
                      DistractorPicker::sameMeaning(words, chosenWords[i]);
        if (clashes) continue;
        chosen.push_back(&candidate);
        chosenWords.push_back(std::move(words));
    }
    if (chosen.size() < wanted) return std::nullopt;

    std::vector<QuizOption> words, meanings;
    std::string id;
    for (const auto* candidate : chosen) {
        words.push_back({candidate->id, candidate->word});
        meanings.push_back({candidate->id, candidate->definition});
        // Ids are joined in the order chosen, before shuffling, so the same candidates give the
        // same match id under every seed.
        if (!id.empty()) id += "-";
        id += candidate->id;
    }
    words = order(std::move(words), seed);
    // A seed of its own, because equal seeds would shuffle both columns alike and line up every
    // pair.
    meanings = order(std::move(meanings), seed + meaningsOffset);
    const bool sideBySide =
        std::equal(words.begin(), words.end(), meanings.begin(), meanings.end(),
                   [](const QuizOption& w, const QuizOption& m) { return sameText(w.id, m.id); });
    // No meaning may stand beside its own word.
    if (sideBySide) std::rotate(meanings.begin(), meanings.begin() + 1, meanings.end());
    return QuizMatch{std::move(id), std::move(words), std::move(meanings)};
}

std::optional<std::vector<std::string>> QuizEngine::blanked(std::string_view sentence,
                                                            std::string_view removing, int minimumWordsLeft,
                                                            int maximumLength) {
    // Everything below works on the trimmed copy; token ranges are offsets into it and would not
    // fit the original sentence.
    const std::string trimmed = text::trimmingWhitespaceAndNewlines(sentence);
    if (trimmed.empty()) return std::nullopt;
    // The limit counts characters, not bytes. The sign is tested first, as a negative limit would
    // turn into a huge size_t and let everything through.
    if (maximumLength < 0 || text::characterCount(trimmed) > static_cast<std::size_t>(maximumLength))
        return std::nullopt;
    const std::string target = Tokenizer::normalize(removing);
    if (target.empty()) return std::nullopt;

    std::vector<TextRange> matches;
    long wordCount = 0;
    for (const auto& token : Tokenizer::tokenize(trimmed)) {
        if (!token.isWord) continue;
        ++wordCount;
        // Both sides are normalised before comparing, but no lemma candidates are tried, unlike in
        // acceptsTypedAnswer.
        if (Tokenizer::normalize(token.text) == target) matches.push_back(token.range);
    }
    if (matches.empty()) return std::nullopt;
    // Every occurrence is blanked, so all of them are subtracted. With a minimum of 4, six words
    // with two matches leave 4 and pass; five words with two matches leave 3 and fail.
    if (wordCount - static_cast<long>(matches.size()) < minimumWordsLeft) return std::nullopt;

    std::vector<std::string> parts;
    parts.reserve(matches.size() + 1);
    std::size_t from = 0;
    // Cuts the text around each match, which always gives one part more than there are gaps.
    // Removing "cat" from "The cat saw a cat today." gives "The ", " saw a " and " today.". A
    // match at the very start or end gives an empty part, which is kept so that the gaps can be
    // counted.
    for (const auto& match : matches) {
        parts.push_back(trimmed.substr(from, match.lowerBound - from));
        from = match.upperBound;
    }
    parts.push_back(trimmed.substr(from));
    return parts;
}

bool QuizEngine::acceptsTypedAnswer(std::string_view typed, std::string_view expected) {
    const std::string a = Tokenizer::normalize(typed);
    const std::string b = Tokenizer::normalize(expected);
    // Two empty strings would compare equal below, so an answer that normalises to nothing must be
    // refused first.
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    // Tried in both directions, so either side may be the inflected one. The two candidate lists
    // are not compared with each other, so two forms that only share a base form do not match
    // through it.
    const auto ofTyped = Tokenizer::lemmaCandidates(a);
    if (std::find(ofTyped.begin(), ofTyped.end(), b) != ofTyped.end()) return true;
    const auto ofExpected = Tokenizer::lemmaCandidates(b);
    return std::find(ofExpected.begin(), ofExpected.end(), a) != ofExpected.end();
}

Rating QuizEngine::rating(bool correct, double latency, const GradingPolicy& policy) {
    if (!correct) return Rating::again;
    // The limits are inclusive. With 4 and 9 seconds, an answer at 4.0 is easy, at 9.0 good and at
    // 9.1 hard; a wrong one is again, however fast it came.
    if (latency <= policy.fastSeconds) return Rating::easy;
    if (latency <= policy.mediumSeconds) return Rating::good;
    return Rating::hard;
}

} // namespace quillmere
