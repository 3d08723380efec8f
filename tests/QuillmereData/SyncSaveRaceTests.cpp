#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QuillmereCore/SyncIdentity.hpp"
#include "StoreFixtures.hpp"
#include "SyncTestServer.hpp"

using namespace storetest;
using namespace syncpass;

namespace {

std::int64_t milliseconds(Date date) {
    return std::llround(date.millisecondsSince1970());
}

// Every date of the run comes from this clock, read on the main thread a tick at a time: no two changes share
// a millisecond, and a change made later is dated later, as on devices whose clocks agree.
struct Clock {
    static constexpr double tick = 0.010;
    Date base = at(800'000'000);
    int ticks = 0;
    Date next() { return base + tick * ++ticks; }
    // Half a tick before a recent tick: a date no change of this run has, earlier than the changes made
    // since.
    Date recent(std::mt19937& random, int within) {
        int back = std::uniform_int_distribution<int>(0, std::min(within, ticks - 1))(random);
        return base + tick * (ticks - back) - tick / 2;
    }
};

// One synced item of the library and every change it went through: dates in milliseconds, with what the
// change wrote (a sense's definition; nothing for a card, whose last review is its date).
struct Item {
    std::map<std::int64_t, std::string> changes;
    std::int64_t lastSeen = 0;
};

struct Figures {
    int rounds = 0, saves = 0, savesDuringPasses = 0, overtaken = 0, lost = 0, staleAtRoundEnd = 0;
};

} // namespace

