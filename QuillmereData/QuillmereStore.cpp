/*
 * Holds the operations of the vocabulary library, from finding its store on disk to saving words,
 * filing books, grading cards and keeping the search history. makeContainer prepares the folder
 * and adopts an older store before the container is made. Later calls work on models in one
 * context: a write changes them first and then has the sync journal record the changes ahead of
 * the save. Words and searches are found by the key from SyncIdentity::word, so lookups and
 * inserts must derive it alike. Methods that take a model guard against one that has since left
 * the library, mostly by throwing or doing nothing.
 */
#include "QuillmereData/QuillmereStore.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QuillmereCore/BookColour.hpp"
#include "QuillmereCore/BookTitleNormaliser.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/QuizEngine.hpp"
#include "QuillmereCore/SenseRanker.hpp"
#include "QuillmereCore/SentenceExtractor.hpp"
#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/FamilyLink.hpp"
#include "QuillmereData/Folder.hpp"
#include "QuillmereData/Lookup.hpp"
#include "QuillmereData/ReadingContext.hpp"
#include "QuillmereData/ReviewLog.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/SyncJournal.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

namespace fs = std::filesystem;

// A function-local static, so it is built once even if several threads ask at the same time. The
// order of this list becomes each description's index, and the number at the end is the schema
// version.
const Schema& QuillmereStore::schema() {
    static const Schema schema(
        {
            &Word::entityDescription(),
            &Sense::entityDescription(),
            &ReadingContext::entityDescription(),
            &Card::entityDescription(),
            &ReviewLog::entityDescription(),
            &Book::entityDescription(),
            &Folder::entityDescription(),
            &Lookup::entityDescription(),
            &PendingDeletion::entityDescription(),
            &FamilyLink::entityDescription(),
            &PendingSend::entityDescription(),
        },
        1);
    return schema;
}

FSRS QuillmereStore::defaultScheduler() { return FSRS(FSRS::defaultWeights(), 0.9, 1825, 60, 360, 600); }

namespace {

// $XDG_DATA_HOME/quillmere, with ~/.local/share for a missing or relative $XDG_DATA_HOME.
std::optional<fs::path> dataFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data) / "quillmere";
    fs::path home;
    if (const char* value = std::getenv("HOME"); value && *value == '/') {
        home = value;
    } else {
        // Without an absolute HOME the password database is asked for the effective user's folder.
        // getpwuid_r puts its strings into buffer, so the path has to be copied out before the
        // buffer goes.
        std::vector<char> buffer(16384);
        struct passwd entry {};
        struct passwd* found = nullptr;
        // A user without an entry also returns 0, with found left null, so both are tested.
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
            *found->pw_dir == '/') {
            home = found->pw_dir;
        }
    }
    if (home.empty()) return std::nullopt;
    return home / ".local" / "share" / "quillmere";
}

// lstat does not follow links, so a symbolic link counts as present even if its target is gone.
bool fileExists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string failureSentence(const std::string& what, int error) {
    return "The older library could not be moved into place: " + what + " (" + filesystem::describe(error) + ").";
}

// Copies a regular file to a new file (0600, O_EXCL) and syncs it.
void copyFile(const fs::path& source, const fs::path& target) {
    // Declared outside the try block so that the open file outlives it; the block only turns a
    // system error into the store's own Failure.
    filesystem::FileDescriptor in;
    try {
        in = filesystem::openRegularFile(source);
    } catch (const std::system_error& error) {
        throw QuillmereStore::Failure(failureSentence("“" + source.filename().string() + "” could not be read",
                                                      error.code().value()));
    }
    // O_EXCL refuses a name that already exists, links included, so this cannot overwrite
    // anything.
    filesystem::FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) {
        throw QuillmereStore::Failure(failureSentence("“" + target.filename().string() + "” could not be made", errno));
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        // A signal may interrupt a read before any data arrives; that is no failure and the read
        // is tried again.
        ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw QuillmereStore::Failure(failureSentence("reading failed", errno));
        if (got == 0) break;
        // write may take fewer bytes than offered. Of a full buffer of 65536 bytes it might take
        // 40000, and the next turn offers the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throw QuillmereStore::Failure(failureSentence("writing failed", errno));
            done += put;
        }
    }
    // The caller deletes the source after the copies are in place, so the bytes must have reached
    // the disk first; otherwise a power cut could leave neither file whole.
    if (::fsync(out.get()) != 0) throw QuillmereStore::Failure(failureSentence("writing failed", errno));
}

} // namespace

// Without a home folder both places are none, which makeContainer reports as cannotOpen.
QuillmereStore::Locations QuillmereStore::Locations::standard() {
    auto folder = dataFolder();
    if (!folder) return {};
    return {*folder / "Quillmere.store", *folder / "default.store"};
}

std::optional<fs::path> QuillmereStore::sharedStoreURL() { return Locations::standard().sharedStoreURL; }

