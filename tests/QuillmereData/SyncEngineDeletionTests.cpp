/*
 * Checks what arriving deletion records do to a local library. SyncEngine::receive comes first: it
 * restamps and saves what must outlive a deletion and hands the deletions back.
 * SyncEngine::delete_ then removes what is not stamped later than its deletion, and
 * SyncEngine::apply runs both steps. The tests write through the container's main context and
 * mostly read through a new one, so their assertions see saved rows rather than pending edits.
 * Identifiers nest, as in word alpha, sense alpha#0, card alpha#0#0. A last test sends a whole
 * library into an empty store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "SyncEngineFixtures.hpp"

using namespace synctest;

namespace {

// Shared by both suites below through aliases. A test that wants its data visible to the helpers
// has to call context.save() first, because each helper opens a new context.
class SyncEngineStore : public ::testing::Test {
  protected:
    ModelContainer container = memoryContainer();
    // A reference into the container, so the container has to stay declared above it: members are
    // initialised in declaration order.
    ModelContext& context = container.mainContext();

    // Counts rows with a new context on each call, so a deletion that is still pending in the main
    // context is not reflected.
    std::int64_t count(auto descriptor) { return container.newContext()->fetchCount(descriptor); }
    std::set<std::string> savedWords() {
        std::set<std::string> keys;
        auto reader = container.newContext();
        for (auto* word : reader->fetch(FetchDescriptor<Word>{}))
            keys.insert(word->normalized());
        return keys;
    }
    // A word with its senses, their cards and its contexts, the word and its family stamped apart.
    Word* family(const std::string& key, std::optional<Date> wordStamp, Date memberStamp, int senses = 2,
                 int contexts = 1) {
        // Nothing is saved here: callers go on to change single stamps of the returned word and
        // then save everything at once.
        auto* word = addWord(context, key, senses, contexts);
        word->setRevisedAt(wordStamp);
        for (auto* sense : word->senses())
            sense->setRevisedAt(memberStamp);
        for (auto* card : word->allCards())
            card->setRevisedAt(memberStamp);
        for (auto* reading : word->contexts())
            reading->setRevisedAt(memberStamp);
        return word;
    }
    // The stamps of a saved word's senses, cards and contexts, as one set.
    std::set<std::optional<Date>> memberStamps(const std::string& key) {
        // The set merges equal dates, so a result with one element proves that all members share
        // that stamp. The word's own stamp is left out, and a word that is not in the store gives
        // an empty set.
        auto reader = container.newContext();
        std::set<std::optional<Date>> stamps;
        auto* word = wordNamed(*reader, key);
        if (!word) return stamps;
        for (auto* sense : word->senses())
            stamps.insert(sense->revisedAt());
        for (auto* card : word->allCards())
            stamps.insert(card->revisedAt());
        for (auto* reading : word->contexts())
            stamps.insert(reading->revisedAt());
        return stamps;
    }
};

using SyncEngineFamilies = SyncEngineStore;
using SyncEngineDeletions = SyncEngineStore;

} // namespace

// --- Surviving word families -------------------------------------------------------------------------------

TEST_F(SyncEngineFamilies, AWordThatOutlivesItsDeletionKeepsItsWholeFamily) {
    // With these numbers a deletion falls at 10,000 and old members are stamped 9,900, so a
    // survivor's new stamp is 10,000.001.
    const Date deleted = at(10'000);
    const Date old = deleted - 100;
    // The three words differ only in their own stamp: 13,600 is later than the deletion and saves
    // the word, while 10,000 is a tie and no stamp at all gives nothing to outlive it with. The
    // last two are removed further down.
    family("kept", deleted + 3600, old);
    family("equal", deleted, old);
    family("never", std::nullopt, old);
    // Only one sense changed after the deletion: the word stays for it, and so does the rest of its family.
    family("member", old, old)->orderedSenses()[1]->setRevisedAt(deleted + 5);
    // The same situation with a reading context as the member that outlives the deletion, to show
    // that senses are not the only members a word stays for.
    family("reading", old, old)->contexts()[0]->setRevisedAt(deleted + 5);
    context.save();

    // Besides the words' deletions, the batch holds members' own. The one for kept#1 is dated
    // 96,400, later than its word's, so it must still work. Those for member#0 and its card share
    // their word's date and must lose to the new stamps.
    auto arrival = SyncEngine::receive(
        {
            gone(Kind::word, "kept", deleted), gone(Kind::word, "equal", deleted),
            gone(Kind::word, "never", deleted), gone(Kind::sense, "kept#1", deleted + 86400),
            gone(Kind::word, "member", deleted), gone(Kind::sense, "member#0", deleted),
            gone(Kind::card, "member#0#0", deleted), gone(Kind::word, "reading", deleted),
        },
        context);

    // Opened after receive and without a save in the test, so the new stamps seen here were saved
    // by receive itself.
    auto reader = container.newContext();
    // What stays is stamped a millisecond after the deletion: later than it, earlier than any change made since.
    // Whatever changed after the deletion keeps its own stamp.
    EXPECT_EQ(wordNamed(*reader, "kept")->revisedAt(), deleted + 3600);
    EXPECT_EQ(wordNamed(*reader, "member")->revisedAt(), deleted + 0.001);
    EXPECT_EQ(wordNamed(*reader, "reading")->revisedAt(), deleted + 0.001);
    // Still present with its old stamp: receive only hands the deletion back, and the word goes
    // when delete_ runs.
    EXPECT_EQ(wordNamed(*reader, "equal")->revisedAt(), deleted);
    // Of the five members, the one changed later keeps 10,005 and the other four move from 9,900
    // to 10,000.001.
    EXPECT_EQ(memberStamps("member"), (std::set<std::optional<Date>>{deleted + 0.001, deleted + 5}));
    EXPECT_EQ(memberStamps("reading"), (std::set<std::optional<Date>>{deleted + 0.001, deleted + 5}));
    // No deletion is added for the members; all that stays is ahead of the server, whose last word for it is
    // the deletion, and goes again beside its word.
    EXPECT_EQ(arrival.deletions.size(), 8u);
    // kept: the word, one sense with its card, and the reading; member and reading: all six.
    EXPECT_EQ(arrival.ahead.size(), 4u + 6u + 6u);
    // A sample of the sixteen keys, each made of the record kind, a space and the identifier.
    for (const char* key : {"word kept", "sense kept#0", "card kept#0#0", "sense member#0", "card member#1#0",
                            "sense reading#1", "card reading#0#0"}) {
        EXPECT_TRUE(std::count(arrival.ahead.begin(), arrival.ahead.end(), key)) << key;
    }
    // This sense falls to its own later deletion, so sending it again would bring back something
    // that is about to be removed.
    EXPECT_FALSE(std::count(arrival.ahead.begin(), arrival.ahead.end(), "sense kept#1"));
    // The word is ahead without being listed in alongside; the card, kept only because its family
    // stays, is in both lists.
    EXPECT_FALSE(std::count(arrival.alongside.begin(), arrival.alongside.end(), "word member"));
    EXPECT_TRUE(std::count(arrival.alongside.begin(), arrival.alongside.end(), "card member#0#0"));

    // The deletions of member#0 and its card are dated 10,000 and now meet stamps of 10,000.001,
    // so they no longer match. Without the restamp in receive they would take both.
    SyncEngine::delete_(arrival.deletions, context);
    EXPECT_EQ(savedWords(), (std::set<std::string>{"kept", "member", "reading"}));
    reader = container.newContext();
    // A member's own deletion later than its word's still takes it, with its card.
    auto kept = wordNamed(*reader, "kept")->orderedSenses();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->order(), 0);
    EXPECT_EQ(kept[0]->cards().size(), 1u);
    EXPECT_EQ(wordNamed(*reader, "kept")->contexts().size(), 1u);
    for (const char* key : {"member", "reading"}) {
        SCOPED_TRACE(key);
        auto* word = wordNamed(*reader, key);
        EXPECT_EQ(word->senses().size(), 2u);
        EXPECT_EQ(word->allCards().size(), 2u);
        EXPECT_EQ(word->contexts().size(), 1u);
    }
}

// The rule for words repeated one level down: the card graded at 120 outlives the deletions at
// 100, so its sense stays, and the sense keeps its other card. Sense alpha#1 has no such card and
// goes.
TEST_F(SyncEngineFamilies, ASenseStaysForACardGradedAfterItsDeletionWithAllItsCards) {
    auto* word = family("alpha", at(50), at(50));
    auto* sense = word->orderedSenses()[0];
    sense->cards()[0]->setRevisedAt(at(120));
    // A second card on the same sense, addressed as alpha#0#1 because a cloze card has type 1. It
    // is stamped 50 and would be removed on its own merits.
    context.insert(std::make_unique<Card>(CardType::cloze, sense, nullptr, at(50)))->setRevisedAt(at(50));
    context.save();
    auto arrival = SyncEngine::receive(
        {gone(Kind::sense, "alpha#0", at(100)), gone(Kind::card, "alpha#0#0", at(100)),
         gone(Kind::card, "alpha#0#1", at(100)), gone(Kind::sense, "alpha#1", at(100)),
         gone(Kind::card, "alpha#1#0", at(100))},
        context);
    SyncEngine::delete_(arrival.deletions, context);
    auto reader = container.newContext();
    auto senses = wordNamed(*reader, "alpha")->orderedSenses();
    ASSERT_EQ(senses.size(), 1u);
    EXPECT_EQ(senses[0]->order(), 0);
    EXPECT_EQ(senses[0]->revisedAt(), at(100.001));
    std::set<std::optional<Date>> cards;
    for (auto* card : senses[0]->cards()) cards.insert(card->revisedAt());
    // The graded card keeps 120, while the cloze card moves from 50 to 100.001 together with the
    // sense.
    EXPECT_EQ(cards, (std::set<std::optional<Date>>{at(100.001), at(120)}));
    // The word is missing from the list since no deletion named it and its stamp did not change.
    EXPECT_EQ(arrival.ahead, (std::vector<std::string>{"card alpha#0#0", "card alpha#0#1", "sense alpha#0"}));
}

// Restamping is only for items that a deletion would otherwise take from a surviving family, so in
// these batches the members have to keep their stamp of 50.
TEST_F(SyncEngineFamilies, NoSurvivorNoRestamp) {
    family("alpha", at(100), at(50));
    context.save();
    // The first batch is empty. In the second, the members stamped 50 already outlive deletions
    // dated 10, so they need no new date. In the third, one word is unknown and alpha ties with
    // its deletion at 100, so nothing survives to be restamped for.
    const std::vector<std::vector<SyncRecord>> batches{
        {},
        {gone(Kind::sense, "alpha#0", at(10)), gone(Kind::card, "alpha#0#0", at(10)),
         gone(Kind::context, SyncIdentity::context("alpha", "A sentence with alpha 0"), at(10)),
         gone(Kind::book, "emma", at(10))},
        {gone(Kind::word, "missing", at(10)), gone(Kind::word, "alpha", at(100))},
    };
    // No deletion is carried out between the rounds, so each batch meets the same saved family.
    for (const auto& batch : batches) {
        SyncEngine::receive(batch, context);
        EXPECT_EQ(memberStamps("alpha"), std::set<std::optional<Date>>{at(50)});
    }
}

// Shows that receive does not roll back when its save fails: the new stamps remain in the context
// for a later save.
TEST_F(SyncEngineFamilies, RestampsOfAFailedSaveStayPending) {
    family("kept", at(50), at(50))->orderedSenses()[0]->setRevisedAt(at(100));
    addWord(context, "anchor", 0);
    auto* clash = addWord(context, "buoy", 0);
    context.save();
    // Two words now share one key. The clash waits in the same context as the restamps, so the
    // save inside receive fails on it.
    clash->setNormalized("anchor");
    EXPECT_THROW(SyncEngine::receive({gone(Kind::word, "kept", at(60))}, context), ModelContext::Failure);
    // Kept for its later sense, the word's new stamp waits in the context; the store still holds the old one.
    EXPECT_EQ(wordNamed(context, "kept")->revisedAt(), at(60.001));
    EXPECT_EQ(wordNamed(*container.newContext(), "kept")->revisedAt(), at(50));
}

// --- Remote deletions --------------------------------------------------------------------------------------

TEST_F(SyncEngineDeletions, TheLaterLocalEditWins) {
    // Each word is judged against a deletion dated 500. Only a strictly later stamp saves it, so
    // 500 is removed and 500.001 stays.
    const Date when = at(500);
    struct Case {
        const char* key;
        std::optional<Date> stamp;
        const char* deletion;
        bool doomed;
    };
    // The deletion column is the identifier as it arrives. It differs from the key twice: CAPITAL
    // has to find the word, and sparedd must not, although the word it resembles has no stamp to
    // defend it.
    const Case cases[] = {
        {"equal", when, "equal", true},
        {"later", when + 0.001, "later", false},
        {"never", std::nullopt, "never", true},
        {"earlier", when - 1, "earlier", true},
        {"capital", when - 1, "CAPITAL", true}, // the identifier is normalised before matching
        {"spared", std::nullopt, "sparedd", false},
    };
    std::vector<SyncRecord> deletions;
    std::vector<SyncRecord> expected;
    std::set<std::string> left;
    for (const auto& c : cases) {
        addWord(context, c.key, 1)->setRevisedAt(c.stamp);
        deletions.push_back(gone(Kind::word, c.deletion, when));
        if (c.doomed) {
            expected.push_back(deletions.back());
        } else {
            left.insert(c.key);
        }
    }
    deletions.push_back(wordRecord("later", at(1))); // not a deletion: ignored
    context.save();

    // Both sides are sorted, so the order in which matches are reported is left open. This has to
    // run before delete_, while there is still something to match.
    EXPECT_EQ(sorted(SyncEngine::matches(deletions, context)), sorted(expected));
    SyncEngine::delete_(deletions, context);
    EXPECT_EQ(savedWords(), left);
    // Each word was added with one sense, so two surviving words must leave exactly two senses.
    EXPECT_EQ(count(FetchDescriptor<Sense>{}), static_cast<std::int64_t>(left.size()));
    // Each removal leaves tombstones dated with its deletion, members included, so no older copy brings it back.
    auto reader = container.newContext();
    auto tombstones = SyncJournal::pendingDeletions(*reader);
    std::set<std::string> keys;
    for (auto* tombstone : tombstones) {
        EXPECT_EQ(tombstone->deletedAt(), when);
        keys.insert(tombstone->key());
    }
    // The key is word capital although the deletion named CAPITAL, so tombstones are filed under
    // the normalised identifier.
    for (const char* key : {"word equal", "sense equal#0", "word never", "word earlier", "word capital"}) {
        EXPECT_TRUE(keys.count(key)) << key;
    }
    EXPECT_FALSE(keys.count("word later"));
}

// All members are stamped 100 and the deletions 500, so a member goes as soon as a record
// addresses it correctly. The word itself, at 1000, is not named by any record.
TEST_F(SyncEngineDeletions, EachModelIsJudgedByItsOwnIdentifier) {
    auto* alpha = family("alpha", at(1000), at(100), 3, 2);
    context.insert(std::make_unique<Card>(CardType::cloze, alpha->orderedSenses()[0], nullptr, at(0)))
        ->setRevisedAt(at(100));
    // Titles that differ only in letter case give one identifier, so a single deletion has two
    // targets.
    for (const char* title : {"Emma", "EMMA"}) {
        context.insert(std::make_unique<Book>(title, std::nullopt, BookColour::clay, at(0)))
            ->setRevisedAt(at(100));
    }
    // Stamped 900, this book outlives its deletion at 500 and shows that books follow the same
    // date rule.
    context.insert(std::make_unique<Book>("Persuasion", std::nullopt, BookColour::clay, at(0)))
        ->setRevisedAt(at(900));
    context.save();

    const Date when = at(500);
    const std::string emma = SyncIdentity::book("Emma");
    const std::string firstContext = SyncIdentity::context("alpha", "A sentence with alpha 0");
    // The expectation below refers to these records by position, so an insertion shifts its
    // indices. For alpha#2, later means later in the batch: the record dated 50 replaces the one
    // dated 500, and since the sense is stamped 100 it stays.
    const std::vector<SyncRecord> deletions{
        gone(Kind::sense, "alpha#1", when),
        gone(Kind::sense, "beta#0", when), // no such word here
        gone(Kind::sense, "alpha#2", when),
        gone(Kind::sense, "ALPHA#2", at(50)), // the later record for a target is the one judged
        gone(Kind::sense, "alpha#", when),
        gone(Kind::sense, "alpha#x", when),
        gone(Kind::card, "alpha#0#1", when), // the cloze card only
        gone(Kind::card, "alpha#0", when),   // no sense identifier before the type
        gone(Kind::card, "nohash", when),
        gone(Kind::context, firstContext, when),
        gone(Kind::context, SyncIdentity::context("alpha", "A sentence alpha never had"), when),
        gone(Kind::context, "alpha-without-marker", when),
        gone(Kind::book, emma, when), // both books of that identifier
        gone(Kind::book, SyncIdentity::book("Persuasion"), when),
    };
    // One entry per model to be removed rather than per record, which is why the Emma deletion
    // appears twice.
    EXPECT_EQ(
        SyncEngine::matches(deletions, context),
        (std::vector<SyncRecord>{deletions[0], deletions[6], deletions[9], deletions[12], deletions[12]}));

    SyncEngine::delete_(deletions, context);
    auto reader = container.newContext();
    auto* word = wordNamed(*reader, "alpha");
    ASSERT_NE(word, nullptr);
    std::vector<std::int64_t> orders;
    for (auto* sense : word->orderedSenses())
        orders.push_back(sense->order());
    // The remaining senses keep their numbers. Closing the gap would change the identifier of
    // alpha#2.
    EXPECT_EQ(orders, (std::vector<std::int64_t>{0, 2}));
    std::vector<std::int64_t> types;
    for (auto* card : word->allCards())
        types.push_back(card->typeRaw());
    // Left are the recognition cards of senses 0 and 2: the cloze card had its own deletion, and
    // sense 1 took its card along.
    EXPECT_EQ(types, (std::vector<std::int64_t>{0, 0}));
    ASSERT_EQ(word->contexts().size(), 1u);
    EXPECT_EQ(word->contexts()[0]->sentence(), "A sentence with alpha 1");
    auto books = reader->fetch(FetchDescriptor<Book>{});
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0]->title(), "Persuasion");
}

// Here delete_ runs without receive before it, so no member's later date has been carried over to
// the word. The word has no stamp of its own and is removed, and members stamped 900 do not hold
// it back.
TEST_F(SyncEngineDeletions, ADoomedWordTakesItsWholeFamily) {
    auto* word = family("alpha", std::nullopt, at(900), 2, 1);
    // A review log hangs on a card, the lowest level of the family, so its removal shows that the
    // deletion reaches all the way down.
    auto* log = context.insert(std::make_unique<ReviewLog>(Rating::good, at(0), 1, true, SchedulingResult{}));
    log->setCard(word->allCards()[0]);
    context.save();
    const std::vector<SyncRecord> deletions{gone(Kind::word, "alpha", at(500)),
                                            gone(Kind::sense, "alpha#0", at(500))};
    // The sense outlives its own deletion, not its word's.
    EXPECT_EQ(SyncEngine::matches(deletions, context), std::vector<SyncRecord>{deletions[0]});
    SyncEngine::delete_(deletions, context);
    EXPECT_EQ(count(FetchDescriptor<Word>{}), 0);
    EXPECT_EQ(count(FetchDescriptor<Sense>{}), 0);
    EXPECT_EQ(count(FetchDescriptor<Card>{}), 0);
    EXPECT_EQ(count(FetchDescriptor<ReadingContext>{}), 0);
    EXPECT_EQ(count(FetchDescriptor<ReviewLog>{}), 0);
}

// When no deletion matches, delete_ must leave the context alone, since a save would also write
// whatever else is waiting in it.
TEST_F(SyncEngineDeletions, NothingDoomedMeansNoSave) {
    auto* word = family("alpha", at(900), at(900));
    context.save();
    // This unsaved note is the probe: a save inside delete_ would clear hasChanges and put the
    // note in the store.
    word->setNote("unsaved");
    // Nothing at all, a record that is no deletion, and deletions dated 500 against a family
    // stamped 900.
    const std::vector<std::vector<SyncRecord>> inputs{
        {},
        {wordRecord("alpha", at(1))},
        {gone(Kind::word, "alpha", at(500)), gone(Kind::sense, "alpha#0", at(500)),
         gone(Kind::card, "alpha#0#0", at(500))},
    };
    for (const auto& input : inputs) {
        EXPECT_TRUE(SyncEngine::matches(input, context).empty());
        SyncEngine::delete_(input, context);
        EXPECT_TRUE(context.hasChanges());
    }
    EXPECT_EQ(wordNamed(*container.newContext(), "alpha")->note(), std::nullopt);
}

// A refused save leaves the removal marked in the context, and the next save that succeeds carries
// it out without another call to delete_.
TEST_F(SyncEngineDeletions, AFailedDeletionStaysPending) {
    auto* doomed = addWord(context, "alpha", 1);
    addWord(context, "anchor", 0);
    auto* clash = addWord(context, "buoy", 0);
    context.save();
    clash->setNormalized("anchor");
    EXPECT_THROW(SyncEngine::delete_({gone(Kind::word, "alpha", at(10))}, context), ModelContext::Failure);
    // The two views differ on purpose: the object is already marked as deleted while its row is
    // still in the store.
    EXPECT_TRUE(doomed->isDeleted());
    EXPECT_EQ(savedWords().count("alpha"), 1u);
    // Giving the word its own key back removes the collision, so this save also writes the pending
    // removal of alpha.
    clash->setNormalized("buoy");
    context.save();
    EXPECT_EQ(savedWords(), (std::set<std::string>{"anchor", "buoy"}));
}

TEST_F(SyncEngineDeletions, TheDeletingContextLetsGoOfWhatItDeleted) {
    auto* emma = context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::clay, at(0)));
    auto* persuasion =
        context.insert(std::make_unique<Book>("Persuasion", std::nullopt, BookColour::clay, at(0)));
    addWord(context, "doomed", 1)->setBook(emma);
    auto* kept = addWord(context, "kept", 1, 1);
    kept->setBook(emma);
    // The card points to a reading that is deleted below while the card itself stays, so the link
    // has to be cleared.
    kept->allCards()[0]->setContext(kept->contexts()[0]);
    addWord(context, "filed", 0)->setBook(persuasion);
    context.save();

    // Objects read back from their rows: a loaded list, a link known only by its row, a resolved link.
    auto reader = container.newContext();
    // These reads are part of the setup: they bring the list, the bare row link and the resolved
    // book into the reader before anything is deleted.
    auto* book = reader->fetch(FetchDescriptor<Book>{Book::Key::title == std::string("Emma")})[0];
    ASSERT_EQ(book->words().size(), 2u);
    auto* card = wordNamed(*reader, "kept")->allCards()[0];
    ASSERT_TRUE(card->contextID().has_value());
    auto* filed = wordNamed(*reader, "filed");
    ASSERT_NE(filed->book(), nullptr);

    // The deletion runs in the reader itself, because the claim is about objects that this context
    // has already loaded.
    SyncEngine::delete_({gone(Kind::word, "doomed", at(10)),
                         gone(Kind::context, SyncIdentity::context("kept", "A sentence with kept 0"), at(10)),
                         gone(Kind::book, SyncIdentity::book("Persuasion"), at(10))},
                        *reader);
    // The list was loaded with two words, so it has to drop the deleted one without being read
    // again.
    ASSERT_EQ(book->words().size(), 1u);
    EXPECT_EQ(book->words()[0]->normalized(), "kept");
    EXPECT_EQ(card->contextID(), std::nullopt);
    // The word outlives its book: both the stored identifier and the resolved pointer are emptied.
    EXPECT_EQ(filed->bookID(), std::nullopt);
    EXPECT_EQ(filed->book(), nullptr);
}

TEST_F(SyncEngineDeletions, ApplyReceivesThenDeletesAndHandsBackTheOrphans) {
    addWord(context, "old", 1);
    auto* edited = family("edited", at(100), at(100));
    context.save();
    // An edit still waiting in the context is stamped before the batch is saved with it, so it is pushed
    // later and wins over the older deletion.
    edited->setHeadword("Edited");

    // One record for each path: a word to remove, a sense without its word, a new word and a
    // deletion that loses. The last argument, 300, is the date the waiting edit gets, which puts
    // it after the deletion at 200.
    auto orphans = SyncEngine::apply(
        {
            gone(Kind::word, "old", at(5)),
            senseRecord("lost", 0, at(6)),
            wordRecord("new", at(7)),
            gone(Kind::word, "edited", at(200)),
        },
        context, at(300));
    // The sense has no parent here, so apply returns the record to the caller instead of dropping
    // it.
    EXPECT_EQ(ids(orphans), std::vector<std::string>{"sense lost#0"});
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(savedWords(), (std::set<std::string>{"new", "edited"}));
    auto reader = container.newContext();
    auto* saved = wordNamed(*reader, "edited");
    EXPECT_EQ(saved->headword(), "Edited");
    // Stamped at 300, after the deletion; its family, older than the deletion, stays with it, stamped just
    // after the deletion.
    EXPECT_EQ(saved->revisedAt(), at(300));
    EXPECT_EQ(saved->senses().size(), 2u);
    EXPECT_EQ(memberStamps("edited"), std::set<std::optional<Date>>{at(200.001)});
}

// --- A whole library through the wire ----------------------------------------------------------------------

TEST(SyncEngineRoundTrip, AnEmptyStoreReceivesTheSameLibrary) {
    // Sends one library to an empty store and reads it out again there. Optional fields are filled
    // on some items and empty on others, so both forms have to survive the transfer.
    ModelContainer origin = memoryContainer();
    auto& from = origin.mainContext();
    auto* emma =
        from.insert(std::make_unique<Book>("Emma", std::string("Jane Austen"), BookColour::plum, at(3)));
    from.insert(std::make_unique<Book>("Persuasion", std::nullopt, BookColour::clay, at(4)));
    auto* alpha = addWord(from, "alpha", 2, 2, at(10));
    alpha->setBook(emma);
    alpha->setPhonetic("/a/");
    alpha->setNote("first");
    alpha->setLanguageCode("fr");
    auto* zebra = addWord(from, "Zebra", 1, 1, at(20)); // a key kept with its capital
    auto* sense = zebra->senses()[0];
    sense->setExample("A zebra.");
    sense->setSynonyms({"horse"});
    sense->setHandwrittenAt(at(21));
    sense->setOriginalDefinition("striped");
    auto* cloze = from.insert(std::make_unique<Card>(CardType::cloze, sense, nullptr, at(22)));
    cloze->setStateRaw(2);
    cloze->setStability(12.5);
    cloze->setLastReview(at(23));
    cloze->setReps(3);
    addWord(from, "gamma", 0, 0, at(30));
    SyncJournal::record(from, at(100));
    from.save();
    // Some never stamped: they travel with their fallback dates.
    alpha->senses()[1]->setRevisedAt(std::nullopt);
    zebra->contexts()[0]->setRevisedAt(std::nullopt);
    emma->setRevisedAt(std::nullopt);
    from.save();
    // Without a date of a last push everything goes out: 2 books, 3 words, 3 contexts, 3 senses
    // and 4 cards make the 15 records expected here.
    auto sent = SyncEngine::outgoing(from, std::nullopt).records;
    ASSERT_EQ(sent.size(), 15u);

    ModelContainer target = memoryContainer();
    auto& to = target.mainContext();
    for (int pass = 0; pass < 2; ++pass) { // the second time, everything is overwritten with the same values
        auto arrival = SyncEngine::receive(sent, to);
        EXPECT_TRUE(arrival.orphaned.empty());
        EXPECT_TRUE(arrival.deletions.empty());
        // Compares complete records, dates included, so an item without a stamp must arrive with
        // the fallback date it was sent with. Sorting removes differences in fetch order between
        // the two stores.
        EXPECT_EQ(sorted(SyncEngine::outgoing(*target.newContext(), std::nullopt).records), sorted(sent));
    }
    // Still four cards after two passes: the second one found the existing models and added none.
    EXPECT_EQ(target.newContext()->fetchCount(FetchDescriptor<Card>{}), 4);
}
