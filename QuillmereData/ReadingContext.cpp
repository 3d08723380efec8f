/*
 * Keeps a sentence with its source details and dates, and tests whether the sentence uses a given
 * word. The entity description lists the stored members by position, and the numeric key paths in
 * the header count on that order. The word accessors go through relationship 0, the sole entry in
 * the relationship list.
 */
#include "QuillmereData/ReadingContext.hpp"

#include <algorithm>

#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

ReadingContext::ReadingContext(std::string sentence, std::optional<std::string> source,
                               std::optional<std::string> locator, Date createdAt)
    : PersistentModel(entityDescription()),
      sentence_(std::move(sentence)),
      source_(std::move(source)),
      locator_(std::move(locator)),
      createdAt_(createdAt) {}

const EntityDescription& ReadingContext::entityDescription() {
    // Built once, on the first call. The factory uses plain new because the empty constructor is
    // private, out of reach of std::make_unique.
    static const EntityDescription entity{
        "ReadingContext",
        {
            property<&ReadingContext::sentence_>("sentence"),
            property<&ReadingContext::source_>("source"),
            property<&ReadingContext::locator_>("locator"),
            property<&ReadingContext::createdAt_>("createdAt"),
            property<&ReadingContext::revisedAt_>("revisedAt"),
        },
        {toOneRelationship<&ReadingContext::wordLink_, Word>("word", 1)},
        [] { return std::unique_ptr<PersistentModel>(new ReadingContext()); },
    };
    return entity;
}

Word* ReadingContext::word() const { return toOne<Word>(0); }
std::optional<PersistentID> ReadingContext::wordID() const { return toOneID(0); }
void ReadingContext::setWord(Word* word) { setToOne(0, word); }

bool ReadingContext::contains(std::string_view word) const {
    std::string key = SyncIdentity::word(word);
    if (key.empty()) return false;
    std::vector<std::string> keyLemmas;
    bool keyLemmasMade = false;
    for (const auto& token : Tokenizer::tokenize(sentence_)) {
        if (!token.isWord) continue;
        std::string tokenKey = SyncIdentity::word(token.text);
        if (tokenKey == key) return true;
        // A token "walks" matches the key "walk" when "walk" is among the token's candidates.
        auto tokenLemmas = Tokenizer::lemmaCandidates(tokenKey);
        if (std::find(tokenLemmas.begin(), tokenLemmas.end(), key) != tokenLemmas.end()) return true;
        // The reverse case: the key "walks" finds the token "walk" through the key's own
        // candidates. These are the same for each token, so they are made once, when first needed.
        if (!keyLemmasMade) {
            keyLemmas = Tokenizer::lemmaCandidates(key);
            keyLemmasMade = true;
        }
        if (std::find(keyLemmas.begin(), keyLemmas.end(), tokenKey) != keyLemmas.end()) return true;
    }
    return false;
}

} // namespace quillmere
