#include "QuillmereCore/HTTP.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "QuillmereCore/HTTPNameLookup.hpp"
#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

using Kind = HTTP::Failure::Kind;

void initialiseCurl() {
    // curl_global_init is not thread-safe on its own.
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

// Resolved names and TLS sessions are shared by every thread. Connections are not: libcurl does not support
// one connection cache used by concurrent threads, so each thread keeps its own (threadMulti below).
CURLSH* sharedData() {
    static CURLSH* const share = [] {
        initialiseCurl();
        // Never freed: connections of other threads may still refer to it while the process ends.
        static auto* const locks = new std::array<std::mutex, CURL_LOCK_DATA_LAST>();
        CURLSH* made = curl_share_init();
        if (!made) return made;
        curl_share_setopt(
            made, CURLSHOPT_LOCKFUNC,
            +[](CURL*, curl_lock_data data, curl_lock_access, void*) { (*locks)[data].lock(); });
        curl_share_setopt(
            made, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void*) { (*locks)[data].unlock(); });
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        return made;
    }();
    return share;
}

// This thread's multi handle. Each request adds its own easy handle to it and removes it when done; the
// multi handle keeps the idle connections, so later requests of the thread to the same host reuse them.
CURLM* threadMulti() {
    struct Holder {
        CURLM* multi = nullptr;
        ~Holder() {
            if (multi) curl_multi_cleanup(multi);
        }
    };
    thread_local Holder holder;
    if (!holder.multi) {
        initialiseCurl();
        holder.multi = curl_multi_init();
        if (holder.multi) curl_multi_setopt(holder.multi, CURLMOPT_MAXCONNECTS, 8L);
    }
    return holder.multi;
}

bool isTokenCharacter(unsigned char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!isTokenCharacter(c)) return false;
    return true;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool hasHeader(const HTTPRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (equalsIgnoringASCIICase(key, name)) return true;
    return false;
}

std::string percentEncoded(std::string_view bytes, bool (*keeps)(unsigned char)) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if (keeps(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        }
    }
    return out;
}

bool isASCIIAlphanumeric(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isUnreserved(unsigned char c) {
    return isASCIIAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

struct URLHandle {
    CURLU* handle = curl_url();
    ~URLHandle() { curl_url_cleanup(handle); }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* text = nullptr;
        if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        std::string copy(text);
        curl_free(text);
        return copy;
    }
};

// text with every byte that may not stand in a URL literally percent-encoded, as browsers do with an
// address they are given; an escape already there is kept.
std::string withURLCharactersEncoded(std::string_view text) {
    auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool startsEscape = c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
        if (HTTP::isURLCharacter(c) && (c != '%' || startsEscape))
            out.push_back(static_cast<char>(c));
        else
            out += percentEncoded(text.substr(i, 1), [](unsigned char) { return false; });
    }
    return out;
}

