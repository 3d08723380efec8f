/*
 * Describes how a book is stored and answers questions about it, partly from its loaded words and
 * partly by building a fetch. Plain columns hold raw text for the colour, cover address and
 * language, and the typed accessors convert on each read and write. Links to the folder and the
 * words go through the base class by relationship index.
 */
#include "QuillmereData/Book.hpp"

#include <algorithm>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/Folder.hpp"
#include "QuillmereData/ModelURL.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

Book::Book(std::string title, std::optional<std::string> author, BookColour colour, Date addedAt)
    : PersistentModel(entityDescription()),
      uuid_(filesystem::makeUUID()),
      title_(std::move(title)),
      author_(std::move(author)),
      colourName_(colour.rawValue()),
      addedAt_(addedAt),
      lastReadAt_(addedAt) {}

// Order matters in both lists. The header's Key paths count properties from zero, so revisedAt
// must stay at 3 and lastReadAt at 8, and folder_ and words_ are 0 and 1 among the relationships.
const EntityDescription& Book::entityDescription() {
    static const EntityDescription entity{
        "Book",
        {
            unique(property<&Book::uuid_>("uuid", ValueType::uuid)),
            property<&Book::title_>("title"),
            property<&Book::author_>("author"),
            property<&Book::revisedAt_>("revisedAt"),
            property<&Book::colourName_>("colourName"),
            property<&Book::coverURLString_>("coverURLString"),
            property<&Book::languageCode_>("languageCode"),
            property<&Book::addedAt_>("addedAt"),
            property<&Book::lastReadAt_>("lastReadAt"),
        },
        {
            toOneRelationship<&Book::folderLink_, Folder>("folder", 0),
            toManyRelationship<&Book::wordsLink_, Word>("words", 2, DeleteRule::nullify),
        },
        [] { return std::unique_ptr<PersistentModel>(new Book()); },
    };
    return entity;
}

Folder* Book::folder() const { return toOne<Folder>(folder_); }
std::optional<PersistentID> Book::folderID() const { return toOneID(folder_); }
void Book::setFolder(Folder* folder) { setToOne(folder_, folder); }
std::vector<Word*> Book::words() const { return toMany<Word>(words_); }

// The fallback to clay is not written back, so an unknown name stays stored as it was.
BookColour Book::colour() const { return BookColour::fromRawValue(colourName_).value_or(BookColour::clay); }
void Book::setColour(BookColour colour) { setColourName(std::string(colour.rawValue())); }
std::optional<std::string> Book::coverURL() const { return ModelURL::parse(coverURLString_); }
LearningLanguage Book::language() const { return LearningLanguage::named(languageCode_); }

void Book::setLanguage(LearningLanguage language) {
    // An English book set here stores the same as one whose language was never set: no code.
    if (language == LearningLanguage::english) {
        setLanguageCode(std::nullopt);
    } else {
        setLanguageCode(std::string(language.code()));
    }
}

std::vector<Word*> Book::orderedWords() const {
    auto list = words();
    // Stable, so words looked up at the same moment keep the order words() gave them.
    std::stable_sort(list.begin(), list.end(),
                     [](Word* a, Word* b) { return a->lastLookedUpAt() > b->lastLookedUpAt(); });
    return list;
}

FetchDescriptor<Word> Book::orderedWordsFetch() const {
    return {(Word::Key::book / Key::uuid) == uuid_, {{Word::Key::lastLookedUpAt, SortOrder::reverse}}, std::nullopt};
}

std::int64_t Book::wordCount() const { return static_cast<std::int64_t>(toManyCount(words_)); }

} // namespace quillmere
