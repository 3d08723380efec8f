#include "QuillmereCore/HTTP.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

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
    try {
        HTTP::send(request, stop);
        return std::nullopt;
    } catch (const HTTP::Failure& failure) {
        EXPECT_NE(std::string(failure.what()), "");
        return failure.kind;
    }
}

std::string gzipped(const std::string& text) {
    std::string out;
    httplib::detail::gzip_compressor compressor;
    compressor.compress(text.data(), text.size(), true, [&](const char* data, size_t size) {
        out.append(data, size);
        return true;
    });
    return out;
}

// Accepts one connection on 127.0.0.1 and keeps the raw bytes of the request head it receives.
class RawRequestCapture {
  public:
    RawRequestCapture() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            char buffer[4096];
            while (head_.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                head_.append(buffer, static_cast<size_t>(got));
            }
            const char reply[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            (void)!::send(connection, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(connection);
        });
    }
    ~RawRequestCapture() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/raw"; }
    // The request head, once the reply has gone out.
    const std::string& head() {
        if (thread_.joinable()) thread_.join();
        return head_;
    }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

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
    const auto empty = head.find("\r\nX-Empty:\r\n");
    const auto authorization = head.find("\r\nAuthorization: Bearer t\r\n");
    const auto install = head.find("\r\nX-Quillmere-Install: ABC\r\n");
    ASSERT_NE(type, std::string::npos) << head;
    ASSERT_NE(empty, std::string::npos) << head;
    ASSERT_NE(authorization, std::string::npos) << head;
    ASSERT_NE(install, std::string::npos) << head;
    EXPECT_LT(type, empty);
    EXPECT_LT(empty, authorization);
    EXPECT_LT(authorization, install);
    EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
}

class HTTPLoopbackTests : public ::testing::Test {
  protected:
    testing::LoopbackServer loopback;
    std::atomic<int> requests{0};
    std::mutex mutex;
    httplib::Headers lastHeaders;
    std::string lastBody, lastMethod;

    void SetUp() override {
        auto& s = loopback.server;
        // Counted before the answer goes out, so a test reading the count after its request sees it.
        s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests;
            return httplib::Server::HandlerResponse::Unhandled;
        });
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
        s.Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(loopback.url("/echo"), 302);
        });
        s.Get("/permanent", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(loopback.url("/moved"), 308);
        });
        s.Get("/loop", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(loopback.url("/loop"), 301);
        });
        s.Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("ftp://127.0.0.1/file", 302);
        });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd", 307);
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
                                                      std::this_thread::sleep_for(250ms);
                                                      sink.write("x", 1);
                                                      return true;
                                                  });
        });
        s.Get("/stalls", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [this](size_t offset, httplib::DataSink& sink) {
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
        s.Get("/gzip", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Encoding", "gzip");
            response.set_content(gzipped(std::string(3000, 'z') + "end"), "application/octet-stream");
        });
        loopback.start();
    }

    HTTPRequest get(std::string_view path) const {
        HTTPRequest request;
        request.url = loopback.url(path);
        request.timeout = 5;
        return request;
    }

    std::optional<std::string> header(const std::string& name) {
        std::lock_guard lock(mutex);
        auto found = lastHeaders.find(name);
        if (found == lastHeaders.end()) return std::nullopt;
        return found->second;
    }
};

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
    EXPECT_EQ(header("Content-Length"), "0");

    request.method = "DELETE";
    EXPECT_EQ(HTTP::send(request).status, 200);
    EXPECT_EQ(lastMethod, "DELETE");
}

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
    EXPECT_EQ(requests.load(), 4);
}

TEST_F(HTTPLoopbackTests, RedirectLoopsAndOtherSchemesFail) {
    HTTPRequest loop = get("/loop");
    loop.followsRedirects = true;
    EXPECT_EQ(failureOf(loop), Kind::failed);
    EXPECT_LE(requests.load(), HTTP::maximumRedirects + 1);

    for (const char* path : {"/elsewhere", "/to-file"}) {
        HTTPRequest request = get(path);
        request.followsRedirects = true;
        EXPECT_EQ(failureOf(request), Kind::failed) << path;
    }
}

