// Host names looked up by the standard transport, against a name server that never answers.

#include "QuillmereCore/HTTP.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoopbackServer.hpp"
#include "QuillmereCore/HTTPNameLookup.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = HTTP::Failure::Kind;

// How a request ended: its failure's kind (none when it succeeded), the failure's text or else the body,
// and how long it took.
struct Outcome {
    std::optional<Kind> kind;
    std::string text;
    std::chrono::milliseconds took{};
};

Outcome outcomeOf(const HTTPRequest& request, std::stop_token stop = {}) {
    Outcome outcome;
    const auto start = Clock::now();
    try {
        outcome.text = HTTP::send(request, stop).body;
    } catch (const HTTP::Failure& failure) {
        outcome.kind = failure.kind;
        outcome.text = failure.what();
    }
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return outcome;
}

std::string encoded(const Outcome& outcome) {
    return std::to_string(outcome.kind ? static_cast<int>(*outcome.kind) : -1) + " " +
           std::to_string(outcome.took.count()) + " " + outcome.text + "\n";
}

Outcome decoded(std::istream& in) {
    Outcome outcome;
    int kind = -1;
    long took = 0;
    in >> kind >> took;
    std::getline(in >> std::ws, outcome.text);
    if (kind >= 0) outcome.kind = static_cast<Kind>(kind);
    outcome.took = std::chrono::milliseconds(took);
    return outcome;
}

// What a name server of the test's own answers to query: every name is at 127.0.0.2 (an IPv4 address, no
// IPv6 one), but names starting with "nx." have none, and those starting with "mute." get no reply.
std::optional<std::string> replyTo(const std::string& query) {
    std::string name;
    std::size_t at = 12; // past the header
    while (at < query.size() && query[at] != 0) {
        const std::size_t length = static_cast<unsigned char>(query[at]);
        if (length > 63 || at + 1 + length >= query.size()) return std::nullopt;
        name += (name.empty() ? "" : ".") + query.substr(at + 1, length);
        at += 1 + length;
    }
    at += 1 + 4; // the root label, the type and the class
    if (at > query.size()) return std::nullopt;
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.starts_with("mute.")) return std::nullopt;
    const bool known = !name.starts_with("nx.");
    const bool asksIPv4 = query[at - 4] == 0 && query[at - 3] == 1;
    std::string reply = query.substr(0, at);           // the header and the question, as asked
    reply[2] = static_cast<char>(0x81);                // a reply; recursion desired, as asked
    reply[3] = static_cast<char>(known ? 0x80 : 0x83); // recursion available; no error, or no such name
    const char counts[8] = {0, 1, 0, static_cast<char>(known && asksIPv4), 0, 0, 0, 0};
    reply.replace(4, 8, counts, 8);
    // The name (a pointer to the question's), type A, class IN, 60 seconds, four bytes.
    if (known && asksIPv4)
        reply.append("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x02", 16);
    return reply;
}

// The child's private network: its only name server is 127.0.0.1, and its /etc/hosts holds `hosts` alone.
struct PrivateNetwork {
    std::string hosts;
    bool nameServerAnswers = false; // as replyTo says; otherwise it takes every query and never answers
    // The resolver's own time-out, in seconds; longer than any request's below, so a lookup left to run
    // holds on.
    int resolverTimeOut = 3;
};

