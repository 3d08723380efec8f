/*
 * Holds the pure text work around one server call: making URLs, filling in a request and reading
 * the JSON reply. A typed address goes through endpoint, the other URL helpers extend it, and
 * build turns a finished shape into an HTTPRequest, which headerFault can check before it is sent.
 * The typed readers work on a parsed reply and throw Unreadable instead of falling back to
 * defaults. No state is kept between calls.
 */
#include "QuillmereCore/ServerRequest.hpp"

#include <cmath>
#include <limits>

#include "QuillmereCore/AIDictionaryClient.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/UserDefaults.hpp"

namespace quillmere {

namespace {

// Where the path of a URL text starts and ends: after "scheme://authority", before "?" or "#".
std::pair<std::size_t, std::size_t> pathRange(std::string_view url) {
    std::size_t start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    start = std::min(url.find_first_of("/?#", start), url.size());
    std::size_t end = std::min(url.find_first_of("?#", start), url.size());
    return {start, end};
}

// URL parsers read "https:///api" as the host "api"; an address typed with an empty host names no server.
bool hasHost(std::string_view url) {
    std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view authority = url.substr(scheme + 3, pathRange(url).first - scheme - 3);
    // Drops user information up to the last "@", so that "user@" alone does not pass as a host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') return authority.size() > 2;
    // ":8080" is a port without a host.
    return !authority.empty() && authority.front() != ':';
}

bool breaksHeaderLine(std::string_view value) {
    // The length is given because the set contains a NUL, at which a plain literal would end.
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

namespace json = detail::StrictJSON;

std::string quoted(const char* key) {
    std::string text(1, '"');
    return text.append(key).append(1, '"');
}

// The member under key; a missing key and null are unreadable for a required value.
const ServerRequest::Object& required(const ServerRequest::Object& object, const char* key) {
    const auto* value = json::member(object, key);
    if (!value) throw ServerRequest::Unreadable(quoted(key) + " is missing.");
    return *value;
}

} // namespace

std::optional<std::string> ServerRequest::address(const UserDefaults& defaults) {
    return defaults.string(addressKey);
}

std::optional<std::string> ServerRequest::address() {
    return address(UserDefaults::standard());
}

std::optional<std::string> ServerRequest::endpoint(std::string_view typed, std::string_view pathWord) {
    auto base = AIDictionaryClient::normalizedEndpoint(typed);
    if (!base || !hasHost(*base)) return std::nullopt;
    auto [start, end] = pathRange(*base);
    bool endsInSlash = end > start && (*base)[end - 1] == '/';
    std::string segment(endsInSlash ? "" : "/");
    segment += pathWord;
    return appendingPath(*base, segment);
}

std::optional<std::string> ServerRequest::accessCode(const std::optional<std::string>& typed) {
    if (!typed) return std::nullopt;
    std::string code = text::trimmingWhitespaceAndNewlines(*typed);
    // A blank code counts as none, so build leaves the Authorization header out instead of sending
    // an empty one.
    if (code.empty()) return std::nullopt;
    return code;
}

// Inserts the text ahead of any query or fragment. No slash is added, so path must bring its own
// where one is needed.
std::string ServerRequest::appendingPath(std::string_view url, std::string_view path) {
    auto end = pathRange(url).second;
    std::string result;
    result.reserve(url.size() + path.size());
    result.append(url.substr(0, end)).append(path).append(url.substr(end));
    return result;
}

std::string ServerRequest::appendingQuery(std::string_view url, std::string_view item) {
    // The fragment is dropped and not put back after the query.
    std::size_t fragment = std::min(url.find('#'), url.size());
    std::string_view head = url.substr(0, fragment);
    std::string result(head);
    auto query = head.find('?');
    if (query == std::string_view::npos)
        result += '?';
    else if (query + 1 < head.size() && head.back() != '&')
        result += '&';
    result.append(item);
    return result;
}

std::string ServerRequest::replacingLastPathSegment(std::string_view url, std::string_view segment) {
    auto [start, end] = pathRange(url);
    std::string_view path = url.substr(start, end - start);
    std::size_t slash = path.rfind('/');
    std::size_t cut = slash == std::string_view::npos ? start : start + slash + 1;
    std::string result(url.substr(0, cut));
    if (slash == std::string_view::npos) result += '/';
    result.append(segment).append(url.substr(end));
    return result;
}

std::string ServerRequest::escapedSegment(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size() * 3);
    // Bytes are read as unsigned, or those above 0x7F could give a negative index into digits.
    // Everything but ASCII letters and digits is escaped, "/" and "." included, so the text stays
    // one segment: "a/b" becomes "a%2Fb" and "é" becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += digits[c >> 4];
            result += digits[c & 0x0F];
        }
    }
    return result;
}

