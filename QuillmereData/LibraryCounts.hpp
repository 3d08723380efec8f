#pragma once

// The progress of every book and the learner's standing, kept current for the screens. After each save of the
// store the object reloads only the values that the saved kinds of models can change. A reload reads the
// whole library on a worker thread with a fresh context of its own, and hands the value back through the
// container's main queue, where it replaces the cached one only when it differs. Reloads of one kind are
// coalesced: one runs at a time, and any number of requests during a pass make exactly one more pass.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "QuillmereData/BookProgress.hpp"
#include "QuillmereData/LearnerStanding.hpp"
#include "QuillmereData/ModelContainer.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

namespace detail {

// The worker threads of one live cache. Each pass gets a thread of its own; the owner joins them all when it
// goes, so no pass outlives it while using the container it was attached to.
class PassThreads {
  public:
    PassThreads() = default;
    PassThreads(const PassThreads&) = delete;
    PassThreads& operator=(const PassThreads&) = delete;
    ~PassThreads() { joinAll(); }

    void launch(std::function<void()> pass);
    void joinAll();

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Worker> workers_;
};

} // namespace detail

class LibraryCounts { // main thread only, except entities()
  public:
    enum class Property : std::uint8_t { progress, standing };

    LibraryCounts();
    LibraryCounts(const LibraryCounts&) = delete;
    LibraryCounts& operator=(const LibraryCounts&) = delete;
    // Waits for a pass still running; its result is then dropped.
    ~LibraryCounts();
    static LibraryCounts& shared();

    const std::unordered_map<PersistentID, BookProgress>& progress() const { return progress_; }
    const std::optional<LearnerStanding>& standing() const { return standing_; }

    // Observers hear of every assignment that changes progress or standing, and of nothing else.
    std::uint64_t addObserver(std::function<void(Property)> observer);
    void removeObserver(std::uint64_t token);

    // Binds the object to the container, observes its saves and reloads both values. Only the first call
    // does anything.
    void attach(ModelContainer& container);
    void refresh(); // progress, then standing
    void refreshProgress();
    void refreshStanding();
    // One save: none means any model may have changed.
    void saved(const std::optional<std::set<std::string>>& touching);

    // The entity names a save reports; none when it cannot say.
    static std::optional<std::set<std::string>> entities(const SaveEvent& touchedBy);
    static const std::set<std::string> progressReads; // Book, Word, Sense, Card
    static const std::set<std::string> standingReads; // Word, Sense, Card, ReviewLog

    // Hands each pass to runner instead of a worker thread of the object's own (tests hold passes with it).
    using PassRunner = std::function<void(Property kind, std::function<void()> pass)>;
    void setPassRunner(PassRunner runner) { passRunner_ = std::move(runner); }

  private:
    struct Run {
        bool isGoing = false;  // a pass loop exists
        bool isWanted = false; // another pass was asked for while one runs
    };
    Run& run(Property kind) { return kind == Property::progress ? progressRun_ : standingRun_; }
    void start(Property kind);
    void pass(Property kind);
    void launch(Property kind, std::function<void()> work);
    void passEnded(Property kind);
    void notify(Property kind);

    std::unordered_map<PersistentID, BookProgress> progress_;
    std::optional<LearnerStanding> standing_;
    ModelContainer* container_ = nullptr;
    std::optional<std::uint64_t> observer_;
    Run progressRun_, standingRun_;
    std::map<std::uint64_t, std::function<void(Property)>> observers_;
    std::uint64_t nextObserver_ = 1;
    // Closures posted to the main queue hold this weakly: once the object is gone they do nothing.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    PassRunner passRunner_;
    detail::PassThreads threads_;
};

} // namespace quillmere
