/*
 * Turns a context's unsaved inserts, edits and deletions into sync bookkeeping: dates on the live
 * models, and PendingDeletion rows for what was removed. Rows are found again by a key of kind,
 * space and identifier, so the identity helpers must spell an item the same way when it is
 * inserted, deleted or marked. Recording and marking leave the save to the caller, so their rows
 * are stored along with the changes they describe. Forgetting, which comes after a push, removes
 * rows and saves by itself.
 */
#include "QuillmereData/SyncJournal.hpp"

#include <set>

#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/ReadingContext.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

// Members are initialised in the order the class declares them, so key_ copies both strings before
// the next two move them away. Declaring key_ after either one would build it from a moved-from
// string.
PendingDeletion::PendingDeletion(std::string kind, std::string recordID, Date deletedAt)
    : PersistentModel(entityDescription()),
      key_(kind + " " + recordID),
      kind_(std::move(kind)),
      recordID_(std::move(recordID)),
      deletedAt_(deletedAt) {}

const EntityDescription& PendingDeletion::entityDescription() {
    // The properties stand in the order of the indexes in Key, from 0 for key to 3 for deletedAt;
    // change both together.
    static const EntityDescription entity{
        "PendingDeletion",
        {
            unique(property<&PendingDeletion::key_>("key")),
            property<&PendingDeletion::kind_>("kind"),
            property<&PendingDeletion::recordID_>("recordID"),
            property<&PendingDeletion::deletedAt_>("deletedAt"),
        },
        {},
        [] { return std::unique_ptr<PersistentModel>(new PendingDeletion()); },
    };
    return entity;
}

namespace {

// Matches the exact entity by address, which works because entityDescription() hands out the same
// object on every call. Another entity gives null.
template <class T> const T* as(const PersistentModel& model) {
    return &model.entity() == &T::entityDescription() ? static_cast<const T*>(&model) : nullptr;
}
template <class T> T* as(PersistentModel& model) {
    return &model.entity() == &T::entityDescription() ? static_cast<T*>(&model) : nullptr;
}

std::string wordKey(const Word& word) { return SyncIdentity::word(word.normalized()); }

// A sense is named through its word, so one without a word has no identifier, and callers pass
// over it.
std::optional<std::string> senseIdentity(const Sense& sense) {
    auto* word = sense.word();
    if (!word) return std::nullopt;
    return SyncIdentity::sense(wordKey(*word), sense.order());
}

// Needs both links, card to sense and sense to word; if either is gone there is no identifier.
std::optional<std::string> cardIdentity(const Card& card) {
    auto* sense = card.sense();
    if (!sense) return std::nullopt;
    auto senseID = senseIdentity(*sense);
    if (!senseID) return std::nullopt;
    return SyncIdentity::card(*senseID, card.typeRaw());
}

std::optional<std::string> contextIdentity(const ReadingContext& context) {
    auto* word = context.word();
    if (!word) return std::nullopt;
    return SyncIdentity::context(wordKey(*word), context.sentence());
}

// Must give the same text as PendingDeletion's constructor, or lookups by key miss the stored
// rows.
std::string keyOf(SyncRecord::Kind kind, const std::string& identifier) {
    return std::string(kind.rawValue()) + " " + identifier;
}

// Models of other entities fall through untouched; the pending inserts can include PendingDeletion
// rows, which have no revisedAt.
void stamp(PersistentModel& model, Date now) {
    if (auto* w = as<Word>(model)) w->setRevisedAt(now);
    else if (auto* s = as<Sense>(model)) s->setRevisedAt(now);
    else if (auto* c = as<Card>(model)) c->setRevisedAt(now);
    else if (auto* b = as<Book>(model)) b->setRevisedAt(now);
    else if (auto* r = as<ReadingContext>(model)) r->setRevisedAt(now);
}

// The distant past of the platform: 1 January of the year 1.
constexpr Date distantPast = Date::fromSecondsSinceReferenceDate(-63114076800.0);

} // namespace

// A word with two senses of one card each and one context gives six pairs: 1 + 2 × 2 + 1. A book
// gives just its own, since its words are not its dependants here.
std::vector<std::pair<SyncRecord::Kind, std::string>> SyncJournal::identities(const PersistentModel& of) {
    std::vector<std::pair<SyncRecord::Kind, std::string>> out;
    auto senseAndCards = [&](const Sense& sense) {
        auto id = senseIdentity(sense);
        // Card identifiers are built on the sense's, so the cards are left out with it.
        if (!id) return;
        out.emplace_back(SyncRecord::Kind::sense, *id);
        for (auto* card : sense.cards()) {
            out.emplace_back(SyncRecord::Kind::card, SyncIdentity::card(*id, card->typeRaw()));
        }
    };
    if (const auto* word = as<Word>(of)) {
        std::string w = wordKey(*word);
        out.emplace_back(SyncRecord::Kind::word, w);
        for (auto* sense : word->senses()) senseAndCards(*sense);
        for (auto* context : word->contexts()) {
            out.emplace_back(SyncRecord::Kind::context, SyncIdentity::context(w, context->sentence()));
        }
    } else if (const auto* sense = as<Sense>(of)) {
        senseAndCards(*sense);
    } else if (const auto* card = as<Card>(of)) {
        if (auto id = cardIdentity(*card)) out.emplace_back(SyncRecord::Kind::card, *id);
    } else if (const auto* book = as<Book>(of)) {
        out.emplace_back(SyncRecord::Kind::book, SyncIdentity::book(book->title()));
    } else if (const auto* context = as<ReadingContext>(of)) {
        if (auto id = contextIdentity(*context)) out.emplace_back(SyncRecord::Kind::context, *id);
    }
    return out;
}

