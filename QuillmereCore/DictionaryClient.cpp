/*
 * Holds the behaviour shared by dictionary clients: comparing and trimming entries, building
 * errors, default lookups, and a table-backed client. An error keeps its shown message apart from
 * its payload, which sits in a few general slots whose meaning depends on the kind, so the
 * accessors check the kind before they hand a slot out. Cancellation travels beside the calls in a
 * per-thread stop token, which a scope object installs and later puts back.
 */
#include "QuillmereCore/DictionaryClient.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "QuillmereCore/SenseRanker.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/detail/SameText.hpp"

namespace quillmere {

using detail::sameText;
using detail::sameTexts;

// --- Senses and entries ---------------------------------------------------------------------------

bool DictionarySense::operator==(const DictionarySense& other) const {
    return sameText(id, other.id) && sameText(partOfSpeech, other.partOfSpeech) &&
           sameText(definition, other.definition) && sameText(example, other.example) &&
           sameTexts(synonyms, other.synonyms) && sameTexts(antonyms, other.antonyms) &&
           sameText(note, other.note);
}

// Senses are compared in order, so the same senses in another order make a different entry.
bool DictionaryEntry::operator==(const DictionaryEntry& other) const {
    return sameText(headword, other.headword) && sameText(phonetic, other.phonetic) &&
           sameText(audioURL, other.audioURL) && senses == other.senses &&
           sameText(sourceURL, other.sourceURL) && isRanked == other.isRanked;
}

// Trims each item, drops blank ones and removes duplicates that differ only in case or Unicode
// composition. The first spelling wins and order is kept: " Big", "big", "" and "large" give "Big"
// and "large".
std::vector<std::string> DictionaryEntry::clean(const std::optional<std::vector<std::string>>& items) {
    std::vector<std::string> kept;
    if (!items) return kept;
    std::unordered_set<std::string> seen;
    for (const auto& item : *items) {
        std::string trimmed = text::trimmingWhitespaceAndNewlines(item);
        if (trimmed.empty()) continue;
        if (!seen.insert(text::nfc(text::lowercased(trimmed))).second) continue;
        kept.push_back(std::move(trimmed));
    }
    return kept;
}

// A ranked entry already has its best sense first. Position 0 is returned even if such an entry
// has no senses, so check for that before indexing.
int DictionaryEntry::preferredSenseIndex() const {
    if (isRanked) return 0;
    return SenseRanker::rank(senses).index;
}

// A limit below 1 means no limit, and one that covers all senses also returns the entry unchanged.
// The first test must come first, because a negative limit cast to size_t would become huge.
DictionaryEntry DictionaryEntry::keepingBestSenses(int limit) const {
    if (limit < 1 || static_cast<std::size_t>(limit) >= senses.size()) return *this;
    DictionaryEntry shortened{headword, phonetic, audioURL, {}, sourceURL, isRanked};
    if (isRanked) {
        // Ranked senses are cut from the end, since their order already says which are best.
        shortened.senses.assign(senses.begin(), senses.begin() + limit);
        return shortened;
    }
    // The ranker returns positions in senses, and the shortened list follows the order in which it
    // gives them.
    for (int position : SenseRanker::keepBest(senses, limit, {}))
        shortened.senses.push_back(senses[static_cast<std::size_t>(position)]);
    return shortened;
}

// --- Errors ---------------------------------------------------------------------------------------

DictionaryError::DictionaryError(Kind kind, std::string message, std::string text,
                                 std::optional<std::string> other, int statusCode)
    : Error(std::move(message))
    , kind(kind)
    , text_(std::move(text))
    , other_(std::move(other))
    , statusCode_(statusCode) {}

DictionaryError DictionaryError::notFound(std::string word) {
    // The message is built before word is moved into the payload; afterwards word could no longer
    // be relied on.
    std::string message = "No dictionary entry for \u201C" + word + "\u201D. Check the spelling?";
    return DictionaryError(Kind::notFound, std::move(message), std::move(word), std::nullopt, 0);
}

DictionaryError DictionaryError::misspelling(std::string word, std::string of) {
    std::string message = "No dictionary entry for \u201C" + word +
                          "\u201D. The dictionary lists it as a misspelling of \u201C" + of + "\u201D.";
    return DictionaryError(Kind::misspelling, std::move(message), std::move(word), std::move(of), 0);
}

// The description isn't shown to the reader. It stays in the payload, where reason gives it back.
DictionaryError DictionaryError::transport(std::string description) {
    return DictionaryError(Kind::transport,
                           "Couldn't reach the dictionary. Check your connection and try again.",
                           std::move(description), std::nullopt, 0);
}

DictionaryError DictionaryError::badResponse(int statusCode) {
    return DictionaryError(
        Kind::badResponse,
        "The dictionary is having trouble right now. This is on their end, not yours \u2014 try "
        "again in a moment.",
        {}, std::nullopt, statusCode);
}

DictionaryError DictionaryError::decoding(std::string description) {
    return DictionaryError(Kind::decoding, "The dictionary returned something unexpected.",
                           std::move(description), std::nullopt, 0);
}

// The given message is both shown and stored. Without one the default is shown and the slot stays
// empty, so the two cases compare unequal even if their wording matches.
DictionaryError DictionaryError::rateLimited(std::optional<std::string> message) {
    std::string shown =
        message ? *message : "That's a lot of rewrites in a short time. Try again in a minute.";
    return DictionaryError(Kind::rateLimited, std::move(shown), {}, std::move(message), 0);
}

DictionaryError DictionaryError::emptyQuery() {
    return DictionaryError(Kind::emptyQuery, "Type a word to look up.", {}, std::nullopt, 0);
}

DictionaryError DictionaryError::notConfigured() {
    return DictionaryError(
        Kind::notConfigured,
        "Better definitions need a server address. Add one in Settings, or switch them off to use "
        "the plain dictionary.",
        {}, std::nullopt, 0);
}

DictionaryError DictionaryError::unauthorized() {
    return DictionaryError(
        Kind::unauthorized,
        "Your server turned that request away. Check the access code in Settings matches the one "
        "you set on the server.",
        {}, std::nullopt, 0);
}

// These are the two kinds whose text slot holds the word that was looked up, which is why word
// relies on this test.
bool DictionaryError::isMissingWord() const {
    return kind == Kind::notFound || kind == Kind::misspelling;
}

std::optional<std::string> DictionaryError::suggestion() const {
    // The same slot holds the server's wording for a rateLimited error, so without this check that
    // message would be offered as a spelling.
    if (kind != Kind::misspelling) return std::nullopt;
    return other_;
}

std::optional<std::string> DictionaryError::word() const {
    if (!isMissingWord()) return std::nullopt;
    return text_;
}

std::optional<int> DictionaryError::statusCode() const {
    // Other kinds store 0 here, which must not be mistaken for a real status.
    if (kind != Kind::badResponse) return std::nullopt;
    return statusCode_;
}

std::optional<std::string> DictionaryError::reason() const {
    // For a missing word the text slot holds the word itself, not a reason.
    if (kind != Kind::transport && kind != Kind::decoding) return std::nullopt;
    return text_;
}

bool DictionaryError::operator==(const DictionaryError& other) const {
    // Unused payload slots are always empty, so comparing every slot compares exactly the case's payloads.
    return kind == other.kind && sameText(text_, other.text_) && sameText(other_, other.other_) &&
           statusCode_ == other.statusCode_;
}

// --- Clients --------------------------------------------------------------------------------------

DictionaryEntry DictionaryClient::lookup(std::string_view word, const std::optional<std::string>&) const {
    // The context is dropped here; a client that can use it overrides this overload.
    return lookup(word);
}

DictionaryEntry DictionaryClient::preview(std::string_view word,
                                          const std::optional<std::string>& context) const {
    // A client without a separate quick answer gives its full lookup as the preview.
    return lookup(word, context);
}

MockDictionaryClient::MockDictionaryClient(std::map<std::string, DictionaryEntry> entries)
    : entries(std::move(entries)) {}

// Tries the normalised word's candidate forms against the table, first by exact key and then by
// canonical equality. A word that normalises to nothing throws emptyQuery, and a failed search
// throws notFound with the normalised word, not the text as typed.
DictionaryEntry MockDictionaryClient::lookup(std::string_view word) const {
    std::string key = Tokenizer::normalize(word);
    if (key.empty()) throw DictionaryError::emptyQuery();
    const auto candidates = Tokenizer::lemmaCandidates(key);
    // The order of the candidates decides, so when several forms are in the table the earliest
    // candidate answers.
    for (const auto& candidate : candidates)
        if (auto found = entries.find(candidate); found != entries.end()) return found->second;
    // Keys compare canonically: a table keyed by a decomposed spelling still answers.
    for (const auto& candidate : candidates)
        for (const auto& [stored, entry] : entries)
            if (text::canonicallyEqual(stored, candidate)) return entry;
    throw DictionaryError::notFound(std::move(key));
}

// --- Cancellation ---------------------------------------------------------------------------------

namespace {
// Each thread has its own token, and a new thread starts with an empty one that never reports a
// stop. Work handed to another thread must therefore open its own scope there.
thread_local std::stop_token currentStop;
}

// Returns a copy that shares the stop state, so it stays usable after the scope that installed it
// ends.
std::stop_token Cancellation::current() {
    return currentStop;
}

// Installs the new token and saves the old one in a single step, which lets scopes nest.
Cancellation::Scope::Scope(std::stop_token stop)
    : previous_(std::exchange(currentStop, std::move(stop))) {}

Cancellation::Scope::~Scope() {
    // Restores the token of the enclosing scope. Scopes must end in reverse order and on the
    // thread that opened them, or the wrong token would be put back.
    currentStop = std::move(previous_);
}

} // namespace quillmere
