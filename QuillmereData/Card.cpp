/*
 * Stores one flashcard with its scheduling values and links it to a sense, a reading context and
 * its review logs. Raw numbers are kept as stored, and the accessors turn unknown ones into a
 * default instead of failing. Scheduling goes out through snapshot() and the outcome comes back
 * through apply(), while the JSON conversion of card types at the end is strict and throws.
 */
#include "QuillmereData/Card.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/ReadingContext.hpp"
#include "QuillmereData/ReviewLog.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

// The due date starts as createdAt, so a card is due from the moment it is made.
Card::Card(CardType type, Sense* sense, ReadingContext* context, Date createdAt)
    : PersistentModel(entityDescription()),
      uuid_(filesystem::makeUUID()),
      typeRaw_(type.rawValue()),
      due_(createdAt),
      createdAt_(createdAt) {
    setSense(sense);
    setContext(context);
}

const EntityDescription& Card::entityDescription() {
    // Deleting a card deletes its review logs by the cascade rule. The due date is the one
    // property marked as indexed.
    static const EntityDescription entity{
        "Card",
        {
            unique(property<&Card::uuid_>("uuid", ValueType::uuid)),
            property<&Card::typeRaw_>("typeRaw"),
            property<&Card::stateRaw_>("stateRaw"),
            property<&Card::stability_>("stability"),
            property<&Card::difficulty_>("difficulty"),
            indexed(property<&Card::due_>("due")),
            property<&Card::lastReview_>("lastReview"),
            property<&Card::reps_>("reps"),
            property<&Card::lapses_>("lapses"),
            property<&Card::isSuspended_>("isSuspended"),
            property<&Card::revisedAt_>("revisedAt"),
            property<&Card::createdAt_>("createdAt"),
        },
        {
            toOneRelationship<&Card::senseLink_, Sense>("sense", 1),
            toOneRelationship<&Card::contextLink_, ReadingContext>("context"),
            toManyRelationship<&Card::reviewsLink_, ReviewLog>("reviews", 0, DeleteRule::cascade),
        },
        [] { return std::unique_ptr<PersistentModel>(new Card()); },
    };
    return entity;
}

Sense* Card::sense() const { return toOne<Sense>(sense_); }
std::optional<PersistentID> Card::senseID() const { return toOneID(sense_); }
void Card::setSense(Sense* sense) { setToOne(sense_, sense); }
ReadingContext* Card::context() const { return toOne<ReadingContext>(context_); }
std::optional<PersistentID> Card::contextID() const { return toOneID(context_); }
void Card::setContext(ReadingContext* context) { setToOne(context_, context); }
std::vector<ReviewLog*> Card::reviews() const { return toMany<ReviewLog>(reviews_); }

CardState Card::state() const {
    // Checked before the cast to int, since a number too wide for int could otherwise narrow to a
    // known state.
    if (stateRaw_ < 0 || stateRaw_ > 3) return CardState::new_;
    return CardState::fromRawValue(static_cast<int>(stateRaw_)).value_or(CardState::new_);
}

// Any stored number other than 1 reads as recognition.
CardType Card::type() const { return typeRaw_ == 1 ? CardType::cloze : CardType::recognition; }

double Card::masteryFraction() const {
    if (stateRaw_ != 1 && stateRaw_ != 2 && stateRaw_ != 3) return 0;
    // Written as a negation so that NaN gives 0 as well; a test for <= 0 would let it through.
    if (!(stability_ > 0)) return 0;
    // Grows linearly and stops at 1: a stability of 45 gives 0.25, and 180 or more gives 1.
    return std::min(stability_ / 180.0, 1.0);
}

Word* Card::word() const {
    auto* s = sense();
    return s ? s->word() : nullptr;
}

CardSnapshot Card::snapshot() const {
    // Takes state() and not the raw number, so the snapshot carries an unknown state as new.
    return CardSnapshot{state(), stability_, difficulty_, due_, lastReview_, static_cast<int>(reps_),
                        static_cast<int>(lapses_)};
}

// Replaces the seven scheduling values through their setters. Type, links, suspension and
// revisedAt are not touched here, and no review log is added.
void Card::apply(const SchedulingResult& result) {
    setStateRaw(result.state.rawValue());
    setStability(result.stability);
    setDifficulty(result.difficulty);
    setDue(result.due);
    setLastReview(result.lastReview);
    setReps(result.reps);
    setLapses(result.lapses);
}

} // namespace quillmere

// A specialisation must sit in the library's own namespace, whose name can carry a version tag;
// the macro opens the right one.
NLOHMANN_JSON_NAMESPACE_BEGIN
void adl_serializer<quillmere::CardType>::to_json(json& json, quillmere::CardType type) { json = type.rawValue(); }
quillmere::CardType adl_serializer<quillmere::CardType>::from_json(const json& json) {
    // Tested first because get would quietly convert: 1.0 or true would pass as 1.
    if (!json.is_number_integer()) throw json::type_error::create(302, "a card type is an integer", &json);
    auto type = quillmere::CardType::fromRawValue(json.get<std::int64_t>());
    // Unlike Card::type(), an unknown number is an error here and not recognition.
    if (!type) throw json::out_of_range::create(401, "no card type has this raw value", &json);
    return *type;
}
NLOHMANN_JSON_NAMESPACE_END
