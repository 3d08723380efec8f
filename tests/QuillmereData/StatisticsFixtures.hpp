#pragma once

// Small libraries for the statistics tests: words whose cards are given one by one, books and review logs.

#include <optional>
#include <string>
#include <vector>

#include "../QuillmereCore/TestDates.hpp"
#include "QuillmereCore/Calendar.hpp"
#include "StoreFixtures.hpp"

namespace stattest {

using namespace storetest;

// One card of a word, on a sense of its own: CardSpec(2, due).reviewed(at).suspend().unstudied().
struct CardSpec {
    std::int64_t state = 0; // the stored raw state
    Date due = at(0);
    std::optional<Date> lastReview;
    bool suspended = false;
    bool studied = true; // whether the card's sense is studied

    explicit CardSpec(std::int64_t state = 0, Date due = at(0))
        : state(state), due(due) {}
    CardSpec reviewed(Date when) const {
        CardSpec copy = *this;
        copy.lastReview = when;
        return copy;
    }
    CardSpec suspend() const {
        CardSpec copy = *this;
        copy.suspended = true;
        return copy;
    }
    CardSpec unstudied() const {
        CardSpec copy = *this;
        copy.studied = false;
        return copy;
    }
};

// A word with one sense and card per spec (in that order), in the book when one is given. Inserted, not saved.
inline Word* addWordWithCards(ModelContext& context, const std::string& key, Book* book, const std::vector<CardSpec>& cards,
                     std::optional<std::string> languageCode = std::nullopt) {
    auto* word = context.insert(std::make_unique<Word>(key, key, std::nullopt, std::nullopt, std::nullopt, at(0)));
    word->setLanguageCode(std::move(languageCode));
    if (book) word->setBook(book);
    int order = 0;
    for (const auto& spec : cards) {
        auto* sense = context.insert(std::make_unique<Sense>("noun", key + " meaning " + std::to_string(order),
                                                             std::nullopt, std::vector<std::string>{},
                                                             std::vector<std::string>{}, std::nullopt, order, spec.studied));
        ++order;
        sense->setWord(word);
        auto* card = context.insert(std::make_unique<Card>(CardType::recognition, sense, nullptr, at(0)));
        card->setStateRaw(spec.state);
        card->setDue(spec.due);
        card->setLastReview(spec.lastReview);
        card->setIsSuspended(spec.suspended);
    }
    return word;
}

inline Book* addBook(ModelContext& context, const std::string& title, Date lastReadAt = at(0)) {
    auto* book = context.insert(std::make_unique<Book>(title, std::nullopt, BookColour::clay, at(0)));
    book->setLastReadAt(lastReadAt);
    return book;
}

// A review log of the word's first card (or of no card), at the date given.
inline ReviewLog* addReview(ModelContext& context, Date reviewedAt, Card* card = nullptr) {
    auto* log = context.insert(std::make_unique<ReviewLog>(Rating(Rating::good), reviewedAt, 3.0, true, SchedulingResult{}));
    if (card) log->setCard(card);
    return log;
}

} // namespace stattest
