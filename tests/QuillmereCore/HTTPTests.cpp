/*
 * Exercises HTTP requests end to end against servers on the loopback address, and checks the
 * redirect, origin and URL-encoding rules as plain function calls. Two kinds of server are used:
 * RawRequestCapture works on bare sockets, for tests that need exact bytes or exact timing, while
 * the HTTPLoopbackTests fixture registers httplib routes that echo, redirect, stall or send large
 * bodies. Tests build an HTTPRequest, send it, and compare the response or the kind of
 * HTTP::Failure with what the server recorded. Handlers run on server threads, so what they record
 * sits behind a mutex or in an atomic. A server's routes are registered before it is started, and
 * handlers that wait for a release are let go at the end of several tests.
 */
#include "QuillmereCore/HTTP.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackServer.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = HTTP::Failure::Kind;

// The kind of failure a request ends with; none when it succeeds.
std::optional<Kind> failureOf(const HTTPRequest& request, std::stop_token stop = {}) {
    // Only HTTP::Failure is turned into a result. Another type of exception leaves this function
    // and fails the test, so a wrong exception type cannot pass for an expected failure.
    try {
        HTTP::send(request, stop);
        return std::nullopt;
    } catch (const HTTP::Failure& failure) {
        // Checked here so that the tests which look at the kind alone still require a message with
        // some text in it.
        EXPECT_NE(std::string(failure.what()), "");
        return failure.kind;
    }
}

// The whole text goes in with one call, and the true marks it as the last input, so the gzip
// stream is finished. The compressor may hand its output over in several pieces, which is why the
// callback appends.
std::string gzipped(const std::string& text) {
    std::string out;
    httplib::detail::gzip_compressor compressor;
    compressor.compress(text.data(), text.size(), true, [&](const char* data, size_t size) {
        out.append(data, size);
        return true;
    });
    return out;
}

// Accepts one connection on 127.0.0.1, keeps the raw bytes of the request head it receives and answers
// with the pieces of `reply`, `gap` apart (the first at once); an answer still going out ends when the
// object is destroyed.
class RawRequestCapture {
  public:
    // The socket is already bound and listening when the thread starts, so a client may connect as
    // soon as the constructor returns, even if accept has not been reached yet.
    explicit RawRequestCapture(
        std::vector<std::string> reply = {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
        Clock::duration gap = {}) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Tells bind the size of the address, then serves getsockname as both input and output, so
        // it must be a variable and not a constant.
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        // The address was bound with port 0, which makes the kernel pick a free port. getsockname
        // has written that port back in network byte order.
        port_ = ntohs(address.sin_port);
        // Started in the constructor body, when the members it uses are already constructed. It
        // captures this, so the destructor has to join it before the members go away.
        thread_ = std::thread([this, reply = std::move(reply), gap] {
            // Blocks until a client connects. If none does, the destructor's shutdown of the
            // listener makes accept fail, and the thread ends without a reply.
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            char buffer[4096];
            // The blank line that ends the head may be split over two reads, so the search covers
            // everything received so far and not just the last buffer. Bytes of a body that arrive
            // in the same read stay in head_ too. A client that closes early ends the loop.
            while (head_.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                head_.append(buffer, static_cast<size_t>(got));
            }
            // Send times are counted from one starting point and not from the previous send, so
            // small delays do not add up. With a gap of 900 ms, four pieces are due at 0, 900,
            // 1800 and 2700 ms.
            auto next = Clock::now();
            for (const auto& piece : reply) {
                std::unique_lock lock(mutex_);
                // Gives true only when stopping_ is set. When the deadline passes first it gives
                // false and the piece goes out. For the first piece the deadline has already
                // passed, so there is no wait.
                if (stopped_.wait_until(lock, next, [this] { return stopping_; })) break;
                // Released before the send, which may block, so that the destructor can still take
                // the lock and set stopping_.
                lock.unlock();
                (void)!::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL);
                // MSG_NOSIGNAL above turns a write to a closed connection into an error result
                // instead of a SIGPIPE that would end the test program, so the loop simply carries
                // on.
                next += gap;
            }
            ::close(connection);
        });
    }
    // The order matters: set the flag, wake a wait between pieces, wake a blocked accept, join,
    // and close the listener last. Closing it before the join could leave the thread using a
    // descriptor number that has since been given to something else.
    ~RawRequestCapture() {
        {
            // Taking the lock keeps the change from falling between the thread's check of
            // stopping_ and its going to sleep, where the notification would be missed.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/raw"; }
    // The request head, once the reply has gone out.
    const std::string& head() {
        // The join is what allows head_ to be read without a lock, since the writing thread has
        // ended. A second call finds nothing to join and returns the same text. Call it after a
        // request was made: without a client the thread stays in accept and this blocks.
        if (thread_.joinable()) thread_.join();
        return head_;
    }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Written by the thread and read after the join in head(), so mutex_ does not cover it.
    std::string head_;
    // Guards stopping_, and is the lock that stopped_ waits with.
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};

// Looks at the raw bytes because a parsed header map would not show the order in which different
// headers were sent.
TEST(HTTPWireTests, HeadersGoOutInOrderAndEmptyValuesStayEmpty) {
    RawRequestCapture capture;
    HTTPRequest request;
    request.url = capture.url();
    request.method = "POST";
    request.body = "{}";
    request.headers = {{"Content-Type", "application/json"},
                       {"X-Empty", ""},
                       {"Authorization", "Bearer t"},
                       {"X-Quillmere-Install", "ABC"}};
    request.timeout = 5;
    EXPECT_EQ(HTTP::send(request).status, 204);
    const std::string& head = capture.head();
    EXPECT_NE(head.find("POST /raw HTTP/1.1\r\n"), std::string::npos) << head;
    const auto type = head.find("\r\nContent-Type: application/json\r\n");
    // The line has to end right after the colon: a header with an empty value is still sent, and
    // without a trailing space.
    const auto empty = head.find("\r\nX-Empty:\r\n");
    const auto authorization = head.find("\r\nAuthorization: Bearer t\r\n");
    const auto install = head.find("\r\nX-Quillmere-Install: ABC\r\n");
    ASSERT_NE(type, std::string::npos) << head;
    ASSERT_NE(empty, std::string::npos) << head;
    ASSERT_NE(authorization, std::string::npos) << head;
    ASSERT_NE(install, std::string::npos) << head;
    // These comparisons depend on the assertions above. A header that was not found has the
    // position npos, the largest value, and could satisfy one of them by accident.
    EXPECT_LT(type, empty);
    EXPECT_LT(empty, authorization);
    EXPECT_LT(authorization, install);
    // Searches the whole head, so neither an Expect header nor that word in another line may
    // occur.
    EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
}

// How a request to `url` ended: its failure (none when it succeeded) and how long it took.
std::pair<std::optional<HTTP::Failure>, Clock::duration> endOf(const std::string& url, double timeout) {
    HTTPRequest request;
    request.url = url;
    request.timeout = timeout;
    // Taken from the steady clock, so a change of the system time during a test cannot distort the
    // duration.
    const auto start = Clock::now();
    try {
        HTTP::send(request);
        return {std::nullopt, Clock::now() - start};
    } catch (const HTTP::Failure& failure) {
        return {failure, Clock::now() - start};
    }
}

TEST(HTTPWireTests, EveryByteOfTheHeadersIsProgress) {
    // The status line and a header line arrive a few bytes at a time, 0.9 s apart: no line is whole within
    // a 1 s idle time-out.
    const std::vector<std::string> pieces = {"HTTP/1.1 2", "00 OK\r\nContent-Length: 2\r\nX-Slow: ", "1",
                                             "\r\n\r\nok"};
    {
        // Four pieces with three gaps of 900 ms take at least 2700 ms, well over the 1 s time-out,
        // yet no single gap reaches it. The request succeeds only if each arriving piece restarts
        // the idle timer, even when it completes no line.
        RawRequestCapture server(pieces, 900ms);
        const auto [failure, took] = endOf(server.url(), 1);
        EXPECT_FALSE(failure) << failure->what();
        EXPECT_GE(took, 2700ms);
    }
    // A pause longer than the time-out still ends it there.
    RawRequestCapture server(pieces, 900ms);
    // The first piece arrives at once and the second is due after 900 ms, so a limit of 500 ms
    // runs out between them. Ending below 850 ms shows that the request did not wait for the
    // second piece.
    const auto [failure, took] = endOf(server.url(), 0.5);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Kind::timedOut) << failure->what();
    EXPECT_NE(std::string(failure->what()).find("no data moved for 500 milliseconds"), std::string::npos)
        << failure->what();
    EXPECT_LT(took, 850ms);
}