// Works in four stages: list the files, copy them, rename the copies, delete the sources. It
// returns at once if the new store exists or there is no older one, so it can run at each opening.
void QuillmereStore::adoptPrivateStore(const fs::path& movingTo, const std::optional<fs::path>& privateStoreURL) {
    if (fileExists(movingTo)) return;
    if (!privateStoreURL || !fileExists(*privateStoreURL)) return;
    // The companions are SQLite's write-ahead log and its shared-memory index. The log can hold
    // committed changes that are not in the main file yet, so leaving it behind would lose them.
    static const char* suffixes[] = {"", "-wal", "-shm"};
    struct Step {
        fs::path source, temporary, target;
    };
    std::vector<Step> steps;
    for (const char* suffix : suffixes) {
        fs::path source = privateStoreURL->string() + suffix;
        if (!fileExists(source)) continue;
        fs::path target = movingTo.string() + suffix;
        // A companion without a main file belongs to some other store; a log must not end up
        // beside a database it was not written for.
        if (fileExists(target)) {
            throw Failure(failureSentence("“" + target.filename().string() + "” is in the way", EEXIST));
        }
        // The temporary name is in the target's folder, so the later rename stays on one file
        // system, and its UUID keeps it apart from the remains of an earlier attempt.
        steps.push_back({source, target.string() + ".adopting-" + filesystem::makeUUID(), target});
    }
    // Copies go under temporary names and the main file is renamed last, so a failure never leaves a main
    // file whose companions are missing.
    std::vector<fs::path> made;
    try {
        for (const auto& step : steps) {
            // Noted before the copy starts, so that a half-written file is cleaned up as well.
            made.push_back(step.temporary);
            copyFile(step.source, step.temporary);
        }
        // The main file is first in steps, so going backwards renames -shm, then -wal, then the
        // main file. Its presence is what the test at the top takes as a finished move.
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (::rename(it->temporary.c_str(), it->target.c_str()) != 0) {
                throw Failure(failureSentence("“" + it->target.filename().string() + "” could not be put in place", errno));
            }
            // Renamed: on a later failure it is the target that goes.
            std::replace(made.begin(), made.end(), it->temporary, it->target);
        }
    } catch (...) {
        // The error_code form of remove does not throw, so the exception being handled is the one
        // the caller sees.
        std::error_code ignored;
        for (const auto& path : made) fs::remove(path, ignored);
        throw;
    }
    std::error_code ignored;
    // Only reached with all files in place. A source that cannot be deleted does no harm here,
    // because the next call returns at its first test.
    for (const auto& step : steps) fs::remove(step.source, ignored);
}

ModelContainer QuillmereStore::makeContainer(bool inMemory, ModelContainer::MainExecutor mainExecutor) {
    return makeContainer(inMemory, Locations::standard(), std::move(mainExecutor));
}

ModelContainer QuillmereStore::makeContainer(bool inMemory, const Locations& locations,
                                             ModelContainer::MainExecutor mainExecutor) {
    // A library in memory touches no folder and adopts nothing.
    if (inMemory) return ModelContainer(schema(), {std::nullopt, true, std::move(mainExecutor)});
    std::optional<fs::path> url = locations.sharedStoreURL;
    if (url) {
        // The container folder, made owner-only as the base-directory rules ask.
        fs::path partial;
        // Makes the folder one level at a time, from the root down. A level that exists is
        // accepted and keeps its own permissions; only new ones get 0700.
        for (const auto& part : url->parent_path()) {
            partial /= part;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                throw ModelContainer::Failure(ModelContainer::Failure::Kind::cannotOpen,
                                              "The library's folder could not be made (" + filesystem::describe(errno) + ").");
            }
        }
        // Has to come between making the folder and making the container: it needs somewhere to
        // copy to, and it does nothing once a store exists at the new path.
        adoptPrivateStore(*url, locations.privateStoreURL);
    } else {
        // With no shared place the private store is opened where it is, without any move.
        url = locations.privateStoreURL;
    }
    if (!url) {
        throw ModelContainer::Failure(ModelContainer::Failure::Kind::cannotOpen,
                                      "The library has no place to live: no home folder was found.");
    }
    return ModelContainer(schema(), {url, false, std::move(mainExecutor)});
}


// --- Words -----------------------------------------------------------------------------------------

namespace {
const char* storeErrorSentence(QuillmereStore::StoreError::Kind kind) {
    switch (kind) {
    case QuillmereStore::StoreError::Kind::entryHasNoSenses: return "The entry has no meaning to save.";
    case QuillmereStore::StoreError::Kind::entryHasNoHeadword: return "The entry has no word to save.";
    // Leaves the switch for the sentence at the end, which also answers for a value outside the
    // enumeration.
    case QuillmereStore::StoreError::Kind::noLongerInTheLibrary: break;
    }
    return "This is no longer in the library.";
}

// The word's reading of this sentence as sync tells readings apart (letter case and runs of spaces aside), so a
// word never holds two readings that are one record for the other devices.
ReadingContext* sameReading(Word& word, const std::string& sentence) {
    // The word's key goes into both identities, so only the sentences can make them differ.
    const std::string key = SyncIdentity::word(word.normalized());
    const std::string identity = SyncIdentity::context(key, sentence);
    for (auto* reading : word.contexts()) {
        if (!reading->isDeleted() && SyncIdentity::context(key, reading->sentence()) == identity) return reading;
    }
    return nullptr;
}
} // namespace

// The sentence goes to the Failure base, so code that catches Failure can show it without knowing
// the kind.
QuillmereStore::StoreError::StoreError(Kind kind)
    : Failure(storeErrorSentence(kind)), kind(kind) {}

