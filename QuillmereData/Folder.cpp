/*
 * Describes folders to the persistence layer and answers questions about their books. Each answer
 * is worked out from the to-many link when asked, so nothing here needs refreshing when books or
 * progress change.
 */
#include "QuillmereData/Folder.hpp"

#include <algorithm>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/Book.hpp"

namespace quillmere {

Folder::Folder(std::string name, Date createdAt)
    : PersistentModel(entityDescription()), uuid_(filesystem::makeUUID()), name_(std::move(name)), createdAt_(createdAt) {}

const EntityDescription& Folder::entityDescription() {
    // Positions matter: the properties stand in the order of the indices in Folder::Key (0, 1, 2),
    // and books() and bookCount() ask for relationship 0. Reordering means changing those too.
    static const EntityDescription entity{
        "Folder",
        {
            unique(property<&Folder::uuid_>("uuid", ValueType::uuid)),
            property<&Folder::name_>("name"),
            property<&Folder::createdAt_>("createdAt"),
        },
        {toManyRelationship<&Folder::booksLink_, Book>("books", 0, DeleteRule::nullify)},
        [] { return std::unique_ptr<PersistentModel>(new Folder()); },
    };
    return entity;
}

std::vector<Book*> Folder::books() const { return toMany<Book>(0); }

std::vector<Book*> Folder::orderedBooks() const {
    auto list = books();
    // Stable, so books with equal lastReadAt keep the order books() gave them.
    std::stable_sort(list.begin(), list.end(), [](Book* a, Book* b) { return a->lastReadAt() > b->lastReadAt(); });
    return list;
}

std::int64_t Folder::bookCount() const { return static_cast<std::int64_t>(toManyCount(0)); }

std::int64_t Folder::dueCount(const std::unordered_map<PersistentID, BookProgress>& in) const {
    std::int64_t total = 0;
    for (auto* book : books()) {
        auto it = in.find(book->persistentModelID());
        // A book missing from the map adds nothing.
        if (it != in.end()) total += it->second.toLearn + it->second.toReview;
    }
    return total;
}

} // namespace quillmere