// location (a Location header's value, encoded as browsers do) resolved against the URL it answered, as
// browsers and libcurl resolve it; none when it cannot be read as a URL.
std::optional<std::string> resolvedLocation(const std::string& base, std::string_view location) {
    URLHandle url;
    if (!url.handle || curl_url_set(url.handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    const std::string encoded = withURLCharactersEncoded(location);
    if (curl_url_set(url.handle, CURLUPART_URL, encoded.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return url.get(CURLUPART_URL);
}

using Clock = std::chrono::steady_clock;

// What one transfer collects; handed to libcurl's callbacks.
struct Transfer {
    std::string body;
    std::size_t limit = 0;
    bool tooLarge = false;
    bool reserved = false;
    CURL* easy = nullptr;
    std::stop_token stop;
    // The idle time-out, measured here: libcurl's low-speed check averages over several seconds and
    // would fire well after the time-out, and never under 2 seconds.
    Clock::duration idleLimit{};
    Clock::time_point lastMoved;
    curl_off_t bytesMoved = 0; // as the progress callback last saw them
    bool timedOut = false;
    bool connected = false;
    // Whether libcurl may look a name up itself: not when the name was looked up here (see NameLookups).
    bool curlLooksUpNames = true;
    // Redirects are followed by the caller, so a followed redirect ends the transfer with its headers.
    bool followsRedirects = false;
    bool answerHasBody = true;           // false for HEAD
    std::optional<std::string> location; // the current response's first Location
    bool endedAtRedirect = false;
    bool headersEnded = false; // the final response's headers, not an interim one's
    bool throughProxy = false;

    void moved() { lastMoved = Clock::now(); }
    bool isIdleTooLong(Clock::time_point now) const { return now - lastMoved >= idleLimit; }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.moved();
    const std::size_t length = size * count;
    if (length > transfer.limit - transfer.body.size()) {
        transfer.tooLarge = true;
        return 0; // fails the transfer with CURLE_WRITE_ERROR
    }
    if (!transfer.reserved) {
        transfer.reserved = true;
        curl_off_t expected = -1;
        if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK &&
            expected > 0)
            transfer.body.reserve(std::min<std::size_t>(static_cast<std::size_t>(expected), transfer.limit));
    }
    transfer.body.append(data, length);
    return length;
}

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl hands over each header line whole, the status line and the empty line that ends them included.
std::size_t headerArrived(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.moved();
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.location.reset(); // an interim (1xx) response's headers are over
        return length;
    }
    if (line != "\r\n" && line != "\n") {
        constexpr std::string_view name = "Location:";
        if (transfer.followsRedirects && !transfer.location && line.size() > name.size() &&
            equalsIgnoringASCIICase(line.substr(0, name.size()), name)) {
            const std::string_view blanks = " \t\r\n";
            std::string_view value = line.substr(name.size());
            value.remove_prefix(std::min(value.find_first_not_of(blanks), value.size()));
            value.remove_suffix(value.size() - (value.find_last_not_of(blanks) + 1));
            if (!value.empty()) transfer.location = std::string(value);
        }
        return length;
    }

    // The headers are complete.
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return length; // an interim response; the answer follows
    transfer.headersEnded = true;
    if (transfer.followsRedirects && transfer.location && isFollowedRedirect(static_cast<int>(status))) {
        // The next step starts now: the redirect's own body is neither waited for nor kept.
        transfer.endedAtRedirect = true;
        return 0;
    }
    // A larger announced body fails before it is read.
    curl_off_t announced = -1;
    if (transfer.answerHasBody && status != 204 && status != 304 &&
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) > transfer.limit) {
        transfer.tooLarge = true;
        return 0;
    }
    return length;
}

// Called once the connection is made (or reused), before the request goes out.
int connected(void* context, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.connected = true;
    transfer.moved();
    return CURL_PREREQFUNC_OK;
}

// A lookup libcurl would start itself after the name was looked up here is refused: it would run on a
// thread no one counts.
int resolverStarts(void*, void*, void* context) {
    return static_cast<Transfer*>(context)->curlLooksUpNames ? 0 : 1;
}

int progress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (transfer.stop.stop_requested()) return 1;
    if (downloaded + uploaded != transfer.bytesMoved) {
        transfer.bytesMoved = downloaded + uploaded;
        transfer.moved();
    } else if (transfer.isIdleTooLong(Clock::now())) {
        transfer.timedOut = true;
        return 1;
    }
    return 0;
}

[[noreturn]] void fail(Kind kind, std::string description) {
    throw HTTP::Failure(kind, std::move(description));
}

void checkRequest(const HTTPRequest& request) {
    auto parts = HTTP::parseURL(request.url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty())
        fail(Kind::invalidRequest, "The address is not an http or https URL.");
    if (!isToken(request.method)) fail(Kind::invalidRequest, "The request method is not valid.");
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name)) fail(Kind::invalidRequest, "A request header name is not valid.");
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            fail(Kind::invalidRequest, "The request header " + name + " holds a line break.");
    }
}

