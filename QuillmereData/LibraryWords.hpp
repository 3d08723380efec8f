#pragma once

// The library's word list for the list screens: plain rows, newest look-up first, in calendar months with a
// printable title, each with its word's shelf (book). Read on a worker thread and kept on the main thread. It
// follows the store's saves like LibraryCounts, but reloads only while some screen shows the list; a save
// while nobody looks marks the list stale, and the next screen to show it reloads it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/LearningLanguage.hpp"
#include "QuillmereData/LibraryCounts.hpp"
#include "QuillmereData/ModelContainer.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

class ModelContext;

class LibraryWords { // main thread only, except read() and words()
  public:
    // A word's book. Texts compare canonically.
    struct Shelf {
        std::string uuid, title;
        bool operator==(const Shelf&) const;
    };
    // One row. Equal only when every field is; texts compare canonically.
    struct Entry {
        PersistentID id;
        std::string normalized, headword, searchKey; // searchKey: the headword lower-cased
        Date lastLookedUpAt;
        Date month;             // the start of the calendar month holding lastLookedUpAt
        std::string monthTitle; // month printed as "MMMM yyyy" in the user's locale
        std::optional<std::string> languageCode;
        std::optional<Shelf> shelf;
        LearningLanguage language() const; // English for a missing or unknown code
        bool operator==(const Entry&) const;
    };

    LibraryWords();
    LibraryWords(const LibraryWords&) = delete;
    LibraryWords& operator=(const LibraryWords&) = delete;
    // Waits for a read still running; its result is then dropped.
    ~LibraryWords();
    static LibraryWords& shared();

    // None until the first successful read.
    const std::optional<std::vector<Entry>>& entries() const { return entries_; }
    // Observers hear of every assignment that changes entries and of every forget(), and of nothing else.
    std::uint64_t addObserver(std::function<void()> observer);
    void removeObserver(std::uint64_t token);

    // Binds the object to the container, observes its saves and reloads. Only the first call does anything.
    void attach(ModelContainer& container);
    // One save: none means any model may have changed.
    void saved(const std::optional<std::set<std::string>>& touching);
    void refresh();
    void appeared();    // a screen showing the list appeared
    void disappeared(); // such a screen went; the count never goes below 0
    // Drops the rows of these word keys at once, without reading the store.
    void forget(const std::set<std::string>& normalizedKeys);

    // The whole list from the context: month starts in the calendar's time zone, titles in the default
    // locale.
    static std::vector<Entry> read(ModelContext& from, const Calendar& calendar);
    // The words owning a sense whose lower-cased definition holds the text (character-aligned, canonically
    // equivalent forms equal; case and accents count). An empty text is held nowhere.
    static std::unordered_set<PersistentID> words(std::string_view withDefinitionContaining,
                                                  const ModelContainer& in);
    static const std::set<std::string> reads; // Word, Book

    // Hands each read to runner instead of a worker thread of the object's own (tests hold reads with it).
    using PassRunner = std::function<void(std::function<void()> pass)>;
    void setPassRunner(PassRunner runner) { passRunner_ = std::move(runner); }

  private:
    void pass();
    void notify();

    std::optional<std::vector<Entry>> entries_;
    ModelContainer* container_ = nullptr;
    std::optional<std::uint64_t> observer_;
    bool isReading_ = false; // a read loop exists
    bool isWanted_ = false;  // another read was asked for while one runs
    bool isStale_ = false;   // a relevant save came while nobody viewed the list
    std::int64_t viewers_ = 0;
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t nextObserver_ = 1;
    // Closures posted to the main queue hold this weakly: once the object is gone they do nothing.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    PassRunner passRunner_;
    detail::PassThreads threads_;
};

} // namespace quillmere