// The person studies (grades cards, writes senses by hand) on the main context while passes take in another
// device's changes of the same items, dated before and after the person's saves. A receive that read an item
// before the person saved it must not write it back with what it read: every item ends with its latest-dated
// change, and no stored date ever goes back.
TEST(SyncSaveRace, SavesMadeWhileAPassReceivesKeepTheLatestDatedChangeOfEveryItem) {
    constexpr int wordCount = 6;
    constexpr int minimumRounds = 25;
    constexpr int wantedOvertakes = 20;
    const auto budget = std::chrono::seconds(4);
    constexpr int pauseMicroseconds = 1000;

    TemporaryFolder folder;
    MainThread mainThread;
    ModelContainer container = diskContainer(folder.path / "Race.store", mainThread.executor());
    ModelContext& context = container.mainContext();
    Clock clock;
    std::mt19937 random(20240611);
    QuillmereStore store(context);
    store.clock = [&clock] { return clock.next(); };

    Figures figures;
    container.addSaveObserver([&](const SaveEvent& event) {
        figures.overtaken += static_cast<int>(event.overtakenIdentifiers.size());
    });

    // The library: words with one studied sense and its card each, stamped and known to the server.
    std::vector<std::string> senseUUIDs, cardUUIDs;
    std::map<std::string, Item> items;
    std::vector<std::string> senseKeys, cardKeys;
    for (int i = 0; i < wordCount; ++i) {
        auto* word = addWord(context, "word" + std::to_string(i), 1);
        auto* sense = word->senses()[0];
        senseUUIDs.push_back(sense->uuid());
        cardUUIDs.push_back(sense->cards()[0]->uuid());
        const std::string senseID = SyncIdentity::sense(SyncIdentity::word(word->normalized()), 0);
        senseKeys.push_back("sense " + senseID);
        cardKeys.push_back("card " + SyncIdentity::card(senseID, 0));
    }
    const Date created = clock.next();
    SyncJournal::record(context, created);
    context.save();
    for (int i = 0; i < wordCount; ++i) {
        auto* sense = context.fetch(FetchDescriptor<Sense>{Sense::Key::uuid == senseUUIDs[i]})[0];
        items[senseKeys[i]].changes[milliseconds(created)] = sense->definition();
        items[cardKeys[i]].changes[milliseconds(created)] = "";
    }

    // The other device's changes reach this one before this one's own changes can take their place in the
    // log.
    SyncFeed feed;
    feed.answersFirst = true;
    const SyncClient client = clientOf(feed);
    SyncEngine::State state(0, std::nullopt);
    auto runPass = [&](const std::function<void()>& meanwhile) {
        std::atomic<bool> done = false;
        std::exception_ptr failure;
        std::optional<SyncWorker::Outcome> outcome;
        const Date now = clock.next();
        std::thread pass([&] {
            try {
                outcome = SyncWorker::run(container, client, session, state, now);
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        });
        while (!done) {
            meanwhile();
            mainThread.drain();
        }
        pass.join();
        mainThread.drain();
        if (failure) std::rethrow_exception(failure);
        state = outcome->state;
    };
    runPass([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });

    // What the other device changed since the last pass: a few of the items, some dated now (after every save
    // so far), some a little while ago (before the latest saves).
    int remoteChanges = 0;
    auto otherDeviceChanges = [&] {
        std::vector<SyncRecord> records;
        for (int i = 0; i < wordCount; ++i) {
            for (bool isCard : {false, true}) {
                if (std::uniform_int_distribution<int>(0, 2)(random) == 0) continue;
                const bool older = std::uniform_int_distribution<int>(0, 1)(random) == 0;
                Date date = older ? clock.recent(random, 40) : clock.next();
                auto& item = items[isCard ? cardKeys[i] : senseKeys[i]];
                if (item.changes.count(milliseconds(date))) date = clock.next();
                const std::string word = SyncIdentity::word("word" + std::to_string(i));
                const std::string senseID = SyncIdentity::sense(word, 0);
                if (isCard) {
                    records.push_back({SyncRecord::Kind::card, SyncIdentity::card(senseID, 0), date, false,
                                       SyncRecord::Card{senseID, 0, 2, 10.0, 5.0, date + 86400, date, 4, 0,
                                                        false, created}});
                    item.changes[milliseconds(date)] = "";
                } else {
                    std::string definition = "the other device's meaning " + std::to_string(++remoteChanges);
                    records.push_back({SyncRecord::Kind::sense, senseID, date, false,
                                       SyncRecord::Sense{word,
                                                         "noun",
                                                         definition,
                                                         std::nullopt,
                                                         {},
                                                         {},
                                                         std::nullopt,
                                                         0,
                                                         true,
                                                         std::nullopt,
                                                         std::nullopt,
                                                         std::nullopt,
                                                         std::nullopt,
                                                         std::nullopt}});
                    item.changes[milliseconds(date)] = definition;
                }
            }
        }
        feed.add(records);
    };

    // The person's next change, saved on the main context as the app saves it.
    int handwritten = 0;
    auto personSaves = [&](bool duringPass) {
        const int i = std::uniform_int_distribution<int>(0, wordCount - 1)(random);
        if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
            auto* card = context.fetch(FetchDescriptor<Card>{Card::Key::uuid == cardUUIDs[i]})[0];
            store.grade(*card, std::uniform_int_distribution<int>(0, 3)(random) != 0, 2.5, clock.next());
            items[cardKeys[i]].changes[milliseconds(*card->revisedAt())] = "";
        } else {
            auto* sense = context.fetch(FetchDescriptor<Sense>{Sense::Key::uuid == senseUUIDs[i]})[0];
            std::string definition = "written by hand " + std::to_string(++handwritten);
            store.writeByHand(*sense, definition, std::nullopt, std::nullopt);
            items[senseKeys[i]].changes[milliseconds(*sense->revisedAt())] = definition;
        }
        ++figures.saves;
        figures.savesDuringPasses += duringPass;
    };

    // What the store holds of every item, read on a context of the main thread's own.
    auto watcher = container.newContext();
    auto held = [&] {
        std::map<std::string, std::pair<std::int64_t, std::string>> out;
        for (int i = 0; i < wordCount; ++i) {
            auto* sense = watcher->fetch(FetchDescriptor<Sense>{Sense::Key::uuid == senseUUIDs[i]})[0];
            auto* card = watcher->fetch(FetchDescriptor<Card>{Card::Key::uuid == cardUUIDs[i]})[0];
            out[senseKeys[i]] = {milliseconds(*sense->revisedAt()), sense->definition()};
            if (card->revisedAt() != created) {
                EXPECT_EQ(milliseconds(card->lastReview().value_or(Date())), milliseconds(*card->revisedAt()))
                    << "a card holds parts of two changes";
            }
            out[cardKeys[i]] = {milliseconds(*card->revisedAt()), ""};
        }
        return out;
    };
    // A stored date that goes back is a change overwritten by an earlier one.
    auto watch = [&] {
        for (const auto& [key, value] : held()) {
            auto& item = items[key];
            if (value.first < item.lastSeen) ++figures.lost;
            item.lastSeen = value.first;
        }
    };
    std::vector<std::string> stale;
    auto checkLatest = [&] {
        for (const auto& [key, value] : held()) {
            const auto& latest = *items[key].changes.rbegin();
            if (value.first != latest.first || value.second != latest.second) {
                ++figures.staleAtRoundEnd;
                if (stale.size() < 5) {
                    stale.push_back(key + " holds the change of " + std::to_string(value.first) + " (\"" +
                                    value.second + "\"), its latest is of " + std::to_string(latest.first) +
                                    " (\"" + latest.second + "\")");
                }
            }
        }
    };

    const auto start = std::chrono::steady_clock::now();
    // Past the budget, rounds go on only until the race has been met once, for a slow or busy machine.
    const auto longest = std::chrono::seconds(30);
    auto goOn = [&] {
        const auto spent = std::chrono::steady_clock::now() - start;
        if (figures.rounds < minimumRounds) return true;
        if (figures.overtaken >= wantedOvertakes) return false;
        return spent < budget || (figures.overtaken == 0 && spent < longest);
    };
    while (goOn()) {
        // Between passes: the person saves a little, then the other device's changes reach the server.
        for (int n = 0; n < 3; ++n)
            personSaves(false);
        otherDeviceChanges();
        runPass([&] {
            personSaves(true);
            watch();
            // A pause as short as a person's, long enough that the pass's own writes are not starved.
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, pauseMicroseconds)(random)));
        });
        watch();
        checkLatest();
        ++figures.rounds;
    }
    // A last pass with the person away brings the server up to date.
    runPass([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    checkLatest();

    std::printf("[   RACE   ] %d rounds, %d saves (%d while a pass ran), %d changes of the other device; "
                "a receive met a save made since its read %d times; %d stored dates went back\n",
                figures.rounds, figures.saves, figures.savesDuringPasses, remoteChanges, figures.overtaken,
                figures.lost);
    RecordProperty("overtaken", figures.overtaken);
    RecordProperty("lost", figures.lost);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.staleAtRoundEnd, 0) << ::testing::PrintToString(stale);
    EXPECT_GT(figures.overtaken, 0) << "the run never met a receive writing an item saved since its read";

    // The server ends with what the library holds.
    std::map<std::string, std::int64_t> onServer;
    for (const auto& record : feed.records()) {
        onServer[std::string(record.kind.rawValue()) + " " + record.id] = milliseconds(record.revisedAt);
    }
    for (const auto& [key, value] : held())
        EXPECT_EQ(onServer[key], value.first) << key;
}
