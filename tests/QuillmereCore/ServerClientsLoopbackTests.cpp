// The server clients over the real transport, against servers on 127.0.0.1 that record what arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackServer.hpp"
#include "QuillmereCore/FamilyClient.hpp"
#include "QuillmereCore/PairingClient.hpp"
#include "QuillmereCore/SessionClient.hpp"
#include "QuillmereCore/SyncClient.hpp"
#include "ServerFakes.hpp"
#include "TestDates.hpp"

using namespace quillmere;

namespace {

struct Recorded {
    std::string method, target, body;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? "<none>" : found->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// A loopback server that records every request and answers each with the reply set last.
class RecordingServer {
  public:
    RecordingServer() {
        // Route handlers, not the pre-routing one: the body has been read by the time they run.
        auto record = [this](const httplib::Request& request, httplib::Response& response) {
            // Handlers run on the server's threads while the test calls answer and requests from
            // its own, so the three share this lock.
            std::lock_guard lock(mutex_);
            requests_.push_back({request.method, request.target, request.body, request.headers});
            response.status = status_;
            for (const auto& [name, value] : headers_)
                response.set_header(name, value);
            response.set_content(body_, "application/json");
        };
        // The pattern accepts any path, so a request to a wrong address is recorded and shows up
        // in the target check. Other methods, such as PUT, have no handler here and would not be
        // recorded.
        loopback_.server.Get(".*", record);
        loopback_.server.Post(".*", record);
        loopback_.server.Delete(".*", record);
        // Start only after the handlers are in place, as requests may arrive from this moment on.
        loopback_.start();
    }
    // The reply stays in force until the next call, so set it before the request it is meant for.
    // Until the first call the server answers 200 with no content.
    void answer(int status, std::string body, httplib::Headers headers = {}) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        headers_ = std::move(headers);
    }
    // Returns a copy made under the lock, so a test can read it while the server is still running.
    std::vector<Recorded> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string address(const std::string& path = "/api") const { return loopback_.url(path); }

  private:
    std::mutex mutex_;
    std::vector<Recorded> requests_;
    int status_ = 200;
    std::string body_;
    httplib::Headers headers_;
    quillmere::testing::LoopbackServer loopback_; // last: stopped before the state its handler uses goes
};

// A bare TCP server for one connection: keeps the request's head as it came and sends fixed bytes back.
class RawServer {
  public:
    // The port is left at zero, which makes the system pick a free one, and getsockname then reads
    // it back. The socket is listening before the thread starts, so a client that connects early
    // waits in the queue and is not turned away.
    explicit RawServer(std::string reply)
        : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback socket");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes an accept that is still waiting because no client ever
    // came; without it the join could hang. The descriptor is closed only after the join, when the
    // thread no longer uses it.
    ~RawServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }
    // Waits until the connection has been served, which makes head_ readable without a lock. Call
    // it after the client has made its request, or it blocks with nothing to wake it.
    std::string head() {
        thread_.join();
        // The destructor joins thread_ without asking, and joining a finished, already joined
        // thread throws. An empty thread keeps that join valid.
        thread_ = std::thread([] {});
        return head_;
    }