std::string millisecondsIn(Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// What stalled: the name lookup libcurl makes itself, the connection, or the exchange.
std::string timedOutDescription(const Transfer& transfer) {
    const std::string milliseconds = millisecondsIn(transfer.idleLimit);
    if (!transfer.connected) {
        curl_off_t lookup = 0;
        if (transfer.curlLooksUpNames &&
            curl_easy_getinfo(transfer.easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup) == CURLE_OK && lookup == 0)
            return std::string("The request timed out: the name lookup") +
                   (transfer.throughProxy ? " for the proxy" : "") + " got no answer within " + milliseconds +
                   " milliseconds.";
        return "The request timed out: no connection was made within " + milliseconds + " milliseconds.";
    }
    return "The request timed out: no data moved for " + milliseconds + " milliseconds.";
}

// Name lookups. libcurl's threaded resolver joins its thread when a transfer ends early, so a name server
// that never answers would hold a request past its time-out and past its stop. Names are looked up here
// instead, on a thread that the request stops waiting for at its deadline or its stop, and libcurl is
// handed the addresses (CURLOPT_RESOLVE). A lookup left behind runs on until the system's resolver gives
// up; no more than httpNameLookup::maximumRunning run at once, so they never pile up, and a name has one
// lookup at a time, which every request for it waits on: one dead name holds one place, never all.

std::vector<std::string> systemLookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const void* address = nullptr;
        if (entry->ai_family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        char text[INET6_ADDRSTRLEN] = {};
        if (address && inet_ntop(entry->ai_family, address, text, sizeof text) &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    freeaddrinfo(found);
    return addresses;
}

class NameLookups {
  public:
    // Never destroyed: a lookup left behind may end while the process exits.
    static NameLookups& shared() {
        static auto* const lookups = new NameLookups;
        return *lookups;
    }

    void replace(httpNameLookup::Function lookUp) {
        std::lock_guard lock(mutex_);
        lookUp_ = std::move(lookUp);
        kept_.clear();
        // Lookups already running keep their places, but later requests start their own.
        running_.clear();
    }

    // host's addresses, none when it has none. Throws Failure when no answer comes by deadline (the
    // request's time-out, `limit`) or the stop.
    std::vector<std::string> addresses(const std::string& host, Clock::time_point deadline,
                                       std::stop_token stop, Clock::duration limit) {
        std::unique_lock lock(mutex_);
        auto waitFor = [&](auto isDone, const std::string& timedOut) {
            if (changed_.wait_until(lock, stop, deadline, isDone)) return;
            if (stop.stop_requested()) fail(Kind::cancelled, "The request was cancelled.");
            fail(Kind::timedOut, timedOut);
        };
        std::optional<std::vector<std::string>> found;
        std::shared_ptr<Lookup> lookup;
        // Kept, being looked up (joined), or given a place of its own; a request waiting for a place
        // joins a lookup of its name that another request started meanwhile.
        waitFor(
            [&] {
                if (auto kept = kept_.find(host); kept != kept_.end()) {
                    if (Clock::now() < kept->second.until) {
                        found = kept->second.addresses;
                        return true;
                    }
                    kept_.erase(kept);
                }
                if (auto running = running_.find(host); running != running_.end()) {
                    lookup = running->second;
                    return true;
                }
                return places_ < httpNameLookup::maximumRunning;
            },
            "The request timed out: the name lookup for " + host + " could not start within " +
                millisecondsIn(limit) + " milliseconds, as " +
                std::to_string(httpNameLookup::maximumRunning) +
                " earlier lookups still wait for an answer.");
        if (found) return *found;

        if (!lookup) {
            lookup = std::make_shared<Lookup>();
            httpNameLookup::Function lookUp = lookUp_ ? lookUp_ : httpNameLookup::Function(&systemLookup);
            try {
                std::thread([this, host, lookup, lookUp = std::move(lookUp)] {
                    run(host, lookup, lookUp);
                }).detach();
            } catch (const std::system_error&) {
                fail(Kind::failed, "The name lookup for " + host + " could not start.");
            }
            ++places_;
            running_[host] = lookup;
            changed_.notify_all(); // requests waiting for a place to look this name up join it
        }
        waitFor([&lookup] { return lookup->done; }, "The request timed out: the name lookup for " + host +
                                                        " got no answer within " + millisecondsIn(limit) +
                                                        " milliseconds.");
        return lookup->addresses;
    }

  private:
    struct Lookup {
        bool done = false;
        std::vector<std::string> addresses;
    };
    struct Kept {
        std::vector<std::string> addresses;
        Clock::time_point until;
    };
    // As long as libcurl keeps a name; a few hosts are all the program talks to.
    static constexpr auto keptFor = std::chrono::seconds(60);
    static constexpr std::size_t keptAtMost = 64;

    void run(const std::string& host, const std::shared_ptr<Lookup>& lookup,
             const httpNameLookup::Function& lookUp) {
        std::vector<std::string> addresses;
        try {
            addresses = lookUp(host);
        } catch (...) {
            addresses.clear(); // no answer is the answer
        }
        std::lock_guard lock(mutex_);
        --places_;
        // After a replace() the name may have a newer lookup of its own.
        if (auto running = running_.find(host); running != running_.end() && running->second == lookup) {
            running_.erase(running);
            if (!addresses.empty()) {
                if (kept_.size() >= keptAtMost)
                    std::erase_if(kept_, [](const auto& item) { return item.second.until <= Clock::now(); });
                if (kept_.size() >= keptAtMost) kept_.clear();
                kept_[host] = Kept{addresses, Clock::now() + keptFor};
            }
        }
        lookup->addresses = std::move(addresses);
        lookup->done = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable_any changed_; // a lookup ended or started
    int places_ = 0;                      // lookups running, counting those replace() forgot
    std::map<std::string, std::shared_ptr<Lookup>> running_;
    std::map<std::string, Kept> kept_;
    httpNameLookup::Function lookUp_;
};

// Whether the environment names a proxy that libcurl will use for the scheme (it reads the same
// variables); the proxy then looks the host up, and libcurl looks up the proxy's name itself.
bool hasProxy(const std::string& scheme) {
    const std::vector<const char*> names =
        scheme == "https" ? std::vector{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
                          : std::vector{"http_proxy", "all_proxy", "ALL_PROXY"};
    for (const char* name : names)
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

// The name to look up for a URL's host, as libcurl keys its DNS cache: ASCII (an international name in
// its IDNA form, as libcurl converts it), lower case. None for an IP address, which needs no lookup.
std::optional<std::string> lookupName(const std::string& host) {
    in_addr ipv4{};
    if (host.find(':') != std::string::npos || inet_pton(AF_INET, host.c_str(), &ipv4) == 1)
        return std::nullopt;
    if (std::all_of(host.begin(), host.end(), [](unsigned char c) { return c < 0x80; }))
        return text::lowercased(host);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status),
        &uidna_close);
    std::string ascii(256, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        U_SUCCESS(status) ? uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()),
                                                   ascii.data(), 256, &info, &status)
                          : 0;
    if (U_FAILURE(status) || info.errors != 0 || length <= 0 || length > 255)
        fail(Kind::failed, "The host name " + host + " is not valid.");
    ascii.resize(static_cast<std::size_t>(length));
    return text::lowercased(ascii);
}

// localhost and every name under it are this machine (RFC 6761), whatever a name server or a hosts file says,
// as libcurl's own resolver has it. name is in lookupName's form.
bool isThisMachine(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    return name == "localhost" || name.ends_with(".localhost");
}

// One request, without following redirects. When the request allows them, target receives where a
// redirect answer points (libcurl resolves it against the request's URL).
HTTPResponse exchange(const HTTPRequest& request, std::stop_token stop, std::optional<std::string>& target) {
    target.reset();
    if (stop.stop_requested()) fail(Kind::cancelled, "The request was cancelled.");

    CURLM* multi = threadMulti();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!multi || !easy) fail(Kind::failed, "The HTTP library could not be started.");
    CURL* e = easy.get();

    // An idle time-out, as the platform's: the connection must be made, and then some byte must move at
    // least every `timeout` seconds. A long, steady download never times out.
    const double timeout = std::isfinite(request.timeout) && request.timeout > 0 ? request.timeout : 60;
    const auto idleLimit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(timeout, 86400.0)));

    Transfer transfer;
    transfer.limit = request.maximumBodySize;
    transfer.easy = e;
    transfer.stop = stop;
    transfer.idleLimit = std::max(idleLimit, Clock::duration(std::chrono::milliseconds(1)));
    transfer.followsRedirects = request.followsRedirects;
    transfer.answerHasBody = request.method != "HEAD";
    transfer.moved();
    char errors[CURL_ERROR_SIZE] = {};

    struct StringList {
        curl_slist* list = nullptr;
        ~StringList() { curl_slist_free_all(list); }
        void add(const std::string& line) {
            if (curl_slist* grown = curl_slist_append(list, line.c_str()))
                list = grown;
            else
                fail(Kind::failed, "Out of memory.");
        }
    };
    // Headers in the caller's order; an empty value needs the "Name;" form, since "Name:" removes it.
    StringList headers;
    for (const auto& [name, value] : request.headers)
        headers.add(value.empty() ? name + ";" : name + ": " + value);
    const bool sendsBody = !request.body.empty() || request.method == "POST";
    if (sendsBody) {
        // No 100-continue round trip, and no form content type that the caller did not ask for.
        if (!hasHeader(request, "Expect")) headers.add("Expect:");
        if (!hasHeader(request, "Content-Type")) headers.add("Content-Type:");
    }

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""); // every encoding libcurl can decode
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
    // libcurl never follows a redirect itself: send() does, one request per step.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (CURLSH* share = sharedData()) curl_easy_setopt(e, CURLOPT_SHARE, share);

    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        if (request.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // The host's name is looked up here (see NameLookups), within the time-out for making the connection.
    const Clock::time_point connectDeadline = transfer.lastMoved + transfer.idleLimit;
    StringList addresses;
    const auto parts = HTTP::parseURL(request.url);
    transfer.throughProxy = parts && hasProxy(parts->scheme);
    if (parts && !transfer.throughProxy) {
        if (const auto name = lookupName(parts->host)) {
            const auto found =
                isThisMachine(*name)
                    ? std::vector<std::string>{"127.0.0.1", "::1"}
                    : NameLookups::shared().addresses(*name, connectDeadline, stop, transfer.idleLimit);
            if (found.empty()) fail(Kind::failed, "Could not resolve host: " + parts->host);
            // "+": libcurl forgets the addresses as it would its own, rather than keep them for good.
            std::string entry =
                "+" + *name + ":" + parts->port.value_or(parts->scheme == "https" ? "443" : "80") + ":";
            for (std::size_t i = 0; i < found.size(); ++i)
                entry += (i ? "," : "") +
                         (found[i].find(':') != std::string::npos ? "[" + found[i] + "]" : found[i]);
            addresses.add(entry);
            curl_easy_setopt(e, CURLOPT_RESOLVE, addresses.list);
            transfer.curlLooksUpNames = false;
        }
    }
    curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, &resolverStarts);
    curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, &transfer);
    // A lookup libcurl makes itself (a proxy's name) is left to end on its own, not waited for, when the
    // request ends early.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);

    // libcurl's own connect time-out stays as a backstop; the idle time is measured in the callbacks.
    const auto connectLeft =
        std::chrono::ceil<std::chrono::milliseconds>(connectDeadline - Clock::now()).count();
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<decltype(connectLeft)>(connectLeft, 1)));

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &headerArrived);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    // The announced size of the body is checked in headerArrived, not with CURLOPT_MAXFILESIZE: libcurl
    // would fail a followed redirect whose own body is large.

    if (CURLMcode added = curl_multi_add_handle(multi, e); added != CURLM_OK)
        fail(Kind::failed, curl_multi_strerror(added));
    // Removing the handle before cleanup also aborts a transfer that is still running.
    struct Attachment {
        CURLM* multi;
        CURL* easy;
        ~Attachment() { curl_multi_remove_handle(multi, easy); }
    } attachment{multi, e};
    // The stop token wakes the poll below at once, instead of at the next progress call.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });

    CURLcode result = CURLE_OK;
    for (bool done = false; !done;) {
        int running = 0;
        if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK)
            fail(Kind::failed, curl_multi_strerror(code));
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
                result = message->data.result;
                done = true;
            }
        }
        if (done) break;
        if (stop.stop_requested()) fail(Kind::cancelled, "The request was cancelled.");
        // libcurl may stay away from the progress callback for up to a second while nothing moves, so the
        // poll wakes at the idle deadline and the time-out is checked here as well.
        const auto now = Clock::now();
        if (transfer.isIdleTooLong(now)) fail(Kind::timedOut, timedOutDescription(transfer));
        const auto untilDeadline =
            std::chrono::ceil<std::chrono::milliseconds>(transfer.lastMoved + transfer.idleLimit - now);
        const int wait =
            static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(untilDeadline.count(), 1, 1000));
        int ready = 0;
        if (CURLMcode code = curl_multi_poll(multi, nullptr, 0, wait, &ready); code != CURLM_OK)
            fail(Kind::failed, curl_multi_strerror(code));
        // Once connected, the transfer's socket is all libcurl waits on: it is ready when a byte came in
        // (or could go out). libcurl hands a header over only as a whole line and counts only body bytes,
        // so this is where a header arriving a byte at a time is seen to move.
        if (transfer.connected && ready > 0) transfer.moved();
    }

    if (result != CURLE_OK && !transfer.endedAtRedirect) {
        std::string description = errors[0] ? std::string(errors) : std::string(curl_easy_strerror(result));
        if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
            fail(Kind::bodyTooLarge,
                 "The response is larger than " + std::to_string(request.maximumBodySize) + " bytes.");
        if (stop.stop_requested()) fail(Kind::cancelled, "The request was cancelled.");
        // libcurl's own connect time-out (see above) may end a stalled lookup or connection before the
        // loop sees the deadline; either way the text says which phase stalled.
        if (transfer.timedOut || result == CURLE_OPERATION_TIMEDOUT)
            fail(Kind::timedOut, timedOutDescription(transfer));
        if (result == CURLE_ABORTED_BY_CALLBACK) fail(Kind::cancelled, "The request was cancelled.");
        // libcurl refuses a header line over 100 KiB as if memory had run out.
        if (result == CURLE_OUT_OF_MEMORY && transfer.connected && !transfer.headersEnded)
            fail(Kind::failed, "The response's headers are too large.");
        fail(Kind::failed, description);
    }

    HTTPResponse response;
    long status = 0;
    if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
        response.status = static_cast<int>(status);
    if (transfer.endedAtRedirect) {
        target = resolvedLocation(request.url, *transfer.location);
        // An address that cannot be read at all is refused as one of another scheme would be.
        if (!target) target = *transfer.location;
        return response;
    }
    response.body = std::move(transfer.body);
    return response;
}

} // namespace

