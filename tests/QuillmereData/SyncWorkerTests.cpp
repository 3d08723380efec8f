/*
 * Runs sync passes between a store and a feed answered in the same process, and checks what was
 * sent, what was stored and which state comes out. A test seeds the device with words or
 * tombstones and the feed with records, calls pass, then reads the outcome's summary (pushed,
 * received, deferred) and state (cursor, pushedThrough, orphans). Tests with several passes hand
 * the state of one to the next, because it carries the feed position, the date already pushed
 * through and the records still waiting for a parent. Many results are read through a new context,
 * so that only saved data counts.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>

#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereData/BookProgress.hpp"
#include "StoreFixtures.hpp"
#include "SyncTestServer.hpp"

using namespace storetest;
using namespace syncpass;

namespace {

SyncRecord bookRecord(const std::string& title, Date at) {
    return {SyncRecord::Kind::book, SyncIdentity::book(title), at, false, SyncRecord::Book{title, std::nullopt, at}};
}
SyncRecord wordRecord(const std::string& key, Date at) {
    return {SyncRecord::Kind::word, key, at, false,
            SyncRecord::Word{key, std::nullopt, std::nullopt, std::nullopt, std::nullopt, at}};
}
// The record's id joins word and order: "lark" with order 0 gives "lark#0", which is what
// cardRecord takes as its sense.
SyncRecord senseRecord(const std::string& word, std::int64_t order, Date at) {
    return {SyncRecord::Kind::sense, SyncIdentity::sense(word, order), at, false,
            SyncRecord::Sense{word, "noun", "a meaning of " + word, std::nullopt, {}, {}, std::nullopt, order, true,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
}
// Takes a sense's id such as "lark#0", not a word. The stability of 12.5 is checked again after a
// pass, to show that the payload arrived with the card.
SyncRecord cardRecord(const std::string& sense, Date at) {
    return {SyncRecord::Kind::card, SyncIdentity::card(sense, 0), at, false,
            SyncRecord::Card{sense, 0, 2, 12.5, 4.0, at + 86400, at, 3, 1, false, at}};
}

// Gives each test a main thread, an empty store in memory and a fixed pass time. The declaration
// order matters: the container takes the executor of mainThread, so mainThread must be built
// before it and destroyed after it, and context refers into the container.
class SyncPass : public ::testing::Test {
  protected:
    MainThread mainThread;
    ModelContainer container = memoryContainer(mainThread.executor());
    ModelContext& context = container.mainContext();
    const Date now = at(9000);

    // Keys are the prefix and a number, so the first is "gone0". A second call with the same
    // prefix would repeat the keys.
    void addTombstones(int count, const std::string& prefix = "gone") {
        for (int i = 0; i < count; ++i) {
            context.insert(std::make_unique<PendingDeletion>("word", prefix + std::to_string(i), at(100)));
        }
        context.save();
    }
    // Saved words stamped at the given time, as if synced earlier.
    void addStampedWords(const std::vector<std::string>& keys, Date stamp) {
        // One word added this way makes four records: the word, a sense, a card and a reading. The
        // counts in the deletion test rest on that.
        for (const auto& key : keys) addWord(context, key, 1, 1);
        // Stamping comes before the save, so the stored rows carry the given date and not a later
        // one.
        SyncJournal::record(context, stamp);
        context.save();
    }
    // Reads saved tombstones through a context of its own. A tombstone's key holds both kind and
    // key, so the word "gone0" appears here as "word gone0".
    std::set<std::string> tombstones() {
        auto context = container.newContext();
        std::set<std::string> keys;
        for (auto* t : SyncJournal::pendingDeletions(*context)) keys.insert(t->key());
        return keys;
    }
    // Counts in a new context, so anything still unsaved in the main context is left out.
    template <class T> std::int64_t count() { return container.newContext()->fetchCount(FetchDescriptor<T>{}); }
    // Looks in the main context and gives null for an unknown key, so tests assert on the result
    // before using it.
    Word* word(const std::string& key) {
        auto found = context.fetch(FetchDescriptor<Word>{Word::Key::normalized == key});
        return found.empty() ? nullptr : found[0];
    }
};

// Returns the failure so that a test can look at its kind. An exception of another type passes
// through to the test framework. If nothing is thrown, the test is marked failed and a
// notConfigured failure is returned only to let the caller go on.
template <class F> SyncClient::Failure failureOf(F&& f) {
    try {
        f();
    } catch (const SyncClient::Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no SyncClient::Failure was thrown";
    return SyncClient::Failure::notConfigured();
}

} // namespace

// Each row gets its own device and feed, so no cursor or tombstone carries over. Take "2500
// changes": the batches 1000, 1000 and 500 go out, the feed hands the same 2500 back, and its
// cursor ends at 40 + 2500 = 2540.
TEST_F(SyncPass, ExchangesFollowTheChangeSetTheFeedAndTheLimit) {
    struct Case {
        const char* name;
        int localChanges;
        int serverRecords;
        std::size_t pageSize;
        // A negative cursor with nothing to send means no exchange at all, and it comes back
        // unchanged as -1.
        std::int64_t cursor;
        std::vector<std::pair<int, std::size_t>> batches; // runs of (exchanges, batch size)
        std::int64_t received;
        std::int64_t cursorAfter; // the feed's positions start after 40
        bool endlessMore = false; // every reply says "more" and brings nothing
    };
    // The last rows show when a pass gives up. 250 pages that each bring a record are all fetched,
    // but replies that say "more" and bring nothing end after 200 exchanges. With 2500 changes to
    // send, 3 of the 200 carry changes and 197 are empty.
    const std::vector<Case> cases{
        {"nothing either side", 0, 0, 1000, 0, {{1, 0}}, 0, 40},
        {"a negative cursor with nothing to send", 0, 0, 1000, -1, {}, 0, -1},
        {"1000 changes", 1000, 0, 1000, 0, {{1, 1000}}, 1000, 1040},
        {"1001 changes", 1001, 0, 1000, 0, {{1, 1000}, {1, 1}}, 1001, 1041},
        {"2500 changes", 2500, 0, 1000, 0, {{2, 1000}, {1, 500}}, 2500, 2540},
        {"more on the server", 0, 5, 1, 0, {{5, 0}}, 5, 45},
        {"more on the server than 200 pages", 0, 250, 1, 0, {{250, 0}}, 250, 290},
        {"a server always saying more with nothing in it", 0, 0, 1000, 0, {{200, 0}}, 0, 40, true},
        {"2500 changes to a server always saying more", 2500, 0, 1000, 0, {{2, 1000}, {1, 500}, {197, 0}}, 0, 40,
         true},
    };
    // Earlier than the tombstones' at(100), so all of them count as not yet pushed.
    const Date earlier = at(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelContainer device = memoryContainer(mainThread.executor());
        for (int i = 0; i < c.localChanges; ++i) {
            device.mainContext().insert(std::make_unique<PendingDeletion>("word", "gone" + std::to_string(i), at(100)));
        }
        device.mainContext().save();
        SyncFeed feed(c.pageSize, 40);
        std::vector<SyncRecord> seeded;
        for (int i = 0; i < c.serverRecords; ++i) seeded.push_back(bookRecord("Shelf " + std::to_string(i), at(50)));
        feed.add(seeded);
        HTTPTransport transport = feed.transport();
        // The feed still gets the request, because its list of exchanges is what the test reads,
        // but its own reply is dropped for a fixed one. The cursor stays at 40 there, so only the
        // limit on exchanges can end the pass.
        if (c.endlessMore) {
            feed.keepsChanges = false;
            transport = [&feed](const HTTPRequest& request, std::stop_token) {
                feed.answer(request.body); // counts the exchange
                return HTTPResponse{200, R"({"cursor":40,"records":[],"more":true})"};
            };
        }
        auto client = SyncClient::make("http://127.0.0.1:9/api/", std::nullopt, transport).value();

        auto outcome = pass(mainThread, device, client, SyncEngine::State(c.cursor, earlier), now);

        std::vector<std::size_t> expected;
        std::int64_t pushed = 0;
        // Unrolls the runs: {2, 1000} and {1, 500} become 1000, 1000, 500 with 2500 pushed. A run
        // of size 0 adds exchanges but nothing to the pushed count.
        for (auto [runs, size] : c.batches) {
            for (int i = 0; i < runs; ++i) expected.push_back(size);
            pushed += runs * static_cast<std::int64_t>(size);
        }
        std::vector<std::size_t> sent;
        for (const auto& exchange : feed.exchanges()) sent.push_back(exchange.changes);
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(outcome.summary, (SyncEngine::Summary{pushed, c.received, 0}));
        // pushedThrough moves to the time of the pass, even when nothing was sent, and not to the
        // date of the last change.
        EXPECT_EQ(outcome.state, SyncEngine::State(c.cursorAfter, now));
        // Every tombstone went out and stays, to keep its word deleted here; the next pass sends none again.
        EXPECT_EQ(device.newContext()->fetchCount(FetchDescriptor<PendingDeletion>{}), c.localChanges);
        EXPECT_TRUE(SyncEngine::outgoing(*device.newContext(), outcome.state.pushedThrough).records.empty());
        EXPECT_EQ(device.newContext()->fetchCount(FetchDescriptor<Book>{}), c.serverRecords);
    }
}

// Shows that the 200 exchanges allowed to empty replies do not cut off a large change set: 250,000
// words at 1000 a batch need 250 exchanges, and each reply here brings no records.
TEST_F(SyncPass, AChangeSetOfAnySizeGoesOutInOnePass) {
    // Declared first so that it is destroyed last, after the container that has its store file
    // open.
    TemporaryFolder folder;
    const auto file = folder.path / "Library.store";
    // The container is a temporary that ends with this statement, so the file has its tables and
    // is closed again before SQLite opens it directly.
    diskContainer(file); // the schema
    // 250,000 stamped words, written straight into the file: through the object layer it would take seconds.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Counts i from 0 to 249,999, which makes 250,000 rows with distinct keys. They have no senses
    // or cards, so one row is one record to send.
    const char* fill = R"(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 249999)
        INSERT INTO "Word" ("normalized", "headword", "createdAt", "lastLookedUpAt", "lookupCount", "revisedAt")
        SELECT 'w' || i, 'w' || i, 1.0e9, 1.0e9, 1, 1.0e9 FROM n)";
    // A failure here does not stop the test, so the connection below is still closed. The message
    // must be read before that.
    EXPECT_EQ(sqlite3_exec(db, fill, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Opened only after the direct connection is closed, so the container finds the finished rows.
    ModelContainer device = diskContainer(file, mainThread.executor());

    // A server that takes every change and has nothing to give back. It counts records by their first key
    // rather than reading 200,000 of them.
    std::vector<std::size_t> batches;
    HTTPTransport counting = [&](const HTTPRequest& request, std::stop_token) {
        const std::string& body = request.body;
        std::size_t records = 0;
        for (auto at = body.find(R"("kind":)"); at != std::string::npos; at = body.find(R"("kind":)", at + 1)) ++records;
        batches.push_back(records);
        // Reads the number after the first colon in the body, so it relies on the request starting
        // with its cursor. The parse stops at the first character that is not a digit.
        const auto since = std::stoll(body.substr(body.find(':') + 1));
        // Each reply moves the cursor on by one, so the final cursor also counts the exchanges:
        // from 0 to 250.
        return HTTPResponse{200, R"({"cursor":)" + std::to_string(since + 1) + R"(,"records":[],"more":false})"};
    };
    auto client = SyncClient::make("http://127.0.0.1:9/api/", std::nullopt, counting).value();
    const Date earlier = at(5);
    auto outcome = pass(mainThread, device, client, SyncEngine::State(0, earlier), now);

    EXPECT_EQ(batches, std::vector<std::size_t>(250, 1000));
    EXPECT_EQ(outcome.summary, (SyncEngine::Summary{250'000, 0, 0}));
    EXPECT_EQ(outcome.state, SyncEngine::State(250, now));
}

// The feed numbers its records from 11. The first request asks from 0 and gets 11 and 12, the
// second asks from 12 and gets 13. A cursor that was not passed on would fetch the first page
// again.
TEST_F(SyncPass, EachExchangeSendsTheCursorOfTheReplyBefore) {
    SyncFeed feed(2, 10);
    feed.add({bookRecord("One", at(1)), bookRecord("Two", at(1)), bookRecord("Three", at(1))});
    auto outcome = pass(mainThread, container, clientOf(feed), SyncEngine::State(0, std::nullopt), now);
    std::vector<std::int64_t> since;
    for (const auto& exchange : feed.exchanges()) since.push_back(exchange.since);
    EXPECT_EQ(since, (std::vector<std::int64_t>{0, 12}));
    EXPECT_EQ(outcome.state.cursor, 13);
}

// With two records a page, the first holds the card and its word, the second both senses. The card
// can be placed only after page two is stored, hence the retry at the end. All four count as
// received, and only the stray sense stays deferred.
TEST_F(SyncPass, OrphansAreRetriedOnceAtTheEnd) {
    // Page one holds a card whose sense comes on page two; a stray sense's word never comes.
    SyncFeed feed(2);
    feed.add({cardRecord("lark#0", at(10)), wordRecord("lark", at(10)), senseRecord("lark", 0, at(10)),
              senseRecord("stray", 0, at(10))});
    auto outcome = pass(mainThread, container, clientOf(feed), SyncEngine::State(0, std::nullopt), now);

    EXPECT_EQ(outcome.summary, (SyncEngine::Summary{0, 4, 1}));
    auto* lark = word("lark");
    ASSERT_NE(lark, nullptr);
    ASSERT_EQ(lark->allCards().size(), 1u);
    EXPECT_EQ(lark->allCards()[0]->stability(), 12.5);
    // The stray sense is not stored without a word; it waits in the state instead.
    EXPECT_EQ(count<Sense>(), 1);
}

// Follows orphans over two passes, with both ways out of the state: the parent arrives, or a newer
// deletion of the parent removes the need to wait.
TEST_F(SyncPass, AnOrphanWaitsInTheStateUntilItsParentComesOrADeletionTakesIt) {
    // The stray sense's word reaches the server only after the first pass; the card's sense is deleted, after
    // the card's last change, before the card's parent comes.
    SyncFeed feed;
    feed.add({senseRecord("stray", 0, at(10)), cardRecord("wren#0", at(10))});
    auto first = pass(mainThread, container, clientOf(feed), SyncEngine::State(0, std::nullopt), now);
    EXPECT_EQ(first.summary.deferred, 2);
    ASSERT_EQ(first.state.orphans.size(), 2u);
    // Orphans live only in the state between passes, so they have to survive being written as JSON
    // and read back.
    EXPECT_EQ(SyncEngine::State::fromJSON(first.state.json()), first.state);

    // The deletion's date decides: at(20) is later than the card's at(10), so the card is dropped.
    // A card changed after the deletion would go on waiting, as the next test shows.
    feed.add({wordRecord("stray", at(10)), SyncRecord::tombstone(SyncRecord::Kind::sense, "wren#0", at(20))});
    auto second = pass(mainThread, container, clientOf(feed), first.state, now + 10);
    EXPECT_EQ(second.summary.deferred, 0);
    EXPECT_TRUE(second.state.orphans.empty());
    auto* stray = word("stray");
    ASSERT_NE(stray, nullptr);
    EXPECT_EQ(stray->senses().size(), 1u);
    EXPECT_EQ(count<Card>(), 0);

    // Without the state's orphans the sense would be lost: the feed has moved past it.
    SyncFeed again;
    again.add({senseRecord("lone", 0, at(10))});
    auto kept = pass(mainThread, container, clientOf(again), SyncEngine::State(0, std::nullopt), now + 20);
    again.add({wordRecord("lone", at(10))});
    auto placed = pass(mainThread, container, clientOf(again), kept.state, now + 30);
    // Placed only now, it goes again: the server may hold a version of it that came while it waited.
    EXPECT_EQ(placed.summary.pushed, 1);
    // Sent again with its own date of at(10), not the time it was placed, so a newer version
    // elsewhere can still win.
    EXPECT_EQ(again.records().back(), senseRecord("lone", 0, at(10)));
    ASSERT_NE(word("lone"), nullptr);
    EXPECT_EQ(word("lone")->senses().size(), 1u);
}

// The state says that everything up to at(400) has been pushed, so neither the word of at(50) nor
// the deletion of at(100) would go out by date. The one record pushed is the deletion, repeated
// because the waiting card, at(200), is newer than it.
TEST_F(SyncPass, ADeletionGoesAgainOnceForAnOrphanChangedAfterIt) {
    // The sense was deleted here; a card of it graded later elsewhere arrives without it.
    addWord(context, "wren", 0);
    SyncJournal::record(context, at(50));
    context.insert(std::make_unique<PendingDeletion>("sense", "wren#0", at(100)));
    context.save();
    SyncFeed feed;
    feed.add({cardRecord("wren#0", at(200))});
    auto first = pass(mainThread, container, clientOf(feed), SyncEngine::State(0, at(400)), now);
    EXPECT_EQ(first.summary.pushed, 1); // the sense's deletion, so the device holding the sense sends it back
    ASSERT_EQ(first.state.orphans.size(), 1u);

    auto second = pass(mainThread, container, clientOf(feed), first.state, now + 10);
    EXPECT_EQ(second.summary.pushed, 0);
    // The orphan stays as it was, and the deletion is not sent a second time for it. Otherwise
    // each later pass would push it again for as long as the card waits.
    EXPECT_EQ(second.state.orphans, first.state.orphans);
}

// Sends 46 deletions for 46 stored words. 45 words are older than their deletion and go, in saves
// of at most 20, while "fresh" is newer and stays.
TEST_F(SyncPass, ArrivingDeletionsRunOnTheMainContextTwentyAtATime) {
    std::vector<std::string> keys;
    for (int i = 0; i < 45; ++i) keys.push_back("w" + std::to_string(100 + i));
    addStampedWords(keys, at(100));
    addStampedWords({"fresh"}, at(300)); // edited after the deletion: stays
    std::vector<SyncRecord> deletions;
    for (const auto& key : keys) deletions.push_back(SyncRecord::tombstone(SyncRecord::Kind::word, key, at(200)));
    deletions.push_back(SyncRecord::tombstone(SyncRecord::Kind::word, "fresh", at(200)));
    SyncFeed feed;
    feed.add(deletions);

    std::vector<int> wordsDeletedPerSave;
    // Counts Word identifiers only, so the senses, cards and readings that go with a word do not
    // blur the batch size. Saves that delete no word are skipped, as the pass also saves other
    // things.
    container.addSaveObserver([&](const SaveEvent& event) {
        int words = 0;
        for (const auto& id : event.deletedIdentifiers) words += id.entityName() == "Word";
        if (words > 0) wordsDeletedPerSave.push_back(words);
    });
    auto outcome = pass(mainThread, container, clientOf(feed), SyncEngine::State(0, at(400)), now);

    // 20 + 20 + 5 makes the 45 removed words. "fresh" is in no batch.
    EXPECT_EQ(wordsDeletedPerSave, (std::vector<int>{20, 20, 5}));
    // The survivor and its family go again, so the server's last word for them is no longer the deletion; so do
    // deletions of the 45 words' senses, cards and readings, which the server had no record of. The server hands
    // them all back.
    EXPECT_EQ(outcome.summary, (SyncEngine::Summary{4 + 45 * 3, 46 + 4 + 45 * 3, 0}));
    // The first exchange brings the deletions, and the second sends what followed from them. Both
    // belong to the same pass.
    ASSERT_EQ(feed.exchanges().size(), 2u);
    EXPECT_EQ(feed.exchanges()[1].changes, 4u + 45 * 3);
    EXPECT_EQ(count<Word>(), 1);
    EXPECT_NE(word("fresh"), nullptr);
    EXPECT_EQ(count<Sense>(), 1); // the cascade took the others' families
    EXPECT_EQ(tombstones().size(), 45u * 4); // each removed word with its family
}

// The stored stamp of at(100) is older than the deletion of at(200), so by the saved data alone
// "kept" would go. Only the unsaved note on the main context can save it, which is why the
// deletion has to be checked again there.
TEST_F(SyncPass, AnEditWaitingOnTheMainContextWinsOverADeletion) {
    struct Case {
        const char* name;
        std::vector<std::string> deleted;
        bool mainSaved; // the deletion's save also stores the stamped edit
    };
    const std::vector<Case> cases{
        {"beside a deletion that goes ahead", {"kept", "gone"}, true},
        {"alone", {"kept"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelContainer device = memoryContainer(mainThread.executor());
        auto& onMain = device.mainContext();
        addWord(onMain, "kept", 1, 1);
        addWord(onMain, "gone", 1, 1);
        SyncJournal::record(onMain, at(100));
        onMain.save();
        auto* kept = onMain.fetch(FetchDescriptor<Word>{Word::Key::normalized == std::string("kept")})[0];
        kept->setNote(std::string("edited here")); // not saved yet: the background never sees it

        std::vector<SyncRecord> deletions;
        for (const auto& key : c.deleted) deletions.push_back(SyncRecord::tombstone(SyncRecord::Kind::word, key, at(200)));
        SyncFeed feed;
        feed.add(deletions);
        // Taken just before the pass, as a lower bound for the stamp the pending edit receives.
        const Date before = Date::now();
        pass(mainThread, device, clientOf(feed), SyncEngine::State(0, at(150)), now);

        // Checked first, since the lines below read from this object.
        ASSERT_FALSE(kept->isDeleted());
        ASSERT_TRUE(kept->revisedAt());
        EXPECT_GE(*kept->revisedAt(), before); // stamped with the clock, not the pass's time
        EXPECT_EQ(kept->senses().size(), 1u);
        // When "gone" is deleted too, the save of that deletion writes the pending note as well.
        // When "kept" is the only candidate nothing is saved, and the edit remains pending for its
        // owner to save.
        EXPECT_EQ(onMain.hasChanges(), !c.mainSaved);
        auto fresh = device.newContext();
        auto stored = fresh->fetch(FetchDescriptor<Word>{});
        // With two deletions one word is left in the store, with one deletion both are.
        ASSERT_EQ(stored.size(), c.deleted.size() == 2 ? 1u : 2u);
        auto* storedKept = fresh->fetch(FetchDescriptor<Word>{Word::Key::normalized == std::string("kept")})[0];
        EXPECT_EQ(storedKept->note(), c.mainSaved ? std::optional<std::string>("edited here") : std::nullopt);
    }
}

// Covers three tombstones: "sent" is pushed and kept, "again" gets a new date during the pass, and
// "back" is older than its live word and is removed without being sent.
TEST_F(SyncPass, OvertakenTombstonesAreForgottenPushedOnesStayAndGoOutOnce) {
    context.insert(std::make_unique<PendingDeletion>("word", "sent", at(100)));
    context.insert(std::make_unique<PendingDeletion>("word", "again", at(100)));
    // Deleted, then saved again later: the live word overtakes its tombstone.
    auto* back = addWord(context, "back", 0);
    // Later than the tombstone's at(120), which is what makes the word win.
    back->setRevisedAt(at(150));
    context.insert(std::make_unique<PendingDeletion>("word", "back", at(120)));
    context.save();

    SyncFeed feed;
    // Deleted once more while the pass runs, after its change set was read.
    feed.intercept = [&](int) -> std::optional<HTTPResponse> {
        // Changes the stored tombstone through a separate context, after the pass has read its
        // changes. Returning no response lets the feed answer the request as usual.
        auto context = container.newContext();
        auto found = context->fetch(FetchDescriptor<PendingDeletion>{PendingDeletion::Key::key == std::string("word again")});
        // Half a second after the pass time. pushedThrough becomes now, so this date still counts
        // as unsent in the next pass.
        found.at(0)->setDeletedAt(now + 0.5);
        context->save();
        return std::nullopt;
    };
    auto outcome = pass(mainThread, container, clientOf(feed), SyncEngine::State(0, at(90)), now);

    std::set<std::string> pushed;
    // A feed record's id has no kind in front, so this set holds "sent" where tombstones() gives
    // "word sent".
    for (const auto& record : feed.records()) {
        if (record.deleted) pushed.insert(record.id);
    }
    EXPECT_EQ(pushed, (std::set<std::string>{"sent", "again"}));
    EXPECT_EQ(outcome.summary.pushed, 3); // and the word back
    EXPECT_EQ(tombstones(), (std::set<std::string>{"word again", "word sent"}));
    EXPECT_NE(word("back"), nullptr);
    // Deleted again after the pass began: that deletion goes out next time, and only it.
    feed.intercept = nullptr;
    auto next = pass(mainThread, container, clientOf(feed), outcome.state, now + 1);
    EXPECT_EQ(next.summary.pushed, 1);
}

// Deleting a book changes the words filed under it. Those words have to reach the other devices,
// but without a new date that could beat a real edit made elsewhere.
TEST_F(SyncPass, AWordUnfiledByABooksDeletionHereGoesOutOnceWithItsOwnDate) {
    QuillmereStore store(context);
    auto* book = context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::clay, at(10)));
    addWord(context, "filed", 1, 0)->setBook(book);
    addWord(context, "edited", 1, 0)->setBook(book);
    // Stamps the book and both words at(100). The first pass then sets pushedThrough to at(200).
    store.commit(at(100));
    SyncFeed feed;
    auto first = pass(mainThread, container, clientOf(feed), SyncEngine::State(0, std::nullopt), at(200));

    // The unfiling is no change of its own: dated just after the word's, which the last push has passed. A word
    // edited in the same save is stamped with the clock, like its edit.
    word("edited")->setNote(std::string("edited"));
    // Fixes the store's clock, so the stamp of the edited word is known in advance.
    store.clock = [] { return at(300); };
    store.delete_(*book);
    // One millisecond after at(100) and so still before pushedThrough, at(200). By its date alone
    // the word would not go out, yet the next pass has to send it.
    EXPECT_EQ(word("filed")->revisedAt(), at(100.001));
    EXPECT_EQ(word("edited")->revisedAt(), at(300));
    auto second = pass(mainThread, container, clientOf(feed), first.state, at(400));
    EXPECT_EQ(second.summary.pushed, 3); // the book's deletion and both words
    // The feed shows the latest version of a record, so no word in it may still name the book.
    for (const auto& record : feed.records()) {
        if (record.kind != SyncRecord::Kind::word) continue;
        EXPECT_FALSE(std::get<SyncRecord::Word>(*record.payload).book) << record.id;
        const Date expected = record.id == "filed" ? at(100.001) : at(300);
        // Compared with a small tolerance, because a fractional date that travelled as text need
        // not come back exact to the last bit.
        EXPECT_NEAR(record.revisedAt.secondsSinceReferenceDate(), expected.secondsSinceReferenceDate(), 1e-6)
            << record.id;
    }
    EXPECT_EQ(tombstones(), std::set<std::string>{"book emma"});
    // The word that went out despite its old date must not do so again, or each pass would send it
    // anew.
    EXPECT_EQ(pass(mainThread, container, clientOf(feed), second.state, at(500)).summary.pushed, 0);
}

// Page one, with "First" and "lark", is stored before request 2 fails, and it stays stored. The
// failed pass returns no state, so the repeat starts from the old one and reads page one a second
// time. The result must equal that of a device that never failed.
TEST_F(SyncPass, AFailedExchangeKeepsWhatWasSavedAndARepeatEndsInTheSameLibrary) {
    const std::vector<SyncRecord> feedRecords{bookRecord("First", at(10)), wordRecord("lark", at(10)),
                                              senseRecord("lark", 0, at(10)), bookRecord("Second", at(10))};
    addTombstones(1);
    const SyncEngine::State old(0, std::nullopt);
    SyncFeed feed(2);
    feed.add(feedRecords);
    // Requests are numbered from 1, so the first exchange goes through and the second gets a 503,
    // which the client reports as notAvailable.
    feed.intercept = [](int request) -> std::optional<HTTPResponse> {
        if (request == 2) return HTTPResponse{503, ""};
        return std::nullopt;
    };
    auto failure = failureOf([&] { pass(mainThread, container, clientOf(feed), old, now); });
    EXPECT_EQ(failure.kind, SyncClient::Failure::Kind::notAvailable);
    EXPECT_EQ(count<Book>(), 1);
    EXPECT_NE(word("lark"), nullptr);
    EXPECT_EQ(tombstones(), (std::set<std::string>{"word gone0"}));

    feed.intercept = nullptr;
    auto repeated = pass(mainThread, container, clientOf(feed), old, now);
    EXPECT_EQ(repeated.summary.deferred, 0);
    EXPECT_EQ(tombstones(), (std::set<std::string>{"word gone0"}));

    // The same records synced once, without the failure.
    ModelContainer clean = memoryContainer(mainThread.executor());
    clean.mainContext().insert(std::make_unique<PendingDeletion>("word", "gone0", at(100)));
    clean.mainContext().save();
    SyncFeed cleanFeed(2);
    cleanFeed.add(feedRecords);
    pass(mainThread, clean, clientOf(cleanFeed), old, now);
    // Without a pushedThrough date, outgoing lists the whole library as records. Tombstones are
    // dropped and the rest is sorted by kind and id, so the order in which rows were fetched
    // cannot make equal libraries look different.
    auto sorted = [](ModelContainer& device) {
        auto records = SyncEngine::outgoing(*device.newContext(), std::nullopt).records;
        std::erase_if(records, [](const SyncRecord& record) { return record.deleted; });
        std::sort(records.begin(), records.end(), [](const SyncRecord& a, const SyncRecord& b) {
            return std::pair(static_cast<int>(a.kind), a.id) < std::pair(static_cast<int>(b.kind), b.id);
        });
        return records;
    };
    EXPECT_EQ(sorted(container), sorted(clean));
    // Guards against two libraries that are equal only because both are empty.
    EXPECT_EQ(sorted(container).size(), 4u);
}

// One record a page means that two exchanges are needed. A stop during the first still lets its
// reply be stored, so one book is there, and the second request is not made. A stop set beforehand
// allows no request at all. Both end as a transport failure with the tombstone kept.
TEST_F(SyncPass, AStopEndsThePassLikeAnyFailure) {
    struct Case {
        const char* name;
        int stopAtRequest; // 0: before the pass starts
        int requests;
        std::int64_t books;
    };
    const std::vector<Case> cases{
        {"before the first exchange", 0, 0, 0},
        {"during the first exchange", 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelContainer device = memoryContainer(mainThread.executor());
        device.mainContext().insert(std::make_unique<PendingDeletion>("word", "gone", at(100)));
        device.mainContext().save();
        std::stop_source stop;
        if (c.stopAtRequest == 0) stop.request_stop();
        SyncFeed feed(1);
        feed.add({bookRecord("First", at(10)), bookRecord("Second", at(10))});
        feed.intercept = [&](int request) -> std::optional<HTTPResponse> {
            if (request == c.stopAtRequest) stop.request_stop();
            return std::nullopt;
        };
        auto failure = failureOf([&] { pass(mainThread, device, clientOf(feed), SyncEngine::State(0, std::nullopt), now, stop.get_token()); });
        EXPECT_EQ(failure.kind, SyncClient::Failure::Kind::transport);
        EXPECT_EQ(feed.requests(), c.requests);
        EXPECT_EQ(device.newContext()->fetchCount(FetchDescriptor<Book>{}), c.books);
        EXPECT_EQ(device.newContext()->fetchCount(FetchDescriptor<PendingDeletion>{}), 1);
    }
}

TEST(SyncWorker, WorksOffTheMainThread) {
    // Without this, the next check would prove nothing: it matters only if the test itself runs on
    // the main thread.
    ASSERT_TRUE(detail::onProcessMainThread());
    EXPECT_FALSE(SyncWorker::worksOnMainThread());
}

// The word's date of at(40) lies before pushedThrough, at(100), so it goes out because it has no
// stamp, not because of its date. The pass then stores the date it was sent with as the stamp, and
// the second pass finds nothing left to send.
TEST_F(SyncPass, AnItemWithoutAStampGoesOutOnceWithTheDateItWentWith) {
    addWord(context, "legacy", 1, 1, at(40)); // saved before stamps existed: nothing of it has one
    context.save();
    SyncFeed feed;
    auto first = pass(mainThread, container, clientOf(feed), SyncEngine::State(0, at(100)), now);
    // The word, its sense, its card and its reading.
    EXPECT_EQ(first.summary.pushed, 4);
    EXPECT_EQ(word("legacy")->revisedAt(), at(40));
    EXPECT_EQ(word("legacy")->senses().at(0)->revisedAt(), at(40));
    auto second = pass(mainThread, container, clientOf(feed), first.state, now + 1);
    EXPECT_EQ(second.summary.pushed, 0);
}
