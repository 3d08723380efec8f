#pragma once

// For the live caches: a main queue that worker threads may post to, and passes held until the test runs
// them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "QuillmereData/ModelContainer.hpp"

namespace livetest {

// The main thread's queue: closures posted from any thread wait here until the test runs them on its own.
class MainQueue {
  public:
    quillmere::ModelContainer::MainExecutor executor() {
        return [this](std::function<void()> closure) {
            std::lock_guard lock(mutex_);
            closures_.push_back(std::move(closure));
            posted_.notify_all();
        };
    }

    // Runs closures until the queue is empty, those they post included.
    void drain() {
        while (auto closure = take())
            (*closure)();
    }

    // Runs closures, waiting for more, until done() holds; false when it still does not after ten seconds.
    bool runUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (true) {
            drain();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!posted_.wait_until(lock, deadline, [&] { return !closures_.empty(); })) return done();
        }
    }

    bool isEmpty() {
        std::lock_guard lock(mutex_);
        return closures_.empty();
    }

  private:
    std::optional<std::function<void()>> take() {
        std::lock_guard lock(mutex_);
        if (closures_.empty()) return std::nullopt;
        auto closure = std::move(closures_.front());
        closures_.pop_front();
        return closure;
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> closures_;
};

// Passes handed to a cache's pass runner, kept until the test runs them (on its own thread) in order.
template <class Kind> struct HeldPasses {
    std::vector<std::pair<Kind, std::function<void()>>> passes;

    std::size_t count(Kind kind) const {
        std::size_t n = 0;
        for (const auto& pass : passes)
            n += pass.first == kind;
        return n;
    }
    // Runs every held pass; each posts its result to the main queue.
    void runAll() {
        auto now = std::move(passes);
        passes.clear();
        for (auto& pass : now)
            pass.second();
    }
};

} // namespace livetest