TEST(HTTPWireTests, HeadersTooLargeAreReportedAsSuch) {
    // Each of these lines is only about 1 KB, but 400 of them make over 400,000 bytes. This case
    // therefore tests the limit on the headers as a whole, where the other two have a single
    // overlong line.
    std::string manyLines;
    for (int i = 0; i < 400; ++i)
        manyLines += "X-Line-" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a header line of 200 KB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200000, 'a') + "\r\n"},
        {"a status line of 200 KB", "HTTP/1.1 200 OK" + std::string(200000, ' ') + "\r\n"},
        {"400 header lines of 1 KB", "HTTP/1.1 200 OK\r\n" + manyLines},
    };
    // A fresh server for each case, since RawRequestCapture accepts one connection. The head is
    // completed with a length and a matching body, so size is the one thing wrong with the reply.
    for (const auto& [name, head] : cases) {
        RawRequestCapture server({head + "Content-Length: 2\r\n\r\nok"});
        const auto [failure, took] = endOf(server.url(), 5);
        ASSERT_TRUE(failure) << name;
        const std::string text = failure->what();
        EXPECT_EQ(failure->kind, Kind::failed) << name << ": " << text;
        // The kind alone would not tell a user what happened, so the message has to name the
        // headers and must not put the failure down to memory.
        EXPECT_NE(text.find("headers"), std::string::npos) << name << ": " << text;
        EXPECT_EQ(text.find("memory"), std::string::npos) << name << ": " << text;
    }
}

// GoogleTest builds a new fixture object for each test, so the counter starts at 0, the recorded
// request is empty and the server is a fresh one.
class HTTPLoopbackTests : public ::testing::Test {
  protected:
    // Atomic because server threads count while the test's thread reads.
    std::atomic<int> requests{0};
    // Guards the three last… members below. Some tests also use it for the records of their own
    // second server.
    std::mutex mutex;
    // Written by both /echo and /to. After a redirect from /to to this server's /echo it holds
    // what /echo received; after a redirect to another server it still holds what /to received.
    httplib::Headers lastHeaders;
    std::string lastBody, lastMethod;
    // Declared after what its handlers use, so it stops before that is destroyed.
    testing::LoopbackServer loopback;

