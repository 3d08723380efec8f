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
    PersistentID word, sense;
    std::int64_t order;
    std::string definition;
};

// Heterogeneous comparisons for equal_range over lists sorted by row. Rows of one entity identify its
// objects.
struct ByWordRow {
    bool operator()(const Meaning& m, std::int64_t row) const { return m.word.row < row; }
    bool operator()(std::int64_t row, const Meaning& m) const { return row < m.word.row; }
};
struct BySenseRow {
    bool operator()(const std::pair<std::int64_t, CardFacts>& c, std::int64_t row) const {
        return c.first < row;
    }
    bool operator()(std::int64_t row, const std::pair<std::int64_t, CardFacts>& c) const {
        return row < c.first;
    }
};

} // namespace

bool WidgetLibrary::WordFacts::isDue(Date at) const {
    return std::any_of(cards.begin(), cards.end(),
                       [at](const CardFacts& card) { return !card.isSuspended && card.due <= at; });
}

bool WidgetLibrary::WordFacts::operator==(const WordFacts& other) const {
    return lookupCount == other.lookupCount && cards == other.cards &&
           text::canonicallyEqual(normalized, other.normalized) &&
           text::canonicallyEqual(headword, other.headword) && canonicallyEqual(book, other.book) &&
           canonicallyEqual(definition, other.definition);
}

WidgetLibrary WidgetLibrary::read(ModelContext& from) {
    // Five whole-table fetches, joined in memory by persistent identifier: no relationship list is loaded and
    // of the to-one ends only the target's identifier is read. The joins sort flat lists by identifier rather
    // than keep a list per key, so a library of any size costs a few large allocations, not one per word.
    std::unordered_map<PersistentID, std::string> bookUUIDs;
    {
        auto books = from.fetch<Book>();
        bookUUIDs.reserve(books.size());
        for (const auto* book : books)
            bookUUIDs.emplace(book->persistentModelID(), book->uuid());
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
            rows.push_back({word->persistentModelID(), word->normalized(), word->headword(),
                            word->lookupCount(), word->bookID()});
        }
    }

    // Studied senses by word, then order; equal orders stay in fetch order.
    std::vector<Meaning> meanings;
    {
        auto senses = from.fetch<Sense>({Sense::Key::isStudied == true});
        meanings.reserve(senses.size());
        for (const auto* sense : senses) {
            if (auto word = sense->wordID()) {
                meanings.push_back({*word, sense->persistentModelID(), sense->order(), sense->definition()});
            }
        }
    }
    std::stable_sort(meanings.begin(), meanings.end(), [](const Meaning& a, const Meaning& b) {
        return a.word.row != b.word.row ? a.word.row < b.word.row : a.order < b.order;
    });

    // Cards by sense, in fetch order within a sense.
    WidgetLibrary library;
    std::vector<std::pair<std::int64_t, CardFacts>> cardsBySense;
    {
        auto cards = from.fetch<Card>();
        library.dueDates.reserve(cards.size());
        cardsBySense.reserve(cards.size());
        for (const auto* card : cards) {
            CardFacts facts(*card);
            if (!facts.isSuspended) library.dueDates.push_back(facts.due);
            if (auto sense = card->senseID()) cardsBySense.emplace_back(sense->row, facts);
        }
    }
    std::stable_sort(cardsBySense.begin(), cardsBySense.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    {
        auto logs = from.fetch<ReviewLog>();
        library.reviews.reserve(logs.size());
        for (const auto* log : logs)
            library.reviews.push_back({log->reviewedAt(), log->wasCorrect()});
    }

    library.words.reserve(rows.size());
    for (auto& row : rows) {
        WordFacts facts{std::move(row.normalized),
                        std::move(row.headword),
                        row.lookupCount,
                        std::nullopt,
                        std::nullopt,
                        {}};
        if (row.book) {
            if (auto uuid = bookUUIDs.find(*row.book); uuid != bookUUIDs.end()) facts.book = uuid->second;
        }
        auto studied = std::equal_range(meanings.begin(), meanings.end(), row.id.row, ByWordRow{});
        if (studied.first != studied.second) {
            facts.definition = std::move(studied.first->definition);
            for (auto meaning = studied.first; meaning != studied.second; ++meaning) {
                auto cards = std::equal_range(cardsBySense.begin(), cardsBySense.end(), meaning->sense.row,
                                              BySenseRow{});
                for (auto card = cards.first; card != cards.second; ++card)
                    facts.cards.push_back(card->second);
            }
        }
        library.words.push_back(std::move(facts));
    }
    return library;
}

} // namespace quillmere
