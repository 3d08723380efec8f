#include "QuillmereData/SyncEngine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "QuillmereCore/BookColour.hpp"
#include "QuillmereCore/Numbers.hpp"
#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/ReadingContext.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/SyncJournal.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

// --- State -------------------------------------------------------------------------------------------------

SyncEngine::State::State(std::int64_t cursor, std::optional<Date> pushedThrough)
    : cursor(cursor)
    , pushedThrough(pushedThrough) {}

std::string SyncEngine::State::json() const {
    nlohmann::ordered_json object;
    object["cursor"] = cursor;
    if (pushedThrough) {
        double seconds = pushedThrough->secondsSinceReferenceDate();
        // JSON has no infinity or NaN: null would read back as "never pushed".
        if (!std::isfinite(seconds)) throw Failure("The sync state's last push time cannot be written.");
        object["pushedThrough"] = seconds;
    }
    if (!orphans.empty()) object["orphans"] = nlohmann::ordered_json::parse(SyncRecord::encode(orphans));
    return object.dump();
}

SyncEngine::State SyncEngine::State::fromJSON(std::string_view json) {
    auto object = nlohmann::json::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object()) throw Failure("The sync state is not a JSON object.");
    auto cursor = object.find("cursor");
    if (cursor == object.end() || cursor->is_null()) throw Failure("The sync state has no cursor.");
    std::int64_t position = 0;
    if (cursor->is_number_unsigned()) {
        auto value = cursor->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw Failure("The sync state's cursor is too large.");
        }
        position = static_cast<std::int64_t>(value);
    } else if (cursor->is_number_integer()) {
        position = cursor->get<std::int64_t>();
    } else {
        throw Failure("The sync state's cursor is not a whole number.");
    }
    std::optional<Date> pushedThrough;
    auto date = object.find("pushedThrough");
    if (date != object.end() && !date->is_null()) {
        if (!date->is_number()) throw Failure("The sync state's last push time is not a date.");
        pushedThrough = Date::fromSecondsSinceReferenceDate(date->get<double>());
    }
    State state(position, pushedThrough);
    // The orphans only save the feed being read again: one that does not read is left out, not an error.
    if (auto orphans = object.find("orphans"); orphans != object.end() && orphans->is_array()) {
        for (const auto& record : *orphans) {
            try {
                state.orphans.push_back(SyncRecord::decode(record.dump()));
            } catch (const SyncRecord::Failure&) {
            }
        }
    }
    return state;
}

// --- Shared helpers ----------------------------------------------------------------------------------------

namespace {

std::string itemKey(SyncRecord::Kind kind, std::string_view id) {
    std::string key(kind.rawValue());
    key += ' ';
    key += id;
    return key;
}

// Dates as the wire carries them, so a local stamp and its own copy coming back compare equal.
std::int64_t wireMilliseconds(Date date) {
    return std::llround(date.millisecondsSince1970());
}

// The later local edit wins: a model survives a deletion only when it was revised strictly after it.
bool survives(const std::optional<Date>& revisedAt, const SyncRecord& deletion) {
    return revisedAt && wireMilliseconds(*revisedAt) > wireMilliseconds(deletion.revisedAt);
}

// The stored type of a card made for an arriving type: cloze for 1, recognition for anything else.
std::int64_t storedCardType(std::int64_t type) {
    return type == CardType(CardType::cloze).rawValue() ? type : CardType(CardType::recognition).rawValue();
}

struct SenseKey {
    PersistentID word;
    std::int64_t order;
    bool operator==(const SenseKey&) const = default;
};
struct CardKey {
    PersistentID sense;
    std::int64_t type;
    bool operator==(const CardKey&) const = default;
};
struct SenseKeyHash {
    std::size_t operator()(const SenseKey& key) const noexcept {
        return std::hash<PersistentID>()(key.word) ^
               (std::hash<std::int64_t>()(key.order) * 0x9E3779B97F4A7C15ull);
    }
};
struct CardKeyHash {
    std::size_t operator()(const CardKey& key) const noexcept {
        return std::hash<PersistentID>()(key.sense) ^
               (std::hash<std::int64_t>()(key.type) * 0x9E3779B97F4A7C15ull);
    }
};

template <class T> std::vector<T> uniqueList(const std::unordered_set<T>& set) {
    return {set.begin(), set.end()};
}

} // namespace

// --- Local change set --------------------------------------------------------------------------------------

namespace {

// Each local model as it goes out, with the identifiers of its own and of its parents.

SyncRecord recordOf(const Book& book, std::string id) {
    return {SyncRecord::Kind::book, std::move(id), book.revisedAt().value_or(book.addedAt()), false,
            SyncRecord::Book{book.title(), book.author(), book.addedAt()}};
}

SyncRecord recordOf(const Word& word, std::string id, std::optional<std::string> book) {
    return {SyncRecord::Kind::word, std::move(id), word.revisedAt().value_or(word.createdAt()), false,
            SyncRecord::Word{word.headword(), word.phonetic(), word.note(), word.languageCode(),
                             std::move(book), word.createdAt()}};
}

SyncRecord recordOf(const ReadingContext& context, const std::string& word, std::string id) {
    return {SyncRecord::Kind::context, std::move(id), context.revisedAt().value_or(context.createdAt()),
            false,
            SyncRecord::Context{word, context.sentence(), context.source(), context.locator(),
                                context.createdAt()}};
}

// A sense has no creation date of its own: an unstamped one goes out with its word's.
SyncRecord recordOf(const Sense& sense, const std::string& word, Date wordCreatedAt, std::string id) {
    return {SyncRecord::Kind::sense, std::move(id), sense.revisedAt().value_or(wordCreatedAt), false,
            SyncRecord::Sense{word, sense.partOfSpeech(), sense.definition(), sense.example(),
                              sense.synonyms(), sense.antonyms(), sense.note(), sense.order(),
                              sense.isStudied(), sense.handwrittenAt(), sense.originalDefinition(),
                              sense.originalExample(), sense.originalNote(), sense.originalPartOfSpeech()}};
}

SyncRecord recordOf(const Card& card, const std::string& sense, std::string id) {
    return {SyncRecord::Kind::card, std::move(id), card.revisedAt().value_or(card.createdAt()), false,
            SyncRecord::Card{sense, card.typeRaw(), card.stateRaw(), card.stability(), card.difficulty(),
                             card.due(), card.lastReview(), card.reps(), card.lapses(), card.isSuspended(),
                             card.createdAt()}};
}

} // namespace

namespace {

// The word part of an item key's identifier ("sense lark#0" → "lark"); none for books and keys that do not
// read.
std::optional<std::string> wordOfKey(std::string_view key) {
    auto space = key.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto kind = key.substr(0, space);
    std::string_view id = key.substr(space + 1);
    if (kind == "word") return std::string(id);
    if (kind == "context") {
        auto marker = id.rfind("#c#");
        if (marker == std::string_view::npos) return std::nullopt;
        return std::string(id.substr(0, marker));
    }
    if (kind == "card") {
        auto hash = id.rfind('#');
        if (hash == std::string_view::npos) return std::nullopt;
        id = id.substr(0, hash);
    }
    if (kind == "sense" || kind == "card") {
        auto hash = id.rfind('#');
        if (hash == std::string_view::npos) return std::nullopt;
        return std::string(id.substr(0, hash));
    }
    return std::nullopt;
}

} // namespace

SyncEngine::Outgoing SyncEngine::outgoing(ModelContext& in, std::optional<Date> since) {
    return gather(in, since, nullptr);
}