// A model can be outside the library in two ways: without a context (not inserted yet, or detached
// after a saved deletion), or deleted but not yet saved. The pointer itself must still be valid,
// as it is while its context lives.
bool QuillmereStore::isInLibrary(const PersistentModel* model) {
    return model && model->modelContext() && !model->isDeleted();
}

// The journal has to see the changes while they are still unsaved in the context, and what it adds
// there goes into the same save. Swapping the two lines would leave its entries for some later
// save.
void QuillmereStore::recordAndSave(Date now) {
    SyncJournal::record(*context_, now);
    context_->save();
}

void QuillmereStore::commit(Date now) { recordAndSave(now); }

Word* QuillmereStore::existingWord(const std::string& normalized) const {
    // Expects a finished key and does not normalise it; callers with raw text go through
    // savedWord.
    auto found = context_->fetch(FetchDescriptor<Word>{Word::Key::normalized == normalized, {}, 1});
    return found.empty() ? nullptr : found.front();
}

Word* QuillmereStore::savedWord(std::string_view matching) const { return existingWord(SyncIdentity::word(matching)); }

// The context takes ownership and the returned pointer is borrowed from it. Nothing is saved here;
// that is left to the caller.
Word* QuillmereStore::insertWord(const DictionaryEntry& entry, const std::string& key, Date createdAt) {
    return context_->insert(
        std::make_unique<Word>(key, entry.headword, entry.phonetic, entry.audioURL, entry.sourceURL, createdAt));
}

// Makes the word at its first save and counts another lookup after that, then adds the reading and
// the cards. Everything reaches the disk in the one save at the end.
QuillmereStore::SaveOutcome QuillmereStore::save(const DictionaryEntry& entry, std::optional<int> studiedSenseIndex,
                                                 std::unique_ptr<ReadingContext> reading, LearningLanguage language,
                                                 std::optional<Date> lookedUpAt, Date now) {
    // date is when the word was looked up, which may be earlier than now; it dates the models,
    // while now goes to the sync journal.
    const Date date = lookedUpAt.value_or(now);
    const std::string key = SyncIdentity::word(entry.headword);
    // An empty key would make a word that every blank headword shares and that has no sync identity.
    if (key.empty()) throw StoreError(StoreError::Kind::entryHasNoHeadword);
    Word* word = existingWord(key);
    const bool isNew = word == nullptr;
    if (isNew) {
        word = insertWord(entry, key, date);
        word->setLanguage(language);
    }
    const auto ranking = SenseRanker::rank(entry.senses);
    // The caller's choice comes first, then the first sense of a ranked entry, then the ranker's
    // pick. With no choice and an unranked entry for which the ranker gives 2, only the third
    // sense is inserted as studied.
    const int studied = studiedSenseIndex ? *studiedSenseIndex : entry.isRanked ? 0 : ranking.index;
    word->setLastLookedUpAt(date);

    auto senses = word->orderedSenses();
    // The entry's senses are taken only while the word has none. A word that has some keeps them
    // with their edits and cards, and the entry's own senses are ignored.
    if (senses.empty()) {
        for (std::size_t i = 0; i < entry.senses.size(); ++i) {
            auto* sense = context_->insert(
                std::make_unique<Sense>(entry.senses[i], static_cast<std::int64_t>(i), static_cast<int>(i) == studied));
            sense->setWord(word);
        }
        // Asks the reader to confirm only where the pick was a guess; a single sense leaves
        // nothing to choose.
        word->setNeedsSenseConfirmation(!entry.isRanked && !ranking.isConfident && entry.senses.size() > 1);
    } else {
        word->setLookupCount(word->lookupCount() + 1);
        if (studiedSenseIndex) {
            // Compared with the stored order, not the position in the list, because the two differ
            // once a sense has been removed. Senses already studied stay so beside the promoted
            // one.
            auto promoted = std::find_if(senses.begin(), senses.end(),
                                         [&](Sense* sense) { return sense->order() == *studiedSenseIndex; });
            if (promoted != senses.end()) (*promoted)->setIsStudied(true);
        } else if (word->studiedSenses().empty()) {
            // A word without a studied sense would get no card below, so the first sense stands
            // in.
            senses.front()->setIsStudied(true);
        }
    }

    if (reading) {
        // Keeps only the sentence that holds the headword; if none is found, the text is clamped
        // to the limit instead.
        auto sentence = SentenceExtractor::sentence(word->headword(), reading->sentence());
        reading->setSentence(sentence ? std::move(*sentence)
                                      : SentenceExtractor::clamp(reading->sentence(), SentenceExtractor::limit));
        // Compared after the cut, since the shortened sentence is what is stored. A duplicate is
        // not inserted and is freed together with its unique_ptr.
        if (!sameReading(*word, reading->sentence())) {
            auto* inserted = context_->insert(std::move(reading));
            inserted->setWord(word);
        }
    }

    // Comes after the choice of senses because it makes cards for those marked studied.
    refreshCards(*word, date);
    recordAndSave(now);
    return {word, isNew};
}

