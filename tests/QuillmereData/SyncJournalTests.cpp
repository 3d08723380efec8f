/*
 * Saves words, books, cards and readings in an in-memory store and checks what SyncJournal leaves
 * behind: a new revision date on what was inserted or changed, and a PendingDeletion, the
 * tombstone, for what was removed. A typical test builds its models, calls recordAndSave, edits or
 * removes some, calls it again with a later date and reads the tombstones back as "kind id"
 * strings. SyncJournal::record works on pending changes, so it has to run before the save that
 * clears them. The last two tests store tombstones directly and check which of them
 * SyncJournal::forget deletes.
 */
#include <gtest/gtest.h>

#include <set>

#include "QuillmereCore/SyncIdentity.hpp"
#include "StoreFixtures.hpp"

using namespace storetest;

namespace {

class Journal : public ::testing::Test {
  protected:
    ModelContainer container = memoryContainer();
    // Refers into container, which has to stay declared first because members are initialised in
    // order of declaration.
    ModelContext& context = container.mainContext();
    Date now = at(1000);

    // The keys come back as a set, so comparisons ignore fetch order; two tombstones with the same
    // key would count as one.
    std::set<std::string> tombstoneKeys() {
        std::set<std::string> keys;
        for (auto* t : SyncJournal::pendingDeletions(context)) keys.insert(t->key());
        return keys;
    }
    void recordAndSave(Date when) {
        SyncJournal::record(context, when);
        context.save();
    }
};

} // namespace

TEST_F(Journal, StampsInsertedAndChangedSyncedModelsOnly) {
    auto* folder = context.insert(std::make_unique<Folder>("Shelf", at(0)));
    auto* book = context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::clay, at(0)));
    recordAndSave(at(1));
    EXPECT_EQ(book->revisedAt(), at(1));

    // The second save mixes a new word with edits to models already saved, so the book's date has
    // to move from at(1) to now.
    auto* word = addWord(context, "alpha", 1, 1);
    book->setTitle("Emma 2");
    folder->setName("Other");
    auto* log = context.insert(std::make_unique<ReviewLog>(Rating::good, at(0), 1, true, SchedulingResult{}));
    log->setCard(word->allCards()[0]);
    recordAndSave(now);
    EXPECT_EQ(word->revisedAt(), now);
    EXPECT_EQ(word->senses()[0]->revisedAt(), now);
    EXPECT_EQ(word->allCards()[0]->revisedAt(), now);
    EXPECT_EQ(word->contexts()[0]->revisedAt(), now);
    EXPECT_EQ(book->revisedAt(), now);
    EXPECT_TRUE(tombstoneKeys().empty());

    // Nothing pending: nothing to do.
    SyncJournal::record(context, at(2000));
    // With nothing pending, record must not date anything, since a new date would itself be a
    // change waiting to be saved.
    EXPECT_FALSE(context.hasChanges());
}

TEST_F(Journal, DeletingAWordWritesATombstoneForItAndEveryDependant) {
    // Two senses with a card each and three readings: removing this one model has to give 1 + 2 +
    // 2 + 3 = 8 tombstones.
    auto* word = addWord(context, "Alpha", 2, 3);
    recordAndSave(at(1));
    context.remove(*word);
    recordAndSave(now);
    // A sense is identified by its word and position, a card by its sense, a reading by its word
    // and sentence, so the expected keys can be worked out after the models are gone.
    std::string w = SyncIdentity::word("Alpha");
    std::set<std::string> expected{"word " + w};
    for (int order = 0; order < 2; ++order) {
        std::string sense = SyncIdentity::sense(w, order);
        expected.insert("sense " + sense);
        expected.insert("card " + SyncIdentity::card(sense, 0));
    }
    for (int i = 0; i < 3; ++i) {
        expected.insert("context " + SyncIdentity::context(w, "A sentence with Alpha " + std::to_string(i)));
    }
    EXPECT_EQ(tombstoneKeys(), expected);
    EXPECT_EQ(tombstoneKeys().size(), 8u);
    for (auto* t : SyncJournal::pendingDeletions(context)) {
        EXPECT_EQ(t->deletedAt(), now);
        EXPECT_EQ(t->key(), t->kind() + " " + t->recordID());
    }
}

