/*
 * Runs a learning session as a queue of card pointers, with the front card on show. Answers move
 * the front card out or to the back, while two counters record cards completed and answers given.
 * The cards belong to the caller and must outlive their stay in the queue.
 */
#include "QuillmereData/LearnDeck.hpp"

#include <algorithm>

#include "QuillmereData/Card.hpp"

namespace quillmere {

LearnDeck::LearnDeck(std::vector<Card*> cards)
    : pending_(std::move(cards)) {
    std::erase(pending_, nullptr);
}

Card* LearnDeck::current() const { return pending_.empty() ? nullptr : pending_.front(); }

// Answering leaves this unchanged: with A and B pending, a miss gives B, A and a hit on B leaves A
// plus one completed, 2 throughout. Removing cards lowers it.
std::int64_t LearnDeck::total() const { return static_cast<std::int64_t>(pending_.size()) + completed_; }

std::optional<std::string> LearnDeck::currentPresentationID() const {
    if (pending_.empty()) return std::nullopt;
    return pending_.front()->uuid() + "-" + std::to_string(answers_);
}

void LearnDeck::answer(bool knewIt) {
    if (pending_.empty()) return;
    Card* card = pending_.front();
    pending_.erase(pending_.begin());
    ++answers_;
    if (knewIt) {
        ++completed_;
    } else {
        pending_.push_back(card);
    }
}

void LearnDeck::returnToDeck(Card& card) {
    const auto& uuid = card.uuid();
    if (std::any_of(pending_.begin(), pending_.end(), [&](const Card* c) { return c->uuid() == uuid; })) return;
    pending_.push_back(&card);
    completed_ = std::max<std::int64_t>(completed_ - 1, 0);
}

void LearnDeck::remove(const Card& card) {
    const auto& uuid = card.uuid();
    std::erase_if(pending_, [&](const Card* c) { return c->uuid() == uuid; });
}

std::vector<Card*> LearnDeck::removeAll(const std::function<bool(const Card&)>& where) {
    std::vector<Card*> taken;
    for (auto* card : pending_) {
        if (where(*card)) taken.push_back(card);
    }
    if (taken.empty()) return taken;
    // The test runs a second time here, so it must give the same result for a card both times, or
    // the returned list and the deck disagree.
    std::erase_if(pending_, [&](const Card* c) { return where(*c); });
    return taken;
}

} // namespace quillmere
