/*
 * A stored model of five values, read through plain getters and changed through setters that all
 * go through the inherited assign(). The positions in Key and the property list built by
 * entityDescription() describe the same fields, so the two must change together.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QuillmereCore/Date.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

// One entry of the search history. Not unique: the search-history operations keep one per key.
class Lookup final : public PersistentModel {
  public:
    Lookup(std::string normalized, std::string headword, Date lastSearchedAt, std::int64_t searchCount,
           std::optional<std::string> languageCode);
    // Runs here because this class's fields still exist in its own destructor body; by the time
    // the base destructor runs they are gone.
    ~Lookup() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    // Each number is the zero-based place of the property in entityDescription(); inserting one in
    // the middle there shifts all the later ones.
    struct Key {
        static constexpr KeyPath<Lookup, std::string> normalized{0};
        static constexpr KeyPath<Lookup, std::string> headword{1};
        static constexpr KeyPath<Lookup, Date> lastSearchedAt{2};
        static constexpr KeyPath<Lookup, std::int64_t> searchCount{3};
        static constexpr KeyPath<Lookup, std::string> languageCode{4};
    };

    const std::string& normalized() const { return normalized_; }
    void setNormalized(std::string value) { assign(normalized_, std::move(value)); }
    const std::string& headword() const { return headword_; }
    void setHeadword(std::string value) { assign(headword_, std::move(value)); }
    Date lastSearchedAt() const { return lastSearchedAt_; }
    void setLastSearchedAt(Date value) { assign(lastSearchedAt_, value); }
    std::int64_t searchCount() const { return searchCount_; }
    void setSearchCount(std::int64_t value) { assign(searchCount_, value); }
    const std::optional<std::string>& languageCode() const { return languageCode_; }
    void setLanguageCode(std::optional<std::string> value) { assign(languageCode_, std::move(value)); }

  private:
    // For the factory in entityDescription(), which needs an object before it has values.
    Lookup()
        : PersistentModel(entityDescription()) {}

    std::string normalized_;
    std::string headword_;
    Date lastSearchedAt_;
    std::int64_t searchCount_ = 0;
    std::optional<std::string> languageCode_;
};

} // namespace quillmere
