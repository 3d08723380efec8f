#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/DistractorPicker.hpp"
#include "QuillmereCore/FSRS.hpp"

namespace quillmere {

// The shape of a quiz question. Used like an enumeration (QuizShape::typeTheWord).
class QuizShape {
  public:
    enum Value : std::uint8_t { wordToDefinition, fillInTheBlank, definitionToWord, typeTheWord };

    constexpr QuizShape(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 4> allCases{wordToDefinition, fillInTheBlank, definitionToWord,
                                                   typeTheWord};

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    static std::optional<QuizShape> fromRawValue(std::string_view);
    // Reviews a card needs before the shape is earned for it.
    int earnedAfter() const;
    bool needsDistractors() const;

  private:
    Value value_;
};

// The learner's chosen difficulty. Used like an enumeration (QuizLevel::mixed).
class QuizLevel {
  public:
    enum Value : std::uint8_t { mixed, easy, medium, hard };

    constexpr QuizLevel(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 4> allCases{mixed, easy, medium, hard};

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    static std::optional<QuizLevel> fromRawValue(std::string_view);
    std::string_view title() const;
    std::string_view detail() const;
    std::vector<QuizShape> shapes() const;
    // Whether a library too small for wrong answers still yields questions at this level.
    bool worksOnATinyLibrary() const;
    // The card's shapes, most wanted first: earned shapes in seeded order with one seeded pick in front.
    std::vector<QuizShape> shapesToTry(std::uint64_t seed, int reps) const;

  private:
    Value value_;
};

// What a question shows; which fields count depends on kind.
struct QuizPrompt {
    enum class Kind { wordToDefinition, definitionToWord, definitionToTypedWord, blankInSentence };
    Kind kind;
    std::string word;
    std::optional<std::string> phonetic;
    std::string definition, partOfSpeech, answer;
    std::vector<std::string> parts;
    bool operator==(const QuizPrompt&) const;
};

struct QuizOption {
    std::string id, text;
    bool operator==(const QuizOption&) const;
};

struct QuizQuestion {
    std::string id, cardID;
    QuizPrompt prompt;
    std::vector<QuizOption> options;
    int correctIndex;
    std::optional<std::string> audioURL;
    // None for a typed question.
    std::optional<QuizOption> correctOption() const;
    bool isCorrect(int index) const { return index == correctIndex; }
    bool operator==(const QuizQuestion&) const;
};

// A matching exercise: a word and its meaning share their candidate's id.
struct QuizMatch {
    std::string id;
    std::vector<QuizOption> words, meanings;
    int count() const;
    static bool belongTogether(std::string_view wordID, std::string_view meaningID);
    bool operator==(const QuizMatch&) const;
};

// Builds quiz questions from cards and grades answers; pure, the same seed always giving the same question.
struct QuizEngine {
    struct GradingPolicy {
        double fastSeconds, mediumSeconds;
        static GradingPolicy default_();
    };

    // Each builder gives no question when the pool cannot supply optionCount - 1 distractors, or optionCount
    // is below 1.
    static std::optional<QuizQuestion> wordToDefinition(std::string_view cardID, std::string_view word,
                                                        const std::optional<std::string>& phonetic,
                                                        const std::optional<std::string>& audioURL,
                                                        const DistractorCandidate& correct,
                                                        const std::vector<DistractorCandidate>& pool,
                                                        int optionCount, std::uint64_t seed);
    static std::optional<QuizQuestion> definitionToWord(std::string_view cardID,
                                                        const std::optional<std::string>& audioURL,
                                                        const DistractorCandidate& correct,
                                                        const std::vector<DistractorCandidate>& pool,
                                                        int optionCount, std::uint64_t seed);
    static std::optional<QuizQuestion> fillInTheBlank(std::string_view cardID, std::string_view sentence,
                                                      const std::optional<std::string>& audioURL,
                                                      const DistractorCandidate& correct,
                                                      const std::vector<DistractorCandidate>& pool,
                                                      int optionCount, std::uint64_t seed);
    static QuizQuestion definitionToTypedWord(std::string_view cardID,
                                              const std::optional<std::string>& audioURL,
                                              const DistractorCandidate& correct);
    static std::optional<QuizMatch> matching(const std::vector<DistractorCandidate>& from, int pairs,
                                             std::uint64_t seed);
    // The sentence cut at every occurrence of the word, or none when too few other words would be left.
    static std::optional<std::vector<std::string>>
    blanked(std::string_view sentence, std::string_view removing, int minimumWordsLeft, int maximumLength);
    static bool acceptsTypedAnswer(std::string_view typed, std::string_view expected);
    static Rating rating(bool correct, double latency, const GradingPolicy& policy);
    // The options shuffled by the seed (Fisher-Yates from the last position down).
    static std::vector<QuizOption> order(std::vector<QuizOption> options, std::uint64_t seed);
};

} // namespace quillmere

template <> struct std::hash<quillmere::QuizShape> {
    std::size_t operator()(quillmere::QuizShape shape) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<quillmere::QuizShape::Value>(shape)));
    }
};
template <> struct std::hash<quillmere::QuizLevel> {
    std::size_t operator()(quillmere::QuizLevel level) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<quillmere::QuizLevel::Value>(level)));
    }
};
