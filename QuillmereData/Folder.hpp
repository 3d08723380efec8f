#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereData/BookProgress.hpp"
#include "QuillmereData/FetchDescriptor.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

class Book;

// A named shelf of books. Unique by `uuid`.
class Folder final : public PersistentModel {
  public:
    Folder(std::string name, Date createdAt); // a fresh uuid; not inserted
    ~Folder() override { releaseLinks(); }
    static const EntityDescription& entityDescription();

    struct Key {
        static constexpr KeyPath<Folder, std::string> uuid{0};
        static constexpr KeyPath<Folder, std::string> name{1};
        static constexpr KeyPath<Folder, Date> createdAt{2};
    };

    const std::string& uuid() const { return uuid_; }
    void setUUID(std::string value) { assign(uuid_, std::move(value)); }
    const std::string& name() const { return name_; }
    void setName(std::string value) { assign(name_, std::move(value)); }
    Date createdAt() const { return createdAt_; }
    void setCreatedAt(Date value) { assign(createdAt_, value); }

    // Nullified when the folder goes.
    std::vector<Book*> books() const;

    std::vector<Book*> orderedBooks() const; // latest read first
    std::int64_t bookCount() const;
    // toLearn + toReview of the folder's books found in the map.
    std::int64_t dueCount(const std::unordered_map<PersistentID, BookProgress>& in) const;

  private:
    Folder()
        : PersistentModel(entityDescription()) {}

    std::string uuid_;
    std::string name_;
    Date createdAt_;
    ToManyLink booksLink_;
};

} // namespace quillmere