// In the child: a network and a view of /etc of its own (in a mount namespace of the child's, over a
// private tmpfs, so nothing on disk changes). An empty answer when all is in place, else why not.
std::string enter(const PrivateNetwork& network) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        auto write = [](const char* path, const std::string& text) {
            std::ofstream file(path);
            file << text;
            file.close();
            return !file.fail();
        };
        if (!write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "cannot map the user into its namespace";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);

    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &loopback) != 0)
        return std::string("loopback: ") + std::strerror(errno);
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0)
        return std::string("loopback up: ") + std::strerror(errno);

    // Never closed. A mute server never reads it: queries wait in its buffer until the child ends.
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::string("name server socket: ") + std::strerror(errno);
    if (network.nameServerAnswers)
        std::thread([server] {
            for (char buffer[512];;) {
                sockaddr_storage from{};
                socklen_t length = sizeof from;
                const ssize_t got =
                    ::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (got <= 0) continue;
                if (const auto reply = replyTo(std::string(buffer, static_cast<std::size_t>(got))))
                    ::sendto(server, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from),
                             length);
            }
        }).detach();

    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k") != 0)
        return std::string("tmpfs: ") + std::strerror(errno);
    std::ofstream("/tmp/resolv.conf")
        << "nameserver 127.0.0.1\noptions timeout:" << network.resolverTimeOut << " attempts:1\n";
    std::ofstream("/tmp/nsswitch.conf") << "hosts: files dns\n";
    std::ofstream("/tmp/hosts") << network.hosts;
    for (const char* name : {"resolv.conf", "hosts", "nsswitch.conf"}) {
        const std::string view = std::string("/tmp/") + name, file = std::string("/etc/") + name;
        if (::mount(view.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return file + ": " + std::strerror(errno);
    }
    return "";
}

// What a scenario run in a child process inside a private network wrote, or why it did not run.
struct ChildRun {
    enum class Result { ran, unavailable, broke } result;
    std::string text;
};

ChildRun inAPrivateNetwork(const PrivateNetwork& network, const std::function<std::string()>& scenario) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {ChildRun::Result::broke, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const std::string why = enter(network);
        const std::string report = why.empty() ? "ran\n" + scenario() : "unavailable\n" + why;
        (void)!::write(pipe[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    const auto deadline = Clock::now() + 20s;
    for (char buffer[4096];;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{pipe[0], POLLIN, 0};
        if (child < 0 || left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    if (child > 0) {
        ::kill(child, SIGKILL); // it has written all, or hangs
        ::waitpid(child, nullptr, 0);
    }
    if (report.starts_with("ran\n")) return {ChildRun::Result::ran, report.substr(4)};
    if (report.starts_with("unavailable\n")) return {ChildRun::Result::unavailable, report.substr(12)};
    return {ChildRun::Result::broke, "the child process gave no report within 20 seconds"};
}

TEST(HTTPNameLookupTests, ANameServerThatNeverAnswersHoldsNoRequestPastItsTimeOutOrItsStop) {
    const ChildRun run = inAPrivateNetwork({}, [] {
        HTTPRequest request;
        request.url = "http://slow.test/word";
        request.timeout = 0.5;
        std::string out = encoded(outcomeOf(request));

        request.timeout = 5;
        std::stop_source source;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(300ms);
            source.request_stop();
        });
        out += encoded(outcomeOf(request, source.get_token()));
        stopper.join();

        // Through a proxy, whose own name libcurl looks up.
        ::setenv("http_proxy", "http://proxy.test:3128", 1);
        request.timeout = 0.5;
        out += encoded(outcomeOf(request));
        return out;
    });
    if (run.result == ChildRun::Result::unavailable)
        GTEST_SKIP() << "no private network with a mute name server here: " << run.text;
    ASSERT_EQ(run.result, ChildRun::Result::ran) << run.text;
    std::istringstream in(run.text);

    const Outcome timedOut = decoded(in);
    EXPECT_EQ(timedOut.kind, Kind::timedOut) << timedOut.text;
    EXPECT_GE(timedOut.took, 450ms);
    EXPECT_LT(timedOut.took, 900ms);
    // It names the stalled phase, not a transfer that never began.
    EXPECT_NE(timedOut.text.find("slow.test"), std::string::npos) << timedOut.text;
    EXPECT_EQ(timedOut.text.find("no data moved"), std::string::npos) << timedOut.text;

    const Outcome stopped = decoded(in);
    EXPECT_EQ(stopped.kind, Kind::cancelled) << stopped.text;
    EXPECT_GE(stopped.took, 250ms);
    EXPECT_LT(stopped.took, 700ms);

    const Outcome throughProxy = decoded(in);
    EXPECT_EQ(throughProxy.kind, Kind::timedOut) << throughProxy.text;
    EXPECT_LT(throughProxy.took, 900ms);
    // Whichever ends it, libcurl's own time-out or the request's.
    EXPECT_NE(throughProxy.text.find("the name lookup for the proxy got no answer within 500 milliseconds"),
              std::string::npos)
        << throughProxy.text;
}

HTTPRequest requestTo(const std::string& host, int port, double timeout) {
    HTTPRequest request;
    request.url = "http://" + host + ":" + std::to_string(port) + "/";
    request.timeout = timeout;
    return request;
}

TEST(HTTPNameLookupTests, ADeadNameHoldsOneLookupAndNamesInTheHostsFileStillAnswer) {
    // The resolver gives up on a name after 30 seconds, longer than the whole scene.
    const ChildRun run = inAPrivateNetwork({.hosts = "127.0.0.1 listed.test\n", .resolverTimeOut = 30}, [] {
        testing::LoopbackServer loopback;
        loopback.server.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("listed", "text/plain");
        });
        loopback.start();
        std::vector<std::future<Outcome>> dead;
        auto askTheDeadName = [&](double timeout) {
            dead.push_back(
                std::async(std::launch::async, [request = requestTo("dead.test", loopback.port(), timeout)] {
                    return outcomeOf(request);
                }));
        };
        // More requests at once than lookups may run, then more each second.
        for (int i = 0; i < httpNameLookup::maximumRunning + 2; ++i)
            askTheDeadName(1);
        std::string out;
        const auto start = Clock::now();
        for (int second = 1; second <= 8; ++second) {
            std::this_thread::sleep_until(start + second * 1s);
            out += encoded(outcomeOf(requestTo("listed.test", loopback.port(), 1)));
            askTheDeadName(0.5);
        }
        for (auto& request : dead)
            out += encoded(request.get());
        return out;
    });
    if (run.result == ChildRun::Result::unavailable)
        GTEST_SKIP() << "no private network with a mute name server here: " << run.text;
    ASSERT_EQ(run.result, ChildRun::Result::ran) << run.text;
    std::istringstream in(run.text);
    for (int second = 1; second <= 8; ++second) {
        const Outcome listed = decoded(in);
        EXPECT_EQ(listed.kind, std::nullopt) << "second " << second << ": " << listed.text;
        EXPECT_EQ(listed.text, "listed") << "second " << second;
        EXPECT_LT(listed.took, 900ms) << "second " << second;
    }
    // Every request for the dead name waited on its one lookup, none for a place of its own.
    for (int i = 0; i < httpNameLookup::maximumRunning + 2 + 8; ++i) {
        const Outcome dead = decoded(in);
        EXPECT_EQ(dead.kind, Kind::timedOut) << i << ": " << dead.text;
        EXPECT_NE(dead.text.find("the name lookup for dead.test got no answer"), std::string::npos)
            << i << ": " << dead.text;
    }
}

TEST(HTTPNameLookupTests, LocalhostIsThisMachineWhateverTheNameServerSays) {
    // No localhost line in /etc/hosts, as in many containers, and a name server that puts every name at
    // 127.0.0.2, where a server answers "elsewhere"; this machine, 127.0.0.1, answers "here" on the same
    // port.
    const struct {
        const char* host;
        const char* reaches;
    } cases[] = {
        {"localhost", "here"},           // this machine
        {"LocalHost.", "here"},          // any case, and the root's dot
        {"nx.localhost", "here"},        // the name server has no such name
        {"mute.localhost", "here"},      // the name server never answers it
        {"a.b.LOCALHOST", "here"},       // any depth
        {"elsewhere.test", "elsewhere"}, // the name server is asked, and answers
        {"localhost.test", "elsewhere"}, // only the last label counts
        {"notlocalhost", "elsewhere"},   // a whole label
    };
    PrivateNetwork network;
    network.nameServerAnswers = true;
    const ChildRun run = inAPrivateNetwork(network, [&cases] {
        testing::LoopbackServer here;
        here.server.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("here", "text/plain");
        });
        here.start();
        httplib::Server elsewhere;
        elsewhere.set_keep_alive_max_count(1); // stops without waiting for an idle client
        elsewhere.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("elsewhere", "text/plain");
        });
        if (!elsewhere.bind_to_port("127.0.0.2", here.port())) return std::string("no server at 127.0.0.2");
        std::thread serving([&] { elsewhere.listen_after_bind(); });
        std::string out;
        for (const auto& item : cases)
            out += encoded(outcomeOf(requestTo(item.host, here.port(), 1)));
        elsewhere.stop();
        serving.join();
        return out;
    });
    if (run.result == ChildRun::Result::unavailable)
        GTEST_SKIP() << "no private network with a name server of the test's here: " << run.text;
    ASSERT_EQ(run.result, ChildRun::Result::ran) << run.text;
    std::istringstream in(run.text);
    for (const auto& item : cases) {
        const Outcome reached = decoded(in);
        EXPECT_EQ(reached.kind, std::nullopt) << item.host << ": " << reached.text;
        EXPECT_EQ(reached.text, item.reaches) << item.host;
    }
}

