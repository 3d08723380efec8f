/*
 * Counts learning progress by book, either for one book through its live relationships or for the
 * whole library from a flat snapshot. Both paths feed each word's cards that are not suspended
 * into the same Tally, so they follow the same counting rules. The library path runs on a pooled
 * worker thread while the caller blocks. One pool mutex guards the idle lists and the handover of
 * runs and results.
 */
#include "QuillmereData/BookProgress.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "QuillmereData/Book.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/ModelContainer.hpp"
#include "QuillmereData/ModelContext.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

// --- BookActivity -----------------------------------------------------------------------------------------

std::string_view BookActivity::rawValue() const {
    switch (value_) {
    case learn: return "learn";
    case review: return "review";
    case idle: return "idle";
    }
    // Reached only by a value cast from outside the three enumerators.
    return "idle";
}

std::string_view BookActivity::title() const {
    switch (value_) {
    case learn: return "Learn";
    case review: return "Review";
    case idle: return "Idle";
    }
    return "Idle";
}

std::optional<BookActivity> BookActivity::fromRawValue(std::string_view raw) {
    for (auto value : allCases) {
        if (BookActivity(value).rawValue() == raw) return BookActivity(value);
    }
    return std::nullopt;
}

// --- CardFacts --------------------------------------------------------------------------------------------

namespace {
// A state cast from an unchecked number reads as new, as a stored one does.
CardState knownState(CardState state) { return CardState::fromRawValue(state.rawValue()).value_or(CardState::new_); }
} // namespace

CardFacts::CardFacts(CardState state, Date due, std::optional<Date> lastReview, bool isSuspended,
                     double masteryFraction, bool isLeech)
    : state(knownState(state))
    , due(due)
    , lastReview(lastReview)
    , isSuspended(isSuspended)
    , masteryFraction(masteryFraction)
    , isLeech(isLeech) {}

// Delegates so that the state of a stored card passes through knownState too.
CardFacts::CardFacts(const Card& card)
    : CardFacts(card.state(), card.due(), card.lastReview(), card.isSuspended(), card.masteryFraction(),
                card.isLeech()) {}

// --- BookProgress -----------------------------------------------------------------------------------------

void BookProgress::Tally::add(const std::vector<CardFacts>& cards, Date at) {
    ++total;
    // Has to come before the tests below: all_of is true for an empty range, so a word without
    // cards would count as learned.
    if (cards.empty()) {
        ++new_;
        return;
    }
    bool allReview = std::all_of(cards.begin(), cards.end(), [](const CardFacts& c) { return c.state == CardState::review; });
    bool allNew = std::all_of(cards.begin(), cards.end(), [](const CardFacts& c) { return c.state == CardState::new_; });
    if (allReview) {
        ++learned;
    } else if (allNew) {
        ++new_;
    } else {
        ++learning;
    }
    // This part counts cards, not words, and a card due exactly at the given moment is included. A
    // word with a review card due yesterday and a new card due tomorrow adds one to learning and
    // one to toReview, and nothing to toLearn.
    for (const auto& card : cards) {
        if (card.due > at) continue;
        if (card.state == CardState::review) {
            ++toReview;
        } else {
            ++toLearn;
        }
    }
}

// Filled by position, and all six are the same integer type, so a changed field order in
// BookProgress would still compile and swap the counts.
BookProgress BookProgress::Tally::progress() const { return {total, learned, learning, new_, toLearn, toReview}; }

double BookProgress::fraction() const {
    // A negative count is no count: nothing learned.
    if (totalWords < 1 || learnedWords < 0) return 0;
    // Converted before dividing: 3 of 4 gives 0.75, where integer division would give 0.
    return static_cast<double>(learnedWords) / static_cast<double>(totalWords);
}

BookProgress::Breakdown BookProgress::breakdown() const { return {learnedWords, learningWords, newWords}; }

std::set<BookActivity> BookProgress::activities() const {
    std::set<BookActivity> set;
    if (toLearn >= 1) set.insert(BookActivity::learn);
    if (toReview >= 1) set.insert(BookActivity::review);
    if (set.empty()) set.insert(BookActivity::idle);
    return set;
}

