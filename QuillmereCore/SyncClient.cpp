/*
 * Runs one sync exchange as a value without state. A client comes from make, which settles the
 * address and access code once; exchange then writes the cursor and the encoded changes into a
 * JSON body and sends it. A successful reply is cut into three raw pieces, and the records piece
 * goes unparsed to SyncRecord::decodeList, so a large reply is not built as a document tree first.
 * Refused statuses, changes that cannot be encoded and unreadable replies leave as Failure, and a
 * Result comes back only when the whole reply was understood.
 */
#include "QuillmereCore/SyncClient.hpp"

#include "QuillmereCore/ServerRequest.hpp"
#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

// Stands in when a refusal's body offers no text of its own.
constexpr std::string_view syncFailed = "Couldn't sync just now.";

// The raw text of the reply's "cursor", "records" and "more" values. The reply is checked to be valid JSON
// before this walk, so it only needs to find where each top-level value starts and ends. The records go to
// the one record decoder as the server wrote them.
struct ReplyParts {
    std::optional<std::string_view> cursor, records, more;
};

// The sentence given here goes no further than exchange, which catches the type and puts
// ServerRequest::unreadable in its place.
[[noreturn]] void unreadable() {
    throw ServerRequest::Unreadable("The reply is not the one expected.");
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    return at;
}

// From an opening quote to just past its closing quote.
std::size_t skipString(std::string_view text, std::size_t at) {
    // Stepping over the byte after a backslash keeps an escaped quote from ending the string: for
    // "a\"b" the result is 6, not 4.
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return text.size();
}

// Returns the position just past the value that starts at at. Braces and brackets share one depth
// count, which is enough because valid JSON has them paired already. Strings are jumped whole, so
// the bracket inside ["]"] does not lower the depth. A scalar runs to the next comma, closing
// bracket or white space.
std::size_t skipValue(std::string_view text, std::size_t at) {
    if (at >= text.size()) return at;
    if (text[at] == '"') return skipString(text, at);
    if (text[at] == '{' || text[at] == '[') {
        std::size_t depth = 0;
        while (at < text.size()) {
            char c = text[at];
            if (c == '"') {
                at = skipString(text, at);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return at + 1;
            ++at;
        }
        return at;
    }
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
           text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
        ++at;
    return at;
}

ReplyParts replyParts(std::string_view body) {
    // One byte-order mark may lead, as in every other reply.
    body = text::droppingByteOrderMark(body);
    // The walk below checks hardly any syntax itself and relies on this call to refuse broken or
    // trailing text.
    if (!nlohmann::json::accept(body)) unreadable();
    ReplyParts parts;
    std::size_t at = skipSpace(body, 0);
    if (at >= body.size() || body[at] != '{') unreadable();
    at = skipSpace(body, at + 1);
    while (at < body.size() && body[at] == '"') {
        std::size_t keyEnd = skipString(body, at);
        std::string_view token = body.substr(at, keyEnd - at);
        std::string key = token.find('\\') == std::string_view::npos
                              ? std::string(token.substr(1, token.size() - 2))
                              : nlohmann::json::parse(token).get<std::string>();
        at = skipSpace(body, skipSpace(body, keyEnd) + 1); // past the colon
        std::size_t valueEnd = skipValue(body, at);
        std::string_view value = body.substr(at, valueEnd - at);
        // As with any JSON object read here, a repeated key counts with its last value.
        if (key == "cursor")
            parts.cursor = value;
        else if (key == "records")
            parts.records = value;
        else if (key == "more")
            parts.more = value;
        at = skipSpace(body, valueEnd);
        if (at < body.size() && body[at] == ',') at = skipSpace(body, at + 1);
    }
    return parts;
}

// The pieces are views into body, which must stay alive until the records are decoded. All three
// keys must be present.
SyncClient::Result decodedReply(std::string_view body) {
    auto parts = replyParts(body);
    if (!parts.cursor || !parts.records || !parts.more) unreadable();
    auto cursor = ServerRequest::exactInteger(nlohmann::json::parse(*parts.cursor));
    auto more = nlohmann::json::parse(*parts.more);
    if (!more.is_boolean()) unreadable();
    if (parts.records->empty() || parts.records->front() != '[') unreadable();
    try {
        return {cursor, SyncRecord::decodeList(*parts.records), more.get<bool>()};
    } catch (const SyncRecord::Failure&) {
        // One unreadable record refuses the whole reply. No Result is made, so the caller gets no
        // new cursor that would step past that record.
        unreadable();
    }
}

} // namespace

