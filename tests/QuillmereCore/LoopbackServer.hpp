#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quillmere::testing {

// An HTTP server on 127.0.0.1 and a free port, serving on its own thread for the life of the object.
// Handlers that wait use waitForRelease(), so the server can always stop.
class LoopbackServer {
  public:
    httplib::Server server;

    // Without keepsConnections the server closes every connection after its response, so that stopping it
    // never waits for an idle client.
    explicit LoopbackServer(bool keepsConnections = false) {
        if (keepsConnections)
            server.set_keep_alive_timeout(1);
        else
            server.set_keep_alive_max_count(1);
        server.set_read_timeout(5);
        server.set_write_timeout(5);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() {
        release();
        server.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Call after the handlers are set.
    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 500 && !server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    int port() const { return port_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return address() + std::string(path); }

    // Blocks a handler until release() or the time is up; true when released.
    bool waitForRelease(std::chrono::milliseconds most = std::chrono::milliseconds(5000)) {
        std::unique_lock lock(mutex_);
        return released_.wait_for(lock, most, [this] { return isReleased_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            isReleased_ = true;
        }
        released_.notify_all();
    }

  private:
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool isReleased_ = false;
};

} // namespace quillmere::testing
