/*
 * Checks the cached list of looked-up words from three sides: the static read that builds entries
 * from a context, the static search through definitions, and the live object that rereads after
 * saves. In the live tests a read is split in two: a pass, which the fixture holds until the test
 * runs it, and the result it posts to the main queue. Nothing reaches the list until both have
 * run, so the tests stop between the steps and count held passes. Saves also report through that
 * queue, so it is drained before a test looks at their effect.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unicode/locid.h>

#include <memory>

#include "LiveCacheFixtures.hpp"
#include "QuillmereData/LibraryWords.hpp"
#include "StatisticsFixtures.hpp"

using namespace stattest;
using Entry = LibraryWords::Entry;

namespace {

// Sets ICU's default locale for one test and puts the previous one back.
class DefaultLocale {
  public:
    explicit DefaultLocale(const char* name) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~DefaultLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previous_, status);
    }

  private:
    // The default initialiser runs before the constructor's body, so this holds the locale from
    // before the change. Filled in after setDefault, it would put back the test's own locale.
    icu::Locale previous_ = icu::Locale::getDefault();
};

// The context owns the word and the returned pointer only borrows it. Nothing is saved here, so a
// test can add several words and save them together.
Word* addLookedUpWord(ModelContext& context, const std::string& key, const std::string& headword,
                      Date lookedUp, Book* book = nullptr) {
    auto* word = context.insert(
        std::make_unique<Word>(key, headword, std::nullopt, std::nullopt, std::nullopt, lookedUp));
    if (book) word->setBook(book);
    return word;
}

// A null word leaves the sense without one, which the search test uses for its orphan. Order
// matters only where a word gets several senses.
Sense* addSense(ModelContext& context, Word* word, const std::string& definition, int order = 0) {
    auto* sense =
        context.insert(std::make_unique<Sense>("noun", definition, std::nullopt, std::vector<std::string>{},
                                               std::vector<std::string>{}, std::nullopt, order, true));
    if (word) sense->setWord(word);
    return sense;
}

std::vector<std::string> keysOf(const std::vector<Entry>& entries) {
    std::vector<std::string> keys;
    for (const auto& entry : entries)
        keys.push_back(entry.normalized);
    return keys;
}

// Months are cut in the calendar's zone, not in UTC. Jetty's time, 03:00 UTC on 1 March, is 22:00
// on 29 February in New York, so it belongs to February.
TEST(LibraryWordsRead, RowsComeNewestFirstInMonthsOfTheCalendarsZone) {
    // Month titles are worded in ICU's default locale, so it is fixed before the read; otherwise
    // the expected titles would depend on the machine.
    DefaultLocale english("en_US");
    livetest::MainQueue queue;
    ModelContainer container = memoryContainer(queue.executor());
    auto& context = container.mainContext();
    auto* book = addBook(context, "Harbour Tales");
    // New York: the last moment of February is 2024-03-01T04:59:59Z.
    addLookedUpWord(context, "jetty", "Jetty", utc(2024, 3, 1, 3));
    addLookedUpWord(context, "harbour", "Harbour", utc(2024, 3, 31, 23), book)->setLanguageCode("fr");
    addLookedUpWord(context, "quay", "Quay", utc(2024, 4, 1, 12));
    addLookedUpWord(context, "école", "ÀÉÎ Straße École", utc(2024, 3, 15));
    // Equal times keep the store's order, not the names' order.
    addLookedUpWord(context, "tie-b", "tie b", utc(2024, 3, 10));
    addLookedUpWord(context, "tie-a", "tie a", utc(2024, 3, 10));
    context.save();

    auto entries = LibraryWords::read(context, Calendar("America/New_York"));
    EXPECT_EQ(keysOf(entries),
              (std::vector<std::string>{"quay", "harbour", "école", "tie-b", "tie-a", "jetty"}));

    // Each month is given as its first local midnight in UTC. New York moves its clocks on 10
    // March 2024, so February and March start at 05:00 UTC but April at 04:00.
    struct Month {
        std::string key;
        Date month;
        std::string title;
    };
    for (const auto& [key, month, title] : std::vector<Month>{
             {"quay", utc(2024, 4, 1, 4), "April 2024"},
             {"harbour", utc(2024, 3, 1, 5), "March 2024"},
             {"école", utc(2024, 3, 1, 5), "March 2024"},
             {"jetty", utc(2024, 2, 1, 5), "February 2024"},
         }) {
        auto entry =
            std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.normalized == key; });
        // Stops the test before the lines below would dereference the end iterator.
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->month, month) << key;
        EXPECT_EQ(entry->monthTitle, title) << key;
    }

    const auto& harbour = entries[1];
    EXPECT_EQ(
        harbour.id,
        context.fetch<Word>({Word::Key::normalized == std::string("harbour")}).front()->persistentModelID());
    EXPECT_EQ(harbour.lastLookedUpAt, utc(2024, 3, 31, 23));
    EXPECT_EQ(harbour.shelf, (LibraryWords::Shelf{book->uuid(), "Harbour Tales"}));
    EXPECT_EQ(harbour.language(), LearningLanguage::french);
    EXPECT_EQ(entries[0].shelf, std::nullopt);
    // Quay was stored without a language code, and a missing code reads as English.
    EXPECT_EQ(entries[0].language(), LearningLanguage::english);
    // The search key is lower-cased only: accents stay, and ß is not turned into ss as full case
    // folding would do.
    EXPECT_EQ(entries[2].searchKey, "àéî straße école");
}

// The search matches whole characters in lower-cased definitions and returns the ids of the owning
// words. It treats composed and decomposed accents as equal, so comparing bytes would not be
// enough.
TEST(LibraryWordsSearch, FindsWordsWhoseLowerCasedDefinitionHoldsTheText) {
    livetest::MainQueue queue;
    ModelContainer container = memoryContainer(queue.executor());
    auto& context = container.mainContext();
    auto id = [](Word* word) { return word->persistentModelID(); };
    auto* harbour = addLookedUpWord(context, "harbour", "harbour", at(0));
    addSense(context, harbour, "A Sheltered Harbour");
    // Both senses hold \"harbour\", yet the word is expected once, since the result is a set of
    // word ids.
    auto* twice = addLookedUpWord(context, "mole", "mole", at(0));
    addSense(context, twice, "a harbour wall", 0);
    addSense(context, twice, "the harbour's arm", 1);
    auto* composed = addLookedUpWord(context, "bistro", "bistro", at(0));
    addSense(context, composed, "a small café");
    auto* decomposed = addLookedUpWord(context, "tavern", "tavern", at(0));
    // Here é is written as e plus a combining accent. The bytes of \"cafe\" do occur in this
    // definition, but the match would end inside a character, so \"cafe\" must not find it.
    addSense(context, decomposed, "an old cafe\u0301 bar");
    auto* circled = addLookedUpWord(context, "ring", "ring", at(0));
    // U+20DD draws a circle round the x, and the pair has no single-code-point form. Normalising
    // the text therefore cannot keep a bare \"x\" from matching; only a check of character
    // boundaries can.
    addSense(context, circled, "an x\u20DD mark");
    addSense(context, nullptr, "an orphan harbour"); // no word, adds nothing
    // The search is handed the container rather than this context, so the words are saved before
    // it runs.
    context.save();

    struct Case {
        std::string text;
        std::unordered_set<PersistentID> found;
    };
    // The text is used as given: \"Harbour\" finds nothing because only the definitions are
    // lower-cased, so a caller has to lower its text first. Empty text finds no word rather than
    // every word.
    const std::vector<Case> cases{
        {"harbour", {id(harbour), id(twice)}},
        {"sheltered harbour", {id(harbour)}},
        {"Harbour", {}}, // a lower-cased definition holds no capitals
        {"", {}},
        {"cafe", {}}, // accents count
        {"café", {id(composed), id(decomposed)}},
        {"cafe\u0301", {id(composed), id(decomposed)}},
        {"x", {}}, // half a character is not held
        {"x\u20DD", {id(circled)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryWords::words(c.text, container), c.found) << c.text;
}

// Members are destroyed in reverse order, so the list, declared last, goes first, while the
// container, the queue and the held passes it was wired to still exist.
class LiveWords : public ::testing::Test {
  protected:
    TemporaryFolder folder;
    livetest::MainQueue queue;
    ModelContainer container = memoryContainer(queue.executor());
    ModelContext& context = container.mainContext();
    livetest::HeldPasses<int> held;
    int told = 0;
    std::unique_ptr<LibraryWords> words = makeWords();

    // The pass runner and the observer are set before any attach, so the very first read is
    // already held and counted. There is one kind of pass here, so each gets the same tag, 0.
    std::unique_ptr<LibraryWords> makeWords() {
        auto made = std::make_unique<LibraryWords>();
        made->setPassRunner(
            [this](std::function<void()> pass) { held.passes.emplace_back(0, std::move(pass)); });
        made->addObserver([this] { ++told; });
        return made;
    }
    void settle() { held.settle(queue); }
    // The drain delivers the save event to the list. A read that this starts is only held, so the
    // caller can check whether one was asked for.
    void saveAWord(const std::string& key) {
        addLookedUpWord(context, key, key, at(100));
        context.save();
        queue.drain();
    }
};

// A viewer is present throughout, so a save that made the list stale would show at once as a held
// pass. The edits cover a sense, a new card, a changed card and a recorded search.
TEST_F(LiveWords, SavesOfOtherModelsNeverReloadTheList) {
    auto* word = addLookedUpWord(context, "harbour", "harbour", at(0));
    auto* sense = addSense(context, word, "a harbour");
    context.save();
    words->appeared();
    words->attach(container);
    settle();
    ASSERT_EQ(keysOf(*words->entries()), std::vector<std::string>{"harbour"});

    sense->setDefinition("a sheltered harbour");
    context.save();
    auto* card = context.insert(std::make_unique<Card>(CardType::recognition, sense, nullptr, at(0)));
    context.save();
    card->setDue(at(50));
    context.save();
    QuillmereStore(context).recordSearch("quay", LearningLanguage::english, at(60));
    queue.drain();
    EXPECT_TRUE(held.passes.empty());

    // Shows that the list is still listening; without this, a list deaf to all saves would pass
    // the check above.
    saveAWord("quay");
    EXPECT_EQ(held.passes.size(), 1u);
}

TEST_F(LiveWords, WithNobodyLookingASaveOnlyMarksTheListStale) {
    words->attach(container);
    settle();
    // Attaching reads even with no viewer, and an empty library gives an empty list, which differs
    // from the missing value of a list never read.
    ASSERT_TRUE(words->entries());
    EXPECT_TRUE(words->entries()->empty());

    saveAWord("harbour");
    EXPECT_TRUE(held.passes.empty());
    words->appeared(); // reads the stale list once
    queue.drain();
    EXPECT_EQ(held.passes.size(), 1u);
    settle();
    EXPECT_EQ(keysOf(*words->entries()), std::vector<std::string>{"harbour"});

    words->appeared(); // a fresh list is not read again
    queue.drain();
    EXPECT_TRUE(held.passes.empty());
}

// The count should go 1, 0, 0, 0, 1. Without the floor it would end at -1 and the next save would
// not start a read.
TEST_F(LiveWords, ViewersNeverGoBelowZero) {
    words->attach(container);
    settle();
    words->appeared();
    words->disappeared();
    words->disappeared();
    words->disappeared();
    words->appeared(); // one viewer now, not minus one
    saveAWord("harbour");
    EXPECT_EQ(held.passes.size(), 1u);
    settle();

    // One disappearance is enough to bring the count back to zero, so this save starts no read.
    words->disappeared();
    saveAWord("quay");
    EXPECT_TRUE(held.passes.empty());
}

// A store on disk lets a second SQLite connection rename a table the read needs, so the first read
// fails. The list must stay unread and be tried again when a viewer comes.
TEST_F(LiveWords, AListNeverReadIsReadWhenAScreenOpens) {
    livetest::MainQueue diskQueue;
    ModelContainer disk = diskContainer(folder.path / "Library.store", diskQueue.executor());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder.path / "Library.store").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE \"Book\" RENAME TO \"Shelved\"", nullptr, nullptr, nullptr),
              SQLITE_OK);
    words->attach(disk);
    // The fixture's settle() drains the other queue, but this container posts to diskQueue, so
    // each step is run by hand.
    diskQueue.drain();
    held.runAll();
    diskQueue.drain();
    EXPECT_FALSE(words->entries()); // the read failed silently
    EXPECT_EQ(told, 0);

    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE \"Shelved\" RENAME TO \"Book\"", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    words->appeared();
    diskQueue.drain();
    ASSERT_EQ(held.passes.size(), 1u);
    held.runAll();
    diskQueue.drain();
    ASSERT_TRUE(words->entries());
    EXPECT_EQ(told, 1);
}

// Saves made while a read is out are remembered as one pending reread, not queued one by one. The
// first pass was handed out before the five saves, so a second must follow however much the first
// one saw.
TEST_F(LiveWords, ABurstOfSavesDuringAReadGivesExactlyOneMoreRead) {
    words->appeared();
    words->attach(container);
    queue.drain();
    ASSERT_EQ(held.passes.size(), 1u);
    for (int i = 0; i < 5; ++i)
        saveAWord("word" + std::to_string(i));
    EXPECT_EQ(held.passes.size(), 1u);
    held.runAll();
    queue.drain();
    EXPECT_EQ(held.passes.size(), 1u);
    held.runAll();
    queue.drain();
    EXPECT_TRUE(held.passes.empty());
    EXPECT_EQ(words->entries()->size(), 5u);
}

// A finished read tells observers only if the list differs, while forget tells them each time,
// even for an unknown key or a list that was never read.
TEST_F(LiveWords, ObserversHearOfChangesAndOfEveryForget) {
    addLookedUpWord(context, "harbour", "harbour", at(30));
    addLookedUpWord(context, "café", "café", at(20));
    addLookedUpWord(context, "quay", "quay", at(10));
    context.save();
    words->attach(container);
    settle();
    EXPECT_EQ(told, 1);
    words->refresh();
    settle();
    EXPECT_EQ(told, 1); // an equal list is stored silently

    // Forget acts at once, with no pass and no drain. Keys match by canonical equivalence, so the
    // decomposed spelling removes the entry stored with a single é.
    words->forget({"cafe\u0301"}); // the same key, decomposed
    EXPECT_EQ(keysOf(*words->entries()), (std::vector<std::string>{"harbour", "quay"}));
    EXPECT_EQ(told, 2);
    words->forget({"jetty"});
    EXPECT_EQ(words->entries()->size(), 2u);
    EXPECT_EQ(told, 3);

    LibraryWords unread;
    int unreadTold = 0;
    unread.addObserver([&] { ++unreadTold; });
    unread.forget({"harbour"});
    EXPECT_FALSE(unread.entries());
    EXPECT_EQ(unreadTold, 1);
}

TEST_F(LiveWords, AListGoneDuringAReadIsNeverTouchedByIt) {
    words->attach(container);
    queue.drain();
    ASSERT_EQ(held.passes.size(), 1u);
    // The pass outlives the list, so neither it nor the result it posts may use the destroyed
    // object. The later save must not reach it either.
    words.reset();
    held.runAll();
    queue.drain();
    saveAWord("harbour");
    EXPECT_TRUE(held.passes.empty());
    EXPECT_EQ(told, 0);
}

TEST_F(LiveWords, ReadsRunOnWorkerThreadsWithTitlesInTheDefaultLocale) {
    DefaultLocale english("en_GB");
    addLookedUpWord(context, "harbour", "harbour", utc(2024, 3, 15, 12));
    addLookedUpWord(context, "quay", "quay", utc(2024, 3, 16, 12));
    context.save();
    queue.drain();
    // This list keeps its own way of running passes, so the read happens on another thread and the
    // test has to wait for the result instead of running it.
    LibraryWords live;
    live.attach(container);
    ASSERT_TRUE(queue.runUntil([&] { return live.entries().has_value(); }));
    ASSERT_EQ(live.entries()->size(), 2u);
    for (const auto& entry : *live.entries())
        EXPECT_EQ(entry.monthTitle, "March 2024");

    // Destroys a list whose read may still be running, then drains the queue so that a result
    // posted meanwhile is run after the object is gone.
    auto leaving = std::make_unique<LibraryWords>();
    leaving->attach(container);
    queue.drain();   // the read starts on its thread
    leaving.reset(); // waits for it; what it posted finds nothing
    queue.drain();
}

} // namespace
