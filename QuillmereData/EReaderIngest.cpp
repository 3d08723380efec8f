#include "QuillmereData/EReaderIngest.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>

#include "QuillmereCore/AuthorNormaliser.hpp"
#include "QuillmereCore/BookTitleNormaliser.hpp"
#include "QuillmereCore/ContextualSensePicker.hpp"
#include "QuillmereCore/ReviewStaging.hpp"
#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/QuillmereStore.hpp"
#include "QuillmereData/ReadingContext.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/SyncJournal.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

std::vector<ImportedLookup> EReaderIngest::collapse(const std::vector<ImportedLookup>& lookups) {
    std::vector<ImportedLookup> kept;
    std::unordered_set<std::string> seen;
    seen.reserve(lookups.size());
    for (const auto& lookup : lookups) {
        // The word identity, which is in NFC: spellings that differ only in normalisation are one word.
        std::string key = SyncIdentity::word(lookup.word);
        if (key.empty() || !seen.insert(std::move(key)).second) continue;
        kept.push_back(lookup);
    }
    return kept;
}

namespace {

struct LookUpResult {
    std::size_t position;
    std::optional<DictionaryEntry> entry;
    bool cutShort; // ended by the stop request, not by the dictionary
};

// One batch of look-ups on worker threads; results are handed back in the order they finish.
class LookUpBatch {
  public:
    LookUpBatch(const std::vector<const ImportedLookup*>& pending, const DictionaryClient& client,
                std::stop_token stop)
        : forward_(stop, [this] { source_.request_stop(); }) {
        workers_.reserve(pending.size());
        for (std::size_t i = 0; i < pending.size(); ++i) {
            workers_.emplace_back([this, &client, i, word = pending[i]->word, token = source_.get_token()] {
                LookUpResult result{i, std::nullopt, false};
                {
                    Cancellation::Scope scope(token);
                    try {
                        result.entry = client.lookup(word);
                    } catch (...) {
                        result.cutShort = token.stop_requested();
                    }
                }
                // A usable entry names a word; one without a key would become a word nobody can find.
                if (result.entry && SyncIdentity::word(result.entry->headword).empty()) result.entry.reset();
                std::lock_guard lock(mutex_);
                finished_.push_back(std::move(result));
                ready_.notify_one();
            });
        }
    }
    ~LookUpBatch() {
        // Leaving early (a failing progress callback): cut the look-ups short, then wait for every worker.
        source_.request_stop();
        workers_.clear();
    }
    LookUpResult next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !finished_.empty(); });
        auto result = std::move(finished_.front());
        finished_.pop_front();
        return result;
    }

  private:
    std::stop_source source_;
    std::stop_callback<std::function<void()>> forward_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<LookUpResult> finished_;
    std::vector<std::jthread> workers_; // last: joined before the rest goes
};

// The word that a new sense, reading sentence or card belongs to, when that word is already stored.
const Word* storedWordOf(const PersistentModel& model) {
    const Word* word = nullptr;
    if (auto* sense = dynamic_cast<const Sense*>(&model))
        word = sense->word();
    else if (auto* reading = dynamic_cast<const ReadingContext*>(&model))
        word = reading->word();
    else if (auto* card = dynamic_cast<const Card*>(&model))
        word = card->word();
    return word && !word->isInserted() ? word : nullptr;
}

// Drops what a failed store operation left inserted, so a later save cannot store half of a word. A stored
// word's new sentence and cards stay with the rest of its pending update (count, studied sense), which a
// later save then stores whole.
void discardPendingInserts(ModelContext& context) {
    for (auto* model : context.insertedModels()) {
        if (!model->isDeleted() && model->modelContext() && !storedWordOf(*model)) context.remove(*model);
    }
    // The record step dropped the tombstones of records it saw inserted again; with those records gone, a
    // later save would lose the deletions before the server hears of them. Put them back as they were.
    for (auto* model : context.deletedModels()) {
        if (auto* tombstone = dynamic_cast<PendingDeletion*>(model)) {
            context.insert(std::make_unique<PendingDeletion>(tombstone->kind(), tombstone->recordID(),
                                                             tombstone->deletedAt()));
        }
    }
}

} // namespace

