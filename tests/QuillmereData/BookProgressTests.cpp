/*
 * Checks how the cards of a book's words are condensed into a BookProgress, and what is derived
 * from it. Cards become CardFacts, a Tally takes them one word at a time, and the result gives the
 * learned share and the activities on offer. The same numbers are reached by two routes, live
 * through a Book's relationships and from a LibrarySnapshot read in one go, and a larger generated
 * library checks that both agree. Due dates are set relative to one fixed instant, so results
 * don't depend on the clock.
 */
#include <gtest/gtest.h>

#include <limits>

#include "QuillmereData/BookProgress.hpp"
#include "StatisticsFixtures.hpp"

using namespace stattest;

namespace {

const Date now = at(1'000'000);

// Fills in not suspended, zero mastery and no leech, since the counts tested with it turn on state
// and due date.
CardFacts facts(CardState state, Date due, std::optional<Date> lastReview = std::nullopt) {
    return CardFacts(state, due, lastReview, false, 0, false);
}

// One add() call stands for one word, even when the list is empty, so the total here is 1.
BookProgress oneWord(const std::vector<CardFacts>& cards) {
    BookProgress::Tally tally;
    tally.add(cards, now);
    return tally.progress();
}

} // namespace

TEST(BookActivity, RawValuesTitlesAndExactParsing) {
    // Asserted, not just expected, because the loop below indexes all three arrays up to 2.
    ASSERT_EQ(BookActivity::allCases.size(), 3u);
    const char* raws[] = {"learn", "review", "idle"};
    const char* titles[] = {"Learn", "Review", "Idle"};
    for (std::size_t i = 0; i < 3; ++i) {
        BookActivity activity(BookActivity::allCases[i]);
        EXPECT_EQ(activity.rawValue(), raws[i]);
        EXPECT_EQ(activity.id(), raws[i]);
        EXPECT_EQ(activity.title(), titles[i]);
        EXPECT_EQ(BookActivity::fromRawValue(raws[i]), activity);
    }
    // Near misses in case, trailing space, emptiness and length: parsing neither trims, folds case
    // nor accepts a prefix.
    for (const char* text : {"Learn", "REVIEW", "idle ", "", "learning"}) {
        EXPECT_FALSE(BookActivity::fromRawValue(text)) << text;
    }
}