// A name server of the test's own in place of the system's: names starting with "slow" get no answer
// until released, the others their addresses in `names` at once.
class HTTPNameServerTests : public ::testing::Test {
  protected:
    // Shared with lookups, which may outlive their requests.
    struct NameServer {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, std::vector<std::string>> names;
        bool released = false;
        int asked = 0, running = 0, mostRunning = 0;
    };
    std::shared_ptr<NameServer> nameServer = std::make_shared<NameServer>();
    testing::LoopbackServer loopback;

    void SetUp() override {
        nameServer->names = {{"named.test", {"127.0.0.1"}},
                             {"named.test.", {"127.0.0.1"}},
                             {"dual.test", {"::1", "127.0.0.1"}},
                             {"slow-named.test", {"127.0.0.1"}}};
        httpNameLookup::replace([server = nameServer](const std::string& host) {
            std::unique_lock lock(server->mutex);
            ++server->asked;
            server->mostRunning = std::max(server->mostRunning, ++server->running);
            if (host.starts_with("slow"))
                server->changed.wait_for(lock, 5s, [&] { return server->released; });
            --server->running;
            server->changed.notify_all();
            auto found = server->names.find(host);
            return found == server->names.end() ? std::vector<std::string>{} : found->second;
        });
        loopback.server.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("Host"), "text/plain");
        });
        loopback.server.Get("/to", [](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect(request.get_param_value("to"), 302);
        });
        loopback.start();
    }

    void TearDown() override {
        release();
        std::unique_lock lock(nameServer->mutex);
        nameServer->changed.wait_for(lock, 5s, [this] { return nameServer->running == 0; });
        lock.unlock();
        httpNameLookup::replace({});
    }

    void release() {
        std::lock_guard lock(nameServer->mutex);
        nameServer->released = true;
        nameServer->changed.notify_all();
    }

    HTTPRequest to(const std::string& host, std::string_view path = "/echo") const {
        HTTPRequest request;
        request.url = "http://" + host + ":" + std::to_string(loopback.port()) + std::string(path);
        request.timeout = 5;
        return request;
    }
};

