/*
 * Computes what one review does to a card. review takes either starting values or one of three
 * stability formulas, then picks the next state and turns stability into whole days or applies a
 * delay in seconds. The formulas read the weights in w by position and finish in the clamps, which
 * keep stability and difficulty finite and in range. The JSON coders at the end share one
 * range-checked decoder.
 */
#include "QuillmereCore/FSRS.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quillmere {

namespace {

constexpr double minimumDifficulty = 1;
constexpr double maximumDifficulty = 10;
constexpr double minimumStability = 0.01;
constexpr double maximumStability = 36500;

double clampD(double difficulty) {
    if (!std::isfinite(difficulty)) return 5;
    return std::clamp(difficulty, minimumDifficulty, maximumDifficulty);
}

// Stability stays above zero because the formulas divide by it and raise it to a negative power.
// Infinity also becomes 0.01, not the upper bound.
double clampS(double stability) {
    if (!std::isfinite(stability)) return minimumStability;
    return std::clamp(stability, minimumStability, maximumStability);
}

// Counters saturate rather than overflow on a corrupt card.
int incremented(int count) {
    return count < INT_MAX ? count + 1 : count;
}

} // namespace

// Only the two coders below use it.
template <typename Enumeration> static Enumeration decoded(const nlohmann::json& json, const char* what) {
    if (!json.is_number_integer())
        throw nlohmann::json::type_error::create(302, std::string(what) + " must be an integer", &json);
    auto raw = json.get<std::int64_t>();
    // The range test comes before the cast, which could otherwise narrow 4294967297 to 1 and
    // accept it.
    auto value =
        raw < INT_MIN || raw > INT_MAX ? std::nullopt : Enumeration::fromRawValue(static_cast<int>(raw));
    if (!value)
        throw nlohmann::json::out_of_range::create(
            401, std::string("no ") + what + " has the raw value " + std::to_string(raw), &json);
    return *value;
}

std::string_view Rating::label() const {
    switch (value_) {
    case again:
        return "Again";
    case hard:
        return "Hard";
    case good:
        return "Good";
    case easy:
        return "Easy";
    }
    return "Again";
}

const CardSnapshot& CardSnapshot::new_() {
    static const CardSnapshot snapshot{CardState::new_, 0, 0, Date::distantPast(), std::nullopt, 0, 0};
    return snapshot;
}

FSRS::FSRS(const std::vector<double>& weights, double requestRetention, int maximumInterval,
           double againDelay, double hardDelay, double relearnDelay)
    : w{}
    , requestRetention(requestRetention)
    , maximumInterval(maximumInterval)
    , againDelay(againDelay)
    , hardDelay(hardDelay)
    , relearnDelay(relearnDelay) {
    if (weights.size() != weightCount)
        throw std::invalid_argument("FSRS needs exactly 19 weights, not " + std::to_string(weights.size()));
    // The negated form also refuses NaN, which fails both comparisons.
    if (!(requestRetention > 0 && requestRetention < 1))
        throw std::invalid_argument("FSRS needs a request retention between 0 and 1, exclusive");
    std::copy(weights.begin(), weights.end(), w.begin());
}

const std::vector<double>& FSRS::defaultWeights() {
    // Order matters: the first four are the starting stabilities for again, hard, good and easy,
    // read by review as w[rating - 1].
    static const std::vector<double> weights{0.40255, 1.18385, 3.173,  15.69105, 7.1949, 0.5345, 1.4604,
                                             0.0046,  1.54575, 0.1192, 1.01925,  1.9395, 0.11,   0.29605,
                                             2.2698,  0.2315,  2.9898, 0.51655,  0.6621};
    return weights;
}

double FSRS::retrievability(double elapsedDays, double stability) {
    if (stability > 0 && elapsedDays >= 0) return std::pow(1 + factor * elapsedDays / stability, decay);
    return 1;
}

// Solves the retrievability curve for time: at a retention of 0.9 the interval equals the
// stability, at 0.8 it is about 2.4 times as long.
double FSRS::interval(double forStability) const {
    return forStability / factor * (std::pow(requestRetention, 1 / decay) - 1);
}

int FSRS::clampedIntervalDays(double stability) const {
    double days = interval(stability);
    if (!std::isfinite(days)) return 1;
    // Clamped as a double before the conversion: a retention near 0 gives intervals beyond any integer.
    double bounded = std::min(static_cast<double>(maximumInterval), std::max(std::round(days), 1.0));
    return static_cast<int>(bounded);
}

double FSRS::initialDifficulty(Rating rating) const {
    return clampD(w[4] - std::exp(w[5] * (rating.rawValue() - 1)) + 1);
}

double FSRS::nextDifficulty(double difficulty, Rating rating) const {
    // The step shrinks to nothing as difficulty nears 10. With the default weights, again at 5
    // moves to about 6.62, and the slight pull towards easy's starting difficulty brings it to
    // 6.61.
    double moved = difficulty - w[6] * (rating.rawValue() - 3) * (10 - difficulty) / 9;
    return clampD(w[7] * initialDifficulty(Rating::easy) + (1 - w[7]) * moved);
}