    // Registers the routes and starts the server as the last step, so no request can arrive while
    // a route is still missing.
    void SetUp() override {
        auto& s = loopback.server;
        // Counted before the answer goes out, so a test reading the count after its request sees it.
        s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests;
            // Unhandled lets httplib go on to the matching route. Since this runs ahead of
            // routing, requests for paths without a route are counted as well.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Copied into three registrations below; the copies write to the same fixture members
        // through this.
        auto echo = [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                lastHeaders = request.headers;
                lastBody = request.body;
                lastMethod = request.method;
            }
            response.set_content("echo:" + request.body, "text/plain");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Delete("/echo", echo);
        s.Get("/limited", [](const httplib::Request&, httplib::Response& response) {
            response.status = 429;
            response.set_content(R"({"error":"Slow down."})", "application/json");
        });
        // With /permanent below this forms a chain: /permanent answers 308 to /moved, which
        // answers 302 to /echo. Following it takes three requests.
        s.Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(loopback.url("/echo"), 302);
        });
        s.Get("/permanent", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(loopback.url("/moved"), 308);
        });
        s.Get("/loop", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(loopback.url("/loop"), 301);
        });
        // A redirect to the address in "to", with the status in "status" (302 when none).
        s.Get("/to", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                lastHeaders = request.headers;
            }
            const std::string status = request.get_param_value("status");
            response.set_redirect(request.get_param_value("to"), status.empty() ? 302 : std::stoi(status));
        });
        // This route and /to-file redirect to schemes other than http and https, which a client
        // must not follow.
        s.Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("ftp://127.0.0.1/file", 302);
        });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd", 307);
        });
        // A redirect to "to" whose own body is "sized" (5000 bytes, its length announced), "chunked" (5000
        // bytes in chunks) or "endless" (one chunk, then nothing until the server is released).
        s.Get("/heavy-redirect", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect(request.get_param_value("to"), 302);
            const std::string body = request.get_param_value("body");
            if (body == "sized") return response.set_content(std::string(5000, 'r'), "text/html");
            response.set_chunked_content_provider("text/html",
                                                  [this, body](size_t offset, httplib::DataSink& sink) {
                                                      // The offset is the number of body bytes produced so
                                                      // far, so the chunked body ends after five parts of
                                                      // 1000 bytes.
                                                      if (offset >= 5000) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      // The endless body sends its first part at offset 0
                                                      // and waits here on the next call. Returning false
                                                      // breaks the response off without a proper end.
                                                      if (offset > 0 && body == "endless") {
                                                          loopback.waitForRelease(4s);
                                                          return false;
                                                      }
                                                      std::string part(1000, 'r');
                                                      sink.write(part.data(), part.size());
                                                      return true;
                                                  });
        });
        s.Get("/silent", [this](const httplib::Request&, httplib::Response& response) {
            loopback.waitForRelease(4s);
            response.set_content("late", "text/plain");
        });
        // A byte every 250 ms for 2.5 seconds: slow, but never idle for long.
        s.Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [](size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= 10) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      // Sleeps before each write, so the first byte is 250
                                                      // ms late as well. Ten bytes make up the whole body.
                                                      std::this_thread::sleep_for(250ms);
                                                      sink.write("x", 1);
                                                      return true;
                                                  });
        });
        s.Get("/stalls", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [this](size_t offset, httplib::DataSink& sink) {
                                                      // One part of 4096 bytes goes out, so the client is
                                                      // in the middle of the body when the silence begins.
                                                      if (offset == 0) {
                                                          std::string part(4096, 'a');
                                                          sink.write(part.data(), part.size());
                                                          return true;
                                                      }
                                                      loopback.waitForRelease(4s);
                                                      return false;
                                                  });
        });
        s.Get("/large", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(2000, 'b'), "application/octet-stream");
        });
        // The same 2000 bytes as /large in size, but as four chunks of 500, so the client has no
        // announced length to judge by and must count what arrives.
        s.Get("/large-chunked", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [](size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= 2000) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      std::string part(500, 'c');
                                                      sink.write(part.data(), part.size());
                                                      return true;
                                                  });
        });
        // The content is compressed beforehand, so the encoding header is set by hand. The 3003
        // bytes shrink to far fewer than 1000, which sets the size on the wire well apart from the
        // decoded size.
        s.Get("/gzip", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Encoding", "gzip");
            response.set_content(gzipped(std::string(3000, 'z') + "end"), "application/octet-stream");
        });
        loopback.start();
    }

    // A request with five seconds of idle time-out and the defaults otherwise; tests change single
    // fields of the copy they get.
    HTTPRequest get(std::string_view path) const {
        HTTPRequest request;
        request.url = loopback.url(path);
        request.timeout = 5;
        return request;
    }

    // A request to /to, redirected to target.
    HTTPRequest redirectedTo(const std::string& target) const {
        HTTPRequest request = get("/to");
        // The target is encoded as one query value, so its own characters such as ? and & reach
        // the handler as part of "to". withQuery gives no value for an address it does not accept;
        // the loopback address is plain http, so the result can be dereferenced.
        request.url = *HTTP::withQuery(request.url, {{"to", target}});
        request.followsRedirects = true;
        return request;
    }

    // Tells a missing header from an empty one: none when it was not received, an empty string
    // when it came without a value. httplib compares header names without regard to case.
    std::optional<std::string> header(const std::string& name) {
        std::lock_guard lock(mutex);
        auto found = lastHeaders.find(name);
        if (found == lastHeaders.end()) return std::nullopt;
        return found->second;
    }
};

// The same request object is sent three times with changes in between, so nothing from the earlier
// method, body or headers may linger in a later request.
TEST_F(HTTPLoopbackTests, SendsMethodHeadersAndBodyAsGiven) {
    HTTPRequest request = get("/echo");
    request.method = "POST";
    request.body = std::string(3000, 'p'); // large enough that libcurl would otherwise ask for 100-continue
    request.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}, {"X-Quillmere-Install", "ABC"}};
    HTTPResponse response = HTTP::send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "echo:" + request.body);
    EXPECT_EQ(lastMethod, "POST");
    EXPECT_EQ(header("Content-Type"), "application/json");
    EXPECT_EQ(header("X-Quillmere-Install"), "ABC");
    EXPECT_EQ(header("Expect"), std::nullopt);

    // A POST without a body and without a content type gets none invented for it.
    request.body.clear();
    request.headers.clear();
    EXPECT_EQ(HTTP::send(request).body, "echo:");
    EXPECT_EQ(header("Content-Type"), std::nullopt);
    // The empty body is announced as such, so the server knows that nothing follows the head.
    EXPECT_EQ(header("Content-Length"), "0");

    request.method = "DELETE";
    EXPECT_EQ(HTTP::send(request).status, 200);
    EXPECT_EQ(lastMethod, "DELETE");
}

// An error status is an ordinary response and not an HTTP::Failure. The caller gets 429 or 404
// with the body and decides what it means.
TEST_F(HTTPLoopbackTests, ReturnsEveryStatusWithItsBody) {
    HTTPResponse response = HTTP::send(get("/limited"));
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.body, R"({"error":"Slow down."})");
    EXPECT_EQ(HTTP::send(get("/nowhere")).status, 404);
}

TEST_F(HTTPLoopbackTests, FollowsRedirectsOnlyWhenAllowed) {
    HTTPRequest request = get("/permanent");
    HTTPResponse kept = HTTP::send(request);
    EXPECT_EQ(kept.status, 308);
    EXPECT_EQ(requests.load(), 1); // the target is never contacted

    request.followsRedirects = true;
    HTTPResponse followed = HTTP::send(request);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "echo:");
    // The first send made one request. The second made three, to /permanent, /moved and /echo,
    // which gives four in total.
    EXPECT_EQ(requests.load(), 4);
}

