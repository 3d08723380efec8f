#pragma once

// The main thread's queue as an app's event loop keeps it: containers made with its executor post their save
// events and main-context work here, from any thread, and the test's own thread runs it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "QuillmereData/ModelContainer.hpp"

namespace testsupport {

class MainQueue {
  public:
    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    quillmere::ModelContainer::MainExecutor executor() {
        return [this](std::function<void()> closure) {
            {
                std::lock_guard lock(mutex_);
                closures_.push_back(std::move(closure));
            }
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

    // Runs work on a thread of its own while this thread runs the queue, until the work ends; hands back its
    // value or rethrows its exception.
    template <class Work> auto offMain(Work work) -> decltype(work()) {
        using Result = decltype(work());
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
        std::thread thread([&] {
            try {
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                done = true;
            }
            posted_.notify_all();
        });
        for (;;) {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [&] { return done || !closures_.empty(); });
            if (closures_.empty()) break;
            auto closure = std::move(closures_.front());
            closures_.pop_front();
            lock.unlock();
            closure();
        }
        thread.join();
        drain();
        if (error) std::rethrow_exception(error);
        return std::move(*result);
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

} // namespace testsupport
