/*
 * Checks how stored words, senses, cards and reviews are read into the plain facts of a
 * WidgetLibrary, and when such facts count as due. The helpers insert single objects into the main
 * context of a store in memory. A test saves them, calls WidgetLibrary::read and compares the
 * result. The last test needs no store, as it builds its facts directly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "QuillmereData/WidgetLibrary.hpp"
#include "StatisticsFixtures.hpp"

using namespace stattest;
using WordFacts = WidgetLibrary::WordFacts;

namespace {

Sense* addMeaning(ModelContext& context, Word* word, const std::string& definition, std::int64_t order,
                  bool studied) {
    auto* sense =
        context.insert(std::make_unique<Sense>("noun", definition, std::nullopt, std::vector<std::string>{},
                                               std::vector<std::string>{}, std::nullopt, order, studied));
    // A null word leaves the sense unattached.
    if (word) sense->setWord(word);
    return sense;
}

// The sense may be null, which makes a card that belongs to no word. Its due date is still
// expected in the library.
Card* addCard(ModelContext& context, Sense* sense, Date due, bool suspended = false) {
    auto* card = context.insert(std::make_unique<Card>(CardType::recognition, sense, nullptr, at(0)));
    card->setDue(due);
    card->setIsSuspended(suspended);
    return card;
}

Word* addPlainWord(ModelContext& context, const std::string& key, Book* book = nullptr) {
    auto* word =
        context.insert(std::make_unique<Word>(key, key, std::nullopt, std::nullopt, std::nullopt, at(0)));
    if (book) word->setBook(book);
    return word;
}

// Throws for a missing word, so a test stops there instead of reading past the end. The reference
// points into library, which must outlive it.
const WordFacts& factsOf(const WidgetLibrary& library, const std::string& key) {
    auto found = std::find_if(library.words.begin(), library.words.end(),
                              [&](const WordFacts& w) { return w.normalized == key; });
    if (found == library.words.end()) throw std::runtime_error("no word " + key);
    return *found;
}

// Works on a copy. It lets a test compare due dates without depending on the order in which they
// were read.
std::vector<Date> sorted(std::vector<Date> dates) {
    std::sort(dates.begin(), dates.end());
    return dates;
}

class WidgetLibraryRead : public ::testing::Test {
  protected:
    ModelContainer container = memoryContainer();
    ModelContext& context = container.mainContext();
};

TEST_F(WidgetLibraryRead, JoinsWordsWithTheirStudiedSensesAndCards) {
    auto* book = addBook(context, "Harbour Tales");
    auto* alpha = addPlainWord(context, "alpha", book);
    alpha->setLookupCount(4);
    // The senses are inserted with orders 2, 0 and 1, so a result in insertion order would be
    // wrong. The definition has to come from order 0, and the cards of order 0 have to stand
    // before that of order 2.
    auto* later = addMeaning(context, alpha, "second meaning", 2, true);
    auto* first = addMeaning(context, alpha, "first meaning", 0, true);
    auto* unstudied = addMeaning(context, alpha, "not studied", 1, false);
    auto* c2 = addCard(context, later, at(20));
    auto* c0 = addCard(context, first, at(10));
    // Due at(5), earlier than c0, yet expected after it: within a sense the cards are not sorted
    // by due date. Being suspended keeps a card out of the due dates but not out of its word's
    // cards.
    auto* c0suspended = addCard(context, first, at(5), true);
    // Its sense is not studied, so the card is missing from alpha's cards, while its date of
    // at(30) still counts among the due dates.
    addCard(context, unstudied, at(30));

    auto* beta = addPlainWord(context, "beta"); // a studied sense with an empty definition and no card
    addMeaning(context, beta, "", 0, true);

    auto* gamma = addPlainWord(context, "gamma"); // nothing studied
    addCard(context, addMeaning(context, gamma, "gamma meaning", 0, false), at(40));

    auto* delta = addPlainWord(context, "delta"); // two studied senses of the same order keep fetch order
    auto* d1 = addCard(context, addMeaning(context, delta, "first inserted", 0, true), at(41));
    auto* d2 = addCard(context, addMeaning(context, delta, "second inserted", 0, true), at(42));

    addCard(context, nullptr, at(50)); // no sense: its due date only
    addCard(context, nullptr, at(60), true);
    addReview(context, at(70));
    auto* wrong = addReview(context, at(80));
    wrong->setWasCorrect(false);
    // Everything is saved before the read, so the test does not depend on how pending changes are
    // treated.
    context.save();

    auto library = WidgetLibrary::read(context);
    ASSERT_EQ(library.words.size(), 4u);
    EXPECT_EQ(factsOf(library, "alpha"),
              (WordFacts{"alpha",
                         "alpha",
                         4,
                         book->uuid(),
                         "first meaning",
                         {CardFacts(*c0), CardFacts(*c0suspended), CardFacts(*c2)}}));
    // An empty definition of a studied sense stays an empty string. That differs from gamma below,
    // which has no studied sense and so no definition at all.
    EXPECT_EQ(factsOf(library, "beta"), (WordFacts{"beta", "beta", 1, std::nullopt, "", {}}));
    EXPECT_EQ(factsOf(library, "gamma"), (WordFacts{"gamma", "gamma", 1, std::nullopt, std::nullopt, {}}));
    EXPECT_EQ(factsOf(library, "delta").definition, "first inserted");
    EXPECT_EQ(factsOf(library, "delta").cards, (std::vector<CardFacts>{CardFacts(*d1), CardFacts(*d2)}));

    // Every unsuspended card's due date, whatever its sense; suspended ones never.
    EXPECT_EQ(sorted(library.dueDates),
              (std::vector<Date>{at(10), at(20), at(30), at(40), at(41), at(42), at(50)}));
    EXPECT_EQ(library.reviews, (std::vector<WidgetLibrary::Review>{{at(70), true}, {at(80), false}}));
}

// Nothing here hangs on a word, so due dates and reviews must not be collected by going through
// the words.
TEST_F(WidgetLibraryRead, ALibraryWithoutWordsStillHasItsDueDatesAndReviews) {
    addCard(context, nullptr, at(10));
    addReview(context, at(20));
    context.save();
    auto library = WidgetLibrary::read(context);
    EXPECT_TRUE(library.words.empty());
    EXPECT_EQ(library.dueDates, std::vector<Date>{at(10)});
    EXPECT_EQ(library.reviews.size(), 1u);
}

// A word is due if at least one card is not suspended and its due date is no later than the given
// time. At time 100 a card due at 100 counts and one due at 101 does not. A suspended card neither
// makes a word due nor hides another card that is, and a word without cards is not due.
TEST(WidgetWordFacts, IsDueWhenAnUnsuspendedCardIsDueByThen) {
    auto card = [](Date due, bool suspended) {
        return CardFacts(CardState::review, due, std::nullopt, suspended, 0, false);
    };
    struct Case {
        std::vector<CardFacts> cards;
        bool isDue;
    };
    const std::vector<Case> cases{
        {{card(at(100), false)}, true}, // due exactly then
        {{card(at(101), false)}, false},
        {{card(at(100), true)}, false},
        {{card(at(100), true), card(at(50), false)}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        WordFacts word{"w", "w", 1, std::nullopt, "d", c.cards};
        EXPECT_EQ(word.isDue(at(100)), c.isDue);
    }
}

} // namespace
