#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuillmereCore/Date.hpp"

namespace quillmere {

// The learner's grade of one review. Used like an enumeration (Rating::good); ordered again < hard < good <
// easy; coded in JSON as its raw value (see the end of this file).
class Rating {
  public:
    enum Value : std::uint8_t { again = 1, hard = 2, good = 3, easy = 4 };

    constexpr Rating(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 4> allCases{again, hard, good, easy};

    constexpr int rawValue() const { return value_; }
    // Nothing outside 1 to 4.
    static constexpr std::optional<Rating> fromRawValue(int raw) {
        if (raw < again || raw > easy) return std::nullopt;
        return Rating(static_cast<Value>(raw));
    }
    // "Again", "Hard", "Good" or "Easy".
    std::string_view label() const;

  private:
    Value value_;
};

// Where a card stands in its life. Coded in JSON as its raw value.
class CardState {
  public:
    enum Value : std::uint8_t { new_ = 0, learning = 1, review = 2, relearning = 3 };

    constexpr CardState(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    constexpr int rawValue() const { return value_; }
    // Nothing outside 0 to 3.
    static constexpr std::optional<CardState> fromRawValue(int raw) {
        if (raw < new_ || raw > relearning) return std::nullopt;
        return CardState(static_cast<Value>(raw));
    }

  private:
    Value value_;
};

// The memory state of one card, as the scheduler reads it.
struct CardSnapshot {
    CardState state = CardState::new_;
    double stability = 0;  // days until recall falls to 0.9
    double difficulty = 0; // 1 to 10
    Date due;
    std::optional<Date> lastReview;
    int reps = 0;
    int lapses = 0;

    // A card never reviewed: due in the distant past, so always due.
    static const CardSnapshot& new_();

    bool operator==(const CardSnapshot&) const = default;
};

// What one review does to a card.
struct SchedulingResult {
    CardState state = CardState::new_;
    double stability = 0;
    double difficulty = 0;
    Date due;
    Date lastReview;
    int reps = 0;
    int lapses = 0;
    int scheduledDays = 0;             // the interval when the card went to review, else 0
    double elapsedDays = 0;            // since the previous review, never negative
    double retrievabilityAtReview = 0; // 0 for a first review

    CardSnapshot snapshot() const { return {state, stability, difficulty, due, lastReview, reps, lapses}; }

    bool operator==(const SchedulingResult&) const = default;
};

// The FSRS-5 spaced-repetition scheduler with fixed learning delays. A plain value; every operation is
// pure.
class FSRS {
  public:
    static constexpr std::size_t weightCount = 19;
    static constexpr double decay = -0.5;
    // 0.9^(1/decay) - 1, computed once; every formula uses this stored value.
    static inline const double factor = std::pow(0.9, 1.0 / decay) - 1.0;
    static constexpr double secondsPerDay = 86400;

    // The model weights w0 to w18. Held in a fixed-size array, so a later assignment cannot break the
    // count every formula relies on.
    std::array<double, weightCount> w;
    double requestRetention;
    int maximumInterval; // days
    double againDelay;   // seconds, learning or relearning card rated again
    double hardDelay;    // seconds, learning or relearning card rated hard
    double relearnDelay; // seconds, review card rated again

    // Throws std::invalid_argument unless weights holds exactly 19 values and 0 < requestRetention < 1.
    FSRS(const std::vector<double>& weights, double requestRetention, int maximumInterval, double againDelay,
         double hardDelay, double relearnDelay);

    // The published FSRS-5 defaults.
    static const std::vector<double>& defaultWeights();

    SchedulingResult review(const CardSnapshot& card, Rating rating, Date now) const;
    // The result of each of the four ratings.
    std::map<Rating, SchedulingResult> preview(const CardSnapshot& card, Date now) const;

    // Recall probability after elapsedDays at stability; 1 unless stability > 0 and elapsedDays >= 0.
    static double retrievability(double elapsedDays, double stability);
    // Unrounded interval in days at which recall falls to requestRetention.
    double interval(double forStability) const;
    double initialDifficulty(Rating rating) const;
    double nextDifficulty(double difficulty, Rating rating) const;
    // Stability after a second review on the same day.
    double shortTermStability(double stability, Rating rating) const;
    // Stability after a lapse.
    double forgetStability(double stability, double difficulty, double retrievability) const;
    // Stability after a successful review (hard, good or easy; again takes the plain formula).
    double recallStability(double stability, double difficulty, double retrievability, Rating rating) const;

  private:
    // The interval rounded to whole days, at least 1 and at most maximumInterval.
    int clampedIntervalDays(double stability) const;
};

} // namespace quillmere

template <> struct std::hash<quillmere::Rating> {
    std::size_t operator()(quillmere::Rating rating) const noexcept {
        return std::hash<int>()(rating.rawValue());
    }
};
template <> struct std::hash<quillmere::CardState> {
    std::size_t operator()(quillmere::CardState state) const noexcept {
        return std::hash<int>()(state.rawValue());
    }
};

// Coded as the raw value; decoding a number outside the range throws nlohmann::json::exception.
NLOHMANN_JSON_NAMESPACE_BEGIN
template <> struct adl_serializer<quillmere::Rating> {
    static void to_json(json& json, quillmere::Rating rating);
    static quillmere::Rating from_json(const json& json);
};
template <> struct adl_serializer<quillmere::CardState> {
    static void to_json(json& json, quillmere::CardState state);
    static quillmere::CardState from_json(const json& json);
};
NLOHMANN_JSON_NAMESPACE_END
