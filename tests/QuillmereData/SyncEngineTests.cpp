/*
 * Covers SyncEngine apart from deletions: the state a caller keeps between passes, the records a
 * library sends, and what arriving records do to it. State goes to JSON and back. The outgoing
 * tests fill a store and compare the records built from it. The receiving tests apply a batch and
 * read the saved result with another context. Called with two arguments, receive overwrites local
 * items whatever their dates; with a third argument, as used in a pass, the later version wins,
 * and the result tells what was written and what is ahead of the server.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "SyncEngineFixtures.hpp"

using namespace synctest;

// --- The sync state and its JSON form ----------------------------------------------------------------------

TEST(SyncEngineState, ReadsWhatTheCallerKeeps) {
    struct Case {
        const char* json;
        SyncEngine::State expected;
    };
    // The cursor may be any signed 64-bit integer, both ends included. A null date counts as
    // absent, a date before zero is accepted, and unknown members are passed over.
    const Case cases[] = {
        {R"({"cursor":42})", {42, std::nullopt}},
        {R"({"cursor": 42, "pushedThrough": null})", {42, std::nullopt}},
        {R"({"pushedThrough":12.5,"cursor":-7,"other":[1,{"x":true}]})", {-7, at(12.5)}},
        {R"({"cursor":0,"pushedThrough":-3})", {0, at(-3)}},
        {R"({"cursor":9223372036854775807})", {std::numeric_limits<std::int64_t>::max(), std::nullopt}},
        {R"({"cursor":-9223372036854775808})", {std::numeric_limits<std::int64_t>::min(), std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SyncEngine::State::fromJSON(c.json), c.expected) << c.json;
    }
}

TEST(SyncEngineState, RefusesWhatIsNoState) {
    // The cursor has to be written as an integer: 42.0 and 1e3 are whole numbers in value but are
    // refused. 9223372036854775808 is one past the largest cursor, and 1e400 is beyond what a
    // double can hold.
    const char* cases[] = {
        "",
        "42",
        "[1]",
        R"({"cursor":1)",
        "{}",
        R"({"cursor":null})",
        R"({"cursor":4.5})",
        R"({"cursor":42.0})",
        R"({"cursor":1e3})",
        R"({"cursor":"42"})",
        R"({"cursor":true})",
        R"({"cursor":9223372036854775808})",
        R"({"cursor":1,"pushedThrough":"2024-05-01T10:00:00Z"})",
        R"({"cursor":1,"pushedThrough":false})",
        R"({"cursor":1,"pushedThrough":1e400})",
    };
    for (const char* json : cases) {
        // Caught by hand rather than with EXPECT_THROW, because the message is checked too: it
        // must be more than ten characters long and end with a full stop.
        try {
            SyncEngine::State::fromJSON(json);
            ADD_FAILURE() << "read " << json;
        } catch (const SyncEngine::State::Failure& failure) {
            EXPECT_GT(std::string(failure.what()).size(), 10u) << json;
            EXPECT_EQ(std::string(failure.what()).back(), '.') << json;
        }
    }
}

TEST(SyncEngineState, WritesTheDateOnlyWhenSetAndReadsItBackExactly) {
    EXPECT_EQ(SyncEngine::State(42, std::nullopt).json(), R"({"cursor":42})");
    EXPECT_EQ(SyncEngine::State(42, at(1.5)).json(), R"({"cursor":42,"pushedThrough":1.5})");

    // The literal has more digits than a double keeps, so the date is already rounded here. The
    // JSON has to carry enough digits to restore that same double.
    const SyncEngine::State state(-12, at(757382400.123456789));
    EXPECT_EQ(SyncEngine::State::fromJSON(state.json()), state);

    // No date and the date zero are different states: one has pushed nothing yet, the other has
    // pushed up to zero.
    EXPECT_NE(SyncEngine::State(1, std::nullopt), SyncEngine::State(1, at(0)));
    EXPECT_EQ(SyncEngine::Summary{}, (SyncEngine::Summary{0, 0, 0}));

    // Null would read back as "never pushed"; the state refuses to write it.
    EXPECT_THROW(SyncEngine::State(1, at(std::nan(""))).json(), SyncEngine::State::Failure);
    EXPECT_THROW(SyncEngine::State(1, at(INFINITY)).json(), SyncEngine::State::Failure);
}

TEST(SyncEngineState, KeepsItsOrphansAndSkipsOnesThatDoNotRead) {
    SyncEngine::State state(5, at(2));
    // Records that found no parent are kept in the state, so they have to survive being written
    // and read.
    state.orphans.push_back(SyncRecord::tombstone(SyncRecord::Kind::sense, "lark#1", at(3)));
    const auto json = state.json();
    EXPECT_NE(json.find(R"("orphans":[)"), std::string::npos) << json;
    EXPECT_EQ(SyncEngine::State::fromJSON(json), state);

    // The first entry has only a kind and cannot be read as a record. It is dropped alone, while
    // the cursor and the entry after it are still read.
    auto read = SyncEngine::State::fromJSON(R"({"cursor":5,"orphans":[{"kind":"sense"},)" +
                                            SyncRecord::encode(state.orphans[0]) + "]}");
    ASSERT_EQ(read.orphans.size(), 1u);
    EXPECT_EQ(read.orphans[0], state.orphans[0]);
    // An orphans member that is no array counts as an empty list. A wrong cursor, by contrast,
    // makes the whole state fail.
    EXPECT_TRUE(SyncEngine::State::fromJSON(R"({"cursor":5,"orphans":{"x":1}})").orphans.empty());
}

TEST(SyncEngineState, SplitsSenseIdentifiersAtTheLastHash) {
    using Parts = SyncEngine::SenseIDParts;
    struct Case {
        const char* id;
        std::optional<Parts> expected;
    };
    // Cutting at the last hash lets a word contain one: a#b#3 is sense 3 of a#b. What follows must
    // be a complete integer, with a sign allowed but no spaces. In cat#1#x the last part is x, and
    // the earlier hash is not tried instead.
    const Case cases[] = {
        {"cat#2", Parts{"cat", 2}},
        {"a#b#3", Parts{"a#b", 3}},
        {"#5", Parts{"", 5}},
        {"cat#-1", Parts{"cat", -1}},
        {"cat#+4", Parts{"cat", 4}},
        {"cat#-9223372036854775808", Parts{"cat", std::numeric_limits<std::int64_t>::min()}},
        {"cat", std::nullopt},
        {"cat#", std::nullopt},
        {"cat# 2", std::nullopt},
        {"cat#2 ", std::nullopt},
        {"cat#+", std::nullopt},
        {"cat#2x", std::nullopt},
        {"cat#1#x", std::nullopt},
        {"cat#99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncEngine::splitSenseID(c.id), c.expected) << c.id;
}

// --- The local change set ----------------------------------------------------------------------------------

namespace {

// Holds a store for tests of what goes out. These tests pass the main context itself to the
// engine, and the helpers only insert, so each test saves for itself.
class SyncEngineOutgoing : public ::testing::Test {
  protected:
    ModelContainer container = memoryContainer();
    ModelContext& context = container.mainContext();

    // The book is created at 5, which is the date it goes out with when no stamp is given.
    Book* addBook(const std::string& title, std::optional<Date> revised = std::nullopt) {
        auto* book = context.insert(std::make_unique<Book>(title, std::nullopt, BookColour::clay, at(5)));
        book->setRevisedAt(revised);
        return book;
    }
    // Puts a journal entry in place without deleting anything, so a test can pair a tombstone with
    // a live item or use a kind that no record has.
    void tombstone(const std::string& kind, const std::string& id, Date when) {
        context.insert(std::make_unique<PendingDeletion>(kind, id, when));
    }
};

} // namespace

TEST_F(SyncEngineOutgoing, CarriesEveryFieldInKindOrder) {
    // Nearly all optional fields are filled, and neighbouring fields get different values, so two
    // that change places are noticed. The book, reading and sense are left without a stamp to show
    // their fallback dates.
    auto* book =
        context.insert(std::make_unique<Book>("Emma", std::string("Jane Austen"), BookColour::clay, at(5)));
    auto* word = context.insert(
        std::make_unique<Word>("Alpha", "Alpha", std::string("/a/"), std::nullopt, std::nullopt, at(10)));
    word->setNote("a note");
    word->setLanguageCode("fr");
    word->setBook(book);
    word->setRevisedAt(at(50));
    // The two spaces are deliberate: the sentence must leave as it was typed, although its
    // identifier is derived separately.
    auto* reading = context.insert(std::make_unique<ReadingContext>("She said  alpha.", std::string("Emma"),
                                                                    std::string("p. 3"), at(11)));
    reading->setWord(word);
    auto* sense = context.insert(std::make_unique<Sense>(
        "noun", "the first letter", std::string("alpha male"), std::vector<std::string>{"first"},
        std::vector<std::string>{"omega"}, std::string("mine"), 3, true));
    sense->setWord(word);
    sense->setHandwrittenAt(at(12));
    sense->setOriginalDefinition("first letter");
    sense->setOriginalExample("ex");
    sense->setOriginalNote("n");
    sense->setOriginalPartOfSpeech("verb");
    auto* card = context.insert(std::make_unique<Card>(CardType::cloze, sense, nullptr, at(13)));
    card->setStateRaw(7); // out of range: goes out as stored
    card->setStability(2.5);
    card->setDifficulty(6.25);
    card->setDue(at(99));
    card->setLastReview(at(98));
    card->setReps(4);
    card->setLapses(1);
    card->setIsSuspended(true);
    card->setRevisedAt(at(60));
    tombstone("word", "gone", at(70));
    context.save();

    // Each identifier is built on its parent's: Alpha becomes alpha, its sense of order 3 is
    // alpha#3 and the cloze card is alpha#3#1.
    const std::string w = SyncIdentity::word("Alpha");
    const std::string b = SyncIdentity::book("Emma");
    const std::string s = SyncIdentity::sense(w, 3);
    ASSERT_EQ(w, "alpha");
    // The order is part of the expectation: book, word, context, sense, card, then deletions. The
    // book and the reading fall back to their own creation dates, 5 and 11.
    const std::vector<SyncRecord> expected{
        {Kind::book, b, at(5), false, SyncRecord::Book{"Emma", std::string("Jane Austen"), at(5)}},
        {Kind::word, w, at(50), false,
         SyncRecord::Word{"Alpha", std::string("/a/"), std::string("a note"), std::string("fr"), b, at(10)}},
        {Kind::context, SyncIdentity::context(w, "She said  alpha."), at(11), false,
         SyncRecord::Context{w, "She said  alpha.", std::string("Emma"), std::string("p. 3"), at(11)}},
        // An unstamped sense goes out with its word's creation date.
        {Kind::sense, s, at(10), false,
         SyncRecord::Sense{w,
                           "noun",
                           "the first letter",
                           std::string("alpha male"),
                           {"first"},
                           {"omega"},
                           std::string("mine"),
                           3,
                           true,
                           at(12),
                           std::string("first letter"),
                           std::string("ex"),
                           std::string("n"),
                           std::string("verb")}},
        {Kind::card, SyncIdentity::card(s, 1), at(60), false,
         SyncRecord::Card{s, 1, 7, 2.5, 6.25, at(99), at(98), 4, 1, true, at(13)}},
        gone(Kind::word, "gone", at(70)),
    };
    // The word and the card have stamps of their own, 50 and 60, and those take precedence over
    // the creation dates 10 and 13.
    auto out = SyncEngine::outgoing(context, std::nullopt);
    EXPECT_EQ(out.records, expected);
    EXPECT_TRUE(out.superseded.empty());
    // localChanges must return the same records, in the same order, as the fuller result.
    EXPECT_EQ(SyncEngine::localChanges(context, std::nullopt), expected);
    EXPECT_FALSE(context.hasChanges()); // it only reads

    EXPECT_TRUE(SyncEngine::outgoing(*memoryContainer().newContext(), std::nullopt).records.empty());
}

TEST_F(SyncEngineOutgoing, SendsWhatChangedAfterTheLastPush) {
    // Only dates strictly after the last push count: 1000 itself stays behind and 1000.001 goes.
    // An item without a stamp is sent too.
    const Date since = at(1000);
    struct Case {
        const char* key;
        std::optional<Date> stamp;
        bool sent;
    };
    const Case cases[] = {
        {"never", std::nullopt, true},
        {"exactly", since, false},
        {"later", since + 0.001, true},
        {"earlier", since - 10, false},
    };
    for (const auto& c : cases)
        addWord(context, c.key, 0)->setRevisedAt(c.stamp);
    // A word pushed before, whose sense and context changed since: they carry its identifier.
    auto* old = addWord(context, "Old", 1, 1);
    // Each item is judged by its own stamp: the word at 990 and the card at 995 stay behind, while
    // the sense and the context at 1005 go without them.
    old->setRevisedAt(since - 10);
    old->senses()[0]->setRevisedAt(since + 5);
    old->allCards()[0]->setRevisedAt(since - 5);
    old->contexts()[0]->setRevisedAt(since + 5);
    addBook("Emma", since - 1);
    addBook("Persuasion", since + 1);
    tombstone("sense", "whenever#0", since - 500); // went out with the last push
    tombstone("sense", "lately#0", since + 500);
    context.save();

    // Compared as a set, because this test is about which items are chosen, not about their order.
    std::set<std::string> expected{"word never",
                                   "word later",
                                   "book " + SyncIdentity::book("Persuasion"),
                                   "sense old#0",
                                   "context " + SyncIdentity::context("old", "A sentence with Old 0"),
                                   "sense lately#0"};
    auto records = SyncEngine::outgoing(context, since).records;
    auto sent = ids(records);
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), expected);
    // The word is not part of this batch, so the sense has to name it by its identifier, old, for
    // the receiver to find the parent.
    for (const auto& record : records) {
        if (record.kind == Kind::sense && !record.deleted) {
            EXPECT_EQ(std::get<SyncRecord::Sense>(*record.payload).word, "old");
        }
    }
    EXPECT_EQ(SyncEngine::outgoing(context, std::nullopt).records.size(),
              12u); // 5 words, 2 books, 3 of Old, 2 deletions
}

TEST_F(SyncEngineOutgoing, CurrentRecordsAreThoseOfTheWholeLibraryForTheKeysAsked) {
    // Looking up single keys must give the same records as collecting the whole library and
    // picking those keys out.
    auto* alpha = addWord(context, "alpha", 2, 1);
    alpha->setBook(addBook("Emma", at(3)));
    addWord(context, "beta", 1, 1);
    tombstone("word", "gone", at(5));
    tombstone("sense", "alpha#0", at(1)); // overtaken by the live sense
    context.save();
    // Seven keys for six results: nothing answers to word nowhere, and it must be absent rather
    // than stand with an empty record.
    const std::vector<std::string> keys{"word alpha",   "sense alpha#0", "card alpha#0#0",
                                        "book emma",    "word gone",     "word nowhere",
                                        "context " + SyncIdentity::context("alpha", "A sentence with alpha 0")};
    auto current = SyncEngine::current(keys, context);
    std::map<std::string, SyncRecord> expected;
    // The expectation is taken from outgoing itself. try_emplace keeps the first record of a key,
    // and live items come before deletions.
    for (auto& record : SyncEngine::outgoing(context, std::nullopt).records) {
        auto key = std::string(record.kind.rawValue()) + " " + record.id;
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) expected.try_emplace(key, record);
    }
    EXPECT_EQ(expected.size(), 6u);
    EXPECT_EQ(decltype(expected)(current.begin(), current.end()), expected);
    // The tombstone is dated 1 and the live sense has overtaken it, so the key must answer with
    // the sense.
    EXPECT_FALSE(current.at("sense alpha#0").deleted);
}

TEST_F(SyncEngineOutgoing, LeavesOutItemsWithoutTheirParents) {
    // Four broken chains: a sense without a word, a card below that sense, a card without a sense
    // and a context without a word. Their identifiers include the parent's, so there is nothing to
    // send them under.
    auto* sense =
        context.insert(std::make_unique<Sense>("noun", "loose", std::nullopt, std::vector<std::string>{},
                                               std::vector<std::string>{}, std::nullopt, 0, true));
    context.insert(
        std::make_unique<Card>(CardType::recognition, sense, nullptr, at(1))); // its sense has no word
    context.insert(std::make_unique<Card>(CardType::recognition, nullptr, nullptr, at(1)));
    context.insert(std::make_unique<ReadingContext>("Nobody's sentence.", std::nullopt, std::nullopt, at(1)));
    addWord(context, "kept", 1);
    context.save();
    EXPECT_EQ(ids(SyncEngine::outgoing(context, std::nullopt).records),
              (std::vector<std::string>{"word kept", "sense kept#0", "card kept#0#0"}));
}

TEST_F(SyncEngineOutgoing, SendsTombstonesUnlessALiveItemOvertookThem) {
    // A tombstone goes out only when its item is absent or was stamped before it. With a deletion
    // at 500, a live word at 501, at 500 or without a stamp overtakes it, while one at 499 does
    // not.
    const Date deleted = at(500);
    struct Case {
        const char* key;
        std::optional<Date> liveStamp; // of a live word with that key; none when `live` is false
        bool live;
        bool sent;
    };
    const Case cases[] = {
        {"later", deleted + 1, true, false},      {"same", deleted, true, false},
        {"unstamped", std::nullopt, true, false}, {"earlier", deleted - 1, true, true},
        {"absent", std::nullopt, false, true},
    };
    std::map<std::string, Date> superseded;
    std::vector<std::string> expected;
    // Each case is entered either among the deletions to be sent or among the superseded ones, so
    // every tombstone of the table has to show up in exactly one of them.
    for (const auto& c : cases) {
        if (c.live) addWord(context, c.key, 0)->setRevisedAt(c.liveStamp);
        tombstone("word", c.key, deleted);
        if (c.sent) {
            expected.push_back(std::string("word ") + c.key);
        } else {
            superseded[std::string("word ") + c.key] = deleted;
        }
    }
    tombstone("Word", "absent", deleted); // a kind no record has: neither sent nor superseded
    // A tombstone of a sense is overtaken by the live sense of that identifier.
    auto* word = addWord(context, "held", 1);
    // The word and the card are stamped 1 and only the sense 505, so it must be the sense's own
    // stamp that overtakes the tombstone.
    word->setRevisedAt(at(1));
    word->senses()[0]->setRevisedAt(deleted + 5);
    word->allCards()[0]->setRevisedAt(at(1));
    tombstone("sense", "held#0", deleted);
    superseded["sense held#0"] = deleted;
    context.save();

    // Pushed already: no tombstone goes out again, and overtaken ones are still named for the journal.
    auto later = SyncEngine::outgoing(context, at(10'000));
    EXPECT_TRUE(std::none_of(later.records.begin(), later.records.end(), [](const auto& r) { return r.deleted; }));
    EXPECT_EQ(later.superseded, superseded);

    // The push date of 400 lies before the deletions at 500, so those not overtaken are due.
    auto out = SyncEngine::outgoing(context, at(400));
    std::vector<std::string> sent;
    for (const auto& record : out.records) {
        // Live words go out in the same list and are skipped, as only the deletions are compared
        // here.
        if (!record.deleted) continue;
        EXPECT_EQ(record.revisedAt, deleted);
        EXPECT_FALSE(record.payload.has_value());
        sent.push_back(ids({record})[0]);
    }
    std::sort(sent.begin(), sent.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(out.superseded, superseded);

    // The live word stamped before its tombstone goes out too, ahead of its deletion record.
    auto all = ids(SyncEngine::outgoing(context, std::nullopt).records);
    // The search for the second entry starts behind the first. One key appears twice, live item
    // and then deletion, and a receiver that applies them in turn ends with the deletion.
    auto live = std::find(all.begin(), all.end(), "word earlier");
    ASSERT_NE(live, all.end());
    EXPECT_NE(std::find(live + 1, all.end(), "word earlier"), all.end());
}

TEST_F(SyncEngineOutgoing, BooksOfOneIdentifierAreAllSentAndTheLastFetchedGuardsTheTombstone) {
    const std::string id = SyncIdentity::book("Emma");
    ASSERT_EQ(SyncIdentity::book("EMMA"), id);
    // Saved apart from the second book, so that EMMA is the one fetched last. It is stamped 100,
    // before the tombstone at 500, so the deletion goes out although the other book is stamped
    // 900.
    addBook("Emma", at(900));
    context.save();
    addBook("EMMA", at(100));
    tombstone("book", id, at(500));
    context.save();
    auto out = SyncEngine::outgoing(context, std::nullopt);
    // Two live records and the deletion share one identifier; none is merged with another.
    EXPECT_EQ(ids(out.records), (std::vector<std::string>{"book " + id, "book " + id, "book " + id}));
    EXPECT_TRUE(out.records.back().deleted);
    EXPECT_TRUE(out.superseded.empty());
}

TEST_F(SyncEngineOutgoing, ClearingTombstonesForgetsWhatWasPushed) {
    tombstone("word", "a", at(10));
    tombstone("word", "b", at(30));
    tombstone("word", "c", at(10));
    context.save();
    // The map gives the date that was pushed for each key. The tombstone of b is dated 30 and only
    // 20 was pushed, so a newer deletion is still to be sent and has to stay. Nothing was pushed
    // for c.
    SyncEngine::clearTombstones(context, {{"word a", at(10)}, {"word b", at(20)}});
    std::set<std::string> left;
    auto reader = container.newContext();
    for (auto* t : SyncJournal::pendingDeletions(*reader))
        left.insert(t->key());
    EXPECT_EQ(left, (std::set<std::string>{"word b", "word c"}));
}

// --- Arriving records --------------------------------------------------------------------------------------

namespace {

// Tests apply batches through the main context and check them through saved. To see a list again
// after a second batch they take a new context instead.
class SyncEngineReceive : public ::testing::Test {
  protected:
    ModelContainer container = memoryContainer();
    ModelContext& context = container.mainContext();
    // What was saved, read by a context of its own. Its lists stay as first read: read again with a new one.
    std::unique_ptr<ModelContext> saved = container.newContext();

    // A new context for each count, so it gives the rows as they are at that moment.
    std::int64_t count(auto descriptor) { return container.newContext()->fetchCount(descriptor); }
};

} // namespace

TEST_F(SyncEngineReceive, AppliesABatchParentsFirst) {
    const std::string emma = SyncIdentity::book("Emma");
    // The card comes first, before its sense, word and book. If the batch were applied in the
    // order given, most of it would find no parent.
    auto arrival = SyncEngine::receive(
        {
            cardRecord("alpha#0", 1, at(40), 6),
            senseRecord("alpha", 0, at(30), "first"),
            wordRecord("alpha", at(20), emma, "Alpha"),
            bookRecord(emma, "Emma", at(10), std::string("Jane Austen")),
            contextRecord("alpha", "She said alpha.", at(50), std::string("Emma")),
            senseRecord("alpha", 1, at(31), "second"),
        },
        context);
    EXPECT_TRUE(arrival.orphaned.empty());
    EXPECT_TRUE(arrival.deletions.empty());
    // No pending change is left, so receive has saved the batch itself.
    EXPECT_FALSE(context.hasChanges());

    auto* word = wordNamed(*saved, "alpha");
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->headword(), "Alpha");
    EXPECT_EQ(word->revisedAt(), at(20));
    // A word that is new here takes its creation date from the record, not from the time it
    // arrives.
    EXPECT_EQ(word->createdAt(), at(2));
    ASSERT_NE(word->book(), nullptr);
    EXPECT_EQ(word->book()->title(), "Emma");
    EXPECT_EQ(word->book()->author(), std::string("Jane Austen"));
    EXPECT_EQ(word->book()->addedAt(), at(1));
    auto senses = word->orderedSenses();
    ASSERT_EQ(senses.size(), 2u);
    EXPECT_EQ(senses[0]->definition(), "first");
    EXPECT_EQ(senses[1]->definition(), "second");
    ASSERT_EQ(senses[0]->cards().size(), 1u);
    auto* card = senses[0]->cards()[0];
    EXPECT_EQ(card->typeRaw(), 1);
    EXPECT_EQ(card->reps(), 6);
    EXPECT_EQ(card->stateRaw(), 2);
    EXPECT_EQ(card->due(), at(900));
    EXPECT_EQ(card->createdAt(), at(3));
    EXPECT_EQ(card->revisedAt(), at(40));
    ASSERT_EQ(word->contexts().size(), 1u);
    EXPECT_EQ(word->contexts()[0]->source(), std::string("Emma"));
    EXPECT_EQ(count(FetchDescriptor<Book>{}), 1);
}

TEST_F(SyncEngineReceive, HandsBackOrphansAndDeletionsInKindOrder) {
    addWord(context, "alpha", 1);
    context.save();
    // The items of nobody have no word here, and the three cards of alpha fail at different
    // points: no hash, no number, no such sense. The entry marked as deleted has a payload and
    // still counts as a deletion.
    const std::vector<SyncRecord> batch{
        cardRecord("nobody#0", 0, at(1)),
        gone(Kind::sense, "alpha#1", at(2)),
        senseRecord("nobody", 0, at(3)),
        gone(Kind::word, "w", at(4)),
        contextRecord("nobody", "Nobody's sentence.", at(5)),
        gone(Kind::book, "b", at(6)),
        senseRecord("nobody", 1, at(7)),
        cardRecord("alpha", 0, at(8)),    // a sense identifier without "#"
        cardRecord("alpha#x", 0, at(9)),  // nor an order
        cardRecord("alpha#3", 0, at(10)), // a sense this word does not have
        {Kind::card, "alpha#0#0", at(11), true, SyncRecord::Book{"a deletion", std::nullopt, at(0)}},
        // Neither applied nor orphans: no payload, a payload of another kind.
        {Kind::word, "beta", at(12), false, std::nullopt},
        {Kind::word, "gamma", at(13), false,
         SyncRecord::Sense{"gamma",
                           "noun",
                           "x",
                           std::nullopt,
                           {},
                           {},
                           std::nullopt,
                           0,
                           false,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt}},
    };
    auto arrival = SyncEngine::receive(batch, context);
    // Sorted by kind, contexts before senses before cards, and within a kind in the order of
    // arrival. beta and gamma are in neither list: without a usable payload they could not be
    // applied later either.
    EXPECT_EQ(
        ids(arrival.orphaned),
        (std::vector<std::string>{"context " + batch[4].id, "sense nobody#0", "sense nobody#1",
                                  "card nobody#0#0", "card alpha#0", "card alpha#x#0", "card alpha#3#0"}));
    EXPECT_EQ(ids(arrival.deletions),
              (std::vector<std::string>{"book b", "word w", "sense alpha#1", "card alpha#0#0"}));
    // The record is handed back unchanged, with the payload it came with.
    EXPECT_EQ(arrival.deletions.back(), batch[10]);
    EXPECT_EQ(count(FetchDescriptor<Word>{}), 1);
    EXPECT_EQ(count(FetchDescriptor<Card>{}), 1);
    EXPECT_EQ(wordNamed(*saved, "alpha")->revisedAt(), std::nullopt); // nothing deleted, nothing restamped
}

// With two arguments receive does not compare dates: the word stamped 500 here gives way to a
// record dated 100.
TEST_F(SyncEngineReceive, OverwritesLocalModelsWhateverTheirDates) {
    auto* book = context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::moss, at(5)));
    auto* word = addWord(context, "alpha", 1, 1, at(7));
    word->setBook(book);
    word->setRevisedAt(at(500));
    word->setNote("mine");
    addWord(context, "beta", 0)->setBook(book);
    auto* sense = word->senses()[0];
    // Remembered to prove that the sense is updated in place; a model made anew would have another
    // uuid.
    const std::string uuid = sense->uuid();
    context.save();

    const std::string emma = SyncIdentity::book("Emma");
    auto arrival = SyncEngine::receive(
        {
            bookRecord(emma, "Emma: A Novel", at(11), std::string("Austen")),
            wordRecord("alpha", at(100), std::nullopt, "ALPHA"),      // no book: unsets it
            wordRecord("beta", at(100), std::string("unknown book")), // no such book: unsets it
            senseRecord("alpha", 0, at(12), "new meaning"),
            cardRecord("alpha#0", 0, at(13), 9),
            contextRecord("alpha", "A  sentence with alpha\n0", at(14), std::string("there")),
        },
        context);
    EXPECT_TRUE(arrival.orphaned.empty());
    // The counts stay as they were, so all records found their local model, the context included,
    // whose arriving sentence differs in white space.
    EXPECT_EQ(count(FetchDescriptor<Book>{}), 1);
    EXPECT_EQ(count(FetchDescriptor<Sense>{}), 1);
    EXPECT_EQ(count(FetchDescriptor<Card>{}), 1);
    EXPECT_EQ(count(FetchDescriptor<ReadingContext>{}), 1);

    auto* books = saved->fetch(FetchDescriptor<Book>{})[0];
    EXPECT_EQ(books->title(), "Emma: A Novel");
    EXPECT_EQ(books->author(), std::string("Austen"));
    EXPECT_EQ(books->colourName(), "moss"); // only the payload's fields change
    EXPECT_EQ(books->revisedAt(), at(11));
    auto* alpha = wordNamed(*saved, "alpha");
    EXPECT_EQ(alpha->headword(), "ALPHA");
    EXPECT_EQ(alpha->revisedAt(), at(100));
    EXPECT_EQ(alpha->note(), std::nullopt);
    // The record says 2, but a model that already exists keeps its own creation date of 7. The
    // same holds for the card below.
    EXPECT_EQ(alpha->createdAt(), at(7));
    EXPECT_EQ(alpha->book(), nullptr);
    EXPECT_EQ(wordNamed(*saved, "beta")->book(), nullptr);
    EXPECT_EQ(alpha->senses()[0]->uuid(), uuid);
    EXPECT_EQ(alpha->senses()[0]->definition(), "new meaning");
    EXPECT_EQ(alpha->allCards()[0]->reps(), 9);
    EXPECT_EQ(alpha->allCards()[0]->createdAt(), at(7));
    EXPECT_EQ(alpha->contexts()[0]->source(), std::string("there"));
    // Only the source changes in this kind of call; the stored sentence keeps its single spaces.
    EXPECT_EQ(alpha->contexts()[0]->sentence(), "A sentence with alpha 0");
}

TEST_F(SyncEngineReceive, AWordWithCapitalsInItsIdentifierIsFoundAgain) {
    // All four records spell the word with a capital. The children have to find a parent that
    // arrives in the same batch and is stored under the key zebra.
    auto arrival = SyncEngine::receive(
        {
            wordRecord("Zebra", at(10), std::nullopt, "Zebra"),
            senseRecord("Zebra", 0, at(11)),
            cardRecord("Zebra#0", 0, at(12)),
            contextRecord("Zebra", "A zebra ran.", at(13)),
        },
        context);
    EXPECT_TRUE(arrival.orphaned.empty());
    auto* zebra = wordNamed(*saved, "zebra");
    ASSERT_NE(zebra, nullptr);
    EXPECT_EQ(zebra->headword(), "Zebra");
    EXPECT_EQ(zebra->senses().size(), 1u);
    EXPECT_EQ(zebra->allCards().size(), 1u);
    EXPECT_EQ(zebra->contexts().size(), 1u);

    // A later batch finds the same models, in either spelling.
    arrival =
        SyncEngine::receive({senseRecord("zebra", 0, at(20), "striped"), cardRecord("ZEBRA#0", 0, at(21), 4),
                             contextRecord("zebra", "A zebra ran.", at(22)), wordRecord("ZEBRA", at(23))},
                            context);
    EXPECT_TRUE(arrival.orphaned.empty());
    EXPECT_EQ(count(FetchDescriptor<Word>{}), 1);
    EXPECT_EQ(count(FetchDescriptor<Sense>{}), 1);
    EXPECT_EQ(count(FetchDescriptor<Card>{}), 1);
    EXPECT_EQ(count(FetchDescriptor<ReadingContext>{}), 1);
    // What goes out again uses the normalised spelling, whatever spelling came in.
    EXPECT_EQ(
        ids(SyncEngine::outgoing(*container.newContext(), std::nullopt).records),
        (std::vector<std::string>{"word zebra", "context " + SyncIdentity::context("zebra", "A zebra ran."),
                                  "sense zebra#0", "card zebra#0#0"}));

    // And a deletion finds it.
    SyncEngine::delete_({gone(Kind::word, "Zebra", at(30))}, context);
    EXPECT_EQ(count(FetchDescriptor<Word>{}), 0);
    EXPECT_EQ(count(FetchDescriptor<Card>{}), 0);
}

TEST_F(SyncEngineReceive, AWordWithoutAKeyIsSkipped) {
    // One identifier is empty and the other holds only spaces and dots, which leaves no key. Such
    // a word is dropped and not kept as an orphan, because no later arrival could complete it.
    auto arrival =
        SyncEngine::receive({wordRecord("", at(1), std::nullopt, "x"), wordRecord(" ... ", at(1))}, context);
    EXPECT_TRUE(arrival.orphaned.empty());
    EXPECT_EQ(count(FetchDescriptor<Word>{}), 0);
}

TEST_F(SyncEngineReceive, ACardOfAnUnknownTypeIsKeptAsOneRecognitionCard) {
    // Both words get a sense but no card, so the cards counted below come from the records of type
    // 5 alone.
    SyncEngine::receive({wordRecord("alpha", at(1)), senseRecord("alpha", 0, at(1)),
                         wordRecord("beta", at(1)), senseRecord("beta", 0, at(1))},
                        context);
    // In two batches and in one: the same card each time.
    SyncEngine::receive({cardRecord("alpha#0", 5, at(10), 1)}, context);
    // The first batch stored the card with type 0. This record asks for type 5 again and must find
    // that card instead of adding a second one.
    SyncEngine::receive({cardRecord("alpha#0", 5, at(12), 3)}, context);
    // Both versions in one batch: the second has to find the card that the first has only just
    // created.
    SyncEngine::receive({cardRecord("beta#0", 5, at(10), 1), cardRecord("beta#0", 5, at(12), 3)}, context);

    for (const char* key : {"alpha", "beta"}) {
        auto cards = wordNamed(*saved, key)->allCards();
        ASSERT_EQ(cards.size(), 1u) << key;
        EXPECT_EQ(cards[0]->typeRaw(), 0) << key;
        EXPECT_EQ(cards[0]->reps(), 3) << key;
        EXPECT_EQ(cards[0]->revisedAt(), at(12)) << key;
    }
    // A card stored with a type this library does not know is still matched by that type.
    auto* local = wordNamed(context, "alpha")->allCards()[0];
    // Now the stored type is 5 itself, as another writer might have left it. The exact type has to
    // match, so the total stays at two cards, one for each word.
    local->setTypeRaw(5);
    context.save();
    SyncEngine::receive({cardRecord("alpha#0", 5, at(13), 4)}, context);
    EXPECT_EQ(count(FetchDescriptor<Card>{}), 2);
    EXPECT_EQ(wordNamed(*container.newContext(), "alpha")->allCards()[0]->reps(), 4);
}

TEST_F(SyncEngineReceive, BooksAreMatchedByTheirTitlesAsTheyStandInTheBatch) {
    const std::string emma = SyncIdentity::book("Emma");
    const std::string other = SyncIdentity::book("Sense and Sensibility");
    // Two books share the identifier emma and are told apart by colour: clay was saved first, moss
    // second. Separate saves keep that order.
    context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::clay, at(1)));
    context.save();
    context.insert(std::make_unique<Book>("EMMA", std::nullopt, BookColour::moss, at(2)));
    context.save();
    auto arrival = SyncEngine::receive(
        {
            wordRecord("before", at(10), emma),
            // The first book of that identifier takes the new title; the second one answers for "emma" now.
            bookRecord(emma, "Sense and Sensibility", at(11)),
            wordRecord("renamed", at(10), other),
            wordRecord("after", at(10), emma),
            bookRecord(SyncIdentity::book("Persuasion"), "Persuasion", at(12)),
            wordRecord("added", at(10), SyncIdentity::book("Persuasion")),
        },
        context);
    EXPECT_TRUE(arrival.orphaned.empty());
    // Names a book by colour and title, since the title alone would not show which of the two was
    // renamed. A word without a book gives none.
    auto bookOf = [&](const char* key) {
        auto* book = wordNamed(*saved, key)->book();
        return book ? book->colourName() + " " + book->title() : std::string("none");
    };
    // Books sort first: every word sees the batch's titles.
    EXPECT_EQ(bookOf("before"), "moss EMMA");
    EXPECT_EQ(bookOf("renamed"), "clay Sense and Sensibility");
    EXPECT_EQ(bookOf("after"), "moss EMMA");
    // The payload has no colour, so a book created from a record gets clay.
    EXPECT_EQ(bookOf("added"), "clay Persuasion");
    EXPECT_EQ(count(FetchDescriptor<Book>{}), 3);
}

TEST_F(SyncEngineReceive, AFailedSaveLeavesTheArrivalsPending) {
    addWord(context, "anchor", 0);
    auto* clash = addWord(context, "buoy", 0);
    context.save();
    clash->setNormalized("anchor"); // a unique collision the save refuses

    // The arriving records themselves are fine. The save fails because of the edit that was
    // already waiting in the same context.
    EXPECT_THROW(
        SyncEngine::receive({wordRecord("compass", at(10)), senseRecord("compass", 0, at(11))}, context),
        ModelContext::Failure);
    // The new word can be found in the context but not in the store, so nothing of the batch is
    // lost and nothing is half written.
    EXPECT_TRUE(context.hasChanges());
    ASSERT_NE(wordNamed(context, "compass"), nullptr);
    EXPECT_EQ(wordNamed(*saved, "compass"), nullptr);

    // With the collision gone, an ordinary save writes the arrivals; the batch does not have to be
    // received again.
    clash->setNormalized("buoy");
    context.save();
    auto* compass = wordNamed(*saved, "compass");
    ASSERT_NE(compass, nullptr);
    EXPECT_EQ(compass->senses().size(), 1u);
}

// Calls receive with its third argument, which makes it compare dates for every kind of item
// instead of overwriting.
TEST(SyncEngineReceiveInAPass, KeepsTheLaterVersionOfEveryKind) {
    struct Case {
        const char* name;
        std::optional<Date> stamp; // every local item's
        Date arriving;
        bool kept;
    };
    // An item without a stamp is judged by its creation date, which is 50 for everything here: a
    // record dated 40 loses to it and one dated 60 wins.
    const std::vector<Case> cases{
        {"changed later than the record", at(200), at(150), true},
        {"changed before the record", at(200), at(250), false},
        {"never stamped, made after the record", std::nullopt, at(40), true},
        {"never stamped, made before the record", std::nullopt, at(60), false},
    };
    const std::string emma = SyncIdentity::book("Emma");
    const std::string sentence = "A sentence with alpha 0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelContainer container = memoryContainer();
        auto& context = container.mainContext();
        auto* book = context.insert(std::make_unique<Book>("Emma", std::string("local"), BookColour::moss, at(50)));
        auto* word = addWord(context, "alpha", 1, 0, at(50));
        auto* reading = context.insert(std::make_unique<ReadingContext>(sentence, std::string("local"), std::nullopt, at(50)));
        reading->setWord(word);
        word->setNote(std::string("local"));
        word->setBook(book);
        // All five items get the same stamp, so each case has one outcome and a kind that follows
        // another rule stands out.
        book->setRevisedAt(c.stamp);
        word->setRevisedAt(c.stamp);
        word->senses()[0]->setRevisedAt(c.stamp);
        word->allCards()[0]->setRevisedAt(c.stamp);
        reading->setRevisedAt(c.stamp);
        context.save();

        // Received in a context of its own, as opposed to the main one that made the local items.
        // The empty last argument names no recent removals.
        auto arrival = SyncEngine::receive(
            {
                bookRecord(emma, "Emma", c.arriving, std::string("arriving")),
                wordRecord("alpha", c.arriving, emma),
                senseRecord("alpha", 0, c.arriving, "arriving"),
                cardRecord("alpha#0", 0, c.arriving, 9),
                contextRecord("alpha", sentence, c.arriving, std::string("arriving")),
            },
            *container.newContext(), {});

        EXPECT_TRUE(arrival.orphaned.empty());
        auto reader = container.newContext();
        auto* alpha = wordNamed(*reader, "alpha");
        const bool kept = c.kept;
        EXPECT_EQ(alpha->book()->author(), std::string(kept ? "local" : "arriving"));
        EXPECT_EQ(alpha->note(), kept ? std::optional<std::string>("local") : std::nullopt);
        EXPECT_EQ(alpha->senses()[0]->definition(), kept ? "alpha meaning 0" : "arriving");
        EXPECT_EQ(alpha->allCards()[0]->reps(), kept ? 0 : 9);
        EXPECT_EQ(alpha->contexts()[0]->source(), std::string(kept ? "local" : "arriving"));
        // A kept item is not restamped: where it had no stamp it still has none.
        EXPECT_EQ(alpha->revisedAt(), kept ? c.stamp : c.arriving);
        // For each record that was applied, written holds its key with the record's date.
        std::map<std::string, Date> written;
        for (const char* key : {"book emma", "word alpha", "sense alpha#0", "card alpha#0#0"}) written[key] = c.arriving;
        written["context " + SyncIdentity::context("alpha", sentence)] = c.arriving;
        std::vector<std::string> keys;
        // The map yields its keys in string order, the order in which ahead is expected.
        for (const auto& [key, date] : written) keys.push_back(key);
        // The two results exclude each other here: a record that was applied is not ahead, and a
        // local item that was kept is not written.
        EXPECT_EQ(arrival.written, kept ? decltype(written){} : written);
        EXPECT_EQ(arrival.ahead, kept ? keys : std::vector<std::string>{});
    }
}

TEST(SyncEngineReceiveInAPass, AVersionComingBackIsNoChangeAndOneDateGoesTheSameWayOnEveryDevice) {
    // Two devices hold one word with other notes, stamped within one millisecond of each other.
    std::vector<ModelContainer> devices;
    std::vector<std::vector<SyncRecord>> sent;
    // The stamps differ by 0.7 of a millisecond, and both round to 200.000. Once dates are cut to
    // milliseconds they are the same, so something other than the date has to decide.
    for (const auto& [note, stamp] : {std::pair{"one", at(200.0004)}, std::pair{"two", at(199.9997)}}) {
        devices.push_back(memoryContainer());
        auto& context = devices.back().mainContext();
        auto* word = addWord(context, "alpha", 1, 1, at(50));
        word->setNote(std::string(note));
        word->setRevisedAt(stamp);
        context.save();
        // Both change sets are taken before any exchange, so each device later judges the same two
        // versions. The index in sent matches that in devices.
        sent.push_back(SyncEngine::outgoing(context, std::nullopt).records);
    }
    // Its own records coming back change nothing on a device, whatever fraction of a millisecond they lost.
    auto echo = SyncEngine::receive(sent[0], *devices[0].newContext(), {});
    EXPECT_TRUE(echo.written.empty());
    EXPECT_TRUE(echo.ahead.empty());
    // Each takes the other's copy of the word: one of the two stays on both.
    auto first = SyncEngine::receive(sent[1], *devices[0].newContext(), {});
    auto second = SyncEngine::receive(sent[0], *devices[1].newContext(), {});
    // One device takes the other's copy and the other keeps its own and reports it as ahead, so
    // each sum is one. If both took or both kept, the devices would stay different. Which note
    // wins is left open.
    EXPECT_EQ(first.written.count("word alpha") + second.written.count("word alpha"), 1u);
    EXPECT_EQ(first.ahead.size() + second.ahead.size(), 1u);
    auto noteOn = [](ModelContainer& device) { return wordNamed(*device.newContext(), "alpha")->note(); };
    EXPECT_EQ(noteOn(devices[0]), noteOn(devices[1]));
}

TEST(SyncEngineReceiveInAPass, LeavesDeletedWhatWasDeletedHereLaterAndHandsBackWordsWaitingForTheirBook) {
    ModelContainer container = memoryContainer();
    auto& context = container.mainContext();
    // The only book here, so a word that names walden has to wait for its book.
    context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::moss, at(5)));
    addWord(context, "kept", 0);
    // Deleted here at 200 and at 100, neither deletion pushed yet.
    context.insert(std::make_unique<PendingDeletion>("word", "gone", at(200)));
    context.insert(std::make_unique<PendingDeletion>("sense", "kept#0", at(200)));
    context.insert(std::make_unique<PendingDeletion>("word", "back", at(100)));
    context.save();

    const std::string emma = SyncIdentity::book("Emma");
    // All records are dated 150. Deletions made here at 200 win over them and the one at 100
    // loses. The last argument names a removal of the word removed at 150, and at equal dates the
    // removal stands.
    auto arrival = SyncEngine::receive(
        {
            wordRecord("gone", at(150)),
            senseRecord("kept", 0, at(150)),
            wordRecord("back", at(150), std::string("walden")),
            wordRecord("filed", at(150), emma),
            wordRecord("loose", at(150)),
            wordRecord("removed", at(150)),
        },
        context, {{"word removed", at(150)}});
    // The sense of kept was refused because of its deletion, not for want of a parent, so it must
    // not be handed back as an orphan.
    EXPECT_TRUE(arrival.orphaned.empty());
    auto reader = container.newContext();
    EXPECT_EQ(wordNamed(*reader, "gone"), nullptr);
    EXPECT_TRUE(wordNamed(*reader, "kept")->senses().empty());
    ASSERT_NE(wordNamed(*reader, "back"), nullptr);
    EXPECT_EQ(wordNamed(*reader, "filed")->book()->title(), "Emma");
    // The word is stored without a book and its record handed back, so that it can be filed once
    // the book arrives. The word loose names no book and is not listed.
    EXPECT_EQ(ids(arrival.unfiled), std::vector<std::string>{"word back"});
    EXPECT_EQ(arrival.written.count("word gone"), 0u);
    EXPECT_EQ(arrival.written.count("word back"), 1u);
    EXPECT_EQ(wordNamed(*reader, "removed"), nullptr);
    // For these three the local deletion is newer than what the server sent, so their keys are
    // reported for sending again.
    EXPECT_EQ(arrival.ahead, (std::vector<std::string>{"sense kept#0", "word gone", "word removed"}));
}

TEST(SyncEngineReceiveInAPass, DeletionsOfAWordsSensesAndReadingsWithoutItsOwnStandForIt) {
    struct Case {
        const char* name;
        std::vector<SyncRecord> batch;
        Date noted; // when the word was changed here
        bool familyStays;
    };
    const std::string sentence = "A sentence with alpha 0";
    // Deletions of all members of alpha without one for the word itself. Together they are read as
    // the trace of a deletion of the word at 100.
    const std::vector<SyncRecord> traces{gone(Kind::sense, "alpha#0", at(100)), gone(Kind::card, "alpha#0#0", at(100)),
                                         gone(Kind::context, SyncIdentity::context("alpha", sentence), at(100))};
    // Puts the traces in front of the further records, so those cases hold four records.
    auto with = [&](std::vector<SyncRecord> more) {
        more.insert(more.begin(), traces.begin(), traces.end());
        return more;
    };
    const std::vector<Case> cases{
        // The word's own deletion was replaced on the server by a later record of it: the word, noted here after
        // the deletion, keeps its family.
        {"members' deletions alone", traces, at(200), true},
        // A later version of the word arrives with them, but nothing here outlived the deletion.
        {"with a later record of the word", with({wordRecord("alpha", at(300))}), at(80), false},
        // A change here outlived it, though the batch brings a later version of the word.
        {"with a later record of a word changed here", with({wordRecord("alpha", at(300))}), at(200), true},
        // A card's deletion alone is the card's own: it takes the card, whatever its word did since.
        {"a card's deletion alone", {gone(Kind::card, "alpha#0#0", at(100))}, at(200), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelContainer container = memoryContainer();
        auto& context = container.mainContext();
        // All members are stamped 50, before the deletions at 100. Only the word's own date, 200
        // or 80, decides whether something here outlived them.
        auto* word = addWord(context, "alpha", 1, 1, at(50));
        for (auto* sense : word->senses()) sense->setRevisedAt(at(50));
        for (auto* card : word->allCards()) card->setRevisedAt(at(50));
        for (auto* reading : word->contexts()) reading->setRevisedAt(at(50));
        word->setNote(std::string("noted"));
        word->setRevisedAt(c.noted);
        context.save();

        // The outcome needs both steps: receive restamps the members that should stay, and delete_
        // then applies the deletions it handed back.
        auto arrival = SyncEngine::receive(c.batch, *container.newContext(), {});
        SyncEngine::delete_(arrival.deletions, context);
        auto reader = container.newContext();
        auto* alpha = wordNamed(*reader, "alpha");
        // The word itself stays in all four cases, since no record deletes it; only its family is
        // in question.
        ASSERT_NE(alpha, nullptr);
        // Only the last case has a single record, so the size of the batch identifies it. There
        // the sense and the reading stay although the card goes.
        const bool isCardOnly = c.batch.size() == 1;
        EXPECT_EQ(alpha->senses().size(), c.familyStays || isCardOnly ? 1u : 0u);
        EXPECT_EQ(alpha->allCards().size(), c.familyStays ? 1u : 0u);
        EXPECT_EQ(alpha->contexts().size(), c.familyStays || isCardOnly ? 1u : 0u);
        if (c.familyStays) {
            // The sense moves from 50 to a millisecond past the deletion at 100, which is what
            // spares it in delete_.
            EXPECT_EQ(alpha->senses()[0]->revisedAt(), at(100.001));
            EXPECT_TRUE(std::count(arrival.alongside.begin(), arrival.alongside.end(), "card alpha#0#0"));
        }
    }
}

TEST(SyncEngineReceiveInAPass, AReadingTakesTheSentenceOfItsLaterVersion) {
    ModelContainer container = memoryContainer();
    auto& context = container.mainContext();
    auto* word = addWord(context, "alpha", 0, 0, at(50));
    // Stamped 100, between the two arriving versions at 90 and 120, so the first has to lose and
    // the second to win.
    auto* reading = context.insert(
        std::make_unique<ReadingContext>("The alpha stood by the door.", std::string("Emma"), std::nullopt, at(100)));
    reading->setWord(word);
    reading->setRevisedAt(at(100));
    context.save();

    // One reading for sync, in other letter case and spacing; the later version's own sentence stays.
    SyncEngine::receive({contextRecord("alpha", "the alpha stood by  the DOOR.", at(90), std::string("older"))},
                        *container.newContext(), {});
    // The record dated 90 matches this reading in spite of its spelling but is older, so it
    // changes neither the sentence nor the source.
    EXPECT_EQ(wordNamed(*container.newContext(), "alpha")->contexts()[0]->sentence(), "The alpha stood by the door.");
    SyncEngine::receive({contextRecord("alpha", "the alpha stood by  the DOOR.", at(120), std::string("Persuasion"))},
                        *container.newContext(), {});
    auto reader = container.newContext();
    auto readings = wordNamed(*reader, "alpha")->contexts();
    // Still one reading: a different spelling of the sentence updates it and does not add another.
    ASSERT_EQ(readings.size(), 1u);
    // The winning version brings its sentence exactly as written, the double space included, so
    // devices that receive it hold the same text.
    EXPECT_EQ(readings[0]->sentence(), "the alpha stood by  the DOOR.");
    EXPECT_EQ(readings[0]->source(), std::optional<std::string>("Persuasion"));
}
