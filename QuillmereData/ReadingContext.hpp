#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuillmereCore/Date.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

class Word;

// A sentence in which a word was met.
class ReadingContext final : public PersistentModel {
  public:
    ReadingContext(std::string sentence, std::optional<std::string> source, std::optional<std::string> locator,
                   Date createdAt);
    ~ReadingContext() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    struct Key {
        static constexpr KeyPath<ReadingContext, std::string> sentence{0};
        static constexpr KeyPath<ReadingContext, Date> createdAt{3};
        static constexpr KeyPath<ReadingContext, Date> revisedAt{4};
        static constexpr ToOnePath<ReadingContext, Word> word{0};
    };

    const std::string& sentence() const { return sentence_; }
    void setSentence(std::string value) { assign(sentence_, std::move(value)); }
    const std::optional<std::string>& source() const { return source_; }
    void setSource(std::optional<std::string> value) { assign(source_, std::move(value)); }
    const std::optional<std::string>& locator() const { return locator_; }
    void setLocator(std::optional<std::string> value) { assign(locator_, std::move(value)); }
    Date createdAt() const { return createdAt_; }
    void setCreatedAt(Date value) { assign(createdAt_, value); }
    std::optional<Date> revisedAt() const { return revisedAt_; }
    void setRevisedAt(std::optional<Date> value) { assign(revisedAt_, value); }

    // The other side of Word::contexts.
    Word* word() const;
    std::optional<PersistentID> wordID() const;
    void setWord(Word* word);

    // Whether the sentence holds the word or an inflected form of it, both ways as far as the English lemma
    // candidates reach; words compared by their sync keys.
    bool contains(std::string_view word) const;

  private:
    ReadingContext()
        : PersistentModel(entityDescription()) {}

    std::string sentence_;
    std::optional<std::string> source_;
    std::optional<std::string> locator_;
    Date createdAt_;
    std::optional<Date> revisedAt_;
    ToOneLink wordLink_;
};

} // namespace quillmere
