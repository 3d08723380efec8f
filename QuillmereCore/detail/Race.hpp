#pragma once

// Concurrent child operations with a finish-order queue, and a sleep that ends on cancellation. Internal.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "QuillmereCore/HTTP.hpp"

namespace quillmere::detail {

// Waits the given seconds or until stop is requested; true when the whole time passed.
inline bool sleepFor(double seconds, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    if (!(seconds > 0)) return true;
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    const auto duration = std::chrono::duration<double>(seconds);
    return !woken.wait_for(lock, stop,
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration),
                           [] { return false; });
}

// The error a child throws when it ends because it was cancelled before its request.
inline HTTP::Failure cancelled() {
    return HTTP::Failure(HTTP::Failure::Kind::cancelled, "The request was cancelled.");
}

// How one child ended.
template <typename Value> struct Outcome {
    std::size_t index = 0;
    std::optional<Value> value;
    std::exception_ptr error;
    // The child's stop had been requested when it ended (by the caller or by the race).
    bool wasStopped = false;

    // A cancellation: the transport's cancelled failure, or any failure after stop was requested.
    bool isCancellation() const {
        if (!error) return false;
        if (wasStopped) return true;
        try {
            std::rethrow_exception(error);
        } catch (const HTTP::Failure& failure) {
            return failure.kind == HTTP::Failure::Kind::cancelled;
        } catch (...) {
            return false;
        }
    }
};

// Runs every child at once, each on its own thread with its own stop source that follows the caller's
// stop. take sees the outcomes in the order in which the children finish; when it returns true the race
// is over: the other children are asked to stop. Every child has ended when race returns.
template <typename Value>
void race(const std::vector<std::function<Value(std::stop_token)>>& children, std::stop_token caller,
          const std::function<bool(Outcome<Value>&&)>& take) {
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<Outcome<Value>> queue;
    // Declared last: on every way out the threads are asked to stop and joined before the rest goes.
    std::vector<std::jthread> threads;
    threads.reserve(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        threads.emplace_back([&, i](std::stop_token stop) {
            Outcome<Value> outcome;
            outcome.index = i;
            try {
                // The caller's stop reaches this thread's token only once every thread exists.
                if (caller.stop_requested()) throw cancelled();
                outcome.value.emplace(children[i](stop));
            } catch (...) {
                outcome.error = std::current_exception();
            }
            outcome.wasStopped = stop.stop_requested() || caller.stop_requested();
            {
                std::lock_guard lock(mutex);
                queue.push_back(std::move(outcome));
            }
            finished.notify_one();
        });
    }
    auto stopAll = [&threads] {
        for (auto& thread : threads)
            thread.request_stop();
    };
    // Registered once every thread exists; runs at once when the caller has already stopped.
    std::stop_callback forward(caller, stopAll);
    for (std::size_t received = 0; received < children.size(); ++received) {
        Outcome<Value> outcome;
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return !queue.empty(); });
            outcome = std::move(queue.front());
            queue.pop_front();
        }
        if (take(std::move(outcome))) {
            stopAll();
            break;
        }
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace quillmere::detail