// A word is learned when all its cards are in review, new when it has no cards or only new ones,
// and learning otherwise. The last two numbers count cards that are due, with a due date equal to
// now included: review cards go to toReview, the other states to toLearn. So a due review card
// beside a due new one gives a learning word with one card in each count.
TEST(BookProgressTally, CountsOneWordByTheStatesOfItsCards) {
    struct Case {
        const char* name;
        std::vector<CardFacts> cards;
        BookProgress expected; // total, learned, learning, new, toLearn, toReview
    };
    const Date later = now + 1;
    const Date earlier = now - 1;
    const std::vector<Case> cases{
        {"no counted card", {}, {1, 0, 0, 1, 0, 0}},
        {"review due at exactly now", {facts(CardState::review, now)}, {1, 1, 0, 0, 0, 1}},
        {"review not yet due", {facts(CardState::review, later)}, {1, 1, 0, 0, 0, 0}},
        {"review and new, both due", {facts(CardState::review, earlier), facts(CardState::new_, now)}, {1, 0, 1, 0, 1, 1}},
        {"two relearning, neither due", {facts(CardState::relearning, later), facts(CardState::relearning, later)}, {1, 0, 1, 0, 0, 0}},
        {"three due new cards", {facts(CardState::new_, now), facts(CardState::new_, earlier), facts(CardState::new_, earlier)}, {1, 0, 0, 1, 3, 0}},
        {"learning due", {facts(CardState::learning, earlier)}, {1, 0, 1, 0, 1, 0}},
        {"new and learning", {facts(CardState::new_, later), facts(CardState::learning, later)}, {1, 0, 1, 0, 0, 0}},
        {"two reviews, one due", {facts(CardState::review, earlier), facts(CardState::review, later)}, {1, 1, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(oneWord(c.cards), c.expected) << c.name;
}

// Traced by word: the first is learned with 1 card to review; the second is new with 2 to learn;
// the third has no cards and is new; the fourth is learning, with its relearning card due and its
// review card not. That makes 4 words, 1 learned, 1 learning, 2 new, 3 cards to learn and 1 to
// review, hence 4 due.
TEST(BookProgressTally, AddsWordsUpAndCountsDueCardsNotWords) {
    BookProgress::Tally tally;
    tally.add({facts(CardState::review, now - 5)}, now);
    tally.add({facts(CardState::new_, now), facts(CardState::new_, now)}, now);
    tally.add({}, now);
    tally.add({facts(CardState::relearning, now), facts(CardState::review, now + 5)}, now);
    EXPECT_EQ(tally.progress(), (BookProgress{4, 1, 1, 2, 3, 1}));
    EXPECT_EQ(tally.progress().due(), 4);
}

TEST(BookProgress, DerivedValues) {
    struct Case {
        BookProgress progress;
        double fraction;
        std::set<BookActivity> activities;
    };
    // The fraction is learned words over total, so 1 of 4 gives 0.25. An activity is offered when
    // its due count is positive, and idle appears only when neither is, never beside the others.
    const std::vector<Case> cases{
        {BookProgress::empty(), 0.0, {BookActivity::idle}},
        {{4, 1, 2, 1, 0, 0}, 0.25, {BookActivity::idle}},
        {{3, 0, 3, 0, 2, 1}, 0.0, {BookActivity::learn, BookActivity::review}},
        {{2, 2, 0, 0, 0, 5}, 1.0, {BookActivity::review}},
        {{1, 0, 0, 1, 1, 0}, 0.0, {BookActivity::learn}},
        // Counts that cannot be: never a division by a non-positive total, never a negative share.
        {{0, 3, 0, 0, 0, 0}, 0.0, {BookActivity::idle}},
        {{-2, -1, 0, 0, -1, -3}, 0.0, {BookActivity::idle}},
        {{5, -1, 0, 0, 0, 0}, 0.0, {BookActivity::idle}},
    };
    for (const auto& c : cases) {
        const auto& p = c.progress;
        // Adds the row's numbers to a failure message, since the rows have no names.
        SCOPED_TRACE(::testing::Message() << p.totalWords << "/" << p.learnedWords << " due " << p.toLearn << "+" << p.toReview);
        // Exact comparison of doubles works because 0, 0.25 and 1 are all represented exactly.
        EXPECT_EQ(p.fraction(), c.fraction);
        EXPECT_EQ(p.activities(), c.activities);
        EXPECT_EQ(p.breakdown(), (BookProgress::Breakdown{p.learnedWords, p.learningWords, p.newWords}));
        // An absent activity means no filter, so it matches even a book with nothing due.
        EXPECT_TRUE(p.matches(std::nullopt));
        for (auto value : BookActivity::allCases) {
            EXPECT_EQ(p.matches(BookActivity(value)), c.activities.count(value) == 1) << BookActivity(value).rawValue();
        }
    }
    BookProgress both{3, 0, 3, 0, 2, 1};
    // The sum of both due counts, 2 + 1, and not a number of words.
    EXPECT_EQ(both.due(), 3);
}

TEST(CardFacts, ReadsACardAndTakesAnUnknownStateAsNew) {
    auto container = memoryContainer();
    auto& context = container.mainContext();
    auto* word = addWordWithCards(context, "alpha", nullptr, {CardSpec{}});
    Card* card = word->studiedCards().at(0);
    // These values hold for every row below: a stability of 90 gives a mastery of 0.5 in each
    // known state other than new.
    card->setDue(at(50));
    card->setLastReview(at(40));
    card->setStability(90);

    struct Case {
        std::int64_t stateRaw;
        std::int64_t lapses;
        CardState state;
        double mastery;
        bool leech;
    };
    // The rows with 7 and 8 lapses bracket the point where a card becomes a leech. The raw state
    // must be compared at full width: 4294967298 is 2^32 + 2, and narrowing it to 32 bits first
    // would turn an unknown state into review.
    const std::vector<Case> cases{
        {0, 0, CardState::new_, 0.0, false}, // new cards have no mastery, whatever their stability
        {1, 7, CardState::learning, 0.5, false},
        {2, 8, CardState::review, 0.5, true},
        {3, 20, CardState::relearning, 0.5, true},
        {9, 0, CardState::new_, 0.0, false},
        {-1, 0, CardState::new_, 0.0, false},
        {std::numeric_limits<std::int64_t>::min(), 0, CardState::new_, 0.0, false},
        {4294967298, 0, CardState::new_, 0.0, false}, // 2 in its low 32 bits
    };
    for (const auto& c : cases) {
        card->setStateRaw(c.stateRaw);
        card->setLapses(c.lapses);
        // The one card is changed in place and read afresh for each row, so CardFacts must take
        // its values at construction.
        CardFacts read(*card);
        EXPECT_EQ(read, CardFacts(c.state, at(50), at(40), false, c.mastery, c.leech)) << c.stateRaw;
    }
    card->setStateRaw(2);
    card->setLapses(8);
    card->setStability(400);
    card->setIsSuspended(true);
    card->setLastReview(std::nullopt);
    // Suspension and a missing last review are carried over as they are; excluding suspended cards
    // is left to whoever gathers the facts. A stability of 400 gives full mastery.
    EXPECT_EQ(CardFacts(*card), CardFacts(CardState::review, at(50), std::nullopt, true, 1.0, true));

    // A state made from an unchecked number is not a fourth kind of learning.
    CardFacts cast(static_cast<CardState::Value>(7), now, std::nullopt, false, 0, false);
    // The constructor itself replaces the unknown value, so the tally sees an ordinary new card:
    // one new word with one card to learn.
    EXPECT_EQ(cast.state, CardState::new_);
    EXPECT_EQ(oneWord({cast}), (BookProgress{1, 0, 0, 1, 1, 0}));
}

// The live progress of one book, read through its relationships.
TEST(BookProgress, OfABookCountsOnlyStudiedCardsThatAreNotSuspended) {
    auto container = memoryContainer();
    auto& context = container.mainContext();
    auto* book = addBook(context, "Middlemarch");
    auto* empty = addBook(context, "Empty");
    const Date due = now - 10, later = now + 10;
    addWordWithCards(context, "learned", book, {CardSpec(2, due)});
    addWordWithCards(context, "suspended", book, {CardSpec(2, due).suspend()});
    addWordWithCards(context, "unstudied", book, {CardSpec(1, due).unstudied()});
    addWordWithCards(context, "no senses", book, {});
    addWordWithCards(context, "mixed", book,
                     {CardSpec(2, later), CardSpec(0, due), CardSpec(3, due).suspend()});
    addWordWithCards(context, "elsewhere", nullptr, {CardSpec(1, due)});
    context.save();

    // "learned" gives a learned word with 1 card to review. "suspended", "unstudied" and "no
    // senses" have no card that counts, so they are 3 new words. "mixed" keeps a review card not
    // yet due and a due new one, making it a learning word with 1 card to learn. "elsewhere"
    // belongs to no book and is left out of the 5.
    EXPECT_EQ(book->progress(now), (BookProgress{5, 1, 1, 3, 1, 1}));
    EXPECT_EQ(empty->progress(now), BookProgress::empty());
    EXPECT_EQ(empty->progress(now).activities(), std::set<BookActivity>{BookActivity::idle});
}

// --- The snapshot ---------------------------------------------------------------------------------------

TEST(LibrarySnapshot, AnEmptyLibraryGivesAnEmptyMap) {
    auto container = memoryContainer();
    auto snapshot = LibrarySnapshot::read(container.mainContext());
    EXPECT_TRUE(snapshot.books.empty());
    EXPECT_TRUE(snapshot.words.empty());
    EXPECT_TRUE(snapshot.cards.empty());
    EXPECT_TRUE(snapshot.bookProgress(now).empty());
}

TEST(LibrarySnapshot, HoldsWordsAndOnlyTheCountedCardsOfEach) {
    auto container = memoryContainer();
    auto& context = container.mainContext();
    auto* book = addBook(context, "Persuasion");
    // Just the first of these three cards counts: the second is suspended and the third sits on an
    // unstudied sense.
    auto* counted = addWordWithCards(context, "counted", book,
                                     {CardSpec(2, now).reviewed(now - 3), CardSpec(0, now + 1).suspend(),
                                      CardSpec(1, now).unstudied()},
                                     "fr");
    auto* hidden = addWordWithCards(context, "hidden", nullptr,
                                    {CardSpec(2, now).suspend(), CardSpec(2, now).unstudied()});
    // A studied sense without a word, and a card without a sense: neither counts for anyone.
    auto* loose = context.insert(std::make_unique<Sense>("noun", "loose", std::nullopt, std::vector<std::string>{},
                                                         std::vector<std::string>{}, std::nullopt, 0, true));
    context.insert(std::make_unique<Card>(CardType::recognition, loose, nullptr, at(0)));
    context.insert(std::make_unique<Card>(CardType::cloze, nullptr, nullptr, at(0)));
    context.save();

    auto snapshot = LibrarySnapshot::read(context);
    EXPECT_EQ(snapshot.books, std::vector<PersistentID>{book->persistentModelID()});
    ASSERT_EQ(snapshot.words.size(), 2u);
    // The test doesn't rely on the order in which words are fetched, so the word is found by its
    // identifier; comparing addresses then picks the other one.
    const auto& first = snapshot.words[0].id == counted->persistentModelID() ? snapshot.words[0] : snapshot.words[1];
    const auto& second = &first == &snapshot.words[0] ? snapshot.words[1] : snapshot.words[0];
    EXPECT_EQ(first, (LibrarySnapshot::WordFacts{counted->persistentModelID(), book->persistentModelID(), "fr", "counted"}));
    EXPECT_EQ(second, (LibrarySnapshot::WordFacts{hidden->persistentModelID(), std::nullopt, std::nullopt, "hidden"}));
    // "hidden" is listed among the words but has no entry here, so code looking up a word's cards
    // must cope with a missing key.
    ASSERT_EQ(snapshot.cards.size(), 1u);
    EXPECT_EQ(snapshot.cards.at(counted->persistentModelID()),
              std::vector<CardFacts>{CardFacts(CardState::review, now, now - 3, false, 0, false)});

    auto progress = snapshot.bookProgress(now);
    ASSERT_EQ(progress.size(), 1u);
    // "hidden" has no book, so it adds nothing to the map or to this book's total.
    EXPECT_EQ(progress.at(book->persistentModelID()), (BookProgress{1, 1, 0, 0, 0, 1}));
}

TEST(LibrarySnapshot, ProgressCountsEveryBookAndBooksTheReadMissed) {
    auto container = memoryContainer();
    auto& context = container.mainContext();
    auto* listed = addBook(context, "Listed");
    auto* empty = addBook(context, "Empty");
    auto* missed = addBook(context, "Saved between two fetches");
    context.save();

    LibrarySnapshot snapshot;
    // The third book is left out on purpose, while a word below still refers to it, as happens
    // when a book is saved after the books were fetched but before the words were.
    snapshot.books = {listed->persistentModelID(), empty->persistentModelID()};
    // These words exist only in the hand-built snapshot; the counting needs their identifiers as
    // keys and no rows in the store.
    PersistentID w1{&Word::entityDescription(), 1}, w2{&Word::entityDescription(), 2}, w3{&Word::entityDescription(), 3},
        w4{&Word::entityDescription(), 4};
    snapshot.words = {{w1, listed->persistentModelID(), std::nullopt, "one"},
                      {w2, missed->persistentModelID(), std::nullopt, "two"},
                      {w3, std::nullopt, std::nullopt, "three"},
                      {w4, listed->persistentModelID(), std::nullopt, "four"}};
    snapshot.cards[w1] = {facts(CardState::learning, now)};
    snapshot.cards[w2] = {facts(CardState::review, now + 1)};
    snapshot.cards[w3] = {facts(CardState::review, now)};

    auto progress = snapshot.bookProgress(now);
    // Two books from the list plus the one known only through its word. The word without a book
    // adds no entry, although its card is due.
    ASSERT_EQ(progress.size(), 3u);
    // The word "one" is learning with a due card, and "four" has no card entry and so counts as
    // new: 2 words, 1 learning, 1 new, 1 card to learn.
    EXPECT_EQ(progress.at(listed->persistentModelID()), (BookProgress{2, 0, 1, 1, 1, 0}));
    EXPECT_EQ(progress.at(empty->persistentModelID()), BookProgress::empty());
    // Its review card is due a second after now, so the word is learned and nothing is to review.
    EXPECT_EQ(progress.at(missed->persistentModelID()), (BookProgress{1, 1, 0, 0, 0, 0}));
}

// Both ways of counting agree, book by book, on a library with every kind of word.
TEST(LibrarySnapshot, ProgressEqualsTheLiveProgressOfEachBook) {
    auto container = memoryContainer();
    auto& context = container.mainContext();
    std::vector<Book*> books;
    for (int b = 0; b < 4; ++b) books.push_back(addBook(context, "Book " + std::to_string(b)));
    for (int i = 0; i < 120; ++i) {
        std::vector<CardSpec> cards;
        // Words get 0 to 3 cards in turn, so words without cards occur too.
        for (int c = 0; c < i % 4; ++c) {
            int n = i * 3 + c;
            // States run from 0 to 4, and 4 lies outside the known ones. Due dates run from 3
            // seconds before now to 3 after, with now itself among them.
            CardSpec card(n % 5, now + static_cast<double>(n % 7 - 3));
            // The different divisors make the properties overlap in many ways. For example, n =
            // 143 (word 47, card 2) is both suspended and on an unstudied sense.
            if (n % 11 == 0) card = card.suspend();
            if (n % 13 == 0) card = card.unstudied();
            cards.push_back(card);
        }
        Book* book = i % 9 == 0 ? nullptr : books[static_cast<std::size_t>(i % 3)]; // the fourth book stays empty
        addWordWithCards(context, "word" + std::to_string(i), book, cards);
    }
    context.save();

    // A new context starts without the objects built above, so the snapshot comes from what was
    // saved.
    auto fresh = container.newContext();
    auto progress = LibrarySnapshot::read(*fresh).bookProgress(now);
    // Includes the book without words, which must have an entry of its own instead of being
    // absent.
    ASSERT_EQ(progress.size(), books.size());
    for (auto* book : books) {
        EXPECT_EQ(progress.at(book->persistentModelID()), book->progress(now)) << book->title();
    }
    EXPECT_EQ(progress.at(books[3]->persistentModelID()), BookProgress::empty());
    // Keeps the comparison from passing merely because both routes counted nothing.
    EXPECT_GT(progress.at(books[0]->persistentModelID()).due(), 0);
}
