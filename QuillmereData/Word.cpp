/*
 * Defines how a saved word is stored and works out the values derived from its links.
 * entityDescription() maps the members to schema positions. The derived reads form a chain:
 * senses() is sorted by orderedSenses(), filtered by studiedSenses() and flattened by
 * studiedCards(), whose cards the mastery, leech and due checks scan. Nothing is cached here, so
 * each call repeats that work.
 */
#include "QuillmereData/Word.hpp"

#include <algorithm>
#include <set>

#include "QuillmereCore/SenseRanker.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/ModelURL.hpp"
#include "QuillmereData/ReadingContext.hpp"
#include "QuillmereData/Sense.hpp"

namespace quillmere {

Word::Word(std::string normalized, std::string headword, std::optional<std::string> phonetic,
           std::optional<std::string> audioURLString, std::optional<std::string> sourceURLString, Date createdAt)
    : PersistentModel(entityDescription()),
      normalized_(std::move(normalized)),
      headword_(std::move(headword)),
      phonetic_(std::move(phonetic)),
      audioURLString_(std::move(audioURLString)),
      sourceURLString_(std::move(sourceURLString)),
      createdAt_(createdAt),
      lastLookedUpAt_(createdAt),
      lookupCount_(1) {}

// Built once, on the first call, and passed to the base by both constructors. The order of the two
// lists matters: Word::Key and the Relationship enumerators refer to entries by position, so an
// entry added in the middle shifts every later index.
const EntityDescription& Word::entityDescription() {
    static const EntityDescription entity{
        "Word",
        {
            unique(property<&Word::normalized_>("normalized")),
            property<&Word::headword_>("headword"),
            property<&Word::phonetic_>("phonetic"),
            property<&Word::audioURLString_>("audioURLString"),
            property<&Word::sourceURLString_>("sourceURLString"),
            property<&Word::createdAt_>("createdAt"),
            property<&Word::lastLookedUpAt_>("lastLookedUpAt"),
            property<&Word::lookupCount_>("lookupCount"),
            property<&Word::revisedAt_>("revisedAt"),
            property<&Word::note_>("note"),
            withDefault(property<&Word::needsSenseConfirmation_>("needsSenseConfirmation"), "0"),
            property<&Word::languageCode_>("languageCode"),
        },
        {
            toManyRelationship<&Word::sensesLink_, Sense>("senses", 0, DeleteRule::cascade),
            toManyRelationship<&Word::contextsLink_, ReadingContext>("contexts", 0, DeleteRule::cascade),
            toOneRelationship<&Word::bookLink_, Book>("book", 1),
        },
        [] { return std::unique_ptr<PersistentModel>(new Word()); },
    };
    return entity;
}

std::vector<Sense*> Word::senses() const { return toMany<Sense>(senses_); }
std::vector<ReadingContext*> Word::contexts() const { return toMany<ReadingContext>(contexts_); }
Book* Word::book() const { return toOne<Book>(book_); }
std::optional<PersistentID> Word::bookID() const { return toOneID(book_); }
void Word::setBook(Book* book) { setToOne(book_, book); }

// Sorts the copy that senses() returns, not the relationship itself. The stable sort keeps senses
// with equal order values in relationship order.
std::vector<Sense*> Word::orderedSenses() const {
    auto list = senses();
    std::stable_sort(list.begin(), list.end(), [](Sense* a, Sense* b) { return a->order() < b->order(); });
    return list;
}

std::vector<Sense*> Word::studiedSenses() const {
    auto list = orderedSenses();
    std::erase_if(list, [](Sense* s) { return !s->isStudied(); });
    return list;
}

std::vector<Card*> Word::studiedCards() const {
    std::vector<Card*> cards;
    for (auto* sense : studiedSenses()) {
        auto more = sense->cards();
        cards.insert(cards.end(), more.begin(), more.end());
    }
    return cards;
}

// Starts from senses(), so cards of senses that are not studied count too and no sort is needed.
std::vector<Card*> Word::allCards() const {
    std::vector<Card*> cards;
    for (auto* sense : senses()) {
        auto more = sense->cards();
        cards.insert(cards.end(), more.begin(), more.end());
    }
    return cards;
}

// Up to nine senses are returned whole. Above that SenseRanker picks positions, with those of the
// studied senses passed as required. Both lists are filled in step, so a returned position 4 means
// ordered[4]; a position outside the list is skipped.
std::vector<Sense*> Word::shownSenses() const {
    auto ordered = orderedSenses();
    if (ordered.size() <= 9) return ordered;
    std::set<int> required;
    std::vector<DictionarySense> dictionarySenses;
    dictionarySenses.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (ordered[i]->isStudied()) required.insert(static_cast<int>(i));
        dictionarySenses.push_back(ordered[i]->asDictionarySense());
    }
    std::vector<Sense*> shown;
    for (int position : SenseRanker::keepBest(dictionarySenses, 9, required)) {
        if (position >= 0 && static_cast<std::size_t>(position) < ordered.size()) {
            shown.push_back(ordered[static_cast<std::size_t>(position)]);
        }
    }
    return shown;
}

std::vector<ReadingContext*> Word::orderedContexts() const {
    auto list = contexts();
    std::stable_sort(list.begin(), list.end(),
                     [](ReadingContext* a, ReadingContext* b) { return a->createdAt() > b->createdAt(); });
    return list;
}

// Tries one context, the newest, then one sense: the first studied one, or the first of all when
// none is studied. If the newest sentence is empty, older contexts are not searched. None when
// that sense has no example either.
std::optional<std::string> Word::exampleSentence() const {
    auto ordered = orderedContexts();
    if (!ordered.empty() && !ordered.front()->sentence().empty()) return ordered.front()->sentence();
    auto studied = studiedSenses();
    Sense* sense = nullptr;
    if (!studied.empty()) {
        sense = studied.front();
    } else if (auto all = orderedSenses(); !all.empty()) {
        sense = all.front();
    }
    if (sense && sense->example() && !sense->example()->empty()) return sense->example();
    return std::nullopt;
}

LearningLanguage Word::language() const { return LearningLanguage::named(languageCode_); }

void Word::setLanguage(LearningLanguage language) {
    if (language == LearningLanguage::english) {
        setLanguageCode(std::nullopt);
    } else {
        setLanguageCode(std::string(language.code()));
    }
}

std::optional<std::string> Word::audioURL() const { return ModelURL::parse(audioURLString_); }
std::optional<std::string> Word::sourceURL() const { return ModelURL::parse(sourceURLString_); }

// A plain mean over the studied cards, so a sense with more cards weighs more: 1.0, 0.5 and 0 give
// 1.5 / 3 = 0.5. The early return avoids 0 / 0, which would be NaN.
double Word::masteryFraction() const {
    auto cards = studiedCards();
    if (cards.empty()) return 0;
    double sum = 0;
    for (auto* card : cards) sum += card->masteryFraction();
    return sum / static_cast<double>(cards.size());
}

// One studied card with at least 8 lapses is enough. Lapses are not added up: two cards with 5
// each give false.
bool Word::hasLeech() const {
    auto cards = studiedCards();
    return std::any_of(cards.begin(), cards.end(), [](Card* c) { return c->lapses() >= 8; });
}

// A card due exactly at the given moment counts, a suspended one does not. Without studied cards
// the result is false.
bool Word::isDue(Date at) const {
    auto cards = studiedCards();
    return std::any_of(cards.begin(), cards.end(), [&](Card* c) { return !c->isSuspended() && c->due() <= at; });
}

} // namespace quillmere