SyncEngine::Outgoing SyncEngine::gather(ModelContext& in, std::optional<Date> since,
                                        const std::vector<std::string>* onlyKeys) {
    // Fetched in the order of the passes below, all before the first pass so the records are allocated once;
    // for some keys only, the families of their words alone.
    std::vector<std::string> wordKeys;
    if (onlyKeys) {
        std::unordered_set<std::string> unique;
        for (const auto& key : *onlyKeys) {
            if (auto word = wordOfKey(key)) unique.insert(std::move(*word));
        }
        wordKeys = uniqueList(unique);
    }
    auto words = onlyKeys ? in.fetch(FetchDescriptor<Word>{Word::Key::normalized.in(wordKeys)})
                          : in.fetch(FetchDescriptor<Word>{});
    auto books = in.fetch(FetchDescriptor<Book>{});
    auto readings = onlyKeys ? in.fetch(FetchDescriptor<ReadingContext>{
                                   (ReadingContext::Key::word / Word::Key::normalized).in(wordKeys)})
                             : in.fetch(FetchDescriptor<ReadingContext>{});
    auto senses =
        onlyKeys ? in.fetch(FetchDescriptor<Sense>{(Sense::Key::word / Word::Key::normalized).in(wordKeys)})
                 : in.fetch(FetchDescriptor<Sense>{});
    std::vector<Card*> cards;
    if (onlyKeys) {
        std::vector<std::string> uuids;
        for (auto* sense : senses)
            uuids.push_back(sense->uuid());
        cards = in.fetch(FetchDescriptor<Card>{(Card::Key::sense / Sense::Key::uuid).in(uuids)});
    } else {
        cards = in.fetch(FetchDescriptor<Card>{});
    }
    auto tombstones =
        onlyKeys ? in.fetch(FetchDescriptor<PendingDeletion>{PendingDeletion::Key::key.in(*onlyKeys)})
                 : in.fetch(FetchDescriptor<PendingDeletion>{});

    Outgoing out;
    auto passes = [&](const std::optional<Date>& revisedAt) {
        out.unstamped += !revisedAt;
        return !since || !revisedAt || *revisedAt > *since;
    };
    struct Parent {
        std::string id;
        Date createdAt;
    };
    std::unordered_map<PersistentID, std::string> bookIdentities;
    std::unordered_map<PersistentID, Parent> wordParents;
    std::unordered_map<PersistentID, std::string> senseIdentities;
    // The live stamps are only read for the keys of tombstones, so only those are kept.
    std::unordered_set<std::string> tombstoneKeys;
    // Words marked to go out whatever their stamp: unfiled here by a book's deletion.
    std::unordered_set<std::string> unfiledMarks;
    for (auto* tombstone : tombstones) {
        if (tombstone->kind() == SyncJournal::unfiledKind) {
            unfiledMarks.insert(tombstone->recordID());
            continue;
        }
        tombstoneKeys.insert(tombstone->key());
    }
    std::unordered_map<std::string, std::optional<Date>> liveStamps;
    auto stampLive = [&](SyncRecord::Kind kind, const std::string& id, const std::optional<Date>& revisedAt) {
        if (tombstoneKeys.empty()) return;
        auto key = itemKey(kind, id);
        if (tombstoneKeys.count(key)) liveStamps[std::move(key)] = revisedAt;
    };
    bookIdentities.reserve(books.size());
    wordParents.reserve(words.size());

    auto& records = out.records;
    records.reserve(words.size() + books.size() + readings.size() + senses.size() + cards.size() +
                    tombstones.size());
    for (auto* book : books) {
        std::string id = SyncIdentity::book(book->title());
        bookIdentities[book->persistentModelID()] = id;
        stampLive(SyncRecord::Kind::book, id, book->revisedAt());
        if (!passes(book->revisedAt())) continue;
        records.push_back(recordOf(*book, std::move(id)));
    }
    for (auto* word : words) {
        std::string id = SyncIdentity::word(word->normalized());
        wordParents[word->persistentModelID()] = Parent{id, word->createdAt()};
        stampLive(SyncRecord::Kind::word, id, word->revisedAt());
        if (!passes(word->revisedAt()) && !unfiledMarks.count(id)) continue;
        std::optional<std::string> book;
        if (auto bookID = word->bookID()) {
            auto found = bookIdentities.find(*bookID);
            if (found != bookIdentities.end()) book = found->second;
        }
        records.push_back(recordOf(*word, std::move(id), std::move(book)));
    }
    auto parentOf = [&](std::optional<PersistentID> wordID) -> const Parent* {
        if (!wordID) return nullptr;
        auto found = wordParents.find(*wordID);
        return found == wordParents.end() ? nullptr : &found->second;
    };

    for (auto* context : readings) {
        const Parent* parent = parentOf(context->wordID());
        if (!parent) continue;
        std::string id = SyncIdentity::context(parent->id, context->sentence());
        stampLive(SyncRecord::Kind::context, id, context->revisedAt());
        if (!passes(context->revisedAt())) continue;
        records.push_back(recordOf(*context, parent->id, std::move(id)));
    }
    senseIdentities.reserve(senses.size());
    for (auto* sense : senses) {
        const Parent* parent = parentOf(sense->wordID());
        if (!parent) continue;
        std::string id = SyncIdentity::sense(parent->id, sense->order());
        senseIdentities[sense->persistentModelID()] = id;
        stampLive(SyncRecord::Kind::sense, id, sense->revisedAt());
        if (!passes(sense->revisedAt())) continue;
        records.push_back(recordOf(*sense, parent->id, parent->createdAt, std::move(id)));
    }
    for (auto* card : cards) {
        auto senseID = card->senseID();
        if (!senseID) continue;
        auto sense = senseIdentities.find(*senseID);
        if (sense == senseIdentities.end()) continue;
        std::string id = SyncIdentity::card(sense->second, card->typeRaw());
        stampLive(SyncRecord::Kind::card, id, card->revisedAt());
        if (!passes(card->revisedAt())) continue;
        records.push_back(recordOf(*card, sense->second, std::move(id)));
    }

    // Tombstones stay after they went out, so an older copy arriving later does not bring their items back;
    // they go out like changes, once, unless a live item has overtaken them, and then the journal forgets
    // them.
    for (auto* tombstone : tombstones) {
        // A mark is settled by the pass that sends its word, or finds the word gone.
        if (tombstone->kind() == SyncJournal::unfiledKind) {
            out.superseded[tombstone->key()] = tombstone->deletedAt();
            continue;
        }
        auto kind = SyncRecord::Kind::fromRawValue(tombstone->kind());
        if (!kind) continue;
        auto live = liveStamps.find(tombstone->key());
        if (live != liveStamps.end() && (!live->second || *live->second >= tombstone->deletedAt())) {
            out.superseded[tombstone->key()] = tombstone->deletedAt();
            continue;
        }
        if (since && tombstone->deletedAt() <= *since) continue;
        records.push_back(SyncRecord::tombstone(*kind, tombstone->recordID(), tombstone->deletedAt()));
    }
    return out;
}

void SyncEngine::stampUnstamped(ModelContext& in) {
    bool stamped = false;
    auto stamp = [&](auto& model, Date as) {
        if (model.revisedAt()) return;
        model.setRevisedAt(as);
        stamped = true;
    };
    for (auto* book : in.fetch(FetchDescriptor<Book>{}))
        stamp(*book, book->addedAt());
    for (auto* word : in.fetch(FetchDescriptor<Word>{})) {
        stamp(*word, word->createdAt());
        for (auto* sense : word->senses())
            stamp(*sense, word->createdAt());
    }
    for (auto* card : in.fetch(FetchDescriptor<Card>{}))
        stamp(*card, card->createdAt());
    for (auto* reading : in.fetch(FetchDescriptor<ReadingContext>{}))
        stamp(*reading, reading->createdAt());
    if (stamped) in.save();
}

std::vector<SyncRecord> SyncEngine::localChanges(ModelContext& in, std::optional<Date> since) {
    return outgoing(in, since).records;
}

void SyncEngine::clearTombstones(ModelContext& in, const std::map<std::string, Date>& pushed) {
    SyncJournal::forget(pushed, in);
}

// --- Arriving records --------------------------------------------------------------------------------------

std::optional<SyncEngine::SenseIDParts> SyncEngine::splitSenseID(std::string_view id) {
    auto hash = id.rfind('#');
    if (hash == std::string_view::npos) return std::nullopt;
    auto order = numbers::integer<std::int64_t>(id.substr(hash + 1));
    if (!order) return std::nullopt;
    return SenseIDParts{std::string(id.substr(0, hash)), *order};
}

int SyncEngine::parentRank(SyncRecord::Kind kind) {
    switch (kind) {
    case SyncRecord::Kind::book:
        return 0;
    case SyncRecord::Kind::word:
        return 1;
    case SyncRecord::Kind::context:
        return 2;
    case SyncRecord::Kind::sense:
        return 3;
    case SyncRecord::Kind::card:
        return 4;
    }
    return 5;
}

