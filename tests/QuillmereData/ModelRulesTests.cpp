/*
 * Pins down the rules the stored models keep by themselves: starting values, how odd stored
 * numbers and names are read, and what is derived from linked objects, such as orders, progress,
 * examples and shared records. The fixture's helpers insert linked objects into one in-memory
 * context, and most checks read those objects directly. Tests that depend on what was stored save
 * first, and several then look through a fresh context. Models that need no links are also built
 * on their own, outside any context.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "StoreFixtures.hpp"

using namespace storetest;

namespace {

// The container comes before the context because the reference is bound to the container's main
// context while the fixture is built.
class Models : public ::testing::Test {
  protected:
    ModelContainer container = memoryContainer();
    ModelContext& context = container.mainContext();

    // The definition carries the order number, as in \"definition 0\", so a test can tell from the
    // text which sense it got.
    Sense* sense(Word* word, std::int64_t order, bool studied, std::optional<std::string> example = std::nullopt) {
        auto* s = context.insert(std::make_unique<Sense>("noun", "definition " + std::to_string(order), std::move(example),
                                                         std::vector<std::string>{}, std::vector<std::string>{},
                                                         std::nullopt, order, studied));
        s->setWord(word);
        return s;
    }
    // The key doubles as the headword, and every word starts as looked up at at(0); tests that
    // need another headword or time set it afterwards.
    Word* word(const std::string& key) {
        return context.insert(std::make_unique<Word>(key, key, std::nullopt, std::nullopt, std::nullopt, at(0)));
    }
    // The state is the raw stored number: 0 is new, 2 review and 3 relearning. The sense may be
    // null for a card that stands alone.
    Card* card(Sense* s, int state, double stability, int lapses = 0, bool suspended = false, Date due = at(0)) {
        auto* c = context.insert(std::make_unique<Card>(CardType::recognition, s, nullptr, at(0)));
        c->setStateRaw(state);
        c->setStability(stability);
        c->setLapses(lapses);
        c->setIsSuspended(suspended);
        c->setDue(due);
        return c;
    }
};

} // namespace

TEST_F(Models, NewObjectsStartAsTheirInitialisersSay) {
    Word w("alpha", "Alpha", std::nullopt, std::nullopt, std::nullopt, at(5));
    // Creating a word counts as its first lookup, so the count starts at 1 and not 0.
    EXPECT_EQ(w.lookupCount(), 1);
    EXPECT_EQ(w.lastLookedUpAt(), at(5));
    EXPECT_FALSE(w.note() || w.languageCode() || w.revisedAt() || w.needsSenseConfirmation());
    EXPECT_TRUE(w.senses().empty() && w.contexts().empty() && !w.book());

    Card c(CardType::cloze, nullptr, nullptr, at(7));
    EXPECT_EQ(c.stateRaw(), 0);
    EXPECT_EQ(c.stability(), 0);
    EXPECT_EQ(c.due(), at(7));
    EXPECT_FALSE(c.lastReview() || c.isSuspended());
    EXPECT_EQ(c.typeRaw(), 1);
    EXPECT_EQ(c.uuid().size(), 36u);
    // Compares the identifier with its own upper-cased copy, so any lower-case hex digit would
    // fail.
    EXPECT_EQ(c.uuid(), [&] { std::string u = c.uuid(); for (auto& ch : u) ch = static_cast<char>(std::toupper(ch)); return u; }());

    Book b("Emma", "Austen", BookColour::plum, at(3));
    EXPECT_EQ(b.lastReadAt(), at(3));
    EXPECT_EQ(b.colourName(), "plum");

    SchedulingResult result;
    result.stability = 4;
    result.difficulty = 5;
    result.scheduledDays = 6;
    ReviewLog log(Rating::good, at(1), 2.5, true, result);
    EXPECT_EQ(log.ratingRaw(), 3);
    EXPECT_EQ(log.stabilityAfter(), 4);
    EXPECT_EQ(log.scheduledDays(), 6);

    Sense s1("n", "d", std::nullopt, {}, {}, std::nullopt, 0, false);
    Sense s2("n", "d", std::nullopt, {}, {}, std::nullopt, 0, false);
    EXPECT_NE(s1.uuid(), s2.uuid());
    // The dictionary's own id is not kept. The new sense gets its own uuid, and that is what comes
    // back as the id when it is turned into a dictionary sense again.
    DictionarySense d{"dict-id", "verb", "to go", "go on", {"walk"}, {"stay"}, "informal"};
    Sense s3(d, 4, true);
    EXPECT_EQ(s3.asDictionarySense(), (DictionarySense{s3.uuid(), "verb", "to go", "go on", {"walk"}, {"stay"}, "informal"}));
    EXPECT_FALSE(s3.isHandwritten() || s3.isRewritten());

    PendingSend empty("link", {}, "none", at(0));
    EXPECT_EQ(empty.payload(), "[]");
    EXPECT_TRUE(empty.records().empty());
    // Valid JSON that is not a list reads as no records instead of throwing.
    empty.setPayload("{\"not\": \"a list\"}");
    EXPECT_TRUE(empty.records().empty());
    // Seven attempts are still within bounds; the eighth marks the send as stalled.
    empty.setAttempts(7);
    EXPECT_FALSE(empty.hasStalled());
    empty.setAttempts(8);
    EXPECT_TRUE(empty.hasStalled());
    EXPECT_NE(PendingSend("l", {}, "s", at(0)).uuid(), PendingSend("l", {}, "s", at(0)).uuid());

    PendingDeletion t("sense", "abc", at(1));
    // The key joins the kind and the id with a space.
    EXPECT_EQ(t.key(), "sense abc");
    Lookup l("alpha", "Alpha", at(1), 2, std::nullopt);
    EXPECT_FALSE(l.languageCode());
}

// Mastery is stability over 180, capped at 1, and 0 for a new card: 90 gives 0.5, 400 gives 1 and
// 18 gives 0.1. The unknown state 5 reads as new, so its stability of 90 counts for nothing.
TEST_F(Models, CardsReadTheirStoredNumbersTolerantly) {
    struct Case {
        int state;
        double stability;
        double mastery;
        CardState read;
    };
    for (const auto& c : std::vector<Case>{{5, 90, 0, CardState::new_},
                                           {2, 90, 0.5, CardState::review},
                                           {2, 400, 1.0, CardState::review},
                                           {2, 0, 0, CardState::review},
                                           {0, 50, 0, CardState::new_},
                                           {3, 18, 0.1, CardState::relearning}}) {
        Card card(CardType::recognition, nullptr, nullptr, at(0));
        card.setStateRaw(c.state);
        card.setStability(c.stability);
        EXPECT_DOUBLE_EQ(card.masteryFraction(), c.mastery) << c.state << " " << c.stability;
        EXPECT_EQ(card.state(), c.read);
        EXPECT_EQ(card.snapshot().state, c.read);
    }
    Card card(CardType::recognition, nullptr, nullptr, at(0));
    // A card becomes a leech at its eighth lapse.
    card.setLapses(7);
    EXPECT_FALSE(card.isLeech());
    card.setLapses(8);
    EXPECT_TRUE(card.isLeech());
    // The fallback lies in the card's reading, not in the conversion: fromRawValue reports 2 as
    // unknown, and type() then answers recognition.
    card.setTypeRaw(2);
    EXPECT_EQ(card.type(), CardType::recognition);
    EXPECT_EQ(CardType::fromRawValue(2), std::nullopt);
    EXPECT_EQ(CardType(CardType::cloze).label(), "In context");
    EXPECT_EQ(nlohmann::json(CardType(CardType::cloze)).dump(), "1");

    // Raw ratings outside the known range, here 0 and 7, read as again.
    for (auto [raw, rating] : std::vector<std::pair<int, Rating>>{{0, Rating::again}, {7, Rating::again}, {4, Rating::easy}, {2, Rating::hard}}) {
        ReviewLog log(Rating::good, at(0), 0, true, SchedulingResult{});
        log.setRatingRaw(raw);
        EXPECT_EQ(log.rating(), rating);
    }
}

TEST_F(Models, ApplyWritesTheSchedulersAnswerAndNothingElse) {
    // The card starts suspended so that an apply which cleared the flag would be noticed.
    auto* c = card(nullptr, 0, 0, 0, true);
    context.save();
    // The two dates are easy to swap: at(99) is the next due date and at(50) the time of the
    // review.
    SchedulingResult result{CardState::review, 12.5, 4.25, at(99), at(50), 3, 1, 12, 0, 0};
    c->apply(result);
    EXPECT_TRUE(c->isSuspended());
    EXPECT_EQ(c->revisedAt(), std::nullopt);
    EXPECT_EQ(c->lastReview(), at(50));
    EXPECT_EQ(c->stateRaw(), 2);
    EXPECT_EQ(c->reps(), 3);
    EXPECT_EQ(c->due(), at(99));
}

// The senses are added in the order 2, 0, 1, so a list in insertion order would fail. Sense 0 is
// not studied, which keeps its card out of the word's progress and due checks.
TEST_F(Models, WordSensesCardsAndProgress) {
    auto* w = word("alpha");
    auto* s2 = sense(w, 2, true, "second");
    auto* s0 = sense(w, 0, false, "first");
    auto* s1 = sense(w, 1, true, "");
    EXPECT_EQ(w->orderedSenses(), (std::vector<Sense*>{s0, s1, s2}));
    EXPECT_EQ(w->studiedSenses(), (std::vector<Sense*>{s1, s2}));
    auto* c1 = card(s1, 2, 90, 8, true, at(10));
    auto* c2 = card(s2, 0, 0, 0, false, at(20));
    card(s0, 2, 180);
    EXPECT_EQ(w->studiedCards(), (std::vector<Card*>{c1, c2}));
    EXPECT_EQ(w->allCards().size(), 3u);
    // The mean of the two studied cards: 90 / 180 = 0.5 and 0 for the new one give 0.25. Counting
    // the unstudied sense's card, worth 1, would give 0.5.
    EXPECT_DOUBLE_EQ(w->masteryFraction(), 0.25);
    EXPECT_TRUE(w->hasLeech()); // suspended cards count
    // At at(19) the first card is past its date but suspended, and the card due at at(0) belongs
    // to an unstudied sense, so neither counts. The second falls due exactly at at(20), a bound
    // that is included.
    EXPECT_FALSE(w->isDue(at(19)));
    EXPECT_TRUE(w->isDue(at(20)));
    // The example comes from the first studied sense, empty or not.
    EXPECT_EQ(w->exampleSentence(), std::nullopt);
    s1->setIsStudied(false);
    EXPECT_EQ(w->exampleSentence(), "second");
    context.save();
    // A new context loads the word from the store, which shows that the links and the changed
    // studied flag were saved.
    auto fresh = container.newContext();
    auto* loaded = fresh->fetch<Word>()[0];
    EXPECT_EQ(loaded->studiedCards().size(), 1u);

    auto* none = word("none");
    EXPECT_TRUE(none->studiedCards().empty());
    // With no cards the mean is defined as 0, not as a division by zero.
    EXPECT_EQ(none->masteryFraction(), 0);
    EXPECT_FALSE(none->hasLeech() || none->isDue(at(1e9)));
}

TEST_F(Models, ContextsExamplesLanguageAndAddresses) {
    auto* w = word("alpha");
    auto* older = context.insert(std::make_unique<ReadingContext>("Old text", std::nullopt, std::nullopt, at(1)));
    // The newest context has an empty sentence, so the example falls through to the studied sense
    // and skips the older context's \"Old text\".
    auto* newer = context.insert(std::make_unique<ReadingContext>("", std::nullopt, std::nullopt, at(2)));
    older->setWord(w);
    newer->setWord(w);
    sense(w, 0, true, "from the sense");
    EXPECT_EQ(w->orderedContexts(), (std::vector<ReadingContext*>{newer, older}));
    EXPECT_EQ(w->exampleSentence(), "from the sense"); // only the newest context is tried
    newer->setSentence("New text");
    EXPECT_EQ(w->exampleSentence(), "New text");

    // The region is ignored, so es-MX reads as Spanish. Unknown, empty and missing codes all read
    // as English.
    for (auto [code, language] : std::vector<std::pair<std::optional<std::string>, LearningLanguage>>{
             {"es-MX", LearningLanguage::spanish}, {"xx", LearningLanguage::english}, {"", LearningLanguage::english},
             {std::nullopt, LearningLanguage::english}}) {
        w->setLanguageCode(code);
        EXPECT_EQ(w->language(), language);
    }
    w->setLanguage(LearningLanguage::german);
    EXPECT_EQ(w->languageCode(), "de");
    // English is stored as no code at all, so setting it clears the \"de\" written just before.
    w->setLanguage(LearningLanguage::english);
    EXPECT_EQ(w->languageCode(), std::nullopt);

    EXPECT_EQ(w->audioURL(), std::nullopt);
    w->setAudioURLString("https://example.test/a.mp3");
    EXPECT_EQ(w->audioURL(), "https://example.test/a.mp3");
    // The text is stored as given, but the getter yields nothing unless it reads as an address.
    w->setSourceURLString("not a url");
    EXPECT_EQ(w->sourceURL(), std::nullopt);
}

// Up to nine senses are shown unchanged. Of twelve, the studied ones at 10 and 11 must stay, which
// leaves seven places for the others; sorted by order, the studied pair ends up at indexes 7 and
// 8.
TEST_F(Models, ShownSensesKeepStudiedOnesAmongNine) {
    auto* nine = word("nine");
    for (int i = 0; i < 9; ++i) sense(nine, i, false);
    EXPECT_EQ(nine->shownSenses(), nine->orderedSenses());
    auto* twelve = word("twelve");
    for (int i = 0; i < 12; ++i) sense(twelve, i, i >= 10);
    auto shown = twelve->shownSenses();
    ASSERT_EQ(shown.size(), 9u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), [](Sense* a, Sense* b) { return a->order() < b->order(); }));
    EXPECT_EQ(shown[7]->order(), 10);
    EXPECT_EQ(shown[8]->order(), 11);
}

// Matching goes by words, not by substrings: \";\" stands in the sentence but is no word, so it is
// not found. An empty search text never matches.
TEST_F(Models, ReadingContextContainsTheWordOrAnInflection) {
    ReadingContext c("She was Running home; the cats slept.", std::nullopt, std::nullopt, at(0));
    EXPECT_TRUE(c.contains("run"));     // an inflection in the sentence
    EXPECT_TRUE(c.contains("RUNNING")); // letter case
    EXPECT_TRUE(c.contains("cat"));
    EXPECT_FALSE(c.contains("dog"));
    EXPECT_FALSE(c.contains(""));
    EXPECT_FALSE(c.contains(";"));
    ReadingContext punctuation("; ; !", std::nullopt, std::nullopt, at(0));
    EXPECT_FALSE(punctuation.contains("a"));
}

TEST_F(Models, BooksAndFolders) {
    auto* folder = context.insert(std::make_unique<Folder>("Shelf", at(0)));
    auto* a = context.insert(std::make_unique<Book>("A", std::nullopt, BookColour::moss, at(0)));
    auto* b = context.insert(std::make_unique<Book>("B", std::nullopt, BookColour::moss, at(0)));
    a->setFolder(folder);
    b->setFolder(folder);
    b->setLastReadAt(at(5));
    // Books come most recently read first, so b, read at at(5), precedes a.
    EXPECT_EQ(folder->orderedBooks(), (std::vector<Book*>{b, a}));
    EXPECT_EQ(folder->bookCount(), 2);
    EXPECT_EQ(folder->dueCount({}), 0);
    // A folder adds the last two progress numbers of its books: 2 + 3 = 5. Book b has no entry and
    // counts as 0, just as both books do with an empty map.
    std::unordered_map<PersistentID, BookProgress> progress{{a->persistentModelID(), BookProgress{9, 0, 0, 0, 2, 3}}};
    EXPECT_EQ(folder->dueCount(progress), 5);

    // Names match exactly, letter case included. An unknown name reads as clay, but the stored
    // text is left as it was.
    for (auto [name, colour] : std::vector<std::pair<std::string, BookColour>>{
             {"moss", BookColour::moss}, {"Moss", BookColour::clay}, {"", BookColour::clay}, {"teal", BookColour::clay}}) {
        a->setColourName(name);
        EXPECT_EQ(a->colour(), colour);
        EXPECT_EQ(a->colourName(), name);
    }
    a->setColour(BookColour::indigo);
    EXPECT_EQ(a->colourName(), "indigo");
    a->setLanguageCode("fr");
    a->setLanguage(LearningLanguage::english);
    EXPECT_EQ(a->languageCode(), std::nullopt);
    EXPECT_EQ(a->wordCount(), 0);
    EXPECT_TRUE(a->orderedWords().empty());

    auto* w1 = word("one");
    auto* w2 = word("two");
    w1->setBook(b);
    w2->setBook(b);
    w2->setLastLookedUpAt(at(9));
    // Belongs to no book, so it must be missing from both the linked list and the fetch below.
    word("loose");
    EXPECT_EQ(b->orderedWords(), (std::vector<Word*>{w2, w1}));
    context.save();
    // The fetch has to give the same words in the same order as orderedWords(), so the two sorting
    // rules must be changed together.
    auto fetched = context.fetch(b->orderedWordsFetch());
    EXPECT_EQ(fetched, (std::vector<Word*>{w2, w1}));
}

TEST_F(Models, UniqueKeysAndTheLooseModels) {
    word("alpha");
    context.save();
    // Saving a second word with the same key replaces the stored values instead of adding a row or
    // failing.
    word("alpha")->setHeadword("ALPHA");
    context.save();
    auto reader = container.newContext();
    auto words = reader->fetch<Word>();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0]->headword(), "ALPHA");

    context.insert(std::make_unique<Lookup>("alpha", "Alpha", at(1), 1, "en"));
    context.insert(std::make_unique<Lookup>("alpha", "alpha", at(2), 1, std::nullopt));
    context.insert(std::make_unique<FamilyLink>("L1", "Ann", "Mum", at(0), false));
    // Both links share the key \"L1\" and are saved together; one row is left, with the values of
    // the later insert.
    context.insert(std::make_unique<FamilyLink>("L1", "Ann B", "Mum", at(0), true));
    context.save();
    auto fresh = container.newContext();
    EXPECT_EQ(fresh->fetchCount<Lookup>(), 2); // not unique
    auto links = fresh->fetch<FamilyLink>();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->name(), "Ann B");
    EXPECT_TRUE(links[0]->isAccepted());
}

// One sense is sent per word, and a studied one wins over an earlier unstudied one. Its own order
// of 2 is replaced by 0 in the record.
TEST_F(Models, SharedRecordsSendTheChosenSenseAtPositionZero) {
    auto* w = word("alpha");
    EXPECT_TRUE(w->sharedRecords("Family", at(5)).empty()); // no senses
    sense(w, 0, false);
    auto* studied = sense(w, 2, true);
    auto* book = context.insert(std::make_unique<Book>("Emma", std::nullopt, BookColour::clay, at(0)));
    w->setBook(book);
    auto records = w->sharedRecords("Family", at(5));
    // Two calls with the same arguments must give equal records, so nothing random or
    // time-dependent may enter them.
    EXPECT_EQ(records, w->sharedRecords("Family", at(5)));
    const SyncRecord::Sense* sent = nullptr;
    bool hasContext = false;
    for (const auto& r : records) {
        // A record may have no payload, so the optional is tested before its contents are asked
        // for a sense.
        if (auto* s = r.payload ? std::get_if<SyncRecord::Sense>(&*r.payload) : nullptr) sent = s;
        hasContext = hasContext || r.kind == SyncRecord::Kind::context;
    }
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->definition, studied->definition());
    EXPECT_EQ(sent->order, 0);
    EXPECT_TRUE(sent->isStudied);
    EXPECT_FALSE(hasContext);

    // The newest context without a source takes the book's title.
    auto* older = context.insert(std::make_unique<ReadingContext>("Old alpha.", "Elsewhere", std::nullopt, at(1)));
    // This context names no source, so \"Emma\" is filled in from the book. The older one has its
    // own source but is not sent.
    auto* newer = context.insert(std::make_unique<ReadingContext>("New alpha.", std::nullopt, std::nullopt, at(2)));
    older->setWord(w);
    newer->setWord(w);
    bool found = false;
    for (const auto& r : w->sharedRecords("Family", at(5))) {
        if (auto* c = r.payload ? std::get_if<SyncRecord::Context>(&*r.payload) : nullptr) {
            found = true;
            EXPECT_EQ(c->sentence, "New alpha.");
            EXPECT_EQ(c->source, "Emma");
        }
    }
    // The checks in the loop run only for context records, so without this the test would pass if
    // none were sent.
    EXPECT_TRUE(found);
}

TEST_F(Models, DistractorCandidatesNeedAWord) {
    Sense loose("noun", "d", std::nullopt, {}, {}, std::nullopt, 0, false);
    EXPECT_EQ(loose.distractorCandidate(), std::nullopt);
    auto* w = word("alpha");
    // Makes the headword differ from the key, so a candidate with the two swapped would fail the
    // comparison.
    w->setHeadword("Alpha");
    auto* s = sense(w, 0, true);
    EXPECT_EQ(s->distractorCandidate(), (DistractorCandidate{s->uuid(), "alpha", "Alpha", "noun", "definition 0"}));
}