EReaderIngest::Summary EReaderIngest::run(const std::vector<ImportedLookup>& lookups, QuillmereStore& store,
                                          const DictionaryClient& client, int dailyGoal, Date now,
                                          const Calendar& calendar, int concurrency, std::stop_token stop,
                                          const std::function<bool()>& isCancelled,
                                          const std::function<void(const Progress&)>& onProgress) {
    const auto collapsed = collapse(lookups);
    const int total = static_cast<int>(collapsed.size());
    const std::size_t width = static_cast<std::size_t>(std::max(concurrency, 1));
    Summary summary;
    int done = 0;
    std::set<std::string> titles;
    std::vector<Card*> newCards;
    std::size_t staged = 0;

    auto report = [&](const std::string& word) {
        ++done;
        if (onProgress) onProgress(Progress{done, total, word});
    };
    auto bookFor = [&](const ImportedLookup& lookup) -> Book* {
        auto title = BookTitleNormaliser::clean(lookup.bookTitle);
        if (!title) return nullptr;
        Book* book = store.book(*title, AuthorNormaliser::clean(lookup.author), store.clock());
        if (book) titles.insert(book->title());
        return book;
    };
    // Staged batch by batch, so words saved before a failure or a cancel keep spread-out first reviews.
    auto stage = [&] {
        if (staged == newCards.size()) return;
        auto dates = ReviewStaging::dueDates(static_cast<int>(newCards.size()), dailyGoal, now, calendar);
        for (; staged < newCards.size() && staged < dates.size(); ++staged) {
            if (QuillmereStore::isInLibrary(newCards[staged])) newCards[staged]->setDue(dates[staged]);
        }
        staged = newCards.size();
    };

    for (std::size_t position = 0; position < collapsed.size();) {
        if (stop.stop_requested() || (isCancelled && isCancelled())) break;
        const std::size_t end = std::min(position + width, collapsed.size());

        // Words the library holds: filed under their book when they have none, nothing else.
        std::vector<const ImportedLookup*> pending;
        for (std::size_t i = position; i < end; ++i) {
            const auto& lookup = collapsed[i];
            Word* word = nullptr;
            try {
                word = store.savedWord(lookup.word);
            } catch (const ModelContext::Failure&) {
                word = nullptr; // asked of the dictionary instead
            }
            if (!word) {
                pending.push_back(&lookup);
                continue;
            }
            if (!word->bookID()) {
                try {
                    if (Book* book = bookFor(lookup)) store.assign({word}, book, store.clock());
                } catch (...) {
                    discardPendingInserts(store.context());
                    throw;
                }
            }
            ++summary.alreadyHad;
            report(lookup.word);
        }
        position = end;

        std::vector<std::optional<DictionaryEntry>> entries(pending.size());
        std::vector<bool> cutShort(pending.size(), false);
        if (!pending.empty()) {
            LookUpBatch batch(pending, client, stop);
            for (std::size_t received = 0; received < pending.size(); ++received) {
                auto result = batch.next();
                entries[result.position] = std::move(result.entry);
                cutShort[result.position] = result.cutShort;
                if (!result.cutShort) report(pending[result.position]->word);
            }
        }

        // Saved in batch order, each word whole in its own save.
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const auto& lookup = *pending[i];
            if (!entries[i]) {
                if (!cutShort[i]) ++summary.notFound;
                continue;
            }
            const auto& entry = *entries[i];
            try {
                Book* book = bookFor(lookup);
                auto index = ContextualSensePicker::index(entry.senses, lookup.sentence, entry.headword);
                std::unique_ptr<ReadingContext> reading;
                if (lookup.sentence) {
                    reading = std::make_unique<ReadingContext>(
                        *lookup.sentence, book ? std::optional<std::string>(book->title()) : std::nullopt,
                        std::nullopt, lookup.lookedUpAt.value_or(now));
                }
                auto outcome = store.save(entry, index, std::move(reading), LearningLanguage::english,
                                          lookup.lookedUpAt.value_or(now), store.clock());
                if (book) store.assign({outcome.word}, book, store.clock());
                if (outcome.isNewWord) {
                    ++summary.imported;
                    auto cards = outcome.word->studiedCards();
                    newCards.insert(newCards.end(), cards.begin(), cards.end());
                } else {
                    ++summary.alreadyHad;
                }
            } catch (...) {
                discardPendingInserts(store.context());
                throw;
            }
        }
        if (staged != newCards.size()) {
            stage();
            store.commit(store.clock());
        }
    }

    stage();
    SyncJournal::record(store.context(), store.clock());
    store.context().save();
    summary.categories = static_cast<int>(titles.size());
    summary.days = ReviewStaging::days(static_cast<int>(newCards.size()), dailyGoal);
    return summary;
}

} // namespace quillmere
