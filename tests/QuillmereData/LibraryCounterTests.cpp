#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "QuillmereData/BookProgress.hpp"
#include "QuillmereData/LearnerStanding.hpp"
#include "StatisticsFixtures.hpp"

using namespace stattest;

namespace {

const Calendar london("Europe/London");
const Date now = utc(2025, 4, 15, 11);

struct Marker {
    int value;
};

int threadNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// A small library: two books, words in and out of them, review logs.
void fill(ModelContext& context) {
    auto* first = addBook(context, "First");
    addBook(context, "Second");
    addWordWithCards(context, "alpha", first, {CardSpec(2, now - 10).reviewed(now - 86400)});
    addWordWithCards(context, "beta", first, {CardSpec(0, now - 10), CardSpec(2, now + 10).suspend()});
    addWordWithCards(context, "gamma", nullptr, {CardSpec(2, now).reviewed(now - 3600)});
    addReview(context, now - 3600);
    addReview(context, now - 86400);
    context.save();
}

// A main thread's queue that other threads may feed; the test thread drains it.
struct SharedQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::function<void()>> closures;
    ModelContainer::MainExecutor executor() {
        return [this](std::function<void()> closure) {
            std::lock_guard lock(mutex);
            closures.push_back(std::move(closure));
            arrived.notify_all();
        };
    }
    // Waits for one closure and runs it here.
    void runOne() {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&] { return !closures.empty(); });
            next = std::move(closures.front());
            closures.erase(closures.begin());
        }
        next();
    }
};

// Runs n works at once, each asked for from a thread of its own and each waiting until all have started.
// Gives each work's scheduling nice value, or nothing for a work that found the others not running with it.
std::vector<std::optional<int>> atOnce(int n, TaskPriority priority) {
    std::mutex mutex;
    std::condition_variable started;
    int count = 0;
    std::vector<std::optional<int>> nices(static_cast<std::size_t>(n));
    std::vector<std::thread> callers;
    for (int i = 0; i < n; ++i) {
        callers.emplace_back([&, i] {
            nices[static_cast<std::size_t>(i)] = LibraryCounter::offMain(priority, [&]() -> std::optional<int> {
                std::unique_lock lock(mutex);
                ++count;
                started.notify_all();
                if (!started.wait_for(lock, std::chrono::seconds(10), [&] { return count == n; })) return std::nullopt;
                return threadNice();
            });
        });
    }
    for (auto& caller : callers) caller.join();
    return nices;
}

} // namespace

// --- The runner -------------------------------------------------------------------------------------------

TEST(LibraryCounter, RunsWorkOffTheMainThreadOnItsOwnContext) {
    ASSERT_TRUE(detail::onProcessMainThread()) << "the tests run on the process's main thread";
    EXPECT_FALSE(LibraryCounter::countsOnMainThread());

    auto container = memoryContainer();
    addWordWithCards(container.mainContext(), "saved", nullptr, {});
    container.mainContext().save();
    auto caller = std::this_thread::get_id();
    int runs = 0;
    auto words = LibraryCounter::offMain(TaskPriority::userInitiated, [&] {
        ++runs;
        EXPECT_NE(std::this_thread::get_id(), caller);
        EXPECT_FALSE(container.isMainThread());
        // The main context belongs to the main thread; the work reads through a fresh one.
        EXPECT_THROW(container.mainContext().fetchCount<Word>(), ModelContext::Failure);
        auto context = container.newContext();
        return context->fetchCount<Word>();
    });
    EXPECT_EQ(words, 1);
    EXPECT_EQ(runs, 1);

    int voidRuns = 0;
    LibraryCounter::offMain(TaskPriority::utility, [&] { ++voidRuns; });
    EXPECT_EQ(voidRuns, 1);
}

TEST(LibraryCounter, HandsBackTheWorksOwnException) {
    const void* thrown = nullptr;
    try {
        LibraryCounter::offMain(TaskPriority::userInitiated, [&]() -> int {
            try {
                throw Marker{42};
            } catch (const Marker& marker) {
                thrown = &marker;
                throw;
            }
        });
        FAIL() << "nothing thrown";
    } catch (const Marker& marker) {
        EXPECT_EQ(marker.value, 42);
        EXPECT_EQ(&marker, thrown); // the same exception object, not a copy or a wrapper
    }
    EXPECT_THROW(LibraryCounter::offMain(TaskPriority::utility, [] { throw std::out_of_range("void work"); }),
                 std::out_of_range);
}

TEST(LibraryCounter, RunsAtTwoPrioritiesAtOnceAndNeverRaisesOne) {
    auto container = memoryContainer();
    fill(container.mainContext());
    const int callerNice = threadNice();
    struct Outcome {
        std::unordered_map<PersistentID, BookProgress> progress;
        int nice;
    };
    auto run = [&](TaskPriority priority) {
        return LibraryCounter::offMain(priority, [&container] {
            auto context = container.newContext();
            return Outcome{LibrarySnapshot::read(*context).bookProgress(now), threadNice()};
        });
    };
    Outcome interactive, background;
    std::thread first([&] { interactive = run(TaskPriority::userInitiated); });
    std::thread second([&] { background = run(TaskPriority::utility); });
    first.join();
    second.join();
    EXPECT_EQ(interactive.progress.size(), 2u);
    EXPECT_EQ(interactive.progress, background.progress);
    EXPECT_EQ(interactive.nice, callerNice);
    EXPECT_GE(background.nice, callerNice);
    EXPECT_EQ(threadNice(), callerNice); // the caller's own thread is left as it was
}

