/*
 * Runs the store's operations on words, books, folders, senses, reviews, quizzes, search history
 * and repairs, once against a store in memory and once against one on disk. A test usually fills
 * the main context, commits, calls the store and then reads the result back through a fresh
 * context, so a change that was made but not saved is noticed. Models changed directly need a
 * commit of their own, while the store's operations are expected to save what they do, with
 * refreshCards as the exception. Dates are small, distinct numbers, which shows which step stamped
 * which field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "QuillmereCore/SenseRanker.hpp"
#include "QuillmereCore/SentenceExtractor.hpp"
#include "QuillmereCore/SyncIdentity.hpp"
#include "StoreFixtures.hpp"

using namespace storetest;

namespace {

// Leaves out example, synonyms and note, so a question or a rewrite built on such a sense has
// nothing but its part of speech and definition to go by.
DictionarySense meaning(const std::string& definition, const std::string& pos = "noun") {
    return {"", pos, definition, std::nullopt, {}, {}, std::nullopt};
}

// With senses 0 the entry has a headword and nothing else, which the refusal and empty-word cases
// rely on. Definitions carry the sense's position, so no two in an entry are the same.
DictionaryEntry entry(const std::string& headword, int senses, bool ranked = true) {
    DictionaryEntry e;
    e.headword = headword;
    e.isRanked = ranked;
    for (int i = 0; i < senses; ++i)
        e.senses.push_back(meaning(headword + " sense number " + std::to_string(i)));
    return e;
}

// Keeps the sequence studiedSenses() gives, so comparing with a vector checks the order of the
// senses as well as which ones are studied.
std::vector<std::int64_t> studiedOrders(const Word& word) {
    std::vector<std::int64_t> out;
    for (auto* s : word.studiedSenses())
        out.push_back(s->order());
    return out;
}

// The keys of the deletions waiting to be synced, each with its kind in front, such as "word
// fresh" or "book dune".
std::set<std::string> tombstoneKeys(ModelContext& context) {
    std::set<std::string> keys;
    for (auto* t : SyncJournal::pendingDeletions(context))
        keys.insert(t->key());
    return keys;
}

// The parameter chooses the kind of store: true for memory, false for disk. The members depend on
// each other in the order they are declared. The container uses the folder and the queue, the
// context belongs to the container, and the store works on the context. Destruction runs the other
// way, so the container is gone before its folder is removed.
class StoreOperations : public ::testing::TestWithParam<bool> {
  protected:
    TemporaryFolder folder;
    MainQueue queue;
    ModelContainer container = GetParam() ? memoryContainer(queue.executor())
                                          : diskContainer(folder.path / "Test.store", queue.executor());
    ModelContext& context = container.mainContext();
    // Operations that are given no date take it from this clock, so a stamp of 9000 in a result
    // came from the store itself. A test may replace the clock when it needs another moment.
    QuillmereStore store = [&] {
        QuillmereStore s(context);
        s.clock = [] { return at(9000); };
        return s;
    }();

    // What a fresh context reads back, so the tests see what was saved, not what is in memory.
    std::unique_ptr<ModelContext> reader() { return container.newContext(); }
};

// The name generator puts InMemory or OnDisk into the test's name, so a failure tells which kind
// of store it came from.
INSTANTIATE_TEST_SUITE_P(Stores, StoreOperations, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InMemory" : "OnDisk"; });

} // namespace

// Saves six entries whose headwords are new. An index decides the studied sense outright, and one
// outside the senses studies none and makes no card, rather than falling back to the first.
// Without an index a ranked entry or a single sense gives order 0. An unranked entry with several
// senses is left to the ranker, and the user is asked to confirm when the ranker is unsure.
TEST_P(StoreOperations, SavingANewWordChoosesItsStudiedSenseAndMakesItsCards) {
    struct Case {
        const char* name;
        DictionaryEntry entry;
        std::optional<int> index;
        std::vector<std::int64_t> studied;
        std::size_t cards;
        std::optional<bool> needsConfirmation; // none: by the ranker's confidence
    } cases[] = {
        {"ranked, no index", entry("alpha", 3), std::nullopt, {0}, 1, false},
        {"given index", entry("beta", 3), 2, {2}, 1, false},
        {"index outside the senses", entry("gamma", 2), 5, {}, 0, false},
        {"no senses", entry("delta", 0, false), std::nullopt, {}, 0, false},
        {"unranked, one sense", entry("epsilon", 1, false), std::nullopt, {0}, 1, false},
        {"unranked, several senses", entry("zeta", 3, false), std::nullopt, {}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = store.save(c.entry, c.index, nullptr, LearningLanguage::french, at(500), at(1000));
        EXPECT_TRUE(outcome.isNewWord);
        auto fresh = reader();
        // The headwords in the table are already in lower case and free of punctuation, so they
        // can be compared with the normalized key as they are.
        auto* word = fresh->fetch(FetchDescriptor<Word>{Word::Key::normalized == c.entry.headword}).at(0);
        EXPECT_EQ(word->senses().size(), c.entry.senses.size());
        EXPECT_EQ(word->studiedCards().size(), c.cards);
        EXPECT_EQ(word->language(), LearningLanguage::french);
        EXPECT_EQ(word->createdAt(), at(500));
        EXPECT_EQ(word->lastLookedUpAt(), at(500));
        EXPECT_EQ(word->revisedAt(), at(1000)); // the record step has now, not the look-up date
        // A new card is due at once, on the look-up date of 500 and not on the save date of 1000.
        for (auto* card : word->allCards())
            EXPECT_EQ(card->due(), at(500));
        if (c.needsConfirmation) {
            EXPECT_EQ(studiedOrders(*word), c.studied);
            EXPECT_EQ(word->needsSenseConfirmation(), *c.needsConfirmation);
        } else {
            // Ranks the same senses again instead of naming an order, so the test holds whichever
            // sense the ranker prefers. What it checks is that the store follows the ranking and
            // asks for confirmation exactly when the ranking is not confident.
            auto ranking = SenseRanker::rank(c.entry.senses);
            EXPECT_EQ(studiedOrders(*word), std::vector<std::int64_t>{ranking.index});
            EXPECT_EQ(word->needsSenseConfirmation(), !ranking.isConfident);
        }
    }
}

// The cases run in sequence on one word, so each starts from what the one before left: the
// promotion of order 2 in the second case is still there in the third.
TEST_P(StoreOperations, SavingAKnownWordCountsTheLookUpAndPromotesOnlyTheGivenSense) {
    store.save(entry("Lantern", 4), std::nullopt, nullptr, LearningLanguage::german, at(100), at(100));
    struct Case {
        const char* name;
        const char* headword;
        std::optional<int> index;
        Date lookedUp;
        std::vector<std::int64_t> studied;
        std::size_t cards;
    } cases[] = {
        {"other case and punctuation", "  LANTERN.", std::nullopt, at(400), {0}, 1},
        {"promote order 2", "lantern", 2, at(300), {0, 2}, 2}, // earlier than before: assigned, not compared
        {"no such order", "lantern", 9, at(350), {0, 2}, 2},
    };
    // The first save above counts as one look-up, so the three cases expect 2, 3 and 4.
    std::int64_t count = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This entry has just two senses and comes in French, while the stored word has four and
        // is German. Index 2 lies outside the entry and still promotes a sense, which shows that
        // the index is looked up among the stored word's orders. The stored senses, headword and
        // language stay as the first save made them.
        auto outcome = store.save(entry(c.headword, 2), c.index, nullptr, LearningLanguage::french,
                                  c.lookedUp, at(1000));
        EXPECT_FALSE(outcome.isNewWord);
        auto fresh = reader();
        auto* word =
            fresh->fetch(FetchDescriptor<Word>{Word::Key::normalized == std::string("lantern")}).at(0);
        EXPECT_EQ(word->lookupCount(), ++count);
        EXPECT_EQ(word->lastLookedUpAt(), c.lookedUp);
        EXPECT_EQ(word->senses().size(), 4u);
        EXPECT_EQ(word->headword(), "Lantern");
        EXPECT_EQ(word->language(), LearningLanguage::german);
        EXPECT_EQ(studiedOrders(*word), c.studied);
        EXPECT_EQ(word->studiedCards().size(), c.cards);
    }
    // The three spellings all led to the one word; none of them made a second.
    EXPECT_EQ(store.savedWordCount(), 1);
}

// Covers words that are in the library but incomplete: one without senses, and one whose senses
// are all unstudied. Both have to be repaired by an ordinary save, without an index.
TEST_P(StoreOperations, AKnownWordWithoutSensesGetsTheEntrysSensesAfreshAndOneWithoutStudiedSensesGetsOne) {
    auto* bare = addWord(context, "bare", 0);
    auto* unstudied = addWord(context, "unstudied", 2);
    for (auto* s : unstudied->senses())
        s->setIsStudied(false);
    // Saves both words before the store meets them, so the saves below find stored words and not
    // pending ones.
    store.commit(at(10));
    store.save(entry("bare", 2), std::nullopt, nullptr, LearningLanguage::english, at(20), at(20));
    store.save(entry("unstudied", 2), std::nullopt, nullptr, LearningLanguage::english, at(20), at(20));
    EXPECT_EQ(bare->senses().size(), 2u);
    // A word starts with one look-up, as the other word shows by reaching 2 after a single save.
    // This one stays at 1, because taking over the entry's senses begins its count afresh.
    EXPECT_EQ(bare->lookupCount(), 1);
    EXPECT_EQ(studiedOrders(*unstudied), std::vector<std::int64_t>{0});
    EXPECT_EQ(unstudied->lookupCount(), 2);
}

// Three saves of the same headword, each with a reading sentence. A text that holds the headword
// is cut to the sentence it stands in, a short text without it stays whole, and a long text
// without it is clamped to 220 characters.
TEST_P(StoreOperations, AReadingSentenceIsCutToTheHeadwordsSentenceOrClamped) {
    // Joined with a blank below this makes 601 characters, with neither the headword nor the end
    // of a sentence in it, so only clamping can shorten it.
    const std::string longText(300, 'x');
    struct Case {
        std::string given, stored;
    } cases[] = {
        {"It was dark. The harbour glowed under the lamps. Nobody came.",
         "The harbour glowed under the lamps."},
        {"Nothing relevant here.", "Nothing relevant here."},
        {longText + " " + longText, SentenceExtractor::clamp(longText + " " + longText, 220)},
    };
    for (const auto& c : cases) {
        store.save(entry("harbour", 1), std::nullopt,
                   std::make_unique<ReadingContext>(c.given, "Book", std::nullopt, at(5)),
                   LearningLanguage::english, at(5), at(6));
    }
    auto fresh = reader();
    auto* word = fresh->fetch(FetchDescriptor<Word>{Word::Key::normalized == std::string("harbour")}).at(0);
    // Multisets, because the order in which contexts() returns them is not part of what is tested,
    // while a sentence stored twice would still show.
    std::multiset<std::string> stored, expected;
    for (auto* r : word->contexts())
        stored.insert(r->sentence());
    for (const auto& c : cases)
        expected.insert(c.stored);
    EXPECT_EQ(stored, expected);
    // The limit counts characters and size() counts bytes, so the bound leaves room for three
    // bytes a character.
    EXPECT_LE(SentenceExtractor::clamp(longText + " " + longText, 220).size(), 3 * 220u);
}

// Gives the three senses one situation each. The first is studied but has only a cloze card, so a
// recognition card joins it and makes two. The second is studied and already has its card, so it
// keeps one. The third is unstudied and has no card, and gets none.
TEST_P(StoreOperations, RefreshingCardsAddsRecognitionCardsOnlyWhereMissing) {
    auto* word = addWord(context, "echo", 3);
    auto senses = word->orderedSenses();
    for (auto* card : senses[0]->cards())
        card->setTypeRaw(CardType(CardType::cloze).rawValue()); // cloze only
    senses[1]->setIsStudied(true);                              // has one
    for (auto* card : senses[2]->cards())
        context.remove(*card); // unstudied
    store.commit(at(1));
    store.refreshCards(*word, at(2));
    EXPECT_EQ(senses[0]->cards().size(), 2u);
    EXPECT_EQ(senses[1]->cards().size(), 1u);
    EXPECT_EQ(senses[2]->cards().size(), 0u);
    // refreshCards leaves the saving to its caller, unlike the store's other operations here.
    store.commit(at(3));

    // Lives on the stack and was never inserted into a context, so the store must refuse it.
    Word loose("loose", "loose", std::nullopt, std::nullopt, std::nullopt, at(0));
    try {
        store.refreshCards(loose, at(2));
        // Reached only when nothing was thrown. The exception is caught by hand because
        // EXPECT_THROW checks its type alone, and the kind matters here too.
        FAIL();
    } catch (const QuillmereStore::StoreError& error) {
        EXPECT_EQ(error.kind, QuillmereStore::StoreError::Kind::noLongerInTheLibrary);
    }
}

// A hand-written sense joins a known word instead of replacing what is there, and makes the word
// when there is none.
TEST_P(StoreOperations, HandwrittenSensesAreAddedAfterTheLastOrder) {
    addWord(context, "quill", 3);
    store.commit(at(1));
    auto outcome = store.saveHandwritten(entry("Quill", 2), LearningLanguage::english, at(50));
    EXPECT_FALSE(outcome.isNewWord);
    auto senses = outcome.word->orderedSenses();
    // The word had orders 0 to 2 and the entry offers two senses, yet the total is four: just one
    // sense is taken from a hand-written entry. It gets order 3, is studied at once and has its
    // card.
    ASSERT_EQ(senses.size(), 4u);
    EXPECT_EQ(senses[3]->order(), 3);
    EXPECT_TRUE(senses[3]->isStudied());
    EXPECT_EQ(senses[3]->handwrittenAt(), at(50));
    EXPECT_EQ(senses[3]->cards().size(), 1u);
    // Writing a sense by hand is no look-up, so the count stays where addWord left it.
    EXPECT_EQ(outcome.word->lookupCount(), 1);
    EXPECT_EQ(studiedOrders(*outcome.word), (std::vector<std::int64_t>{0, 3}));

    auto made = store.saveHandwritten(entry("nib", 1), LearningLanguage::spanish, at(60));
    EXPECT_TRUE(made.isNewWord);
    EXPECT_EQ(made.word->language(), LearningLanguage::spanish);
    // In a new word there is no last order to follow, so numbering starts at 0.
    EXPECT_EQ(made.word->orderedSenses().at(0)->order(), 0);

    try {
        store.saveHandwritten(entry("empty", 0), LearningLanguage::english, at(70));
        FAIL();
    } catch (const QuillmereStore::StoreError& error) {
        EXPECT_EQ(error.kind, QuillmereStore::StoreError::Kind::entryHasNoSenses);
    }
    // The refusal comes before anything is inserted, so no half-made word waits for the next save.
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(store.savedWordCount(), 2);
}

// Words are kept under a key derived from the headword. A headword that gives an empty key could
// not be told from another such headword, so both ways of saving have to refuse it.
TEST_P(StoreOperations, AHeadwordWithoutAWordKeyIsRefusedAndNothingChanges) {
    store.save(entry("kept", 1), std::nullopt, nullptr, LearningLanguage::english, at(1), at(1));
    // Runs the operation and returns the kind of its refusal, or nothing when it went through. An
    // exception of another type is not caught and fails the test.
    auto refusal =
        [](const std::function<void()>& operation) -> std::optional<QuillmereStore::StoreError::Kind> {
        try {
            operation();
        } catch (const QuillmereStore::StoreError& error) {
            return error.kind;
        }
        return std::nullopt;
    };
    // Nothing at all, blanks alone, and punctuation between blanks: the next check makes sure that
    // each of them really gives an empty key.
    for (const char* headword : {"", " \t\n", " ...?! "}) {
        SCOPED_TRACE(std::string("“") + headword + "”");
        ASSERT_TRUE(SyncIdentity::word(headword).empty());
        // An index and a reading context are passed as well, so a refusal that came too late would
        // leave a word or a sentence behind. The counts after the loop look for both.
        EXPECT_EQ(refusal([&] {
                      store.save(
                          entry(headword, 2), 0,
                          std::make_unique<ReadingContext>("A sentence.", std::nullopt, std::nullopt, at(2)),
                          LearningLanguage::english, at(2), at(2));
                  }),
                  QuillmereStore::StoreError::Kind::entryHasNoHeadword);
        EXPECT_EQ(
            refusal([&] { store.saveHandwritten(entry(headword, 1), LearningLanguage::english, at(3)); }),
            QuillmereStore::StoreError::Kind::entryHasNoHeadword);
        // Without senses the hand-written refusal names the missing sense first.
        EXPECT_EQ(
            refusal([&] { store.saveHandwritten(entry(headword, 0), LearningLanguage::english, at(3)); }),
            QuillmereStore::StoreError::Kind::entryHasNoSenses);
        EXPECT_FALSE(context.hasChanges());
    }
    auto fresh = reader();
    EXPECT_EQ(fresh->fetchCount(FetchDescriptor<Word>{}), 1);
    EXPECT_EQ(fresh->fetchCount(FetchDescriptor<ReadingContext>{}), 0);
    // Asking for the empty key finds no word, so it never serves as a catch-all.
    EXPECT_EQ(store.savedWord(""), nullptr);
}

// Undo depends on what the save did: it removes a word that the save made and leaves one that it
// merely found. Deletion takes the whole word with its senses and cards, and leaves a tombstone
// for each kind, so that other devices can follow.
TEST_P(StoreOperations, DeletingAndUndoingRemoveWholeWordsAndLeaveTombstones) {
    auto kept = store.save(entry("kept", 2), 1, nullptr, LearningLanguage::english, at(1), at(1));
    auto fresh = store.save(entry("fresh", 2), 1, nullptr, LearningLanguage::english, at(1), at(1));
    auto again = store.save(entry("kept", 2), 0, nullptr, LearningLanguage::english, at(2), at(2));
    store.undo(again); // found an existing word: nothing happens
    EXPECT_FALSE(context.hasChanges());
    EXPECT_TRUE(QuillmereStore::isInLibrary(kept.word));
    // The look-up counted by the second save is not taken back either.
    EXPECT_EQ(kept.word->lookupCount(), 2);

    // A sense's key is made from its word's key and its order, and a card's key from the sense's
    // key and the card's type. Both can therefore be worked out here without the models, which the
    // undo deletes.
    const std::string senseKey = SyncIdentity::sense("fresh", 1);
    store.undo(fresh);
    EXPECT_FALSE(QuillmereStore::isInLibrary(fresh.word));
    auto keys = tombstoneKeys(context);
    EXPECT_TRUE(keys.count("word fresh")) << "tombstones: " << keys.size();
    EXPECT_TRUE(keys.count("sense " + senseKey));
    EXPECT_TRUE(
        keys.count("card " + SyncIdentity::card(senseKey, CardType(CardType::recognition).rawValue())));

    // Both senses of this word are studied by now, order 1 from the first save and order 0 from
    // the second. Deleting one of the two cards removes the word with everything under it, so the
    // counts below drop to zero.
    Card* card = kept.word->studiedCards().at(0);
    store.delete_(*card);
    EXPECT_EQ(store.savedWordCount(), 0);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Card>{}), 0);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Sense>{}), 0);

    // A card without a word goes alone; models outside the store are left alone.
    auto* orphan = context.insert(std::make_unique<Card>(CardType::recognition, nullptr, nullptr, at(0)));
    store.commit(at(3));
    store.delete_(*orphan);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Card>{}), 0);
    // These two were never inserted. Deleting them must neither throw nor touch the library,
    // unlike refreshCards, which refuses such a word.
    Word never("never", "never", std::nullopt, std::nullopt, std::nullopt, at(0));
    Card loose(CardType::recognition, nullptr, nullptr, at(0));
    EXPECT_NO_THROW(store.delete_(never));
    EXPECT_NO_THROW(store.delete_(loose));
    EXPECT_FALSE(QuillmereStore::isInLibrary(&never));
}

// A failed save does not roll back. What the operation did stays in the context, so the caller can
// remove the cause and save again without repeating it.
TEST_P(StoreOperations, AFailedSaveIsThrownWithItsChangesStillPending) {
    addWord(context, "anchor");
    auto* clash = addWord(context, "buoy");
    store.commit(at(1));
    clash->setNormalized("anchor"); // a unique collision the save refuses
    EXPECT_THROW(
        store.save(entry("compass", 2), std::nullopt, nullptr, LearningLanguage::english, at(2), at(3)),
        ModelContext::Failure);
    EXPECT_TRUE(context.hasChanges());
    // Found through the context, which still holds the new word, while the reader below sees only
    // the two words committed earlier.
    auto* pending = store.savedWord("compass");
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->revisedAt(), at(3)); // the record step ran before the save
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Word>{}), 2);

    // With the collision gone a plain commit writes the pending word too. That makes three words
    // and three cards: one card each from addWord, and one for the studied sense of "compass".
    clash->setNormalized("buoy");
    store.commit(at(4));
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Word>{}), 3);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Card>{}), 3);
}

// --- Books and folders -----------------------------------------------------------------------------

TEST_P(StoreOperations, BooksAreFoundByTitleThenByComparableFormOrMadeInTheLeastUsedColour) {
    // Five books whose titles differ in case, blanks or punctuation. The last constructor argument
    // also serves as the date last read, so these dates decide between several matches:
    // "moonstone" at 4 is the most recent and "Moon-Stone" at 0 the oldest.
    auto* old =
        context.insert(std::make_unique<Book>("The Moonstone.", std::nullopt, BookColour::clay, at(1)));
    auto* spaced =
        context.insert(std::make_unique<Book>("  War and Peace ", "Tolstoy", BookColour::moss, at(2)));
    auto* marks = context.insert(std::make_unique<Book>("!!!", std::nullopt, BookColour::moss, at(3)));
    auto* recent = context.insert(std::make_unique<Book>("moonstone", std::nullopt, BookColour::clay, at(4)));
    auto* exact = context.insert(std::make_unique<Book>("Moon-Stone", std::nullopt, BookColour::clay, at(0)));
    store.commit(at(5));
    struct Case {
        const char* title;
        std::optional<std::string> author;
        Book* expected; // null: a new book
    } cases[] = {
        {"war and peace", "Someone Else", spaced},    // case and blanks; the stored author stays
        {"MOONSTONE", "Collins", recent},             // case wins, the most recently read first
        {"Moon-Stone", std::nullopt, exact},          // its own title, though read longest ago
        {"THE MOONSTONE.", std::nullopt, old},        // case alone beats a more recent comparable match
        {"the moonstone!", "Wilkie Collins", recent}, // comparable form, most recently read
        {"War, and peace", std::nullopt, spaced},
    };
    // The search goes from strict to loose. A title equal but for letter case and outer blanks
    // wins first, and only when there is none does the comparable form count, which ignores
    // punctuation and a leading "the". So "THE MOONSTONE." finds the old book read at 1, while
    // "the moonstone!" has no such match and goes to the book read at 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(store.book(c.title, c.author, at(6)), c.expected);
    }
    // An author is filled in only where none is stored. "Collins" came with the second title and
    // stays when "Wilkie Collins" is offered later.
    EXPECT_EQ(recent->author(), "Collins");
    EXPECT_EQ(spaced->author(), "Tolstoy");
    EXPECT_EQ(old->author(), std::nullopt);
    // A title of blanks alone gives no book, and nothing is created for it.
    EXPECT_EQ(store.book(" \n\t", "x", at(7)), nullptr);
    EXPECT_FALSE(context.hasChanges());

    // Made of marks only, this title has nothing left in comparable form, and neither has the
    // stored "!!!". Were empty forms compared, the two would match. The new title is stored
    // without its outer blanks.
    auto* made = store.book("  ???  ", std::nullopt, at(8)); // never matched through the comparable form
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, marks);
    EXPECT_EQ(made->title(), "???");
    // clay ×3, moss ×2: the next is a colour no book has.
    EXPECT_EQ(made->colour(), BookColour::indigo);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Book>{}), 6);
}

TEST_P(StoreOperations, TitlesAndFolderNamesMatchWhateverTheirUnicodeNormalisation) {
    // The same letter in two encodings: a plain e followed by a combining accent, and a capital
    // with the accent built in. Bytes differ in both the letter's form and its case, so a match
    // needs normalisation as well as case folding.
    const std::string decomposed = "Cafe\xCC\x81 Noir", composed = "CAF\xC3\x89 NOIR";
    auto* stored = context.insert(std::make_unique<Book>(decomposed, std::nullopt, BookColour::clay, at(1)));
    // Read more recently, and the same title in comparable form only.
    context.insert(std::make_unique<Book>("Caf\xC3\xA9: Noir", std::nullopt, BookColour::clay, at(2)));
    store.commit(at(3));
    // The rival was read later, at 2 against 1, and would win if the titles matched in comparable
    // form alone. Getting the older book shows that the stricter step already recognises the
    // title.
    EXPECT_EQ(store.book(composed, std::nullopt, at(4)), stored);

    auto* shelf = store.folder(decomposed, at(5));
    EXPECT_EQ(store.folder(composed, at(6)), shelf);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Folder>{}), 1);
}

// Assigning goes through words one at a time and skips those outside the library. The book's date
// last read moves only if at least one word was filed, so an empty list leaves it at 1 and a list
// with one live word sets it to 11.
TEST_P(StoreOperations, AssigningFilesLiveWordsAndTouchesTheBookOnlyWhenOneWasFiled) {
    auto* book = context.insert(std::make_unique<Book>("Dune", std::nullopt, BookColour::clay, at(1)));
    auto* gone = context.insert(std::make_unique<Book>("Gone", std::nullopt, BookColour::clay, at(1)));
    auto* a = addWord(context, "a");
    auto* b = addWord(context, "b");
    store.commit(at(2));
    Word loose("loose", "loose", std::nullopt, std::nullopt, std::nullopt, at(0));

    store.assign({}, book, at(10));
    EXPECT_EQ(book->lastReadAt(), at(1));
    store.assign({a, &loose}, book, at(11));
    EXPECT_EQ(a->book(), book);
    EXPECT_EQ(book->lastReadAt(), at(11));
    EXPECT_EQ(loose.book(), nullptr);

    // A deleted book is no place to file a word: the call passes quietly, the word stays unfiled
    // and nothing is left pending.
    store.delete_(*gone);
    store.assign({b}, gone, at(12));
    EXPECT_EQ(b->book(), nullptr);
    EXPECT_FALSE(context.hasChanges());

    // A null book takes the word out of its book. That is no reading, so the book keeps its date
    // of 11.
    store.assign({a}, nullptr, at(13));
    EXPECT_EQ(a->book(), nullptr);
    EXPECT_EQ(book->lastReadAt(), at(11));
    store.assign({a}, book, at(14));
    // Puts the deletion at 15, a second after the word was last filed. Had the word been stamped
    // with the time of the deletion, the check below would read 15.
    store.clock = [] { return at(15); };
    store.delete_(*book);
    EXPECT_EQ(store.savedWordCount(), 2);
    // Deleting a book keeps its words and only unfiles them, so both are listed here: one from
    // this book, the other never filed.
    EXPECT_EQ(store.unfiledWords().size(), 2u);
    // Unfiled by the deletion, no change of its own: dated just after its last change, so it never outlives a
    // deletion of the word made meanwhile elsewhere, and marked to go out with the next pass all the same.
    EXPECT_EQ(a->revisedAt(), at(14.001));
    EXPECT_TRUE(tombstoneKeys(context).count("book dune"));
    EXPECT_TRUE(tombstoneKeys(context).count("unfiled a"));
}

// Follows folders, books and words through filing, listing and unfiling. Names are trimmed and
// found again in another case without a new folder or a pending change, and a blank name gives
// none.
TEST_P(StoreOperations, FoldersBookOrderLanguagesAndUnfiledWords) {
    auto* winter = store.folder(" Winter ", at(1));
    ASSERT_NE(winter, nullptr);
    EXPECT_EQ(winter->name(), "Winter");
    EXPECT_EQ(store.folder("WINTER", at(2)), winter);
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(store.folder("  ", at(2)), nullptr);
    auto* summer = store.folder("Summer", at(3));
    EXPECT_EQ(store.folders(), (std::vector<Folder*>{summer, winter}));

    auto* first = store.book("First", std::nullopt, at(1));
    auto* second = store.book("Second", std::nullopt, at(2));
    store.file({first, second}, winter);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Book>{Book::Key::folder.isNotNull()}), 2);
    // Reading moves a book to the front: the first book is now dated 20 and the second still 2, so
    // the list begins with the first.
    store.touch(*first, at(20));
    EXPECT_EQ(store.books(), (std::vector<Book*>{first, second}));
    store.delete_(*winter);
    // Deleting a folder sets its books free instead of deleting them.
    EXPECT_EQ(first->folder(), nullptr);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Book>{}), 2);

    // Dated 1, 2 and 3, so the list of unfiled words at the end of the test can be seen to run
    // from the latest to the earliest.
    auto* w1 = addWord(context, "w1", 1, 0, at(1));
    auto* w2 = addWord(context, "w2", 1, 0, at(2));
    auto* w3 = addWord(context, "w3", 1, 0, at(3));
    store.commit(at(4));
    store.assign({w1, w2}, first, at(21));
    // Sets the language of the book and of the words filed in it. The third word is in no book and
    // keeps English, which is what a word without a stored language reports.
    store.setLanguage(LearningLanguage::italian, *first);
    EXPECT_EQ(w1->language(), LearningLanguage::italian);
    EXPECT_EQ(w3->language(), LearningLanguage::english);
    EXPECT_EQ(first->language(), LearningLanguage::italian);
    EXPECT_EQ(store.unfiledWords(), std::vector<Word*>{w3});
    EXPECT_EQ(store.savedWordCount(), 3);
    store.assign({w1, w2}, nullptr, at(22));
    EXPECT_EQ(store.unfiledWords(), (std::vector<Word*>{w3, w2, w1}));
}

// Filing into a missing folder is ignored without an exception, for there is a sensible outcome:
// the book stays where it was.
TEST_P(StoreOperations, FilingIntoAFolderNoLongerInTheLibraryChangesNothing) {
    auto* book = store.book("Dune", std::nullopt, at(1));
    auto* gone = store.folder("Gone", at(1));
    store.delete_(*gone);
    Folder never("Never stored", at(1));
    // Two ways for a folder to be missing, one deleted from the store and one never inserted. The
    // loop holds both to the same result.
    for (Folder* folder : {gone, &never}) {
        SCOPED_TRACE(folder->name());
        EXPECT_NO_THROW(store.file({book}, folder));
        EXPECT_EQ(book->folder(), nullptr);
        EXPECT_FALSE(context.hasChanges());
    }
    // A link to a folder outside the store could spoil a later save, so one more save is made and
    // read back.
    store.touch(*book, at(2)); // the store still saves
    EXPECT_EQ(reader()->fetch(FetchDescriptor<Book>{}).at(0)->lastReadAt(), at(2));
}

// A match brings an address and perhaps an author. The address is stored as given, while the
// author is taken only by the book that has none.
TEST_P(StoreOperations, ACoverIsStoredOrClearedAndItsAuthorFillsOnlyAnEmptyOne) {
    auto* plain = store.book("Persuasion", std::nullopt, at(1));
    auto* credited = store.book("Emma", std::string("J. Austen"), at(2));
    store.setCover(BookCoverFinder::Match{"Persuasion", std::string("Jane Austen"), "https://covers.test/b/id/1-L.jpg"},
                   *plain);
    store.setCover(BookCoverFinder::Match{"Emma", std::string("Jane Austen"), "https://covers.test/b/id/2-L.jpg"},
                   *credited);
    auto fresh = reader();
    // Reads through one fresh context. at(0) throws when the title is missing, so the checks that
    // use the result never follow a null pointer.
    auto saved = [&](const std::string& title) {
        auto found = fresh->fetch(FetchDescriptor<Book>{Book::Key::title == title});
        EXPECT_EQ(found.size(), 1u);
        return found.at(0);
    };
    EXPECT_EQ(saved("Persuasion")->coverURLString(), "https://covers.test/b/id/1-L.jpg");
    EXPECT_EQ(saved("Persuasion")->author(), "Jane Austen");
    EXPECT_EQ(saved("Emma")->author(), "J. Austen");

    // Passing no match clears the cover and saves. The author that came with the earlier cover
    // stays, since it now belongs to the book.
    store.setCover(std::nullopt, *plain);
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(plain->coverURLString(), std::nullopt);
    EXPECT_EQ(plain->author(), "Jane Austen");
}

// --- Studying and rewriting senses -----------------------------------------------------------------

TEST_P(StoreOperations, StudyingASenseMakesOrDeletesItsCards) {
    // The first sense starts out studied with two cards, recognition and cloze, and the cloze card
    // has a review log. The other two senses are unstudied and have one card each.
    auto* word = addWord(context, "tide", 3);
    auto senses = word->orderedSenses();
    auto* cloze = context.insert(std::make_unique<Card>(CardType::cloze, senses[0], nullptr, at(0)));
    context.insert(std::make_unique<ReviewLog>(Rating::good, at(1), 2.0, true, SchedulingResult{}))
        ->setCard(cloze);
    word->setNeedsSenseConfirmation(true);
    store.commit(at(1));

    // Unstudying deletes both cards of the sense and, with the cloze card, its log. It also counts
    // as the user's choice, so the word no longer asks for confirmation.
    store.setStudied(false, *senses[0], at(2));
    EXPECT_TRUE(senses[0]->cards().empty());
    EXPECT_FALSE(word->needsSenseConfirmation());
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<ReviewLog>{}), 0);
    auto keys = tombstoneKeys(context);
    // Counts the tombstones of cards alone, by prefix: one for the recognition card and one for
    // the cloze card.
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                            [](const std::string& k) { return k.rfind("card ", 0) == 0; }),
              2);

    store.setStudied(true, *senses[1], at(3)); // had a card already: none more
    store.setStudied(true, *senses[2], at(4));
    EXPECT_EQ(studiedOrders(*word), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(senses[1]->cards().size(), 1u);
    EXPECT_EQ(senses[2]->cards().size(), 1u); // its recognition card from before is enough
    store.setStudied(true, *senses[0], at(4)); // its cards went when it was unstudied: a new one now
    ASSERT_EQ(senses[0]->cards().size(), 1u);
    EXPECT_EQ(senses[0]->cards()[0]->type(), CardType::recognition);
    // Two senses were studied at 4, but just one card carries that date. The third sense already
    // had its card, and only the first needed a new one.
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Card>{Card::Key::createdAt == at(4)}), 1);
    // Cards are made for a word's senses. A sense without a word can still be marked as studied,
    // but gets no card and causes no error.
    auto* wordless =
        context.insert(std::make_unique<Sense>("noun", "alone", std::nullopt, std::vector<std::string>{},
                                               std::vector<std::string>{}, std::nullopt, 0, false));
    store.commit(at(5));
    store.setStudied(true, *wordless, at(6));
    EXPECT_TRUE(wordless->isStudied());
    EXPECT_TRUE(wordless->cards().empty());

    // The sense went with its word, so the pointer now names a deleted model and the store must
    // refuse it.
    store.delete_(*word);
    try {
        store.setStudied(true, *senses[1], at(7));
        FAIL();
    } catch (const QuillmereStore::StoreError& error) {
        EXPECT_EQ(error.kind, QuillmereStore::StoreError::Kind::noLongerInTheLibrary);
    }
}

TEST_P(StoreOperations, RewritingKeepsTheOldestTextAndRevertBringsItBack) {
    // Every text field gets a value first, so that both an overwritten original and one that fails
    // to come back would show. The confirmation flag is raised to see which steps lower it.
    auto* word = addWord(context, "keel", 1);
    auto* sense = word->orderedSenses()[0];
    sense->setExample("an example");
    sense->setNote("a note");
    sense->setSynonyms({"spine"});
    sense->setAntonyms({"mast"});
    word->setNeedsSenseConfirmation(true);
    store.commit(at(1));
    // Makes an entry with one sense. Its note is "n2" and its antonyms are empty, while synonyms
    // and example can be left out.
    auto refined = [](std::string definition, std::string pos, std::vector<std::string> synonyms = {},
                      std::optional<std::string> example = {}) {
        DictionaryEntry e;
        e.headword = "keel";
        e.senses.push_back(
            {"", std::move(pos), std::move(definition), std::move(example), std::move(synonyms), {}, "n2"});
        return e;
    };

    store.refine(*sense, refined("first refinement", "other"));
    EXPECT_FALSE(word->needsSenseConfirmation());
    // The original texts are kept at the first rewrite and not again. After this second one they
    // still hold the word's own texts, "keel meaning 0" and the rest, and not "first refinement".
    store.refine(*sense, refined("second refinement", "", {"backbone"}, "new example"));
    EXPECT_EQ(sense->definition(), "second refinement");
    EXPECT_EQ(sense->example(), "new example");
    EXPECT_EQ(sense->note(), "n2");
    EXPECT_EQ(sense->partOfSpeech(), "");
    EXPECT_EQ(sense->synonyms(), std::vector<std::string>{"backbone"});
    EXPECT_EQ(sense->originalDefinition(), "keel meaning 0");
    EXPECT_EQ(sense->originalExample(), "an example");
    EXPECT_EQ(sense->originalNote(), "a note");
    EXPECT_EQ(sense->originalPartOfSpeech(), "noun");
    store.refine(*sense, refined("third", "verb"));
    // Absent values are not treated alike. A missing example clears the stored one, but an empty
    // list of synonyms or antonyms leaves the stored list, so "backbone" from the second
    // refinement and "mast" from the start survive.
    EXPECT_EQ(sense->example(), std::nullopt); // an entry sense without an example clears it
    EXPECT_EQ(sense->synonyms(), std::vector<std::string>{"backbone"});
    EXPECT_EQ(sense->antonyms(), std::vector<std::string>{"mast"});
    // Raised again, so that the check after the loop shows that writing by hand lowers it too.
    word->setNeedsSenseConfirmation(true);
    store.commit(at(2));

    // The cases build on each other. The definition and the example are trimmed, and an example of
    // blanks becomes none. The part of speech is stored as given, so two blanks stay two blanks,
    // and passing none keeps the earlier value, which is why the last case still expects them.
    struct Case {
        const char* definition;
        std::optional<std::string> example, partOfSpeech;
        const char* storedDefinition;
        std::optional<std::string> storedExample;
        const char* storedPartOfSpeech;
    } cases[] = {
        {" \n ", "ignored", "ignored", "third", std::nullopt, "verb"}, // blank: nothing at all
        {"  my words \n", "   ", "  ", "my words", std::nullopt, "  "},
        {"mine again", " ex ", std::nullopt, "mine again", "ex", "  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.definition);
        store.writeByHand(*sense, c.definition, c.example, c.partOfSpeech);
        EXPECT_EQ(sense->definition(), c.storedDefinition);
        EXPECT_EQ(sense->example(), c.storedExample);
        EXPECT_EQ(sense->partOfSpeech(), c.storedPartOfSpeech);
        EXPECT_FALSE(context.hasChanges());
    }
    // The note of the last refinement went when the user wrote a text of their own. The date comes
    // from the fixture's clock, because writeByHand takes none.
    EXPECT_EQ(sense->note(), std::nullopt);
    EXPECT_EQ(sense->handwrittenAt(), at(9000));
    EXPECT_FALSE(word->needsSenseConfirmation());
    store.refine(*sense, refined("dictionary again", "noun")); // a hand-written text stays
    EXPECT_EQ(sense->definition(), "mine again");

    // Raised once more to show that reverting, unlike refining and writing by hand, leaves the
    // question as it is.
    word->setNeedsSenseConfirmation(true);
    store.commit(at(3));
    // Brings back the definition, example, note and part of speech from before the first
    // refinement, past both later refinements and the hand-written texts. Synonyms have no kept
    // original, so "backbone" stays where "spine" once was.
    store.revertRewrite(*sense);
    EXPECT_TRUE(word->needsSenseConfirmation());
    EXPECT_EQ(sense->definition(), "keel meaning 0");
    EXPECT_EQ(sense->example(), "an example");
    EXPECT_EQ(sense->note(), "a note");
    EXPECT_EQ(sense->partOfSpeech(), "noun");
    EXPECT_EQ(sense->synonyms(), std::vector<std::string>{"backbone"});
    EXPECT_EQ(sense->antonyms(), std::vector<std::string>{"mast"});
    EXPECT_FALSE(sense->isRewritten());
    EXPECT_FALSE(sense->isHandwritten());
    // With the rewrite gone there is nothing to revert, and a second call must not leave a change
    // behind.
    store.revertRewrite(*sense);
    EXPECT_FALSE(context.hasChanges());

    store.delete_(*word);
    // A blank text returns before the store looks at the sense, so even a deleted sense causes no
    // exception. With real text, or in the other two operations, the deleted sense is refused.
    EXPECT_NO_THROW(store.writeByHand(*sense, "  ", std::nullopt, std::nullopt));
    EXPECT_THROW(store.writeByHand(*sense, "text", std::nullopt, std::nullopt), QuillmereStore::StoreError);
    EXPECT_THROW(store.refine(*sense, refined("x", "noun")), QuillmereStore::StoreError);
    EXPECT_THROW(store.revertRewrite(*sense), QuillmereStore::StoreError);
}

// Adding a reading does several things at once: it cuts the sentence, files the word if it has no
// book, moves the book's date last read and makes cards that are owed.
TEST_P(StoreOperations, AReadingContextKeepsTheHeadwordsSentenceAndFilesOnlyUnfiledWords) {
    auto* shelf = context.insert(std::make_unique<Book>("Shelf", std::nullopt, BookColour::clay, at(0)));
    auto* other = context.insert(std::make_unique<Book>("Other", std::nullopt, BookColour::moss, at(0)));
    auto* filed = addWord(context, "mast", 1);
    auto* unfiled = addWord(context, "sail", 1);
    filed->setBook(shelf);
    context.remove(*filed->allCards()[0]); // its studied sense is owed a card
    store.commit(at(1));

    // The word is on one shelf and the reading comes from another book. The word stays on its
    // shelf, but the other book was read, so its date becomes 50. The missing card is made in the
    // same step and carries that date too.
    auto* reading = store.addReadingContext("  Wind rose. The mast creaked loudly. Then calm. ", "Chapter 2",
                                            "loc 9", other, *filed, at(50));
    EXPECT_EQ(reading->sentence(), "The mast creaked loudly.");
    EXPECT_EQ(reading->source(), "Chapter 2");
    EXPECT_EQ(reading->locator(), "loc 9");
    EXPECT_EQ(filed->book(), shelf);
    EXPECT_EQ(other->lastReadAt(), at(50));
    ASSERT_EQ(filed->allCards().size(), 1u);
    EXPECT_EQ(filed->allCards()[0]->createdAt(), at(50));
    const std::string paragraph(400, 'z');
    // No sentence in this paragraph holds the headword, so it is clamped. This word has no book
    // and is filed in the one given.
    auto* clamped = store.addReadingContext(paragraph, std::nullopt, std::nullopt, other, *unfiled, at(60));
    EXPECT_EQ(clamped->sentence(), SentenceExtractor::clamp(paragraph, 220));
    EXPECT_EQ(unfiled->book(), other);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<ReadingContext>{}), 2);
    // One sentence in other letter case or spacing is the same reading to every device: it is not added twice.
    EXPECT_EQ(store.addReadingContext("the MAST  creaked loudly.", std::nullopt, std::nullopt, nullptr, *filed, at(55)),
              reading);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<ReadingContext>{}), 2);

    store.delete_(*unfiled);
    EXPECT_THROW(store.addReadingContext("The sail.", std::nullopt, std::nullopt, other, *unfiled, at(70)),
                 QuillmereStore::StoreError);
    EXPECT_FALSE(context.hasChanges());
    // Still 60 and not 70: the refusal came before the book was touched.
    EXPECT_EQ(other->lastReadAt(), at(60));
}

// --- Reviews and quizzes ---------------------------------------------------------------------------

TEST_P(StoreOperations, DueQuizAndLeechQueries) {
    // One word with twelve senses gives twelve cards. They are sorted by the order of their sense,
    // so that an index in this test stands for a known card, whatever sequence allCards() returns.
    auto* word = addWord(context, "ebb", 12);
    auto cards = word->allCards();
    std::sort(cards.begin(), cards.end(),
              [](Card* a, Card* b) { return a->sense()->order() < b->sense()->order(); });
    // Card i is due at 100 + i and has i lapses. Cards 0 to 5 were never reviewed, and cards 6 to
    // 11 were reviewed at 44 down to 39, so among these a higher index means a review longer ago.
    for (int i = 0; i < 12; ++i) {
        cards[i]->setDue(at(100 + i));
        cards[i]->setLapses(i);
        if (i >= 6) cards[i]->setLastReview(at(50 - i));
    }
    // The last card would lead the leeches and stand first among the reviewed ones. Suspended, it
    // must not appear in any of the queries below.
    cards[11]->setIsSuspended(true);
    store.commit(at(1));

    struct Case {
        Date at;
        std::optional<std::int64_t> limit;
        std::vector<int> expected;
    } cases[] = {
        {at(99), std::nullopt, {}},
        {at(103), std::nullopt, {0, 1, 2, 3}}, // exactly at the date counts
        {at(500), 3, {0, 1, 2}},
        {at(500), std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    // The due cards come earliest first, and a limit cuts the end of that list. dueCount knows no
    // limit, so it is compared only where the case has none.
    for (const auto& c : cases) {
        std::vector<Card*> expected;
        for (int i : c.expected)
            expected.push_back(cards[i]);
        EXPECT_EQ(store.dueCards(c.at, c.limit), expected);
        if (!c.limit) {
            EXPECT_EQ(store.dueCount(c.at), static_cast<std::int64_t>(c.expected.size()));
        }
    }
    // Most lapses first. Card 8 with eight lapses is in and card 7 with seven is out, which places
    // the threshold at eight.
    EXPECT_EQ(store.leeches(), (std::vector<Card*>{cards[10], cards[9], cards[8]}));

    // Never reviewed first (0-5), then the longest ago (10, 9, …); five drawn from the first fifteen.
    EXPECT_TRUE(store.quizCards(0, at(0)).empty());
    // A quiz is drawn from the first cards in line, three times as many as it needs. For a quiz of
    // two that is six, which here are exactly the cards never reviewed.
    const std::set<Card*> oldestSix(cards.begin(), cards.begin() + 6);
    auto two = store.quizCards(2, at(0));
    EXPECT_EQ(two.size(), 2u);
    for (auto* c : two)
        EXPECT_TRUE(oldestSix.count(c));
    auto all = store.quizCards(20, at(0));
    // More were asked for than there are, so each unsuspended card comes once and none is repeated
    // to fill the quiz.
    EXPECT_EQ(std::set<Card*>(all.begin(), all.end()).size(), 11u);
}

TEST_P(StoreOperations, GradingRatesTheAnswerLogsItAndStampsTheCard) {
    auto* word = addWord(context, "swell", 1);
    auto* card = word->allCards()[0];
    store.commit(at(1));
    // The rating follows from the answer and its time in seconds. A right answer gives 4 up to and
    // including 4.0, 3 up to and including 9.0, and 2 beyond that. A wrong one gives 1 however
    // fast it came.
    struct Case {
        bool correct;
        double latency;
        int rating;
    } cases[] = {{true, 4.0, 4}, {true, 4.01, 3}, {true, 9.0, 3}, {true, 9.5, 2}, {false, 1.0, 1}};
    double now = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latency);
        auto result = store.grade(*card, c.correct, c.latency, at(now));
        auto fresh = reader();
        auto logs = fresh->fetch(FetchDescriptor<ReviewLog>{ReviewLog::Key::reviewedAt == at(now)});
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0]->ratingRaw(), c.rating);
        EXPECT_EQ(logs[0]->wasCorrect(), c.correct);
        // Compared by uuid, because the fresh context has its own object for the same card and the
        // pointers differ.
        EXPECT_EQ(logs[0]->card()->uuid(), card->uuid());
        EXPECT_EQ(logs[0]->card()->revisedAt(), at(now));
        EXPECT_EQ(logs[0]->card()->due(), result.due);
        EXPECT_EQ(logs[0]->latency(), c.latency);
        EXPECT_EQ(logs[0]->stabilityAfter(), result.stability);
        EXPECT_EQ(logs[0]->difficultyAfter(), result.difficulty);
        EXPECT_EQ(logs[0]->scheduledDays(), result.scheduledDays);
        // Thirty days on, so each grading has a date of its own and the fetch by that date finds
        // one log.
        now += 86400 * 30;
    }
    // By the rule above a wrong answer after 30 seconds would be rated 1. This overload takes the
    // caller's rating instead and still logs the answer as wrong.
    store.grade(*card, Rating::easy, false, 30, at(now)); // a rating chosen by the caller, kept as given
    auto fresh = reader();
    auto chosen = fresh->fetch(FetchDescriptor<ReviewLog>{ReviewLog::Key::reviewedAt == at(now)});
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0]->ratingRaw(), 4);
    EXPECT_FALSE(chosen[0]->wasCorrect());
    store.delete_(*word);
    EXPECT_THROW(store.grade(*card, Rating::good, true, 1, at(now)), QuillmereStore::StoreError);
    // Grading a deleted card is refused before a log is inserted, so nothing is left pending.
    EXPECT_FALSE(context.hasChanges());
}

// A grading changes the card and inserts a log before it saves. When the save fails both stay in
// memory, so the answer is not lost and must not be graded a second time.
TEST_P(StoreOperations, AGradingWhoseSaveFailsStaysPendingUntilTheNextSave) {
    auto* word = addWord(context, "swell", 1);
    auto* other = addWord(context, "surge", 1);
    auto* card = word->allCards()[0];
    store.commit(at(1));
    other->setNormalized("swell"); // a key already held: the save fails

    EXPECT_THROW(store.grade(*card, true, 2.0, at(1000)), ModelContext::Failure);
    // The context already shows the review, while the store on disk or in memory still has no log.
    EXPECT_EQ(card->reps(), 1);
    EXPECT_EQ(card->reviews().size(), 1u);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<ReviewLog>{}), 0);

    other->setNormalized("surge");
    // An answer time that is no number is refused before anything changes, so later saves still go through.
    EXPECT_THROW(store.grade(*card, Rating::good, true, std::nan(""), at(1500)), QuillmereStore::Failure);
    EXPECT_EQ(card->reviews().size(), 1u);
    // Writes the first grading once: one log dated 1000 and a card with one repetition. Neither
    // the failed save nor the refused answer has added another.
    store.commit(at(2000));
    auto fresh = reader();
    auto logs = fresh->fetch(FetchDescriptor<ReviewLog>{});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]->reviewedAt(), at(1000));
    EXPECT_EQ(logs[0]->card()->reps(), 1);
}

// Checks which senses may serve as wrong answers, and which kind of question can still be asked
// when there are too few of them.
TEST_P(StoreOperations, DistractorPoolsAndQuestions) {
    auto* own = addWord(context, "anchor", 3);
    for (auto* s : own->senses())
        s->setIsStudied(true);
    own->setPhonetic("/ˈæŋkə/");
    own->setAudioURLString("https://audio.example/anchor.mp3");
    auto* card = own->orderedSenses()[0]->cards()[0];
    auto* wordless = context.insert(std::make_unique<Sense>("noun", "a wordless sense", std::nullopt,
                                                            std::vector<std::string>{}, std::vector<std::string>{},
                                                            std::nullopt, 0, true));
    auto* wordlessCard = context.insert(std::make_unique<Card>(CardType::recognition, wordless, nullptr, at(0)));
    auto* unstudied = addWord(context, "unstudied", 1);
    unstudied->orderedSenses()[0]->setIsStudied(false);
    store.commit(at(1));

    auto ownPool = store.distractorPool(50);
    EXPECT_EQ(ownPool.size(), 3u); // the wordless and the unstudied senses give none
    // The three entries in the pool all belong to the card's own word, so they cannot serve as
    // wrong answers to it. The easy level needs options and gives no question. The mixed level can
    // fall back on typing the word, which needs none.
    EXPECT_EQ(store.question(*card, ownPool, 7, QuizLevel::easy), std::nullopt);
    auto typed = store.question(*card, ownPool, 7, QuizLevel::mixed);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->prompt.kind, QuizPrompt::Kind::definitionToTypedWord);
    EXPECT_EQ(typed->cardID, card->uuid());
    // The usual written form of a uuid: 32 digits and four hyphens.
    EXPECT_EQ(typed->cardID.size(), 36u);

    // Four other words are more than enough for the three wrong answers that stand beside the
    // right one in a question with four options.
    const char* others[] = {"buoy", "harbour", "rudder", "compass"};
    for (const char* w : others) {
        auto* other = addWord(context, w, 1);
        other->orderedSenses()[0]->setDefinition(std::string("a plain everyday definition for ") + w);
    }
    store.commit(at(2));
    auto pool = store.distractorPool(50);
    auto easy = store.question(*card, pool, 7, QuizLevel::easy);
    ASSERT_TRUE(easy);
    EXPECT_EQ(easy->prompt.kind, QuizPrompt::Kind::wordToDefinition);
    EXPECT_EQ(easy->options.size(), 4u);
    EXPECT_EQ(easy->prompt.phonetic, "/ˈæŋkə/");
    EXPECT_EQ(easy->audioURL, "https://audio.example/anchor.mp3");
    // The seed decides which kind of question the mixed level asks, so twenty seeds are tried.
    // None may lead to a blank in a sentence.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        auto q = store.question(*card, pool, seed, QuizLevel::mixed);
        ASSERT_TRUE(q);
        EXPECT_NE(q->prompt.kind, QuizPrompt::Kind::blankInSentence); // no sentence and no example
    }
    // One card has no sense and the other's sense has no word. Without a word there is nothing to
    // ask, so both give no question instead of an error.
    Card loose(CardType::recognition, nullptr, nullptr, at(0));
    EXPECT_EQ(store.question(loose, pool, 1, QuizLevel::mixed), std::nullopt);
    EXPECT_EQ(store.question(*wordlessCard, pool, 1, QuizLevel::mixed), std::nullopt);
}

// --- Search history, reminder inputs and repairs ---------------------------------------------------

TEST_P(StoreOperations, SearchHistoryKeepsOneEntryPerWord) {
    auto* first = store.recordSearch("Harbour", LearningLanguage::french, at(10));
    EXPECT_EQ(first->searchCount(), 1);
    EXPECT_EQ(first->languageCode(), "fr");
    // Found again under the same key in spite of case and full stop. The count rises and the
    // latest spelling replaces the old one, but the language of the first search stays.
    auto* again = store.recordSearch("HARBOUR.", LearningLanguage::german, at(20));
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->searchCount(), 2);
    EXPECT_EQ(first->headword(), "HARBOUR.");
    EXPECT_EQ(first->languageCode(), "fr");
    EXPECT_EQ(store.recordSearch("tide", LearningLanguage::english, at(5))->languageCode(), "en");
    for (int i = 0; i < 3; ++i)
        store.recordSearch("w" + std::to_string(i), LearningLanguage::english, at(30 + i));
    auto fresh = reader();
    // One entry for "harbour" in its two spellings, one for "tide" and three for w0 to w2.
    EXPECT_EQ(fresh->fetchCount(FetchDescriptor<Lookup>{}), 5);
    // The latest search comes first: w2 at 32, then w1, then w0 at 30. The search for "tide" was
    // recorded after "harbour" but is dated 5, so it belongs at the end.
    auto three = store.searchHistory(3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0]->headword(), "w2");
    EXPECT_EQ(three[2]->headword(), "w0");
    EXPECT_EQ(store.searchHistory(std::nullopt).size(), 5u);
    EXPECT_TRUE(SyncJournal::pendingDeletions(context).empty()); // the history is not synced

    store.forget(*first);
    // Forgetting removes the entry with its count, so the next search starts at 1 and not at 3.
    EXPECT_EQ(store.recordSearch("harbour", LearningLanguage::english, at(40))->searchCount(), 1);
    store.forgetAllSearches();
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Lookup>{}), 0);
    // An empty history is nothing to complain about, so the call may be repeated.
    EXPECT_NO_THROW(store.forgetAllSearches());
}

TEST_P(StoreOperations, ReminderInputsGatherDueNewAndReviewDates) {
    // The batch size is handed through as it is, even when negative, and an empty library gives
    // empty lists.
    EXPECT_EQ(store.reminderInputs(-2).batchSize, -2);
    EXPECT_TRUE(store.reminderInputs(5).dueDates.empty());
    auto* word = addWord(context, "reef", 3, 0, at(100));
    auto cards = word->allCards();
    std::sort(cards.begin(), cards.end(),
              [](Card* a, Card* b) { return a->sense()->order() < b->sense()->order(); });
    // Suspended before it is graded. The review below still counts among the review dates, but the
    // card itself must stay out of the due dates.
    cards[2]->setIsSuspended(true);
    store.commit(at(1));
    store.grade(*cards[2], Rating::good, true, 2, at(200));
    store.grade(*cards[1], Rating::good, true, 2, at(300));
    auto inputs = store.reminderInputs(7);
    std::multiset<double> due, fresh, reviews;
    for (auto d : inputs.dueDates)
        due.insert(d.secondsSinceReferenceDate());
    for (auto d : inputs.newCardDueDates)
        fresh.insert(d.secondsSinceReferenceDate());
    for (auto d : inputs.reviewDates)
        reviews.insert(d.secondsSinceReferenceDate());
    // Card 0 is untouched and due at 100. Card 1 was graded and counts with its new date. Card 2
    // is suspended and missing.
    EXPECT_EQ(due, (std::multiset<double>{100, cards[1]->due().secondsSinceReferenceDate()}));
    // Only card 0 is both active and never reviewed, so it alone is new.
    EXPECT_EQ(fresh, std::multiset<double>{100});
    EXPECT_EQ(reviews, (std::multiset<double>{200, 300}));
    EXPECT_EQ(inputs.batchSize, 7);
}

// Runs three repairs in turn on one library. Each returns how much it repaired, and a second run
// has to return 0 and leave nothing pending.
TEST_P(StoreOperations, RepairsFixWhatTheyFindAndSaveOnlyThen) {
    // Studied senses: weights decide, ties go to the lower order.
    struct Case {
        const char* key;
        std::vector<std::pair<int, bool>> senses; // reps, studied
        int kept;                                 // order kept studied, -1: untouched
    } cases[] = {
        {"heavier", {{2, true}, {5, true}}, 1},
        {"tie", {{3, true}, {3, true}, {0, false}}, 0},
        {"three", {{1, true}, {0, true}, {4, true}}, 2},
        {"single", {{1, true}, {9, false}}, -1},
    };
    for (const auto& c : cases) {
        auto* word = addWord(context, c.key, static_cast<int>(c.senses.size()));
        auto senses = word->orderedSenses();
        for (std::size_t i = 0; i < senses.size(); ++i) {
            senses[i]->setIsStudied(c.senses[i].second);
            // The repetitions of a sense's card act as the sense's weight, so the sense the user
            // has practised most is the one kept.
            senses[i]->cards()[0]->setReps(c.senses[i].first);
        }
    }
    store.commit(at(1));
    // Counts words and not senses: in "heavier" and "tie" one sense is given up, in "three" two,
    // which would be four.
    EXPECT_EQ(store.repairDuplicateStudiedSenses(), 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto* word = store.savedWord(c.key);
        // This word has a single studied sense, so there is nothing to decide. The unstudied sense
        // weighs 9 against 1 and still does not take over.
        if (c.kept < 0) {
            EXPECT_EQ(studiedOrders(*word), std::vector<std::int64_t>{0});
            continue;
        }
        EXPECT_EQ(studiedOrders(*word), std::vector<std::int64_t>{c.kept});
        // Cards go only from senses that were studied and lost. In "tie" order 1 loses its card,
        // order 0 was kept, and order 2 was never studied and keeps its card.
        for (auto* s : word->orderedSenses())
            EXPECT_EQ(s->cards().empty(), s->order() != c.kept && c.senses[s->order()].second);
    }
    EXPECT_EQ(store.repairDuplicateStudiedSenses(), 0);
    EXPECT_FALSE(context.hasChanges());

    // Long sentences: 220 characters stay, 221 are cut; a context without a word is skipped.
    auto* word = store.savedWord("single");
    // The second text has 235 characters and holds the headword "single" in a short sentence in
    // the middle, so it is cut to that sentence.
    const std::string exact(220, 'e'),
        over = std::string(200, 'o') + ". The single clue. Then " + std::string(10, 'p') + ".";
    // Too long as well, but without the headword, so it can only be clamped.
    const std::string wide = std::string(230, 'q');
    std::string accents; // 220 characters of two scalars each: counted as characters, not bytes or scalars
    // Each turn adds three bytes that show as one character. That makes 660 bytes and 440 scalars,
    // and a limit that counted either would wrongly shorten this text.
    for (int i = 0; i < 220; ++i)
        accents += "e\xCC\x81";
    for (const auto& sentence : {exact, over, wide, accents}) {
        context.insert(std::make_unique<ReadingContext>(sentence, std::nullopt, std::nullopt, at(0)))
            ->setWord(word);
    }
    context.insert(std::make_unique<ReadingContext>(wide, std::nullopt, std::nullopt, at(0)));
    store.commit(at(2));
    // The two texts of 235 and 230 characters. The long one without a word is not counted.
    EXPECT_EQ(store.repairLongReadingContexts(), 2);
    std::multiset<std::string> sentences;
    for (auto* r : word->contexts())
        sentences.insert(r->sentence());
    EXPECT_EQ(sentences, (std::multiset<std::string>{exact, "The single clue.",
                                                     SentenceExtractor::clamp(wide, 220), accents}));
    EXPECT_EQ(store.repairLongReadingContexts(), 0);

    // In-context cards go, recognition cards and their logs stay.
    auto before = reader()->fetchCount(FetchDescriptor<Card>{});
    auto studied = word->orderedSenses()[0];
    auto* recognition = studied->cards().at(0);
    for (int i = 0; i < 3; ++i)
        context.insert(std::make_unique<Card>(CardType::cloze, studied, nullptr, at(0)));
    store.commit(at(3));
    store.grade(*recognition, Rating::good, true, 1, at(4));
    // Kept in a variable because the iterator found below points into this list.
    auto cards = studied->cards();
    auto cloze =
        std::find_if(cards.begin(), cards.end(), [](Card* c) { return c->type() == CardType::cloze; });
    store.grade(**cloze, Rating::good, true, 1, at(5));
    // All three go, none is kept as the one original. One of them was graded just before, which
    // shows that a review does not protect such a card.
    EXPECT_EQ(store.repairDuplicateClozeCards(), 3);
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Card>{}), before);
    // The in-context card's log went with it.
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<ReviewLog>{}), 1);
    EXPECT_EQ(store.repairDuplicateClozeCards(), 0);
    EXPECT_FALSE(context.hasChanges());
}

// A repair deletes cards and records their tombstones before it saves. If the save fails, the two
// must stay pending together, or a later save could delete a card without telling other devices.
TEST_P(StoreOperations, ARepairWhoseSaveFailsKeepsItsJournaledChangesForTheNextSave) {
    auto* sense = addWord(context, "tide")->orderedSenses()[0];
    auto* other = addWord(context, "reef")->orderedSenses()[0];
    auto* cloze = context.insert(std::make_unique<Card>(CardType::cloze, sense, nullptr, at(0)));
    store.commit(at(1));
    const std::string own = other->uuid();
    // The collision has nothing to do with the card to be repaired, so the repair does its work
    // and fails only when it saves.
    other->setUUID(sense->uuid()); // a key already held: no save can succeed
    EXPECT_THROW(store.repairDuplicateClozeCards(), ModelContext::Failure);
    EXPECT_TRUE(cloze->isDeleted());
    // The tombstone is a model of its own, waiting among the inserted ones. Exactly one is
    // expected, for the one cloze card.
    auto inserted = context.insertedModels();
    EXPECT_EQ(std::count_if(inserted.begin(), inserted.end(),
                            [](PersistentModel* m) { return dynamic_cast<PendingDeletion*>(m) != nullptr; }),
              1);
    // The saved state still has all three cards: one recognition card for each word and the cloze
    // card.
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Card>{}), 3);

    other->setUUID(own);
    // A plain commit is enough to finish the repair. The cloze card goes and its single tombstone
    // is saved, without running the repair again.
    store.commit(at(2));
    EXPECT_EQ(reader()->fetchCount(FetchDescriptor<Card>{}), 2);
    EXPECT_EQ(tombstoneKeys(context).size(), 1u);
}
