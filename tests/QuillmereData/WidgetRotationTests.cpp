/*
 * Checks how a widget picks its word for a moment in time: the arithmetic, the split into a
 * primary and a secondary pool, the turn each slot number gives, and the schedule built from
 * these. Pool tests start from word facts and look at the split, slot tests use pools with made-up
 * labels, and schedule tests go the whole way. The main rule is that a word depends on the slot's
 * absolute number and the pool, so plans made at different moments agree.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <stdexcept>

#include "QuillmereData/WidgetRotation.hpp"
#include "StatisticsFixtures.hpp"

namespace quillmere {
// Lets the test framework print a word by its key in failure messages. It has to be in the
// namespace of the type, because it is found by argument-dependent lookup.
static void PrintTo(const LibraryStats::FeaturedWord& word, std::ostream* out) {
    *out << word.normalized << (word.isDue ? " (due)" : "");
}
} // namespace quillmere

using namespace stattest;
using WordFacts = WidgetLibrary::WordFacts;
using Featured = LibraryStats::FeaturedWord;
using Interval = WidgetRotation::Interval;
using Pool = WidgetRotation::Pool;
using Scope = WidgetRotation::Scope;

namespace {

// Twenty minutes past the hour, so a schedule that started at now instead of at the slot's
// beginning would be noticed.
const Date now = utc(2024, 4, 24, 10, 20);

// Due in 1000 days unless told otherwise, so a card is not due by accident. The mastery is the
// score that the pool tests split on.
CardFacts card(double mastery, Date due = now + 1000 * 86'400.0, bool suspended = false) {
    return CardFacts(CardState::review, due, std::nullopt, suspended, mastery, false);
}

// Pass an empty optional as definition to make a word that the pool leaves out.
WordFacts word(const std::string& key, std::vector<CardFacts> cards = {},
               std::optional<std::string> book = std::nullopt,
               std::optional<std::string> definition = std::string("a meaning")) {
    return {key, key, 1, std::move(book), std::move(definition), std::move(cards)};
}

std::vector<std::string> keys(const std::vector<Featured>& words) {
    std::vector<std::string> out;
    for (const auto& w : words)
        out.push_back(w.normalized);
    return out;
}

// A pool of words named "P0".."P<a-1>" and "S0".."S<b-1>".
Pool labelled(int a, int b) {
    Pool pool;
    for (int i = 0; i < a; ++i)
        pool.primary.push_back({"P" + std::to_string(i), "d", false, "P" + std::to_string(i)});
    for (int i = 0; i < b; ++i)
        pool.secondary.push_back({"S" + std::to_string(i), "d", false, "S" + std::to_string(i)});
    return pool;
}

// Both ends are included: from 0 to 4 gives five words.
std::vector<std::string> run(const Pool& pool, std::int64_t from, std::int64_t to) {
    std::vector<std::string> out;
    for (std::int64_t s = from; s <= to; ++s)
        out.push_back(pool.word(s).normalized);
    return out;
}

TEST(WidgetRotationArithmetic, FloorDivisionAndStrides) {
    constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // Floor division rounds down where the / of C++ rounds towards zero: -7 / 2 gives -3 in C++
    // but -4 here. The smallest value is not divisible by 3, so its floor is one below the C++
    // quotient. Slots before 1970 have negative numbers and need this.
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> divisions{
        {7, 2, 3},
        {-7, 2, -4},
        {-6, 2, -3},
        {0, 5, 0},
        {-1, 5, -1},
        {smallest, 3, smallest / 3 - 1},
        {largest, 1, largest},
        {smallest, 1, smallest},
    };
    for (auto [a, b, q] : divisions)
        EXPECT_EQ(WidgetRotation::floorDiv(a, b), q) << a << " / " << b;
    // The divisor must be positive; zero and negative ones are refused.
    EXPECT_THROW(WidgetRotation::floorDiv(5, 0), std::invalid_argument);
    EXPECT_THROW(WidgetRotation::floorDiv(5, -2), std::invalid_argument);

    // The steps fit this rule: from 3 on, take the first of 7, 5, 3, 11, 13 that does not divide
    // n, and 1 if all do. For 35 that is 3, for 105 = 3 × 5 × 7 it is 11, and for 15015, the
    // product of all five, it is 1. Such a step shares no factor with n, so stepping through n
    // words meets each one before any repeats.
    const std::vector<std::pair<std::int64_t, std::int64_t>> strides{
        {-4, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 7}, {7, 5}, {35, 3}, {105, 11}, {1155, 13}, {15015, 1}, {4, 7},
    };
    for (auto [n, step] : strides)
        EXPECT_EQ(WidgetRotation::stride(n), step) << n;
}

TEST(WidgetRotationInterval, CasesAndRawValues) {
    // Raw values are seconds, paired with the default number of slots: 24 hours of hourly slots,
    // 48 hours of three-hour slots, 72 hours of six-hour slots and 7 days of daily ones.
    const std::vector<std::tuple<std::int64_t, int>> cases{{3600, 24}, {10800, 16}, {21600, 12}, {86400, 7}};
    ASSERT_EQ(Interval::allCases.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto [raw, length] = cases[i];
        auto interval = Interval::fromRawValue(raw);
        ASSERT_TRUE(interval);
        EXPECT_EQ(*interval, Interval::allCases[i]);
        EXPECT_EQ(interval->seconds(), raw);
        EXPECT_EQ(interval->rawValue(), raw);
        EXPECT_EQ(interval->scheduleLength(), length);
    }
    for (std::int64_t raw : {0, 7200, -3600, 86401})
        EXPECT_FALSE(Interval::fromRawValue(raw)) << raw;
    // A cast can make an interval that fromRawValue would refuse. Its length of 0 leads to an
    // empty schedule.
    EXPECT_EQ(Interval(static_cast<Interval::Value>(7200)).scheduleLength(), 0);
}

// The rows can be worked out with floor(2a·s / (2a + b)), the number of primary turns before slot
// s. Slot s is primary if that number rises by one at s + 1, otherwise secondary. For a = 3 and b
// = 2, slots 0 and 4 are secondary. With 7 primaries the step is 5, which gives P0, P5, P3 and so
// on.
TEST(WidgetRotationSlots, TurnsFollowTheStridesAndFloorDivision) {
    struct Case {
        int a, b;
        std::int64_t from, to;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases{
        {2, 1, 0, 4, {"S0", "P0", "P1", "P0", "P1"}},
        {3, 2, 0, 7, {"S0", "P0", "P1", "P2", "S1", "P0", "P1", "P2"}},
        {7, 0, 0, 13, {"P0", "P5", "P3", "P1", "P6", "P4", "P2", "P0", "P5", "P3", "P1", "P6", "P4", "P2"}},
        {1, 0, -2, 2, {"P0", "P0", "P0", "P0", "P0"}},
        {2, 1, -3, -1, {"P1", "P0", "P1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(labelled(c.a, c.b), c.from, c.to), c.words) << c.a << "/" << c.b;
    // A pool without primary words has no word to give, even if it has secondary ones.
    EXPECT_THROW(Pool{}.word(0), std::invalid_argument);
    EXPECT_THROW(labelled(0, 3).word(5), std::invalid_argument);
}

// Checks the promise of the rotation itself: in 2a + b slots in a row, wherever they start, each
// primary word comes twice and each secondary word once.
TEST(WidgetRotationSlots, AnyRunOfTwoAPlusBSlotsShowsPrimariesTwiceAndSecondariesOnce) {
    constexpr std::int64_t far = 9'000'000'000'000'000'000; // 2A·s no longer fits in 64 bits here
    for (auto [a, b] : std::vector<std::pair<int, int>>{
             {1, 1}, {2, 1}, {3, 2}, {7, 0}, {1, 5}, {13, 8}, {50, 77}, {105, 1155}}) {
        const Pool pool = labelled(a, b);
        const std::int64_t total = 2 * a + b;
        for (std::int64_t start : {-2 * total, std::int64_t{0}, std::int64_t{472'222}, far, -far}) {
            // Slide a window of total slots over 2 × total starting points, keeping count of the words shown
            // a wrong number of times (every word starts wrong: it was shown no time yet).
            std::vector<std::string> slots;
            for (std::int64_t s = start; s < start + 3 * total; ++s)
                slots.push_back(pool.word(s).normalized);
            // Holds a zero for each label from the start, so a word that is left out is noticed as
            // well.
            std::map<std::string, int> shown;
            for (int i = 0; i < a; ++i)
                shown["P" + std::to_string(i)] = 0;
            for (int i = 0; i < b; ++i)
                shown["S" + std::to_string(i)] = 0;
            std::size_t wrong = shown.size();
            // Takes the word out of the wrong count, changes its tally and counts it again. A
            // primary going from 1 to 2 lowers wrong by one; going from 2 to 3 raises it. One step
            // of the window thus costs two updates rather than a full recount.
            auto change = [&](const std::string& label, int by) {
                const int expected = label[0] == 'P' ? 2 : 1;
                auto& times = shown.at(label);
                wrong -= times != expected;
                times += by;
                wrong += times != expected;
            };
            for (std::int64_t s = 0; s < total; ++s)
                change(slots[static_cast<std::size_t>(s)], 1);
            for (std::int64_t first = 0;; ++first) {
                // Checked before the loop may end, so the last starting point, 2 × total, is
                // tested too and 3 × total slots are just enough.
                ASSERT_EQ(wrong, 0u) << a << "/" << b << " from slot " << start + first;
                if (first == 2 * total) break;
                change(slots[static_cast<std::size_t>(first)], -1);
                change(slots[static_cast<std::size_t>(first + total)], 1);
            }
        }
    }
}

// Sorts words by score and cuts where the score rises, as near the middle as possible. In the
// first case the order is b, d, c, e, a with scores 0, 0, 0.5, 0.5, 0.9. It rises at 2 and 4, the
// middle is 2.5, so the cut is at 2. In the second the rises at 1 and 3 are equally far from 2,
// and 1 is taken. Equal scores are not split, and fewer than three words stay together as primary.
TEST(WidgetRotationPool, SplitsAtTheRiseClosestToTheMiddle) {
    struct Case {
        const char* name;
        std::vector<double> scores; // of words "a", "b", ... in name order
        std::vector<std::string> primary, secondary;
    };
    const std::vector<Case> cases{
        {"rises at 2 and 4", {0.9, 0, 0.5, 0, 0.5}, {"b", "d"}, {"a", "c", "e"}},
        {"a tie goes to the smaller", {0, 0.5, 0.5, 1}, {"a"}, {"b", "c", "d"}},
        {"no rise", {0.3, 0.3, 0.3}, {"a", "b", "c"}, {}},
        {"fewer than three", {0.1, 0.9}, {"a", "b"}, {}},
        {"one", {0.5}, {"a"}, {}},
        {"none", {}, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<WordFacts> words;
        // Given in reverse, so the name order is the pool's own.
        for (std::size_t i = c.scores.size(); i-- > 0;)
            words.push_back(word(std::string(1, char('a' + i)), {card(c.scores[i])}));
        auto pool = WidgetRotation::pool(words, Scope::everything(), now);
        EXPECT_EQ(keys(pool.primary), c.primary) << c.name;
        EXPECT_EQ(keys(pool.secondary), c.secondary) << c.name;
    }

    // A word without cards scores 0; keys sort by code points of their composed form.
    auto pool = WidgetRotation::pool(
        {word("e\u0301"), word("zz"), word("ea"), word("quay", {}, std::nullopt, std::nullopt)},
        Scope::everything(), now);
    // "quay" is missing because it has no definition. The accented key is written as two code
    // points but compared as the single U+00E9, which comes after "z". Compared as written, it
    // would stand before "zz".
    EXPECT_EQ(keys(pool.primary), (std::vector<std::string>{"ea", "zz", "e\u0301"}));
    EXPECT_TRUE(pool.secondary.empty());
}

TEST(WidgetRotationPool, ScopesNarrowTheWords) {
    const std::string harbour = "0A1B2C3D-0000-4000-8000-000000000001";
    const std::string other = "0A1B2C3D-0000-4000-8000-000000000002";
    const std::vector<WordFacts> words{
        word("due-in-book", {card(0.2, now)}, harbour),
        word("later-in-book", {card(0.2)}, harbour),
        word("due-elsewhere", {card(0.2, now - 60)}, other),
        word("due-nowhere", {card(0.2, now - 60)}),
        word("suspended-due", {card(0.2, now - 60, true), card(0.2)}, harbour), // not due
        word("undefined-due", {card(0.2, now)}, harbour, std::nullopt),
    };
    struct Case {
        Scope scope;
        std::vector<std::string> keys;
    };
    // A card due exactly now is due. "suspended-due" is left out of the due scopes, as its only
    // past card is suspended, and "undefined-due" appears nowhere. A scope with both a category
    // and dueOnly asks for both at once.
    const std::vector<Case> cases{
        {Scope::everything(),
         {"due-elsewhere", "due-in-book", "due-nowhere", "later-in-book", "suspended-due"}},
        {Scope::due(), {"due-elsewhere", "due-in-book", "due-nowhere"}},
        {Scope::category_(harbour), {"due-in-book", "later-in-book", "suspended-due"}},
        {Scope{harbour, true}, {"due-in-book"}},
        {Scope::category_("no such book"), {}},
    };
    for (const auto& c : cases) {
        auto pool = WidgetRotation::pool(words, c.scope, now);
        // Both halves are joined and sorted, because this test asks which words are in the pool
        // and not how they are split.
        auto all = keys(pool.primary);
        for (auto& key : keys(pool.secondary))
            all.push_back(key);
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, c.keys) << c.scope.category.value_or("any") << (c.scope.dueOnly ? " due" : "");
    }
    // All scores are 0.2, so there is no rise and the primary half holds the entire pool. The
    // names double as the expectation: only those that start with "due-" are due.
    auto everything = WidgetRotation::pool(words, Scope::everything(), now).primary;
    for (const auto& w : everything)
        EXPECT_EQ(w.isDue, w.normalized.rfind("due-", 0) == 0) << w.normalized;
}

// Ten scores from 0 to 0.9 with three words each. The score rises after every third word, also at
// the exact middle, so the pool splits into 15 primary and 15 secondary words.
WidgetLibrary thirtyWords() {
    WidgetLibrary library;
    for (int i = 0; i < 30; ++i)
        library.words.push_back(word("word" + std::to_string(i), {card((i % 10) / 10.0)}));
    return library;
}

TEST(WidgetRotationSchedule, SlotsAreAlignedToTheIntervalInAbsoluteTime) {
    const auto library = thirtyWords();
    // Starts with the slot that contains now, 10:00 rather than 10:20, so 24 hourly slots end with
    // 09:00 on the next day.
    auto hourly = WidgetRotation::schedule(library, Scope::everything(), Interval::hourly, now);
    ASSERT_EQ(hourly.size(), 24u);
    EXPECT_EQ(hourly.front().date, utc(2024, 4, 24, 10));
    EXPECT_EQ(hourly.back().date, utc(2024, 4, 25, 9));

    // Daily slots begin at midnight UTC. The last argument replaces the interval's own number of
    // slots.
    auto daily = WidgetRotation::schedule(library, Scope::everything(), Interval::daily, now, 3);
    ASSERT_EQ(daily.size(), 3u);
    for (int d = 0; d < 3; ++d)
        EXPECT_EQ(daily[static_cast<std::size_t>(d)].date, utc(2024, 4, 24 + d));

    // Each slot shows the pool's word of its absolute number.
    const auto pool = WidgetRotation::pool(library.words, Scope::everything(), now);
    for (const auto& slot :
         WidgetRotation::schedule(library, Scope::everything(), Interval::everyThreeHours, now)) {
        // The slot's number counts whole intervals of 10800 seconds since 1970. Plain division is
        // enough here, as the dates lie after 1970 and fall on slot boundaries.
        auto number = static_cast<std::int64_t>(slot.date.secondsSince1970()) / 10800;
        EXPECT_EQ(slot.word, pool.word(number));
    }

    // A count of zero or less gives an empty schedule, as do an interval that is not one of the
    // cases and a scope without words.
    EXPECT_TRUE(WidgetRotation::schedule(library, Scope::everything(), Interval::hourly, now, 0).empty());
    EXPECT_TRUE(WidgetRotation::schedule(library, Scope::everything(), Interval::hourly, now, -3).empty());
    for (auto raw : {0, 7200})
        EXPECT_TRUE(WidgetRotation::schedule(library, Scope::everything(),
                                             Interval(static_cast<Interval::Value>(raw)), now)
                        .empty());
    // No card is due, since the helper sets due dates 1000 days ahead.
    EXPECT_TRUE(WidgetRotation::schedule(library, Scope::due(), Interval::hourly, now).empty());
    EXPECT_TRUE(WidgetRotation::schedule(WidgetLibrary{}, Scope::everything(), Interval::daily, now).empty());
}

// A widget may be planned again before its old plan runs out, and a word must not change when that
// happens. The second plan starts 37 hours and 17 minutes later, which is not a whole number of
// slots for any interval. No card falls due in between, so both plans work from the same pool.
TEST(WidgetRotationSchedule, PlansMadeAtDifferentMomentsAgreeOnSharedSlots) {
    const auto library = thirtyWords();
    for (auto interval : Interval::allCases) {
        const Date later = now + 37 * 3600.0 + 17 * 60.0;
        std::map<double, Featured> first;
        // Slot starts are whole seconds, so a double can serve as the map's key and be found again
        // exactly.
        for (const auto& slot : WidgetRotation::schedule(library, Scope::everything(), interval, now, 200))
            first.emplace(slot.date.secondsSince1970(), slot.word);
        int shared = 0;
        for (const auto& slot :
             WidgetRotation::schedule(library, Scope::everything(), interval, later, 200)) {
            auto found = first.find(slot.date.secondsSince1970());
            if (found == first.end()) continue;
            ++shared;
            EXPECT_EQ(slot.word, found->second);
        }
        // Keeps the test from passing with nothing compared. Hourly plans of 200 slots start 37
        // slots apart and so share 163.
        EXPECT_GT(shared, 100);
    }
}

} // namespace
