/*
 * Pins the quiz engine's output for fixed seeds, so a change in shuffling, distractor choice or
 * text handling shows up as a changed list. The table tests walk a vector of cases and compare
 * shapes, levels, blanked sentences, typed answers and ratings with expected values. The question
 * tests build from elephant() and evenPool() and compare the options by id, because the order is
 * what the seed decides. Functions that can refuse return an optional, which is asserted before it
 * is read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/QuizEngine.hpp"
#include "QuizFixtures.hpp"

using namespace quillmere;
using quillmere::testing::elephant;
using quillmere::testing::evenPool;

namespace {

// Reduces options to their ids in the order given, so that a shuffled list can be compared with a
// plain list of strings.
std::vector<std::string> optionIDs(const std::vector<QuizOption>& options) {
    std::vector<std::string> out;
    for (const auto& option : options)
        out.push_back(option.id);
    return out;
}

// The text is derived from the id, "text a" for "a", so two calls with the same ids give equal
// options and whole lists can be compared with ==.
std::vector<QuizOption> letters(std::initializer_list<const char*> ids) {
    std::vector<QuizOption> options;
    for (const char* id : ids)
        options.push_back({id, std::string("text ") + id});
    return options;
}

using S = QuizShape;

} // namespace

// Checks the fixed properties of each shape and level, and that rawValue() and fromRawValue() undo
// each other.
TEST(QuizShapeAndLevel, Tables) {
    struct ShapeCase {
        QuizShape shape;
        std::string raw;
        // The number of repetitions from which a shape counts as earned; shapesToTry() puts earned
        // shapes ahead of the others.
        int earnedAfter;
        bool needsDistractors;
    };
    for (const auto& c : std::vector<ShapeCase>{{S::wordToDefinition, "wordToDefinition", 0, true},
                                                {S::fillInTheBlank, "fillInTheBlank", 3, true},
                                                {S::definitionToWord, "definitionToWord", 0, true},
                                                {S::typeTheWord, "typeTheWord", 10, false}}) {
        EXPECT_EQ(c.shape.rawValue(), c.raw);
        EXPECT_EQ(QuizShape::fromRawValue(c.raw), c.shape);
        EXPECT_EQ(c.shape.earnedAfter(), c.earnedAfter);
        EXPECT_EQ(c.shape.needsDistractors(), c.needsDistractors);
    }
    // Raw values are matched with their exact case: a capital W is enough to find no shape.
    EXPECT_EQ(QuizShape::fromRawValue("WordToDefinition"), std::nullopt);

    struct LevelCase {
        QuizLevel level;
        std::string raw, title, detail;
        std::vector<QuizShape> shapes;
        // The expected worksOnATinyLibrary(). It is true for the two levels whose shapes include
        // typeTheWord, the one shape that needs no distractors, and false for easy and medium.
        bool tiny;
    };
    for (const auto& c : std::vector<LevelCase>{
             {QuizLevel::mixed,
              "mixed",
              "Mixed",
              "A bit of everything, including gaps to fill",
              {S::wordToDefinition, S::fillInTheBlank, S::definitionToWord, S::typeTheWord},
              true},
             {QuizLevel::easy,
              "easy",
              "Easy",
              "See the word, choose its meaning",
              {S::wordToDefinition},
              false},
             {QuizLevel::medium,
              "medium",
              "Medium",
              "See the meaning, choose the word",
              {S::definitionToWord},
              false},
             {QuizLevel::hard, "hard", "Hard", "See the meaning, type the word", {S::typeTheWord}, true}}) {
        EXPECT_EQ(c.level.rawValue(), c.raw);
        EXPECT_EQ(QuizLevel::fromRawValue(c.raw), c.level);
        EXPECT_EQ(c.level.title(), c.title);
        EXPECT_EQ(c.level.detail(), c.detail);
        EXPECT_EQ(c.level.shapes(), c.shapes);
        EXPECT_EQ(c.level.worksOnATinyLibrary(), c.tiny);
        // Only mixed reorders its shapes by seed and repetitions. The other levels have a single
        // shape, which must come back whatever the seed, and even at 0 repetitions: hard still
        // gives typeTheWord, though that is earned after 10.
        if (c.level != QuizLevel::mixed) {
            for (std::uint64_t seed : {0u, 5u})
                for (int reps : {0, 3, 50})
                    EXPECT_EQ(c.level.shapesToTry(seed, reps), c.shapes);
        }
    }
    EXPECT_EQ(QuizLevel::fromRawValue(""), std::nullopt);
}

// Earned shapes come first and the rest follow, each group in an order set by the seed. With seed
// 1, fillInTheBlank is third at 0 repetitions, second at 3, where it has just been earned, and
// first at 10, where typeTheWord has joined the same group.
TEST(QuizLevel, MixedShapesToTryFollowTheSeed) {
    struct Case {
        std::uint64_t seed;
        int reps;
        std::vector<QuizShape> shapes;
    };
    const std::vector<Case> cases{
        {1, 0, {S::wordToDefinition, S::definitionToWord, S::fillInTheBlank, S::typeTheWord}},
        {2, 0, {S::wordToDefinition, S::definitionToWord, S::typeTheWord, S::fillInTheBlank}},
        {3, 0, {S::definitionToWord, S::wordToDefinition, S::fillInTheBlank, S::typeTheWord}},
        {1, 3, {S::wordToDefinition, S::fillInTheBlank, S::definitionToWord, S::typeTheWord}},
        {3, 3, {S::definitionToWord, S::fillInTheBlank, S::wordToDefinition, S::typeTheWord}},
        {1, 10, {S::fillInTheBlank, S::definitionToWord, S::wordToDefinition, S::typeTheWord}},
        {2, 10, {S::wordToDefinition, S::fillInTheBlank, S::typeTheWord, S::definitionToWord}},
        {42, 10, {S::definitionToWord, S::wordToDefinition, S::typeTheWord, S::fillInTheBlank}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuizLevel(QuizLevel::mixed).shapesToTry(c.seed, c.reps), c.shapes)
            << c.seed << " " << c.reps;
    // At 0 repetitions only the two shapes with a threshold of 0 are earned, so one of them must
    // lead and the last two places belong to fillInTheBlank and typeTheWord, whichever seed is
    // used.
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        const auto shapes = QuizLevel(QuizLevel::mixed).shapesToTry(seed, 0);
        EXPECT_TRUE(shapes[0] == S::wordToDefinition || shapes[0] == S::definitionToWord);
        EXPECT_TRUE(shapes[2] == S::fillInTheBlank || shapes[2] == S::typeTheWord);
        EXPECT_TRUE(shapes[3] == S::fillInTheBlank || shapes[3] == S::typeTheWord);
    }
}

// Expected orders are written out because stored or repeated seeds must keep giving the same
// order; a different generator or shuffle would fail here even if it mixed just as well.
TEST(QuizEngine, SeededOrder) {
    EXPECT_EQ(optionIDs(QuizEngine::order(letters({"a", "b", "c", "d"}), 1)),
              (std::vector<std::string>{"c", "a", "d", "b"}));
    EXPECT_EQ(optionIDs(QuizEngine::order(letters({"a", "b", "c", "d"}), 0)),
              (std::vector<std::string>{"c", "d", "b", "a"}));
    // Seed 0 gives the same order as this constant. It is a real shuffle, c d b a as shown above,
    // and not a way to leave the list as it was.
    EXPECT_EQ(QuizEngine::order(letters({"a", "b", "c", "d"}), 0),
              QuizEngine::order(letters({"a", "b", "c", "d"}), 0x9E3779B97F4A7C15));
    EXPECT_EQ(QuizEngine::order(letters({"a"}), 3), letters({"a"}));
    EXPECT_TRUE(QuizEngine::order({}, 3).empty());
}

// Builds the three multiple-choice shapes from the same seed. They share the distractors p1, p4
// and p0, and differ in where these and the right answer "c" land.
TEST(QuizEngine, MultipleChoiceQuestions) {
    // Distractors of seed 7: p1, p4, p0. Shuffles: seed 7 for meanings, 8 for words, 9 for blanks.
    const auto w2d = QuizEngine::wordToDefinition("card", "elephant", "/\u02C8el\u026Af\u0259nt/",
                                                  "https://example.org/e.mp3", elephant(), evenPool(), 4, 7);
    // ASSERT rather than EXPECT, since the lines below dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE(w2d);
    // The question id is the card id plus a suffix for the shape, so one card can have a question
    // of each shape without two ids clashing.
    EXPECT_EQ(w2d->id, "card-w2d");
    EXPECT_EQ(w2d->cardID, "card");
    EXPECT_EQ(w2d->prompt.kind, QuizPrompt::Kind::wordToDefinition);
    EXPECT_EQ(w2d->prompt.word, "elephant");
    EXPECT_EQ(w2d->prompt.phonetic, "/\u02C8el\u026Af\u0259nt/");
    EXPECT_EQ(optionIDs(w2d->options), (std::vector<std::string>{"p1", "p4", "c", "p0"}));
    // Counted from 0 in the shuffled list: p1, p4, c, p0 puts "c" at 2.
    EXPECT_EQ(w2d->correctIndex, 2);
    EXPECT_EQ(w2d->correctOption(), (QuizOption{"c", "a large grey animal with a trunk"}));
    EXPECT_TRUE(w2d->isCorrect(2));
    EXPECT_EQ(w2d->audioURL, "https://example.org/e.mp3");

    const auto d2w = QuizEngine::definitionToWord("card", std::nullopt, elephant(), evenPool(), 4, 7);
    ASSERT_TRUE(d2w);
    EXPECT_EQ(d2w->id, "card-d2w");
    EXPECT_EQ(d2w->prompt.kind, QuizPrompt::Kind::definitionToWord);
    EXPECT_EQ(d2w->prompt.definition, "a large grey animal with a trunk");
    EXPECT_EQ(d2w->prompt.partOfSpeech, "noun");
    EXPECT_EQ(optionIDs(d2w->options), (std::vector<std::string>{"c", "p1", "p0", "p4"}));
    // The option shows the candidate's third field, "Word1", and not the second, "word1".
    EXPECT_EQ(d2w->options[1].text, "Word1");
    EXPECT_EQ(d2w->correctIndex, 0);

    const auto blank = QuizEngine::fillInTheBlank("card", "An elephant never forgets a kind face.",
                                                  std::nullopt, elephant(), evenPool(), 4, 7);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->id, "card-blank");
    EXPECT_EQ(blank->prompt.kind, QuizPrompt::Kind::blankInSentence);
    // The parts are the text on either side of the gap with their spaces kept, so putting the word
    // back between them restores the sentence.
    EXPECT_EQ(blank->prompt.parts, (std::vector<std::string>{"An ", " never forgets a kind face."}));
    EXPECT_EQ(optionIDs(blank->options), (std::vector<std::string>{"p4", "p0", "p1", "c"}));
    EXPECT_EQ(blank->correctIndex, 3);

    // The same seed gives the same question.
    EXPECT_EQ(QuizEngine::definitionToWord("card", std::nullopt, elephant(), evenPool(), 4, 7), d2w);
}

// A question is refused as a whole rather than offered with fewer options than asked for.
TEST(QuizEngine, QuestionsThatCannotBeBuilt) {
    const auto pool = evenPool();
    // Two candidates, one short of the three distractors that four options need beside the right
    // answer.
    const std::vector<DistractorCandidate> small(pool.begin(), pool.begin() + 2);
    const std::string sentence = "An elephant never forgets a kind face.";
    // 4 fails for want of distractors; 0 and -1 fail because they leave no room even for the right
    // answer.
    for (int optionCount : {4, 0, -1}) {
        EXPECT_FALSE(QuizEngine::wordToDefinition("c", "w", std::nullopt, std::nullopt, elephant(), small,
                                                  optionCount, 1));
        EXPECT_FALSE(QuizEngine::definitionToWord("c", std::nullopt, elephant(), small, optionCount, 1));
        EXPECT_FALSE(
            QuizEngine::fillInTheBlank("c", sentence, std::nullopt, elephant(), small, optionCount, 1));
    }
    // One option: the right answer alone.
    const auto alone = QuizEngine::definitionToWord("c", std::nullopt, elephant(), {}, 1, 1);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->options, (std::vector<QuizOption>{{"c", "elephant"}}));
    EXPECT_EQ(alone->correctIndex, 0);
    // A sentence that cannot be blanked gives no question, whatever the pool.
    EXPECT_FALSE(
        QuizEngine::fillInTheBlank("c", "No such word here at all.", std::nullopt, elephant(), pool, 4, 1));
}

// The typed question needs no pool and no seed, and comes back as a plain value rather than an
// optional.
TEST(QuizEngine, TypedQuestionHasNoOptionToRead) {
    const auto typed = QuizEngine::definitionToTypedWord("card", "https://example.org/e.mp3", elephant());
    EXPECT_EQ(typed.id, "card-type");
    EXPECT_EQ(typed.prompt.kind, QuizPrompt::Kind::definitionToTypedWord);
    EXPECT_EQ(typed.prompt.definition, elephant().definition);
    EXPECT_EQ(typed.prompt.partOfSpeech, "noun");
    EXPECT_EQ(typed.prompt.answer, "elephant");
    EXPECT_TRUE(typed.options.empty());
    // The index is 0 although there is no option at 0. Go through correctOption(), which gives
    // nullopt here, rather than indexing options with it.
    EXPECT_EQ(typed.correctIndex, 0);
    EXPECT_EQ(typed.correctOption(), std::nullopt);
}

// The calls pass 4 as the fewest words that must remain around the gaps and 300 as the longest
// sentence. Surrounding white space is trimmed, case is ignored, a possessive 's goes into the
// gap, and n gaps give n + 1 parts: two dogs leave three.
TEST(QuizEngine, Blanked) {
    struct Case {
        std::string sentence, word;
        std::optional<std::vector<std::string>> parts;
    };
    // "The dog ran " has 12 characters and " off home" has 9, so 279 x's bring the total to
    // exactly 300, which is still accepted; one more x makes 301 and is refused. substr(7) below
    // skips "The dog".
    const std::string long300 =
        "The dog ran " + std::string(300 - 12 - 9, 'x') + " off home"; // 300 characters
    const std::vector<Case> cases{
        {"The dog's bowl was empty today.", "dog",
         std::vector<std::string>{"The ", " bowl was empty today."}},
        {"  A dog, another dog and a cat.\n", "Dog",
         std::vector<std::string>{"A ", ", another ", " and a cat."}},
        {"Dog eat dog.", "dog", std::nullopt},      // one word left
        {"The dog sat down.", "dog", std::nullopt}, // three words left
        {"The dog sat on the mat.", "dog", std::vector<std::string>{"The ", " sat on the mat."}},
        {"The cat sat on the mat.", "dog", std::nullopt},
        {long300, "dog", std::vector<std::string>{"The ", long300.substr(7)}},
        {long300 + "x", "dog", std::nullopt},
        {"   ", "dog", std::nullopt},
        {"The dog sat on the mat.", " ... ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuizEngine::blanked(c.sentence, c.word, 4, 300), c.parts) << c.sentence;
}

// Candidates that would make a pairing ambiguous are dropped before the pairs are chosen. Of the
// seven here, m0, m1, m2 and m3 remain.
TEST(QuizEngine, Matching) {
    const std::vector<DistractorCandidate> candidates{
        {"m0", "cat", "cat", "noun", "a small furry animal kept at home"},
        {"dup", "cat", "cats", "noun", "something else entirely"},          // same word as m0
        {"m0", "kitten", "kitten", "noun", "quite another thing"},          // same id as m0
        {"near", "moggy", "moggy", "noun", "small furry animal kept home"}, // says what m0 says
        {"m1", "dog", "dog", "noun", "a loyal animal that barks"},
        {"m2", "owl", "owl", "noun", "a bird awake at night"},
        {"m3", "fox", "fox", "noun", "a sly red hunter"},
    };
    // One pair leaves nothing to match, and five are more than the four usable candidates.
    EXPECT_FALSE(QuizEngine::matching(candidates, 1, 0));
    EXPECT_FALSE(QuizEngine::matching(candidates, 5, 0));
    const auto match = QuizEngine::matching(candidates, 3, 0);
    ASSERT_TRUE(match);
    // The first three usable candidates are taken in list order; the seed affects only how the two
    // sides are arranged.
    EXPECT_EQ(match->id, "m0-m1-m2");
    EXPECT_EQ(match->count(), 3);
    EXPECT_EQ(optionIDs(match->words), (std::vector<std::string>{"m2", "m1", "m0"}));
    // m0 is last on both sides: with three pairs a word may stand opposite its own meaning, as
    // long as the two sides are not ordered alike throughout.
    EXPECT_EQ(optionIDs(match->meanings), (std::vector<std::string>{"m1", "m2", "m0"}));
    EXPECT_EQ(match->words[0].text, "owl");
    EXPECT_EQ(match->meanings[0].text, "a loyal animal that barks");
    // Seed 7 shuffles both sides alike (m1 m2 m0); the meanings come back rotated by one.
    const auto rotated = QuizEngine::matching(candidates, 3, 7);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(optionIDs(rotated->words), (std::vector<std::string>{"m1", "m2", "m0"}));
    EXPECT_EQ(optionIDs(rotated->meanings), (std::vector<std::string>{"m2", "m0", "m1"}));
    EXPECT_TRUE(QuizMatch::belongTogether("m1", "m1"));
    EXPECT_FALSE(QuizMatch::belongTogether("m1", "m2"));
    // Two pairs never stand side by side.
    for (std::uint64_t seed = 0; seed < 30; ++seed) {
        // Two items have only two orders, so comparing the first row is enough: if it differs, the
        // second does too.
        const auto pair = QuizEngine::matching(candidates, 2, seed);
        ASSERT_TRUE(pair);
        EXPECT_NE(pair->words[0].id, pair->meanings[0].id) << seed;
    }
}

// Typed answers are compared after trimming, ignoring case and closing punctuation, and regular
// endings match in both directions. The irregular "ran" is not taken for "run", and a blank on
// either side is never right. The accented pair spells the same letter as one code point and as a
// letter plus combining accent.
TEST(QuizEngine, TypedAnswersAndRatings) {
    struct Answer {
        std::string typed, expected;
        bool accepted;
    };
    for (const auto& c : std::vector<Answer>{{"run", "run", true},
                                             {"  Running ", "run", true},
                                             {"run", "running", true},
                                             {"RUN.", "run", true},
                                             {"caf\u00E9", "CAFE\u0301", true},
                                             {"ran", "run", false},
                                             {"", "run", false},
                                             {"run", "  ", false},
                                             {"walk", "run", false}})
        EXPECT_EQ(QuizEngine::acceptsTypedAnswer(c.typed, c.expected), c.accepted)
            << c.typed << " " << c.expected;

    const auto policy = QuizEngine::GradingPolicy::default_();
    // Both limits are inclusive: 4.0 seconds is still easy and 4.01 is good, 9.0 is still good and
    // 9.01 is hard. A wrong answer is rated again however quickly it came.
    EXPECT_EQ(policy.fastSeconds, 4.0);
    EXPECT_EQ(policy.mediumSeconds, 9.0);
    struct Grade {
        bool correct;
        double latency;
        Rating rating;
    };
    for (const auto& c : std::vector<Grade>{{true, 0.5, Rating::easy},
                                            {true, 4.0, Rating::easy},
                                            {true, 4.01, Rating::good},
                                            {true, 9.0, Rating::good},
                                            {true, 9.01, Rating::hard},
                                            {false, 1.0, Rating::again},
                                            {false, 60.0, Rating::again}})
        EXPECT_EQ(QuizEngine::rating(c.correct, c.latency, policy), c.rating) << c.latency;
}