TEST_F(HTTPNameServerTests, ANameReachesItsAddressesAndNothingElse) {
    const std::string port = std::to_string(loopback.port());
    // The Host header keeps the name as written; any of its addresses will do.
    for (const char* host : {"named.test", "NAMED.Test", "named.test.", "dual.test"}) {
        try {
            EXPECT_EQ(HTTP::send(to(host)).body, std::string(host) + ":" + port) << host;
        } catch (const HTTP::Failure& failure) {
            ADD_FAILURE() << host << ": " << failure.what();
        }
    }
    const Outcome nowhere = outcomeOf(to("nowhere.test"));
    EXPECT_EQ(nowhere.kind, Kind::failed);
    EXPECT_NE(nowhere.text.find("nowhere.test"), std::string::npos) << nowhere.text;

    // An address needs no lookup. A name found is kept a while; one not found is asked again.
    const int asked = nameServer->asked;
    EXPECT_EQ(HTTP::send(to("127.0.0.1")).status, 200);
    EXPECT_EQ(HTTP::send(to("named.test")).status, 200);
    EXPECT_EQ(outcomeOf(to("nowhere.test")).kind, Kind::failed);
    EXPECT_EQ(nameServer->asked, asked + 1);
}

TEST_F(HTTPNameServerTests, ARedirectTargetsLookupEndsWithTheTimeOutOrTheStop) {
    HTTPRequest request = to("named.test", "/to");
    request.url = *HTTP::withQuery(request.url, {{"to", "https://slow.test/word"}});
    request.followsRedirects = true;
    request.timeout = 0.5;
    const Outcome timedOut = outcomeOf(request);
    EXPECT_EQ(timedOut.kind, Kind::timedOut) << timedOut.text;
    EXPECT_GE(timedOut.took, 450ms);
    EXPECT_LT(timedOut.took, 900ms);
    EXPECT_NE(timedOut.text.find("name lookup for slow.test"), std::string::npos) << timedOut.text;

    request.timeout = 5;
    std::stop_source source;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        source.request_stop();
    });
    const Outcome stopped = outcomeOf(request, source.get_token());
    EXPECT_EQ(stopped.kind, Kind::cancelled) << stopped.text;
    EXPECT_LT(stopped.took, 700ms);
}