// Adds the first sense of the entry to a new or existing word and marks it studied; the word's
// other senses keep their state. Both checks come before any change, so a refused entry leaves
// nothing waiting in the context.
QuillmereStore::SaveOutcome QuillmereStore::saveHandwritten(const DictionaryEntry& entry, LearningLanguage language,
                                                            Date now) {
    if (entry.senses.empty()) throw StoreError(StoreError::Kind::entryHasNoSenses);
    const std::string key = SyncIdentity::word(entry.headword);
    if (key.empty()) throw StoreError(StoreError::Kind::entryHasNoHeadword);
    Word* word = existingWord(key);
    const bool isNew = word == nullptr;
    if (isNew) {
        word = insertWord(entry, key, now);
        word->setLanguage(language);
    }
    word->setLastLookedUpAt(now);
    // One more than the highest order in use, or 0 for a word without senses. Orders 0 and 2 give
    // 3; counting the senses would give 2, which is taken.
    std::int64_t order = 0;
    for (auto* sense : word->senses()) order = std::max(order, sense->order() + 1);
    auto* sense = context_->insert(std::make_unique<Sense>(entry.senses.front(), order, true));
    sense->setHandwrittenAt(now);
    sense->setWord(word);
    word->setNeedsSenseConfirmation(false);
    refreshCards(*word, now);
    recordAndSave(now);
    return {word, isNew};
}

// Gives a recognition card to each studied sense that lacks one and leaves existing cards with
// their schedule. It does not save, so its callers do that afterwards.
void QuillmereStore::refreshCards(Word& word, Date now) {
    if (!isInLibrary(&word)) throw StoreError(StoreError::Kind::noLongerInTheLibrary);
    for (auto* sense : word.studiedSenses()) {
        auto cards = sense->cards();
        // Any card that is not a cloze card counts as recognition here, so a sense with only cloze
        // cards still gets a new one.
        bool hasRecognition =
            std::any_of(cards.begin(), cards.end(), [](Card* card) { return card->typeRaw() != CardType(CardType::cloze).rawValue(); });
        if (!hasRecognition) context_->insert(std::make_unique<Card>(CardType::recognition, sense, nullptr, now));
    }
}

void QuillmereStore::delete_(Word& word) {
    // The word was never inserted or its deletion is already saved, so a second call changes
    // nothing.
    if (!word.modelContext()) return;
    context_->remove(word);
    recordAndSave(clock());
}

void QuillmereStore::delete_(Card& card) {
    if (!card.modelContext()) return;
    // Deleting a card deletes its whole word, with whatever depends on it; only a card without a
    // word is removed alone.
    if (Word* word = card.word()) {
        if (!word->modelContext()) return;
        context_->remove(*word);
    } else {
        context_->remove(card);
    }
    recordAndSave(clock());
}

void QuillmereStore::undo(const SaveOutcome& outcome) {
    // Only a word made by that save is taken back. For a word that existed before, the raised
    // lookup count and a promoted sense stay.
    if (!outcome.isNewWord) return;
    // A word deleted since has nothing left to undo; its context is gone or it is marked deleted.
    if (outcome.word->modelContext()) context_->remove(*outcome.word);
    recordAndSave(clock());
}

// --- Books and folders -----------------------------------------------------------------------------

std::vector<Book*> QuillmereStore::books() const {
    // The latest read comes first, so when several titles match in book, the one read last wins.
    return context_->fetch(FetchDescriptor<Book>{std::nullopt, {{Book::Key::lastReadAt, SortOrder::reverse}}});
}

std::vector<Folder*> QuillmereStore::folders() const {
    return context_->fetch(FetchDescriptor<Folder>{std::nullopt, {{Folder::Key::createdAt, SortOrder::reverse}}});
}

// Finds the book or makes it. A blank title gives null and changes nothing.
Book* QuillmereStore::book(std::string_view named, const std::optional<std::string>& author, Date now) {
    const std::string title = text::trimmingWhitespaceAndNewlines(named);
    if (title.empty()) return nullptr;
    auto all = books();
    const std::string folded = text::lowercased(title);
    Book* match = nullptr;
    // The first pass ignores only letter case and surrounding space. It covers all books before
    // the looser pass starts, so a near match cannot win over an exact one.
    for (auto* book : all) {
        if (text::canonicallyEqual(text::lowercased(text::trimmingWhitespaceAndNewlines(book->title())),
                                   folded)) {
            match = book;
            break;
        }
    }
    if (!match) {
        const std::string comparable = BookTitleNormaliser::comparable(title);
        for (auto* book : all) {
            auto theirs = BookTitleNormaliser::comparable(book->title());
            // A title may normalise to nothing; without the empty test, all such titles would
            // count as the same book.
            if (!theirs.empty() && theirs == comparable) {
                match = book;
                break;
            }
        }
    }
    if (match) {
        // Fills in a missing author but does not replace one.
        if (author && !match->author()) match->setAuthor(author);
    } else {
        std::vector<BookColour> colours;
        colours.reserve(all.size());
        // The colours in use are collected so that the next one can be picked with them in view.
        for (auto* book : all) colours.push_back(book->colour());
        match = context_->insert(std::make_unique<Book>(title, author, BookColour::next(colours), now));
    }
    recordAndSave(now);
    return match;
}

// A null book unfiles the words. A book that is gone stops the whole call, whereas a word that is
// gone is merely skipped.
void QuillmereStore::assign(const std::vector<Word*>& words, Book* to, Date now) {
    if (to && !isInLibrary(to)) return;
    bool any = false;
    for (auto* word : words) {
        if (!isInLibrary(word)) continue;
        word->setBook(to);
        any = true;
    }
    // The book counts as read only if at least one word was really put into it.
    if (any && to) to->setLastReadAt(now);
    recordAndSave(now);
}