TEST(LibraryCounter, NeverQueuesARunBehindAnother) {
    LibraryCounter::offMain(TaskPriority::userInitiated, [] {}); // leaves a worker idle
    for (auto nice : atOnce(4, TaskPriority::userInitiated)) EXPECT_TRUE(nice);
    for (auto nice : atOnce(3, TaskPriority::utility)) EXPECT_TRUE(nice);
}

// A thread inherits the priority of the thread that starts it; interactive runs asked for from inside utility
// work must not leave slower workers behind for later interactive runs.
TEST(LibraryCounter, InteractiveRunsFromUtilityWorkLeaveNoSlowWorkerBehind) {
    const int callerNice = threadNice();
    // More at once than earlier runs can have left idle, so some workers are started from the utility thread.
    LibraryCounter::offMain(TaskPriority::utility, [] {
        for (auto nice : atOnce(16, TaskPriority::userInitiated)) EXPECT_TRUE(nice);
    });
    // As many again: the idle workers are taken last idle first, so these include every one of those.
    for (auto nice : atOnce(16, TaskPriority::userInitiated)) EXPECT_EQ(nice, callerNice);
}

TEST(LibraryCounter, CountsTheSameOffTheMainThreadAsOnIt) {
    auto container = memoryContainer();
    auto& context = container.mainContext();
    fill(context);
    QuillmereStore store(context);

    auto progress = LibraryCounter::bookProgress(container, now);
    EXPECT_EQ(progress, LibrarySnapshot::read(context).bookProgress(now));
    ASSERT_EQ(progress.size(), 2u);
    for (auto* book : context.fetch<Book>()) EXPECT_EQ(progress.at(book->persistentModelID()), book->progress(now));

    auto standing = LibraryCounter::standing(container, now, london);
    EXPECT_EQ(standing, store.standing(now, london));
    EXPECT_EQ(standing.saved, 3);
    EXPECT_EQ(standing.learned, 2);
    EXPECT_EQ(standing.streak, 2);
}

TEST(LibraryCounter, PassesAFailedReadOnUnchanged) {
    TemporaryFolder folder;
    auto file = folder.path / "Library.store";
    auto container = diskContainer(file);
    fill(container.mainContext());
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE ReviewLog", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    std::string direct;
    try {
        LearnerStanding::measured(*container.newContext(), now, london);
        FAIL() << "the review logs were read";
    } catch (const ModelContext::Failure& failure) {
        direct = failure.what();
    }
    try {
        LibraryCounter::standing(container, now, london);
        FAIL() << "the review logs were read";
    } catch (const ModelContext::Failure& failure) {
        EXPECT_EQ(failure.what(), direct);
    }
    // The snapshot alone does not read review logs.
    EXPECT_EQ(LibraryCounter::bookProgress(container, now).size(), 2u);
}

// --- Work on the main thread ------------------------------------------------------------------------------

TEST(RunOnMain, RunsAtOnceOnTheMainThreadAndRethrows) {
    auto container = memoryContainer();
    addWordWithCards(container.mainContext(), "queued", nullptr, {});
    container.mainContext().save(); // a save event waits in the queue
    int runs = 0;
    container.runOnMain([&] {
        ++runs;
        EXPECT_EQ(container.mainContext().fetchCount<Word>(), 1);
    });
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(container.runOnMain([] { throw Marker{1}; }), Marker);

    // A main thread waiting on itself would never return; a nested call runs at once too.
    container.runOnMain([&] { container.runOnMain([&] { ++runs; }); });
    EXPECT_EQ(runs, 2);
}

TEST(RunOnMain, FromAnotherThreadWaitsForTheQueueToBeDrained) {
    auto container = memoryContainer();
    std::atomic<bool> ran = false, returned = false;
    std::thread::id ranOn;
    std::thread worker([&] {
        container.runOnMain([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(returned);
    // Drain until the work has come through, as the main thread's loop would.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ran && std::chrono::steady_clock::now() < deadline) {
        container.processPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(returned);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // With an executor, the closure goes through it; until it runs, the caller waits.
    SharedQueue queue;
    auto served = memoryContainer(queue.executor());
    std::atomic<bool> done = false;
    std::thread thrower([&] {
        EXPECT_THROW(served.runOnMain([] { throw Marker{7}; }), Marker);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    queue.runOne();
    thrower.join();
    EXPECT_TRUE(done);
}

TEST(PostToMain, RunsBehindTheSaveEventsAlreadyQueued) {
    auto container = memoryContainer();
    std::vector<std::string> order;
    container.addSaveObserver([&](const SaveEvent&) { order.push_back("save"); });
    addWordWithCards(container.mainContext(), "first", nullptr, {});
    container.mainContext().save();
    container.postToMain([&] { order.push_back("posted"); });
    EXPECT_TRUE(order.empty()); // queued, also when posted from the main thread
    addWordWithCards(container.mainContext(), "second", nullptr, {});
    container.mainContext().save();
    container.processPendingEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"save", "posted", "save"}));

    // From another thread, through the executor, without waiting for it.
    SharedQueue queue;
    auto served = memoryContainer(queue.executor());
    bool ran = false;
    std::thread([&] { served.postToMain([&] { ran = true; }); }).join();
    EXPECT_FALSE(ran);
    queue.runOne();
    EXPECT_TRUE(ran);
}