namespace {

template <class P> const P* payloadOf(const SyncRecord& record) {
    return record.payload ? std::get_if<P>(&*record.payload) : nullptr;
}

// The item key of the local model an arriving record lands on, as the change set and the journal name it:
// words by their key, senses by their word's key and order, cards by their sense and stored type, contexts
// and books by the identifier they are matched with. None for a record without a payload of its own kind.
std::optional<std::string> landingKey(const SyncRecord& record) {
    using Kind = SyncRecord::Kind;
    switch (record.kind) {
    case Kind::book:
    case Kind::context:
        return itemKey(record.kind, record.id);
    case Kind::word:
        return itemKey(record.kind, SyncIdentity::word(record.id));
    case Kind::sense:
        if (const auto* sense = payloadOf<SyncRecord::Sense>(record)) {
            return itemKey(record.kind, SyncIdentity::sense(SyncIdentity::word(sense->word), sense->order));
        }
        return std::nullopt;
    case Kind::card:
        if (const auto* card = payloadOf<SyncRecord::Card>(record)) {
            auto parts = SyncEngine::splitSenseID(card->sense);
            if (!parts) return std::nullopt;
            return itemKey(record.kind, SyncIdentity::card(SyncIdentity::sense(
                                                               SyncIdentity::word(parts->word), parts->order),
                                                           storedCardType(card->type)));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> SyncEngine::key(const SyncRecord& record) {
    using Kind = SyncRecord::Kind;
    if (!record.deleted) return landingKey(record);
    std::string_view id = record.id;
    switch (record.kind) {
    case Kind::word:
        return itemKey(record.kind, SyncIdentity::word(id));
    case Kind::book:
        return itemKey(record.kind, id);
    case Kind::sense: {
        auto parts = splitSenseID(id);
        if (!parts) return std::nullopt;
        return itemKey(record.kind, SyncIdentity::sense(SyncIdentity::word(parts->word), parts->order));
    }
    case Kind::card: {
        auto hash = id.rfind('#');
        if (hash == std::string_view::npos) return std::nullopt;
        auto type = numbers::integer<std::int64_t>(id.substr(hash + 1));
        auto parts = splitSenseID(id.substr(0, hash));
        if (!type || !parts) return std::nullopt;
        return itemKey(
            record.kind,
            SyncIdentity::card(SyncIdentity::sense(SyncIdentity::word(parts->word), parts->order), *type));
    }
    case Kind::context: {
        auto marker = id.rfind("#c#");
        if (marker == std::string_view::npos) return std::nullopt;
        std::string identity = SyncIdentity::word(id.substr(0, marker));
        identity += id.substr(marker);
        return itemKey(record.kind, identity);
    }
    }
    return std::nullopt;
}

std::unordered_map<std::string, SyncRecord> SyncEngine::current(const std::vector<std::string>& keys,
                                                                ModelContext& in) {
    std::unordered_map<std::string, SyncRecord> out;
    if (keys.empty()) return out;
    const std::unordered_set<std::string> wanted(keys.begin(), keys.end());
    for (auto& record : gather(in, std::nullopt, &keys).records) {
        auto key = itemKey(record.kind, record.id);
        if (!wanted.count(key)) continue;
        // A live item's record comes before any tombstone of the same key.
        out.try_emplace(std::move(key), std::move(record));
    }
    return out;
}

namespace {

// How a batch meets the local items: arriving data wins, or, as a pass receives, the later version stays.
struct Holding {
    bool comparesDates = false;
    const std::unordered_map<std::string, Date>* removed = nullptr; // removed earlier in the pass: key → date
};

enum class Verdict { take, same, keep };

// Everything one batch can touch, loaded in one go.
class Library {
  public:
    Library(ModelContext& context, const std::vector<const SyncRecord*>& records, Holding holding)
        : context(context)
        , books(context.fetch(FetchDescriptor<Book>{}))
        , holding(holding) {
        std::unordered_set<std::string> keySet;
        bool hasSenses = false, hasCards = false, hasContexts = false;
        std::vector<std::string> landingKeys;
        for (const auto* record : records) {
            if (!record->deleted) {
                hasSenses = hasSenses || record->kind == SyncRecord::Kind::sense;
                hasCards = hasCards || record->kind == SyncRecord::Kind::card;
                hasContexts = hasContexts || record->kind == SyncRecord::Kind::context;
                if (holding.comparesDates) {
                    if (auto key = landingKey(*record)) landingKeys.push_back(std::move(*key));
                }
            }
            if (!record->payload) continue;
            std::visit(
                [&](const auto& payload) {
                    using P = std::decay_t<decltype(payload)>;
                    if constexpr (std::is_same_v<P, SyncRecord::Word>) {
                        keySet.insert(SyncIdentity::word(record->id));
                    } else if constexpr (std::is_same_v<P, SyncRecord::Sense> ||
                                         std::is_same_v<P, SyncRecord::Context>) {
                        keySet.insert(SyncIdentity::word(payload.word));
                    } else if constexpr (std::is_same_v<P, SyncRecord::Card>) {
                        if (auto parts = SyncEngine::splitSenseID(payload.sense))
                            keySet.insert(SyncIdentity::word(parts->word));
                    }
                },
                *record->payload);
        }
        // Items deleted here whose tombstones wait to be pushed: an older record must not bring them back.
        if (!landingKeys.empty()) {
            for (auto* tombstone :
                 context.fetch(FetchDescriptor<PendingDeletion>{PendingDeletion::Key::key.in(landingKeys)})) {
                tombstones[tombstone->key()] = tombstone->deletedAt();
            }
        }
        if (keySet.empty()) return;
        auto keys = uniqueList(keySet);

        for (auto* word : context.fetch(FetchDescriptor<Word>{Word::Key::normalized.in(keys)})) {
            words[word->normalized()] = word;
        }
        if (hasSenses || hasCards) {
            auto fetched =
                context.fetch(FetchDescriptor<Sense>{(Sense::Key::word / Word::Key::normalized).in(keys)});
            for (auto* sense : fetched) {
                if (auto wordID = sense->wordID()) senses[SenseKey{*wordID, sense->order()}] = sense;
            }
        }
        if (hasCards) {
            std::vector<std::string> uuids;
            uuids.reserve(senses.size());
            for (const auto& [key, sense] : senses)
                uuids.push_back(sense->uuid());
            for (auto* card :
                 context.fetch(FetchDescriptor<Card>{(Card::Key::sense / Sense::Key::uuid).in(uuids)})) {
                if (auto senseID = card->senseID()) cards[CardKey{*senseID, card->typeRaw()}] = card;
            }
        }
        if (hasContexts) {
            auto fetched = context.fetch(FetchDescriptor<ReadingContext>{
                (ReadingContext::Key::word / Word::Key::normalized).in(keys)});
            for (auto* reading : fetched) {
                if (auto wordID = reading->wordID()) readings[*wordID].push_back(reading);
            }
        }
    }

    // The first book, in list order, whose title gives this identifier. Identities are computed once per
    // batch and kept in step when a title changes, so the answer is the one a scan would give.
    Book* bookMatching(const std::string& id) {
        indexBooks();
        auto found = bookPositions_.find(id);
        if (found == bookPositions_.end() || found->second.empty()) return nullptr;
        return books[found->second.front()];
    }
    void addBook(Book* book) {
        books.push_back(book);
        if (booksIndexed_) note(books.size() - 1, SyncIdentity::book(book->title()));
    }
    void retitle(Book& book, const std::string& title) {
        if (book.title() == title) return;
        book.setTitle(title);
        if (!booksIndexed_) return;
        auto position =
            static_cast<std::size_t>(std::find(books.begin(), books.end(), &book) - books.begin());
        auto& old = bookPositions_[bookIdentities_[position]];
        old.erase(std::lower_bound(old.begin(), old.end(), position));
        note(position, SyncIdentity::book(title));
    }

    ReadingContext* reading(const Word& word, const std::string& id) {
        auto found = readings.find(word.persistentModelID());
        if (found == readings.end()) return nullptr;
        std::string key = SyncIdentity::word(word.normalized());
        for (auto* reading : found->second) {
            if (SyncIdentity::context(key, reading->sentence()) == id) return reading;
        }
        return nullptr;
    }
    Sense* insert(std::unique_ptr<Sense> sense, Word& word) {
        auto* inserted = context.insert(std::move(sense));
        inserted->setWord(&word);
        senses[SenseKey{word.persistentModelID(), inserted->order()}] = inserted;
        return inserted;
    }
    ReadingContext* insert(std::unique_ptr<ReadingContext> reading, Word& word) {
        auto* inserted = context.insert(std::move(reading));
        inserted->setWord(&word);
        readings[word.persistentModelID()].push_back(inserted);
        return inserted;
    }

    // Whether an arriving record replaces the local item. As a pass receives, the later version stays: by the
    // date at the wire's precision (an unstamped item is dated as its record goes out), then, for one date,
    // by the greater encoding, so every device keeps the same one. A local item that stays is named in
    // `ahead`: the server's last word for it is older than this library's.
    template <class Local>
    bool takes(const std::optional<Date>& stamp, Date unstamped, const SyncRecord& record, Local local) {
        if (!holding.comparesDates) return true;
        const auto mine = wireMilliseconds(stamp.value_or(unstamped));
        const auto theirs = wireMilliseconds(record.revisedAt);
        Verdict verdict = mine < theirs ? Verdict::take : Verdict::keep;
        if (mine == theirs) {
            const int order = SyncRecord::encode(local()).compare(SyncRecord::encode(record));
            verdict = order < 0 ? Verdict::take : order == 0 ? Verdict::same : Verdict::keep;
        }
        if (verdict == Verdict::keep) keepAhead(record);
        return verdict == Verdict::take;
    }
    // Whether a missing item was deleted here at or after the record's date: a deletion still to be pushed,
    // or one the pass has carried out already. Such a record does not bring it back.
    bool deletedLater(const SyncRecord& record) {
        if (tombstones.empty() && (!holding.removed || holding.removed->empty())) return false;
        auto key = landingKey(record);
        if (!key) return false;
        const auto theirs = wireMilliseconds(record.revisedAt);
        auto found = tombstones.find(*key);
        if (found != tombstones.end() && wireMilliseconds(found->second) >= theirs) {
            ahead.push_back(*key);
            return true;
        }
        if (!holding.removed) return false;
        auto removed = holding.removed->find(*key);
        if (removed == holding.removed->end() || wireMilliseconds(removed->second) < theirs) return false;
        ahead.push_back(*key);
        return true;
    }
    // A word deleted here comes back with a later change: members it had meanwhile may have been set aside here.
    void noteRevival(const SyncRecord& record) {
        if (tombstones.empty()) return;
        auto key = landingKey(record);
        if (!key) return;
        auto found = tombstones.find(*key);
        if (found != tombstones.end()) awaiting.insert_or_assign(*key, found->second);
    }
    void keepAhead(const SyncRecord& record) {
        if (auto key = landingKey(record)) ahead.push_back(std::move(*key));
    }
    // The item is overwritten from what was read of it: a save made here since then is judged again by date
    // when the row is written, and the later one stays; an item kept that way is ahead.
    template <class Model> void overwrites(Model& model, const SyncRecord& record) {
        if (!holding.comparesDates) return;
        context.writeUnlessOvertaken(model, Model::Key::revisedAt, model.revisedAt());
        if (auto key = landingKey(record)) {
            previous.try_emplace(*key, model.revisedAt());
            guarded.try_emplace(model.persistentModelID(), std::move(*key));
        }
    }
    void wrote(const SyncRecord& record) {
        if (auto key = landingKey(record)) written.insert_or_assign(std::move(*key), record.revisedAt);
    }

    ModelContext& context;
    std::vector<Book*> books;
    std::unordered_map<std::string, Word*> words;
    std::unordered_map<SenseKey, Sense*, SenseKeyHash> senses;
    std::unordered_map<CardKey, Card*, CardKeyHash> cards;
    std::unordered_map<PersistentID, std::vector<ReadingContext*>> readings;
    const Holding holding;
    std::unordered_map<std::string, Date> tombstones; // item key → deletedAt
    std::map<std::string, Date> written;
    std::vector<SyncRecord> unfiled;
    std::vector<std::string> ahead;
    std::map<std::string, Date> awaiting;
    std::unordered_map<PersistentID, std::string> guarded; // item keys of the overwritten items
    std::unordered_map<std::string, std::optional<Date>> previous; // their stamps before the batch

  private:
    void indexBooks() {
        if (booksIndexed_) return;
        booksIndexed_ = true;
        bookIdentities_.reserve(books.size());
        for (std::size_t i = 0; i < books.size(); ++i)
            note(i, SyncIdentity::book(books[i]->title()));
    }
    void note(std::size_t position, std::string identity) {
        if (bookIdentities_.size() <= position) bookIdentities_.resize(position + 1);
        auto& list = bookPositions_[identity];
        list.insert(std::lower_bound(list.begin(), list.end(), position), position);
        bookIdentities_[position] = std::move(identity);
    }

    bool booksIndexed_ = false;
    std::vector<std::string> bookIdentities_; // by position in books
    std::unordered_map<std::string, std::vector<std::size_t>>
        bookPositions_; // identity → positions, ascending
};

// Each returns false only when the record must wait for its parent.

bool applyBook(const SyncRecord& record, Library& library) {
    const auto* payload = payloadOf<SyncRecord::Book>(record);
    if (!payload) return true;
    Book* book = library.bookMatching(record.id);
    if (book && !library.takes(book->revisedAt(), book->addedAt(), record,
                               [&] { return recordOf(*book, SyncIdentity::book(book->title())); })) {
        return true;
    }
    if (book) library.overwrites(*book, record);
    if (!book) {
        if (library.deletedLater(record)) return true;
        book = library.context.insert(
            std::make_unique<Book>(payload->title, payload->author, BookColour::clay, payload->createdAt));
        library.addBook(book);
    }
    library.retitle(*book, payload->title);
    book->setAuthor(payload->author);
    if (library.holding.comparesDates) book->setAddedAt(payload->createdAt);
    book->setRevisedAt(record.revisedAt);
    library.wrote(record);
    return true;
}

bool applyWord(const SyncRecord& record, Library& library) {
    const auto* payload = payloadOf<SyncRecord::Word>(record);
    if (!payload) return true;
    std::string key = SyncIdentity::word(record.id);
    // Nothing can be filed under an empty key.
    if (key.empty()) return true;
    auto found = library.words.find(key);
    Word* word = found == library.words.end() ? nullptr : found->second;
    // A word left unfiled because its book had not come yet holds the version that names the book: it is
    // filed from that version once the book is here, and counts as that version while the book is missing.
    Book* named = payload->book ? library.bookMatching(*payload->book) : nullptr;
    const bool waitsForBook =
        word && !word->book() && payload->book &&
        wireMilliseconds(word->revisedAt().value_or(word->createdAt())) == wireMilliseconds(record.revisedAt);
    auto local = [&] {
        const Book* book = word->book();
        return recordOf(*word, SyncIdentity::word(word->normalized()),
                        book           ? std::optional(SyncIdentity::book(book->title()))
                        : waitsForBook ? payload->book
                                       : std::nullopt);
    };
    // The same version while the book is still missing: the word goes on waiting for it.
    if (waitsForBook && !named && SyncRecord::encode(local()) == SyncRecord::encode(record)) {
        library.unfiled.push_back(record);
        return true;
    }
    if (word && !(waitsForBook && named) && !library.takes(word->revisedAt(), word->createdAt(), record, local)) {
        return true;
    }
    if (word) library.overwrites(*word, record);
    if (!word) {
        if (library.deletedLater(record)) return true;
        library.noteRevival(record);
        // Keyed by the normalised identifier, so the word's senses, cards, contexts and deletions find it.
        word = library.context.insert(std::make_unique<Word>(key, payload->headword, payload->phonetic,
                                                             std::nullopt, std::nullopt, payload->createdAt));
        library.words[key] = word;
    }
    word->setHeadword(payload->headword);
    if (library.holding.comparesDates) word->setCreatedAt(payload->createdAt);
    word->setPhonetic(payload->phonetic);
    word->setNote(payload->note);
    word->setLanguageCode(payload->languageCode);
    word->setBook(named);
    // Its book may come later in the feed.
    if (payload->book && !named) library.unfiled.push_back(record);
    word->setRevisedAt(record.revisedAt);
    library.wrote(record);
    return true;
}

Word* parentWord(Library& library, std::string_view id) {
    auto found = library.words.find(SyncIdentity::word(id));
    return found == library.words.end() ? nullptr : found->second;
}

bool applySense(const SyncRecord& record, Library& library) {
    const auto* payload = payloadOf<SyncRecord::Sense>(record);
    if (!payload) return true;
    Word* word = parentWord(library, payload->word);
    if (!word) return false;
    auto found = library.senses.find(SenseKey{word->persistentModelID(), payload->order});
    Sense* sense = found == library.senses.end() ? nullptr : found->second;
    // A sense has no creation date of its own: an unstamped one goes out with its word's.
    if (sense && !library.takes(sense->revisedAt(), word->createdAt(), record, [&] {
            const std::string wordID = SyncIdentity::word(word->normalized());
            return recordOf(*sense, wordID, word->createdAt(), SyncIdentity::sense(wordID, sense->order()));
        })) {
        return true;
    }
    if (sense) library.overwrites(*sense, record);
    if (!sense) {
        if (library.deletedLater(record)) return true;
        sense =
            library.insert(std::make_unique<Sense>(payload->partOfSpeech, payload->definition, std::nullopt,
                                                   std::vector<std::string>{}, std::vector<std::string>{},
                                                   std::nullopt, payload->order, payload->isStudied),
                           *word);
    }
    sense->setPartOfSpeech(payload->partOfSpeech);
    sense->setDefinition(payload->definition);
    sense->setExample(payload->example);
    sense->setSynonyms(payload->synonyms);
    sense->setAntonyms(payload->antonyms);
    sense->setNote(payload->note);
    sense->setIsStudied(payload->isStudied);
    sense->setHandwrittenAt(payload->handwrittenAt);
    sense->setOriginalDefinition(payload->originalDefinition);
    sense->setOriginalExample(payload->originalExample);
    sense->setOriginalNote(payload->originalNote);
    sense->setOriginalPartOfSpeech(payload->originalPartOfSpeech);
    sense->setRevisedAt(record.revisedAt);
    library.wrote(record);
    return true;
}

bool applyCard(const SyncRecord& record, Library& library) {
    const auto* payload = payloadOf<SyncRecord::Card>(record);
    if (!payload) return true;
    auto parts = SyncEngine::splitSenseID(payload->sense);
    if (!parts) return false;
    Word* word = parentWord(library, parts->word);
    if (!word) return false;
    auto senseFound = library.senses.find(SenseKey{word->persistentModelID(), parts->order});
    if (senseFound == library.senses.end()) return false;
    Sense* sense = senseFound->second;

    // A card of a type this library does not know is kept as recognition, so it is found there again.
    const PersistentID senseID = sense->persistentModelID();
    const std::int64_t stored = storedCardType(payload->type);
    auto found = library.cards.find(CardKey{senseID, payload->type});
    if (found == library.cards.end()) found = library.cards.find(CardKey{senseID, stored});
    Card* card = found == library.cards.end() ? nullptr : found->second;
    if (card && !library.takes(card->revisedAt(), card->createdAt(), record, [&] {
            const std::string senseID =
                SyncIdentity::sense(SyncIdentity::word(word->normalized()), sense->order());
            return recordOf(*card, senseID, SyncIdentity::card(senseID, card->typeRaw()));
        })) {
        return true;
    }
    if (card) library.overwrites(*card, record);
    if (!card) {
        if (library.deletedLater(record)) return true;
        card = library.context.insert(std::make_unique<Card>(
            stored == CardType(CardType::cloze).rawValue() ? CardType::cloze : CardType::recognition, sense,
            nullptr, payload->createdAt));
        library.cards[CardKey{senseID, stored}] = card;
    }
    if (library.holding.comparesDates) card->setCreatedAt(payload->createdAt);
    card->setStateRaw(payload->state);
    card->setStability(payload->stability);
    card->setDifficulty(payload->difficulty);
    card->setDue(payload->due);
    card->setLastReview(payload->lastReview);
    card->setReps(payload->reps);
    card->setLapses(payload->lapses);
    card->setIsSuspended(payload->isSuspended);
    card->setRevisedAt(record.revisedAt);
    library.wrote(record);
    return true;
}

bool applyContext(const SyncRecord& record, Library& library) {
    const auto* payload = payloadOf<SyncRecord::Context>(record);
    if (!payload) return true;
    Word* word = parentWord(library, payload->word);
    if (!word) return false;
    ReadingContext* reading = library.reading(*word, record.id);
    if (reading && !library.takes(reading->revisedAt(), reading->createdAt(), record, [&] {
            const std::string wordID = SyncIdentity::word(word->normalized());
            return recordOf(*reading, wordID, SyncIdentity::context(wordID, reading->sentence()));
        })) {
        return true;
    }
    if (reading) library.overwrites(*reading, record);
    if (!reading) {
        if (library.deletedLater(record)) return true;
        reading = library.insert(std::make_unique<ReadingContext>(payload->sentence, payload->source,
                                                                  payload->locator, payload->createdAt),
                                 *word);
    }
    if (library.holding.comparesDates) {
        reading->setCreatedAt(payload->createdAt);
        // The identity folds letter case and spacing: the later version's own sentence stays with it, as long
        // as it is still this reading's.
        if (SyncIdentity::context(SyncIdentity::word(word->normalized()), payload->sentence) == record.id) {
            reading->setSentence(payload->sentence);
        }
    }
    reading->setSource(payload->source);
    reading->setLocator(payload->locator);
    reading->setRevisedAt(record.revisedAt);
    library.wrote(record);
    return true;
}

// Deletions that lose here. A word changed after its deletion, or holding a member changed after it, stays
// with its whole family as this library holds it; so does a sense kept for a card changed after the sense's
// deletion, with its cards. Whatever of such a family is not later than the deletion is stamped a millisecond
// after it (later than it, earlier than any change made since), so the deletion records of its members lose
// too; a member's own deletion that is later than its word's or sense's still takes it. What stays is named
// in `ahead`: the server's last word for it, the deletion, is older than this library's; the members also in
// `alongside`, since devices that took the deletion set them aside. A book that goes leaves its words
// unfiled; that is a change of theirs, stamped a millisecond after their own last change, so every device
// files them the same way without overriding a change another device made to them meanwhile. Does not save.
//
// As a pass receives (`batch` given), the deletions of a word's senses or readings that come without the
// word's own stand for it: here they are only ever made with it, and a server that keeps one record an item
// may have put a later record of the word in its place. A word whose family changed here after them, as it
// stood before the batch, is kept against them like against its deletion.
struct BatchWrites {
    const std::map<std::string, Date>& written;                           // item key → the date written
    const std::unordered_map<std::string, std::optional<Date>>& previous; // item key → its stamp before
};
void keepSurvivors(const std::vector<SyncRecord>& deletions, ModelContext& in,
                   std::vector<std::string>& ahead, std::vector<std::string>& alongside,
                   const BatchWrites* batch = nullptr) {
    using Kind = SyncRecord::Kind;
    std::unordered_map<std::string, Date> wordDeletions;
    std::unordered_map<std::string, std::unordered_map<std::int64_t, Date>> senseDeletions;
    std::unordered_map<std::string, Date> bookDeletions;
    std::unordered_map<std::string, Date> named; // item key → the date of the batch's deletion naming it
    // Word key → the latest deletion of a sense or reading of it.
    std::unordered_map<std::string, Date> traces;
    for (const auto& record : deletions) {
        if (!record.deleted) continue;
        auto key = SyncEngine::key(record);
        if (key) named.insert_or_assign(*key, record.revisedAt);
        if (record.kind == Kind::word) {
            wordDeletions[SyncIdentity::word(record.id)] = record.revisedAt;
        } else if (record.kind == Kind::sense) {
            if (auto parts = SyncEngine::splitSenseID(record.id)) {
                senseDeletions[SyncIdentity::word(parts->word)][parts->order] = record.revisedAt;
            }
        } else if (record.kind == Kind::book) {
            bookDeletions[record.id] = record.revisedAt;
        }
        if (batch && key && (record.kind == Kind::sense || record.kind == Kind::context)) {
            if (auto word = wordOfKey(*key)) {
                auto [at, added] = traces.try_emplace(std::move(*word), record.revisedAt);
                if (!added && at->second < record.revisedAt) at->second = record.revisedAt;
            }
        }
    }
    auto later = [](const std::optional<Date>& stamp, Date deletion) {
        return stamp && wireMilliseconds(*stamp) > wireMilliseconds(deletion);
    };
    // Stamps an item kept against a deletion just after it, unless it changed after it already.
    auto restamp = [&](auto& model, Date deletion) {
        if (later(model.revisedAt(), deletion)) return;
        in.writeUnlessOvertaken(model, std::decay_t<decltype(model)>::Key::revisedAt, model.revisedAt());
        model.setRevisedAt(deletion + 0.001);
    };
    // A member of a word or sense kept against `deletion`: it stays with it, unless its own deletion is
    // later.
    auto keepMember = [&](auto& model, Date deletion, Kind kind, const std::string& id) {
        auto key = itemKey(kind, id);
        auto own = named.find(key);
        if (own != named.end() && wireMilliseconds(own->second) > wireMilliseconds(deletion)) return;
        restamp(model, deletion);
        ahead.push_back(key);
        alongside.push_back(std::move(key));
    };

    if (!wordDeletions.empty() || !senseDeletions.empty() || !traces.empty()) {
        std::unordered_set<std::string> keySet;
        for (const auto& [key, date] : wordDeletions)
            keySet.insert(key);
        for (const auto& [key, date] : traces)
            keySet.insert(key);
        for (const auto& [key, orders] : senseDeletions)
            keySet.insert(key);
        auto keys = uniqueList(keySet);
        std::unordered_map<PersistentID, Word*> words;
        for (auto* word : in.fetch(FetchDescriptor<Word>{Word::Key::normalized.in(keys)})) {
            words[word->persistentModelID()] = word;
        }
        if (!words.empty()) {
            struct Family {
                std::vector<Sense*> senses;
                std::unordered_map<PersistentID, std::vector<Card*>> cards; // by sense
                std::vector<ReadingContext*> readings;
            };
            std::unordered_map<PersistentID, Family> families;
            std::vector<std::string> uuids;
            std::unordered_map<PersistentID, PersistentID> wordOfSense;
            for (auto* sense :
                 in.fetch(FetchDescriptor<Sense>{(Sense::Key::word / Word::Key::normalized).in(keys)})) {
                auto wordID = sense->wordID();
                if (!wordID || !words.count(*wordID)) continue;
                families[*wordID].senses.push_back(sense);
                wordOfSense[sense->persistentModelID()] = *wordID;
                uuids.push_back(sense->uuid());
            }
            for (auto* card :
                 in.fetch(FetchDescriptor<Card>{(Card::Key::sense / Sense::Key::uuid).in(uuids)})) {
                auto senseID = card->senseID();
                if (!senseID) continue;
                auto word = wordOfSense.find(*senseID);
                if (word != wordOfSense.end()) families[word->second].cards[*senseID].push_back(card);
            }
            for (auto* reading : in.fetch(FetchDescriptor<ReadingContext>{
                     (ReadingContext::Key::word / Word::Key::normalized).in(keys)})) {
                auto wordID = reading->wordID();
                if (wordID && words.count(*wordID)) families[*wordID].readings.push_back(reading);
            }

            for (auto& entry : words) {
                // Named apart, not bound, so the lambdas below may capture them.
                const PersistentID& wordID = entry.first;
                Word* word = entry.second;
                const std::string wordKey = SyncIdentity::word(word->normalized());
                auto& family = families[wordID];
                auto senseDeletion = [&](const Sense& sense) -> std::optional<Date> {
                    auto orders = senseDeletions.find(wordKey);
                    if (orders == senseDeletions.end()) return std::nullopt;
                    auto order = orders->second.find(sense.order());
                    if (order == orders->second.end()) return std::nullopt;
                    return order->second;
                };
                auto senseStays = [&](const Sense& sense, Date deletion) {
                    if (later(sense.revisedAt(), deletion)) return true;
                    for (auto* card : family.cards[sense.persistentModelID()])
                        if (later(card->revisedAt(), deletion)) return true;
                    return false;
                };

                // The word and every member, each with its item key and stamp.
                struct Item {
                    Kind kind;
                    std::string key;
                    std::optional<Date> stamp;
                };
                std::vector<Item> items{{Kind::word, itemKey(Kind::word, wordKey), word->revisedAt()}};
                for (auto* sense : family.senses) {
                    const std::string senseID = SyncIdentity::sense(wordKey, sense->order());
                    items.push_back({Kind::sense, itemKey(Kind::sense, senseID), sense->revisedAt()});
                    for (auto* card : family.cards[sense->persistentModelID()]) {
                        items.push_back({Kind::card,
                                         itemKey(Kind::card, SyncIdentity::card(senseID, card->typeRaw())),
                                         card->revisedAt()});
                    }
                }
                for (auto* reading : family.readings) {
                    items.push_back(
                        {Kind::context,
                         itemKey(Kind::context, SyncIdentity::context(wordKey, reading->sentence())),
                         reading->revisedAt()});
                }
                // Whether the family holds a change later than the deletion; for a trace, a change made here,
                // as the family stood before the batch.
                auto staysAgainst = [&](Date deletion, bool hereOnly) {
                    return std::any_of(items.begin(), items.end(), [&](const Item& item) {
                        if (!hereOnly) return later(item.stamp, deletion);
                        if (auto was = batch->previous.find(item.key); was != batch->previous.end())
                            return later(was->second, deletion);
                        return !batch->written.count(item.key) && later(item.stamp, deletion);
                    });
                };

                auto deleted = wordDeletions.find(wordKey);
                std::optional<Date> deletion;
                if (deleted != wordDeletions.end()) {
                    deletion = deleted->second;
                } else if (auto trace = traces.find(wordKey); trace != traces.end()) {
                    // Only where a sense or reading here would go for it; else its deletions lose on their
                    // own.
                    const bool takes = std::any_of(items.begin(), items.end(), [&](const Item& item) {
                        if (item.kind != Kind::sense && item.kind != Kind::context) return false;
                        auto own = named.find(item.key);
                        return own != named.end() && !later(item.stamp, own->second);
                    });
                    if (takes && staysAgainst(trace->second, true)) deletion = trace->second;
                }
                std::optional<Date> wordKept; // the deletion the word stays against
                if (deletion) {
                    if (!staysAgainst(*deletion, false)) continue; // the deletion takes the whole family
                    wordKept = deletion;
                    restamp(*word, *deletion);
                    ahead.push_back(itemKey(Kind::word, wordKey));
                    for (auto* reading : family.readings) {
                        keepMember(*reading, *deletion, Kind::context,
                                   SyncIdentity::context(wordKey, reading->sentence()));
                    }
                }
                for (auto* sense : family.senses) {
                    const std::string senseID = SyncIdentity::sense(wordKey, sense->order());
                    auto own = senseDeletion(*sense);
                    // The later of the word's deletion and the sense's own is the one it follows.
                    if (own && (!wordKept || *wordKept < *own)) {
                        if (!senseStays(*sense, *own)) continue; // its own deletion takes it with its cards
                        restamp(*sense, *own);
                        ahead.push_back(itemKey(Kind::sense, senseID));
                        for (auto* card : family.cards[sense->persistentModelID()]) {
                            keepMember(*card, *own, Kind::card, SyncIdentity::card(senseID, card->typeRaw()));
                        }
                        continue;
                    }
                    if (!wordKept) continue;
                    keepMember(*sense, *wordKept, Kind::sense, senseID);
                    for (auto* card : family.cards[sense->persistentModelID()]) {
                        keepMember(*card, *wordKept, Kind::card,
                                   SyncIdentity::card(senseID, card->typeRaw()));
                    }
                }
            }
        }
    }

    if (!bookDeletions.empty()) {
        for (auto* book : in.fetch(FetchDescriptor<Book>{})) {
            auto found = bookDeletions.find(SyncIdentity::book(book->title()));
            if (found == bookDeletions.end()) continue;
            const Date deletion = found->second;
            if (later(book->revisedAt(), deletion)) {
                ahead.push_back(itemKey(Kind::book, found->first));
                // A device that took the deletion before this book reached it left these words unfiled; they
                // go again after the book, so such a device files them.
                for (auto* word : book->words()) {
                    auto key = itemKey(Kind::word, SyncIdentity::word(word->normalized()));
                    ahead.push_back(key);
                    alongside.push_back(std::move(key));
                }
                continue;
            }
            for (auto* word : book->words()) {
                Date stamp = word->revisedAt().value_or(word->createdAt()) + 0.001;
                in.writeUnlessOvertaken(*word, Word::Key::revisedAt, word->revisedAt());
                word->setBook(nullptr);
                word->setRevisedAt(stamp);
                ahead.push_back(itemKey(Kind::word, SyncIdentity::word(word->normalized())));
            }
        }
    }
}

} // namespace

// --- Remote deletions --------------------------------------------------------------------------------------

namespace {

// What a list of deletion records would remove from one context now, with the record that dooms each model.
struct Doomed {
    std::vector<Word*> words;
    std::vector<Sense*> senses;
    std::vector<Card*> cards;
    std::vector<ReadingContext*> contexts;
    std::vector<Book*> books;
    std::vector<SyncRecord> records;
    std::vector<std::string> spared; // the keys of the models that outlive the deletions naming them
    std::vector<std::pair<const PersistentModel*, Date>>
        removedAt; // each doomed model with its deletion's date
};

Doomed doomed(const std::vector<SyncRecord>& deletions, ModelContext& in) {
    using Kind = SyncRecord::Kind;
    std::unordered_map<std::string, const SyncRecord*> wordDeletions;
    std::unordered_map<std::string, std::unordered_map<std::int64_t, const SyncRecord*>> senseDeletions;
    std::unordered_map<std::string,
                       std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, const SyncRecord*>>>
        cardDeletions;
    std::unordered_map<std::string, std::unordered_map<std::string, const SyncRecord*>> contextDeletions;
    std::unordered_map<std::string, const SyncRecord*> bookDeletions;

    // 1. Group; a later record for the same target replaces an earlier one.
    for (const auto& record : deletions) {
        if (!record.deleted) continue;
        const std::string_view id = record.id;
        switch (record.kind) {
        case Kind::word:
            wordDeletions[SyncIdentity::word(id)] = &record;
            break;
        case Kind::sense:
            if (auto parts = SyncEngine::splitSenseID(id)) {
                senseDeletions[SyncIdentity::word(parts->word)][parts->order] = &record;
            }
            break;
        case Kind::card: {
            auto hash = id.rfind('#');
            if (hash == std::string_view::npos) break;
            auto type = numbers::integer<std::int64_t>(id.substr(hash + 1));
            if (!type) break;
            auto parts = SyncEngine::splitSenseID(id.substr(0, hash));
            if (!parts) break;
            cardDeletions[SyncIdentity::word(parts->word)][parts->order][*type] = &record;
            break;
        }
        case Kind::book:
            bookDeletions[record.id] = &record;
            break;
        case Kind::context: {
            auto marker = id.rfind("#c#");
            if (marker == std::string_view::npos) break;
            contextDeletions[SyncIdentity::word(id.substr(0, marker))][record.id] = &record;
            break;
        }
        }
    }

    Doomed out;
    auto judge = [&](auto* model, auto& list, const SyncRecord& record) {
        if (survives(model->revisedAt(), record)) {
            if (auto key = SyncEngine::key(record)) out.spared.push_back(std::move(*key));
            return;
        }
        list.push_back(model);
        out.records.push_back(record);
        out.removedAt.emplace_back(model, record.revisedAt);
    };

    // 2. Words.
    std::unordered_set<std::string> keySet;
    for (const auto& [key, record] : wordDeletions)
        keySet.insert(key);
    for (const auto& [key, orders] : senseDeletions)
        keySet.insert(key);
    for (const auto& [key, orders] : cardDeletions)
        keySet.insert(key);
    for (const auto& [key, ids] : contextDeletions)
        keySet.insert(key);
    std::unordered_map<PersistentID, std::string> wordKeys;
    if (!keySet.empty()) {
        for (auto* word : in.fetch(FetchDescriptor<Word>{Word::Key::normalized.in(uniqueList(keySet))})) {
            wordKeys[word->persistentModelID()] = word->normalized();
            auto found = wordDeletions.find(word->normalized());
            if (found != wordDeletions.end()) judge(word, out.words, *found->second);
        }
    }
    auto keyOfWord = [&](std::optional<PersistentID> wordID) -> const std::string* {
        if (!wordID) return nullptr;
        auto found = wordKeys.find(*wordID);
        return found == wordKeys.end() ? nullptr : &found->second;
    };

    // 3. Senses.
    struct SenseIdentity {
        std::string key;
        std::int64_t order;
    };
    std::unordered_map<PersistentID, SenseIdentity> senseIdentities;
    std::vector<std::string> senseUUIDs;
    if (!senseDeletions.empty() || !cardDeletions.empty()) {
        std::unordered_set<std::string> senseKeys;
        for (const auto& [key, orders] : senseDeletions)
            senseKeys.insert(key);
        for (const auto& [key, orders] : cardDeletions)
            senseKeys.insert(key);
        auto fetched = in.fetch(
            FetchDescriptor<Sense>{(Sense::Key::word / Word::Key::normalized).in(uniqueList(senseKeys))});
        for (auto* sense : fetched) {
            const std::string* key = keyOfWord(sense->wordID());
            if (!key) continue;
            senseIdentities[sense->persistentModelID()] = SenseIdentity{*key, sense->order()};
            if (cardDeletions.count(*key)) senseUUIDs.push_back(sense->uuid());
            auto orders = senseDeletions.find(*key);
            if (orders == senseDeletions.end()) continue;
            auto found = orders->second.find(sense->order());
            if (found != orders->second.end()) judge(sense, out.senses, *found->second);
        }
    }

    // 4. Cards.
    if (!cardDeletions.empty()) {
        for (auto* card :
             in.fetch(FetchDescriptor<Card>{(Card::Key::sense / Sense::Key::uuid).in(senseUUIDs)})) {
            auto senseID = card->senseID();
            if (!senseID) continue;
            auto identity = senseIdentities.find(*senseID);
            if (identity == senseIdentities.end()) continue;
            auto orders = cardDeletions.find(identity->second.key);
            if (orders == cardDeletions.end()) continue;
            auto types = orders->second.find(identity->second.order);
            if (types == orders->second.end()) continue;
            auto found = types->second.find(card->typeRaw());
            if (found != types->second.end()) judge(card, out.cards, *found->second);
        }
    }

    // 5. Reading contexts.
    if (!contextDeletions.empty()) {
        std::vector<std::string> contextKeys;
        for (const auto& [key, ids] : contextDeletions)
            contextKeys.push_back(key);
        auto fetched = in.fetch(FetchDescriptor<ReadingContext>{
            (ReadingContext::Key::word / Word::Key::normalized).in(contextKeys)});
        for (auto* reading : fetched) {
            const std::string* key = keyOfWord(reading->wordID());
            if (!key) continue;
            auto ids = contextDeletions.find(*key);
            if (ids == contextDeletions.end()) continue;
            auto found = ids->second.find(SyncIdentity::context(*key, reading->sentence()));
            if (found != ids->second.end()) judge(reading, out.contexts, *found->second);
        }
    }

    // 6. Books: their identifier comes from the title, so all of them are read.
    if (!bookDeletions.empty()) {
        for (auto* book : in.fetch(FetchDescriptor<Book>{})) {
            auto found = bookDeletions.find(SyncIdentity::book(book->title()));
            if (found != bookDeletions.end()) judge(book, out.books, *found->second);
        }
    }
    return out;
}

} // namespace

// --- Arriving records, applied
// ------------------------------------------------------------------------------

namespace {

// A deletion arriving for something deleted here earlier is the one this library holds from now on, so what it
// sends again is never older than what the server has had.
void laterTombstones(const std::vector<SyncRecord>& deletions, ModelContext& in) {
    std::unordered_map<std::string, Date> latest;
    for (const auto& record : deletions) {
        auto key = SyncEngine::key(record);
        if (!key) continue;
        auto [found, added] = latest.try_emplace(*key, record.revisedAt);
        if (!added && found->second < record.revisedAt) found->second = record.revisedAt;
    }
    std::vector<std::string> keys;
    for (const auto& [key, date] : latest) keys.push_back(key);
    for (auto* tombstone : in.fetch(FetchDescriptor<PendingDeletion>{PendingDeletion::Key::key.in(keys)})) {
        const Date date = latest.at(tombstone->key());
        if (tombstone->deletedAt() < date) tombstone->setDeletedAt(date);
    }
}

// Records whose word (or a card's sense) this library deleted at or after their date: the deletion took them
// too, though the deleting device never saw them. Each gets a tombstone with the deletion's date and goes out
// as a deletion, instead of waiting for a parent that is not coming.
void buryOrphans(std::vector<SyncRecord>& orphans, ModelContext& in, std::vector<std::string>& ahead,
                 std::map<std::string, Date>& awaiting) {
    struct Orphan {
        std::string key;
        std::vector<std::string> parents;
    };
    std::vector<Orphan> named;
    std::unordered_set<std::string> parentSet;
    for (const auto& record : orphans) {
        Orphan orphan;
        if (auto key = SyncEngine::key(record)) orphan.key = std::move(*key);
        if (auto word = wordOfKey(orphan.key)) orphan.parents.push_back("word " + *word);
        if (record.kind == SyncRecord::Kind::card) {
            auto id = std::string_view(orphan.key).substr(orphan.key.find(' ') + 1);
            orphan.parents.push_back("sense " + std::string(id.substr(0, id.rfind('#'))));
        }
        parentSet.insert(orphan.parents.begin(), orphan.parents.end());
        named.push_back(std::move(orphan));
    }
    if (parentSet.empty()) return;
    std::unordered_map<std::string, Date> deletedAt;
    auto parents = uniqueList(parentSet);
    for (auto* tombstone :
         in.fetch(FetchDescriptor<PendingDeletion>{PendingDeletion::Key::key.in(parents)})) {
        deletedAt[tombstone->key()] = tombstone->deletedAt();
    }
    if (deletedAt.empty()) return;
    std::vector<SyncRecord> left;
    for (std::size_t i = 0; i < orphans.size(); ++i) {
        std::optional<Date> deletion;
        const std::string* deleted = nullptr;
        for (const auto& parent : named[i].parents) {
            auto found = deletedAt.find(parent);
            if (found != deletedAt.end() && (!deletion || *deletion < found->second)) {
                deletion = found->second;
                deleted = &parent;
            }
        }
        if (!deletion || wireMilliseconds(*deletion) < wireMilliseconds(orphans[i].revisedAt)) {
            if (deleted) awaiting.insert_or_assign(*deleted, *deletion);
            left.push_back(std::move(orphans[i]));
            continue;
        }
        const auto& key = named[i].key;
        const auto space = key.find(' ');
        auto existing = in.fetch(FetchDescriptor<PendingDeletion>{PendingDeletion::Key::key == key});
        if (existing.empty()) {
            in.insert(
                std::make_unique<PendingDeletion>(key.substr(0, space), key.substr(space + 1), *deletion));
        } else if (existing[0]->deletedAt() < *deletion) {
            existing[0]->setDeletedAt(*deletion);
        }
        ahead.push_back(key);
    }
    orphans = std::move(left);
}

} // namespace

namespace {

SyncEngine::Arrival receiveHolding(const std::vector<SyncRecord>& records, ModelContext& in,
                                   Holding holding) {
    // Parents first; records of one kind keep their arrival order.
    std::vector<const SyncRecord*> sorted;
    sorted.reserve(records.size());
    for (const auto& record : records)
        sorted.push_back(&record);
    std::stable_sort(sorted.begin(), sorted.end(), [](const SyncRecord* a, const SyncRecord* b) {
        return SyncEngine::parentRank(a->kind) < SyncEngine::parentRank(b->kind);
    });

    Library library(in, sorted, holding);
    SyncEngine::Arrival arrival;
    for (const auto* record : sorted) {
        if (record->deleted) {
            arrival.deletions.push_back(*record);
            continue;
        }
        bool applied = true;
        switch (record->kind) {
        case SyncRecord::Kind::book:
            applied = applyBook(*record, library);
            break;
        case SyncRecord::Kind::word:
            applied = applyWord(*record, library);
            break;
        case SyncRecord::Kind::sense:
            applied = applySense(*record, library);
            break;
        case SyncRecord::Kind::card:
            applied = applyCard(*record, library);
            break;
        case SyncRecord::Kind::context:
            applied = applyContext(*record, library);
            break;
        }
        if (!applied) arrival.orphaned.push_back(*record);
    }
    if (holding.comparesDates && !arrival.deletions.empty()) laterTombstones(arrival.deletions, in);
    if (holding.comparesDates && !arrival.orphaned.empty()) {
        buryOrphans(arrival.orphaned, in, library.ahead, arrival.awaiting);
    }
    const BatchWrites writes{library.written, library.previous};
    keepSurvivors(arrival.deletions, in, library.ahead, arrival.alongside,
                  holding.comparesDates ? &writes : nullptr);
    // Items that outlive a deletion naming them, however they came to be later than it.
    if (!arrival.deletions.empty()) {
        auto spared = doomed(arrival.deletions, in).spared;
        library.ahead.insert(library.ahead.end(), std::make_move_iterator(spared.begin()),
                             std::make_move_iterator(spared.end()));
    }
    in.save();
    for (const auto& id : in.overtaken()) {
        auto found = library.guarded.find(id);
        if (found != library.guarded.end()) library.ahead.push_back(found->second);
    }
    arrival.unfiled = std::move(library.unfiled);
    arrival.written = std::move(library.written);
    arrival.awaiting.merge(library.awaiting);
    std::sort(library.ahead.begin(), library.ahead.end());
    library.ahead.erase(std::unique(library.ahead.begin(), library.ahead.end()), library.ahead.end());
    arrival.ahead = std::move(library.ahead);
    return arrival;
}

} // namespace

SyncEngine::Arrival SyncEngine::receive(const std::vector<SyncRecord>& records, ModelContext& in) {
    return receiveHolding(records, in, Holding{});
}

SyncEngine::Arrival SyncEngine::receive(const std::vector<SyncRecord>& records, ModelContext& in,
                                        const std::unordered_map<std::string, Date>& removed) {
    return receiveHolding(records, in, Holding{true, &removed});
}

std::vector<SyncRecord> SyncEngine::matches(const std::vector<SyncRecord>& deletions, ModelContext& in) {
    return doomed(deletions, in).records;
}

std::vector<std::string> SyncEngine::delete_(const std::vector<SyncRecord>& deletions, ModelContext& in) {
    auto judged = doomed(deletions, in);
    if (judged.records.empty()) return {};
    // Every model removed here, and what its delete rules take along, leaves a tombstone dated with the
    // deletion that took it: an older copy arriving later does not bring it back, and members the deleting
    // device never saw are deleted on the server too.
    std::map<std::string, std::pair<SyncRecord::Kind, Date>> stones;
    std::map<std::string, std::string> identifiers;
    for (const auto& [model, at] : judged.removedAt) {
        for (auto& [kind, id] : SyncJournal::identities(*model)) {
            auto key = itemKey(kind, id);
            auto [found, added] = stones.try_emplace(key, kind, at);
            if (!added && found->second.second < at) found->second.second = at;
            identifiers.try_emplace(std::move(key), std::move(id));
        }
    }
    std::vector<std::string> keys;
    for (const auto& [key, stone] : stones)
        keys.push_back(key);
    for (auto* tombstone : in.fetch(FetchDescriptor<PendingDeletion>{PendingDeletion::Key::key.in(keys)})) {
        auto& stone = stones.at(tombstone->key());
        if (tombstone->deletedAt() < stone.second) tombstone->setDeletedAt(stone.second);
        stones.erase(tombstone->key());
    }
    for (const auto& [key, stone] : stones) {
        in.insert(std::make_unique<PendingDeletion>(std::string(stone.first.rawValue()), identifiers.at(key),
                                                    stone.second));
    }
    // A model a delete rule already removed is removed again harmlessly.
    for (auto* word : judged.words)
        in.remove(*word);
    for (auto* sense : judged.senses)
        in.remove(*sense);
    for (auto* card : judged.cards)
        in.remove(*card);
    for (auto* reading : judged.contexts)
        in.remove(*reading);
    for (auto* book : judged.books)
        in.remove(*book);
    in.save();
    return keys;
}

std::vector<SyncRecord> SyncEngine::apply(const std::vector<SyncRecord>& records, ModelContext& in,
                                          Date now) {
    // The receive step saves the context: edits waiting in it are journaled first, as every store save is.
    if (in.hasChanges()) SyncJournal::record(in, now);
    auto arrival = receive(records, in);
    delete_(arrival.deletions, in);
    return std::move(arrival.orphaned);
}

} // namespace quillmere