// Takes the shape by value and moves its texts out. Header values are copied in unchecked;
// headerFault is the test for line breaks.
HTTPRequest ServerRequest::build(Shape shape, const std::optional<std::string>& accessCode) {
    HTTPRequest request;
    request.url = std::move(shape.url);
    request.method = std::move(shape.method);
    if (shape.json) request.headers.emplace_back("Content-Type", "application/json");
    if (shape.session) request.headers.emplace_back("X-Quillmere-Session", std::string(*shape.session));
    if (accessCode) request.headers.emplace_back("Authorization", "Bearer " + *accessCode);
    request.timeout = shape.timeout;
    if (shape.body) request.body = std::move(*shape.body);
    // The session header would go to whatever host a redirect names.
    request.followsRedirects = false;
    request.maximumBodySize = maximumReplySize;
    return request;
}

// Reports the first bad header by name only, because its value may be the access code.
std::optional<std::string> ServerRequest::headerFault(const HTTPRequest& request) {
    for (const auto& [name, value] : request.headers) {
        if (breaksHeaderLine(value) || breaksHeaderLine(name))
            return "The request was not sent: its " + name + " header holds a line break.";
    }
    return std::nullopt;
}

// Gives the text of a top-level "error" string. A body of another form, such as an HTML page or an
// "error" that is an object, gives nothing, so the caller can fall back on its own wording.
std::optional<std::string> ServerRequest::refusalText(std::string_view body) {
    try {
        auto parsed = json::parse(body);
        if (!parsed.is_object()) return std::nullopt;
        auto found = parsed.find("error");
        if (found == parsed.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

ServerRequest::Object ServerRequest::object(std::string_view body) {
    auto parsed = json::parse(body);
    // Called only for its check that the reply is an object.
    json::object(parsed, "The reply");
    return parsed;
}

std::string ServerRequest::string(const Object& object, const char* key) {
    return json::requiredString(object, key);
}

std::optional<std::string> ServerRequest::optionalString(const Object& object, const char* key) {
    return json::optionalString(object, key);
}

std::int64_t ServerRequest::integer(const Object& object, const char* key) {
    return exactInteger(required(object, key));
}

std::int64_t ServerRequest::exactInteger(const Object& value) {
    // The parser keeps integer tokens exact in 64 bits; anything else arrives as a double. A whole double
    // written as 1.0 or 1e2 is the integer it names while every such integer is exact (below 2^53), as the
    // record decoder reads them; a fraction, or a wider value that may have been rounded, is unreadable.
    if (value.is_number_float()) {
        double number = value.get<double>();
        // The negated comparison also catches NaN. 2^53 itself is refused, because 2^53 + 1 rounds
        // to the same double. So 1e2 gives 100, while 1.5 throws.
        if (!(std::fabs(number) < 0x1p53) || std::trunc(number) != number)
            throw Unreadable("A number is not a whole number in range.");
        return static_cast<std::int64_t>(number);
    }
    // Must come before the integer test, which is true for unsigned values as well and would let
    // 9223372036854775808 wrap to a negative number.
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw Unreadable("A number is beyond 64 bits.");
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (!value.is_number_integer()) throw Unreadable("A value is not a whole number.");
    return value.get<std::int64_t>();
}

double ServerRequest::number(const Object& object, const char* key) {
    const auto& value = required(object, key);
    if (!value.is_number()) throw Unreadable(quoted(key) + " is not a number.");
    // Integers are accepted too; beyond 2^53 they may be rounded.
    return value.get<double>();
}

bool ServerRequest::boolean(const Object& object, const char* key) {
    const auto& value = required(object, key);
    // 0, 1 and "true" are refused, not converted.
    if (!value.is_boolean()) throw Unreadable(quoted(key) + " is not true or false.");
    return value.get<bool>();
}

const ServerRequest::Object& ServerRequest::array(const Object& object, const char* key) {
    return json::array(required(object, key), quoted(key));
}

std::optional<std::string> ServerRequest::json(const nlohmann::ordered_json& body) {
    try {
        // dump throws when a string is not valid UTF-8; the caller then gets no body instead of an
        // exception.
        return body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace quillmere