void httpNameLookup::replace(Function lookUp) {
    NameLookups::shared().replace(std::move(lookUp));
}

HTTPResponse HTTP::send(const HTTPRequest& request, std::stop_token stop) {
    checkRequest(request);
    std::optional<std::string> target;
    HTTPResponse response = exchange(request, stop, target);
    // Each step is a request of its own, so that what goes to the next address is decided here, with
    // the rule the request carries, and never by libcurl.
    std::optional<HTTPRequest> next;
    for (long steps = 0; target; ++steps) {
        if (steps == maximumRedirects)
            fail(Kind::failed, "More than " + std::to_string(maximumRedirects) + " redirects were followed.");
        next = redirected(next ? *next : request, *response.status, *target);
        response = exchange(*next, stop, target);
    }
    return response;
}

HTTPRequest HTTP::redirected(const HTTPRequest& request, int status, std::string_view location) {
    // A server may write a space or a non-ASCII letter in the address; it is encoded, as browsers do,
    // and the rules below judge the encoded address that would be requested.
    const std::string target = withURLCharactersEncoded(location);
    auto parts = parseURL(target);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty())
        fail(Kind::failed, "The server redirected the request to an address that is not http or https.");
    auto from = parseURL(request.url);
    if (from && from->scheme == "https" && parts->scheme == "http")
        fail(Kind::failed, "The server redirected the request from https to plain http.");
    if (request.acceptsRedirect && !request.acceptsRedirect(target))
        fail(Kind::failed, "The server redirected the request to an address that is not allowed.");

    // As browsers and libcurl do: a 303 asks for a GET, and so do a 301 and a 302 after a POST.
    const bool becomesGET = (status == 303 && request.method != "HEAD") ||
                            ((status == 301 || status == 302) && request.method == "POST");
    const bool sameOrigin = isSameOrigin(request.url, target);
    if (!sameOrigin && !becomesGET && !request.body.empty())
        fail(Kind::failed, "The server redirected the request's body to another host.");

    HTTPRequest next;
    next.url = target;
    next.method = request.method;
    next.timeout = request.timeout;
    next.followsRedirects = request.followsRedirects;
    next.acceptsRedirect = request.acceptsRedirect;
    next.maximumBodySize = request.maximumBodySize;
    if (becomesGET) {
        next.method = "GET";
    } else {
        next.body = request.body;
    }
    for (const auto& header : request.headers) {
        const bool describesBody =
            header.first.size() > 8 && equalsIgnoringASCIICase(header.first.substr(0, 8), "Content-");
        // The User-Agent names the program, not the user: some services refuse a request without one.
        const bool goesAnywhere = equalsIgnoringASCIICase(header.first, "User-Agent");
        if ((sameOrigin || goesAnywhere) && (!becomesGET || !describesBody)) next.headers.push_back(header);
    }
    return next;
}

