#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/FSRS.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

class Sense;
class ReadingContext;
class ReviewLog;
class Word;

// The kind of a card; stored and coded in JSON as its raw value.
class CardType {
  public:
    enum Value : std::uint8_t { recognition = 0, cloze = 1 };
    constexpr CardType(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }
    static constexpr std::array<Value, 2> allCases{recognition, cloze};
    constexpr int rawValue() const { return value_; }
    // Nothing for a raw value other than 0 or 1.
    static constexpr std::optional<CardType> fromRawValue(std::int64_t raw) {
        if (raw == 0) return CardType(recognition);
        if (raw == 1) return CardType(cloze);
        return std::nullopt;
    }
    // "Recognition" or "In context".
    std::string_view label() const { return value_ == cloze ? "In context" : "Recognition"; }

  private:
    Value value_;
};

// A flash card of one sense with its scheduling state. Unique by `uuid`.
class Card final : public PersistentModel {
  public:
    // A fresh uuid, state new, due at createdAt; setting the sense adds the card to its cards. Not inserted.
    Card(CardType type, Sense* sense, ReadingContext* context, Date createdAt);
    ~Card() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    struct Key {
        static constexpr KeyPath<Card, std::string> uuid{0};
        static constexpr KeyPath<Card, std::int64_t> typeRaw{1};
        static constexpr KeyPath<Card, std::int64_t> stateRaw{2};
        static constexpr KeyPath<Card, double> stability{3};
        static constexpr KeyPath<Card, Date> due{5};
        static constexpr KeyPath<Card, Date> lastReview{6};
        static constexpr KeyPath<Card, std::int64_t> reps{7};
        static constexpr KeyPath<Card, std::int64_t> lapses{8};
        static constexpr KeyPath<Card, bool> isSuspended{9};
        static constexpr KeyPath<Card, Date> revisedAt{10};
        static constexpr KeyPath<Card, Date> createdAt{11};
        static constexpr ToOnePath<Card, Sense> sense{0};
        static constexpr ToOnePath<Card, ReadingContext> context{1};
    };

    const std::string& uuid() const { return uuid_; }
    void setUUID(std::string value) { assign(uuid_, std::move(value)); }
    std::int64_t typeRaw() const { return typeRaw_; }
    void setTypeRaw(std::int64_t value) { assign(typeRaw_, value); }
    std::int64_t stateRaw() const { return stateRaw_; }
    void setStateRaw(std::int64_t value) { assign(stateRaw_, value); }
    double stability() const { return stability_; }
    void setStability(double value) { assign(stability_, value); }
    double difficulty() const { return difficulty_; }
    void setDifficulty(double value) { assign(difficulty_, value); }
    Date due() const { return due_; }
    void setDue(Date value) { assign(due_, value); }
    std::optional<Date> lastReview() const { return lastReview_; }
    void setLastReview(std::optional<Date> value) { assign(lastReview_, value); }
    std::int64_t reps() const { return reps_; }
    void setReps(std::int64_t value) { assign(reps_, value); }
    std::int64_t lapses() const { return lapses_; }
    void setLapses(std::int64_t value) { assign(lapses_, value); }
    bool isSuspended() const { return isSuspended_; }
    void setIsSuspended(bool value) { assign(isSuspended_, value); }
    std::optional<Date> revisedAt() const { return revisedAt_; }
    void setRevisedAt(std::optional<Date> value) { assign(revisedAt_, value); }
    Date createdAt() const { return createdAt_; }
    void setCreatedAt(Date value) { assign(createdAt_, value); }

    // sense is the other side of Sense::cards; context has no inverse (a removed context reads as none);
    // reviews cascade.
    Sense* sense() const;
    std::optional<PersistentID> senseID() const;
    void setSense(Sense* sense);
    ReadingContext* context() const;
    std::optional<PersistentID> contextID() const;
    void setContext(ReadingContext* context);
    std::vector<ReviewLog*> reviews() const;

    // Read tolerantly: an unknown state reads as new, an unknown type as recognition.
    CardState state() const;
    CardType type() const;
    double masteryFraction() const; // 0 unless learning, review or relearning with stability > 0; stability / 180, at most 1
    bool isLeech() const { return lapses_ > 7; }
    Word* word() const; // the sense's word
    CardSnapshot snapshot() const;
    // Writes the scheduler's answer back; never touches revisedAt, isSuspended, type or relationships.
    void apply(const SchedulingResult& result);

  private:
    enum Relationship { sense_, context_, reviews_ };
    Card()
        : PersistentModel(entityDescription()) {}

    std::string uuid_;
    std::int64_t typeRaw_ = 0;
    std::int64_t stateRaw_ = 0;
    double stability_ = 0;
    double difficulty_ = 0;
    Date due_;
    std::optional<Date> lastReview_;
    std::int64_t reps_ = 0;
    std::int64_t lapses_ = 0;
    bool isSuspended_ = false;
    std::optional<Date> revisedAt_;
    Date createdAt_;
    ToOneLink senseLink_;
    ToOneLink contextLink_;
    ToManyLink reviewsLink_;
};

} // namespace quillmere

template <> struct std::hash<quillmere::CardType> {
    std::size_t operator()(quillmere::CardType type) const noexcept { return std::hash<int>()(type.rawValue()); }
};

// Coded as the raw value; decoding a number other than 0 or 1 throws nlohmann::json::exception.
NLOHMANN_JSON_NAMESPACE_BEGIN
template <> struct adl_serializer<quillmere::CardType> {
    static void to_json(json& json, quillmere::CardType type);
    static quillmere::CardType from_json(const json& json);
};
NLOHMANN_JSON_NAMESPACE_END