// A book with both kinds of card due matches learn as well as review.
bool BookProgress::matches(std::optional<BookActivity> filter) const {
    return !filter || activities().count(*filter) > 0;
}

BookProgress Book::progress(Date at) const {
    BookProgress::Tally tally;
    for (const auto* word : words()) {
        std::vector<CardFacts> counted;
        for (const auto* card : word->studiedCards()) {
            if (!card->isSuspended()) counted.emplace_back(*card);
        }
        // Called even when nothing was counted, so a word whose cards are all suspended still adds
        // to the total, as new.
        tally.add(counted, at);
    }
    return tally.progress();
}

// --- LibrarySnapshot --------------------------------------------------------------------------------------

LibrarySnapshot LibrarySnapshot::read(ModelContext& from) {
    LibrarySnapshot snapshot;
    auto books = from.fetch<Book>();
    snapshot.books.reserve(books.size());
    for (const auto* book : books) snapshot.books.push_back(book->persistentModelID());

    auto words = from.fetch<Word>();
    snapshot.words.reserve(words.size());
    for (const auto* word : words) {
        snapshot.words.push_back({word->persistentModelID(), word->bookID(), word->languageCode(), word->headword()});
    }

    // A studied sense's word, found once, so no card walks to its word.
    std::unordered_map<PersistentID, PersistentID> wordOfSense;
    for (const auto* sense : from.fetch<Sense>({Sense::Key::isStudied == true})) {
        if (auto word = sense->wordID()) wordOfSense.emplace(sense->persistentModelID(), *word);
    }
    for (const auto* card : from.fetch<Card>({Card::Key::isSuspended == false})) {
        auto sense = card->senseID();
        if (!sense) continue;
        auto word = wordOfSense.find(*sense);
        // The card's sense is not studied or has no word, so the card counts for nothing.
        if (word == wordOfSense.end()) continue;
        snapshot.cards[word->second].emplace_back(*card);
    }
    return snapshot;
}

std::unordered_map<PersistentID, BookProgress> LibrarySnapshot::bookProgress(Date at) const {
    std::unordered_map<PersistentID, BookProgress::Tally> tallies;
    tallies.reserve(books.size());
    // Seeds a tally for each book first, so one without words still appears, with zero counts.
    for (const auto& book : books) tallies.try_emplace(book);
    static const std::vector<CardFacts> none;
    for (const auto& word : words) {
        // A word outside any book adds to no tally.
        if (!word.book) continue;
        auto found = cards.find(word.id);
        // Both arms are const lvalues, so the card list is passed on without a copy.
        tallies[*word.book].add(found == cards.end() ? none : found->second, at);
    }
    std::unordered_map<PersistentID, BookProgress> progress;
    progress.reserve(tallies.size());
    for (const auto& [book, tally] : tallies) progress.emplace(book, tally.progress());
    return progress;
}

// --- LibraryCounter ---------------------------------------------------------------------------------------

