/*
 * Records the outcome of one review: the grade as an integer, the time and latency, and the
 * scheduling figures that followed from it. Values enter through the constructor or the header's
 * setters, and rating() turns the stored integer back into a Rating. The card is linked separately
 * with setCard.
 */
#include "QuillmereData/ReviewLog.hpp"

#include "QuillmereData/Card.hpp"

namespace quillmere {

ReviewLog::ReviewLog(Rating rating, Date reviewedAt, double latency, bool wasCorrect, const SchedulingResult& result)
    : PersistentModel(entityDescription()),
      ratingRaw_(rating.rawValue()),
      reviewedAt_(reviewedAt),
      latency_(latency),
      wasCorrect_(wasCorrect),
      stabilityAfter_(result.stability),
      difficultyAfter_(result.difficulty),
      scheduledDays_(result.scheduledDays) {}

const EntityDescription& ReviewLog::entityDescription() {
    // The order of this list is a contract: Key in the header names wasCorrect as position 3,
    // counting from 0 with latency at 2. Moving an entry means renumbering Key.
    static const EntityDescription entity{
        "ReviewLog",
        {
            property<&ReviewLog::ratingRaw_>("ratingRaw"),
            property<&ReviewLog::reviewedAt_>("reviewedAt"),
            property<&ReviewLog::latency_>("latency"),
            property<&ReviewLog::wasCorrect_>("wasCorrect"),
            property<&ReviewLog::stabilityAfter_>("stabilityAfter"),
            property<&ReviewLog::difficultyAfter_>("difficultyAfter"),
            property<&ReviewLog::scheduledDays_>("scheduledDays"),
        },
        {toOneRelationship<&ReviewLog::cardLink_, Card>("card", 2)},
        [] { return std::unique_ptr<PersistentModel>(new ReviewLog()); },
    };
    return entity;
}

Card* ReviewLog::card() const { return toOne<Card>(0); }
std::optional<PersistentID> ReviewLog::cardID() const { return toOneID(0); }
void ReviewLog::setCard(Card* card) { setToOne(0, card); }

// Total over any stored integer, so 1, the default 0 and an unexpected 9 alike read as again.
Rating ReviewLog::rating() const {
    switch (ratingRaw_) {
    case 2: return Rating::hard;
    case 3: return Rating::good;
    case 4: return Rating::easy;
    default: return Rating::again;
    }
}

} // namespace quillmere