SyncClient::Failure::Failure(Kind kind, std::string text, std::string description)
    : Error(std::move(description))
    , kind(kind)
    , text(std::move(text)) {}

SyncClient::Failure SyncClient::Failure::refused(std::string text) {
    // Copied before text is moved away on the next line; the same words serve as description and
    // as text.
    std::string description = text;
    return Failure(Kind::refused, std::move(text), std::move(description));
}

SyncClient::Failure SyncClient::Failure::transport(std::string text) {
    std::string description = text;
    return Failure(Kind::transport, std::move(text), std::move(description));
}

SyncClient::Failure SyncClient::Failure::notSignedIn() {
    return Failure(Kind::notSignedIn, "", "Sign in to sync your words.");
}

SyncClient::Failure SyncClient::Failure::notAvailable() {
    return Failure(Kind::notAvailable, "", "Syncing isn't available on this server yet.");
}

SyncClient::Failure SyncClient::Failure::notSupported() {
    return Failure(Kind::notSupported, "", "This server is running an older version that can't sync.");
}

SyncClient::Failure SyncClient::Failure::notConfigured() {
    return Failure(Kind::notConfigured, "", std::string(ServerRequest::noServer));
}

SyncClient::SyncClient(std::string endpoint, std::optional<std::string> accessCode, HTTPTransport post)
    : endpoint_(std::move(endpoint))
    , accessCode_(std::move(accessCode))
    , post_(std::move(post)) {}

std::optional<SyncClient> SyncClient::make(std::string_view endpoint,
                                           const std::optional<std::string>& accessCode, HTTPTransport post) {
    auto url = ServerRequest::endpoint(endpoint, "sync");
    // The constructor is private, so an address that cannot be used never becomes a client.
    if (!url) return std::nullopt;
    return SyncClient(std::move(*url), ServerRequest::accessCode(accessCode), std::move(post));
}

// 400, 404 and 405 are all taken as a server that does not know this request. Statuses without a
// case of their own show the server's words when the body has some.
SyncClient::Failure SyncClient::refusal(int status, std::string_view body) {
    switch (status) {
    case 401:
        return Failure::notSignedIn();
    case 400:
    case 404:
    case 405:
        return Failure::notSupported();
    case 503:
        return Failure::notAvailable();
    default:
        return Failure::refused(ServerRequest::refusalText(body).value_or(std::string(syncFailed)));
    }
}

SyncClient::Result SyncClient::exchange(std::int64_t cursor, const std::vector<SyncRecord>& changes,
                                        const AccountSession::Token& session, std::stop_token stop) const {
    // Both conditions are needed: a cursor of 0 without changes still asks the server, and changes
    // are sent even with a cursor of -1.
    if (changes.empty() && cursor < 0) return {cursor, {}, false};
    std::string body;
    try {
        std::string records = SyncRecord::encode(changes);
        // The fixed text takes 21 bytes and the longest cursor 20, so 48 spares a second
        // allocation.
        body.reserve(records.size() + 48);
        body.append(R"({"since":)").append(std::to_string(cursor)).append(R"(,"changes":)").append(records);
        body += '}';
    } catch (const SyncRecord::Failure& failure) {
        // Sent without its changes, a successful exchange would read as if they had reached the server, and
        // the caller would forget them.
        throw Failure::transport(failure.what());
    }
    auto request =
        ServerRequest::build({endpoint_, "POST", 60, true, session.token, std::move(body)}, accessCode_);
    auto response = ServerRequest::send<Failure>(post_, request, std::move(stop), refusal);
    try {
        return decodedReply(response.body);
    } catch (const ServerRequest::Unreadable&) {
        throw Failure::refused(std::string(ServerRequest::unreadable));
    }
}

} // namespace quillmere