namespace detail {

void adoptPriority(TaskPriority priority) {
    if (priority != TaskPriority::utility) return;
    // Per thread on Linux: the nice value of this thread alone. Best effort; a failure leaves it as it was.
    auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    // getpriority may return -1 as a real nice value, so only errno tells a failure, and it must
    // be cleared first. A nice value of 0 then becomes 10, and 12 becomes 19, the cap.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return;
    ::setpriority(PRIO_PROCESS, thread, std::min(nice + 10, 19));
}

// On Linux the first thread's id equals the process id.
bool onProcessMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

namespace {

// One job handed to a worker, and whether it has ended; lives on the waiting caller's stack.
struct Run {
    explicit Run(const std::function<void()>& job)
        : job(&job) {}
    // Only a pointer: the caller's function must outlive the run, which holds because runOffMain
    // waits for done.
    const std::function<void()>* job;
    std::exception_ptr error;
    bool done = false;
};

// Lives on the stack of serve and is listed as idle only while that thread waits. Its own
// condition variable lets a caller wake exactly the worker it chose.
struct Worker {
    std::condition_variable wake;
    Run* run = nullptr;
};

// The idle workers by priority. Never destroyed: idle workers may still wait on it while the process exits.
struct WorkerPool {
    std::mutex mutex;
    // Shared by all waiting callers, hence notify_all; each caller checks the done flag of its own
    // run.
    std::condition_variable finished;
    std::vector<Worker*> idle[2];
};

WorkerPool& workerPool() {
    static auto* pool = new WorkerPool;
    return *pool;
}

constexpr auto idleLife = std::chrono::seconds(30);

std::size_t slot(TaskPriority priority) { return priority == TaskPriority::utility ? 1 : 0; }

std::optional<int> niceOf(id_t thread) {
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return std::nullopt;
    return nice;
}

void serve(TaskPriority priority, Run* first) {
    adoptPriority(priority);
    // A thread inherits its maker's priority: one started from a utility worker would slow every later
    // interactive run, so it serves this run only.
    auto mine = niceOf(static_cast<id_t>(::syscall(SYS_gettid)));
    auto main = niceOf(static_cast<id_t>(::getpid()));
    // A lower nice value means a higher priority. With the main thread at 0, a worker that
    // inherited 10 is not kept; nor is one when either value can't be read.
    bool keep = priority == TaskPriority::utility || (mine && main && *mine <= *main);

    auto& pool = workerPool();
    Worker self;
    Run* run = first;
    while (run) {
        // The job runs without the pool lock, so runs can overlap. Its exception is held here
        // until the lock is taken.
        std::exception_ptr error;
        try {
            (*run->job)();
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock lock(pool.mutex);
        run->error = std::move(error);
        run->done = true; // from here the caller may return: run is not touched again
        pool.finished.notify_all();
        run = nullptr;
        if (!keep) return;
        auto& idle = pool.idle[slot(priority)];
        // Listed under the same lock that set done, so a caller that returns and at once starts
        // another run can already find this worker.
        idle.push_back(&self);
        // The predicate ignores spurious wakeups and still accepts a run handed over just as the
        // time ran out.
        if (!self.wake.wait_for(lock, idleLife, [&] { return self.run != nullptr; })) {
            // No caller took this worker, so its pointer is still listed and must go before the
            // stack frame does.
            std::erase(idle, &self);
            return;
        }
        // Cleared while taken, or the next wait would see the old run and return at once.
        run = std::exchange(self.run, nullptr);
    }
}

} // namespace

void runOffMain(TaskPriority priority, const std::function<void()>& job) {
    auto& pool = workerPool();
    Run run(job);
    std::unique_lock lock(pool.mutex);
    auto& idle = pool.idle[slot(priority)];
    if (!idle.empty()) {
        Worker* worker = idle.back();
        // Removed under the lock along with the handover, so two callers can't pick the same
        // worker.
        idle.pop_back();
        worker->run = &run;
        worker->wake.notify_one();
    } else {
        // When no thread can be made, the error is thrown here and nothing has run.
        std::thread(serve, priority, &run).detach();
    }
    // The run is on this stack and the worker writes to it, so returning before done would leave a
    // dangling pointer. Waiting also releases the mutex, which the worker needs to pick up or
    // finish the run.
    pool.finished.wait(lock, [&] { return run.done; });
    lock.unlock();
    if (run.error) std::rethrow_exception(run.error);
}

} // namespace detail

bool LibraryCounter::countsOnMainThread() {
    return offMain(TaskPriority::userInitiated, [] { return detail::onProcessMainThread(); });
}

std::unordered_map<PersistentID, BookProgress> LibraryCounter::bookProgress(const ModelContainer& in, Date now) {
    // Capturing the container by reference works because offMain blocks until the work has ended.
    // The result holds only ids and counts, so nothing in it refers back to the context.
    return offMain(TaskPriority::userInitiated, [&in, now] {
        auto context = in.newContext();
        return LibrarySnapshot::read(*context).bookProgress(now);
    });
}

} // namespace quillmere