Folder* QuillmereStore::folder(std::string_view named, Date now) {
    const std::string name = text::trimmingWhitespaceAndNewlines(named);
    if (name.empty()) return nullptr;
    const std::string folded = text::lowercased(name);
    // An existing folder is returned without a save, as nothing has changed. Names are compared
    // without letter case and surrounding space, but not by the looser rule used for book titles.
    for (auto* folder : folders()) {
        if (text::canonicallyEqual(text::lowercased(text::trimmingWhitespaceAndNewlines(folder->name())),
                                   folded))
            return folder;
    }
    auto* made = context_->insert(std::make_unique<Folder>(name, now));
    recordAndSave(now);
    return made;
}

void QuillmereStore::file(const std::vector<Book*>& books, Folder* into) {
    // A folder that is gone (or was never stored) would leave the books pointing at nothing, or fail this
    // save and every later one.
    if (into && !isInLibrary(into)) return;
    // A null folder takes the books out of the one they are in.
    for (auto* book : books) book->setFolder(into);
    recordAndSave(clock());
}

void QuillmereStore::delete_(Folder& folder) {
    context_->remove(folder);
    recordAndSave(clock());
}

void QuillmereStore::delete_(Book& book) {
    // Unfiled here, not only by the delete rule at the save, so the words are stamped and other devices
    // unfile them too. Unfiling is a side effect, not a change of the word: it is stamped a millisecond after
    // the word's own last change, so it never outlives a deletion of the word made meanwhile on another
    // device, and marked to go out with the next pass all the same. A word with edits of its own waiting in
    // the context is stamped with them.
    std::unordered_set<const PersistentModel*> edited;
    // Collected before the loop below, because setBook marks each word as changed and would make
    // all of them look edited.
    for (auto* model : context_->changedModels())
        edited.insert(model);
    for (auto* model : context_->insertedModels())
        edited.insert(model);
    std::vector<std::pair<Word*, Date>> unfiled;
    for (auto* word : book.words()) {
        // A word last revised at second 100 is stamped 100.001; one without a revision date counts
        // from its creation.
        if (!edited.count(word))
            unfiled.emplace_back(word, word->revisedAt().value_or(word->createdAt()) + 0.001);
        word->setBook(nullptr);
    }
    context_->remove(book);
    const Date now = clock();
    // Does not go through recordAndSave, because the stamps must be set between the two steps:
    // after record, so that they are the values that stay, and before the save that stores them.
    SyncJournal::record(*context_, now);
    for (auto& [word, stamp] : unfiled) {
        word->setRevisedAt(stamp);
        SyncJournal::markUnfiled(SyncIdentity::word(word->normalized()), now, *context_);
    }
    context_->save();
}

void QuillmereStore::setCover(const std::optional<BookCoverFinder::Match>& match, Book& on) {
    // No match removes the present cover. An author is taken from the match only if the book has
    // none.
    on.setCoverURLString(match ? std::optional<std::string>(match->coverURL) : std::nullopt);
    if (match && match->author && !on.author()) on.setAuthor(match->author);
    recordAndSave(clock());
}

void QuillmereStore::touch(Book& book, Date now) {
    book.setLastReadAt(now);
    recordAndSave(now);
}

void QuillmereStore::setLanguage(LearningLanguage language, Book& on) {
    on.setLanguage(language);
    // Words already in the book change with it, including any whose language had been set to
    // something else.
    for (auto* word : on.words()) word->setLanguage(language);
    recordAndSave(clock());
}

std::int64_t QuillmereStore::savedWordCount() const { return context_->fetchCount(FetchDescriptor<Word>{}); }

std::vector<Word*> QuillmereStore::unfiledWords() const {
    auto all = context_->fetch(FetchDescriptor<Word>{std::nullopt, {{Word::Key::lastLookedUpAt, SortOrder::reverse}}});
    // Removes in place, so the remaining words keep their order, latest lookup first.
    std::erase_if(all, [](Word* word) { return word->bookID().has_value(); });
    return all;
}

// --- Studying and rewriting senses ----------------------------------------------------------------

namespace {
// Called before anything is changed, so a throw leaves no half-made edit in the context for a
// later save to pick up.
void requireInLibrary(const PersistentModel& model) {
    if (!QuillmereStore::isInLibrary(&model))
        throw QuillmereStore::StoreError(QuillmereStore::StoreError::Kind::noLongerInTheLibrary);
}

// The text before the first rewrite is kept once, so it always holds the oldest text.
void keepOriginal(Sense& sense) {
    // The original definition doubles as the mark that a copy exists. The example and note cannot
    // serve for that, since they may be missing from the original itself.
    if (sense.originalDefinition()) return;
    sense.setOriginalDefinition(sense.definition());
    sense.setOriginalExample(sense.example());
    sense.setOriginalNote(sense.note());
    sense.setOriginalPartOfSpeech(sense.partOfSpeech());
}
} // namespace