  private:
    void serve() {
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Accept fails when the destructor shuts the listener down before anyone has connected.
        if (connection < 0) return;
        // Five seconds without data end the reading, so a stalled client cannot hang the test. The
        // reply is still sent after that.
        timeval wait{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[4096];
        // Bounded: the head of a request from these clients is far below this.
        while (head_.find("\r\n\r\n") == std::string::npos && head_.size() < (1 << 16)) {
            // The head may arrive in several pieces, so reading goes on until the blank line that
            // ends it. The last piece may already hold the start of the body.
            auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            head_.append(buffer, static_cast<std::size_t>(got));
        }
        ::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }
    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

// The caller names the failure type and the call is deduced. The type needs a notConfigured
// factory, which supplies the return value once the test has been marked as failed.
template <typename Failure, typename Call> Failure failureOf(Call&& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "the call succeeded";
    return Failure::notConfigured();
}

// The first field is what the tests expect to find in the X-Quillmere-Session header.
const AccountSession::Token session{"tok-123", "user-1", Date::fromSecondsSince1970(2'000'000'000)};

} // namespace

TEST(ServerClientsLoopback, SignInAndDeletionArriveAsBuilt) {
    RecordingServer server;
    // The blanks around the code are deliberate: the header checked below is "Bearer code", so
    // make has to trim it.
    auto client = *SessionClient::make(server.address(), std::string(" code "), HTTP::send);
    // The half second in the expiry must survive the parsing, as the comparison below includes it.
    server.answer(200, R"({"token":"t-1","userID":"u-1","expiresAt":1700000000.5})");
    auto token = client.signIn("id-\xC3\xA9", "INSTALL");
    EXPECT_EQ(token, (AccountSession::Token{"t-1", "u-1", Date::fromSecondsSince1970(1700000000.5)}));
    // Deletion has to accept a 204 without any content as success.
    server.answer(204, "");
    client.deleteAccount(session);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/session");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer code");
    // There is no session yet at sign-in, and the install value travels in the body and not as a
    // header.
    EXPECT_FALSE(requests[0].has("X-Quillmere-Session"));
    EXPECT_FALSE(requests[0].has("X-Quillmere-Install"));
    // Comparing the whole text fixes the order of the keys and shows that the accented letter goes
    // out as UTF-8 bytes, not as an escape.
    EXPECT_EQ(requests[0].body,
              "{\"provider\":\"apple\",\"identityToken\":\"id-\xC3\xA9\",\"install\":\"INSTALL\"}");
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].target, "/api/account");
    EXPECT_EQ(requests[1].header("X-Quillmere-Session"), "tok-123");
    EXPECT_FALSE(requests[1].has("Content-Type"));
    EXPECT_EQ(requests[1].body, "");
}

TEST(ServerClientsLoopback, SyncExchangeRoundTrip) {
    RecordingServer server;
    // The trailing slash is there to show that joining gives "/api/sync" and not a doubled slash.
    auto client = *SyncClient::make(server.address("/api/"), std::nullopt, HTTP::send);
    Date at = utc(2026, 2, 3, 4, 5, 6);
    // One live record and one tombstone, used both as the changes sent and as the records
    // returned, so encoding and decoding are checked with the same data.
    std::vector<SyncRecord> changes{{SyncRecord::Kind::book, "shelf", at, false,
                                     SyncRecord::Book{"Shelf \xE2\x80\x94 one", std::nullopt, at}},
                                    SyncRecord::tombstone(SyncRecord::Kind::word, "gone", at)};
    // The cursor is 2^53 + 1, the first whole number a double cannot hold. Reading it through a
    // double would give 9007199254740992 and fail the comparison.
    server.answer(200, R"({"cursor":9007199254740993,"records":)" + SyncRecord::encode(changes) +
                           R"(,"more":true})");
    auto result = client.exchange(12, changes, session);
    EXPECT_EQ(result, (SyncClient::Result{9007199254740993, changes, true}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/sync");
    EXPECT_EQ(requests[0].header("X-Quillmere-Session"), "tok-123");
    EXPECT_FALSE(requests[0].has("Authorization"));
    EXPECT_EQ(requests[0].body, R"({"since":12,"changes":)" + SyncRecord::encode(changes) + "}");

    // The server's own error text has to reach the caller inside the refusal.
    server.answer(500, R"({"error":"Disk full"})");
    EXPECT_EQ(failureOf<SyncClient::Failure>([&] { client.exchange(0, {}, session); }),
              SyncClient::Failure::refused("Disk full"));
}

TEST(ServerClientsLoopback, LinkingPathsKeepTheirExactEncoding) {
    RecordingServer server;
    auto client = *FamilyClient::make(server.address(), std::nullopt, HTTP::send);
    server.answer(204, "");
    // Dots and slashes in an id are percent-encoded, so any id stays a single path segment. Sent
    // as they are, the dots of the second id could lead out of the family path to another address.
    client.remove("k3j9.back", session);
    client.remove("../../account", session);
    server.answer(200, R"({"sending":[],"receiving":[{"id":"k3j9.back","label":"Ann","since":86400000}]})");
    auto links = client.links(session);
    ASSERT_EQ(links.receiving.size(), 1u);
    // The connection is the id without its ".back" ending.
    EXPECT_EQ(links.receiving[0].connection, "k3j9");
    server.answer(200, R"({"code":"c","display":"ABCD","expiresInSeconds":60})");
    auto pairing = *PairingClient::make(server.address(), std::nullopt, HTTP::send);
    // The reply gives a lifetime and not a moment: 60 seconds added to the time passed in make one
    // minute past midnight.
    EXPECT_EQ(pairing.requestCode(session, utc(2026, 1, 1)).expiresAt, utc(2026, 1, 1, 0, 1));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].target, "/api/family/k3j9%2Eback?connection=1");
    EXPECT_EQ(requests[1].target, "/api/family/%2E%2E%2F%2E%2E%2Faccount?connection=1");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/api/family");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[3].target, "/api/pair");
    EXPECT_EQ(requests[3].body, "{}");
}

