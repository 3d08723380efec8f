#include "QuillmereCore/FamilyClient.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "QuillmereCore/ServerRequest.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/JSONWriting.hpp"

namespace quillmere {

namespace {

constexpr std::array<std::string_view, 5> reasonNames{"offensive", "sexual", "harassment", "spam", "other"};
constexpr std::array<std::string_view, 5> reasonTitles{"Offensive or hateful", "Sexual content",
                                                       "Bullying or harassment", "Spam or advertising",
                                                       "Something else"};

constexpr std::string_view codeAlphabet = "23456789ABCDEFGHJKMNPQRSTVWXYZ";

bool isCodeSymbol(std::string_view character) {
    return character.size() == 1 && codeAlphabet.find(character[0]) != std::string_view::npos;
}

bool isGroupSeparator(std::string_view character) {
    return character == "-" || character == "\u2010" || character == "\u2011" || character == "\u2012" ||
           character == "\u2013" || character == "\u2014";
}

bool isCodeGroup(const std::vector<std::string_view>& run) {
    return run.size() == 4 && std::all_of(run.begin(), run.end(), isCodeSymbol);
}

std::string joined(const std::vector<std::string_view>& characters) {
    std::string out;
    for (auto character : characters)
        out += character;
    return out;
}

} // namespace

// --- Values -----------------------------------------------------------------------------------------

bool FamilyClient::Invite::hasExpired(Date now) const {
    return expiresAt <= now;
}

FamilyClient::Link::Link(std::string id, std::string label, Date since, std::optional<std::string> connection)
    : id(std::move(id))
    , label(std::move(label))
    , since(since)
    , connection(connection ? std::move(*connection) : FamilyClient::connection(this->id)) {}

bool FamilyClient::Link::isWayBack() const {
    return FamilyClient::isWayBack(id);
}

std::string FamilyClient::Link::shelfTitle() const {
    return FamilyClient::shelf(id, label);
}

std::optional<std::string> FamilyClient::Person::ownName() const {
    if (!receiving) return std::nullopt;
    return receiving->label;
}

std::optional<FamilyClient::Link> FamilyClient::Person::anyLink() const {
    return sending ? sending : receiving;
}

Date FamilyClient::Person::since() const {
    if (sending && receiving) return std::min(sending->since, receiving->since);
    if (sending) return sending->since;
    if (receiving) return receiving->since;
    return Date::distantPast();
}

const FamilyClient::Links& FamilyClient::Links::none() {
    static const Links empty{};
    return empty;
}

std::vector<FamilyClient::Person> FamilyClient::Links::people() const {
    // Connections that differ only in normalisation are one person, under the first spelling met.
    struct Entry {
        std::string spelling;
        std::optional<Link> sending, receiving;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> byConnection;
    auto file = [&](const Link& link, std::optional<Link> Entry::*side) {
        auto [found, isNew] = byConnection.try_emplace(text::nfc(link.connection), entries.size());
        if (isNew) entries.push_back(Entry{link.connection, std::nullopt, std::nullopt});
        entries[found->second].*side = link;
    };
    for (const auto& link : sending)
        file(link, &Entry::sending);
    for (const auto& link : receiving)
        file(link, &Entry::receiving);

    std::vector<Person> people;
    people.reserve(entries.size());
    for (auto& entry : entries)
        people.push_back(
            Person{std::move(entry.spelling), std::move(entry.sending), std::move(entry.receiving)});
    std::stable_sort(people.begin(), people.end(),
                     [](const Person& a, const Person& b) { return a.since() < b.since(); });
    return people;
}

std::string_view FamilyClient::ReportReason::rawValue() const {
    return reasonNames[static_cast<std::size_t>(value_)];
}

std::string_view FamilyClient::ReportReason::title() const {
    return reasonTitles[static_cast<std::size_t>(value_)];
}

std::optional<FamilyClient::ReportReason> FamilyClient::ReportReason::fromRawValue(std::string_view raw) {
    for (auto value : allCases)
        if (reasonNames[static_cast<std::size_t>(value)] == raw) return ReportReason(value);
    return std::nullopt;
}

// --- Failures ---------------------------------------------------------------------------------------

FamilyClient::Failure::Failure(Kind kind, std::string text, std::string description)
    : Error(std::move(description))
    , kind(kind)
    , text(std::move(text)) {}

FamilyClient::Failure FamilyClient::Failure::refused(std::string text) {
    std::string description = text;
    return Failure(Kind::refused, std::move(text), std::move(description));
}
FamilyClient::Failure FamilyClient::Failure::transport(std::string text) {
    std::string description = text;
    return Failure(Kind::transport, std::move(text), std::move(description));
}
FamilyClient::Failure FamilyClient::Failure::notSignedIn() {
    return Failure(Kind::notSignedIn, "", "Sign in first.");
}
FamilyClient::Failure FamilyClient::Failure::notAvailable() {
    return Failure(Kind::notAvailable, "", "This server can't share words yet.");
}
FamilyClient::Failure FamilyClient::Failure::noSuchCode() {
    return Failure(Kind::noSuchCode, "", "That code has expired or has already been used.");
}
FamilyClient::Failure FamilyClient::Failure::yourOwnInvite() {
    return Failure(Kind::yourOwnInvite, "", "That's your own invite \u2014 it's for somebody else's phone.");
}
FamilyClient::Failure FamilyClient::Failure::notConfigured() {
    return Failure(Kind::notConfigured, "", "No server has been set up for this app.");
}

bool FamilyClient::Failure::operator==(const Failure& other) const {
    return kind == other.kind && text == other.text;
}

// --- Pure rules -------------------------------------------------------------------------------------

std::string FamilyClient::connection(std::string_view of) {
    // The first run of characters other than "."; a dot that carries a mark is no dot.
    std::size_t start = std::string_view::npos;
    std::size_t end = of.size();
    text::CharacterWalker walker(of);
    for (std::size_t offset = 0; offset < of.size();) {
        std::size_t next = walker.next(offset);
        bool dot = of.substr(offset, next - offset) == ".";
        if (start == std::string_view::npos) {
            if (!dot) start = offset;
        } else if (dot) {
            end = offset;
            break;
        }
        offset = next;
    }
    if (start == std::string_view::npos) return std::string(of);
    return std::string(of.substr(start, end - start));
}

bool FamilyClient::isWayBack(std::string_view id) {
    return text::hasCharacterSuffix(id, ".back");
}

std::string FamilyClient::shelf(std::string_view forLink, std::string_view label) {
    if (isWayBack(forLink)) return "From " + std::string(label);
    return std::string(label);
}

std::optional<std::string> FamilyClient::code(std::string_view in) {
    std::string upper = text::uppercased(in);
    auto characters = text::characters(upper);

    struct Run {
        std::vector<std::string_view> characters;
        std::string_view before;
    };
    std::vector<Run> runs;
    bool inRun = false;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        auto character = characters[i];
        char32_t first = text::firstScalar(character);
        if (text::isAlphabetic(first) || text::isNumeric(first)) {
            if (!inRun) runs.push_back(Run{{}, i > 0 ? characters[i - 1] : std::string_view()});
            runs.back().characters.push_back(character);
            inRun = true;
        } else {
            inRun = false;
        }
    }

    std::optional<std::string> first, firstWithDigit;
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        if (!isCodeGroup(runs[i].characters) || !isCodeGroup(runs[i + 1].characters)) continue;
        if (!isGroupSeparator(runs[i + 1].before)) continue;
        std::string candidate = joined(runs[i].characters) + joined(runs[i + 1].characters);
        if (!first) first = candidate;
        if (std::any_of(candidate.begin(), candidate.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            firstWithDigit = candidate;
            break;
        }
    }
    if (firstWithDigit) return firstWithDigit;
    if (first) return first;

    std::string whole = text::trimmingWhitespaceAndNewlines(upper);
    auto wholeCharacters = text::characters(whole);
    if (wholeCharacters.size() == 8 &&
        std::all_of(wholeCharacters.begin(), wholeCharacters.end(), isCodeSymbol))
        return whole;
    return std::nullopt;
}

std::vector<std::vector<SyncRecord>> FamilyClient::batches(const std::vector<SyncRecord>& of,
                                                           std::int64_t limit) {
    // Whole words: a book opens a group, and a word joins it unless the group has its word already.
    std::vector<std::pair<std::size_t, std::size_t>> groups; // [first, last) positions in of
    bool groupHasWord = false;
    for (std::size_t i = 0; i < of.size(); ++i) {
        SyncRecord::Kind kind = of[i].kind;
        bool opens = groups.empty() || kind == SyncRecord::Kind::book ||
                     (kind == SyncRecord::Kind::word && groupHasWord);
        if (opens) {
            groups.emplace_back(i, i);
            groupHasWord = false;
        }
        groups.back().second = i + 1;
        if (kind == SyncRecord::Kind::word) groupHasWord = true;
    }

    std::vector<std::vector<SyncRecord>> batches;
    for (auto [first, last] : groups) {
        auto size = static_cast<std::int64_t>(last - first);
        if (batches.empty() || static_cast<std::int64_t>(batches.back().size()) + size > limit)
            batches.emplace_back();
        batches.back().insert(batches.back().end(), of.begin() + static_cast<std::ptrdiff_t>(first),
                              of.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return batches;
}


// --- The server's linking requests ------------------------------------------------------------------

namespace {

constexpr double linkingTimeout = 30;

// The linking refusal for a status and body. A 404 of a send always means the link is gone.
FamilyClient::Failure linkingRefusal(int status, std::string_view body, bool sending) {
    using Failure = FamilyClient::Failure;
    auto text = ServerRequest::refusalText(body);
    switch (status) {
    case 401:
        return Failure::notSignedIn();
    case 404:
        if (sending || !text) return Failure::noSuchCode();
        return Failure::refused(std::move(*text));
    case 405:
    case 503:
        return Failure::notAvailable();
    case 409:
        if (!text) return Failure::refused("That didn't work.");
        if (text->find("own invite") != std::string::npos) return Failure::yourOwnInvite();
        return Failure::refused(std::move(*text));
    default:
        return Failure::refused(text ? std::move(*text) : std::string("Couldn't do that just now."));
    }
}

// Runs the decoding step of a reply; anything it cannot read is the unreadable refusal.
template <typename Decode> auto readingReply(const HTTPResponse& response, Decode&& decode) {
    try {
        return decode(ServerRequest::object(response.body));
    } catch (const ServerRequest::Unreadable&) {
        throw FamilyClient::Failure::refused(std::string(ServerRequest::unreadable));
    }
}

std::vector<FamilyClient::Link> linkRows(const ServerRequest::Object& rows) {
    std::vector<FamilyClient::Link> links;
    links.reserve(rows.size());
    for (const auto& row : rows) {
        if (!row.is_object()) throw ServerRequest::Unreadable("The reply is not the one expected.");
        links.emplace_back(ServerRequest::string(row, "id"), ServerRequest::string(row, "label"),
                           Date::fromMillisecondsSince1970(ServerRequest::number(row, "since")),
                           ServerRequest::optionalString(row, "connection"));
    }
    return links;
}

} // namespace

FamilyClient::FamilyClient(std::string endpoint, std::optional<std::string> accessCode, HTTPTransport call)
    : endpoint_(std::move(endpoint))
    , accessCode_(std::move(accessCode))
    , call_(std::move(call)) {}

std::optional<FamilyClient> FamilyClient::make(std::string_view endpoint,
                                               const std::optional<std::string>& accessCode,
                                               HTTPTransport call) {
    auto url = ServerRequest::endpoint(endpoint, "family");
    if (!url) return std::nullopt;
    return FamilyClient(std::move(*url), ServerRequest::accessCode(accessCode), std::move(call));
}

const std::string& FamilyClient::endpoint() const {
    return endpoint_;
}

FamilyClient::Invite FamilyClient::invite(std::string_view label, const AccountSession::Token& session,
                                          Date now, std::stop_token stop) const {
    nlohmann::ordered_json body;
    body["label"] = std::string(label);
    body["twoWay"] = true;
    auto request = ServerRequest::build({ServerRequest::appendingPath(endpoint_, "/invite"), "POST",
                                         linkingTimeout, true, session.token, ServerRequest::json(body)},
                                        accessCode_);
    auto refusal = [](int status, const std::string& reply) { return linkingRefusal(status, reply, false); };
    auto response = ServerRequest::send<Failure>(call_, request, std::move(stop), refusal);
    return readingReply(response, [&](const ServerRequest::Object& reply) {
        auto id = ServerRequest::string(reply, "code");
        auto display = ServerRequest::string(reply, "display");
        auto seconds = ServerRequest::integer(reply, "expiresInSeconds");
        if (display.empty()) throw ServerRequest::Unreadable("The reply is not the one expected.");
        return Invite{std::move(display), std::move(id), now + static_cast<double>(seconds)};
    });
}

FamilyClient::Joined FamilyClient::join(std::string_view code, const std::optional<std::string>& label,
                                        const AccountSession::Token& session, std::stop_token stop) const {
    nlohmann::ordered_json body;
    body["code"] = std::string(code);
    if (label) body["label"] = *label;
    auto request = ServerRequest::build({ServerRequest::appendingPath(endpoint_, "/join"), "POST",
                                         linkingTimeout, true, session.token, ServerRequest::json(body)},
                                        accessCode_);
    auto refusal = [](int status, const std::string& reply) { return linkingRefusal(status, reply, false); };
    auto response = ServerRequest::send<Failure>(call_, request, std::move(stop), refusal);
    return readingReply(response, [](const ServerRequest::Object& reply) {
        return Joined{ServerRequest::optionalString(reply, "id"),
                      ServerRequest::optionalString(reply, "label"),
                      ServerRequest::optionalString(reply, "back")};
    });
}

FamilyClient::Links FamilyClient::links(const AccountSession::Token& session, std::stop_token stop) const {
    auto request = ServerRequest::build({endpoint_, "GET", linkingTimeout, true, session.token, std::nullopt},
                                        accessCode_);
    auto refusal = [](int status, const std::string& reply) { return linkingRefusal(status, reply, false); };
    auto response = ServerRequest::send<Failure>(call_, request, std::move(stop), refusal);
    return readingReply(response, [](const ServerRequest::Object& reply) {
        auto sending = linkRows(ServerRequest::array(reply, "sending"));
        auto receiving = linkRows(ServerRequest::array(reply, "receiving"));
        return Links{std::move(sending), std::move(receiving)};
    });
}

void FamilyClient::remove(std::string_view id, const AccountSession::Token& session,
                          std::stop_token stop) const {
    std::string segment = "/";
    segment += ServerRequest::escapedSegment(id);
    auto url = ServerRequest::appendingQuery(ServerRequest::appendingPath(endpoint_, segment), "connection=1");
    auto request = ServerRequest::build(
        {std::move(url), "DELETE", linkingTimeout, true, session.token, std::nullopt}, accessCode_);
    auto refusal = [](int status, const std::string& reply) { return linkingRefusal(status, reply, false); };
    ServerRequest::send<Failure>(call_, request, std::move(stop), refusal);
}

FamilyClient::Outcome FamilyClient::send(const std::vector<SyncRecord>& records, std::string_view to,
                                         const AccountSession::Token& session, std::stop_token stop) const {
    std::string body;
    try {
        if (!text::isValidUTF8(to))
            throw SyncRecord::Failure::encoding("the link's identifier is not UTF-8 text");
        std::string encoded = SyncRecord::encode(records);
        body.reserve(encoded.size() + to.size() + 24);
        body.append(R"({"to":)");
        detail::appendString(body, to);
        body.append(R"(,"records":)").append(encoded);
        body += '}';
    } catch (const SyncRecord::Failure& failure) {
        // Sent without its records, an answer of success would drop the batch from the caller's outbox.
        throw Failure::transport(failure.what());
    }
    auto request = ServerRequest::build({ServerRequest::appendingPath(endpoint_, "/send"), "POST",
                                         linkingTimeout, true, session.token, std::move(body)},
                                        accessCode_);
    auto refusal = [](int status, const std::string& reply) { return linkingRefusal(status, reply, true); };
    auto response = ServerRequest::send<Failure>(call_, request, std::move(stop), refusal);
    return readingReply(response, [](const ServerRequest::Object& reply) {
        return Outcome{ServerRequest::integer(reply, "sent"), ServerRequest::integer(reply, "skipped")};
    });
}

void FamilyClient::report(ReportReason reason, const std::optional<std::string>& link,
                          const std::optional<std::string>& headword,
                          const std::optional<std::string>& content, const std::optional<std::string>& detail,
                          const AccountSession::Token& session, std::stop_token stop) const {
    nlohmann::ordered_json body;
    if (link) body["link"] = *link;
    body["reason"] = std::string(reason.rawValue());
    if (headword) body["headword"] = *headword;
    if (content) body["content"] = *content;
    if (detail) body["detail"] = *detail;
    auto request = ServerRequest::build({ServerRequest::appendingPath(endpoint_, "/report"), "POST",
                                         linkingTimeout, true, session.token, ServerRequest::json(body)},
                                        accessCode_);
    auto refusal = [](int status, const std::string& reply) { return linkingRefusal(status, reply, false); };
    ServerRequest::send<Failure>(call_, request, std::move(stop), refusal);
}

} // namespace quillmere