TEST_F(HTTPLoopbackTests, IdleTimeOutEndsASilentRequestButNotASlowSteadyOne) {
    HTTPRequest silent = get("/silent");
    silent.timeout = 1;
    const auto start = Clock::now();
    EXPECT_EQ(failureOf(silent), Kind::timedOut);
    EXPECT_LT(Clock::now() - start, 3500ms);
    loopback.release();

    HTTPRequest trickle = get("/trickle");
    trickle.timeout = 2;
    EXPECT_EQ(HTTP::send(trickle).body, "xxxxxxxxxx");
}

TEST_F(HTTPLoopbackTests, CancellationStopsARequestMidBody) {
    std::stop_source source;
    auto running =
        std::async(std::launch::async, [&] { return failureOf(get("/stalls"), source.get_token()); });
    std::this_thread::sleep_for(300ms); // the first part has arrived by now
    const auto stopped = Clock::now();
    source.request_stop();
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(running.get(), Kind::cancelled);
    EXPECT_LT(Clock::now() - stopped, 500ms);
}

TEST_F(HTTPLoopbackTests, AStoppedTokenSendsNothing) {
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(failureOf(get("/echo"), source.get_token()), Kind::cancelled);
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(HTTPLoopbackTests, BodiesOverTheCapFail) {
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
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(HTTPLoopbackTests, ARefusedConnectionIsAFailure) {
    HTTPRequest request;
    {
        testing::LoopbackServer closed;
        closed.start();
        request.url = closed.url("/");
    }
    request.timeout = 2;
    EXPECT_EQ(failureOf(request), Kind::failed);
}

TEST(HTTPConnectionTests, RequestsOfOneThreadReuseTheirConnection) {
    testing::LoopbackServer loopback(true);
    std::mutex mutex;
    std::vector<int> clientPorts;
    loopback.server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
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
    ASSERT_EQ(clientPorts.size(), 5u);
    EXPECT_EQ(std::set<int>(clientPorts.begin(), clientPorts.end()).size(), 1u);
}

TEST_F(HTTPLoopbackTests, ConcurrentThreadsShareNothingUnsafely) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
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
    EXPECT_EQ(HTTP::encodedQueryValue("title:\"A & B\"=c+d"), "title%3A%22A%20%26%20B%22%3Dc%2Bd");
    EXPECT_EQ(HTTP::encodedQueryValue("a-b.c_d~e"), "a-b.c_d~e");
    EXPECT_EQ(HTTP::encodedQueryValue("%41"), "%2541"); // encoded once, never decoded first

    EXPECT_EQ(HTTP::withQuery("https://openlibrary.org/search.json", {{"q", "a b"}, {"limit", "24"}}),
              "https://openlibrary.org/search.json?q=a%20b&limit=24");
    EXPECT_EQ(HTTP::withQuery("https://example.org/s?x=1", {{"query", "&"}}),
              "https://example.org/s?x=1&query=%26");
    EXPECT_EQ(HTTP::withQuery("ftp://example.org/", {{"q", "a"}}), std::nullopt);
    EXPECT_EQ(HTTP::withQuery("example.org", {{"q", "a"}}), std::nullopt);
}

TEST(HTTPEncodingTests, ParsesURLParts) {
    auto parts = HTTP::parseURL("HTTP://[::1]:8080/api/v2?x=1");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "http");
    EXPECT_EQ(parts->host, "::1");
    EXPECT_EQ(parts->port, "8080");
    EXPECT_EQ(parts->path, "/api/v2");
    EXPECT_EQ(parts->query, "x=1");

    parts = HTTP::parseURL("https://LocalHost/");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->port, std::nullopt);
    EXPECT_EQ(parts->query, std::nullopt);

    EXPECT_TRUE(HTTP::parseURL("ftp://example.org/x"));
    for (const char* bad :
         {"", "no scheme", "https://exa mple.org/", "https://host:99999/", "https://host:abc/"})
        EXPECT_FALSE(HTTP::parseURL(bad)) << bad;
}

} // namespace
} // namespace quillmere
