/*
 * Declares a stored word meaning: its current texts, a second set of optional original texts,
 * study and revision marks, and links to its word and cards. Plain values are changed through
 * setters that call the base's assign, while links go through the base's relationship calls. The
 * handwritten and rewritten states have no flags of their own; they are read from whether certain
 * optional fields are filled.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/DistractorPicker.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

// Forward declarations suffice, as Word and Card appear here only as pointers and template
// arguments. The .cpp includes both full types.
class Word;
class Card;

// One meaning of a word. Unique by `uuid`.
class Sense final : public PersistentModel {
  public:
    // A fresh upper-case uuid, then the given properties. Not inserted, no word.
    Sense(std::string partOfSpeech, std::string definition, std::optional<std::string> example,
          std::vector<std::string> synonyms, std::vector<std::string> antonyms, std::optional<std::string> note,
          std::int64_t order, bool isStudied);
    // From a dictionary sense; its own id is not kept.
    Sense(const DictionarySense& from, std::int64_t order, bool isStudied);
    // The links are released in this body because wordLink_ and cardsLink_ are destroyed before
    // the base destructor runs.
    ~Sense() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    // Each number must match a position in Sense.cpp: order is 12 because twelve properties, 0 to
    // 11, stand before it. ToOnePath counts in the relationship list instead, so word is 0
    // although uuid is 0 too.
    struct Key {
        static constexpr KeyPath<Sense, std::string> uuid{0};
        static constexpr KeyPath<Sense, std::string> partOfSpeech{1};
        static constexpr KeyPath<Sense, Date> handwrittenAt{11};
        static constexpr KeyPath<Sense, std::int64_t> order{12};
        static constexpr KeyPath<Sense, bool> isStudied{13};
        static constexpr KeyPath<Sense, Date> revisedAt{14};
        static constexpr ToOnePath<Sense, Word> word{0};
    };

    const std::string& uuid() const { return uuid_; }
    // Replaces the generated value. The property is declared unique, so the new value must not be
    // one that another stored sense holds.
    void setUUID(std::string value) { assign(uuid_, std::move(value)); }
    const std::string& partOfSpeech() const { return partOfSpeech_; }
    void setPartOfSpeech(std::string value) { assign(partOfSpeech_, std::move(value)); }
    const std::string& definition() const { return definition_; }
    void setDefinition(std::string value) { assign(definition_, std::move(value)); }
    const std::optional<std::string>& example() const { return example_; }
    void setExample(std::optional<std::string> value) { assign(example_, std::move(value)); }
    const std::vector<std::string>& synonyms() const { return synonyms_; }
    void setSynonyms(std::vector<std::string> value) { assign(synonyms_, std::move(value)); }
    const std::vector<std::string>& antonyms() const { return antonyms_; }
    void setAntonyms(std::vector<std::string> value) { assign(antonyms_, std::move(value)); }
    const std::optional<std::string>& note() const { return note_; }
    void setNote(std::optional<std::string> value) { assign(note_, std::move(value)); }
    const std::optional<std::string>& originalDefinition() const { return originalDefinition_; }
    // Filling or clearing this field also switches isRewritten(). setDefinition does not touch it,
    // so a caller that wants the old text kept must store it here itself.
    void setOriginalDefinition(std::optional<std::string> value) { assign(originalDefinition_, std::move(value)); }
    const std::optional<std::string>& originalExample() const { return originalExample_; }
    // Unlike originalDefinition, this has no effect on isRewritten(); the same holds for the
    // original note and part of speech.
    void setOriginalExample(std::optional<std::string> value) { assign(originalExample_, std::move(value)); }
    const std::optional<std::string>& originalNote() const { return originalNote_; }
    void setOriginalNote(std::optional<std::string> value) { assign(originalNote_, std::move(value)); }
    const std::optional<std::string>& originalPartOfSpeech() const { return originalPartOfSpeech_; }
    void setOriginalPartOfSpeech(std::optional<std::string> value) { assign(originalPartOfSpeech_, std::move(value)); }
    std::optional<Date> handwrittenAt() const { return handwrittenAt_; }
    // A date makes the sense handwritten, and nullopt undoes that.
    void setHandwrittenAt(std::optional<Date> value) { assign(handwrittenAt_, value); }
    std::int64_t order() const { return order_; }
    // Neither this setter nor the constructor checks for duplicates or gaps among the senses of a
    // word.
    void setOrder(std::int64_t value) { assign(order_, value); }
    bool isStudied() const { return isStudied_; }
    void setIsStudied(bool value) { assign(isStudied_, value); }
    std::optional<Date> revisedAt() const { return revisedAt_; }
    void setRevisedAt(std::optional<Date> value) { assign(revisedAt_, value); }

    // word is the other side of Word::senses; cards cascade.
    Word* word() const;
    std::optional<PersistentID> wordID() const;
    void setWord(Word* word);
    // Returns the vector by value, so adding to or removing from it does not change the
    // relationship.
    std::vector<Card*> cards() const;

    // id = uuid, the other fields copied.
    DictionarySense asDictionarySense() const;
    // A quiz's wrong answer made from this sense; none without a word.
    std::optional<DistractorCandidate> distractorCandidate() const;
    bool isHandwritten() const { return handwrittenAt_.has_value(); }
    // Tests presence, not content: an original definition that is an empty string still counts as
    // rewritten.
    bool isRewritten() const { return originalDefinition_.has_value(); }

  private:
    // Indexes into the relationship list, word_ being 0 and cards_ 1. Despite the trailing
    // underscore these are constants, not members; the links themselves are wordLink_ and
    // cardsLink_. Reordering one side without the other would make the accessors reach the wrong
    // link.
    enum Relationship { word_, cards_ };
    // Makes a blank object for the entity's factory. No uuid is generated here, so uuid_ stays
    // empty until it is set.
    Sense()
        : PersistentModel(entityDescription()) {}

    std::string uuid_;
    std::string partOfSpeech_;
    std::string definition_;
    std::optional<std::string> example_;
    std::vector<std::string> synonyms_;
    std::vector<std::string> antonyms_;
    std::optional<std::string> note_;
    std::optional<std::string> originalDefinition_;
    std::optional<std::string> originalExample_;
    std::optional<std::string> originalNote_;
    std::optional<std::string> originalPartOfSpeech_;
    std::optional<Date> handwrittenAt_;
    // These initializers matter for the private constructor; the public ones pass their own order
    // and study flag.
    std::int64_t order_ = 0;
    bool isStudied_ = false;
    std::optional<Date> revisedAt_;
    ToOneLink wordLink_;
    ToManyLink cardsLink_;
};

} // namespace quillmere
