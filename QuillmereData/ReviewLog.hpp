/*
 * Declares the stored record of a graded review and the typed key paths that queries can use for
 * it. Setters go through the base's assign instead of writing the member directly, and the card is
 * held as a link beside the plain values. The grade is kept as a raw integer and interpreted only
 * when rating() is called.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/FSRS.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

// A forward declaration is enough for the pointers and template arguments here; the .cpp includes
// the full type.
class Card;

// One graded review of a card.
class ReviewLog final : public PersistentModel {
  public:
    // The rating's raw value, the arguments, and the result's stability, difficulty and scheduled days. No card.
    ReviewLog(Rating rating, Date reviewedAt, double latency, bool wasCorrect, const SchedulingResult& result);
    // Must be called here and not left to the base destructor, which runs after cardLink_ has
    // already been destroyed.
    ~ReviewLog() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    // Numbers are positions in the lists of entityDescription(). Properties and relationships are
    // counted separately, so ratingRaw and card can both be 0.
    struct Key {
        static constexpr KeyPath<ReviewLog, std::int64_t> ratingRaw{0};
        static constexpr KeyPath<ReviewLog, Date> reviewedAt{1};
        static constexpr KeyPath<ReviewLog, bool> wasCorrect{3};
        static constexpr ToOnePath<ReviewLog, Card> card{0};
    };

    std::int64_t ratingRaw() const { return ratingRaw_; }
    // Takes any integer without a range check; rating() decides how it reads.
    void setRatingRaw(std::int64_t value) { assign(ratingRaw_, value); }
    Date reviewedAt() const { return reviewedAt_; }
    void setReviewedAt(Date value) { assign(reviewedAt_, value); }
    double latency() const { return latency_; }
    void setLatency(double value) { assign(latency_, value); }
    bool wasCorrect() const { return wasCorrect_; }
    void setWasCorrect(bool value) { assign(wasCorrect_, value); }
    double stabilityAfter() const { return stabilityAfter_; }
    void setStabilityAfter(double value) { assign(stabilityAfter_, value); }
    double difficultyAfter() const { return difficultyAfter_; }
    void setDifficultyAfter(double value) { assign(difficultyAfter_, value); }
    std::int64_t scheduledDays() const { return scheduledDays_; }
    void setScheduledDays(std::int64_t value) { assign(scheduledDays_, value); }

    // The other side of Card::reviews.
    Card* card() const;
    std::optional<PersistentID> cardID() const;
    void setCard(Card* card);

    // 2 hard, 3 good, 4 easy; anything else again.
    Rating rating() const;

  private:
    // Used by the entity's factory to make a blank object, which then holds the member defaults
    // below.
    ReviewLog()
        : PersistentModel(entityDescription()) {}

    std::int64_t ratingRaw_ = 0;
    Date reviewedAt_;
    double latency_ = 0;
    bool wasCorrect_ = false;
    double stabilityAfter_ = 0;
    double difficultyAfter_ = 0;
    std::int64_t scheduledDays_ = 0;
    ToOneLink cardLink_;
};

} // namespace quillmere