TEST_F(HTTPLoopbackTests, AFollowedRedirectsOwnBodyIsNeitherReadNorCounted) {
    // The limits are set so that reading the redirect's body would show. Its 5000 bytes exceed the
    // cap of 1000 in the sized and chunked cases. The endless one sends exactly 1000 bytes, which
    // does not exceed the cap, and would then run into the 1 s time-out.
    auto heavy = [&](const std::string& body, const std::string& to) {
        HTTPRequest request = get("/");
        request.url = *HTTP::withQuery(loopback.url("/heavy-redirect"), {{"body", body}, {"to", to}});
        request.timeout = 1;
        request.maximumBodySize = 1000;
        request.followsRedirects = true;
        return request;
    };
    for (const char* body : {"sized", "chunked", "endless"}) {
        const auto start = Clock::now();
        try {
            EXPECT_EQ(HTTP::send(heavy(body, loopback.url("/echo"))).body, "echo:") << body;
        } catch (const HTTP::Failure& failure) {
            ADD_FAILURE() << body << ": " << failure.what();
        }
        // Half the idle time-out, so a client that waits for the endless body fails this check
        // even if it goes on to the target afterwards.
        EXPECT_LT(Clock::now() - start, 500ms) << body;

        // A target that is then refused fails at once too.
        const auto refusing = Clock::now();
        // The kind must come from the refused scheme. bodyTooLarge or timedOut here would mean
        // that the redirect's body had been read first.
        EXPECT_EQ(failureOf(heavy(body, "ftp://127.0.0.1/file")), Kind::failed) << body;
        EXPECT_LT(Clock::now() - refusing, 500ms) << body;
    }

    // A redirect the request does not follow is its answer, body and cap included.
    HTTPRequest kept = heavy("sized", loopback.url("/echo"));
    kept.followsRedirects = false;
    EXPECT_EQ(failureOf(kept), Kind::bodyTooLarge);
    // Exactly the length of the body: the cap is the largest size allowed, and only a longer body
    // fails.
    kept.maximumBodySize = 5000;
    HTTPResponse response = HTTP::send(kept);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, std::string(5000, 'r'));
    // Lets endless handlers that are still waiting return now and not after their 4 s.
    loopback.release();
}

TEST_F(HTTPLoopbackTests, RedirectLoopsAndOtherSchemesFail) {
    HTTPRequest loop = get("/loop");
    loop.followsRedirects = true;
    EXPECT_EQ(failureOf(loop), Kind::failed);
    // The first request plus one for each redirect allowed. The bound is an upper one, so giving
    // up earlier also passes.
    EXPECT_LE(requests.load(), HTTP::maximumRedirects + 1);

    for (const char* path : {"/elsewhere", "/to-file"}) {
        HTTPRequest request = get(path);
        request.followsRedirects = true;
        EXPECT_EQ(failureOf(request), Kind::failed) << path;
    }
}

// Shows both sides of the idle time-out: it ends a request on which nothing arrives, but it does
// not limit how long a whole request may take.
TEST_F(HTTPLoopbackTests, IdleTimeOutEndsASilentRequestButNotASlowSteadyOne) {
    HTTPRequest silent = get("/silent");
    silent.timeout = 1;
    const auto start = Clock::now();
    EXPECT_EQ(failureOf(silent), Kind::timedOut);
    // Below the 4 s the handler waits for, so the request was ended by the time-out and not by the
    // late answer.
    EXPECT_LT(Clock::now() - start, 3500ms);
    loopback.release();

    HTTPRequest trickle = get("/trickle");
    // The body takes about 2.5 s in total, more than this time-out, but its bytes are 250 ms
    // apart. A limit on the total time would fail here.
    trickle.timeout = 2;
    EXPECT_EQ(HTTP::send(trickle).body, "xxxxxxxxxx");
}

TEST_F(HTTPLoopbackTests, AOneSecondIdleTimeOutEndsAStallWithinAFractionOfASecond) {
    // Before the answer, in the middle of the body, and in a TLS handshake that gets no reply; at once,
    // to keep the run short.
    RawRequestCapture mute;
    // The third address speaks TLS to a server that reads plain text. That server waits for the
    // blank line of an HTTP head, which a TLS handshake does not normally contain, so it sends
    // nothing until the client gives up.
    const std::vector<std::string> urls = {loopback.url("/silent"), loopback.url("/stalls"),
                                           "https://127.0.0.1:" + std::to_string(mute.port()) + "/"};
    // Each request runs on a thread of its own, so the three time-outs overlap and the test takes
    // little more than one second.
    std::vector<std::future<std::pair<std::optional<Kind>, Clock::duration>>> running;
    for (const auto& url : urls)
        running.push_back(std::async(std::launch::async, [this, url] {
            HTTPRequest request = get("/");
            request.url = url;
            request.timeout = 1;
            // Measured inside the task, so neither starting the thread nor the order in which the
            // results are collected below counts towards the duration.
            const auto start = Clock::now();
            auto kind = failureOf(request);
            return std::pair(kind, Clock::now() - start);
        }));
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const auto [kind, took] = running[i].get();
        EXPECT_EQ(kind, Kind::timedOut) << urls[i];
        // The lower bound leaves 50 ms of tolerance under the one second and catches a time-out
        // that fires too early. The upper one catches a timer that is checked only at coarse
        // intervals.
        EXPECT_GE(took, 950ms) << urls[i];
        EXPECT_LT(took, 1500ms) << urls[i];
    }
    loopback.release();
}

