/*
 * Runs whole sync passes between on-disk stores and one HTTP server and checks that the stores end
 * with the same library. A Device bundles a store, a client and the state kept between passes; a
 * typical test edits devices in a chosen order, calls sync() on them and lets them take turns
 * until a round moves nothing. One EditClock is shared by the devices of a test, so the order of
 * its ticks decides which of two crossing changes is the later. The order of the sync() calls
 * decides which reaches the server first, and many tests set these two orders against each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "StoreFixtures.hpp"
#include "SyncLoopbackServer.hpp"

using namespace storetest;
using namespace syncpass;

namespace {

// Sense i is defined as "<headword> meaning <i>", so a test can tell an untouched definition from
// one written by hand.
DictionaryEntry entry(const std::string& headword, int senses) {
    DictionaryEntry e;
    e.headword = headword;
    for (int i = 0; i < senses; ++i) {
        e.senses.push_back({"", i == 0 ? "noun" : "verb", headword + " meaning " + std::to_string(i), std::nullopt, {}, {},
                            std::nullopt});
    }
    return e;
}

// The store's clock: the current time in whole milliseconds, as the wire carries it, moving on with each edit.
struct EditClock {
    Date now = Date::fromSecondsSince1970(0);
    Date tick() {
        // Rounding up keeps a tick from falling before the real time. The second argument of max
        // keeps ticks strictly increasing within one millisecond: with now at 12.005 and the real
        // time at 12.0031, the rounded time is 12.004 and the tick returns 12.006. Two equal dates
        // would leave no later edit to win.
        double ms = std::ceil(Date::now().secondsSince1970() * 1000);
        now = std::max(Date::fromSecondsSince1970(ms / 1000), now + 0.001);
        return now;
    }
};

// One installation: a store on disk, its own client of the shared server, and the state it keeps between passes.
struct Device {
    Device(const std::filesystem::path& file, MainThread& mainThread, const SyncServer& server, EditClock& clock)
        : container(diskContainer(file, mainThread.executor())), client(server.client()), mainThread(mainThread),
          clock(clock) {
        // The store draws its own dates from the shared clock, so calls that are given no date
        // still fall in order with those that are. The clock is captured by reference and has to
        // outlive the device.
        store.clock = [&clock] { return clock.tick(); };
    }

    // The store works on the container's main context, so the container is declared before it and
    // destroyed after it.
    ModelContainer container;
    QuillmereStore store{container.mainContext()};
    SyncClient client;
    MainThread& mainThread;
    EditClock& clock;
    // The state of an installation that has not synced yet. A device made late in a test starts
    // from here and takes in the feed from its beginning.
    SyncEngine::State state{0, std::nullopt};

    SyncEngine::Summary sync() {
        // The pass's time comes from the same clock as the edits, so every edit saved before it is older.
        auto outcome = pass(mainThread, container, client, state, clock.tick());
        // Reached only when the pass returns; if it throws, the device keeps its earlier state and
        // the next pass starts from there.
        state = outcome.state;
        return outcome.summary;
    }
    // Throws rather than returning null, so a missing word ends the test with its headword in the
    // message instead of a null dereference.
    Word& word(const std::string& headword) {
        Word* found = store.savedWord(headword);
        if (!found) throw std::runtime_error(headword + " is not in the library");
        return *found;
    }
    // Words named prefix0, prefix1, …, each with a sense, its card and a reading context, saved at once.
    void addWords(const std::string& prefix, int count, Book* book = nullptr) {
        auto& context = container.mainContext();
        // The word is filed before the commit, so it goes out with its book already set; a null
        // book leaves it unfiled.
        for (int i = 0; i < count; ++i) addWord(context, prefix + std::to_string(i), 1, 1)->setBook(book);
        store.commit(clock.tick());
    }
    // Counts through a new context, so the number comes from the store and not from models the
    // main context holds.
    template <class T> std::int64_t count() { return container.newContext()->fetchCount(FetchDescriptor<T>{}); }
    // The whole library as it would go out on a first push, in the wire's form and a fixed order; tombstones,
    // kept only where the deletion was made, aside.
    std::vector<std::string> library() {
        // Passing no date asks for everything and not just for what changed since some earlier
        // pass.
        auto records = SyncEngine::outgoing(*container.newContext(), std::nullopt).records;
        std::erase_if(records, [](const SyncRecord& record) { return record.deleted; });
        // Two stores may list the same records in different orders. Sorting by kind and then id
        // lets sameLibrary compare them position by position.
        std::sort(records.begin(), records.end(), [](const SyncRecord& a, const SyncRecord& b) {
            return std::pair(static_cast<int>(a.kind), a.id) < std::pair(static_cast<int>(b.kind), b.id);
        });
        std::vector<std::string> out;
        for (const auto& record : records) out.push_back(SyncRecord::encode(record));
        return out;
    }
};

// The same library on both, or the first record where they part.
::testing::AssertionResult sameLibrary(Device& a, Device& b) {
    // The four-iterator form of mismatch copes with lists of different length. If one holds three
    // records and the other the same three and a fourth, left stops at the end and right at the
    // fourth, which the message shows as "none" against that record. The end checks keep it from
    // reading past either list.
    auto mine = a.library(), theirs = b.library();
    auto [left, right] = std::mismatch(mine.begin(), mine.end(), theirs.begin(), theirs.end());
    if (left == mine.end() && right == theirs.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mine.size() << " records against " << theirs.size() << ", first apart: "
                                         << (left == mine.end() ? "none" : *left) << " against "
                                         << (right == theirs.end() ? "none" : *right);
}

} // namespace

TEST(SyncLoopback, TwoStoresEditingInTurnsEndWithOneLibrary) {
    TemporaryFolder folder;
    MainThread mainThread;
    SyncServer server(7); // small pages: replies come in several exchanges
    EditClock clock;
    auto tick = [&] { return clock.tick(); };
    Device a(folder.path / "a.store", mainThread, server, clock);
    Device b(folder.path / "b.store", mainThread, server, clock);

    // A saves three words, two of them from a book; B gets them and adds one of its own.
    auto save = [&](const std::string& headword, int senses, int studied, std::optional<std::string> sentence) {
        // One tick serves for both dates of the save, so the reading and the word it belongs to
        // carry the same moment.
        Date at = tick();
        auto reading = sentence ? std::make_unique<ReadingContext>(*sentence, std::string("Moby Dick"), std::nullopt, at)
                                : nullptr;
        a.store.save(entry(headword, senses), studied, std::move(reading), LearningLanguage::english, at, at);
    };
    save("lantern", 2, 0, "The lantern swung in the wind.");
    save("harbour", 1, 0, std::nullopt);
    // The third argument picks the studied sense by position, here the second one. A studies the
    // first as well later on, which is why compass ends with two studied senses.
    save("compass", 2, 1, "He checked the compass twice.");
    Book* moby = a.store.book("Moby Dick", std::string("Herman Melville"), tick());
    a.store.assign({&a.word("lantern"), &a.word("compass")}, moby, tick());
    a.sync();
    b.sync();
    ASSERT_TRUE(sameLibrary(b, a));
    // B's own changes: a new word, and a grade on a card that came from A.
    b.store.saveHandwritten(entry("meadow", 1), LearningLanguage::english, tick());
    b.store.grade(*b.word("lantern").studiedCards().at(0), true, 2.5, tick());
    b.sync();

    // A studies, rewrites, files and deletes; B meanwhile edits the same words without having seen that.
    a.sync();
    // A pulls B's word first, so that it has meadow to delete. From here until its next pass, B
    // knows nothing of what A does.
    a.store.setStudied(true, *a.word("compass").orderedSenses().at(0), tick());
    a.store.setStudied(false, *a.word("lantern").orderedSenses().at(0), tick());
    // A rewrites harbour and then deletes it. The rewrite must not surface again when B's later "a
    // port" brings the word back.
    a.store.writeByHand(*a.word("harbour").orderedSenses().at(0), "a sheltered place for ships", std::nullopt, std::nullopt);
    a.store.file({moby}, a.store.folder("Sea stories", tick()));
    a.store.delete_(a.word("meadow"));
    a.store.delete_(a.word("harbour"));
    a.sync();
    // Edits made after A's deletions keep the words: meadow for a word edit, harbour for a sense written by hand.
    Book* walden = b.store.book("Walden", std::nullopt, tick());
    b.store.assign({&b.word("meadow")}, walden, tick());
    b.store.writeByHand(*b.word("harbour").orderedSenses().at(0), "a port", std::nullopt, std::nullopt);
    b.store.grade(*b.word("compass").studiedCards().at(0), false, 4.0, tick());
    b.sync();

    // Passes in turn until neither side has anything to send or to receive.
    SyncEngine::Summary lastA, lastB;
    // Four rounds are the limit. If the loop runs out instead of breaking, the two checks after it
    // fail, because the last summaries still show records moving.
    for (int round = 0; round < 4; ++round) {
        lastA = a.sync();
        lastB = b.sync();
        if (lastA == SyncEngine::Summary{} && lastB == SyncEngine::Summary{}) break;
    }
    EXPECT_EQ(lastA, SyncEngine::Summary{});
    EXPECT_EQ(lastB, SyncEngine::Summary{});
    EXPECT_TRUE(sameLibrary(a, b));

    // Equal libraries could still be equally wrong, so the outcome of each conflict is checked on
    // both devices as well.
    for (Device* device : {&a, &b}) {
        SCOPED_TRACE(device == &a ? "A" : "B");
        ASSERT_NE(device->store.savedWord("harbour"), nullptr);
        EXPECT_EQ(device->word("harbour").orderedSenses().at(0)->definition(), "a port");
        ASSERT_NE(device->store.savedWord("meadow"), nullptr);
        ASSERT_NE(device->word("meadow").book(), nullptr);
        EXPECT_EQ(device->word("meadow").book()->title(), "Walden");
        EXPECT_EQ(device->word("lantern").studiedSenses().size(), 0u);
        EXPECT_EQ(device->word("compass").studiedSenses().size(), 2u);
        EXPECT_EQ(device->word("compass").book()->title(), "Moby Dick");
    }
}

TEST(SyncLoopback, AStopReachesTheExchangeInFlight) {
    TemporaryFolder folder;
    MainThread mainThread;
    SyncServer server;
    std::stop_source stop;
    // Runs while the client waits for its reply. The stop is asked for from inside the exchange,
    // and the handler then blocks, so the pass can end only if the stop breaks off the open
    // request.
    server.feed.intercept = [&](int) -> std::optional<HTTPResponse> {
        stop.request_stop();
        server.loopback.waitForRelease(); // the server never answers on its own
        return std::nullopt;
    };
    ModelContainer container = diskContainer(folder.path / "a.store", mainThread.executor());
    // Gives the pass a deletion to send. As no answer confirms it, the tombstone has to be there
    // still when the pass has failed.
    container.mainContext().insert(std::make_unique<PendingDeletion>("word", "gone", at(100)));
    container.mainContext().save();

    const auto started = std::chrono::steady_clock::now();
    try {
        pass(mainThread, container, server.client(), SyncEngine::State(0, std::nullopt), Date::now(), stop.get_token());
        ADD_FAILURE() << "the pass ended without a failure";
    } catch (const SyncClient::Failure& failure) {
        EXPECT_EQ(failure.kind, SyncClient::Failure::Kind::transport);
    }
    // Three seconds leave room for a slow machine, yet a pass that sat waiting for the blocked
    // handler would overrun them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(container.newContext()->fetchCount(FetchDescriptor<PendingDeletion>{}), 1);
    // The handler is still held in waitForRelease; letting it go allows the server to shut down
    // when it leaves scope.
    server.loopback.release();
}

namespace {

// Three installations of one account sharing a server; the third joins later.
struct Devices : ::testing::Test {
    // The tests hold their devices as locals, so these members outlive them. Each device keeps
    // references to mainThread and clock and has its store file inside folder.
    TemporaryFolder folder;
    MainThread mainThread;
    EditClock clock;

    // The name becomes the store's file name, so it has to be unique within a test; tests that
    // loop put a prefix for the run in front.
    std::unique_ptr<Device> device(const SyncServer& server, const std::string& name) {
        return std::make_unique<Device>(folder.path / (name + ".store"), mainThread, server, clock);
    }
    // Passes in turn until a whole round moves nothing.
    void settle(const std::vector<Device*>& devices) {
        for (int round = 0; round < 5; ++round) {
            bool quiet = true;
            // The call to sync() stands left of && on purpose: with quiet first, one busy device
            // would make the rest of the round skip their passes.
            for (auto* device : devices) quiet = device->sync() == SyncEngine::Summary{} && quiet;
            if (quiet) return;
        }
        // Records a failure but lets the test go on, so its later checks still show where the
        // devices differ.
        ADD_FAILURE() << "the devices still exchange records after five rounds";
    }
};

} // namespace

TEST_F(Devices, ANewDeviceGetsAFeedOfMoreThanTwoHundredPagesInOnePass) {
    SyncServer server(5);
    auto a = device(server, "a");
    // Each word brings a sense, a card and a reading, so 400 words make 1,600 records and the book
    // added below is the last of the 1,601.
    a->addWords("word", 400);
    a->sync();
    // Filing every word moves the words behind their senses, cards and readings in the server's log: 1,601
    // records in 321 pages of 5, the book and the words last.
    Book* book = a->store.book("Walden", std::nullopt, clock.tick());
    std::vector<Word*> all = a->container.mainContext().fetch(FetchDescriptor<Word>{});
    a->store.assign(all, book, clock.tick());
    a->sync();

    auto c = device(server, "c");
    auto summary = c->sync();
    // The whole feed has to arrive in this single pass, with nothing sent and nothing left for a
    // later one.
    EXPECT_EQ(summary, (SyncEngine::Summary{0, 1601, 0}));
    EXPECT_EQ(c->count<Word>(), 400);
    EXPECT_EQ(c->count<Sense>(), 400);
    EXPECT_EQ(c->count<Card>(), 400);
    EXPECT_EQ(c->count<ReadingContext>(), 400);
    EXPECT_TRUE(sameLibrary(*c, *a));
}

TEST_F(Devices, AWordWhoseBookComesLaterInTheFeedIsFiled) {
    // The book and three words with a sense, card and reading each are 13 records, or seven pages
    // of two. Once touched, the book comes on the last page, well after the words that name it.
    SyncServer server(2);
    auto a = device(server, "a");
    Book* walden = a->store.book("Walden", std::nullopt, clock.tick());
    a->addWords("pond", 3, walden);
    a->sync();
    a->store.touch(*walden, clock.tick()); // the book's record moves behind its words
    a->sync();

    auto c = device(server, "c");
    // No word may be left waiting when the pass ends: the filing has to be completed once the book
    // arrives, without a second pass.
    EXPECT_EQ(c->sync().deferred, 0);
    for (int i = 0; i < 3; ++i) {
        Book* book = c->word("pond" + std::to_string(i)).book();
        ASSERT_NE(book, nullptr);
        EXPECT_EQ(book->title(), "Walden");
    }
    EXPECT_TRUE(sameLibrary(*c, *a));
}

TEST_F(Devices, AWordEditedAfterAnotherDeletedItReachesANewDevice) {
    SyncServer server(1000);
    server.feed.answersFirst = true; // B's pass is handed A's edit
    auto a = device(server, "a");
    auto b = device(server, "b");
    a->addWords("lantern", 1);
    a->sync();
    b->sync();
    // The deletion is dated before A's filing but is sent after it, so B has to give up its own
    // deletion when the reply brings the later edit.
    b->store.delete_(b->word("lantern0"));
    Book* book = a->store.book("Moby Dick", std::nullopt, clock.tick()); // after the deletion
    a->store.assign({&a->word("lantern0")}, book, clock.tick());
    a->sync();
    b->sync(); // sends the deletion and is handed A's filing

    // C has never held the word and knows it only from the server, so it shows whether the
    // deletion was left standing there.
    auto c = device(server, "c");
    settle({a.get(), b.get(), c.get()});
    for (Device* device : {a.get(), b.get(), c.get()}) {
        ASSERT_NE(device->store.savedWord("lantern0"), nullptr);
        ASSERT_NE(device->word("lantern0").book(), nullptr);
    }
    EXPECT_TRUE(sameLibrary(*b, *a));
    EXPECT_TRUE(sameLibrary(*c, *a));
}

TEST_F(Devices, AnEditSavedWhileAPassRunsOutlivesAnOlderArrival) {
    SyncServer server(2);
    auto a = device(server, "a");
    auto b = device(server, "b");
    a->addWords("word", 3);
    a->sync();
    b->sync();
    // B rewrites two words' notes and a sense: its records come in two pages, the sense in the second.
    b->word("word0").setNote(std::string("from B"));
    b->word("word1").setNote(std::string("from B"));
    b->store.writeByHand(*b->word("word2").orderedSenses().at(0), "older text", std::nullopt, std::nullopt);
    b->sync();

    // A's user rewrites the same sense while A's pass is between its pages.
    const int requests = server.feed.requests();
    // Picks the first request of A's next pass by number. The edit is saved after that pass has
    // begun and before the page with B's older text has been asked for.
    server.feed.intercept = [&, first = requests + 1](int request) -> std::optional<HTTPResponse> {
        if (request == first) {
            // The handler does not run on the main thread, where A's store lives, so the edit is
            // handed over to it.
            a->container.runOnMain([&] {
                a->store.writeByHand(*a->word("word2").orderedSenses().at(0), "newer text", std::nullopt, std::nullopt);
            });
        }
        return std::nullopt;
    };
    a->sync();
    server.feed.intercept = nullptr;
    settle({a.get(), b.get()});
    // Both halves matter: A keeps the sense it wrote during the pass and still takes in B's notes
    // from the same pass.
    for (Device* device : {a.get(), b.get()}) {
        EXPECT_EQ(device->word("word2").orderedSenses().at(0)->definition(), "newer text");
        EXPECT_EQ(device->word("word0").note(), std::optional<std::string>("from B"));
    }
    EXPECT_TRUE(sameLibrary(*b, *a));
}

TEST_F(Devices, EditsThatCrossOnAServerAnsweringFirstEndWithTheLaterOne) {
    SyncServer server(1000);
    server.feed.answersFirst = true;
    auto a = device(server, "a");
    auto b = device(server, "b");
    a->addWords("word", 1);
    a->store.book("Emma", std::nullopt, clock.tick());
    a->store.book("Walden", std::nullopt, clock.tick());
    a->sync();
    b->sync();
    b->sync();

    // Looks the book up on the device given, since a Book pointer from one store means nothing in
    // the other.
    auto bookOf = [](Device& device, const std::string& title) {
        for (auto* book : device.store.books()) {
            if (book->title() == title) return book;
        }
        throw std::runtime_error(title + " is not in the library");
    };
    // A's filing gets the earlier tick and is sent first; B's gets the later one. B then meets the
    // older Emma in the reply to its own push and must not take it over Walden.
    a->store.assign({&a->word("word0")}, bookOf(*a, "Emma"), clock.tick());
    b->store.assign({&b->word("word0")}, bookOf(*b, "Walden"), clock.tick()); // the later edit
    a->sync();
    b->sync(); // sends Walden and is handed A's Emma in the same reply
    settle({a.get(), b.get()});
    for (Device* device : {a.get(), b.get()}) {
        ASSERT_NE(device->word("word0").book(), nullptr);
        EXPECT_EQ(device->word("word0").book()->title(), "Walden");
    }
    EXPECT_TRUE(sameLibrary(*b, *a));
}

TEST_F(Devices, AnOlderChangeWaitingBehindAThousandOthersIsNotSentOverANewerOne) {
    for (const bool deletes : {true, false}) {
        SCOPED_TRACE(deletes ? "B deletes the word" : "B edits the word");
        // Both runs share the fixture's folder, so the prefix keeps the second from opening the
        // stores of the first.
        const std::string run = deletes ? "deleting-" : "editing-";
        SyncServer server(1000);
        auto a = device(server, run + "a");
        auto b = device(server, run + "b");
        a->addWords("word", 1000);
        // Added by a commit of its own after the thousand words, so that lantern comes behind
        // them.
        a->addWords("lantern", 1);
        a->sync();
        b->sync();
        // A edits every word offline, lantern last: its record waits for the second exchange.
        for (auto* word : a->container.mainContext().fetch(FetchDescriptor<Word>{})) word->setNote(std::string("A"));
        a->store.commit(clock.tick());
        // B's change comes later and reaches the server first.
        if (deletes) {
            b->store.delete_(b->word("lantern0"));
        } else {
            b->word("lantern0").setNote(std::string("B"));
            b->store.commit(clock.tick());
        }
        b->sync();
        a->sync();

        auto c = device(server, run + "c");
        settle({a.get(), b.get(), c.get()});
        for (Device* device : {a.get(), b.get(), c.get()}) {
            // After B's deletion the 1,000 other words remain; after B's edit lantern is there as
            // well.
            EXPECT_EQ(device->count<Word>(), deletes ? 1000 : 1001);
            if (!deletes) {
                EXPECT_EQ(device->word("lantern0").note(), std::optional<std::string>("B"));
            }
        }
        EXPECT_TRUE(sameLibrary(*b, *a));
        EXPECT_TRUE(sameLibrary(*c, *a));
    }
}

TEST_F(Devices, AnOlderRecordTheServerTakesDuringAPassLosesOnEveryDevice) {
    SyncServer server(2);
    auto a = device(server, "a");
    auto b = device(server, "b");
    a->addWords("word", 3);
    a->sync();
    b->sync();
    // Taken before B's edits, so the record added under this date later on is older than B's note
    // although it reaches the server after it.
    const Date older = clock.tick();
    // B's edits come to A in three pages, word2's note in the second.
    for (const char* key : {"word0", "word1", "word2"}) b->word(key).setNote(std::string("B"));
    b->store.commit(clock.tick());
    for (const char* key : {"word0", "word1"}) {
        b->store.writeByHand(*b->word(key).orderedSenses().at(0), "rewritten", std::nullopt, std::nullopt);
    }
    b->sync();

    // Before A's third page another device's older edit of word2 reaches the server, after B's.
    const int third = server.feed.requests() + 3;
    // Adds the record just before the third page is answered. A has taken B's note for word2 from
    // the second page by then, and the older record now comes behind it.
    server.feed.intercept = [&](int request) -> std::optional<HTTPResponse> {
        if (request == third) {
            server.feed.add({{SyncRecord::Kind::word, "word2", older, false,
                              SyncRecord::Word{"word2", std::nullopt, std::string("elsewhere"), std::nullopt,
                                               std::nullopt, at(0)}}});
        }
        return std::nullopt;
    };
    a->sync();
    server.feed.intercept = nullptr;

    // C gets word2 from the server alone, so it ends with B's note only if the older record did
    // not keep its place there.
    auto c = device(server, "c");
    settle({a.get(), b.get(), c.get()});
    for (Device* device : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(device->word("word2").note(), std::optional<std::string>("B"));
    }
    EXPECT_TRUE(sameLibrary(*b, *a));
    EXPECT_TRUE(sameLibrary(*c, *a));
}

namespace {

// What another device pushes while a pass runs: its records of these words, as its own pass would send them.
std::vector<SyncRecord> recordsOf(Device& device, const std::vector<std::string>& words) {
    std::vector<SyncRecord> out;
    for (auto& record : SyncEngine::outgoing(*device.container.newContext(), std::nullopt).records) {
        for (const auto& word : words) {
            if (record.id == word || record.id.rfind(word + "#", 0) == 0) out.push_back(record);
        }
    }
    return out;
}

// A and B hold lantern, with two senses, each with its card, and one reading. B deletes it; A, not synced
// since, changes it afterwards; B syncs first, then A.
void deleteLanternWhileAChangesIt(EditClock& clock, Device& a, Device& b, const std::function<void()>& change) {
    addWord(a.container.mainContext(), "lantern", 2, 1);
    a.store.commit(clock.tick());
    a.sync();
    b.sync();
    b.store.delete_(b.word("lantern"));
    change();
    b.sync();
    a.sync();
}

// Lantern as it was saved before the deletion.
void expectWholeLantern(Device& device, const std::optional<std::string>& note) {
    ASSERT_NE(device.store.savedWord("lantern"), nullptr);
    Word& lantern = device.word("lantern");
    if (note) {
        EXPECT_EQ(lantern.note(), note);
    }
    EXPECT_EQ(lantern.senses().size(), 2u);
    EXPECT_EQ(lantern.allCards().size(), 2u);
    EXPECT_EQ(lantern.contexts().size(), 1u);
}

// One entry of the table below. The same entry runs against more than one server, so run takes its
// devices as arguments and must leave nothing behind in its captures.
struct Crossing {
    const char* name;
    // Runs on A, B and the server; what it leaves must end the same on A, B and a new device C.
    std::function<void(Devices&, SyncServer&, Device& a, Device& b)> run;
    std::function<void(Device&)> check;
};

} // namespace

TEST_F(Devices, ChangesThatCrossEndWithTheLatestOnEveryDeviceWhateverTheServersOrder) {
    auto sense = [](Device& device, const std::string& word) { return device.word(word).orderedSenses().at(0); };
    const std::vector<Crossing> cases{
        {"a sense rewritten on both, the later one sent first",
         [&](Devices&, SyncServer&, Device& a, Device& b) {
             // The order of these two calls sets the dates: A's text is the older one, although it
             // is the last to be sent.
             a.store.writeByHand(*sense(a, "word0"), "older text", std::nullopt, std::nullopt);
             b.store.writeByHand(*sense(b, "word0"), "newer text", std::nullopt, std::nullopt);
             b.sync();
             a.sync(); // sends the older text and is handed the newer one
         },
         [&](Device& d) { EXPECT_EQ(sense(d, "word0")->definition(), "newer text"); }},
        {"a card graded on both, the later grade sent first",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             a.store.grade(*a.word("word0").studiedCards().at(0), false, 2.0, t.clock.tick());
             b.store.grade(*b.word("word0").studiedCards().at(0), true, 2.0, t.clock.tick());
             b.store.grade(*b.word("word0").studiedCards().at(0), true, 2.0, t.clock.tick());
             b.sync();
             a.sync();
         },
         [&](Device& d) {
             // A's failed grade must leave no trace. The later card replaces the earlier one
             // whole, so the two good grades count as two reps and the lapse is gone; merging both
             // histories would show three grades.
             EXPECT_EQ(d.word("word0").studiedCards().at(0)->reps(), 2);
             EXPECT_EQ(d.word("word0").studiedCards().at(0)->lapses(), 0);
         }},
        {"a record pushed during a pass, then changed again by its device",
         [&](Devices& t, SyncServer& server, Device& a, Device& b) {
             server.feed.intercept = [&, first = server.feed.requests() + 1](int request) -> std::optional<HTTPResponse> {
                 if (request != first) return std::nullopt;
                 // B's edit and its arrival on the server happen within A's first request. The
                 // records are added to the feed directly, so B has not run a pass and does not
                 // count the note as sent.
                 b.container.runOnMain([&] {
                     b.word("word0").setNote(std::string("first"));
                     b.store.commit(t.clock.tick());
                 });
                 server.feed.add(recordsOf(b, {"word0"}));
                 return std::nullopt;
             };
             // Having a date later than A's pass, the first note would look like an edit of A's
             // own to a next pass that chose its records by date alone.
             a.sync(); // takes in B's first note, dated after the pass began
             server.feed.intercept = nullptr;
             b.word("word0").setNote(std::string("second"));
             b.store.commit(t.clock.tick());
             b.sync();
             a.sync(); // must not send the first note back over the second
         },
         [&](Device& d) { EXPECT_EQ(d.word("word0").note(), std::optional<std::string>("second")); }},
        {"a book deleted with words filed under it",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             Book* book = a.store.book("Walden", std::nullopt, t.clock.tick());
             a.store.assign({&a.word("word0"), &a.word("word1")}, book, t.clock.tick());
             a.sync();
             b.sync();
             a.store.delete_(*book);
             a.sync();
         },
         [&](Device& d) {
             // The deletion takes the book and not its words: word() throws if either is missing,
             // and both must be unfiled.
             EXPECT_TRUE(d.store.books().empty());
             EXPECT_EQ(d.word("word0").book(), nullptr);
             EXPECT_EQ(d.word("word1").book(), nullptr);
         }},
        {"a card graded after another device stopped studying its sense",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             a.store.setStudied(false, *sense(a, "word0"), t.clock.tick());
             a.sync();
             b.store.grade(*b.word("word0").studiedCards().at(0), true, 2.0, t.clock.tick());
             b.sync();
             a.sync();
         },
         [&](Device& d) { EXPECT_EQ(d.word("word0").allCards().size(), 1u); }},
        {"a book with a word filed under it, touched after another device deleted it",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             Book* book = a.store.book("Emma", std::string("Jane Austen"), t.clock.tick());
             a.store.assign({&a.word("word0")}, book, t.clock.tick());
             a.sync();
             b.sync();
             a.store.delete_(*a.store.books().at(0));
             a.sync();
             b.store.touch(*b.store.books().at(0), t.clock.tick());
             b.sync();
             a.sync();
         },
         [&](Device& d) {
             // The touch is later than the deletion and so keeps the book. It says nothing about
             // the word, which A's deletion had unfiled, so the book comes back empty.
             EXPECT_EQ(d.store.books().size(), 1u);
             EXPECT_EQ(d.word("word0").book(), nullptr);
         }},
        {"a reading added to a word another device deleted unseen",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             a.store.delete_(a.word("word1"));
             a.sync();
             b.store.addReadingContext("A later word1 sentence.", std::nullopt, std::nullopt, nullptr, b.word("word1"),
                                       t.clock.tick());
             b.sync();
             a.sync();
         },
         [&](Device& d) {
             // The word stays for the later reading, with all it held before the deletion.
             ASSERT_NE(d.store.savedWord("word1"), nullptr);
             // The reading from addWords and the later one. A's deletion had already taken the
             // first from the server, so it has to come back along with the sense and the card.
             EXPECT_EQ(d.word("word1").contexts().size(), 2u);
             EXPECT_EQ(d.word("word1").senses().size(), 1u);
             EXPECT_EQ(d.word("word1").allCards().size(), 1u);
         }},
        {"a reading added before another device deleted its word, sent after",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             // The mirror of the entry above: this reading is dated before the deletion, so
             // sending it afterwards must not bring the word back.
             b.store.addReadingContext("An earlier word1 sentence.", std::nullopt, std::nullopt, nullptr,
                                       b.word("word1"), t.clock.tick());
             a.store.delete_(a.word("word1"));
             a.sync();
             b.sync();
             a.sync();
         },
         [&](Device& d) { EXPECT_EQ(d.store.savedWord("word1"), nullptr); }},
        {"an edit made before another device deleted the word, sent after the deletion went out",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             a.word("word0").setNote(std::string("older"));
             a.store.commit(t.clock.tick());
             b.store.delete_(b.word("word0"));
             b.sync();
             // By now the deletion has long gone out when A sends its older note, so the note has
             // to lose to a deletion already on the server.
             b.sync();
             a.sync();
         },
         [&](Device& d) { EXPECT_EQ(d.store.savedWord("word0"), nullptr); }},
        {"a word filed by a third device under a book that reaches the server a pass later",
         [&](Devices& t, SyncServer& server, Device& a, Device& b) {
             // Dated ahead of the next passes, as a device whose clock runs ahead would date it.
             auto word = recordsOf(a, {"word0"}).at(0);
             ASSERT_EQ(word.kind, SyncRecord::Kind::word);
             std::get<SyncRecord::Word>(*word.payload).book = "emma";
             word.revisedAt = t.clock.tick() + 60;
             server.feed.add({word});
             b.sync(); // the book is not there yet
             server.feed.add({SyncRecord{SyncRecord::Kind::book, "emma", t.clock.tick(), false,
                                         SyncRecord::Book{"Emma", std::nullopt, t.clock.tick()}}});
             b.sync(); // sends what it holds of the word, and is handed the book
             // B could not file the word on its first pass. If it then sent the word without a
             // book, the filing would be lost for everyone, so the server's record must still name
             // "emma".
             for (const auto& record : server.feed.records()) {
                 if (record.kind == SyncRecord::Kind::word && record.id == "word0") {
                     EXPECT_EQ(std::get<SyncRecord::Word>(*record.payload).book, std::optional<std::string>("emma"));
                 }
             }
             // Moves the shared clock past the word's date, which lay 60 seconds ahead. Ticks only
             // go up, so the passes that follow are all later than that record.
             t.clock.now = word.revisedAt + 1; // the clocks agree again
             a.sync();
         },
         [&](Device& d) {
             ASSERT_NE(d.word("word0").book(), nullptr);
             EXPECT_EQ(d.word("word0").book()->title(), "Emma");
         }},
        {"a word noted after another device deleted it",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             deleteLanternWhileAChangesIt(t.clock, a, b, [&] {
                 a.word("lantern").setNote(std::string("seen in the attic"));
                 a.store.commit(t.clock.tick());
             });
         },
         [&](Device& d) { expectWholeLantern(d, "seen in the attic"); }},
        {"a card of a word graded after another device deleted the word",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             deleteLanternWhileAChangesIt(t.clock, a, b, [&] {
                 // Grading touches a single card, yet the word, its other sense and card and the
                 // reading all have to return with it.
                 a.store.grade(*a.word("lantern").studiedCards().at(0), true, 2.0, t.clock.tick());
             });
         },
         [&](Device& d) { expectWholeLantern(d, std::nullopt); }},
        {"a book deleted by a device that had not heard of its word's deletion",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             Book* book = a.store.book("Emma", std::nullopt, t.clock.tick());
             a.store.assign({&a.word("word0"), &a.word("word1")}, book, t.clock.tick());
             a.sync();
             b.sync();
             a.store.delete_(a.word("word0"));
             // Deleting the book also unfiles word0 on B, after A has deleted the word. That side
             // effect must not count as a later edit that keeps word0 alive.
             b.store.delete_(*b.store.books().at(0));
             a.sync();
             b.sync();
         },
         [&](Device& d) {
             EXPECT_EQ(d.store.savedWord("word0"), nullptr);
             EXPECT_TRUE(d.store.books().empty());
             EXPECT_EQ(d.word("word1").book(), nullptr);
         }},
        {"readings that differ only in letter case, added on two devices",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             a.store.addReadingContext("The word0 stood by the door.", std::string("Emma"), std::nullopt, nullptr,
                                       a.word("word0"), t.clock.tick());
             b.store.addReadingContext("the word0 stood by  the DOOR.", std::string("Persuasion"), std::nullopt,
                                       nullptr, b.word("word0"), t.clock.tick()); // the later one
             a.sync();
             b.sync();
         },
         [&](Device& d) {
             auto readings = d.word("word0").orderedContexts();
             // The reading from addWords and one more: the two new sentences differ in case and
             // spacing only and become a single reading, with the sentence and the source of the
             // later one.
             ASSERT_EQ(readings.size(), 2u);
             EXPECT_EQ(readings[0]->sentence(), "the word0 stood by  the DOOR.");
             EXPECT_EQ(readings[0]->source(), std::optional<std::string>("Persuasion"));
         }},
        {"book titles that differ only in letter case, made on two devices",
         [&](Devices& t, SyncServer&, Device& a, Device& b) {
             a.store.assign({&a.word("word0")}, a.store.book("Emma", std::nullopt, t.clock.tick()), t.clock.tick());
             b.store.assign({&b.word("word1")}, b.store.book("EMMA", std::nullopt, t.clock.tick()), t.clock.tick());
             a.sync();
             b.sync();
         },
         [&](Device& d) {
             // Both titles stand for one book, which keeps the later spelling. The words filed
             // under either spelling on either device must end up in it.
             ASSERT_EQ(d.store.books().size(), 1u);
             EXPECT_EQ(d.store.books()[0]->title(), "EMMA");
             EXPECT_EQ(d.word("word0").book(), d.store.books()[0]);
             EXPECT_EQ(d.word("word1").book(), d.store.books()[0]);
         }},
        {"readings that differ only in letter case",
         [&](Devices& t, SyncServer&, Device& a, Device&) {
             a.store.addReadingContext("The word0 was HERE.", std::nullopt, std::nullopt, nullptr, a.word("word0"),
                                       t.clock.tick());
             a.store.addReadingContext("the word0 was here.", std::nullopt, std::nullopt, nullptr, a.word("word0"),
                                       t.clock.tick());
             a.sync();
         },
         [&](Device& d) { EXPECT_EQ(d.word("word0").contexts().size(), 2u); }},
    };
    // An answering-first server replies before it takes in what was sent, so a device can be
    // handed an older change than its own. Each case has to end the same way under both orders.
    for (const bool answersFirst : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (answersFirst ? ", server answering first" : ", server taking first"));
            SyncServer server(1000);
            server.feed.answersFirst = answersFirst;
            // Made of the server mode and the case's position, such as "1-0" for the first case,
            // so that no two runs share a store file.
            const std::string run = std::to_string(answersFirst) + "-" + std::to_string(&c - cases.data());
            auto a = device(server, run + "a");
            auto b = device(server, run + "b");
            a->addWords("word", 2);
            a->sync();
            b->sync();
            c.run(*this, server, *a, *b);

            // Joins after the case has run and has only the server to learn from, so it shows what
            // the server was left with and not what A and B still remember.
            auto joined = device(server, run + "c");
            settle({a.get(), b.get(), joined.get()});
            // The case's own check comes before the comparison because three equal libraries could
            // all hold the wrong result.
            for (Device* d : {a.get(), b.get(), joined.get()}) c.check(*d);
            EXPECT_TRUE(sameLibrary(*b, *a));
            EXPECT_TRUE(sameLibrary(*joined, *a));
        }
    }
}