bool HTTP::isSameOrigin(std::string_view a, std::string_view b) {
    auto first = parseURL(a), second = parseURL(b);
    if (!first || !second) return false;
    auto port = [](const URLParts& parts) {
        if (parts.port) return *parts.port;
        return std::string(parts.scheme == "https" ? "443" : parts.scheme == "http" ? "80" : "");
    };
    return first->scheme == second->scheme && equalsIgnoringASCIICase(first->host, second->host) &&
           port(*first) == port(*second);
}

std::string HTTP::encodedPathSegment(std::string_view text) {
    return percentEncoded(text::nfc(text), &isASCIIAlphanumeric);
}

std::string HTTP::encodedQueryValue(std::string_view text) {
    return percentEncoded(text, &isUnreserved);
}

std::optional<std::string> HTTP::withQuery(std::string_view base,
                                           const std::vector<std::pair<std::string, std::string>>& items) {
    auto parts = parseURL(base);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty())
        return std::nullopt;
    initialiseCurl();
    URLHandle url;
    if (!url.handle) return std::nullopt;
    const std::string text(base);
    if (curl_url_set(url.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    for (const auto& [name, value] : items) {
        const std::string item = encodedQueryValue(name) + "=" + encodedQueryValue(value);
        if (curl_url_set(url.handle, CURLUPART_QUERY, item.c_str(), CURLU_APPENDQUERY) != CURLUE_OK)
            return std::nullopt;
    }
    return url.get(CURLUPART_URL);
}

bool HTTP::isURLCharacter(unsigned char c) {
    return isUnreserved(c) ||
           std::string_view(":/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> HTTP::encodedURL(std::string_view text) {
    std::string out = withURLCharactersEncoded(text);
    auto parts = parseURL(out);
    if (!parts || parts->host.empty()) return std::nullopt;
    return out;
}

std::optional<HTTP::URLParts> HTTP::parseURL(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    initialiseCurl();
    URLHandle url;
    if (!url.handle) return std::nullopt;
    const std::string copy(text);
    if (curl_url_set(url.handle, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto scheme = url.get(CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    URLParts parts;
    parts.scheme = text::lowercased(*scheme);
    parts.host = url.get(CURLUPART_HOST).value_or("");
    // libcurl reads "https:///api" as the host "api"; nothing stands between the slashes, so no host.
    if (const std::string_view rest = text.substr(std::min(scheme->size(), text.size()));
        rest.rfind("://", 0) == 0 &&
        (rest.size() == 3 || std::string_view("/?#").find(rest[3]) != std::string_view::npos))
        parts.host.clear();
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    parts.port = url.get(CURLUPART_PORT);
    parts.path = url.get(CURLUPART_PATH).value_or("");
    parts.query = url.get(CURLUPART_QUERY);
    return parts;
}

} // namespace quillmere