TEST_F(HTTPLoopbackTests, TheCallersHeadersNeverFollowARedirectToAnotherHost) {
    // Another port is another host.
    std::vector<httplib::Headers> otherReceived;
    // Declared after otherReceived, which its handlers write to, so it is destroyed first.
    testing::LoopbackServer other;
    other.server.Get("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        otherReceived.push_back(request.headers);
        response.set_content("other", "text/plain");
    });
    other.server.Get("/back", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            otherReceived.push_back(request.headers);
        }
        response.set_redirect(loopback.url("/echo"), 302);
    });
    other.start();
    const std::vector<std::pair<std::string, std::string>> callers = {{"Authorization", "Bearer secret"},
                                                                      {"Cookie", "session=1"},
                                                                      {"X-Api-Key", "key"},
                                                                      {"Accept-Language", "fr"}};
    // Lists the names in the order of callers and not in the order received, so the result can be
    // compared directly with the full list or an empty one.
    auto carried = [&](const httplib::Headers& received) {
        std::vector<std::string> names;
        for (const auto& [name, value] : callers)
            if (received.count(name)) names.push_back(name);
        return names;
    };
    const std::vector<std::string> all = {"Authorization", "Cookie", "X-Api-Key", "Accept-Language"};

    // The User-Agent names the program, not the user, and goes with every step.
    const std::string agent = "Quillmere/0.1 (vocabulary app)";
    auto agentOf = [](const httplib::Headers& received) -> std::optional<std::string> {
        auto found = received.find("User-Agent");
        if (found == received.end()) return std::nullopt;
        return found->second;
    };

    // The same host keeps them.
    HTTPRequest request = redirectedTo(loopback.url("/echo"));
    request.headers = callers;
    // Written in lower case here, while agentOf looks for "User-Agent": the exception for this
    // header must not depend on how the caller spells it.
    request.headers.emplace_back("user-agent", agent);
    EXPECT_EQ(HTTP::send(request).body, "echo:");
    // The request went from /to to /echo on the same server, so lastHeaders was overwritten by the
    // second step and shows what survived the redirect.
    EXPECT_EQ(carried(lastHeaders), all);
    EXPECT_EQ(agentOf(lastHeaders), agent);

    // Another host gets none, though the first address got them all.
    request.url = redirectedTo(other.url("/echo")).url;
    EXPECT_EQ(HTTP::send(request).body, "other");
    // Here /echo was reached on the other server, so lastHeaders still holds what /to received:
    // the first step carried the full set.
    EXPECT_EQ(carried(lastHeaders), all);
    ASSERT_EQ(otherReceived.size(), 1u);
    EXPECT_EQ(carried(otherReceived[0]), std::vector<std::string>{});
    EXPECT_EQ(agentOf(otherReceived[0]), agent);

    // Nor do they come back when the other host sends the request home: it could pick any path there.
    request.url = redirectedTo(other.url("/back")).url;
    // Three steps: /to here, /back on the other server, /echo here again. lastHeaders therefore
    // describes the last step, back at the first host, where the headers must stay absent.
    EXPECT_EQ(HTTP::send(request).body, "echo:");
    ASSERT_EQ(otherReceived.size(), 2u);
    EXPECT_EQ(carried(otherReceived[1]), std::vector<std::string>{});
    EXPECT_EQ(carried(lastHeaders), std::vector<std::string>{});
    EXPECT_EQ(agentOf(otherReceived[1]), agent);
    EXPECT_EQ(agentOf(lastHeaders), agent);
}

TEST_F(HTTPLoopbackTests, ARedirectToAnAddressWithSpacesOrAccentsIsFollowedEncoded) {
    std::vector<std::string> reached; // raw request targets
    testing::LoopbackServer other;
    other.server.Get("/to", [](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(request.get_param_value("to"), 302);
    });
    // Takes any path that /to does not, because httplib tries its routes in the order of
    // registration. The first request of each case is therefore not recorded in reached.
    other.server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            // The target as it stood in the request line. The parsed path would already be decoded
            // and could not show whether the client had encoded it.
            reached.push_back(request.target);
        }
        response.set_content("found", "text/plain");
    });
    other.start();
    // Pairs the address in the redirect with the target expected on the wire. "/a b" has no host
    // and is resolved against the server that sent it. In "/50% off" the percent sign is not
    // followed by two hex digits, so it is a plain character and becomes %25.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a b", "/a%20b"},
        {other.url("/a b"), "/a%20b"},
        {other.url("/caf\xC3\xA9 au lait.txt"), "/caf%C3%A9%20au%20lait.txt"},
        {other.url("/50% off?q=a b"), "/50%25%20off?q=a%20b"},
    };
    for (const auto& [to, target] : cases) {
        HTTPRequest request = get("/");
        // Encoded once for the query, so the handler reads back the plain text with its spaces and
        // accents and redirects to that.
        request.url = *HTTP::withQuery(other.url("/to"), {{"to", to}});
        request.followsRedirects = true;
        {
            std::lock_guard lock(mutex);
            reached.clear();
        }
        try {
            EXPECT_EQ(HTTP::send(request).body, "found") << to;
        } catch (const HTTP::Failure& failure) {
            ADD_FAILURE() << to << ": " << failure.what();
        }
        // Held until the end of the loop's pass, while the handler's record is compared. Exactly
        // one target is expected, so a repeated request would fail as well.
        std::lock_guard lock(mutex);
        EXPECT_EQ(reached, std::vector<std::string>{target}) << to;
    }
}

TEST_F(HTTPLoopbackTests, EachRedirectStepIsCheckedByTheRequestsRule) {
    std::atomic<int> otherRequests{0};
    testing::LoopbackServer other;
    other.server.Get("/echo", [&](const httplib::Request&, httplib::Response& response) {
        ++otherRequests;
        response.set_content("other", "text/plain");
    });
    other.start();

    std::vector<std::string> asked;
    HTTPRequest request = get("/permanent"); // 308 to /moved, then 302 to /echo
    request.followsRedirects = true;
    request.acceptsRedirect = [&](const std::string& target) {
        asked.push_back(target);
        // The slash after the address matters: without it, an address ending in port 4312 would
        // also match one on port 43120.
        return target.starts_with(loopback.address() + "/");
    };
    EXPECT_EQ(HTTP::send(request).body, "echo:");
    // The rule is asked once for each redirect, in order and with the full address. The address
    // the request started from is not put to it.
    EXPECT_EQ(asked, (std::vector<std::string>{loopback.url("/moved"), loopback.url("/echo")}));

    HTTPRequest refused = redirectedTo(other.url("/echo"));
    refused.acceptsRedirect = request.acceptsRedirect;
    EXPECT_EQ(failureOf(refused), Kind::failed);
    // The refusal comes before the other server is contacted, not after its answer.
    EXPECT_EQ(otherRequests.load(), 0);
}

