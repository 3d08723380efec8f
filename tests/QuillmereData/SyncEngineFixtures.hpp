/*
 * Builds arriving records with fixed default values and offers small readers for comparing
 * results. Identifiers of senses, cards and contexts are derived with SyncIdentity from the same
 * arguments that fill the payload, so the two agree unless a test passes a malformed parent on
 * purpose. The remaining helpers turn records into comparable forms and look up a word in a given
 * context.
 */
#pragma once

// Arriving sync records built by hand, and the library as a fresh context reads it back.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereCore/SyncRecord.hpp"
#include "QuillmereData/SyncEngine.hpp"
#include "StoreFixtures.hpp"

namespace synctest {

using namespace storetest;
using Kind = SyncRecord::Kind;

inline SyncRecord bookRecord(const std::string& id, const std::string& title, Date revised,
                             std::optional<std::string> author = std::nullopt, Date created = at(1)) {
    return {Kind::book, id, revised, false, SyncRecord::Book{title, std::move(author), created}};
}

// An empty headword stands for the identifier itself, so a test about spelling has to pass the
// headword explicitly. A missing book means the record files the word under none.
inline SyncRecord wordRecord(const std::string& id, Date revised,
                             std::optional<std::string> book = std::nullopt, const std::string& headword = "",
                             Date created = at(2)) {
    return {Kind::word, id, revised, false,
            SyncRecord::Word{headword.empty() ? id : headword, std::nullopt, std::nullopt, std::nullopt,
                             std::move(book), created}};
}

inline SyncRecord senseRecord(const std::string& word, std::int64_t order, Date revised,
                              const std::string& definition = "a meaning") {
    return {Kind::sense, SyncIdentity::sense(word, order), revised, false,
            SyncRecord::Sense{word,
                              "noun",
                              definition,
                              std::nullopt,
                              {},
                              {},
                              std::nullopt,
                              order,
                              true,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt}};
}

// The sense identifier is taken as given, which lets tests build cards with a malformed parent.
// Apart from type and reps the schedule is constant: due at 900, last reviewed at 800, created at
// 3.
inline SyncRecord cardRecord(const std::string& sense, std::int64_t type, Date revised,
                             std::int64_t reps = 0) {
    return {Kind::card, SyncIdentity::card(sense, type), revised, false,
            SyncRecord::Card{sense, type, 2, 3.5, 5.0, at(900), at(800), reps, 0, false, at(3)}};
}

inline SyncRecord contextRecord(const std::string& word, const std::string& sentence, Date revised,
                                std::optional<std::string> source = std::nullopt) {
    return {Kind::context, SyncIdentity::context(word, sentence), revised, false,
            SyncRecord::Context{word, sentence, std::move(source), std::nullopt, at(4)}};
}

// A deletion record carries no payload; its date is when the item was deleted.
inline SyncRecord gone(Kind kind, const std::string& id, Date when) {
    return SyncRecord::tombstone(kind, id, when);
}

// Records in one order, so change sets built from differently ordered fetches compare equal.
inline std::vector<SyncRecord> sorted(std::vector<SyncRecord> records) {
    // Compares the encoded text, which covers all fields, so two records with one identifier still
    // get a fixed order.
    std::sort(records.begin(), records.end(), [](const SyncRecord& a, const SyncRecord& b) {
        return SyncRecord::encode(a) < SyncRecord::encode(b);
    });
    return records;
}

// Gives the same form as the keys in ahead, written and the journal, such as sense lark#1.
inline std::vector<std::string> ids(const std::vector<SyncRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(std::string(record.kind.rawValue()) + " " + record.id);
    return out;
}

// Matches the stored key exactly, so pass it normalised. The result is null when nothing matches,
// and it belongs to the given context, which has to outlive its use.
inline Word* wordNamed(ModelContext& context, const std::string& normalized) {
    auto found = context.fetch(FetchDescriptor<Word>{Word::Key::normalized == normalized});
    return found.empty() ? nullptr : found.front();
}

} // namespace synctest
