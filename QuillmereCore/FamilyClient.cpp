/*
 * Holds the rules for sharing words between people that need no network: pairing links, reading
 * invite codes, wording failures and splitting records for sending. A link's id yields its
 * connection, and people uses that connection to join the sending and receiving sides into one
 * person. Text is mostly compared by whole characters rather than bytes, so a symbol carrying a
 * combining mark does not pass for the plain one.
 */
#include "QuillmereCore/FamilyClient.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

// Both tables are indexed by the numeric value of ReportReason, so their order must match its
// enumerators and each other.
constexpr std::array<std::string_view, 5> reasonNames{"offensive", "sexual", "harassment", "spam", "other"};
constexpr std::array<std::string_view, 5> reasonTitles{"Offensive or hateful", "Sexual content",
                                                       "Bullying or harassment", "Spam or advertising",
                                                       "Something else"};

// Leaves out 0, 1, I, L, O and U. Only capitals are listed, so text must be uppercased before it
// is tested.
constexpr std::string_view codeAlphabet = "23456789ABCDEFGHJKMNPQRSTVWXYZ";

// The length test turns away multi-byte characters and letters with a combining mark, whose first
// byte alone could match.
bool isCodeSymbol(std::string_view character) {
    return character.size() == 1 && codeAlphabet.find(character[0]) != std::string_view::npos;
}

// Accepts the Unicode hyphens and dashes besides the plain hyphen, so a code still reads after its
// hyphen was turned into a dash.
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

bool FamilyClient::Invite::hasExpired(Date now) const { return expiresAt <= now; }

// The connection is derived from this->id because the parameter has already been moved from. This
// relies on id being declared before connection, as members are initialised in declaration order.
FamilyClient::Link::Link(std::string id, std::string label, Date since, std::optional<std::string> connection)
    : id(std::move(id))
    , label(std::move(label))
    , since(since)
    , connection(connection ? std::move(*connection) : FamilyClient::connection(this->id)) {}

bool FamilyClient::Link::isWayBack() const { return FamilyClient::isWayBack(id); }

std::string FamilyClient::Link::shelfTitle() const { return FamilyClient::shelf(id, label); }

std::optional<std::string> FamilyClient::Person::ownName() const {
    if (!receiving) return std::nullopt;
    return receiving->label;
}

std::optional<FamilyClient::Link> FamilyClient::Person::anyLink() const { return sending ? sending : receiving; }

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
        // The map stores positions in entries, not pointers, since the vector may move its
        // elements as it grows. The size passed in is the position a new entry is about to take
        // and is ignored when the key exists.
        auto [found, isNew] = byConnection.try_emplace(text::nfc(link.connection), entries.size());
        if (isNew) entries.push_back(Entry{link.connection, std::nullopt, std::nullopt});
        // A later link on the same side with the same connection replaces the earlier one.
        entries[found->second].*side = link;
    };
    // Sending links go first, so their spelling wins over a receiving link's.
    for (const auto& link : sending)
        file(link, &Entry::sending);
    for (const auto& link : receiving)
        file(link, &Entry::receiving);

    std::vector<Person> people;
    people.reserve(entries.size());
    for (auto& entry : entries)
        people.push_back(Person{std::move(entry.spelling), std::move(entry.sending), std::move(entry.receiving)});
    // The stable sort keeps people with equal dates in the order they were met.
    std::stable_sort(people.begin(), people.end(),
                     [](const Person& a, const Person& b) { return a.since() < b.since(); });
    return people;
}

std::string_view FamilyClient::ReportReason::rawValue() const { return reasonNames[static_cast<std::size_t>(value_)]; }

std::string_view FamilyClient::ReportReason::title() const { return reasonTitles[static_cast<std::size_t>(value_)]; }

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
    // Copied before text is moved away, because the same sentence serves as both text and
    // description.
    std::string description = text;
    return Failure(Kind::refused, std::move(text), std::move(description));
}
FamilyClient::Failure FamilyClient::Failure::transport(std::string text) {
    std::string description = text;
    return Failure(Kind::transport, std::move(text), std::move(description));
}
FamilyClient::Failure FamilyClient::Failure::notSignedIn() { return Failure(Kind::notSignedIn, "", "Sign in first."); }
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
        // Leading dots are skipped and the next one ends the run: both "ab12.back" and
        // ".ab12.back" give "ab12". Input that is empty or all dots has no run and comes back
        // unchanged.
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