// Calls HTTP::redirected directly, without a server, so hosts, ports and schemes that the loopback
// tests cannot offer can be covered. Each row gives one request and one redirect, and either the
// next request or a refusal.
TEST(HTTPRedirectTests, TheNextStepKeepsToTheRulesOfTheFirst) {
    struct Case {
        std::string from;
        std::string method;
        std::string body;
        int status;
        std::string to;
        // The next request's method, and whether it keeps the body and the caller's headers; none: refused.
        std::optional<std::tuple<std::string, bool, bool>> next;
    };
    using Next = std::tuple<std::string, bool, bool>;
    const std::vector<Case> cases = {
        {"https://a.test/x", "GET", "", 302, "https://a.test/y", Next{"GET", true, true}},
        {"https://a.test/x", "GET", "", 301, "https://a.test:443/y", Next{"GET", true, true}},
        {"https://a.test/x", "GET", "", 302, "https://A.TEST/y", Next{"GET", true, true}},
        {"https://a.test/x", "GET", "", 302, "https://b.test/y", Next{"GET", true, false}},
        {"https://a.test/x", "GET", "", 302, "https://a.test:8443/y", Next{"GET", true, false}},
        {"http://127.0.0.1:80/x", "GET", "", 302, "http://127.0.0.1/y", Next{"GET", true, true}},
        {"http://127.0.0.1:8080/x", "GET", "", 302, "https://127.0.0.1:8080/y", Next{"GET", true, false}},
        {"http://a.test/x", "GET", "", 307, "https://a.test/y", Next{"GET", true, false}},
        // Never down to plain http, whatever the host.
        {"https://a.test/x", "GET", "", 302, "http://a.test/y", std::nullopt},
        {"https://127.0.0.1/x", "GET", "", 301, "http://127.0.0.1/y", std::nullopt},
        {"https://a.test/x", "GET", "", 308, "ftp://a.test/y", std::nullopt},
        {"https://a.test/x", "GET", "", 302, "file:///etc/passwd", std::nullopt},
        {"https://a.test/x", "GET", "", 302, "https:///y", std::nullopt},
        // A 303, or a 301 or 302 after a POST, asks for the target with a GET, without the body.
        {"https://a.test/x", "POST", "secret", 303, "https://b.test/y", Next{"GET", false, false}},
        {"https://a.test/x", "POST", "secret", 302, "https://a.test/y", Next{"GET", false, true}},
        {"https://a.test/x", "POST", "secret", 301, "https://a.test/y", Next{"GET", false, true}},
        {"https://a.test/x", "HEAD", "", 303, "https://a.test/y", Next{"HEAD", true, true}},
        {"https://a.test/x", "PUT", "data", 303, "https://a.test/y", Next{"GET", false, true}},
        // 307 and 308 repeat the request; its body goes to the first host only.
        {"https://a.test/x", "POST", "secret", 307, "https://a.test/y", Next{"POST", true, true}},
        {"https://a.test/x", "PUT", "data", 308, "https://a.test/y", Next{"PUT", true, true}},
        {"https://a.test/x", "POST", "secret", 307, "https://b.test/y", std::nullopt},
        {"https://a.test/x", "PUT", "data", 302, "https://b.test/y", std::nullopt},
        {"https://a.test/x", "POST", "", 307, "https://b.test/y", Next{"POST", true, false}},
    };
    for (const auto& c : cases) {
        HTTPRequest request;
        request.url = c.from;
        request.method = c.method;
        request.body = c.body;
        request.headers = {{"X-Api-Key", "key"}, {"Content-Type", "application/json"}};
        request.timeout = 7;
        request.followsRedirects = true;
        request.maximumBodySize = 99;
        const std::string label = c.method + " " + c.from + " " + std::to_string(c.status) + " " + c.to;
        try {
            HTTPRequest next = HTTP::redirected(request, c.status, c.to);
            // Must come before the dereference below. It also catches a redirect that was accepted
            // although the table expects a refusal.
            ASSERT_TRUE(c.next) << label;
            const auto& [method, keepsBody, keepsHeaders] = *c.next;
            EXPECT_EQ(next.url, c.to) << label;
            EXPECT_EQ(next.method, method) << label;
            EXPECT_EQ(next.body, keepsBody ? c.body : "") << label;
            const std::vector<std::pair<std::string, std::string>> noHeaders;
            // When the body is dropped, Content-Type has nothing left to describe and goes with
            // it, while the other header stays. This is the result for a POST answered by 302 on
            // the same host.
            const std::vector<std::pair<std::string, std::string>> withoutContent = {{"X-Api-Key", "key"}};
            EXPECT_EQ(next.headers, !keepsHeaders ? noHeaders
                                    : keepsBody   ? request.headers
                                                  : withoutContent)
                << label;
            // The limits and the permission to follow belong to the whole chain, so each step has
            // to hand them on to the next.
            EXPECT_EQ(next.timeout, 7) << label;
            EXPECT_TRUE(next.followsRedirects) << label;
            EXPECT_EQ(next.maximumBodySize, 99u) << label;
        } catch (const HTTP::Failure& failure) {
            // A refusal is right only for rows without a next request; for the others the message
            // says why the target was turned down.
            EXPECT_FALSE(c.next) << label << ": " << failure.what();
            EXPECT_EQ(failure.kind, Kind::failed) << label;
        }
    }

    // The request's own rule is asked about the target, and carried on to the next step.
    HTTPRequest ruled;
    ruled.url = "https://a.test/x";
    ruled.followsRedirects = true;
    ruled.acceptsRedirect = [](const std::string& target) { return target.starts_with("https://a.test/"); };
    const HTTPRequest next = HTTP::redirected(ruled, 302, "https://a.test/y");
    ASSERT_TRUE(next.acceptsRedirect);
    // The same step without a rule is allowed, as the table shows for a GET from a.test to b.test.
    // The exception can therefore only come from the rule that the first step carried over.
    EXPECT_THROW(HTTP::redirected(next, 302, "https://b.test/y"), HTTP::Failure);
}

