#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class Card;

// One pass over a deck of cards: a card the learner knew leaves, one they did not goes to the back. Cards are
// told apart by uuid, never by object identity. Holds the caller's model objects; reads them on the caller's
// thread.
class LearnDeck {
  public:
    // The cards in the given order, duplicates kept (null entries are not cards and are left out).
    explicit LearnDeck(std::vector<Card*> cards);

    const std::vector<Card*>& pending() const { return pending_; }
    std::int64_t completed() const { return completed_; }
    std::int64_t answers() const { return answers_; }

    Card* current() const; // null when finished
    bool isFinished() const { return pending_.empty(); }
    std::int64_t total() const;
    // "<uuid>-<answers>": a new identity for every showing, also of the same card; none when finished.
    std::optional<std::string> currentPresentationID() const;

    // Nothing on an empty deck.
    void answer(bool knewIt);
    // Back to the end, one fewer completed (never below 0); nothing when a card of that uuid is pending.
    void returnToDeck(Card& card);
    // Every pending card of that uuid.
    void remove(const Card& card);
    // The pending cards that pass the test, in deck order, taken out of the deck.
    std::vector<Card*> removeAll(const std::function<bool(const Card&)>& where);

  private:
    std::vector<Card*> pending_;
    std::int64_t completed_ = 0;
    std::int64_t answers_ = 0;
};

} // namespace quillmere
