/*
 * Declares the stored form of a saved word together with typed keys for queries and the reads
 * derived from its links. Stored values sit in plain members, read directly and changed through
 * assign. Links to senses, contexts and the book are reached by relationship index. Derived reads
 * start from those links on each call and hold no state of their own, so there is nothing to
 * refresh after a change.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/LearningLanguage.hpp"
#include "QuillmereCore/SyncRecord.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

// Declarations are enough here because the class only names these types in pointers and template
// arguments. Code that uses the objects must include their headers.
class Sense;
class ReadingContext;
class Card;
class Book;

// One saved word. Unique by `normalized`.
class Word final : public PersistentModel {
  public:
    // lastLookedUpAt = createdAt, lookupCount 1; everything else at its initial value. Not inserted.
    Word(std::string normalized, std::string headword, std::optional<std::string> phonetic,
         std::optional<std::string> audioURLString, std::optional<std::string> sourceURLString, Date createdAt);
    // Must run in this destructor: the link members belong to Word and are already destroyed by
    // the time the base destructor starts.
    ~Word() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    // Each number is a position in the property list of entityDescription(), counted from 0, and
    // must change with it. A property inserted before createdAt, for example, would leave index 5
    // naming the new one. Positions 3, 4 and 9 have no key here.
    struct Key {
        static constexpr KeyPath<Word, std::string> normalized{0};
        static constexpr KeyPath<Word, std::string> headword{1};
        // Optional properties are keyed by the type they hold, without the optional; revisedAt and
        // languageCode do the same.
        static constexpr KeyPath<Word, std::string> phonetic{2};
        static constexpr KeyPath<Word, Date> createdAt{5};
        static constexpr KeyPath<Word, Date> lastLookedUpAt{6};
        static constexpr KeyPath<Word, std::int64_t> lookupCount{7};
        static constexpr KeyPath<Word, Date> revisedAt{8};
        static constexpr KeyPath<Word, bool> needsSenseConfirmation{10};
        static constexpr KeyPath<Word, std::string> languageCode{11};
        // Counted in the relationship list, not the property list: senses 0, contexts 1, book 2.
        static constexpr ToOnePath<Word, Book> book{2};
    };

    // Stored properties.
    const std::string& normalized() const { return normalized_; }
    // The schema marks this property unique, so the new value must not belong to another word.
    void setNormalized(std::string value) { assign(normalized_, std::move(value)); }
    const std::string& headword() const { return headword_; }
    void setHeadword(std::string value) { assign(headword_, std::move(value)); }
    const std::optional<std::string>& phonetic() const { return phonetic_; }
    void setPhonetic(std::optional<std::string> value) { assign(phonetic_, std::move(value)); }
    const std::optional<std::string>& audioURLString() const { return audioURLString_; }
    void setAudioURLString(std::optional<std::string> value) { assign(audioURLString_, std::move(value)); }
    const std::optional<std::string>& sourceURLString() const { return sourceURLString_; }
    void setSourceURLString(std::optional<std::string> value) { assign(sourceURLString_, std::move(value)); }
    Date createdAt() const { return createdAt_; }
    void setCreatedAt(Date value) { assign(createdAt_, value); }
    Date lastLookedUpAt() const { return lastLookedUpAt_; }
    void setLastLookedUpAt(Date value) { assign(lastLookedUpAt_, value); }
    std::int64_t lookupCount() const { return lookupCount_; }
    void setLookupCount(std::int64_t value) { assign(lookupCount_, value); }
    std::optional<Date> revisedAt() const { return revisedAt_; }
    void setRevisedAt(std::optional<Date> value) { assign(revisedAt_, value); }
    const std::optional<std::string>& note() const { return note_; }
    void setNote(std::optional<std::string> value) { assign(note_, std::move(value)); }
    bool needsSenseConfirmation() const { return needsSenseConfirmation_; }
    void setNeedsSenseConfirmation(bool value) { assign(needsSenseConfirmation_, value); }
    const std::optional<std::string>& languageCode() const { return languageCode_; }
    void setLanguageCode(std::optional<std::string> value) { assign(languageCode_, std::move(value)); }

    // Relationships: senses and contexts cascade; book is the other side of Book::words.
    std::vector<Sense*> senses() const;
    std::vector<ReadingContext*> contexts() const;
    Book* book() const;
    std::optional<PersistentID> bookID() const; // without loading the book
    void setBook(Book* book);

    // Derived, computed on every read.
    std::vector<Sense*> orderedSenses() const;  // by order, ascending
    std::vector<Sense*> studiedSenses() const;  // the studied ones of orderedSenses
    std::vector<Card*> studiedCards() const;    // their cards, sense by sense; suspended ones included
    std::vector<Card*> allCards() const;        // every sense's cards, in relationship order
    std::vector<Sense*> shownSenses() const;    // at most 9, studied ones kept, in order
    std::vector<ReadingContext*> orderedContexts() const; // newest first
    std::optional<std::string> exampleSentence() const;
    LearningLanguage language() const;
    void setLanguage(LearningLanguage language); // English clears the code
    // The string is stored as given and parsed on each read, so setAudioURLString does no checking
    // itself.
    std::optional<std::string> audioURL() const;
    std::optional<std::string> sourceURL() const;
    // This and the next two each rebuild the list of studied cards, sorting the senses again. Keep
    // the result when it is needed more than once.
    double masteryFraction() const;
    bool hasLeech() const;
    bool isDue(Date at) const;
    // The words in no book.
    static Predicate<Word> inNoBook() { return Key::book.isNull(); }

    // The sync records that send this word to a linked person, filed under a book named `category`.
    std::vector<SyncRecord> sharedRecords(const std::string& category, Date now) const;

  private:
    // Positions in the schema's relationship list, passed to toMany and toOne. Despite the
    // trailing underscore they are not members; the links themselves are the members ending in
    // Link_.
    enum Relationship { senses_, contexts_, book_ };
    // Used by the factory in entityDescription(), which needs an object before its values are
    // known. Fields keep the defaults below, so lookupCount starts at 0 here but at 1 in the
    // public constructor.
    Word()
        : PersistentModel(entityDescription()) {}

    std::string normalized_;
    std::string headword_;
    std::optional<std::string> phonetic_;
    std::optional<std::string> audioURLString_;
    std::optional<std::string> sourceURLString_;
    Date createdAt_;
    Date lastLookedUpAt_;
    std::int64_t lookupCount_ = 0;
    std::optional<Date> revisedAt_;
    std::optional<std::string> note_;
    bool needsSenseConfirmation_ = false;
    std::optional<std::string> languageCode_;
    ToManyLink sensesLink_;
    ToManyLink contextsLink_;
    ToOneLink bookLink_;
};

} // namespace quillmere