// Either choice settles the question of the right sense, so the word stops asking for
// confirmation.
void QuillmereStore::setStudied(bool studied, Sense& sense, Date now) {
    requireInLibrary(sense);
    sense.setIsStudied(studied);
    Word* word = sense.word();
    if (word) word->setNeedsSenseConfirmation(false);
    // Must follow setIsStudied, as refreshCards only looks at senses already marked.
    if (studied && word) refreshCards(*word, now);
    if (!studied) {
        // The cards go together with their schedule, so studying the sense again later starts with
        // a new card.
        for (auto* card : sense.cards()) context_->remove(*card);
    }
    recordAndSave(now);
}

void QuillmereStore::refine(Sense& sense, const DictionaryEntry& with) {
    requireInLibrary(sense);
    // Text written by hand is not replaced by looked-up text, and an entry without senses has
    // nothing to offer.
    if (sense.isHandwritten() || with.senses.empty()) return;
    const auto& fresh = with.senses.front();
    // Has to run before the setters below, while the sense still holds its old text.
    keepOriginal(sense);
    sense.setDefinition(fresh.definition);
    sense.setExample(fresh.example);
    sense.setNote(fresh.note);
    // Definition, example and note are replaced even if the new example or note is missing, but
    // word lists and part of speech only by something that says more: a noun stays a noun when the
    // fresh entry says "other".
    if (!fresh.synonyms.empty()) sense.setSynonyms(fresh.synonyms);
    if (!fresh.antonyms.empty()) sense.setAntonyms(fresh.antonyms);
    if (fresh.partOfSpeech != "other") sense.setPartOfSpeech(fresh.partOfSpeech);
    if (Word* word = sense.word()) word->setNeedsSenseConfirmation(false);
    recordAndSave(clock());
}

void QuillmereStore::writeByHand(Sense& sense, std::string_view definition, const std::optional<std::string>& example,
                                 const std::optional<std::string>& partOfSpeech) {
    std::string trimmed = text::trimmingWhitespaceAndNewlines(definition);
    // Tested first, so a blank definition is ignored without an error even for a sense that has
    // left the library.
    if (trimmed.empty()) return;
    requireInLibrary(sense);
    keepOriginal(sense);
    sense.setDefinition(std::move(trimmed));
    std::optional<std::string> trimmedExample;
    // A blank example is stored as none, not as an empty text.
    if (example) {
        if (auto t = text::trimmingWhitespaceAndNewlines(*example); !t.empty()) trimmedExample = std::move(t);
    }
    sense.setExample(std::move(trimmedExample));
    // The note belonged to the text just replaced, so it goes; keepOriginal has a copy for
    // revertRewrite.
    sense.setNote(std::nullopt);
    if (partOfSpeech && !partOfSpeech->empty()) sense.setPartOfSpeech(*partOfSpeech);
    // This date is what marks the sense as handwritten, so that refine leaves it alone from now
    // on.
    sense.setHandwrittenAt(clock());
    if (Word* word = sense.word()) word->setNeedsSenseConfirmation(false);
    recordAndSave(clock());
}

void QuillmereStore::revertRewrite(Sense& of) {
    requireInLibrary(of);
    // Without a kept original the sense was not rewritten and there is nothing to bring back.
    if (!of.originalDefinition()) return;
    of.setDefinition(*of.originalDefinition());
    of.setExample(of.originalExample());
    of.setNote(of.originalNote());
    if (of.originalPartOfSpeech()) of.setPartOfSpeech(*of.originalPartOfSpeech());
    // Cleared after copying back, so that the next rewrite keeps a new original. Without the
    // handwritten date, refine may change the sense again.
    of.setOriginalDefinition(std::nullopt);
    of.setOriginalExample(std::nullopt);
    of.setOriginalNote(std::nullopt);
    of.setOriginalPartOfSpeech(std::nullopt);
    of.setHandwrittenAt(std::nullopt);
    recordAndSave(clock());
}

// Returns the word's existing reading if it already has this sentence; the source and locator
// passed in are then not stored.
ReadingContext* QuillmereStore::addReadingContext(std::string_view sentence, const std::optional<std::string>& source,
                                                  const std::optional<std::string>& locator, Book* book, Word& to,
                                                  Date now) {
    requireInLibrary(to);
    const std::string trimmed = text::trimmingWhitespaceAndNewlines(sentence);
    auto found = SentenceExtractor::sentence(to.headword(), trimmed);
    // The same cut as in save, made before the comparison, so both ways of adding a reading agree
    // on what counts as the same sentence.
    std::string kept = found ? std::move(*found) : SentenceExtractor::clamp(trimmed, SentenceExtractor::limit);
    auto* reading = sameReading(to, kept);
    if (!reading) {
        reading = context_->insert(std::make_unique<ReadingContext>(std::move(kept), source, locator, now));
        reading->setWord(&to);
    }
    if (book) {
        // The book given counts as read now, yet a word already filed in another book stays there.
        book->setLastReadAt(now);
        if (!to.bookID()) to.setBook(book);
    }
    refreshCards(to, now);
    recordAndSave(now);
    return reading;
}

// --- Reviews and quizzes ---------------------------------------------------------------------------

namespace {
// Shared by dueCards and dueCount so that list and number follow one rule. A card due at exactly
// the given moment is included.
Predicate<Card> dueAt(Date at) { return Card::Key::isSuspended == false && Card::Key::due <= at; }
} // namespace

