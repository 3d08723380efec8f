#include "QuillmereData/WidgetLibrary.hpp"

#include <algorithm>
#include <unordered_map>

#include "QuillmereCore/Text.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/ModelContext.hpp"
#include "QuillmereData/ReviewLog.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

namespace {

bool canonicallyEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::canonicallyEqual(*a, *b);
}

// One studied sense of a word, as the join needs it.
struct Meaning {
    PersistentID id;
    std::int64_t order;
    std::string definition;
};

} // namespace

bool WidgetLibrary::WordFacts::isDue(Date at) const {
    return std::any_of(cards.begin(), cards.end(), [at](const CardFacts& card) {
        return !card.isSuspended && card.due <= at;
    });
}

bool WidgetLibrary::WordFacts::operator==(const WordFacts& other) const {
    return lookupCount == other.lookupCount && cards == other.cards &&
           text::canonicallyEqual(normalized, other.normalized) && text::canonicallyEqual(headword, other.headword) &&
           canonicallyEqual(book, other.book) && canonicallyEqual(definition, other.definition);
}

WidgetLibrary WidgetLibrary::read(ModelContext& from) {
    // Five whole-table fetches, joined through maps keyed by persistent identifier; no relationship list is
    // loaded and of the to-one ends only the target's identifier is read.
    std::unordered_map<PersistentID, std::string> bookUUIDs;
    {
        auto books = from.fetch<Book>();
        bookUUIDs.reserve(books.size());
        for (const auto* book : books) bookUUIDs.emplace(book->persistentModelID(), book->uuid());
    }

    struct WordRow {
        PersistentID id;
        std::string normalized, headword;
        std::int64_t lookupCount;
        std::optional<PersistentID> book;
    };
    std::vector<WordRow> rows;
    {
        auto words = from.fetch<Word>();
        rows.reserve(words.size());
        for (const auto* word : words) {
            rows.push_back({word->persistentModelID(), word->normalized(), word->headword(), word->lookupCount(),
                            word->bookID()});
        }
    }

    std::unordered_map<PersistentID, std::vector<Meaning>> meanings; // by word
    {
        auto senses = from.fetch<Sense>({Sense::Key::isStudied == true});
        meanings.reserve(senses.size());
        for (const auto* sense : senses) {
            auto word = sense->wordID();
            if (!word) continue;
            meanings[*word].push_back({sense->persistentModelID(), sense->order(), sense->definition()});
        }
    }

    WidgetLibrary library;
    std::unordered_map<PersistentID, std::vector<CardFacts>> cardsOfSense;
    {
        auto cards = from.fetch<Card>();
        library.dueDates.reserve(cards.size());
        cardsOfSense.reserve(cards.size());
        for (const auto* card : cards) {
            CardFacts facts(*card);
            if (!facts.isSuspended) library.dueDates.push_back(facts.due);
            if (auto sense = card->senseID()) cardsOfSense[*sense].push_back(facts);
        }
    }

    {
        auto logs = from.fetch<ReviewLog>();
        library.reviews.reserve(logs.size());
        for (const auto* log : logs) library.reviews.push_back({log->reviewedAt(), log->wasCorrect()});
    }

    library.words.reserve(rows.size());
    for (auto& row : rows) {
        WordFacts facts{std::move(row.normalized), std::move(row.headword), row.lookupCount, std::nullopt,
                        std::nullopt, {}};
        if (row.book) {
            if (auto uuid = bookUUIDs.find(*row.book); uuid != bookUUIDs.end()) facts.book = uuid->second;
        }
        if (auto found = meanings.find(row.id); found != meanings.end()) {
            auto& studied = found->second;
            std::stable_sort(studied.begin(), studied.end(),
                             [](const Meaning& a, const Meaning& b) { return a.order < b.order; });
            facts.definition = std::move(studied.front().definition);
            for (const auto& meaning : studied) {
                auto cards = cardsOfSense.find(meaning.id);
                if (cards == cardsOfSense.end()) continue;
                facts.cards.insert(facts.cards.end(), cards->second.begin(), cards->second.end());
            }
        }
        library.words.push_back(std::move(facts));
    }
    return library;
}

} // namespace quillmere
