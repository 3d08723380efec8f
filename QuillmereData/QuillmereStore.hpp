#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/BookCoverFinder.hpp"
#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/Error.hpp"
#include "QuillmereCore/FSRS.hpp"
#include "QuillmereCore/LearningLanguage.hpp"
#include "QuillmereCore/QuizEngine.hpp"
#include "QuillmereCore/ReminderPlanner.hpp"
#include "QuillmereData/DeckCounts.hpp"
#include "QuillmereData/LearnerStanding.hpp"
#include "QuillmereData/ModelContainer.hpp"
#include "QuillmereData/ModelContext.hpp"
#include "QuillmereData/PersistentModel.hpp"
#include "QuillmereData/ReadingContext.hpp" // save() takes one by value

namespace quillmere {

class Word;
class Card;
class Book;
class Folder;
class Sense;
class Lookup;
struct LibraryStats;

// The library's store: its schema and container, and the value every store operation runs on (the main
// context and the scheduler).
class QuillmereStore {
  public:
    struct Failure : Error {
        using Error::Error;
    };
    // The store's own refusals; the object context's fetch and save failures pass through unchanged.
    // entryHasNoHeadword: the headword gives an empty word key (blank, or only punctuation), so no word could
    // be keyed by it.
    struct StoreError : Failure {
        enum class Kind { entryHasNoSenses, noLongerInTheLibrary, entryHasNoHeadword };
        explicit StoreError(Kind kind);
        Kind kind;
        bool operator==(const StoreError& other) const { return kind == other.kind; }
    };

    struct SaveOutcome {
        Word* word;
        bool isNewWord;
    };

    // Where the store files are; injectable for tests.
    struct Locations {
        // The shared store, $XDG_DATA_HOME/quillmere/Quillmere.store; none without a data folder.
        std::optional<std::filesystem::path> sharedStoreURL;
        // The older private store adopted once, default.store in the same folder; also where the store opens
        // when there is no shared one.
        std::optional<std::filesystem::path> privateStoreURL;
        static Locations standard();
    };

    explicit QuillmereStore(ModelContext& context)
        : context_(&context), scheduler(defaultScheduler()) {}
    QuillmereStore(ModelContext& context, FSRS scheduler)
        : context_(&context), scheduler(std::move(scheduler)) {}
    ModelContext& context() const { return *context_; }

  private:
    ModelContext* context_;

  public:
    FSRS scheduler;
    // The current time, read by the operations that stamp "now" themselves; injectable for tests.
    std::function<Date()> clock = [] { return Date::now(); };

    // --- Words -------------------------------------------------------------------------------------
    // Every mutating operation changes models, runs SyncJournal::record and saves. A failed save is thrown
    // with the changes still pending in the context.

    Word* savedWord(std::string_view matching) const; // null when none
    // Throws StoreError entryHasNoHeadword, before anything changes, for a headword without a word key.
    SaveOutcome save(const DictionaryEntry& entry, std::optional<int> studiedSenseIndex,
                     std::unique_ptr<ReadingContext> reading, LearningLanguage language,
                     std::optional<Date> lookedUpAt, Date now);
    // Adds the entry's first sense, hand-written and studied. Throws StoreError entryHasNoSenses, then
    // entryHasNoHeadword, before anything changes.
    SaveOutcome saveHandwritten(const DictionaryEntry& entry, LearningLanguage language, Date now);
    void commit(Date now);
    static bool isInLibrary(const PersistentModel* model);
    void delete_(Word& word);
    // Deletes the card's word, or the card alone when it has none.
    void delete_(Card& card);
    void undo(const SaveOutcome& outcome);
    // Gives each studied sense without a recognition card one; no record step, no save. Throws StoreError
    // noLongerInTheLibrary for a word without a context or deleted.
    void refreshCards(Word& word, Date now);

    // --- Books and folders -------------------------------------------------------------------------
    // The book with this title (case, then comparable form), made with the least-used colour when none
    // matches; nothing for a blank title.
    Book* book(std::string_view named, const std::optional<std::string>& author, Date now);
    void assign(const std::vector<Word*>& words, Book* to, Date now);
    std::vector<Book*> books() const;   // most recently read first
    std::vector<Folder*> folders() const; // newest first
    Folder* folder(std::string_view named, Date now);
    // Does nothing when the folder is no longer in the library.
    void file(const std::vector<Book*>& books, Folder* into);
    void delete_(Folder& folder);
    void delete_(Book& book);
    // Stores a found cover, or clears it; a match's author fills in only a book that has none.
    void setCover(const std::optional<BookCoverFinder::Match>& match, Book& on);
    void touch(Book& book, Date now);
    void setLanguage(LearningLanguage language, Book& on);
    std::int64_t savedWordCount() const;
    std::vector<Word*> unfiledWords() const; // most recently looked up first