TEST(HTTPRedirectTests, ATargetIsEncodedAsBrowsersDoBeforeAnyRuleIsApplied) {
    // From https://a.test/x; the next URL, none when the target is refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://a.test/a b", "https://a.test/a%20b"},
        {"https://b.test/caf\xC3\xA9 au lait.txt", "https://b.test/caf%C3%A9%20au%20lait.txt"},
        {"https://a.test/100% sure?q=\"a b\"#top", "https://a.test/100%25%20sure?q=%22a%20b%22#top"},
        {"https://a.test/%41 b", "https://a.test/%41%20b"},
        {"https://a.test/y", "https://a.test/y"},
        {"http://a.test/a b", std::nullopt},
        {"ftp://a.test/a b", std::nullopt},
        {"https:///a b", std::nullopt},
        {"https://c.test/a b", std::nullopt}, // refused by the request's rule
    };
    for (const auto& [to, expected] : cases) {
        HTTPRequest request;
        request.url = "https://a.test/x";
        request.followsRedirects = true;
        std::vector<std::string> asked;
        // Records what it is asked before answering, so the test can see which form of the address
        // the rule was given.
        request.acceptsRedirect = [&](const std::string& target) {
            asked.push_back(target);
            return !target.starts_with("https://c.test/");
        };
        try {
            const HTTPRequest next = HTTP::redirected(request, 302, to);
            // Comparing with an optional also covers a missing refusal: if none was expected but a
            // request came back, the two are unequal.
            EXPECT_EQ(next.url, expected) << to;
            // Asked exactly once, with the encoded address that will be requested. A rule shown a
            // different spelling could allow one address and have another fetched.
            EXPECT_EQ(asked, std::vector<std::string>{next.url}) << to;
        } catch (const HTTP::Failure& failure) {
            EXPECT_EQ(expected, std::nullopt) << to << ": " << failure.what();
            EXPECT_EQ(failure.kind, Kind::failed) << to;
        }
    }
}

TEST(HTTPRedirectTests, TheUserAgentAloneGoesToAnotherOrigin) {
    // Odd capitals on purpose: the header must be recognised whatever its case, and passed on with
    // the caller's spelling.
    const std::pair<std::string, std::string> agent{"user-AGENT", "Quillmere/0.1 (vocabulary app)"};
    HTTPRequest request;
    request.url = "http://a.test/x";
    request.method = "POST";
    request.body = "{}";
    request.headers = {{"Authorization", "Bearer t"}, agent, {"Content-Type", "application/json"}};
    request.followsRedirects = true;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Each step from the one before: the upgrade to https on the same host is another origin already.
    const std::vector<std::tuple<int, std::string, Headers>> steps = {
        {303, "http://a.test/y", {{"Authorization", "Bearer t"}, agent}},
        {302, "https://a.test/y", {agent}},
        {307, "https://b.test/z", {agent}},
        {308, "https://a.test/x", {agent}},
    };
    for (const auto& [status, to, headers] : steps) {
        // Each result is the input of the next step, so what one step drops is lost to the rest.
        // Authorization goes at the change to https and is still gone in the last step, which
        // returns to a.test. The 303 had already turned the POST into a GET and removed
        // Content-Type.
        request = HTTP::redirected(request, status, to);
        EXPECT_EQ(request.headers, headers) << to;
    }
}

TEST(HTTPRedirectTests, OriginsCompareSchemeHostAndPort) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"https://a.test/x", "https://a.test/y?z", true},
        {"https://a.test/x", "https://A.Test:443/", true},
        {"http://[::1]:80/", "http://[::1]/", true},
        {"https://a.test/", "http://a.test/", false},
        {"https://a.test/", "https://a.test:444/", false},
        {"https://a.test/", "https://b.test/", false},
        {"http://127.0.0.1:1/", "http://localhost:1/", false},
        {"https://a.test/", "not a url", false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(HTTP::isSameOrigin(a, b), same) << a << " " << b;
        // Asked the other way round too, since the answer must not depend on which address comes
        // first.
        EXPECT_EQ(HTTP::isSameOrigin(b, a), same) << b << " " << a;
    }
}

TEST_F(HTTPLoopbackTests, CancellationStopsARequestMidBody) {
    std::stop_source source;
    auto running =
        std::async(std::launch::async, [&] { return failureOf(get("/stalls"), source.get_token()); });
    std::this_thread::sleep_for(300ms); // the first part has arrived by now
    const auto stopped = Clock::now();
    source.request_stop();
    // A bounded wait, so a cancellation that is ignored is reported here and get() below is not
    // left to block.
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(running.get(), Kind::cancelled);
    // Far below both the 5 s idle time-out and the 4 s the handler waits, so neither of those can
    // have ended the request.
    EXPECT_LT(Clock::now() - stopped, 500ms);
}

// The stop is requested before the call, so send has to look at the token before it contacts the
// server; the counter shows that nothing arrived.
TEST_F(HTTPLoopbackTests, AStoppedTokenSendsNothing) {
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(failureOf(get("/echo"), source.get_token()), Kind::cancelled);
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(HTTPLoopbackTests, BodiesOverTheCapFail) {
    // The three ways a body can exceed the cap: with its length announced, in chunks without a
    // total, and compressed. The gzip body is small on the wire, so it fails under the cap of 1000
    // only if the decoded bytes, 3003 of them, are counted. A cap of 4000 lets the three pass.
    for (const char* path : {"/large", "/large-chunked", "/gzip"}) {
        HTTPRequest request = get(path);
        request.maximumBodySize = 1000;
        EXPECT_EQ(failureOf(request), Kind::bodyTooLarge) << path;
        request.maximumBodySize = 4000;
        EXPECT_EQ(failureOf(request), std::nullopt) << path;
    }
}

TEST_F(HTTPLoopbackTests, CompressedBodiesArriveDecoded) {
    HTTPResponse response = HTTP::send(get("/gzip"));
    // The different ending shows that the last decoded bytes arrive as well and that the body is
    // not cut off within the run of equal letters.
    EXPECT_EQ(response.body, std::string(3000, 'z') + "end");
}

TEST_F(HTTPLoopbackTests, RequestsThatCouldSplitOrLeaveHTTPAreRefusedBeforeSending) {
    auto withHeader = [&](std::string name, std::string value) {
        HTTPRequest request = get("/echo");
        request.headers = {{std::move(name), std::move(value)}};
        return request;
    };
    auto withURL = [&](std::string url) {
        HTTPRequest request = get("/echo");
        request.url = std::move(url);
        return request;
    };
    auto withMethod = [&](std::string method) {
        HTTPRequest request = get("/echo");
        request.method = std::move(method);
        return request;
    };
    // A carriage return or line feed in a header value or method would start a new line in the
    // request, so each is refused alone as well as in a pair. A scheme other than http or https is
    // an invalidRequest when the caller gives it; as the target of a redirect it is reported as
    // failed.
    const std::vector<HTTPRequest> refused = {
        withHeader("X-Session", "abc\r\nX-Evil: 1"),
        withHeader("X-Session", "abc\ndef"),
        withHeader("X-Session", "abc\rdef"),
        withHeader("X-Bad Name", "1"),
        withHeader("", "1"),
        withURL("ftp://127.0.0.1/x"),
        withURL("file:///etc/passwd"),
        withURL("not a url"),
        withURL(""),
        withMethod("GET /other HTTP/1.1\r\n"),
        withMethod(""),
    };
    for (const auto& request : refused)
        EXPECT_EQ(failureOf(request), Kind::invalidRequest) << request.url;
    // Counted ahead of routing, so a request that got out in a mangled form and matched no route
    // would still show up here.
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(HTTPLoopbackTests, ARefusedConnectionIsAFailure) {
    HTTPRequest request;
    {
        // Started just to obtain a port that was free. At the end of the block the server is gone
        // and nothing listens on that port, so the connection is refused.
        testing::LoopbackServer closed;
        closed.start();
        request.url = closed.url("/");
    }
    request.timeout = 2;
    // A refused connection is reported as failed, not as a time-out.
    EXPECT_EQ(failureOf(request), Kind::failed);
}

TEST(HTTPConnectionTests, RequestsOfOneThreadReuseTheirConnection) {
    std::mutex mutex;
    std::vector<int> clientPorts;
    testing::LoopbackServer loopback(true);
    loopback.server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        // The port on the client's side belongs to one connection, so requests that arrive from
        // the same port came over the same connection.
        clientPorts.push_back(request.remote_port);
        response.set_content("ok", "text/plain");
    });
    loopback.start();
    // On a thread of its own, whose connections close when it ends.
    std::thread([&] {
        HTTPRequest request;
        request.url = loopback.url("/");
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(HTTP::send(request).status, 200);
    }).join();
    // The client thread has been joined and its five responses received, so the handlers have
    // already recorded their ports.
    ASSERT_EQ(clientPorts.size(), 5u);
    // Five equal ports collapse into one element of the set; a new connection for one of the
    // requests would add a second.
    EXPECT_EQ(std::set<int>(clientPorts.begin(), clientPorts.end()).size(), 1u);
}

