/*
 * Runs complete e-reader imports through EReaderIngest::run into a real store, once in memory and
 * once on disk, with a fake dictionary whose answer depends on how a word is spelt. The fixture's
 * ingest() passes the look-ups in and records the summary, the progress reports and the number of
 * cancellation polls. The tests then read the library back, often through a new context so that
 * they see what was saved and not what is merely pending. The failure tests plant a change in the
 * shared context that breaks a unique key, so the next save made by the run throws.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "QuillmereCore/BookTitleNormaliser.hpp"
#include "QuillmereCore/SyncIdentity.hpp"
#include "QuillmereData/EReaderIngest.hpp"
#include "StoreFixtures.hpp"

using namespace storetest;
using namespace std::chrono_literals;

namespace {

// Found words give two senses; "missing…" words are not found, "broken…" ones fail on the network, "slow…"
// ones wait until cancelled, and a word's delay (if any) is slept first.
class FakeClient : public DictionaryClient {
  public:
    // Workers read both maps without taking the lock, so fill them before a run starts and leave
    // them alone until it ends.
    std::map<std::string, std::chrono::milliseconds> delays;
    std::map<std::string, std::string> headwords; // word → the dictionary's headword
    // Guards the counters and the thread set below. They are mutable because lookup() is const yet
    // has to record its calls from several threads.
    mutable std::mutex mutex;
    mutable int calls = 0;
    mutable int inFlight = 0, mostInFlight = 0;
    mutable std::set<std::thread::id> threads;

    DictionaryEntry lookup(std::string_view word) const override {
        const std::string w(word);
        {
            // The lock covers the bookkeeping alone. Held through the sleeps below, it would let
            // one look-up run at a time and mostInFlight could never pass 1.
            std::lock_guard lock(mutex);
            ++calls;
            threads.insert(std::this_thread::get_id());
            mostInFlight = std::max(mostInFlight, ++inFlight);
        }
        // Lowers inFlight on every way out, including the throws below; otherwise a failed look-up
        // would count as running for ever and inflate mostInFlight.
        struct Leave {
            const FakeClient* c;
            ~Leave() {
                std::lock_guard lock(c->mutex);
                --c->inFlight;
            }
        } leave{this};
        if (auto d = delays.find(w); d != delays.end()) std::this_thread::sleep_for(d->second);
        if (w.rfind("slow", 0) == 0) {
            // Ends only through the stop token that is current on this thread, so a test that uses
            // a "slow" word must request a stop or it hangs.
            while (!Cancellation::current().stop_requested())
                std::this_thread::sleep_for(1ms);
            throw DictionaryError::transport("cancelled");
        }
        if (w.rfind("missing", 0) == 0) throw DictionaryError::notFound(w);
        if (w.rfind("broken", 0) == 0) throw DictionaryError::transport("offline");
        DictionaryEntry e;
        auto h = headwords.find(w);
        // Without an override the headword is the word's own key, so "Word3" and "word3" lead to
        // the same entry. An override makes an inflected form point at another word, as "running"
        // does to "run".
        e.headword = h != headwords.end() ? h->second : SyncIdentity::word(w);
        e.isRanked = true;
        // The two definitions differ in their wording so that a sentence can favour one of them:
        // "quiet room" occurs in the verb's alone.
        e.senses.push_back(
            {"", "noun", "a kind of " + e.headword + " used at sea", std::nullopt, {}, {}, std::nullopt});
        e.senses.push_back(
            {"", "verb", "to " + e.headword + " in a quiet room", std::nullopt, {}, {}, std::nullopt});
        return e;
    }
};

// The book comes before the sentence here, while ImportedLookup is filled with the sentence first;
// both are optional strings, so swapped arguments still compile.
ImportedLookup lookup(std::string word, std::optional<std::string> book = {},
                      std::optional<std::string> sentence = {}, std::optional<Date> at = {}) {
    return {std::move(word), std::move(sentence), std::move(book), std::string("Jane Doe"), at};
}

const Calendar utc("UTC");
const Date importTime = Date::fromSecondsSince1970(1'700'000'000); // 2023-11-14 22:13:20 UTC

// What one run gave back. cancelChecks counts how often the run asked whether to stop, which shows
// how many batches it began or was about to begin.
struct Outcome {
    EReaderIngest::Summary summary;
    std::vector<EReaderIngest::Progress> progress;
    int cancelChecks = 0;
};

// The parameter is true for the in-memory store and false for the one on disk.
class Ingest : public ::testing::TestWithParam<bool> {
  protected:
    // Declaration order matters: the container is built from the folder and the queue, the context
    // belongs to the container and the store refers to the context. Destruction in reverse order
    // keeps each alive while something still uses it.
    TemporaryFolder folder;
    MainQueue queue;
    ModelContainer container = GetParam() ? memoryContainer(queue.executor())
                                          : diskContainer(folder.path / "Test.store", queue.executor());
    ModelContext& context = container.mainContext();
    QuillmereStore store{context};
    FakeClient client;

    // cancelAt receives the number of the poll, counted from 1, and an empty one never cancels.
    // also runs after the report has been recorded. If the run throws, the exception passes
    // straight through and the Outcome is lost, so failure tests have to inspect the library
    // instead.
    Outcome ingest(const std::vector<ImportedLookup>& lookups, int dailyGoal = 10, int concurrency = 4,
                   std::function<bool(int)> cancelAt = {}, std::stop_token stop = {},
                   std::function<void(const EReaderIngest::Progress&)> also = {}) {
        Outcome r;
        r.summary = EReaderIngest::run(
            lookups, store, client, dailyGoal, importTime, utc, concurrency, stop,
            [&] { return cancelAt ? cancelAt(++r.cancelChecks) : (++r.cancelChecks, false); },
            [&](const EReaderIngest::Progress& p) {
                r.progress.push_back(p);
                if (also) also(p);
            });
        return r;
    }
    // Expects a key that is already normalised, and returns null when no such word is in the
    // context.
    Word* word(const std::string& key) {
        auto mine = context.fetch(FetchDescriptor<Word>{Word::Key::normalized == key});
        return mine.empty() ? nullptr : mine.front();
    }
};

INSTANTIATE_TEST_SUITE_P(Stores, Ingest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InMemory" : "OnDisk"; });

// A reader's export: three books, words looked up again in other case, with a full stop, or decomposed.
std::vector<ImportedLookup> readerExport() {
    std::vector<ImportedLookup> out;
    const char* books[] = {"Moby-Dick; or, The Whale", "PERSUASION", "The Odyssey (Penguin Classics)"};
    // The index modulo 100 makes words from the second hundred on repeat earlier ones: i = 3 gives
    // "Word3" and i = 103 gives "word3", i = 5 gives "word5." and i = 105 gives "word5". Dates run
    // from 210 days before the import up to one day before it.
    for (int i = 0; i < 210; ++i) {
        const int book = i % 3;
        std::string word = "word" + std::to_string(i % 100);
        if (i % 29 == 0) word = "missing" + std::to_string(i);
        // Comes after the "missing" rule and overrides it where both apply: i = 0 ends as
        // "broken0".
        if (i % 31 == 0) word = "broken" + std::to_string(i);
        // Replaces the first letter whatever it is, so i = 31 becomes "Wroken31" and i = 87
        // "Wissing87". Neither matches a failing prefix any longer, and the fake client finds
        // both.
        if (i % 7 == 3) word[0] = 'W';
        if (i % 11 == 5) word += ".";
        out.push_back(lookup(word, std::string(books[book]), "He saw the " + word + " at dawn.",
                             importTime - 86400.0 * (210 - i)));
    }
    // This and the next entry are one word, decomposed in lower case and composed in upper case.
    // The first one wins, so its book and sentence are the ones expected later.
    out.push_back(lookup("cafe\u0301", std::string(books[1]), "A small café by the sea."));
    out.push_back(lookup("CAF\u00C9", std::string(books[2])));
    out.push_back(lookup("lantern", std::nullopt, "A lantern swung in the dark."));
    return out;
}

// Everything the library holds, in a stable order, without identifiers.
std::string dump(ModelContext& context) {
    std::ostringstream out;
    for (auto* w : context.fetch(FetchDescriptor<Word>{std::nullopt, {{Word::Key::normalized}}})) {
        out << w->normalized() << '|' << w->headword() << '|' << (w->book() ? w->book()->title() : "-") << '|'
            << w->lookupCount() << '|' << w->createdAt().secondsSinceReferenceDate() << '\n';
        for (auto* s : w->orderedSenses()) {
            out << "  " << s->order() << s->isStudied() << s->definition() << '\n';
            for (auto* c : s->cards())
                out << "    card " << c->typeRaw() << ' ' << c->due().secondsSinceReferenceDate() << '\n';
        }
        // Sorts the sentences, so the order in which a store returns them cannot make two equal
        // libraries differ, and keeps duplicates, so a sentence saved twice still shows.
        std::multiset<std::string> sentences;
        for (auto* r : w->contexts())
            sentences.insert(r->sentence() + "@" + r->source().value_or("-"));
        for (const auto& s : sentences)
            out << "  ctx " << s << '\n';
    }
    for (auto* b : context.fetch(FetchDescriptor<Book>{std::nullopt, {{Book::Key::title}}}))
        out << "book " << b->title() << '|' << b->author().value_or("-") << '|' << b->colourName() << '\n';
    return out.str();
}

} // namespace

TEST_P(Ingest, AReadersExportIsMergedWordByWordAndTwoRunsAgree) {
    const auto lookups = readerExport();
    const auto collapsed = EReaderIngest::collapse(lookups);
    auto r = ingest(lookups, 20, 6);

    // There is one report for each distinct word, found or not, and done counts up by one whatever
    // order the look-ups finish in.
    ASSERT_EQ(r.progress.size(), collapsed.size());
    for (std::size_t i = 0; i < r.progress.size(); ++i) {
        EXPECT_EQ(r.progress[i].done, static_cast<int>(i) + 1);
        EXPECT_EQ(r.progress[i].total, static_cast<int>(collapsed.size()));
    }
    // Network failures count as not found too. The prefixes can be tested on the collapsed list
    // because it keeps the spelling of each first look-up.
    int missing = 0;
    for (const auto& l : collapsed)
        missing += l.word.rfind("missing", 0) == 0 || l.word.rfind("broken", 0) == 0;
    EXPECT_EQ(r.summary.notFound, missing);
    EXPECT_EQ(r.summary.alreadyHad, 0);
    EXPECT_EQ(r.summary.imported, static_cast<int>(collapsed.size()) - missing);
    EXPECT_EQ(r.summary.categories, 3);
    // Rounds up: 100 words at 20 a day take 5 days, 101 take 6.
    EXPECT_EQ(r.summary.days, (r.summary.imported + 19) / 20);
    // Only an upper bound can be checked, since how many look-ups really overlap depends on thread
    // scheduling.
    EXPECT_LE(client.mostInFlight, 6);
    EXPECT_EQ(store.savedWordCount(), r.summary.imported);
    EXPECT_EQ(context.fetchCount(FetchDescriptor<Book>{}), 3);
    EXPECT_FALSE(context.hasChanges());

    auto* cafe = word(SyncIdentity::word("café"));
    ASSERT_NE(cafe, nullptr);
    const auto persuasion = BookTitleNormaliser::clean(std::string("PERSUASION"));
    EXPECT_EQ(cafe->book()->title(), persuasion);
    ASSERT_EQ(cafe->contexts().size(), 1u);
    EXPECT_EQ(cafe->contexts()[0]->source(), persuasion);
    EXPECT_EQ(cafe->contexts()[0]->createdAt(), importTime); // no date: the import time
    EXPECT_EQ(cafe->lastLookedUpAt(), importTime);
    auto* lantern = word("lantern"); // a sentence without a book
    ASSERT_NE(lantern, nullptr);
    EXPECT_EQ(lantern->book(), nullptr);
    ASSERT_EQ(lantern->contexts().size(), 1u);
    EXPECT_EQ(lantern->contexts()[0]->source(), std::nullopt);

    // Cards are spread 20 a day from the import; the first day's are due at the import time itself.
    std::map<double, int> perDay;
    // Groups the cards by due time. The map is sorted, so begin() is the earliest day. A new word
    // starts with one card, which is why the number of days here must equal the summary's.
    for (auto* card : context.fetch(FetchDescriptor<Card>{}))
        ++perDay[card->due().secondsSinceReferenceDate()];
    EXPECT_EQ(perDay.begin()->first, importTime.secondsSinceReferenceDate());
    for (const auto& [due, count] : perDay)
        EXPECT_LE(count, 20);
    EXPECT_EQ(static_cast<int>(perDay.size()), r.summary.days);

    // The same inputs through another store, one look-up at a time, end in the same library.
    ModelContainer second = memoryContainer();
    QuillmereStore secondStore(second.mainContext());
    // A width of 1 removes all overlap between look-ups. An equal result shows that the library
    // depends on the order of the list and not on which look-up finishes first.
    auto again = EReaderIngest::run(lookups, secondStore, client, 20, importTime, utc, 1);
    EXPECT_EQ(again, r.summary);
    // New contexts read what was saved, and both must stay alive while dump() walks the models
    // they own.
    auto mine = container.newContext();
    auto theirs = second.newContext();
    EXPECT_EQ(dump(*mine), dump(*theirs));

    // A second import of the same export finds every word (in memory only: the file adds nothing here).
    if (!GetParam()) return;
    // Failing words are looked up and fail again, so they stay out of alreadyHad. No word gains a
    // book, hence no categories.
    auto repeat = ingest(lookups, 20, 6);
    EXPECT_EQ(repeat.summary.imported, 0);
    EXPECT_EQ(repeat.summary.alreadyHad, r.summary.imported);
    EXPECT_EQ(repeat.summary.categories, 0);
}

TEST_P(Ingest, BatchesCancellationAndStaging) {
    std::vector<ImportedLookup> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(lookup("term" + std::to_string(i)));
    struct Case {
        const char* name;
        std::vector<ImportedLookup> lookups;
        // The concurrency is also the batch size, and cancellation is polled once before each
        // batch: ten words at width four make batches of 4, 4 and 2, so three polls. A width of 0
        // works as 1, which gives two polls for the two distinct words of that row. A daily goal
        // of 0 puts every card on the first day.
        int concurrency, dailyGoal;
        std::function<bool(int)> cancelAt;
        int checks, imported, days;
        std::vector<int> perDay; // cards due each day from the import
    } cases[] = {
        {"empty", {}, 4, 10, {}, 0, 0, 0, {}},
        {"cancelled at once", ten, 4, 10, [](int) { return true; }, 1, 0, 0, {}},
        {"ten in batches of four", ten, 4, 10, {}, 3, 10, 1, {10}},
        {"width at least one", {lookup("x1"), lookup("X1."), lookup("x2")}, 0, 2, {}, 2, 2, 1, {2}},
        {"cancelled after one batch", ten, 4, 3, [](int n) { return n == 2; }, 2, 4, 2, {3, 1}},
        {"three at two a day", {lookup("y1"), lookup("y2"), lookup("y3")}, 6, 2, {}, 1, 3, 2, {2, 1}},
        {"no daily goal",
         {lookup("z1"), lookup("z2"), lookup("z3"), lookup("z4"), lookup("z5")},
         6,
         0,
         {},
         1,
         5,
         1,
         {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the library between cases. Otherwise "term0" would be a known word in the later
        // ones, and old cards would be counted in perDay.
        for (auto* w : context.fetch(FetchDescriptor<Word>{}))
            context.remove(*w);
        store.commit(importTime);
        auto r = ingest(c.lookups, c.dailyGoal, c.concurrency, c.cancelAt);
        EXPECT_EQ(r.cancelChecks, c.checks);
        EXPECT_EQ(r.summary.imported, c.imported);
        EXPECT_EQ(r.summary.days, c.days);
        // Holds because none of these words fails or is already known, so reports and imported
        // words match one to one.
        EXPECT_EQ(static_cast<int>(r.progress.size()), c.imported);
        std::map<double, int> perDay;
        auto fresh = container.newContext(); // kept: it owns the cards read
        for (auto* card : fresh->fetch(FetchDescriptor<Card>{}))
            ++perDay[card->due().secondsSinceReferenceDate()];
        std::vector<int> counts;
        for (const auto& [due, n] : perDay)
            counts.push_back(n);
        EXPECT_EQ(counts, c.perDay);
        if (!perDay.empty()) {
            EXPECT_EQ(perDay.begin()->first, importTime.secondsSinceReferenceDate());
        }
        if (perDay.size() > 1) {
            // Later days begin at midnight and not 24 hours after the import: with the import at
            // 22:13:20 on 14 November, the second day's cards are due at 00:00 on the 15th, less
            // than two hours later.
            EXPECT_EQ(std::next(perDay.begin())->first,
                      utc.startOfDay(importTime + 86400).secondsSinceReferenceDate());
        }
    }
}

TEST_P(Ingest, KnownWordsAreOnlyFiledAndHeadwordsOfSavedWordsCountAsKnown) {
    auto* filed = addWord(context, "filed");
    auto* loose = addWord(context, "loose");
    auto* base = addWord(context, "run");
    auto* shelf = context.insert(std::make_unique<Book>("Shelf", std::nullopt, BookColour::clay, at(0)));
    filed->setBook(shelf);
    store.commit(at(1));
    // The word "running" is not saved itself, but its entry leads to "run", which is; the look-up
    // must therefore update "run" and not create a word.
    client.headwords["running"] = "run";
    client.headwords["ellipsis"] = "..."; // an entry naming no word is not found
    auto r = ingest({lookup("Filed", std::string("Other Book")),
                     lookup("loose", std::string("  the new book.txt")),
                     lookup("running", std::string("Third Book"), std::string("She was running late.")),
                     lookup("broken1"), lookup("missing1"), lookup("ellipsis")});
    // The fields are imported, already had, not found, categories and days. Filed, loose and
    // running are the three known words; broken1, missing1 and ellipsis are the three not found.
    // Two words gain a book, loose and run, while filed stays on its shelf.
    EXPECT_EQ(r.summary, (EReaderIngest::Summary{0, 3, 3, 2, 0}));
    EXPECT_EQ(filed->book(), shelf);
    ASSERT_NE(loose->book(), nullptr);
    EXPECT_EQ(base->book()->title(), "Third Book");
    // Reaching a saved word through its headword counts as a further look-up and keeps the
    // sentence. The word known by its own key stays at 1 below.
    EXPECT_EQ(base->lookupCount(), 2);
    EXPECT_EQ(base->contexts().size(), 1u);
    EXPECT_EQ(filed->lookupCount(), 1);
    EXPECT_EQ(r.progress.size(), 6u);
    EXPECT_EQ(store.savedWordCount(), 3);
}

TEST_P(Ingest, ProgressFollowsFinishingOrderButWordsAreSavedInBatchOrder) {
    // Both words share one batch of two, so the delay makes "second" finish before "first"
    // although it stands later in the list.
    client.delays["first"] = 150ms;
    // Needs no lock, because the reports arrive on the thread that called ingest().
    std::set<std::thread::id> reportedOn;
    auto r = ingest({lookup("first"), lookup("second")}, 10, 2, {}, {},
                    [&](const EReaderIngest::Progress&) { reportedOn.insert(std::this_thread::get_id()); });
    // Looked up on workers; reported and applied on the store's own thread.
    EXPECT_EQ(client.threads.size(), 2u);
    EXPECT_EQ(client.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(reportedOn, std::set{std::this_thread::get_id()});
    ASSERT_EQ(r.progress.size(), 2u);
    EXPECT_EQ(r.progress[0], (EReaderIngest::Progress{1, 2, "second"}));
    EXPECT_EQ(r.progress[1], (EReaderIngest::Progress{2, 2, "first"}));
    auto words = context.fetch(FetchDescriptor<Word>{});
    ASSERT_EQ(words.size(), 2u);
    // Row numbers show the order of insertion, so the smaller one belongs to the word saved first.
    EXPECT_LT(word("first")->persistentModelID().row, word("second")->persistentModelID().row);
}

TEST_P(Ingest, AStopRequestCutsTheBatchShortAndKeepsWhatWasSaved) {
    std::stop_source stop;
    // Batch one saves two words; in batch two, "slow" waits until the stop that a batch-mate's progress
    // sends.
    auto r = ingest({lookup("early1"), lookup("early2"), lookup("slow"), lookup("late")}, 10, 2, {},
                    stop.get_token(), [&](const EReaderIngest::Progress& p) {
                        if (p.word == "late") stop.request_stop();
                    });
    // The interrupted "slow" is neither imported nor counted as not found, and it gives no
    // progress report. Its batch-mate "late" had already finished and is still saved, which makes
    // three words.
    EXPECT_EQ(r.summary, (EReaderIngest::Summary{3, 0, 0, 0, 1}));
    EXPECT_EQ(r.cancelChecks, 2);
    EXPECT_EQ(r.progress.size(), 3u);
    EXPECT_EQ(word("slow"), nullptr);
    EXPECT_NE(word("late"), nullptr);
    EXPECT_EQ(container.newContext()->fetchCount(FetchDescriptor<Word>{}), 3);
    EXPECT_FALSE(context.hasChanges());
}

TEST_P(Ingest, AFailedSaveEndsTheRunAndLeavesEarlierWordsWholeAndNothingPending) {
    auto* a = addWord(context, "held-a");
    auto* b = addWord(context, "held-b");
    store.commit(at(1));
    // Copied before the run, because the progress callback sets this key on another sense to break
    // uniqueness.
    const std::string taken = b->orderedSenses()[0]->uuid();
    auto* sense = a->orderedSenses()[0];
    try {
        // After batch one, a change that cannot be saved (a sense's key already held) waits in the context.
        ingest({lookup("one"), lookup("two"), lookup("three")}, 1, 2, {}, {},
               [&](const EReaderIngest::Progress& p) {
                   if (p.word == "three") sense->setUUID(taken);
               });
        FAIL() << "the run should end with the save's failure";
    } catch (const ModelContext::Failure& failure) {
        EXPECT_EQ(failure.kind, ModelContext::Failure::Kind::constraint);
    }
    // Nothing of "three" may stay behind in the context, or a later save would bring in a word
    // from a run that had failed.
    EXPECT_TRUE(context.insertedModels().empty());
    auto fresh = container.newContext();
    EXPECT_EQ(fresh->fetchCount(FetchDescriptor<Word>{}), 4);
    for (const char* key : {"one", "two"}) {
        // at(0) throws if the word is absent, so a lost word fails the test instead of reading
        // past the end.
        auto* w = fresh->fetch(FetchDescriptor<Word>{Word::Key::normalized == std::string(key)}).at(0);
        EXPECT_EQ(w->senses().size(), 2u);
        EXPECT_EQ(w->studiedCards().size(), 1u);
    }
    // Staged before the failure: one a day.
    std::set<double> dues;
    // The date filter leaves out the cards of the two held words. With a goal of one a day, "one"
    // and "two" must fall on two different due times.
    for (auto* c : fresh->fetch(FetchDescriptor<Card>{Card::Key::createdAt > at(10)}))
        dues.insert(c->due().secondsSinceReferenceDate());
    EXPECT_EQ(dues.size(), 2u);
    EXPECT_EQ(fresh->fetchCount(FetchDescriptor<Word>{Word::Key::normalized == std::string("three")}), 0);
}

TEST_P(Ingest, AFailedSaveOfAKnownWordKeepsItsUpdateWholeForTheNextSave) {
    auto* a = addWord(context, "held-a");
    auto* b = addWord(context, "held-b");
    auto* run = addWord(context, "run", 2);
    context.remove(*run->orderedSenses()[1]->cards().at(0)); // the second sense is not studied: no card
    store.commit(at(1));
    client.headwords["running"] = "run";
    auto* sense = a->orderedSenses()[0];
    // Kept so that the sense can get its own key back, which clears the conflict and lets the
    // waiting update be saved.
    const std::string own = sense->uuid();
    sense->setUUID(b->orderedSenses()[0]->uuid()); // a change that cannot be saved waits in the context
    // The sentence fits the second sense, which the save makes studied and gives a card.
    EXPECT_THROW(
        ingest({lookup("running", std::nullopt, std::string("They kept running around the quiet room."))}),
        ModelContext::Failure);
    sense->setUUID(own);
    // Saves what the failed run left pending. The look-up must appear exactly once: the count goes
    // to 2, with one sentence and one card for each sense.
    store.commit(at(2));
    auto fresh = container.newContext();
    auto* saved = fresh->fetch(FetchDescriptor<Word>{Word::Key::normalized == std::string("run")}).at(0);
    EXPECT_EQ(saved->lookupCount(), 2);
    EXPECT_EQ(saved->contexts().size(), 1u);
    for (auto* s : saved->orderedSenses()) {
        SCOPED_TRACE(s->order());
        EXPECT_TRUE(s->isStudied());
        EXPECT_EQ(s->cards().size(), 1u);
    }
}

TEST_P(Ingest, AFailedFirstOperationLeavesTheLibraryAndItsTombstonesAsTheyWere) {
    auto* a = addWord(context, "held-a");
    auto* b = addWord(context, "held-b");
    addWord(context, "loose");
    auto* gone = addWord(context, "three");
    store.commit(at(1));
    store.delete_(*gone); // its tombstones wait for the next sync
    auto* sense = a->orderedSenses()[0];
    const std::string own = sense->uuid(), taken = b->orderedSenses()[0]->uuid();
    // Pairs each key with its deletion time, so a tombstone removed and made again with a new date
    // would also be noticed.
    auto tombstones = [](ModelContext& c) {
        std::set<std::pair<std::string, double>> out;
        for (auto* t : c.fetch(FetchDescriptor<PendingDeletion>{}))
            out.emplace(t->key(), t->deletedAt().secondsSinceReferenceDate());
        return out;
    };
    struct Case {
        const char* name;
        ImportedLookup lookup;
    } cases[] = {
        {"filing a known word under a new book", lookup("loose", std::string("New Book"))},
        {"saving a deleted word anew", lookup("three", std::nullopt, std::string("Three of them came."))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the conflicting key is set. The temporary context lives until the end of
        // the full statement, long enough for dump() to read the models it owns.
        const auto library = dump(*container.newContext());
        const auto kept = tombstones(*container.newContext());
        ASSERT_EQ(kept.size(), 3u);
        sense->setUUID(taken); // a change that cannot be saved waits in the context
        EXPECT_THROW(ingest({c.lookup}), ModelContext::Failure);
        sense->setUUID(own);
        // With the key restored, this commit would write anything the failed run had left in the
        // context, such as the new book, and the comparisons below would show it.
        store.commit(at(2));
        auto fresh = container.newContext();
        EXPECT_EQ(dump(*fresh), library);
        EXPECT_EQ(tombstones(*fresh), kept);
    }
}
