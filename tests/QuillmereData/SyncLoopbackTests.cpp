#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "StoreFixtures.hpp"
#include "SyncLoopbackServer.hpp"

using namespace storetest;
using namespace syncpass;

namespace {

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
        double ms = std::ceil(Date::now().secondsSince1970() * 1000);
        now = std::max(Date::fromSecondsSince1970(ms / 1000), now + 0.001);
        return now;
    }
};

// One installation: a store on disk, its own client of the shared server, and the state it keeps between passes.
struct Device {
    Device(const std::filesystem::path& file, MainThread& mainThread, const SyncServer& server, EditClock& clock)
        : container(diskContainer(file, mainThread.executor())), client(server.client()), mainThread(mainThread) {
        store.clock = [&clock] { return clock.tick(); };
    }

    ModelContainer container;
    QuillmereStore store{container.mainContext()};
    SyncClient client;
    MainThread& mainThread;
    SyncEngine::State state{0, std::nullopt};

    SyncEngine::Summary sync() {
        auto outcome = pass(mainThread, container, client, state, Date::now());
        state = outcome.state;
        return outcome.summary;
    }
    Word& word(const std::string& headword) {
        Word* found = store.savedWord(headword);
        if (!found) throw std::runtime_error(headword + " is not in the library");
        return *found;
    }
    // The whole library as it would go out on a first push, in the wire's form and a fixed order.
    std::string library() {
        auto records = SyncEngine::outgoing(*container.newContext(), std::nullopt).records;
        std::sort(records.begin(), records.end(), [](const SyncRecord& a, const SyncRecord& b) {
            return std::pair(static_cast<int>(a.kind), a.id) < std::pair(static_cast<int>(b.kind), b.id);
        });
        return SyncRecord::encode(records);
    }
};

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
        Date at = tick();
        auto reading = sentence ? std::make_unique<ReadingContext>(*sentence, std::string("Moby Dick"), std::nullopt, at)
                                : nullptr;
        a.store.save(entry(headword, senses), studied, std::move(reading), LearningLanguage::english, at, at);
    };
    save("lantern", 2, 0, "The lantern swung in the wind.");
    save("harbour", 1, 0, std::nullopt);
    save("compass", 2, 1, "He checked the compass twice.");
    Book* moby = a.store.book("Moby Dick", std::string("Herman Melville"), tick());
    a.store.assign({&a.word("lantern"), &a.word("compass")}, moby, tick());
    a.sync();
    b.sync();
    ASSERT_EQ(b.library(), a.library());
    b.store.saveHandwritten(entry("meadow", 1), LearningLanguage::english, tick());
    b.store.grade(*b.word("lantern").studiedCards().at(0), true, 2.5, tick());
    b.sync();

    // A studies, rewrites, files and deletes; B meanwhile edits the same words without having seen that.
    a.sync();
    a.store.setStudied(true, *a.word("compass").orderedSenses().at(0), tick());
    a.store.setStudied(false, *a.word("lantern").orderedSenses().at(0), tick());
    a.store.writeByHand(*a.word("harbour").orderedSenses().at(0), "a sheltered place for ships", std::nullopt, std::nullopt);
    a.store.file({moby}, a.store.folder("Sea stories", tick()));
    a.store.delete_(a.word("meadow"));
    a.store.delete_(a.word("harbour"));
    a.sync();
    // A word edit made after A's deletion keeps the word; a sense edit under a deleted word does not.
    Book* walden = b.store.book("Walden", std::nullopt, tick());
    b.store.assign({&b.word("meadow")}, walden, tick());
    b.store.writeByHand(*b.word("harbour").orderedSenses().at(0), "a port", std::nullopt, std::nullopt);
    b.store.grade(*b.word("compass").studiedCards().at(0), false, 4.0, tick());
    b.sync();

    // Passes in turn until neither side has anything to send or to receive.
    SyncEngine::Summary lastA, lastB;
    for (int round = 0; round < 4; ++round) {
        lastA = a.sync();
        lastB = b.sync();
        if (lastA == SyncEngine::Summary{} && lastB == SyncEngine::Summary{}) break;
    }
    EXPECT_EQ(lastA, SyncEngine::Summary{});
    EXPECT_EQ(lastB, SyncEngine::Summary{});
    EXPECT_EQ(a.library(), b.library());

    for (Device* device : {&a, &b}) {
        SCOPED_TRACE(device == &a ? "A" : "B");
        EXPECT_EQ(device->store.savedWord("harbour"), nullptr);
        ASSERT_NE(device->store.savedWord("meadow"), nullptr);
        ASSERT_NE(device->word("meadow").book(), nullptr);
        EXPECT_EQ(device->word("meadow").book()->title(), "Walden");
        EXPECT_EQ(device->word("lantern").studiedSenses().size(), 0u);
        EXPECT_EQ(device->word("compass").studiedSenses().size(), 2u);
        EXPECT_EQ(device->word("compass").book()->title(), "Moby Dick");
        EXPECT_TRUE(SyncJournal::pendingDeletions(device->container.mainContext()).empty());
    }
}

TEST(SyncLoopback, AStopReachesTheExchangeInFlight) {
    TemporaryFolder folder;
    MainThread mainThread;
    SyncServer server;
    std::stop_source stop;
    server.feed.intercept = [&](int) -> std::optional<HTTPResponse> {
        stop.request_stop();
        server.loopback.waitForRelease(); // the server never answers on its own
        return std::nullopt;
    };
    ModelContainer container = diskContainer(folder.path / "a.store", mainThread.executor());
    container.mainContext().insert(std::make_unique<PendingDeletion>("word", "gone", at(100)));
    container.mainContext().save();

    const auto started = std::chrono::steady_clock::now();
    try {
        pass(mainThread, container, server.client(), SyncEngine::State(0, std::nullopt), Date::now(), stop.get_token());
        ADD_FAILURE() << "the pass ended without a failure";
    } catch (const SyncClient::Failure& failure) {
        EXPECT_EQ(failure.kind, SyncClient::Failure::Kind::transport);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(container.newContext()->fetchCount(FetchDescriptor<PendingDeletion>{}), 1);
    server.loopback.release();
}