std::vector<Card*> QuillmereStore::dueCards(Date at, std::optional<std::int64_t> limit) const {
    // Sorted by due date, so a limit keeps the cards that have waited longest.
    return context_->fetch(FetchDescriptor<Card>{dueAt(at), {{Card::Key::due}}, limit});
}

std::int64_t QuillmereStore::dueCount(Date at) const { return context_->fetchCount(FetchDescriptor<Card>{dueAt(at)}); }

// Picks at random among the cards whose last review is oldest, due or not. A limit of 10 fetches
// up to 30, shuffles them and keeps 10, so quizzes differ but still favour neglected cards. Above
// a third of the largest integer the limit is used as it is, because tripling it would overflow.
std::vector<Card*> QuillmereStore::quizCards(std::int64_t limit, Date) const {
    if (limit <= 0) return {};
    auto cards = context_->fetch(
        FetchDescriptor<Card>{Card::Key::isSuspended == false, {{Card::Key::lastReview}}, limit > std::numeric_limits<std::int64_t>::max() / 3 ? limit : limit * 3});
    // Each thread has its own generator, seeded once, because drawing numbers changes its state
    // and would race between threads.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::shuffle(cards.begin(), cards.end(), random);
    if (cards.size() > static_cast<std::size_t>(limit)) cards.resize(static_cast<std::size_t>(limit));
    return cards;
}

std::vector<Card*> QuillmereStore::leeches() const {
    // Eight lapses or more, worst first; suspended cards are left out.
    return context_->fetch(FetchDescriptor<Card>{Card::Key::lapses >= std::int64_t{8} && Card::Key::isSuspended == false,
                                                 {{Card::Key::lapses, SortOrder::reverse}}});
}

SchedulingResult QuillmereStore::grade(Card& card, bool correct, double latency, Date now) {
    // Turns correctness and answer time into a rating, then takes the same path as a rating given
    // directly.
    return grade(card, QuizEngine::rating(correct, latency, QuizEngine::GradingPolicy::default_()), correct, latency,
                 now);
}

SchedulingResult QuillmereStore::grade(Card& card, Rating rating, bool wasCorrect, double latency, Date now) {
    requireInLibrary(card);
    // Stored as NULL in a required column, it would fail this save and every later one.
    if (std::isnan(latency)) throw Failure("The answer time is not a number, so the review was not recorded.");
    // The schedule is worked out from a snapshot, then goes to both the card and its log entry, so
    // state and history agree and are stored in one save.
    auto result = scheduler.review(card.snapshot(), rating, now);
    card.apply(result);
    auto* log = context_->insert(std::make_unique<ReviewLog>(rating, now, latency, wasCorrect, result));
    log->setCard(&card);
    recordAndSave(now);
    return result;
}

std::vector<DistractorCandidate> QuillmereStore::distractorPool(std::int64_t limit) const {
    std::vector<DistractorCandidate> pool;
    // The limit applies before senses without a usable candidate are dropped, so the pool can be
    // smaller than asked for.
    for (auto* sense : context_->fetch(FetchDescriptor<Sense>{Sense::Key::isStudied == true, {}, limit})) {
        if (auto candidate = sense->distractorCandidate()) pool.push_back(std::move(*candidate));
    }
    return pool;
}

// Tries the shapes in the order the level gives for this seed and number of reviews, and returns
// the first question that can be built. A card without a sense, a word or a candidate for the
// right answer gives none.
std::optional<QuizQuestion> QuillmereStore::question(const Card& card, const std::vector<DistractorCandidate>& pool,
                                                     std::uint64_t seed, QuizLevel level) const {
    Sense* sense = card.sense();
    Word* word = sense ? sense->word() : nullptr;
    auto correct = sense ? sense->distractorCandidate() : std::nullopt;
    if (!sense || !word || !correct) return std::nullopt;
    const std::string cardID = text::uppercased(card.uuid());
    const auto audio = word->audioURL();
    constexpr int options = 4;
    for (QuizShape shape : level.shapesToTry(seed, static_cast<int>(card.reps()))) {
        std::optional<QuizQuestion> built;
        switch (shape) {
        case QuizShape::wordToDefinition:
            built = QuizEngine::wordToDefinition(cardID, word->headword(), word->phonetic(), audio, *correct, pool,
                                                 options, seed);
            break;
        case QuizShape::fillInTheBlank:
            // A word without an example sentence leaves built empty, and the loop goes on to the
            // next shape.
            if (auto sentence = word->exampleSentence()) {
                built = QuizEngine::fillInTheBlank(cardID, *sentence, audio, *correct, pool, options, seed);
            }
            break;
        case QuizShape::definitionToWord:
            built = QuizEngine::definitionToWord(cardID, audio, *correct, pool, options, seed);
            break;
        // Takes no pool, since a typed answer needs no wrong options beside it.
        case QuizShape::typeTheWord: built = QuizEngine::definitionToTypedWord(cardID, audio, *correct); break;
        }
        if (built) return built;
    }
    return std::nullopt;
}

// --- Search history --------------------------------------------------------------------------------

Lookup* QuillmereStore::existingLookup(const std::string& normalized) const {
    auto found = context_->fetch(FetchDescriptor<Lookup>{Lookup::Key::normalized == normalized, {}, 1});
    return found.empty() ? nullptr : found.front();
}