TEST_F(HTTPNameServerTests, RequestsForANameBeingLookedUpWaitOnThatLookup) {
    // More requests at once than lookups may run, all to one name that gets no answer: one lookup.
    std::vector<std::future<Outcome>> dead;
    for (int i = 0; i < httpNameLookup::maximumRunning + 2; ++i)
        dead.push_back(std::async(std::launch::async, [this] {
            HTTPRequest request = to("slow.test");
            request.timeout = 0.3;
            return outcomeOf(request);
        }));
    for (auto& outcome : dead) {
        const Outcome ended = outcome.get();
        EXPECT_EQ(ended.kind, Kind::timedOut) << ended.text;
        EXPECT_LT(ended.took, 700ms) << ended.text;
        EXPECT_NE(ended.text.find("got no answer"), std::string::npos) << ended.text;
    }
    // A later request for it waits on it too, and other names are looked up beside it.
    HTTPRequest again = to("slow.test");
    again.timeout = 0.2;
    EXPECT_EQ(outcomeOf(again).kind, Kind::timedOut);
    {
        std::lock_guard lock(nameServer->mutex);
        EXPECT_EQ(nameServer->asked, 1);
        EXPECT_EQ(nameServer->running, 1);
    }
    for (const char* host : {"named.test", "dual.test"})
        EXPECT_EQ(outcomeOf(to(host)).kind, std::nullopt) << host;

    // Requests that wait on one lookup all take its answer when it comes.
    std::unique_lock lock(nameServer->mutex);
    const int asked = nameServer->asked;
    lock.unlock();
    std::vector<std::future<Outcome>> waiting;
    for (int i = 0; i < 4; ++i)
        waiting.push_back(
            std::async(std::launch::async, [this] { return outcomeOf(to("slow-named.test")); }));
    std::this_thread::sleep_for(100ms);
    release();
    for (auto& outcome : waiting) {
        const Outcome reached = outcome.get();
        EXPECT_EQ(reached.kind, std::nullopt) << reached.text;
    }
    lock.lock();
    EXPECT_EQ(nameServer->asked, asked + 1);
}

TEST_F(HTTPNameServerTests, LookupsLeftBehindAreBoundedAndTheirPlacesFreedWhenTheyEnd) {
    // More requests at once than lookups may run, each to a name that gets no answer.
    const int requests = httpNameLookup::maximumRunning + 2;
    std::vector<std::future<Outcome>> running;
    for (int i = 0; i < requests; ++i)
        running.push_back(std::async(std::launch::async, [this, i] {
            HTTPRequest request = to("slow" + std::to_string(i) + ".test");
            request.timeout = 0.3;
            return outcomeOf(request);
        }));
    int waitedForAPlace = 0;
    for (auto& outcome : running) {
        const Outcome ended = outcome.get();
        EXPECT_EQ(ended.kind, Kind::timedOut) << ended.text;
        EXPECT_LT(ended.took, 700ms) << ended.text;
        if (ended.text.find("earlier lookups") != std::string::npos) ++waitedForAPlace;
    }
    EXPECT_EQ(waitedForAPlace, 2);
    {
        std::lock_guard lock(nameServer->mutex);
        EXPECT_EQ(nameServer->mostRunning, httpNameLookup::maximumRunning);
        EXPECT_EQ(nameServer->running, httpNameLookup::maximumRunning); // left behind, still waiting
    }

    // While they run, a new name waits for a place within its own time-out, and gets one once they end.
    HTTPRequest named = to("named.test");
    named.timeout = 0.3;
    EXPECT_EQ(outcomeOf(named).kind, Kind::timedOut);
    named.timeout = 2;
    auto later = std::async(std::launch::async, [&] { return outcomeOf(named); });
    std::this_thread::sleep_for(100ms);
    release();
    const Outcome reached = later.get();
    EXPECT_EQ(reached.kind, std::nullopt) << reached.text;
    EXPECT_LT(reached.took, 1s);
}

} // namespace
} // namespace quillmere
