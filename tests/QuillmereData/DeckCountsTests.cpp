/*
 * Checks how a store's cards are sorted into DeckCounts for a given instant and calendar, and the
 * share of today's work derived from those counts. Cards are saved to an in-memory container and
 * counted through a QuillmereStore, first one card at a time and then as a small library. The day
 * used is one of 23 hours, so a count that took a day for 86,400 seconds would show. The last test
 * covers a store whose context refuses the call.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "QuillmereData/DeckCounts.hpp"
#include "StatisticsFixtures.hpp"

using namespace stattest;

namespace {

// London moved its clocks forward on 30 March 2025: that day ran from 00:00 GMT to 00:00 BST, 23 hours.
const Calendar london("Europe/London");
// 14:00 UTC is 15:00 in London, after the change, so the start of today and the present have
// different offsets from UTC.
const Date now = utc(2025, 3, 30, 14);
const Date startOfToday = utc(2025, 3, 30, 0);
const Date startOfTomorrow = utc(2025, 3, 30, 23);

} // namespace

TEST(DeckCounts, ProgressAndEmptiness) {
    struct Case {
        DeckCounts counts;
        double progress;
        bool isEmpty;
    };
    // Adding two of these as 64-bit integers would overflow, yet the share must still come out as
    // one half.
    const auto big = std::numeric_limits<std::int64_t>::max();
    // Progress is cleared over cleared plus due, so 1 due and 3 cleared give 3 / 4 = 0.75; the
    // total plays no part. With both at zero it is 0, not a division by zero.
    const std::vector<Case> cases{
        {DeckCounts::empty(), 0.0, true},
        {{5, 0, 0, 5}, 0.0, false},
        {{5, 0, 3, 5}, 1.0, false},
        {{5, 1, 3, 5}, 0.75, false},
        {{0, 2, 2, 4}, 0.5, true}, // the total alone decides emptiness
        {{9, big, big, 9}, 0.5, false},
        // Counts that cannot be give no share rather than one below 0 or above 1.
        {{5, -1, 3, 5}, 0.0, false},
        {{5, 3, -3, 5}, 0.0, false},
        {{-1, 0, 0, 0}, 0.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.counts.progress(), c.progress) << c.counts.dueNow << "+" << c.counts.clearedToday;
        EXPECT_EQ(c.counts.isEmpty(), c.isEmpty) << c.counts.total;
    }
}

TEST(DeckCounts, EachCardCountsWhereItsStateAndDatesPutIt) {
    // Confirms the calendar's day limits first, so a wrong time zone fails here and not as
    // puzzling counts below.
    ASSERT_EQ(london.startOfDay(now), startOfToday);
    ASSERT_EQ(london.addingDays(1, startOfToday), startOfTomorrow);
    struct Case {
        const char* name;
        CardSpec card;
        DeckCounts expected; // total, dueNow, clearedToday, quizzable
    };
    const Date later = now + 86400;
    // A card due at or before now counts as due even if reviewed today. Otherwise it is cleared
    // when its last review falls from the start of today up to, but not including, the start of
    // tomorrow. Suspended cards stay in the total and nowhere else. Unlike in a book's progress, a
    // card on an unstudied sense counts in full.
    const std::vector<Case> cases{
        {"due at exactly now", CardSpec(2, now).reviewed(startOfToday), {1, 1, 0, 1}},
        {"reviewed today and due again", CardSpec(1, now - 1).reviewed(now - 3600), {1, 1, 0, 1}},
        {"reviewed at the start of today", CardSpec(2, later).reviewed(startOfToday), {1, 0, 1, 1}},
        {"reviewed just before the start of today", CardSpec(2, later).reviewed(startOfToday - 1), {1, 0, 0, 1}},
        {"reviewed just before tomorrow", CardSpec(2, later).reviewed(startOfTomorrow - 1), {1, 0, 1, 1}},
        {"reviewed at the start of tomorrow", CardSpec(2, later).reviewed(startOfTomorrow), {1, 0, 0, 1}},
        // Within 86,400 seconds of the start of today, but already tomorrow on the clock.
        {"reviewed after midnight BST", CardSpec(2, later).reviewed(startOfTomorrow + 1800), {1, 0, 0, 1}},
        {"reviewed yesterday, due tomorrow", CardSpec(2, later).reviewed(now - 86400), {1, 0, 0, 1}},
        {"never reviewed, not due", CardSpec(0, later), {1, 0, 0, 1}},
        {"never reviewed, due", CardSpec(0, now - 60), {1, 1, 0, 1}},
        {"suspended and due", CardSpec(2, now - 60).reviewed(now - 3600).suspend(), {1, 0, 0, 0}},
        {"suspended and cleared", CardSpec(2, later).reviewed(now - 3600).suspend(), {1, 0, 0, 0}},
        {"on an unstudied sense", CardSpec(2, later).reviewed(now - 3600).unstudied(), {1, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        // A new container for each row, so the counts describe that single card.
        auto container = memoryContainer();
        QuillmereStore store(container.mainContext());
        addWordWithCards(container.mainContext(), "word", nullptr, {c.card});
        container.mainContext().save();
        EXPECT_EQ(store.deckCounts(now, london), c.expected) << c.name;
        // Holds for the suspended rows as well: existence is asked, not whether the card can be
        // studied.
        EXPECT_TRUE(store.hasAnyCard()) << c.name;
    }
}

TEST(DeckCounts, OfALibrary) {
    auto container = memoryContainer();
    auto& context = container.mainContext();
    QuillmereStore store(context);
    EXPECT_EQ(store.deckCounts(now, london), DeckCounts::empty());
    EXPECT_FALSE(store.hasAnyCard());

    const Date later = now + 86400;
    addWordWithCards(context, "one", nullptr,
                     {CardSpec(2, now), CardSpec(2, later).reviewed(now - 60), CardSpec(1, later).reviewed(now - 120)});
    addWordWithCards(context, "two", nullptr, {CardSpec(0, now - 5), CardSpec(2, later).suspend()});
    context.insert(std::make_unique<Card>(CardType::cloze, nullptr, nullptr, now - 10)); // no sense, due
    context.save();
    auto counts = store.deckCounts(now, london);
    // Six cards, including the one without a sense. Those at now, now - 5 and now - 10 are due,
    // the two reviewed within the last two minutes are cleared, and all but the suspended one are
    // quizzable. Progress is 2 / (2 + 3) = 0.4.
    EXPECT_EQ(counts, (DeckCounts{6, 3, 2, 5}));
    EXPECT_DOUBLE_EQ(counts.progress(), 0.4);
    EXPECT_TRUE(store.hasAnyCard());
}

TEST(DeckCounts, AFailedCountIsThrownButReadsAsNoCardForHasAnyCard) {
    auto container = memoryContainer();
    addWordWithCards(container.mainContext(), "word", nullptr, {CardSpec(2, now)});
    container.mainContext().save();
    QuillmereStore store(container.mainContext());
    // Establishes on the owning thread that a card is found, so the false below can only come from
    // the refused call.
    ASSERT_TRUE(store.hasAnyCard());
    // The main context refuses to be used from another thread.
    std::thread([&] {
        EXPECT_THROW(store.deckCounts(now, london), ModelContext::Failure);
        // The same failure is swallowed here, so callers can't tell "no cards" from "could not
        // count"; deckCounts() is the one that reports it.
        EXPECT_FALSE(store.hasAnyCard());
    }).join();
}
