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
    return State(position, pushedThrough);
}

// --- Shared helpers ----------------------------------------------------------------------------------------

namespace {

std::string itemKey(SyncRecord::Kind kind, std::string_view id) {
    std::string key(kind.rawValue());
    key += ' ';
    key += id;
    return key;
}

// The later local edit wins: a model survives a deletion only when it was revised strictly after it.
bool survives(const std::optional<Date>& revisedAt, const SyncRecord& deletion) {
    return revisedAt && *revisedAt > deletion.revisedAt;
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

SyncEngine::Outgoing SyncEngine::outgoing(ModelContext& in, std::optional<Date> since) {
    // Fetched in the order of the passes below, all before the first pass so the records are allocated once.
    auto words = in.fetch(FetchDescriptor<Word>{});
    auto books = in.fetch(FetchDescriptor<Book>{});
    auto readings = in.fetch(FetchDescriptor<ReadingContext>{});
    auto senses = in.fetch(FetchDescriptor<Sense>{});
    auto cards = in.fetch(FetchDescriptor<Card>{});
    auto tombstones = in.fetch(FetchDescriptor<PendingDeletion>{});

    auto passes = [&](const std::optional<Date>& revisedAt) {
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
    for (auto* tombstone : tombstones)
        tombstoneKeys.insert(tombstone->key());
    std::unordered_map<std::string, std::optional<Date>> liveStamps;
    auto stampLive = [&](SyncRecord::Kind kind, const std::string& id, const std::optional<Date>& revisedAt) {
        if (tombstoneKeys.empty()) return;
        auto key = itemKey(kind, id);
        if (tombstoneKeys.count(key)) liveStamps[std::move(key)] = revisedAt;
    };
    bookIdentities.reserve(books.size());
    wordParents.reserve(words.size());

    Outgoing out;
    auto& records = out.records;
    records.reserve(words.size() + books.size() + readings.size() + senses.size() + cards.size() +
                    tombstones.size());
    for (auto* book : books) {
        std::string id = SyncIdentity::book(book->title());
        bookIdentities[book->persistentModelID()] = id;
        stampLive(SyncRecord::Kind::book, id, book->revisedAt());
        if (!passes(book->revisedAt())) continue;
        records.push_back({SyncRecord::Kind::book, std::move(id), book->revisedAt().value_or(book->addedAt()),
                           false, SyncRecord::Book{book->title(), book->author(), book->addedAt()}});
    }
    for (auto* word : words) {
        std::string id = SyncIdentity::word(word->normalized());
        wordParents[word->persistentModelID()] = Parent{id, word->createdAt()};
        stampLive(SyncRecord::Kind::word, id, word->revisedAt());
        if (!passes(word->revisedAt())) continue;
        std::optional<std::string> book;
        if (auto bookID = word->bookID()) {
            auto found = bookIdentities.find(*bookID);
            if (found != bookIdentities.end()) book = found->second;
        }
        records.push_back({SyncRecord::Kind::word, std::move(id),
                           word->revisedAt().value_or(word->createdAt()), false,
                           SyncRecord::Word{word->headword(), word->phonetic(), word->note(),
                                            word->languageCode(), std::move(book), word->createdAt()}});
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
        records.push_back({SyncRecord::Kind::context, std::move(id),
                           context->revisedAt().value_or(context->createdAt()), false,
                           SyncRecord::Context{parent->id, context->sentence(), context->source(),
                                               context->locator(), context->createdAt()}});
    }
    senseIdentities.reserve(senses.size());
    for (auto* sense : senses) {
        const Parent* parent = parentOf(sense->wordID());
        if (!parent) continue;
        std::string id = SyncIdentity::sense(parent->id, sense->order());
        senseIdentities[sense->persistentModelID()] = id;
        stampLive(SyncRecord::Kind::sense, id, sense->revisedAt());
        if (!passes(sense->revisedAt())) continue;
        // A sense has no creation date of its own: an unstamped one goes out with its word's.
        records.push_back(
            {SyncRecord::Kind::sense, std::move(id), sense->revisedAt().value_or(parent->createdAt), false,
             SyncRecord::Sense{parent->id, sense->partOfSpeech(), sense->definition(), sense->example(),
                               sense->synonyms(), sense->antonyms(), sense->note(), sense->order(),
                               sense->isStudied(), sense->handwrittenAt(), sense->originalDefinition(),
                               sense->originalExample(), sense->originalNote(),
                               sense->originalPartOfSpeech()}});
    }
    for (auto* card : cards) {
        auto senseID = card->senseID();
        if (!senseID) continue;
        auto sense = senseIdentities.find(*senseID);
        if (sense == senseIdentities.end()) continue;
        std::string id = SyncIdentity::card(sense->second, card->typeRaw());
        stampLive(SyncRecord::Kind::card, id, card->revisedAt());
        if (!passes(card->revisedAt())) continue;
        records.push_back(
            {SyncRecord::Kind::card, std::move(id), card->revisedAt().value_or(card->createdAt()), false,
             SyncRecord::Card{sense->second, card->typeRaw(), card->stateRaw(), card->stability(),
                              card->difficulty(), card->due(), card->lastReview(), card->reps(),
                              card->lapses(), card->isSuspended(), card->createdAt()}});
    }

    // Tombstones go out on every pass until the journal forgets them, unless a live item has overtaken them.
    for (auto* tombstone : tombstones) {
        auto kind = SyncRecord::Kind::fromRawValue(tombstone->kind());
        if (!kind) continue;
        auto live = liveStamps.find(tombstone->key());
        if (live != liveStamps.end() && (!live->second || *live->second >= tombstone->deletedAt())) {
            out.superseded[tombstone->key()] = tombstone->deletedAt();
            continue;
        }
        records.push_back(SyncRecord::tombstone(*kind, tombstone->recordID(), tombstone->deletedAt()));
    }
    return out;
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

namespace {

int kindRank(SyncRecord::Kind kind) {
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

template <class P> const P* payloadOf(const SyncRecord& record) {
    return record.payload ? std::get_if<P>(&*record.payload) : nullptr;
}

// The item key of the local model an arriving record lands on, as the change set and the journal name it:
// words by their key, senses by their word's key and order, cards by their sense and stored type, contexts and
// books by the identifier they are matched with. None for a record without a payload of its own kind.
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
            return itemKey(record.kind, SyncIdentity::card(SyncIdentity::sense(SyncIdentity::word(parts->word),
                                                                               parts->order),
                                                           storedCardType(card->type)));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// How a batch meets local changes the server has not had yet: arriving data wins, or a pass keeps the later
// of the two.
struct Holding {
    bool keepsLaterLocalChanges = false;
    std::optional<Date> pushedThrough; // the pass's starting push time; none: nothing was ever pushed
    const std::unordered_map<std::string, Date>* settled = nullptr; // sent or taken in by the pass already
};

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
                if (holding.keepsLaterLocalChanges) {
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

    // Whether a local item stays as it is: it holds a change the server has not had (stamped after the last
    // push, or never stamped and so sent on every pass) that is later than the record. An unstamped item's
    // change is dated as its record goes out.
    bool keepsLocal(const std::optional<Date>& stamp, Date unstamped, const SyncRecord& record) const {
        if (!holding.keepsLaterLocalChanges || stamp.value_or(unstamped) <= record.revisedAt) return false;
        const bool pushedBefore = stamp && holding.pushedThrough && *stamp <= *holding.pushedThrough;
        return !pushedBefore && !settledAt(record, stamp);
    }
    // Whether a missing item was deleted here later than the record, with the deletion still to be pushed.
    bool deletedLater(const SyncRecord& record) const {
        if (tombstones.empty()) return false;
        auto key = landingKey(record);
        if (!key) return false;
        auto found = tombstones.find(*key);
        return found != tombstones.end() && found->second > record.revisedAt &&
               !settledAt(*key, found->second);
    }
    // Whether the item still stands as the pass sent it or took it in: then its stamp is no change of its own.
    bool settledAt(const SyncRecord& record, const std::optional<Date>& stamp) const {
        if (!stamp || !holding.settled || holding.settled->empty()) return false;
        auto key = landingKey(record);
        return key && settledAt(*key, *stamp);
    }
    bool settledAt(const std::string& key, Date stamp) const {
        if (!holding.settled) return false;
        auto found = holding.settled->find(key);
        return found != holding.settled->end() && found->second == stamp;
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
    if (book && library.keepsLocal(book->revisedAt(), book->addedAt(), record)) return true;
    if (!book) {
        if (library.deletedLater(record)) return true;
        book = library.context.insert(
            std::make_unique<Book>(payload->title, payload->author, BookColour::clay, payload->createdAt));
        library.addBook(book);
    }
    library.retitle(*book, payload->title);
    book->setAuthor(payload->author);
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
    if (word && library.keepsLocal(word->revisedAt(), word->createdAt(), record)) return true;
    if (!word) {
        if (library.deletedLater(record)) return true;
        // Keyed by the normalised identifier, so the word's senses, cards, contexts and deletions find it.
        word = library.context.insert(std::make_unique<Word>(key, payload->headword, payload->phonetic,
                                                             std::nullopt, std::nullopt, payload->createdAt));
        library.words[key] = word;
    }
    word->setHeadword(payload->headword);
    word->setPhonetic(payload->phonetic);
    word->setNote(payload->note);
    word->setLanguageCode(payload->languageCode);
    Book* book = payload->book ? library.bookMatching(*payload->book) : nullptr;
    word->setBook(book);
    // Its book may come later in the feed.
    if (payload->book && !book) library.unfiled.push_back(record);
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
    if (sense && library.keepsLocal(sense->revisedAt(), word->createdAt(), record)) return true;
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
    if (card && library.keepsLocal(card->revisedAt(), card->createdAt(), record)) return true;
    if (!card) {
        if (library.deletedLater(record)) return true;
        card = library.context.insert(std::make_unique<Card>(
            stored == CardType(CardType::cloze).rawValue() ? CardType::cloze : CardType::recognition, sense,
            nullptr, payload->createdAt));
        library.cards[CardKey{senseID, stored}] = card;
    }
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
    if (reading && library.keepsLocal(reading->revisedAt(), reading->createdAt(), record)) return true;
    if (!reading) {
        if (library.deletedLater(record)) return true;
        reading = library.insert(std::make_unique<ReadingContext>(payload->sentence, payload->source,
                                                                  payload->locator, payload->createdAt),
                                 *word);
    }
    reading->setSource(payload->source);
    reading->setLocator(payload->locator);
    reading->setRevisedAt(record.revisedAt);
    library.wrote(record);
    return true;
}

// A word edited here after another device deleted it stays; so does its family: the word, its senses, their
// cards and its reading contexts get a stamp after the deletion, which spares the members from their own older
// deletions and sends all of them again on the next push, so the server's last word for them is no longer the
// deletion. Reads the clock once; does not save.
void keepFamilies(const std::vector<SyncRecord>& deletions, ModelContext& in) {
    std::unordered_map<std::string, Date> deletedAt;
    for (const auto& record : deletions) {
        if (record.deleted && record.kind == SyncRecord::Kind::word) {
            deletedAt[SyncIdentity::word(record.id)] = record.revisedAt;
        }
    }
    if (deletedAt.empty()) return;
    std::vector<std::string> keys;
    keys.reserve(deletedAt.size());
    for (const auto& [key, date] : deletedAt)
        keys.push_back(key);

    std::vector<Word*> survivors;
    for (auto* word : in.fetch(FetchDescriptor<Word>{Word::Key::normalized.in(keys)})) {
        auto found = deletedAt.find(word->normalized());
        if (found != deletedAt.end() && word->revisedAt() && *word->revisedAt() > found->second) {
            survivors.push_back(word);
        }
    }
    if (survivors.empty()) return;

    const Date now = Date::now();
    std::unordered_map<PersistentID, Date> stamps;
    std::vector<std::string> survivingKeys;
    for (auto* word : survivors) {
        Date justAfter = deletedAt.at(word->normalized()) + 0.001;
        Date stamp = justAfter >= now ? justAfter : now;
        stamps[word->persistentModelID()] = stamp;
        word->setRevisedAt(stamp);
        survivingKeys.push_back(word->normalized());
    }

    std::vector<std::string> restamped;
    for (auto* sense :
         in.fetch(FetchDescriptor<Sense>{(Sense::Key::word / Word::Key::normalized).in(survivingKeys)})) {
        auto wordID = sense->wordID();
        auto stamp = wordID ? stamps.find(*wordID) : stamps.end();
        if (stamp == stamps.end()) continue;
        Date date = stamp->second;
        sense->setRevisedAt(date);
        stamps[sense->persistentModelID()] = date;
        restamped.push_back(sense->uuid());
    }
    for (auto* card : in.fetch(FetchDescriptor<Card>{(Card::Key::sense / Sense::Key::uuid).in(restamped)})) {
        auto senseID = card->senseID();
        auto stamp = senseID ? stamps.find(*senseID) : stamps.end();
        if (stamp != stamps.end()) card->setRevisedAt(stamp->second);
    }
    auto readings = in.fetch(FetchDescriptor<ReadingContext>{
        (ReadingContext::Key::word / Word::Key::normalized).in(survivingKeys)});
    for (auto* reading : readings) {
        auto wordID = reading->wordID();
        auto stamp = wordID ? stamps.find(*wordID) : stamps.end();
        if (stamp != stamps.end()) reading->setRevisedAt(stamp->second);
    }
}

} // namespace

namespace {

SyncEngine::Arrival receiveHolding(const std::vector<SyncRecord>& records, ModelContext& in, Holding holding) {
    // Parents first; records of one kind keep their arrival order.
    std::vector<const SyncRecord*> sorted;
    sorted.reserve(records.size());
    for (const auto& record : records)
        sorted.push_back(&record);
    std::stable_sort(sorted.begin(), sorted.end(), [](const SyncRecord* a, const SyncRecord* b) {
        return kindRank(a->kind) < kindRank(b->kind);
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
    keepFamilies(arrival.deletions, in);
    in.save();
    arrival.unfiled = std::move(library.unfiled);
    arrival.written = std::move(library.written);
    return arrival;
}

} // namespace

SyncEngine::Arrival SyncEngine::receive(const std::vector<SyncRecord>& records, ModelContext& in) {
    return receiveHolding(records, in, Holding{});
}

SyncEngine::Arrival SyncEngine::receive(const std::vector<SyncRecord>& records, ModelContext& in,
                                        const std::optional<Date>& pushedThrough,
                                        const std::unordered_map<std::string, Date>& settled) {
    return receiveHolding(records, in, Holding{true, pushedThrough, &settled});
}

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
        if (survives(model->revisedAt(), record)) return;
        list.push_back(model);
        out.records.push_back(record);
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

std::vector<SyncRecord> SyncEngine::matches(const std::vector<SyncRecord>& deletions, ModelContext& in) {
    return doomed(deletions, in).records;
}

void SyncEngine::delete_(const std::vector<SyncRecord>& deletions, ModelContext& in) {
    auto judged = doomed(deletions, in);
    if (judged.records.empty()) return;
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