double FSRS::shortTermStability(double stability, Rating rating) const {
    // With the default weights the factor is about 0.50 for again, 0.84 for hard and 1.41 for
    // good.
    double f = std::exp(w[17] * (rating.rawValue() - 3 + w[18]));
    if (rating >= Rating::good) f = std::max(f, 1.0);
    return clampS(stability * f);
}

double FSRS::forgetStability(double stability, double difficulty, double retrievability) const {
    double longTerm = w[11] * std::pow(difficulty, -w[12]) * (std::pow(stability + 1, w[13]) - 1) *
                      std::exp(w[14] * (1 - retrievability));
    // The second term caps the result, at about 7.1 for a stability of 10 with the default
    // weights, so there a lapse cannot raise stability.
    return clampS(std::min(longTerm, stability / std::exp(w[17] * w[18])));
}

double FSRS::recallStability(double stability, double difficulty, double retrievability,
                             Rating rating) const {
    double h = rating == Rating::hard ? w[15] : 1;
    double b = rating == Rating::easy ? w[16] : 1;
    // Hard and easy scale the growth, not the whole stability. At a retrievability of 1 the growth
    // is zero; with the default weights, the lower it is, the larger the gain.
    return clampS(stability * (1 + std::exp(w[8]) * (11 - difficulty) * std::pow(stability, -w[9]) *
                                       (std::exp(w[10] * (1 - retrievability)) - 1) * h * b));
}

SchedulingResult FSRS::review(const CardSnapshot& card, Rating rating, Date now) const {
    double elapsed = 0;
    if (card.lastReview) {
        elapsed = (now - *card.lastReview) / secondsPerDay;
        // A clock set back gives a negative gap; it and NaN count as no time passed.
        if (!(elapsed >= 0)) elapsed = 0;
    }

    double stability;
    double difficulty;
    double retrievabilityNow;
    // Without a last review the card gets starting values whatever its state, but its state still
    // steers the scheduling below.
    if (card.state != CardState::new_ && card.lastReview) {
        double s = card.stability;
        retrievabilityNow = s <= 0 ? 1 : std::pow(1 + factor * elapsed / s, decay);
        difficulty = nextDifficulty(card.difficulty, rating);
        // Less than 24 hours, not the same calendar date. The long-term formulas get the updated
        // difficulty but the old stability.
        if (elapsed < 1)
            stability = shortTermStability(s, rating);
        else if (rating == Rating::again)
            stability = forgetStability(s, difficulty, retrievabilityNow);
        else
            stability = recallStability(s, difficulty, retrievabilityNow, rating);
    } else {
        difficulty = initialDifficulty(rating);
        stability = clampS(w[rating.rawValue() - 1]);
        retrievabilityNow = 0;
    }

    SchedulingResult result;
    result.stability = stability;
    result.difficulty = difficulty;
    result.lastReview = now;
    result.reps = incremented(card.reps);
    result.lapses = card.lapses;
    result.elapsedDays = elapsed;
    result.retrievabilityAtReview = retrievabilityNow;

    bool passed = rating == Rating::good || rating == Rating::easy;
    // Only a review card rated again gains a lapse. Hard keeps a review card in review but leaves
    // any other card on a short delay, with scheduledDays at 0.
    if (card.state == CardState::review && rating == Rating::again) {
        result.state = CardState::relearning;
        result.due = now + relearnDelay;
        result.lapses = incremented(card.lapses);
    } else if (card.state == CardState::review || passed) {
        result.state = CardState::review;
        // A new card rated good with the default weights has stability 3.173, so at a retention of
        // 0.9 it is due in 3 days, if maximumInterval allows.
        result.scheduledDays = clampedIntervalDays(stability);
        result.due = now + result.scheduledDays * secondsPerDay;
    } else {
        result.state = card.state == CardState::new_ ? CardState(CardState::learning) : card.state;
        result.due = now + (rating == Rating::again ? againDelay : hardDelay);
    }
    return result;
}

std::map<Rating, SchedulingResult> FSRS::preview(const CardSnapshot& card, Date now) const {
    std::map<Rating, SchedulingResult> results;
    for (auto rating : Rating::allCases)
        results.emplace(rating, review(card, rating, now));
    return results;
}

} // namespace quillmere

NLOHMANN_JSON_NAMESPACE_BEGIN

void adl_serializer<quillmere::Rating>::to_json(json& json, quillmere::Rating rating) {
    json = rating.rawValue();
}
// Returned by value because Rating has no default constructor for the library to fill in.
quillmere::Rating adl_serializer<quillmere::Rating>::from_json(const json& json) {
    return quillmere::decoded<quillmere::Rating>(json, "rating");
}
void adl_serializer<quillmere::CardState>::to_json(json& json, quillmere::CardState state) {
    json = state.rawValue();
}
quillmere::CardState adl_serializer<quillmere::CardState>::from_json(const json& json) {
    return quillmere::decoded<quillmere::CardState>(json, "card state");
}

NLOHMANN_JSON_NAMESPACE_END
