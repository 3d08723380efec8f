/*
 * Exercises an object layer over SQLite, from inserting and editing objects in a context through
 * saving, fetching, deleting and merging between contexts. The usual path is to change objects in
 * the main context, save, then read the same rows through a context newly made from the container,
 * so that the check rests on what was stored and not on objects still in memory. Save events reach
 * their observers when the main queue is drained, so tests that look at events drain once before
 * registering or acting, and again after the save. The parameterised tests run against an
 * in-memory store and an on-disk one; two plain tests cover what belongs to one kind alone. Inside
 * a test, contexts stand in for separate writers, and the order in which they read and save is
 * what decides the outcome.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "StoreFixtures.hpp"

using namespace storetest;

namespace {

// Keeps the order of the input, so comparing the result with a literal list checks the sort order
// as well as which words matched. The pointers must not be null.
template <class T> std::vector<std::string> keysOf(const std::vector<T*>& words) {
    std::vector<std::string> out;
    for (auto* w : words) out.push_back(w->normalized());
    return out;
}

// The parameter picks the store: true for memory, false for a file in the temporary folder. The
// order of the members matters. The container's initialiser uses the folder and the queue, so both
// must be declared before it, and destruction runs in reverse, so the container goes before the
// folder that holds its file. The context is a reference into the container and lives no longer
// than it.
class ObjectLayer : public ::testing::TestWithParam<bool> {
  protected:
    TemporaryFolder folder;
    MainQueue queue;
    ModelContainer container = GetParam() ? memoryContainer(queue.executor())
                                          : diskContainer(folder.path / "Test.store", queue.executor());
    ModelContext& context = container.mainContext();
};

// The lambda turns the parameter into the test's name suffix, so a failure says which store it
// came from.
INSTANTIATE_TEST_SUITE_P(Stores, ObjectLayer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InMemory" : "OnDisk"; });

// Counts the statements run whose SQL holds `needle`, on every connection opened while it lives.
class StatementCounter {
  public:
    // The needle is kept as a bare pointer, so the text passed in must outlive the counter, as a
    // string literal does. Needle and count are static and are reset here, so two counters alive
    // at once would share them and the later one would take over.
    explicit StatementCounter(const char* needle) {
        needle_ = needle;
        count_ = 0;
        // SQLite calls a registered extension entry point for new connections only. A store opened
        // before this line is not traced, so a test has to build the counter first and open its
        // store afterwards. The cast is needed because the API takes a plain function pointer
        // while the entry point has arguments.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    // Stops the hook for connections opened later. Those already open keep their trace callback,
    // which stays valid because it touches static members and not this object.
    ~StatementCounter() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    int count() const { return count_; }

  private:
    static int install(sqlite3* db, const char**, const sqlite3_api_routines*) {
        // The statement event fires when a prepared statement starts to run, so one statement
        // prepared once and run twenty times adds twenty.
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &trace, nullptr);
        return SQLITE_OK;
    }
    static int trace(unsigned, void*, void* statement, void*) {
        // For this event the third argument is the prepared statement. Its SQL is the text as
        // prepared, with placeholders and not bound values, so a needle cannot match by accident
        // inside stored data.
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql && std::strstr(sql, needle_)) ++count_;
        return 0;
    }
    // Static because SQLite's callbacks are plain functions with no object to reach. The count is
    // atomic so that connections running on different threads can add to it.
    static inline const char* needle_ = "";
    static inline std::atomic<int> count_ = 0;
};

} // namespace

// Picks values that a careless encoding would change: text outside ASCII, a line break, quotes, a
// backslash and a control character inside a list, an empty list, and missing optionals. The fresh
// context has none of these objects in memory, so it must build them from the stored rows.
TEST_P(ObjectLayer, ValuesRoundTripThroughAFreshContext) {
    auto* word = context.insert(std::make_unique<Word>("café", "Café", "kaˈfeɪ", std::nullopt, "https://x.test/c", at(0.1)));
    word->setNote("line\none \"quoted\"");
    auto* sense = context.insert(std::make_unique<Sense>("noun", "a place", std::optional<std::string>("ex"),
                                                         std::vector<std::string>{"bistro", "a\"b\\c", "\x01"},
                                                         std::vector<std::string>{}, std::nullopt, 3, true));
    sense->setWord(word);
    // A time before the reference point with a fraction, so both the sign and the digits after the
    // point have to survive storage.
    sense->setHandwrittenAt(at(-123.456789));
    std::vector<SyncRecord> records{SyncRecord::tombstone(SyncRecord::Kind::word, "w", Date::fromMillisecondsSince1970(1700000000123))};
    context.insert(std::make_unique<PendingSend>("link", records, "one", at(5)));
    context.save();

    auto fresh = container.newContext();
    auto words = fresh->fetch<Word>();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0]->normalized(), "café");
    EXPECT_EQ(words[0]->phonetic(), "kaˈfeɪ");
    EXPECT_EQ(words[0]->audioURLString(), std::nullopt);
    // 0.1 has no exact binary form, so a date that was rounded or shortened on its way through the
    // store would fail this equality.
    EXPECT_EQ(words[0]->createdAt(), at(0.1)); // bit-exact
    EXPECT_EQ(words[0]->note(), "line\none \"quoted\"");
    EXPECT_FALSE(words[0]->needsSenseConfirmation());
    // Identifiers compare equal across contexts although the objects are different ones; this is
    // how a row is matched between contexts throughout these tests.
    EXPECT_EQ(words[0]->persistentModelID(), word->persistentModelID());
    auto senses = words[0]->senses();
    ASSERT_EQ(senses.size(), 1u);
    EXPECT_EQ(senses[0]->uuid(), sense->uuid());
    EXPECT_EQ(senses[0]->synonyms(), (std::vector<std::string>{"bistro", "a\"b\\c", "\x01"}));
    EXPECT_TRUE(senses[0]->antonyms().empty());
    EXPECT_EQ(senses[0]->handwrittenAt(), at(-123.456789));
    EXPECT_EQ(senses[0]->order(), 3);
    // Compares pointers: following the relationship has to give the very object the fetch
    // returned, so a context holds one object for the row and not two copies.
    EXPECT_EQ(senses[0]->word(), words[0]);
    auto sends = fresh->fetch<PendingSend>();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0]->records(), records);
}

// An identifier handed out before the first save can be kept and used after it. The second half
// looks the word up by that early identifier in another context and reads its book's identifier
// from the word alone, with no fetch of the book.
TEST_P(ObjectLayer, IdentifiersAreStableFromInsertAndReadableWithoutLoading) {
    auto* book = context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::moss, at(0)));
    auto* word = addWord(context, "alpha");
    word->setBook(book);
    PersistentID before = word->persistentModelID();
    // The row number is already assigned at insertion, before anything is written.
    EXPECT_NE(before.row, 0);
    EXPECT_EQ(before.entityName(), "Word");
    context.save();
    EXPECT_EQ(word->persistentModelID(), before);

    auto fresh = container.newContext();
    auto* loaded = fresh->model<Word>(before);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->bookID(), book->persistentModelID());
    EXPECT_EQ(loaded->bookID()->entityName(), "Book");
    // A row number that was not given out yields null, not an exception, so callers of the lookup
    // have to check.
    EXPECT_EQ(fresh->model(PersistentID{&Word::entityDescription(), 999999}), nullptr);
}

// Two objects with the same unique key inserted before one save collapse into one, and the later
// insertion wins: the object left in the context is the second, holding time 2. A third object
// saved afterwards meets a row already stored, and its values, time 3, replace the old ones
// without adding a row.
TEST_P(ObjectLayer, ATombstoneKeyWrittenTwiceInOneSaveLeavesOneWithTheLastValues) {
    context.insert(std::make_unique<PendingDeletion>("word", "x", at(1)));
    auto* second = context.insert(std::make_unique<PendingDeletion>("word", "x", at(2)));
    context.save();
    auto all = context.fetch<PendingDeletion>();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], second);
    EXPECT_EQ(all[0]->deletedAt(), at(2));
    EXPECT_EQ(container.newContext()->fetchCount<PendingDeletion>(), 1);

    // And over a stored row: the stored object takes the new values.
    context.insert(std::make_unique<PendingDeletion>("word", "x", at(3)));
    context.save();
    auto reader = container.newContext();
    auto fresh = reader->fetch<PendingDeletion>();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0]->deletedAt(), at(3));
}

// Counts the statements that contain the conflict clause to tell the two insertion paths apart.
// The first save holds only new keys and must run none of them; the second repeats a stored key
// and must run at least one.
TEST_P(ObjectLayer, NewRowsAreInsertedPlainlyAndAMergeStillTakesTheStoredRow) {
    // The upsert costs twice a plain insert: rows that conflict with nothing never take it.
    StatementCounter upserts("ON CONFLICT");
    // The fixture's own store was opened before the counter existed and would not be traced, so
    // the test opens a second one here, under its own file name when on disk.
    auto store = GetParam() ? memoryContainer() : diskContainer(folder.path / "Counted.store");
    auto& main = store.mainContext();
    auto* folderObject = main.insert(std::make_unique<Folder>("Shelf", at(0)));
    auto* book = main.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::moss, at(0)));
    book->setFolder(folderObject);
    for (int i = 0; i < 20; ++i) addWord(main, "w" + std::to_string(i), 2, 1)->setBook(book);
    main.insert(std::make_unique<PendingDeletion>("word", "gone", at(1)));
    main.save();
    EXPECT_EQ(upserts.count(), 0);
    // Twenty words with two senses each, and one card per sense, make 40 cards.
    EXPECT_EQ(store.newContext()->fetchCount<Card>(), 40);

    // A new word whose key is stored merges into that row, and its new sense and card follow it there.
    auto storedID = main.fetch(FetchDescriptor<Word>(Word::Key::normalized == std::string("w3")))[0]->persistentModelID();
    auto* again = addWord(main, "w3", 1);
    again->setLookupCount(9);
    main.save();
    EXPECT_GT(upserts.count(), 0);
    // The merge changes the identifier of the newly inserted object to that of the stored row. An
    // identifier read from it between insertion and save would therefore be out of date here.
    EXPECT_EQ(again->persistentModelID(), storedID);
    auto fresh = store.newContext();
    auto* merged = fresh->model<Word>(storedID);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->lookupCount(), 9);
    // The stored word had two senses and the duplicate brought one, so three hang from the merged
    // row. In total that is 20 times 2 plus 1, or 41 senses, while the words stay at 20.
    EXPECT_EQ(merged->senses().size(), 3u);
    EXPECT_EQ(merged->allCards().size(), 3u);
    EXPECT_EQ(fresh->fetchCount<Word>(), 20);
    EXPECT_EQ(fresh->fetchCount<Sense>(), 41);
}

// Contrast with the merge on a stored key: because the old word is deleted in the same save, the
// new one must not take over its row. The new identifier differs, and the old word's two senses go
// with it, leaving just the one sense of the new word.
TEST_P(ObjectLayer, DeletingAKeyAndInsertingItAgainInOneSaveMakesANewRow) {
    auto* old = addWord(context, "alpha", 2);
    context.save();
    auto oldID = old->persistentModelID();
    context.remove(*old);
    auto* again = addWord(context, "alpha", 1);
    context.save();
    EXPECT_NE(again->persistentModelID(), oldID);
    auto fresh = container.newContext();
    auto words = fresh->fetch<Word>();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0]->persistentModelID(), again->persistentModelID());
    EXPECT_EQ(words[0]->senses().size(), 1u);
    EXPECT_EQ(fresh->fetchCount<Sense>(), 1);
}

TEST_P(ObjectLayer, DeletingAWordCascadesThroughItsTreeAndLeavesItsBook) {
    auto* book = context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::clay, at(0)));
    // Two senses, their two cards and two reading contexts; the loop below adds a log to each
    // card. That makes eight dependants of the word, which is where the count of nine deleted
    // objects comes from. The other word has one sense and one card, and these must survive.
    auto* word = addWord(context, "alpha", 2, 2);
    auto* other = addWord(context, "beta");
    word->setBook(book);
    other->setBook(book);
    for (auto* card : word->allCards()) {
        auto* log = context.insert(std::make_unique<ReviewLog>(Rating::good, at(1), 2.0, true, SchedulingResult{}));
        log->setCard(card);
    }
    context.save();
    // Delivers the event of the setup save before the observer is registered, so the events
    // collected below come from the deletion alone.
    queue.drain();

    std::vector<SaveEvent> events;
    container.addSaveObserver([&](const SaveEvent& e) { events.push_back(e); });
    context.remove(*word);
    EXPECT_EQ(context.deletedModels().size(), 9u); // the word and eight dependants
    EXPECT_EQ(word->senses().size(), 2u);          // readable until the save
    context.remove(*word);                         // idempotent
    // The sense was already marked by the cascade. Deleting it once more must not add it a second
    // time, which the nine identifiers in the event confirm.
    context.remove(*word->senses()[0]);            // also after a cascade
    context.save();
    queue.drain();

    EXPECT_EQ(context.fetchCount<Sense>(), 1);
    EXPECT_EQ(context.fetchCount<Card>(), 1);
    EXPECT_EQ(context.fetchCount<ReviewLog>(), 0);
    EXPECT_EQ(context.fetchCount<ReadingContext>(), 0);
    // The book is not deleted with its word, but its list in memory has to drop the word and keep
    // the other one.
    EXPECT_EQ(book->words(), std::vector<Word*>{other});
    // After the save the pointer can still be asked about its state: it belongs to no context and
    // reports itself deleted.
    EXPECT_EQ(word->modelContext(), nullptr);
    EXPECT_TRUE(word->isDeleted());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].deletedIdentifiers.size(), 9u);
    EXPECT_TRUE(events[0].insertedIdentifiers.empty());
    auto fresh = container.newContext();
    EXPECT_EQ(fresh->fetchCount<ReviewLog>(), 0);
    EXPECT_EQ(fresh->fetchCount<Word>(), 1);
}

// Deleting the target of an optional link clears the link and keeps the object that held it. The
// word loses its book and the card its reading context, while the card's sense stays as it was.
TEST_P(ObjectLayer, NullifyLeavesWordsAndBooksAndCardsKeepTheirSense) {
    auto* folder = context.insert(std::make_unique<Folder>("Shelf", at(0)));
    auto* book = context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::clay, at(0)));
    auto* word = addWord(context, "alpha", 1, 1);
    book->setFolder(folder);
    word->setBook(book);
    auto* card = word->allCards()[0];
    card->setContext(word->contexts()[0]);
    context.save();
    queue.drain();

    std::vector<SaveEvent> events;
    container.addSaveObserver([&](const SaveEvent& e) { events.push_back(e); });
    context.remove(*book);
    context.remove(*folder);
    // Fetched before the removal, because the word's list no longer contains it afterwards.
    auto* reading = word->contexts()[0];
    context.remove(*reading);
    EXPECT_TRUE(word->contexts().empty()); // a live owner no longer lists a deleted member
    context.save();
    queue.drain();
    EXPECT_EQ(word->book(), nullptr);
    EXPECT_EQ(card->context(), nullptr);
    EXPECT_EQ(card->sense(), word->senses()[0]);
    ASSERT_EQ(events.size(), 1u);
    auto& updated = events[0].updatedIdentifiers;
    // The test edits neither the word nor the card after the first save. They count as updated
    // because the deletions cleared a link in each, so observers are told about rows changed
    // indirectly too.
    EXPECT_NE(std::find(updated.begin(), updated.end(), word->persistentModelID()), updated.end());
    EXPECT_NE(std::find(updated.begin(), updated.end(), card->persistentModelID()), updated.end());

    auto fresh = container.newContext();
    auto* loaded = fresh->model<Word>(word->persistentModelID());
    EXPECT_FALSE(loaded->bookID().has_value());
    EXPECT_EQ(fresh->fetchCount<Book>(), 0);
    EXPECT_EQ(fresh->fetch<Card>()[0]->contextID(), std::nullopt);
}

// A fetch has to combine stored rows with unsaved changes before it sorts and cuts to the limit.
// Limiting the stored rows first would give w4, w3, w2 and miss both the new word and the edited
// one.
TEST_P(ObjectLayer, FetchesSeePendingInsertsEditsAndDeletes) {
    for (int i = 0; i < 5; ++i) addWord(context, "w" + std::to_string(i), 0)->setLastLookedUpAt(at(i));
    context.save();
    auto byRecency = FetchDescriptor<Word>(std::nullopt, {{Word::Key::lastLookedUpAt, SortOrder::reverse}}, 3);
    EXPECT_EQ(keysOf(context.fetch(byRecency)), (std::vector<std::string>{"w4", "w3", "w2"}));

    addWord(context, "new", 0)->setLastLookedUpAt(at(10));
    context.fetch<Word>(FetchDescriptor<Word>(Word::Key::normalized == std::string("w0")))[0]->setLastLookedUpAt(at(20));
    context.remove(*context.fetch<Word>(FetchDescriptor<Word>(Word::Key::normalized == std::string("w4")))[0]);
    // Times now are w0 at 20, new at 10, w3 at 3, w2 at 2 and w1 at 1, with w4 deleted, so the
    // first three are w0, new and w3. The count is 5 + 1 - 1 = 5.
    EXPECT_EQ(keysOf(context.fetch(byRecency)), (std::vector<std::string>{"w0", "new", "w3"}));
    EXPECT_EQ(context.fetchCount<Word>(), 5);
    // The bound is inclusive: w3 sits exactly at 3 and is counted together with new and w0.
    EXPECT_EQ(context.fetchCount(FetchDescriptor<Word>(Word::Key::lastLookedUpAt >= at(3))), 3);
    // A changed object that no longer matches drops out.
    auto recent = FetchDescriptor<Word>(Word::Key::lastLookedUpAt > at(2.5));
    context.fetch<Word>(FetchDescriptor<Word>(Word::Key::normalized == std::string("w3")))[0]->setLastLookedUpAt(at(0));
    EXPECT_EQ(keysOf(context.fetch(recent)).size(), 2u); // new, w0
    // Nothing was saved since the setup, so another context still sees the five original words, w4
    // among them.
    EXPECT_EQ(container.newContext()->fetchCount<Word>(), 5);
}

// An update that collides with a unique key is an error, unlike an insertion with a stored key,
// which merges. The failed save must write nothing and forget nothing, so that correcting the one
// bad value is enough for the next save to go through.
TEST_P(ObjectLayer, AFailedSaveKeepsChangesPendingAndASecondSaveSucceeds) {
    auto* a = addWord(context, "alpha", 0);
    auto* b = addWord(context, "beta", 0);
    context.save();
    b->setNormalized("alpha"); // a unique collision on update
    b->setNote("kept");
    auto* c = addWord(context, "gamma", 0);
    EXPECT_THROW(context.save(), ModelContext::Failure);
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(b->normalized(), "alpha");
    EXPECT_EQ(c->persistentModelID().row != 0, true);
    // Still the two words from the first save: gamma had no conflict of its own, yet it was not
    // written, so the save works as a whole or not at all.
    EXPECT_EQ(container.newContext()->fetchCount<Word>(), 2);
    // Saving again without a correction fails the same way, which shows that the first failure did
    // not quietly drop the colliding change. This time the kind of failure is checked as well.
    try {
        context.save();
        FAIL();
    } catch (const ModelContext::Failure& failure) {
        EXPECT_EQ(failure.kind, ModelContext::Failure::Kind::constraint);
    }
    b->setNormalized("beta2");
    context.save();
    EXPECT_FALSE(context.hasChanges());
    auto fresh = container.newContext();
    EXPECT_EQ(fresh->fetchCount<Word>(), 3);
    // The note was set before the failed save and not touched again, so finding it stored shows
    // that the pending edit lasted through both failures.
    EXPECT_EQ(fresh->model<Word>(b->persistentModelID())->note(), "kept");
    EXPECT_EQ(fresh->model<Word>(a->persistentModelID())->normalized(), "alpha");
}

// A worker saves through its own context while the main context holds the same rows in memory. The
// main context's objects stay as they were until the queue is drained; the save event then brings
// them up to date. Only identifiers are passed to the worker, not objects.
TEST_P(ObjectLayer, TwoThreadsMergeThroughTheSaveEvent) {
    auto* word = addWord(context, "alpha", 1);
    auto* gone = addWord(context, "beta", 1);
    context.save();
    auto wordID = word->persistentModelID();
    auto goneID = gone->persistentModelID();
    // Loads the list in the main context beforehand, so that the later check shows a list already
    // loaded being renewed and not one read for the first time.
    ASSERT_EQ(word->senses().size(), 1u);
    queue.drain();

    std::vector<SaveEvent> events;
    container.addSaveObserver([&](const SaveEvent& e) { events.push_back(e); });
    std::thread worker([&] {
        // Made inside the thread because a context may be used only on the thread it belongs to;
        // the last check in this lambda shows the main one being refused here.
        auto background = container.newContext();
        auto* w = background->model<Word>(wordID);
        w->setLookupCount(7);
        auto* extra = background->insert(std::make_unique<Sense>("verb", "to do", std::nullopt, std::vector<std::string>{},
                                                                 std::vector<std::string>{}, std::nullopt, 1, false));
        extra->setWord(w);
        background->remove(*background->model(goneID));
        background->save();
        // A context used on another thread is refused.
        EXPECT_THROW(context.fetchCount<Word>(), ModelContext::Failure);
    });
    // Joining first means the save has finished, so an empty event list afterwards shows that
    // delivery waits for the queue and is not merely late.
    worker.join();
    EXPECT_TRUE(events.empty()); // delivered on the main thread only
    EXPECT_EQ(word->lookupCount(), 1);
    queue.drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].insertedIdentifiers.size(), 1u);
    EXPECT_EQ(events[0].updatedIdentifiers, std::vector<PersistentID>{wordID});
    // The word beta with its one sense and one card. The inserted sense is listed as inserted
    // only, and linking it to the word adds no other entry to the updated list.
    EXPECT_EQ(events[0].deletedIdentifiers.size(), 3u);
    EXPECT_EQ(word->lookupCount(), 7);      // a clean object is refreshed
    EXPECT_EQ(word->senses().size(), 2u);   // lists load again
    EXPECT_EQ(gone->modelContext(), nullptr);
    EXPECT_TRUE(gone->isDeleted());
}

// When a save event names an object with unsaved edits, the edits stay in place of the stored
// values. The next save then writes them over the other context's note, so without a conditional
// write the last save wins.
TEST_P(ObjectLayer, UnsavedMemoryWinsOverAnotherContextsSave) {
    auto* word = addWord(context, "alpha", 0);
    context.save();
    word->setNote("mine");
    auto background = container.newContext();
    background->model<Word>(word->persistentModelID())->setNote("theirs");
    background->save();
    queue.drain();
    EXPECT_EQ(word->note(), "mine");
    context.save();
    EXPECT_EQ(container.newContext()->model<Word>(word->persistentModelID())->note(), "mine");
}

// Checks that SQL and the in-memory sort agree on where missing values go: first when ascending,
// last when descending. Cards 1 and 3 get the times 10 - 1 = 9 and 10 - 3 = 7, and cards 0 and 2
// have none, so ascending order is none, none, 7, 9.
TEST_P(ObjectLayer, NilsSortFirstAscendingAndLastDescending) {
    for (int i = 0; i < 4; ++i) {
        auto* card = context.insert(std::make_unique<Card>(CardType::recognition, nullptr, nullptr, at(0)));
        if (i % 2) card->setLastReview(at(10 - i));
    }
    context.save();
    auto check = [&](ModelContext& c) {
        auto up = c.fetch(FetchDescriptor<Card>(std::nullopt, {{Card::Key::lastReview}}));
        ASSERT_EQ(up.size(), 4u);
        EXPECT_FALSE(up[0]->lastReview());
        EXPECT_FALSE(up[1]->lastReview());
        EXPECT_EQ(up[2]->lastReview(), at(7));
        EXPECT_EQ(up[3]->lastReview(), at(9));
        auto down = c.fetch(FetchDescriptor<Card>(std::nullopt, {{Card::Key::lastReview, SortOrder::reverse}}));
        EXPECT_EQ(down[0]->lastReview(), at(9));
        EXPECT_FALSE(down[3]->lastReview());
    };
    check(context);
    // The same order in memory, with a pending object.
    context.insert(std::make_unique<Card>(CardType::recognition, nullptr, nullptr, at(0)))->setLastReview(at(8));
    auto up = context.fetch(FetchDescriptor<Card>(std::nullopt, {{Card::Key::lastReview}}));
    ASSERT_EQ(up.size(), 5u);
    EXPECT_FALSE(up[0]->lastReview());
    EXPECT_FALSE(up[1]->lastReview());
    // The unsaved card at 8 falls between 7 and 9, so it must be fourth of five.
    EXPECT_EQ(up[3]->lastReview(), at(8));
}

// Runs one set of predicates three times: with nothing saved, after the save in the same context,
// and in a fresh context. The first run is evaluated in memory and the others as SQL, so any
// difference in how the two treat nulls or empty lists shows up here.
TEST_P(ObjectLayer, PredicatesThroughTwoHopsInListsAndNulls) {
    auto* book = context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::clay, at(0)));
    for (int i = 0; i < 6; ++i) {
        auto* word = addWord(context, "w" + std::to_string(i), 1);
        if (i < 3) word->setBook(book);
        word->allCards()[0]->setDue(at(i));
    }
    // A card with no sense, so the path to a word breaks at its first step. It must count as null
    // in the path test and must not match the list test.
    auto* loose = context.insert(std::make_unique<Card>(CardType::cloze, nullptr, nullptr, at(0)));
    (void)loose;
    auto run = [&](ModelContext& c) {
        auto path = Card::Key::sense / Sense::Key::word / Word::Key::normalized;
        // The list admits w1 and w4, as w9 does not exist. Their cards are due at 1 and 4, and the
        // strict bound below 4 leaves w1 alone.
        auto cards = c.fetch(FetchDescriptor<Card>(path.in({"w1", "w4", "w9"}) && Card::Key::due < at(4)));
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0]->word()->normalized(), "w1");
        // An empty list matches nothing; it is neither an error nor read as having no condition.
        EXPECT_TRUE(c.fetch(FetchDescriptor<Card>(path.in({}))).empty());
        EXPECT_EQ(c.fetchCount(FetchDescriptor<Card>(path.in({}))), 0);
        EXPECT_EQ(c.fetchCount(FetchDescriptor<Card>((Card::Key::sense / Sense::Key::word).isNull())), 1);
        EXPECT_EQ(c.fetchCount(FetchDescriptor<Word>(Word::inNoBook())), 3);
        EXPECT_EQ(c.fetchCount(FetchDescriptor<Word>(Word::Key::book.is(book->persistentModelID()))), 3);
        EXPECT_EQ(keysOf(c.fetch(book->orderedWordsFetch())).size(), 3u);
        EXPECT_EQ(c.fetchCount(FetchDescriptor<Card>(Card::Key::isSuspended == false && Card::Key::typeRaw == 1)), 1);
    };
    run(context); // everything pending: evaluated in memory
    context.save();
    run(context); // stored: evaluated as SQL
    auto fresh = container.newContext();
    run(*fresh);
}

// Relationships work before a context owns the objects: setting one side updates the list on the
// other. Insertion moves ownership to the context, while the pointers between the objects stay
// good because the objects themselves do not move.
TEST_P(ObjectLayer, ObjectsBuiltUnattachedAreLinkedThenInserted) {
    auto word = std::make_unique<Word>("alpha", "alpha", std::nullopt, std::nullopt, std::nullopt, at(0));
    auto sense = std::make_unique<Sense>("noun", "d", std::nullopt, std::vector<std::string>{}, std::vector<std::string>{},
                                         std::nullopt, 0, true);
    sense->setWord(word.get());
    auto card = std::make_unique<Card>(CardType::recognition, sense.get(), nullptr, at(0));
    EXPECT_EQ(sense->cards(), std::vector<Card*>{card.get()});
    EXPECT_EQ(word->senses(), std::vector<Sense*>{sense.get()});
    {
        // Dropped before inserting: it leaves the lists it was in.
        auto stray = std::make_unique<Card>(CardType::cloze, sense.get(), nullptr, at(0));
        EXPECT_EQ(sense->cards().size(), 2u);
    }
    EXPECT_EQ(sense->cards().size(), 1u);
    auto* w = context.insert(std::move(word));
    auto* s = context.insert(std::move(sense));
    auto* orphan = context.insert(std::move(card));
    EXPECT_EQ(context.insertedModels().size(), 3u);
    context.save();
    auto fresh = container.newContext();
    EXPECT_EQ(fresh->fetch<Card>()[0]->word()->normalized(), "alpha");
    (void)w;
    (void)s;
    (void)orphan;

    // A related object that was never inserted fails the save, which stays pending.
    auto lonely = std::make_unique<Sense>("noun", "x", std::nullopt, std::vector<std::string>{}, std::vector<std::string>{},
                                          std::nullopt, 0, false);
    auto* c = context.insert(std::make_unique<Card>(CardType::recognition, lonely.get(), nullptr, at(0)));
    EXPECT_THROW(context.save(), ModelContext::Failure);
    // Removing the card that was never stored cancels its insertion, so there is nothing left to
    // write and no deletion to report either.
    context.remove(*c);
    EXPECT_FALSE(context.hasChanges()); // inserted then deleted: in none of the lists
    EXPECT_TRUE(context.insertedModels().empty());
    EXPECT_TRUE(context.deletedModels().empty());
}

// Assigning the value a field already holds does not mark the object, so such a call causes no
// write. The word starts with this headword and a lookup count of 1; only the change to 2 makes it
// pending.
TEST_P(ObjectLayer, SettersMarkChangesOnlyWhenAValueChanges) {
    auto* word = addWord(context, "alpha", 0);
    context.save();
    word->setHeadword("alpha");
    word->setLookupCount(1);
    EXPECT_FALSE(context.hasChanges());
    word->setLookupCount(2);
    EXPECT_EQ(context.changedModels(), std::vector<PersistentModel*>{word});
    EXPECT_EQ(&context.changedModels()[0]->entity(), &Word::entityDescription());
}

// Two in-memory containers share no data, although neither has a name or a path to tell them
// apart, so tests using them cannot affect each other.
TEST(ObjectLayerMemory, AnInMemoryStoreWritesNoFileAndTwoAreSeparate) {
    auto a = memoryContainer();
    auto b = memoryContainer();
    addWord(a.mainContext(), "alpha");
    a.mainContext().save();
    EXPECT_EQ(a.newContext()->fetchCount<Word>(), 1);
    EXPECT_EQ(b.mainContext().fetchCount<Word>(), 0);
    EXPECT_EQ(a.url(), std::nullopt);
}

TEST(ObjectLayerDisk, TextHoldingNULReadsBackByteForByteAfterReopening) {
    using namespace std::string_literals;
    TemporaryFolder folder;
    auto file = folder.path / "Test.store";
    // The suffix makes strings of known length; without it the conversion from a literal would
    // stop at the NUL. The two keys are alike up to that byte, so code that stops there would see
    // both as ab and mix up their rows.
    const std::string one = "ab\0one"s, two = "ab\0two"s, definition = "first\0second"s;
    {
        auto container = diskContainer(file);
        auto& context = container.mainContext();
        // Both keys go into one save. If the unique check compared only the part before the NUL,
        // the second would merge into the first.
        addWord(context, one, 0);
        auto* word = addWord(context, two, 0);
        word->setHeadword("Ab\0Two"s);
        auto* sense = context.insert(std::make_unique<Sense>("noun", definition, std::nullopt,
                                                             std::vector<std::string>{"x\0y"s}, std::vector<std::string>{},
                                                             std::nullopt, 0, true));
        sense->setWord(word);
        context.insert(std::make_unique<PendingDeletion>("word", one, at(1)));
        context.save();
    }
    {
        // Written behind the layer: invalid bytes are repaired on the way in, a NUL after them is kept.
        sqlite3* db = nullptr;
        // Uses SQLite directly because the bytes should reach the file without passing through the
        // layer's own writing path. The enclosing scope before this one has already ended the
        // first container.
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE \"Word\" SET \"note\" = ? WHERE \"normalized\" = ?", -1, &statement, nullptr), SQLITE_OK);
        const std::string note = "a\xff\0b"s;
        // The length is given explicitly because a negative one would make SQLite read up to the
        // first NUL. No copy is made for a static binding, so both strings must stay alive until
        // the statement has run, which they do.
        sqlite3_bind_text(statement, 1, note.data(), static_cast<int>(note.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, one.data(), static_cast<int>(one.size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    auto container = diskContainer(file);
    auto& context = container.mainContext();
    auto words = context.fetch(FetchDescriptor<Word>(std::nullopt, {{Word::Key::normalized}}));
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(keysOf(words), (std::vector<std::string>{one, two}));
    // The byte 0xff is not valid in UTF-8 and is replaced by U+FFFD, three bytes long. The four
    // stored bytes therefore read back as six, with the NUL and the b after it intact.
    EXPECT_EQ(words[0]->note(), "a\xEF\xBF\xBD\0b"s);
    EXPECT_EQ(words[1]->headword(), "Ab\0Two"s);
    ASSERT_EQ(words[1]->senses().size(), 1u);
    EXPECT_EQ(words[1]->senses()[0]->definition(), definition);
    EXPECT_EQ(words[1]->senses()[0]->synonyms(), std::vector<std::string>{"x\0y"s});
    auto tombstones = context.fetch<PendingDeletion>();
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_EQ(tombstones[0]->recordID(), one);

    // Each key still names its own row, also in a list: an edit or a deletion of one leaves the other as it was.
    ASSERT_EQ(context.fetchCount(FetchDescriptor<Word>(Word::Key::normalized == one)), 1);
    // Adds the shared prefix as a key of its own, so that three keys now differ only from the NUL
    // onwards. The lists below must tell them apart: one with zz finds one row, two with ab finds
    // two.
    addWord(context, "ab", 0);
    context.save();
    auto listed = context.fetch(FetchDescriptor<Word>(Word::Key::normalized.in(std::vector<std::string>{one, "zz"})));
    EXPECT_EQ(keysOf(listed), std::vector<std::string>{one});
    EXPECT_EQ(context.fetchCount(FetchDescriptor<Word>(Word::Key::normalized.in(std::vector<std::string>{two, "ab"}))), 2);
    context.remove(*context.fetch(FetchDescriptor<Word>(Word::Key::normalized == std::string("ab")))[0]);
    words[1]->setLookupCount(5);
    context.remove(*words[0]);
    context.save();
    auto reader = container.newContext();
    auto left = reader->fetch<Word>();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->normalized(), two);
    EXPECT_EQ(left[0]->lookupCount(), 5);
}

// A save computed from what another context read of a row writes it only while no save since has overtaken
// that read: the stamp read is still stored, or the stored one is earlier, at whole milliseconds, than the one
// written. The rest of the save is written either way.
TEST_P(ObjectLayer, AConditionalWriteGivesWayToASaveThatOvertookWhatItRead) {
    enum class Since { untouched, saved, cleared, deleted };
    struct Case {
        const char* name;
        std::optional<double> read; // the stamp stored when our context read the word
        Since since;
        std::optional<double> theirs; // what another context saved since
        double written;
        bool writes;
        std::optional<double> armedAgain = std::nullopt; // a second arming, with the stamp memory then held
    };
    // The millisecond pairs show the rounding: 13.0004 s and 13.0006 s are 13000.4 and 13000.6 ms,
    // which round to 13000 and 13001, so the stored stamp is earlier and ours is written. 13.0002
    // and 13.0004 both give 13000, which is a tie, and a tie gives way. A cleared stamp is neither
    // the one read nor an earlier one, so it gives way too.
    const std::vector<Case> cases{
        {"unchanged since the read", 10, Since::untouched, std::nullopt, 5, true},
        {"unstamped and unchanged", std::nullopt, Since::untouched, std::nullopt, 5, true},
        {"saved since, earlier than ours", 10, Since::saved, 12, 13, true},
        {"saved since, in an earlier millisecond than ours", 10, Since::saved, 13.0004, 13.0006, true},
        {"saved since, earlier than ours within its millisecond", 10, Since::saved, 13.0002, 13.0004, false},
        {"saved since, later than ours", 10, Since::saved, 20, 13, false},
        {"unstamped when read, stamped earlier since", std::nullopt, Since::saved, 12, 13, true},
        {"unstamped when read, stamped later since", std::nullopt, Since::saved, 14, 13, false},
        {"stamp cleared since", 10, Since::cleared, std::nullopt, 13, false},
        {"deleted since", 10, Since::deleted, std::nullopt, 13, false},
        {"armed again with our own change", 10, Since::saved, 20, 20, false, 20},
    };
    std::vector<SaveEvent> events;
    container.addSaveObserver([&](const SaveEvent& event) { events.push_back(event); });
    auto optionalDate = [](std::optional<double> seconds) { return seconds ? std::optional(at(*seconds)) : std::nullopt; };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(n++);
        auto* word = addWord(context, "guarded" + suffix, 0);
        word->setRevisedAt(optionalDate(c.read));
        word->setNote("before");
        auto* other = addWord(context, "other" + suffix, 0);
        context.save();
        queue.drain();
        const auto wordID = word->persistentModelID(), otherID = other->persistentModelID();

        auto ours = container.newContext();
        auto* mine = ours->model<Word>(wordID);
        // Armed before the stamp is changed, while the object still holds the value it was read
        // with. That value is what the save compares with the stored one.
        ours->writeUnlessOvertaken(*mine, Word::Key::revisedAt, mine->revisedAt());
        mine->setNote("ours");
        mine->setRevisedAt(at(c.written));
        // The second arming passes our own new stamp, 20, and the other context stores 20 as well.
        // If it replaced the first arming, the stored stamp would look unchanged since the read
        // and our write would go through; the case expects the first, 10, to stay in force.
        if (c.armedAgain) ours->writeUnlessOvertaken(*mine, Word::Key::revisedAt, at(*c.armedAgain));
        ours->model<Word>(otherID)->setNote("ours too");
        auto* added = addWord(*ours, "added" + suffix, 0);

        if (c.since != Since::untouched) {
            auto theirs = container.newContext();
            auto* their = theirs->model<Word>(wordID);
            if (c.since == Since::deleted) {
                theirs->remove(*their);
            } else {
                their->setNote("theirs");
                their->setRevisedAt(optionalDate(c.theirs));
            }
            theirs->save();
        }
        // Delivers the setup and the other context's event before the list is cleared, so what is
        // collected afterwards is the event of our save only.
        queue.drain();
        events.clear();
        ours->save();
        queue.drain();

        auto fresh = container.newContext();
        auto* stored = fresh->model<Word>(wordID);
        if (c.since == Since::deleted) {
            EXPECT_EQ(stored, nullptr);
            // With the row gone there is nothing to go back to, so our object ends up detached and
            // deleted, and the save does not bring the row back.
            EXPECT_TRUE(mine->isDeleted());
            EXPECT_EQ(mine->modelContext(), nullptr);
        } else {
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->note(), c.writes ? "ours" : "theirs");
            EXPECT_EQ(stored->revisedAt(), c.writes ? std::optional(at(c.written)) : optionalDate(c.theirs));
            // Our context holds what is stored, with nothing pending.
            EXPECT_EQ(mine->note(), stored->note());
            EXPECT_EQ(mine->revisedAt(), stored->revisedAt());
            EXPECT_FALSE(mine->hasChanges());
        }
        EXPECT_FALSE(ours->hasChanges());
        // The list names the rows that gave way in this save, including one that had been deleted,
        // and is empty when the write went through. Giving way is reported here and in the event,
        // not by an exception.
        EXPECT_EQ(ours->overtaken(), c.writes ? std::vector<PersistentID>{} : std::vector<PersistentID>{wordID});
        EXPECT_EQ(fresh->model<Word>(otherID)->note(), "ours too");
        EXPECT_NE(fresh->model<Word>(added->persistentModelID()), nullptr);

        ASSERT_EQ(events.size(), 1u);
        const auto& updated = events[0].updatedIdentifiers;
        // A word that gave way was not written by our save, so the event must not call it updated.
        EXPECT_EQ(std::count(updated.begin(), updated.end(), wordID), c.writes ? 1 : 0);
        EXPECT_EQ(std::count(updated.begin(), updated.end(), otherID), 1);
        EXPECT_EQ(events[0].insertedIdentifiers, std::vector<PersistentID>{added->persistentModelID()});
        EXPECT_EQ(events[0].overtakenIdentifiers, ours->overtaken());
        // The main context follows what is stored.
        if (c.since != Since::deleted) {
            // The main context learns of the stored values from whichever save wrote them: ours if
            // it went through, the other context's if ours gave way.
            EXPECT_EQ(word->note(), stored->note());
        }
    }
}

// Giving way must undo a relationship change as well as plain values. Our context moves the word
// to another book with stamp 11, but a save with stamp 12 has come in since the read at 10, so the
// move is dropped and both books' lists have to be put right.
TEST_P(ObjectLayer, AnOvertakenObjectTakesBackItsStoredRelationships) {
    auto* shelf = context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::moss, at(0)));
    auto* elsewhere = context.insert(std::make_unique<Book>("Persuasion", std::nullopt, BookColour::moss, at(0)));
    auto* word = addWord(context, "alpha", 0);
    word->setBook(shelf);
    word->setRevisedAt(at(10));
    context.save();

    auto ours = container.newContext();
    auto* mine = ours->model<Word>(word->persistentModelID());
    auto* ourShelf = ours->model<Book>(shelf->persistentModelID());
    auto* ourElsewhere = ours->model<Book>(elsewhere->persistentModelID());
    // Reading both lists before the move makes sure they are loaded, so the checks after the save
    // test the repair of lists held in memory.
    ASSERT_EQ(ourShelf->words(), std::vector<Word*>{mine});
    ASSERT_TRUE(ourElsewhere->words().empty());
    ours->writeUnlessOvertaken(*mine, Word::Key::revisedAt, mine->revisedAt());
    mine->setBook(ourElsewhere);
    mine->setRevisedAt(at(11));
    ASSERT_EQ(ourElsewhere->words(), std::vector<Word*>{mine});

    auto theirs = container.newContext();
    theirs->model<Word>(word->persistentModelID())->setRevisedAt(at(12));
    theirs->save();
    ours->save();

    EXPECT_EQ(mine->book(), ourShelf);
    EXPECT_EQ(ourShelf->words(), std::vector<Word*>{mine});
    EXPECT_TRUE(ourElsewhere->words().empty());
    EXPECT_EQ(container.newContext()->model<Word>(word->persistentModelID())->bookID(), shelf->persistentModelID());
}

// The condition set before a failed save must still apply on the retry. Were it lost, the second
// save would write stamp 11 over the stored 12 and replace the other context's note.
TEST_P(ObjectLayer, AFailedSaveKeepsItsConditionalWritesForTheNextTry) {
    auto* alpha = addWord(context, "alpha", 0);
    alpha->setRevisedAt(at(10));
    auto* beta = addWord(context, "beta", 0);
    context.save();

    auto ours = container.newContext();
    auto* mine = ours->model<Word>(alpha->persistentModelID());
    ours->writeUnlessOvertaken(*mine, Word::Key::revisedAt, mine->revisedAt());
    mine->setNote("ours");
    mine->setRevisedAt(at(11));
    auto* colliding = ours->model<Word>(beta->persistentModelID());
    // An unrelated collision makes the first save fail while the guarded word itself is free of
    // conflict. The other context saves only after that, so the word is overtaken between the two
    // tries.
    colliding->setNormalized("alpha");
    EXPECT_THROW(ours->save(), ModelContext::Failure);

    auto theirs = container.newContext();
    theirs->model<Word>(alpha->persistentModelID())->setNote("theirs");
    theirs->model<Word>(alpha->persistentModelID())->setRevisedAt(at(12));
    theirs->save();
    colliding->setNormalized("beta2");
    ours->save();

    EXPECT_EQ(ours->overtaken(), std::vector<PersistentID>{alpha->persistentModelID()});
    auto fresh = container.newContext();
    EXPECT_EQ(fresh->model<Word>(alpha->persistentModelID())->note(), "theirs");
    EXPECT_EQ(fresh->model<Word>(beta->persistentModelID())->normalized(), "beta2");
    // Our object was taken back to the stored values, while beta, changed in the same save, was
    // written.
    EXPECT_EQ(mine->note(), "theirs");
}
