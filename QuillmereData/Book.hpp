#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/BookColour.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/LearningLanguage.hpp"
#include "QuillmereData/BookProgress.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

class Folder;
class Word;

// A book that saved words came from. Unique by `uuid`.
class Book final : public PersistentModel {
  public:
    // A fresh uuid, the colour's raw value, lastReadAt = addedAt. Not inserted.
    Book(std::string title, std::optional<std::string> author, BookColour colour, Date addedAt);
    ~Book() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    struct Key {
        static constexpr KeyPath<Book, std::string> uuid{0};
        static constexpr KeyPath<Book, std::string> title{1};
        static constexpr KeyPath<Book, Date> revisedAt{3};
        static constexpr KeyPath<Book, Date> addedAt{7};
        static constexpr KeyPath<Book, Date> lastReadAt{8};
        static constexpr ToOnePath<Book, Folder> folder{0};
    };

    const std::string& uuid() const { return uuid_; }
    void setUUID(std::string value) { assign(uuid_, std::move(value)); }
    const std::string& title() const { return title_; }
    void setTitle(std::string value) { assign(title_, std::move(value)); }
    const std::optional<std::string>& author() const { return author_; }
    void setAuthor(std::optional<std::string> value) { assign(author_, std::move(value)); }
    std::optional<Date> revisedAt() const { return revisedAt_; }
    void setRevisedAt(std::optional<Date> value) { assign(revisedAt_, value); }
    const std::string& colourName() const { return colourName_; }
    void setColourName(std::string value) { assign(colourName_, std::move(value)); }
    const std::optional<std::string>& coverURLString() const { return coverURLString_; }
    void setCoverURLString(std::optional<std::string> value) { assign(coverURLString_, std::move(value)); }
    const std::optional<std::string>& languageCode() const { return languageCode_; }
    void setLanguageCode(std::optional<std::string> value) { assign(languageCode_, std::move(value)); }
    Date addedAt() const { return addedAt_; }
    void setAddedAt(Date value) { assign(addedAt_, value); }
    Date lastReadAt() const { return lastReadAt_; }
    void setLastReadAt(Date value) { assign(lastReadAt_, value); }

    // folder is the other side of Folder::books; words are nullified when the book goes.
    Folder* folder() const;
    std::optional<PersistentID> folderID() const;
    void setFolder(Folder* folder);
    std::vector<Word*> words() const;

    // The colour named exactly by colourName, clay for anything else.
    BookColour colour() const;
    void setColour(BookColour colour);
    std::optional<std::string> coverURL() const;
    LearningLanguage language() const;
    void setLanguage(LearningLanguage language); // English clears the code
    std::vector<Word*> orderedWords() const;     // latest looked up first
    // The stored words of this book (by uuid, taken now), latest looked up first.
    FetchDescriptor<Word> orderedWordsFetch() const;
    std::int64_t wordCount() const;
    // The counts of this book's words at the moment given, read through its relationships.
    BookProgress progress(Date at) const;

  private:
    enum Relationship { folder_, words_ };
    Book()
        : PersistentModel(entityDescription()) {}

    std::string uuid_;
    std::string title_;
    std::optional<std::string> author_;
    std::optional<Date> revisedAt_;
    std::string colourName_;
    std::optional<std::string> coverURLString_;
    std::optional<std::string> languageCode_;
    Date addedAt_;
    Date lastReadAt_;
    ToOneLink folderLink_;
    ToManyLink wordsLink_;
};

} // namespace quillmere