void SyncJournal::record(ModelContext& in, Date now) {
    auto inserted = in.insertedModels();
    // 1. Stamp.
    for (auto* model : inserted) stamp(*model, now);
    for (auto* model : in.changedModels()) stamp(*model, now);

    // 2. Cancel the tombstones of records inserted again.
    std::set<std::string> insertedKeys;
    for (auto* model : inserted) {
        // Just the word's own key, without its members' as identities() would add: members
        // inserted along with it are in this list themselves.
        if (const auto* word = as<Word>(*model)) {
            insertedKeys.insert(keyOf(SyncRecord::Kind::word, wordKey(*word)));
        } else if (const auto* sense = as<Sense>(*model)) {
            if (auto id = senseIdentity(*sense)) insertedKeys.insert(keyOf(SyncRecord::Kind::sense, *id));
        } else if (const auto* card = as<Card>(*model)) {
            if (auto id = cardIdentity(*card)) insertedKeys.insert(keyOf(SyncRecord::Kind::card, *id));
        } else if (const auto* context = as<ReadingContext>(*model)) {
            if (auto id = contextIdentity(*context)) insertedKeys.insert(keyOf(SyncRecord::Kind::context, *id));
        }
    }
    if (!insertedKeys.empty()) {
        try {
            auto stale = in.fetch(FetchDescriptor<PendingDeletion>{
                PendingDeletion::Key::key.in(std::vector<std::string>(insertedKeys.begin(), insertedKeys.end()))});
            for (auto* tombstone : stale) in.remove(*tombstone);
        } catch (const Error&) {
            // Those tombstones stay; the record step goes on.
        }
    }

    // 3. Write tombstones.
    for (auto* model : in.deletedModels()) {
        for (const auto& [kind, identifier] : identities(*model)) {
            // The live item wins when one save both deletes and inserts it. If a word is replaced
            // by a new one with the same normalised form, the word gets no tombstone, but old
            // senses that were not inserted again still do.
            if (insertedKeys.count(keyOf(kind, identifier))) continue;
            in.insert(std::make_unique<PendingDeletion>(std::string(kind.rawValue()), identifier, now));
        }
    }
}

void SyncJournal::forget(const std::map<std::string, Date>& pushed, ModelContext& in) {
    if (pushed.empty()) return;
    std::vector<std::string> keys;
    keys.reserve(pushed.size());
    for (const auto& [key, date] : pushed) keys.push_back(key);
    auto found = in.fetch(FetchDescriptor<PendingDeletion>{PendingDeletion::Key::key.in(keys)});
    std::vector<PendingDeletion*> settled;
    for (auto* tombstone : found) {
        auto it = pushed.find(tombstone->key());
        // The fallback keeps a row whose key is not in the map, as no ordinary deletion date is
        // that early.
        Date limit = it == pushed.end() ? distantPast : it->second;
        // An item deleted again after the push keeps its row: with a pushed date of 100, a
        // tombstone dated 100 goes and one dated 101 stays for a later pass.
        if (tombstone->deletedAt() <= limit) settled.push_back(tombstone);
    }
    if (settled.empty()) return;
    for (auto* tombstone : settled) in.remove(*tombstone);
    in.save();
}

// Unlike the overload above, this compares no dates, so the caller decides which rows are
// finished. The pointers must be models of this same context.
void SyncJournal::forget(const std::vector<PendingDeletion*>& tombstones, ModelContext& in) {
    for (auto* tombstone : tombstones) in.remove(*tombstone);
    in.save();
}

void SyncJournal::markUnfiled(const std::string& wordKey, Date at, ModelContext& in) {
    std::string kind(unfiledKind);
    // One row per word, found by the key the constructor would build.
    auto found =
        in.fetch(FetchDescriptor<PendingDeletion>{PendingDeletion::Key::key == kind + " " + wordKey});
    if (found.empty()) {
        in.insert(std::make_unique<PendingDeletion>(std::move(kind), wordKey, at));
    } else if (found[0]->deletedAt() < at) {
        // The date only moves forward: marks at 5, then 3, then 8 leave 5, 5 and 8.
        found[0]->setDeletedAt(at);
    }
}

// Unfiled marks come back among the tombstones, in no set order, so callers must look at kind to
// tell them apart.
std::vector<PendingDeletion*> SyncJournal::pendingDeletions(ModelContext& in) {
    return in.fetch(FetchDescriptor<PendingDeletion>{});
}

} // namespace quillmere