// A repeated search raises the count, moves the date and takes over the latest spelling of the
// headword; the language stays that of the first search.
Lookup* QuillmereStore::recordSearch(std::string_view headword, LearningLanguage language, Date now) {
    const std::string key = SyncIdentity::word(headword);
    Lookup* entry = existingLookup(key);
    if (entry) {
        entry->setLastSearchedAt(now);
        entry->setSearchCount(entry->searchCount() + 1);
        entry->setHeadword(std::string(headword));
    } else {
        entry = context_->insert(std::make_unique<Lookup>(key, std::string(headword), now, 1, language.rawValue()));
    }
    // now dates the search itself, while the journal gets the current clock time.
    recordAndSave(clock());
    return entry;
}

std::vector<Lookup*> QuillmereStore::searchHistory(std::optional<std::int64_t> limit) const {
    // Without a limit the whole history comes back, which forgetAllSearches relies on.
    return context_->fetch(
        FetchDescriptor<Lookup>{std::nullopt, {{Lookup::Key::lastSearchedAt, SortOrder::reverse}}, limit});
}

void QuillmereStore::forget(Lookup& lookup) {
    context_->remove(lookup);
    recordAndSave(clock());
}

void QuillmereStore::forgetAllSearches() {
    // The list is fetched in full before the first removal, and one save covers them all.
    for (auto* lookup : searchHistory(std::nullopt)) context_->remove(*lookup);
    recordAndSave(clock());
}

// --- Reminder inputs and repairs -------------------------------------------------------------------

ReminderInputs QuillmereStore::reminderInputs(int batchSize) const {
    // Suspended cards add no due dates, but the log entries below are all counted, whatever card
    // they belong to.
    auto cards = context_->fetch(FetchDescriptor<Card>{Card::Key::isSuspended == false});
    auto logs = context_->fetch(FetchDescriptor<ReviewLog>{});
    ReminderInputs inputs;
    inputs.dueDates.reserve(cards.size());
    for (auto* card : cards) {
        inputs.dueDates.push_back(card->due());
        // A card without reviews is in both lists, so newCardDueDates is a part of dueDates and
        // the two must not be added up.
        if (card->reps() == 0) inputs.newCardDueDates.push_back(card->due());
    }
    inputs.reviewDates.reserve(logs.size());
    for (auto* log : logs) inputs.reviewDates.push_back(log->reviewedAt());
    inputs.batchSize = batchSize;
    return inputs;
}

// Leaves each word with a single studied sense, the one with the most reviews, and returns the
// number of words changed, not of senses.
int QuillmereStore::repairDuplicateStudiedSenses() {
    int repaired = 0;
    for (auto* word : context_->fetch(FetchDescriptor<Word>{})) {
        auto studied = word->studiedSenses();
        if (studied.size() < 2) continue;
        auto weight = [](const Sense* sense) {
            std::int64_t reps = 0;
            for (auto* card : sense->cards()) reps += card->reps();
            return reps;
        };
        Sense* keeper = studied.front();
        std::int64_t keeperWeight = weight(keeper);
        for (std::size_t i = 1; i < studied.size(); ++i) {
            const std::int64_t w = weight(studied[i]);
            // Equal counts go to the lower order. With 5, 9 and 9 reviews at orders 0, 2 and 1,
            // the second sense overtakes the first and the third then wins the tie.
            if (w > keeperWeight || (w == keeperWeight && studied[i]->order() < keeper->order())) {
                keeper = studied[i];
                keeperWeight = w;
            }
        }
        for (auto* sense : studied) {
            if (sense->uuid() == keeper->uuid()) continue;
            // As in setStudied, a sense that is no longer studied loses its cards, and their
            // progress with them.
            for (auto* card : sense->cards()) context_->remove(*card);
            sense->setIsStudied(false);
        }
        ++repaired;
    }
    // Saves only after a real change, so a run that finds nothing leaves the store and the journal
    // alone.
    if (repaired > 0) recordAndSave(clock());
    return repaired;
}

int QuillmereStore::repairLongReadingContexts() {
    int repaired = 0;
    for (auto* reading : context_->fetch(FetchDescriptor<ReadingContext>{})) {
        if (text::characterCount(reading->sentence()) <= SentenceExtractor::limit) continue;
        Word* word = reading->word();
        // Without a word there is no headword to look for, so the text stays as it is.
        if (!word) continue;
        auto found = SentenceExtractor::sentence(word->headword(), reading->sentence());
        std::string shorter = found ? std::move(*found) : SentenceExtractor::clamp(reading->sentence(), SentenceExtractor::limit);
        // The cut may return the same text; skipping it keeps the count honest and avoids a
        // needless save.
        if (shorter == reading->sentence()) continue;
        reading->setSentence(std::move(shorter));
        ++repaired;
    }
    if (repaired > 0) recordAndSave(clock());
    return repaired;
}

// Removes all cloze cards, including one that is the only card of its sense. Such a sense gets a
// recognition card at the next refreshCards for its word if it is studied, not here.
int QuillmereStore::repairDuplicateClozeCards() {
    int deleted = 0;
    for (auto* card : context_->fetch(FetchDescriptor<Card>{Card::Key::typeRaw == std::int64_t{CardType(CardType::cloze).rawValue()}})) {
        context_->remove(*card);
        ++deleted;
    }
    if (deleted > 0) recordAndSave(clock());
    return deleted;
}

} // namespace quillmere
