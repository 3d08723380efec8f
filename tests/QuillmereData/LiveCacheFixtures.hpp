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

#include "MainQueue.hpp"
#include "QuillmereData/ModelContainer.hpp"

namespace livetest {

using MainQueue = testsupport::MainQueue;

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
    // Runs the held passes and what they post, until no pass is held or queued.
    void settle(MainQueue& queue) {
        queue.drain();
        while (!passes.empty()) {
            runAll();
            queue.drain();
        }
    }
};

} // namespace livetest
