/*
 * Turns a word into sync records by packing one chosen sense and its newest context into a
 * dictionary entry for SharedWords. A word without senses yields no records.
 */
#include "QuillmereCore/SharedWords.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/ReadingContext.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

std::vector<SyncRecord> Word::sharedRecords(const std::string& category, Date now) const {
    auto studied = studiedSenses();
    Sense* chosen = nullptr;
    if (!studied.empty()) {
        chosen = studied.front();
    } else if (auto ordered = orderedSenses(); !ordered.empty()) {
        chosen = ordered.front();
    }
    if (!chosen) return {};
    // A single sense is sent, so the suffix is fixed: the normalized form "run" gives "run#0".
    DictionarySense sense{normalized_ + "#0",      chosen->partOfSpeech(), chosen->definition(), chosen->example(),
                          chosen->synonyms(),      chosen->antonyms(),     chosen->note()};
    DictionaryEntry entry{headword_, phonetic_, std::nullopt, {std::move(sense)}, std::nullopt, true};
    std::optional<std::string> sentence, source;
    auto contexts = orderedContexts();
    if (!contexts.empty()) {
        sentence = contexts.front()->sentence();
        source = contexts.front()->source();
    }
    // The book's title stands in only when the newest context gave no source or there is no
    // context; the sentence is left as it is.
    if (!source) {
        if (auto* b = book()) source = b->title();
    }
    return SharedWords::records(entry, 0, sentence, source, category, now);
}

} // namespace quillmere
