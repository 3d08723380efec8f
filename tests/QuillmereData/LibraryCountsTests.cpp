/*
 * Checks that LibraryCounts keeps book progress and the learner's standing up to date with a store
 * while reloading as little as it can. In most tests the main-thread closures wait in a queue and
 * the reload passes in a list until the test moves them. The usual course is to save, drain the
 * queue so that passes begin, run the held passes, then drain again so that results arrive and
 * observers hear of them. The last test leaves the passes on worker threads instead.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "LiveCacheFixtures.hpp"
#include "QuillmereData/LibraryCounts.hpp"
#include "StatisticsFixtures.hpp"

using namespace stattest;
using Property = LibraryCounts::Property;

namespace {

PersistentID idOf(const EntityDescription& entity, std::int64_t row = 1) {
    return {&entity, row};
}

// Members are built in the order written and destroyed in reverse. The queue comes before the
// container whose executor feeds it, and the counts come last, so they go first, while the
// container, the held passes and the list of notices still exist.
class LiveCounts : public ::testing::Test {
  protected:
    TemporaryFolder folder;
    livetest::MainQueue queue;
    ModelContainer container = memoryContainer(queue.executor());
    ModelContext& context = container.mainContext();
    livetest::HeldPasses<Property> held;
    std::vector<Property> told;
    std::unique_ptr<LibraryCounts> counts = makeCounts();

    std::unique_ptr<LibraryCounts> makeCounts() {
        auto made = std::make_unique<LibraryCounts>();
        // Stands in for the threads: a pass is put aside with its kind and counts as running until
        // the test runs it.
        made->setPassRunner([this](Property kind, std::function<void()> pass) {
            held.passes.emplace_back(kind, std::move(pass));
        });
        made->addObserver([this](Property kind) { told.push_back(kind); });
        return made;
    }
    void settle() { held.settle(queue); }
    std::size_t toldOf(Property kind) const {
        return static_cast<std::size_t>(std::count(told.begin(), told.end(), kind));
    }
};

TEST(LibraryCountsEntities, NamesTheModelsASaveReports) {
    SaveEvent mixed;
    mixed.insertedIdentifiers = {idOf(Word::entityDescription()), idOf(Sense::entityDescription())};
    mixed.updatedIdentifiers = {idOf(Word::entityDescription(), 2)};
    mixed.deletedIdentifiers = {idOf(Lookup::entityDescription())};
    EXPECT_EQ(LibraryCounts::entities(mixed), (std::set<std::string>{"Word", "Sense", "Lookup"}));

    // Three empty lists say that nothing was touched: an empty set, which reloads nothing.
    EXPECT_EQ(LibraryCounts::entities(SaveEvent{}), std::set<std::string>{});

    // With everything invalidated the filled lists no longer matter: the answer is no set at all,
    // meaning that any model may have changed, in contrast to the empty set above.
    SaveEvent invalidated = mixed;
    invalidated.invalidatedAllIdentifiers = true;
    EXPECT_EQ(LibraryCounts::entities(invalidated), std::nullopt);
}

TEST_F(LiveCounts, ASaveReloadsOnlyTheValuesItsModelsCanChange) {
    counts->attach(container);
    settle();
    struct Case {
        std::optional<std::set<std::string>> touching;
        std::size_t progress, standing;
    };
    // Review logs feed the standing alone and books the progress alone; words, senses and cards
    // feed both. No set at all reloads both values, while an empty set reloads neither.
    const std::vector<Case> cases{
        {std::set<std::string>{"ReviewLog"}, 0, 1},
        {std::set<std::string>{"Book"}, 1, 0},
        {std::set<std::string>{"Word"}, 1, 1},
        {std::set<std::string>{"Sense"}, 1, 1},
        {std::set<std::string>{"Card"}, 1, 1},
        {std::set<std::string>{"Lookup"}, 0, 0},
        {std::set<std::string>{"Folder", "PendingDeletion"}, 0, 0},
        {std::set<std::string>{}, 0, 0},
        {std::nullopt, 1, 1},
    };
    for (const auto& c : cases) {
        counts->saved(c.touching);
        queue.drain();
        EXPECT_EQ(held.count(Property::progress), c.progress) << ::testing::PrintToString(c.touching);
        EXPECT_EQ(held.count(Property::standing), c.standing) << ::testing::PrintToString(c.touching);
        // Finishes the passes of this case; one still running would absorb the next case's request
        // and distort its count.
        settle();
    }
}

TEST_F(LiveCounts, StoreSavesReachTheCountsAndASearchAloneReloadsNothing) {
    auto* book = addBook(context, "Harbour Tales");
    auto* word = addWordWithCards(context, "harbour", book, {CardSpec(0, at(0))});
    context.save();
    queue.drain();
    // Attached after the first save has been delivered, so that only what happens below can ask
    // for passes.
    counts->attach(container);
    settle();

    QuillmereStore store(context);
    store.recordSearch("quay", LearningLanguage::english, at(50));
    queue.drain();
    EXPECT_TRUE(held.passes.empty());

    word->studiedCards().front()->setDue(at(60));
    context.save();
    queue.drain();
    EXPECT_EQ(held.count(Property::progress), 1u);
    EXPECT_EQ(held.count(Property::standing), 1u);
}

TEST_F(LiveCounts, ABurstOfSavesDuringAPassGivesExactlyOneMorePass) {
    auto* word =
        addWordWithCards(context, "harbour", addBook(context, "Harbour Tales"), {CardSpec(0, at(0))});
    context.save();
    queue.drain();
    counts->attach(container);
    queue.drain();
    ASSERT_EQ(held.count(Property::progress), 1u); // the first passes are running

    auto* card = word->studiedCards().front();
    for (int i = 1; i <= 5; ++i) {
        card->setDue(at(100 + i));
        context.save();
    }
    queue.drain();
    EXPECT_EQ(held.passes.size(), 2u); // asked for five times, still running once per kind

    // Finishing the two running passes starts one more of each kind, which serves all five saves
    // together; finishing those starts nothing.
    held.runAll();
    queue.drain();
    EXPECT_EQ(held.count(Property::progress), 1u);
    EXPECT_EQ(held.count(Property::standing), 1u);
    held.runAll();
    queue.drain();
    EXPECT_TRUE(held.passes.empty());
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(LiveCounts, RequestsBeforeTheFirstPassBeginsAreServedByIt) {
    counts->attach(container);
    // The first passes begin when the queue is drained, so the attach, the save and the refresh
    // made before that share one pass per kind.
    counts->saved(std::nullopt);
    counts->refresh();
    queue.drain();
    EXPECT_EQ(held.count(Property::progress), 1u);
    EXPECT_EQ(held.count(Property::standing), 1u);
    held.runAll();
    queue.drain();
    EXPECT_TRUE(held.passes.empty());
}

TEST_F(LiveCounts, ObserversHearOnlyOfChangedValues) {
    auto* book = addBook(context, "Harbour Tales");
    addWordWithCards(context, "harbour", book, {CardSpec(0, at(0))});
    context.save();
    queue.drain();
    counts->attach(container);
    settle();
    const auto bookID = book->persistentModelID();
    EXPECT_EQ(counts->progress(),
              (std::unordered_map<PersistentID, BookProgress>{{bookID, {1, 0, 0, 1, 1, 0}}}));
    ASSERT_TRUE(counts->standing());
    EXPECT_EQ(counts->standing()->saved, 1);
    EXPECT_EQ(toldOf(Property::progress), 1u);
    EXPECT_EQ(toldOf(Property::standing), 1u);

    counts->refresh();
    settle();
    EXPECT_EQ(told.size(), 2u); // equal results are stored silently

    // A word without cards still changes both values: the book's total and the number saved go
    // from 1 to 2, so observers hear once more of each kind.
    addWordWithCards(context, "quay", book, {});
    context.save();
    settle();
    EXPECT_EQ(counts->progress().at(bookID).totalWords, 2);
    EXPECT_EQ(counts->standing()->saved, 2);
    EXPECT_EQ(toldOf(Property::progress), 2u);
    EXPECT_EQ(toldOf(Property::standing), 2u);
}

TEST_F(LiveCounts, OnAnEmptyLibraryOnlyTheFirstStandingIsNews) {
    counts->attach(container);
    settle();
    EXPECT_TRUE(counts->progress().empty());
    EXPECT_EQ(counts->standing(), LearnerStanding{});
    // Progress goes from an empty map to an empty map, which is no change. The standing goes from
    // no value to a default one, which is.
    EXPECT_EQ(told, std::vector<Property>{Property::standing});
}

TEST_F(LiveCounts, NothingReloadsBeforeAttachAndASecondAttachIsIgnored) {
    counts->refresh();
    counts->refreshProgress();
    counts->saved(std::nullopt);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_TRUE(held.passes.empty());
    EXPECT_TRUE(counts->progress().empty());
    EXPECT_FALSE(counts->standing());

    counts->attach(container);
    settle();
    livetest::MainQueue otherQueue;
    ModelContainer other = memoryContainer(otherQueue.executor());
    counts->attach(other);
    addWordWithCards(other.mainContext(), "quay", nullptr, {});
    other.mainContext().save();
    // Both queues are drained, since a reload could have been asked for through either store's
    // executor.
    otherQueue.drain();
    queue.drain();
    EXPECT_TRUE(held.passes.empty()); // neither a reload on attaching nor an observer of the other store
}

TEST_F(LiveCounts, AFailedPassKeepsTheValueAndStillHonoursARequestMadeDuringIt) {
    livetest::MainQueue diskQueue;
    ModelContainer disk = diskContainer(folder.path / "Library.store", diskQueue.executor());
    auto& diskContext = disk.mainContext();
    // Neither word in this test belongs to a book, so the progress stays an empty map and adds
    // nothing to the notices checked at the end.
    addWordWithCards(diskContext, "harbour", nullptr, {CardSpec(2, at(0))});
    diskContext.save();
    diskQueue.drain();
    counts->attach(disk);
    diskQueue.drain();
    held.runAll();
    diskQueue.drain();
    ASSERT_TRUE(counts->standing());
    const auto before = *counts->standing();
    told.clear();

    // The review logs vanish from under the store, so measuring the standing fails.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder.path / "Library.store").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE \"ReviewLog\"", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    addWordWithCards(diskContext, "quay", nullptr, {}); // a standing measured now would count two words
    diskContext.save();
    diskQueue.drain();
    // The standing pass asked for by the save is still held, so this request has to be remembered
    // until that pass has failed.
    counts->refreshStanding(); // during the failing pass
    ASSERT_EQ(held.count(Property::standing), 1u);
    held.runAll();
    diskQueue.drain();
    EXPECT_EQ(held.count(Property::standing), 1u); // the loop went on
    held.runAll();
    diskQueue.drain();
    EXPECT_TRUE(held.passes.empty());
    EXPECT_EQ(counts->standing(), before);
    EXPECT_TRUE(told.empty());
}

TEST_F(LiveCounts, ACountsObjectGoneDuringAPassIsNeverTouchedByIt) {
    counts->attach(container);
    queue.drain();
    ASSERT_EQ(held.passes.size(), 2u);
    // The held passes outlive the object here. Running them afterwards must not reach into it, and
    // the later save must find no observer that asks for more.
    counts.reset();
    held.runAll();
    queue.drain();
    addWordWithCards(context, "harbour", nullptr, {});
    context.save();
    queue.drain();
    EXPECT_TRUE(held.passes.empty());
    EXPECT_TRUE(told.empty());
}

TEST_F(LiveCounts, PassesRunOnWorkerThreadsAndAreJoinedWhenTheObjectGoes) {
    auto* book = addBook(context, "Harbour Tales");
    addWordWithCards(context, "harbour", book, {CardSpec(2, at(0))});
    context.save();
    queue.drain();
    // Made without a pass runner, so its passes run on threads. The fixture's own counts stay
    // unattached and take no part.
    LibraryCounts live;
    live.attach(container);
    ASSERT_TRUE(queue.runUntil([&] { return !live.progress().empty() && live.standing().has_value(); }));
    EXPECT_EQ(live.progress().at(book->persistentModelID()).learnedWords, 1);
    EXPECT_EQ(live.standing()->learned, 1);

    auto leaving = std::make_unique<LibraryCounts>();
    leaving->attach(container);
    queue.drain();   // the passes start on their threads
    leaving.reset(); // waits for them; what they posted finds nothing
    queue.drain();
}

} // namespace