TEST(ServerClientsLoopback, ARedirectIsARefusalAndIsNeverFollowed) {
    RecordingServer server;
    auto client = *PairingClient::make(server.address(), std::nullopt, HTTP::send);
    // The redirect points back at the recording server, so following it would show up as a second
    // request. The reply has no content, which is why the refusal carries the client's own
    // wording.
    server.answer(302, "", {{"Location", server.address("/elsewhere")}});
    EXPECT_EQ(failureOf<PairingClient::Failure>([&] { client.requestCode(session, Date()); }),
              PairingClient::Failure::refused("Couldn't get a code just now."));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/pair");
}

TEST(ServerClientsLoopback, HeadersGoOutInOrderAndAnEmptySessionIsStillSent) {
    // The raw server is needed because httplib sorts headers into a map, which loses the order
    // they were sent in.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    auto client = *FamilyClient::make(server.address(), std::string("code"), HTTP::send);
    client.join("C", std::nullopt, AccountSession::Token{"", "u", Date()});
    std::string head = server.head();
    // Each search starts with the line break before the name, so it matches a header line and not
    // the same text inside some value.
    auto type = head.find("\r\nContent-Type: application/json\r\n");
    auto sessionHeader = head.find("\r\nX-Quillmere-Session:");
    auto authorization = head.find("\r\nAuthorization: Bearer code\r\n");
    ASSERT_NE(type, std::string::npos) << head;
    ASSERT_NE(sessionHeader, std::string::npos) << head;
    ASSERT_NE(authorization, std::string::npos) << head;
    EXPECT_LT(type, sessionHeader);
    EXPECT_LT(sessionHeader, authorization);
    EXPECT_EQ(head.find("X-Quillmere-Install"), std::string::npos);
}

TEST(ServerClientsLoopback, AReplyWithoutAStatusLineIsATransportFailure) {
    // The bytes are a well-formed sign-in reply, but without an HTTP status line, so the failure
    // must come from the transport and the JSON must not be accepted.
    RawServer server("{\"token\":\"t\",\"userID\":\"u\",\"expiresAt\":1}\n");
    auto client = *SessionClient::make(server.address(), std::nullopt, HTTP::send);
    auto failure = failureOf<SessionClient::Failure>([&] { client.signIn("i", "n"); });
    EXPECT_EQ(failure.kind, SessionClient::Failure::Kind::transport);
    // The wording comes from below the client, so the test asks only that there is some.
    EXPECT_FALSE(failure.text.empty());
}

TEST(ServerClientsLoopback, ASessionWithALineBreakNeverLeaves) {
    RecordingServer server;
    auto client = *SyncClient::make(server.address(), std::nullopt, HTTP::send);
    // Written out as it is, this token would end its own header and add a second one, X-Admin, to
    // the request.
    AccountSession::Token forged{"tok\r\nX-Admin: 1", "u", Date()};
    EXPECT_EQ(failureOf<SyncClient::Failure>([&] { client.exchange(0, {}, forged); }).kind,
              SyncClient::Failure::Kind::transport);
    // The empty list shows that the call failed before a request went out and not because the
    // server turned it down.
    EXPECT_TRUE(server.requests().empty());
}

TEST(ServerClientsLoopback, ACancelledCallIsATransportFailure) {
    RecordingServer server;
    auto client = *SyncClient::make(server.address(), std::nullopt, HTTP::send);
    std::stop_source stop;
    // The stop is requested before the call begins, so the result does not depend on timing.
    // Whether a request still reached the server is not checked.
    stop.request_stop();
    EXPECT_EQ(failureOf<SyncClient::Failure>([&] { client.exchange(0, {}, session, stop.get_token()); }).kind,
              SyncClient::Failure::Kind::transport);
}
