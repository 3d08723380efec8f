/*
 * Builds the linked set of sync records for one dictionary entry. The word and book identifiers
 * are made first, because later records point to them: the word to its book, the context and
 * senses to the word, the card to the studied sense. All records carry the same time, and the
 * order runs from book to card.
 */
#include "QuillmereCore/SharedWords.hpp"

#include "QuillmereCore/SentenceExtractor.hpp"
#include "QuillmereCore/SyncIdentity.hpp"

namespace quillmere {

std::vector<SyncRecord> SharedWords::records(const DictionaryEntry& for_, std::optional<std::int64_t> studiedSenseIndex,
                                             const std::optional<std::string>& sentence,
                                             const std::optional<std::string>& source, std::string_view category,
                                             Date now) {
    using Kind = SyncRecord::Kind;
    std::vector<SyncRecord> records;
    if (for_.senses.empty()) return records;

    const std::string word = SyncIdentity::word(for_.headword);
    const std::string book = SyncIdentity::book(category);
    // Not checked against the senses: the caller passes one of them.
    const std::int64_t studied = studiedSenseIndex ? *studiedSenseIndex : for_.preferredSenseIndex();

    // Room for every sense plus the book, word, context and card: three senses reserve seven
    // places, one of them unused when there is no sentence.
    records.reserve(for_.senses.size() + 4);
    records.push_back(
        SyncRecord{Kind::book, book, now, false, SyncRecord::Book{std::string(category), std::nullopt, now}});
    records.push_back(SyncRecord{Kind::word, word, now, false,
                                 SyncRecord::Word{for_.headword, for_.phonetic, std::nullopt, std::nullopt, book, now}});

    if (sentence) {
        std::string flattened = SyncIdentity::flattened(*sentence);
        if (!flattened.empty()) {
            std::string text = SentenceExtractor::clamp(flattened, SentenceExtractor::limit);
            // The identifier is made from the clamped text that the record stores, and before that
            // text is moved into the payload.
            std::string id = SyncIdentity::context(word, text);
            records.push_back(SyncRecord{Kind::context, std::move(id), now, false,
                                         SyncRecord::Context{word, std::move(text), source, std::nullopt, now}});
        }
    }

    for (std::size_t i = 0; i < for_.senses.size(); ++i) {
        const auto& sense = for_.senses[i];
        // The position in the entry is both the stored order and part of the sense's identifier,
        // so reordering the senses changes which record each one maps to.
        auto order = static_cast<std::int64_t>(i);
        SyncRecord::Sense payload{};
        payload.word = word;
        payload.partOfSpeech = sense.partOfSpeech;
        payload.definition = sense.definition;
        payload.example = sense.example;
        payload.synonyms = sense.synonyms;
        payload.antonyms = sense.antonyms;
        payload.note = sense.note;
        payload.order = order;
        payload.isStudied = order == studied;
        records.push_back(SyncRecord{Kind::sense, SyncIdentity::sense(word, order), now, false, std::move(payload)});
    }

    // Made from the same word and position as the sense record, so the card's reference matches
    // that record's identifier.
    const std::string studiedSense = SyncIdentity::sense(word, studied);
    records.push_back(SyncRecord{Kind::card, SyncIdentity::card(studiedSense, 0), now, false,
                                 SyncRecord::Card{studiedSense, 0, 0, 0, 0, now, std::nullopt, 0, 0, false, now}});
    return records;
}

} // namespace quillmere