// The suffix is what tells the two directions apart: "ab12" and "ab12.back" share the connection
// "ab12", so people can pair them.
bool FamilyClient::isWayBack(std::string_view id) { return text::hasCharacterSuffix(id, ".back"); }

std::string FamilyClient::shelf(std::string_view forLink, std::string_view label) {
    if (isWayBack(forLink)) return "From " + std::string(label);
    return std::string(label);
}

std::optional<std::string> FamilyClient::code(std::string_view in) {
    std::string upper = text::uppercased(in);
    auto characters = text::characters(upper);

    struct Run {
        // These views point into upper, which must outlive the runs and stay unmodified.
        std::vector<std::string_view> characters;
        std::string_view before;
    };
    std::vector<Run> runs;
    bool inRun = false;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        auto character = characters[i];
        char32_t first = text::firstScalar(character);
        // Digits and letters outside the code alphabet still extend a run. A longer word thus
        // fails the four-symbol test as a whole instead of having a code cut out of it.
        if (text::isAlphabetic(first) || text::isNumeric(first)) {
            if (!inRun) runs.push_back(Run{{}, i > 0 ? characters[i - 1] : std::string_view()});
            runs.back().characters.push_back(character);
            inRun = true;
        } else {
            inRun = false;
        }
    }

    std::optional<std::string> first, firstWithDigit;
    // Adding to i rather than subtracting from the size keeps the unsigned comparison right when
    // there are no runs.
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        if (!isCodeGroup(runs[i].characters) || !isCodeGroup(runs[i + 1].characters)) continue;
        // Only the character directly before the second group is checked, so "k7qm-2xyz" gives
        // "K7QM2XYZ", while "k7qm 2xyz" gives nothing.
        if (!isGroupSeparator(runs[i + 1].before)) continue;
        std::string candidate = joined(runs[i].characters) + joined(runs[i + 1].characters);
        if (!first) first = candidate;
        // Two hyphenated words can look like a code, so a candidate with a digit beats an earlier
        // one without: "week-days k7qm-2xyz" gives "K7QM2XYZ". A code of letters alone is still
        // returned when nothing better follows.
        if (std::any_of(candidate.begin(), candidate.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            firstWithDigit = candidate;
            break;
        }
    }
    if (firstWithDigit) return firstWithDigit;
    if (first) return first;

    // Without a separator, a code counts only if it is the entire trimmed text; eight matching
    // symbols inside a sentence are not picked up.
    std::string whole = text::trimmingWhitespaceAndNewlines(upper);
    auto wholeCharacters = text::characters(whole);
    if (wholeCharacters.size() == 8 && std::all_of(wholeCharacters.begin(), wholeCharacters.end(), isCodeSymbol))
        return whole;
    return std::nullopt;
}

std::vector<std::vector<SyncRecord>> FamilyClient::batches(const std::vector<SyncRecord>& of, std::int64_t limit) {
    // Whole words: a book opens a group, and a word joins it unless the group has its word already.
    std::vector<std::pair<std::size_t, std::size_t>> groups; // [first, last) positions in of
    bool groupHasWord = false;
    for (std::size_t i = 0; i < of.size(); ++i) {
        SyncRecord::Kind kind = of[i].kind;
        // The empty test comes first so that the first record opens a group whatever its kind. For
        // book, word, word the groups are the book with its first word, then the second word
        // alone.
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
        // The limit counts records, and groups are not split: sizes 2, 1 and 2 with a limit of 3
        // give batches of 3 and 2. A group larger than the limit gets a batch of its own that
        // exceeds it. Input order is kept, and empty input gives no batches.
        if (batches.empty() || static_cast<std::int64_t>(batches.back().size()) + size > limit) batches.emplace_back();
        batches.back().insert(batches.back().end(), of.begin() + static_cast<std::ptrdiff_t>(first),
                              of.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return batches;
}

} // namespace quillmere