TEST_F(HTTPLoopbackTests, ConcurrentThreadsShareNothingUnsafely) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // Four threads with ten requests each, 40 in total. A status other than 200 lowers the count,
    // while an HTTP::Failure that escapes a std::thread ends the whole program.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (HTTP::send(get("/echo")).status == 200) ++good;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), 40);
}

TEST(HTTPEncodingTests, PathSegmentsKeepOnlyASCIILettersAndDigits) {
    // Stricter than a URL requires: even - . _ and ~ are escaped here, unlike in query values.
    // Text beyond ASCII is escaped byte by byte in UTF-8, after composing it, so that both
    // spellings of the accented word lead to the same address.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"run", "run"},
        {"Run42", "Run42"},
        {"ice cream", "ice%20cream"},
        {"don't", "don%27t"},
        {"?#%/", "%3F%23%25%2F"},
        {"a-b.c_d~e", "a%2Db%2Ec%5Fd%7Ee"},
        {"caf\xC3\xA9", "caf%C3%A9"},  // NFC
        {"cafe\xCC\x81", "caf%C3%A9"}, // NFD encodes as its NFC form
        {"\xD0\xBA\xD1\x82\xD0\xBE", "%D0%BA%D1%82%D0%BE"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(HTTP::encodedPathSegment(text), encoded) << text;
}

TEST(HTTPEncodingTests, QueryValuesKeepTheUnreservedCharacters) {
    // A space becomes %20 and not a plus sign, and a real plus sign becomes %2B, so a server that
    // reads + as a space still gets the right text.
    EXPECT_EQ(HTTP::encodedQueryValue("title:\"A & B\"=c+d"), "title%3A%22A%20%26%20B%22%3Dc%2Bd");
    EXPECT_EQ(HTTP::encodedQueryValue("a-b.c_d~e"), "a-b.c_d~e");
    EXPECT_EQ(HTTP::encodedQueryValue("%41"), "%2541"); // encoded once, never decoded first

    // The first parameter is introduced by ? here. In the next case the address already has a
    // query, so & is used and the existing part stays untouched.
    EXPECT_EQ(HTTP::withQuery("https://openlibrary.org/search.json", {{"q", "a b"}, {"limit", "24"}}),
              "https://openlibrary.org/search.json?q=a%20b&limit=24");
    EXPECT_EQ(HTTP::withQuery("https://example.org/s?x=1", {{"query", "&"}}),
              "https://example.org/s?x=1&query=%26");
    // An address with another scheme, or with none, gives no value instead of an exception, so
    // callers have to check the result before using it.
    EXPECT_EQ(HTTP::withQuery("ftp://example.org/", {{"q", "a"}}), std::nullopt);
    EXPECT_EQ(HTTP::withQuery("example.org", {{"q", "a"}}), std::nullopt);
}

TEST(HTTPEncodingTests, ParsesURLParts) {
    // The scheme comes back in lower case, the IPv6 address without its brackets and the query
    // without its question mark.
    auto parts = HTTP::parseURL("HTTP://[::1]:8080/api/v2?x=1");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "http");
    EXPECT_EQ(parts->host, "::1");
    EXPECT_EQ(parts->port, "8080");
    EXPECT_EQ(parts->path, "/api/v2");
    EXPECT_EQ(parts->query, "x=1");

    parts = HTTP::parseURL("https://LocalHost/");
    ASSERT_TRUE(parts);
    // A port that is not written stays absent and is not filled in with 443. In the same way, an
    // absent query is none and not an empty string.
    EXPECT_EQ(parts->port, std::nullopt);
    EXPECT_EQ(parts->query, std::nullopt);

    // Parsing accepts other schemes. Turning them away is left to the functions that send or
    // extend an address, so a successful parse does not mean that it can be requested.
    EXPECT_TRUE(HTTP::parseURL("ftp://example.org/x"));
    // Refused are empty text, text without a scheme, a space within the host, a port above 65535
    // and a port that is not a number.
    for (const char* bad :
         {"", "no scheme", "https://exa mple.org/", "https://host:99999/", "https://host:abc/"})
        EXPECT_FALSE(HTTP::parseURL(bad)) << bad;
}

} // namespace
} // namespace quillmere