    // --- Studying and rewriting senses --------------------------------------------------------------
    // Each checks first that the model is in the library (StoreError noLongerInTheLibrary otherwise).

    void setStudied(bool studied, Sense& sense, Date now);
    // The entry's first sense replaces the text; a hand-written sense is left alone.
    void refine(Sense& sense, const DictionaryEntry& with);
    // A blank definition does nothing, before the library check.
    void writeByHand(Sense& sense, std::string_view definition, const std::optional<std::string>& example,
                     const std::optional<std::string>& partOfSpeech);
    void revertRewrite(Sense& of);
    ReadingContext* addReadingContext(std::string_view sentence, const std::optional<std::string>& source,
                                      const std::optional<std::string>& locator, Book* book, Word& to, Date now);

    // --- Reviews and quizzes ----------------------------------------------------------------------
    std::vector<Card*> dueCards(Date at, std::optional<std::int64_t> limit = std::nullopt) const; // earliest first
    std::int64_t dueCount(Date at) const;
    // At random from the 3 × limit cards reviewed longest ago (never reviewed first).
    std::vector<Card*> quizCards(std::int64_t limit, Date at) const;
    std::vector<Card*> leeches() const; // most lapses first
    SchedulingResult grade(Card& card, bool correct, double latency, Date now);
    SchedulingResult grade(Card& card, Rating rating, bool wasCorrect, double latency, Date now);
    std::vector<DistractorCandidate> distractorPool(std::int64_t limit) const;
    std::optional<QuizQuestion> question(const Card& card, const std::vector<DistractorCandidate>& pool,
                                         std::uint64_t seed, QuizLevel level) const;

    // --- Search history (not synced) ----------------------------------------------------------------
    Lookup* recordSearch(std::string_view headword, LearningLanguage language, Date now);
    std::vector<Lookup*> searchHistory(std::optional<std::int64_t> limit) const; // most recent first
    void forget(Lookup& lookup);
    void forgetAllSearches();

    // --- Reminder inputs and repairs ----------------------------------------------------------------
    ReminderInputs reminderInputs(int batchSize) const;
    // Each returns how much it fixed; nothing fixed means no record step and no save.
    int repairDuplicateStudiedSenses(); // words brought down to their most-practised studied sense
    int repairLongReadingContexts();    // sentences over 220 characters cut to the headword's sentence
    int repairDuplicateClozeCards();    // in-context cards deleted

    // --- Statistics ----------------------------------------------------------------------------------
    // Read-only, on the store's context; fetch failures pass through unchanged.

    // The deck's four counts at now, by fetch counts only; today is the calendar's day of now.
    DeckCounts deckCounts(Date now, const Calendar& calendar) const;
    // Whether the store holds any card; a failed count reads as none.
    bool hasAnyCard() const;
    LearnerStanding standing(Date now, const Calendar& calendar) const;
    // The most recently read book that holds a word; null when no book holds one.
    Book* mostRecentCategory() const;
    // The widget figures with the word of the day, from one snapshot of the library.
    LibraryStats stats(Date now, const Calendar& calendar) const;

  private:
    Lookup* existingLookup(const std::string& normalized) const;
    Word* existingWord(const std::string& normalized) const;
    Word* insertWord(const DictionaryEntry& entry, const std::string& key, Date createdAt);
    void recordAndSave(Date now);

  public:

    // The eleven models in schema order (Word, Sense, ReadingContext, Card, ReviewLog, Book, Folder, Lookup,
    // PendingDeletion, FamilyLink, PendingSend), version 1; made once.
    static const Schema& schema();
    static constexpr std::string_view appGroupIdentifier = "group.com.tarrowind.Quillmere";
    static std::optional<std::filesystem::path> sharedStoreURL();
    // FSRS defaults, retention 0.9, at most 1825 days, delays 60, 360 and 600 seconds.
    static FSRS defaultScheduler();

    // In memory: nothing on disk is read or written. Otherwise the shared store after the one-time adoption
    // of the private store (its folder made 0700), or the private location when there is no shared one.
    // Throws the adoption's QuillmereStore::Failure or the container's ModelContainer::Failure.
    static ModelContainer makeContainer(bool inMemory, ModelContainer::MainExecutor mainExecutor = {});
    static ModelContainer makeContainer(bool inMemory, const Locations& locations,
                                        ModelContainer::MainExecutor mainExecutor = {});

  private:
    static void adoptPrivateStore(const std::filesystem::path& movingTo,
                                  const std::optional<std::filesystem::path>& privateStoreURL);
};

} // namespace quillmere
