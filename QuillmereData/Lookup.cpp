/*
 * Describes Lookup to the storage layer and builds new entries; the one description object is
 * shared by both constructors and by anything that asks for the entity.
 */
#include "QuillmereData/Lookup.hpp"

namespace quillmere {

Lookup::Lookup(std::string normalized, std::string headword, Date lastSearchedAt, std::int64_t searchCount,
               std::optional<std::string> languageCode)
    : PersistentModel(entityDescription()),
      normalized_(std::move(normalized)),
      headword_(std::move(headword)),
      lastSearchedAt_(lastSearchedAt),
      searchCount_(searchCount),
      languageCode_(std::move(languageCode)) {}

const EntityDescription& Lookup::entityDescription() {
    // Built on the first call and kept for the program's life. The property order gives the
    // positions in Lookup::Key: languageCode is fifth here and 4 there.
    static const EntityDescription entity{
        "Lookup",
        {
            indexed(property<&Lookup::normalized_>("normalized")),
            property<&Lookup::headword_>("headword"),
            property<&Lookup::lastSearchedAt_>("lastSearchedAt"),
            property<&Lookup::searchCount_>("searchCount"),
            property<&Lookup::languageCode_>("languageCode"),
        },
        {},
        [] { return std::unique_ptr<PersistentModel>(new Lookup()); },
    };
    return entity;
}

} // namespace quillmere