TEST_F(Journal, ARecordDeletedAndMadeAgainInOneSaveLeavesNoTombstone) {
    auto* old = addWord(context, "alpha", 2, 1);
    recordAndSave(at(1));
    // The old word held six records: itself, two senses, two cards and a reading. The new one
    // takes three of those identities, which leaves three tombstones.
    context.remove(*old);
    addWord(context, "alpha", 1, 0); // takes the word, its first sense and that sense's card again
    recordAndSave(now);
    std::string w = SyncIdentity::word("alpha");
    std::string second = SyncIdentity::sense(w, 1);
    EXPECT_EQ(tombstoneKeys(), (std::set<std::string>{"sense " + second, "card " + SyncIdentity::card(second, 0),
                                                      "context " + SyncIdentity::context(w, "A sentence with alpha 0")}));
}

TEST_F(Journal, SavingAWordAgainCancelsItsStoredTombstone) {
    // Without senses or readings, the word's own tombstone is the only one there is to cancel.
    auto* word = addWord(context, "alpha", 0);
    recordAndSave(at(1));
    context.remove(*word);
    recordAndSave(at(2));
    ASSERT_EQ(tombstoneKeys().size(), 1u);
    addWord(context, "alpha", 0);
    recordAndSave(at(3));
    EXPECT_TRUE(tombstoneKeys().empty());
}

TEST_F(Journal, BooksContextsAndLooseCards) {
    auto* book = context.insert(std::make_unique<Book>("The  Emma", std::nullopt, BookColour::clay, at(0)));
    auto* word = addWord(context, "alpha", 1, 1);
    auto* loose = context.insert(std::make_unique<Card>(CardType::recognition, nullptr, nullptr, at(0)));
    recordAndSave(at(1));
    context.remove(*word->contexts()[0]); // a context on its own leaves one, so other devices remove it too
    context.remove(*loose);               // a card without a sense has no identity and leaves none
    context.remove(*book);
    recordAndSave(now);
    EXPECT_EQ(tombstoneKeys(), (std::set<std::string>{"book " + SyncIdentity::book("The  Emma"),
                                                      "context " + SyncIdentity::context("alpha", "A sentence with alpha 0")}));
    // A new book of that title leaves the tombstone in place.
    context.insert(std::make_unique<Book>("The  Emma", std::nullopt, BookColour::clay, at(0)));
    // Unlike a word, a book saved again does not cancel its tombstone, so the count stays at two.
    recordAndSave(at(2000));
    EXPECT_EQ(tombstoneKeys().size(), 2u);
}

TEST_F(Journal, ForgetPushedDeletesWhatWasPushedAtOrAfterItsDate) {
    context.insert(std::make_unique<PendingDeletion>("word", "a", at(600)));
    context.insert(std::make_unique<PendingDeletion>("word", "b", at(600)));
    context.insert(std::make_unique<PendingDeletion>("word", "c", at(600)));
    context.save();
    // The map gives the deletion date that was pushed for a key. The deletion of a, pushed with
    // its own date, is forgotten; b was deleted at 600 but pushed as of 599, so it stays; c is not
    // in the map at all.
    SyncJournal::forget({{"word a", at(600)}, {"word b", at(599)}}, context);
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(tombstoneKeys(), (std::set<std::string>{"word b", "word c"}));
    EXPECT_EQ(container.newContext()->fetchCount<PendingDeletion>(), 2);

    // An empty map touches nothing, not even pending changes.
    context.insert(std::make_unique<PendingDeletion>("word", "d", at(1)));
    SyncJournal::forget(std::map<std::string, Date>{}, context);
    EXPECT_TRUE(context.hasChanges());
    SyncJournal::forget(std::vector<PendingDeletion*>{}, context); // still saves
    EXPECT_FALSE(context.hasChanges());
    // These are b and c from above and d, which the empty vector's save wrote.
    EXPECT_EQ(container.newContext()->fetchCount<PendingDeletion>(), 3);
}

TEST_F(Journal, ForgetPushedRunsOnAContextOfItsOwn) {
    context.insert(std::make_unique<PendingDeletion>("card", "x", at(5)));
    context.save();
    auto background = container.newContext();
    // The deletion goes through the background context, and the main one must not find the
    // tombstone afterwards.
    SyncJournal::forget({{"card x", at(5)}}, *background);
    EXPECT_EQ(context.fetchCount<PendingDeletion>(), 0);
}
