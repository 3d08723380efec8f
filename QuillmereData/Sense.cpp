/*
 * Holds one meaning of a word, with its texts, study state and cards, and converts it to the plain
 * value types used by the dictionary and quiz code. Both public constructors end in the same
 * initializer list, which gives the object a new uuid. Links are reached by the enum values word_
 * and cards_, which index the relationship list in the entity description. The conversions copy
 * the current field values.
 */
#include "QuillmereData/Sense.hpp"

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

// The original texts, handwrittenAt_ and revisedAt_ are left empty, so a new sense counts as
// neither handwritten nor rewritten.
Sense::Sense(std::string partOfSpeech, std::string definition, std::optional<std::string> example,
             std::vector<std::string> synonyms, std::vector<std::string> antonyms, std::optional<std::string> note,
             std::int64_t order, bool isStudied)
    : PersistentModel(entityDescription()),
      uuid_(filesystem::makeUUID()),
      partOfSpeech_(std::move(partOfSpeech)),
      definition_(std::move(definition)),
      example_(std::move(example)),
      synonyms_(std::move(synonyms)),
      antonyms_(std::move(antonyms)),
      note_(std::move(note)),
      order_(order),
      isStudied_(isStudied) {}

// Delegates, so two senses made from the same dictionary sense get different uuids.
Sense::Sense(const DictionarySense& from, std::int64_t order, bool isStudied)
    : Sense(from.partOfSpeech, from.definition, from.example, from.synonyms, from.antonyms, from.note, order,
            isStudied) {}

const EntityDescription& Sense::entityDescription() {
    // Both lists are positional: Key in the header expects handwrittenAt at 11 and revisedAt at
    // 14, and the Relationship enum expects word before cards. The uuid needs its value type
    // spelled out because its member is an ordinary string. Cards are declared with the cascade
    // rule.
    static const EntityDescription entity{
        "Sense",
        {
            unique(property<&Sense::uuid_>("uuid", ValueType::uuid)),
            property<&Sense::partOfSpeech_>("partOfSpeech"),
            property<&Sense::definition_>("definition"),
            property<&Sense::example_>("example"),
            property<&Sense::synonyms_>("synonyms"),
            property<&Sense::antonyms_>("antonyms"),
            property<&Sense::note_>("note"),
            property<&Sense::originalDefinition_>("originalDefinition"),
            property<&Sense::originalExample_>("originalExample"),
            property<&Sense::originalNote_>("originalNote"),
            property<&Sense::originalPartOfSpeech_>("originalPartOfSpeech"),
            property<&Sense::handwrittenAt_>("handwrittenAt"),
            property<&Sense::order_>("order"),
            property<&Sense::isStudied_>("isStudied"),
            property<&Sense::revisedAt_>("revisedAt"),
        },
        {
            toOneRelationship<&Sense::wordLink_, Word>("word", 0),
            toManyRelationship<&Sense::cardsLink_, Card>("cards", 0, DeleteRule::cascade),
        },
        [] { return std::unique_ptr<PersistentModel>(new Sense()); },
    };
    return entity;
}

Word* Sense::word() const { return toOne<Word>(word_); }
std::optional<PersistentID> Sense::wordID() const { return toOneID(word_); }
void Sense::setWord(Word* word) { setToOne(word_, word); }
std::vector<Card*> Sense::cards() const { return toMany<Card>(cards_); }

// Carries this object's uuid as the id, but building a Sense from the result makes a new uuid, so
// a round trip does not keep identity.
DictionarySense Sense::asDictionarySense() const {
    return DictionarySense{uuid_, partOfSpeech_, definition_, example_, synonyms_, antonyms_, note_};
}

std::optional<DistractorCandidate> Sense::distractorCandidate() const {
    auto* w = word();
    // The candidate needs the word's normalized form and headword, so a sense with no linked word
    // yields none.
    if (!w) return std::nullopt;
    return DistractorCandidate{uuid_, w->normalized(), w->headword(), partOfSpeech_, definition_};
}

} // namespace quillmere
