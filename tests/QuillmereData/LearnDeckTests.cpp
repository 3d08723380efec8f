/*
 * Drives a LearnDeck through answers, returns and removals and checks its queue and counters after
 * them. A right answer clears the front card and a wrong one sends it to the back. The total is
 * what is pending plus what is completed, while the answer count never goes down and helps to
 * identify each showing.
 */
#include <gtest/gtest.h>

#include "QuillmereData/LearnDeck.hpp"
#include "StatisticsFixtures.hpp"

using namespace stattest;

namespace {

// Cards that are never inserted: the deck reads nothing but their uuids.
struct Cards {
    // Keeps the cards alive for the whole test, since the deck is handed plain pointers.
    std::vector<std::unique_ptr<Card>> owned;
    Card* make() {
        owned.push_back(std::make_unique<Card>(CardType::recognition, nullptr, nullptr, at(0)));
        return owned.back().get();
    }
};

// Gives EXPECT_EQ a real vector to compare with, which a bare braced list could not be.
std::vector<Card*> list(std::initializer_list<Card*> cards) { return cards; }

} // namespace

TEST(LearnDeck, AnEmptyDeckIsFinishedAndIgnoresAnswers) {
    LearnDeck deck({});
    EXPECT_TRUE(deck.isFinished());
    EXPECT_EQ(deck.current(), nullptr);
    EXPECT_FALSE(deck.currentPresentationID());
    EXPECT_EQ(deck.total(), 0);
    deck.answer(true);
    deck.answer(false);
    EXPECT_EQ(deck.answers(), 0);
    EXPECT_EQ(deck.completed(), 0);
}

TEST(LearnDeck, AnswersMoveCardsAndEachShowingHasItsOwnIdentity) {
    Cards cards;
    Card *a = cards.make(), *b = cards.make(), *c = cards.make();
    LearnDeck deck({a, b, c});
    // The identity is the card's uuid followed by the number of answers given so far, so it starts
    // at "-0".
    EXPECT_EQ(deck.currentPresentationID(), a->uuid() + "-0");
    EXPECT_EQ(a->uuid().size(), 36u);

    deck.answer(false);
    EXPECT_EQ(deck.pending(), list({b, c, a}));
    EXPECT_EQ(deck.answers(), 1);
    EXPECT_EQ(deck.completed(), 0);
    EXPECT_EQ(deck.total(), 3);
    EXPECT_EQ(deck.currentPresentationID(), b->uuid() + "-1");

    deck.answer(true);
    EXPECT_EQ(deck.pending(), list({c, a}));
    EXPECT_EQ(deck.answers(), 2);
    EXPECT_EQ(deck.completed(), 1);
    EXPECT_EQ(deck.total(), 3);

    deck.answer(true);
    deck.answer(true);
    EXPECT_TRUE(deck.isFinished());
    EXPECT_EQ(deck.completed(), 3);
    // Three right answers and one wrong one.
    EXPECT_EQ(deck.answers(), 4);
    EXPECT_EQ(deck.total(), 3);
    EXPECT_FALSE(deck.currentPresentationID());

    // A finished deck comes back to life with a returned card.
    deck.returnToDeck(*b);
    EXPECT_EQ(deck.current(), b);
    // The returned card moves from completed back to pending, 3 to 2, so the total stays at 3.
    EXPECT_EQ(deck.completed(), 2);
    EXPECT_EQ(deck.total(), 3);
    EXPECT_EQ(deck.answers(), 4);
}

TEST(LearnDeck, TheSameCardAgainIsANewShowing) {
    Cards cards;
    Card* a = cards.make();
    LearnDeck deck({a});
    deck.answer(false);
    EXPECT_EQ(deck.current(), a);
    // The card is at the front again at once, and only the answer count tells the new showing from
    // the old.
    EXPECT_EQ(deck.currentPresentationID(), a->uuid() + "-1");
    deck.answer(false);
    EXPECT_EQ(deck.currentPresentationID(), a->uuid() + "-2");
}

TEST(LearnDeck, CardsAreToldApartByUUID) {
    Cards cards;
    Card *a = cards.make(), *b = cards.make();
    Card* twin = cards.make(); // another object, the same card
    twin->setUUID(a->uuid());

    LearnDeck deck({a, b});
    deck.returnToDeck(*twin); // already pending: nothing at all
    EXPECT_EQ(deck.pending(), list({a, b}));
    EXPECT_EQ(deck.completed(), 0);

    deck.returnToDeck(*cards.make()); // completed stays at 0
    EXPECT_EQ(deck.pending().size(), 3u);
    EXPECT_EQ(deck.completed(), 0);

    LearnDeck doubled({a, b, a});
    // Goes by uuid and takes out both places where the card stood.
    doubled.remove(*twin);
    EXPECT_EQ(doubled.pending(), list({b}));
    doubled.remove(*cards.make()); // not pending
    EXPECT_EQ(doubled.pending(), list({b}));
    EXPECT_EQ(doubled.answers(), 0);
    EXPECT_EQ(doubled.completed(), 0);
}

TEST(LearnDeck, RemoveAllTakesOutTheMatchingCardsInDeckOrder) {
    Cards cards;
    Card *a = cards.make(), *b = cards.make(), *c = cards.make(), *d = cards.make();
    LearnDeck deck({a, b, c, d});
    deck.answer(true); // a cleared
    deck.answer(false); // b to the back: c, d, b

    EXPECT_TRUE(deck.removeAll([](const Card&) { return false; }).empty());
    EXPECT_EQ(deck.pending(), list({c, d, b}));

    // The predicate names b first, but the result follows the deck: c, then b.
    auto taken = deck.removeAll([&](const Card& card) { return &card == b || &card == c; });
    EXPECT_EQ(taken, list({c, b}));
    EXPECT_EQ(deck.pending(), list({d}));
    EXPECT_EQ(deck.current(), d);
    EXPECT_EQ(deck.completed(), 1);
    EXPECT_EQ(deck.answers(), 2);
    // Removed cards do not count as completed: one pending and one cleared make 2.
    EXPECT_EQ(deck.total(), 2);
}

TEST(LearnDeck, NullEntriesAreNotCards) {
    Cards cards;
    Card* a = cards.make();
    // Null pointers are dropped when the deck is built, so they do not add to the total.
    LearnDeck deck({nullptr, a, nullptr});
    EXPECT_EQ(deck.pending(), list({a}));
    EXPECT_EQ(deck.total(), 1);
}
