/*
 * Pins down the figures that WidgetLibrary works out from an in-memory snapshot, from due cards
 * and retention to the streak and the featured word. Small helpers build words, cards and reviews,
 * so that a test fills in little beyond what its figure depends on. The moment and the calendar
 * are passed in, which keeps results free of the machine's clock and zone. The last test fills a
 * store and checks that its statistics equal those of the snapshot read from it.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "QuillmereCore/StreakCalculator.hpp"

#include "QuillmereData/LibraryStats.hpp"
#include "QuillmereData/WidgetLibrary.hpp"
#include "StatisticsFixtures.hpp"

namespace quillmere {
// GoogleTest finds this through the argument's namespace, so it has to live in quillmere; in the
// unnamed namespace below it would not be picked up.
static void PrintTo(const LibraryStats::FeaturedWord& word, std::ostream* out) {
    *out << word.normalized << ": " << word.definition << (word.isDue ? " (due)" : "");
}
} // namespace quillmere

using namespace stattest;
using WordFacts = WidgetLibrary::WordFacts;
using Featured = LibraryStats::FeaturedWord;

namespace {

const Date now = utc(2024, 4, 24, 12); // day 739,000 in UTC
const Calendar utcCalendar("UTC");

// The default due date lies a thousand days after now, so a card is not due unless a test says so.
CardFacts card(double mastery, Date due = now + 1000 * 86'400.0, bool suspended = false, bool leech = false) {
    return CardFacts(CardState::review, due, std::nullopt, suspended, mastery, leech);
}

WordFacts word(const std::string& key, std::vector<CardFacts> cards = {},
               std::optional<std::string> definition = std::string("a meaning"), std::int64_t lookups = 1) {
    return {key, key, lookups, std::nullopt, std::move(definition), std::move(cards)};
}

WidgetLibrary reviewed(const std::vector<Date>& dates) {
    WidgetLibrary library;
    for (Date date : dates)
        library.reviews.push_back({date, true});
    return library;
}

std::vector<LibraryStats::DayActivity> quietDays(const std::vector<Date>& days) {
    std::vector<LibraryStats::DayActivity> activity;
    for (Date day : days)
        activity.push_back({day, 0});
    return activity;
}

TEST(LibraryStatsOfASnapshot, AnEmptyLibraryIsTheEmptyStatisticsWithFourteenQuietDays) {
    auto expected = LibraryStats::empty();
    for (int k = 13; k >= 0; --k)
        expected.recentActivity.push_back({utc(2024, 4, 24) - 86'400.0 * k, 0});
    EXPECT_EQ(WidgetLibrary{}.stats(now, utcCalendar), expected);
}

TEST(LibraryStatsOfASnapshot, DueCardsAndTheNextDueDate) {
    struct Case {
        std::vector<Date> dueDates;
        std::int64_t dueCount;
        std::optional<Date> nextDue;
    };
    // A card due exactly now is due already, and the next due date is the earliest one after now.
    // In the third case two dates have passed, and now + 3 comes before now + 10.
    const std::vector<Case> cases{
        {{now}, 1, std::nullopt},
        {{now + 1}, 0, now + 1},
        {{now - 5, now + 10, now + 3, now - 86'400}, 2, now + 3},
        {{}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        WidgetLibrary library;
        library.dueDates = c.dueDates;
        auto stats = library.stats(now, utcCalendar);
        EXPECT_EQ(stats.dueCount, c.dueCount);
        EXPECT_EQ(stats.nextDue, c.nextDue);
    }
}

TEST(LibraryStatsOfASnapshot, LearnedAndTrickyWords) {
    struct Case {
        const char* name;
        WordFacts word;
        bool learned, tricky;
    };
    // Learned takes a mean mastery of at least 0.6: 0.5 and 0.7 give 0.6, while 0.5 and 0.69 give
    // 0.595. A word without cards is not learned. Tricky takes three look-ups or a leech, even a
    // suspended one; low mastery alone is not enough. One word can be both.
    const std::vector<Case> cases{
        {"mean 0.6", word("w", {card(0.5), card(0.7)}), true, false},
        {"mean below 0.6", word("w", {card(0.5), card(0.69)}), false, false},
        {"suspended cards count", word("w", {card(0.5, now, true), card(0.7)}), true, false},
        {"no cards", word("w", {}, "d", 1), false, false},
        {"three look-ups", word("w", {}, "d", 3), false, true},
        {"two look-ups", word("w", {card(0.1)}, "d", 2), false, false},
        {"suspended leech", word("w", {card(0.9, now, true, true)}), true, true},
    };
    for (const auto& c : cases) {
        WidgetLibrary library;
        library.words = {c.word};
        auto stats = library.stats(now, utcCalendar);
        EXPECT_EQ(stats.totalWords, 1);
        EXPECT_EQ(stats.learnedCount, c.learned ? 1 : 0) << c.name;
        EXPECT_EQ(stats.trickyCount, c.tricky ? 1 : 0) << c.name;
    }
}

TEST(LibraryStatsOfASnapshot, RetentionCoversThirtyTimesTwentyFourHours) {
    WidgetLibrary library;
    library.reviews = {
        {now - 2'592'000, false}, // exactly thirty days back: not recent
        {now - 2'591'999, true},  {now - 60, true},
        {now - 50, false},        {now + 3'600, true}, // later than now counts too
    };
    // Four reviews count and three of them are true, so 3 / 4; with the oldest one it would be 3 /
    // 5.
    EXPECT_EQ(library.stats(now, utcCalendar).retention, 0.75);
    // Leaves just the review from exactly thirty days back. With none recent there is no retention
    // at all, rather than 0.
    library.reviews.erase(library.reviews.begin() + 1, library.reviews.end());
    EXPECT_EQ(library.stats(now, utcCalendar).retention, std::nullopt);
}

TEST(LibraryStatsOfASnapshot, TodayAndTheStreakFollowTheCalendarsZone) {
    // 22:30 UTC on the 23rd is half past midnight on the 24th in Berlin.
    auto library = reviewed({utc(2024, 4, 23, 22, 30), utc(2024, 4, 23, 21, 30), utc(2024, 4, 22, 12)});
    auto berlin = library.stats(now, Calendar("Europe/Berlin"));
    EXPECT_EQ(berlin.reviewsToday, 1);
    EXPECT_FALSE(berlin.needsReviewToday);
    EXPECT_EQ(berlin.streakDays, 3);

    // In UTC both late reviews fall on the 23rd, so the days are the 22nd and 23rd. A streak that
    // reached yesterday still stands while today has no review.
    auto inUTC = library.stats(now, utcCalendar);
    EXPECT_EQ(inUTC.reviewsToday, 0);
    EXPECT_TRUE(inUTC.needsReviewToday);
    EXPECT_EQ(inUTC.streakDays, 2);
}

TEST(LibraryStatsOfASnapshot, DayCountsAgreeWithEachReviewsOwnDayAcrossClockChanges) {
    // Reviews around the spring and autumn changes in New York, many a day, some of them in the future.
    const Calendar newYork("America/New_York");
    std::mt19937_64 random(20240310);
    // The third moment is the 4th in UTC but still 22:00 on the 3rd in New York, the day of the
    // autumn change.
    for (Date at : {utc(2024, 3, 10, 12), utc(2024, 11, 3, 12), utc(2024, 11, 4, 3)}) {
        WidgetLibrary library;
        std::vector<Date> dates;
        for (int i = 0; i < 400; ++i) {
            // Within twenty days back and two ahead, bunched on the hour so that boundaries are hit.
            Date date = at - 3600.0 * static_cast<double>(random() % (22 * 24)) + 2 * 86'400;
            if (i % 3 == 0) date = date + static_cast<double>(random() % 3600);
            // Every fourth date moves to a local midnight or, by turns, to a millisecond before
            // it, which belongs to the previous day.
            if (i % 4 == 0) date = newYork.startOfDay(date) - (i % 8 == 0 ? 0.0 : 0.001);
            dates.push_back(date);
            library.reviews.push_back({date, true});
        }
        auto stats = library.stats(at, newYork);
        EXPECT_EQ(stats.streakDays, StreakCalculator::currentStreak(dates, at, newYork));
        // Counted the slow way, by asking the calendar for each review's own start of day, as a
        // check on the snapshot's figures.
        std::int64_t today = 0;
        for (Date date : dates)
            today += newYork.startOfDay(date) == newYork.startOfDay(at);
        EXPECT_EQ(stats.reviewsToday, today);
        for (const auto& day : stats.recentActivity) {
            std::int64_t onThatDay = 0;
            for (Date date : dates)
                onThatDay += newYork.startOfDay(date) == day.date;
            EXPECT_EQ(day.reviews, onThatDay) << day.date.iso8601();
        }
    }
}

TEST(LibraryStatsOfASnapshot, ActivityCountsReviewsPerCalendarDayOldestFirst) {
    auto library = reviewed({utc(2024, 4, 24, 1), utc(2024, 4, 24, 23), utc(2024, 4, 11, 0),
                             utc(2024, 4, 10, 23, 59), utc(2024, 4, 20, 8)});
    auto days = library.activity(14, now, utcCalendar);
    ASSERT_EQ(days.size(), 14u);
    EXPECT_EQ(days.front(), (LibraryStats::DayActivity{utc(2024, 4, 11), 1})); // the 10th is outside
    EXPECT_EQ(days[9], (LibraryStats::DayActivity{utc(2024, 4, 20), 1}));
    EXPECT_EQ(days.back(), (LibraryStats::DayActivity{utc(2024, 4, 24), 2}));
    std::int64_t total = 0;
    for (const auto& day : days)
        total += day.reviews;
    EXPECT_EQ(total, 4);
    EXPECT_EQ(library.stats(now, utcCalendar).recentActivity, days);

    EXPECT_TRUE(library.activity(0, now, utcCalendar).empty());
    EXPECT_TRUE(library.activity(-3, now, utcCalendar).empty());

    // Across the change to summer time the days are calendar days, not 24-hour steps.
    auto spring = WidgetLibrary{}.activity(3, utc(2024, 4, 1, 12), Calendar("Europe/Berlin"));
    // These are the midnights that begin 30 March, 31 March and 1 April in Berlin, given in UTC.
    // The last two are 23 hours apart, which steps of 24 hours would miss.
    EXPECT_EQ(spring, quietDays({utc(2024, 3, 29, 23), utc(2024, 3, 30, 23), utc(2024, 3, 31, 22)}));
}

TEST(LibraryStatsOfASnapshot, TheFeaturedWordComesFromTheDueWordsFirst) {
    // The word bay has the lowest mastery but is not due, so the pool is atoll and cove, and
    // 739,000 is even.
    WidgetLibrary library;
    library.words = {word("cove", {card(0.9, now)}), word("bay", {card(0.1)}),
                     word("atoll", {card(0.9, now - 1)})};
    // Day 739,000 picks the first of the two due words by key, the next day the second.
    EXPECT_EQ(library.featuredWord(now, utcCalendar), (Featured{"atoll", "a meaning", true, "atoll"}));
    EXPECT_EQ(library.featuredWord(now + 86'400, utcCalendar)->normalized, "cove");

    library.words = {word("cove"), word("bay"), word("atoll")};
    // Nothing due: a pool of three on day 739,000 gives its second word.
    EXPECT_EQ(library.featuredWord(now, utcCalendar), (Featured{"bay", "a meaning", false, "bay"}));

    // A word with no definition cannot be featured, so mole is the whole pool here, and quay alone
    // gives no featured word.
    library.words = {word("quay", {}, std::nullopt), word("mole", {}, "")};
    EXPECT_EQ(library.featuredWord(now, utcCalendar), (Featured{"mole", "", false, "mole"}));
    library.words = {word("quay", {}, std::nullopt)};
    EXPECT_EQ(library.featuredWord(now, utcCalendar), std::nullopt);
}

// The picks of as many days as the pool holds, which walk the sorted pool once.
std::vector<std::string> picksOverDays(const WidgetLibrary& library, int days) {
    std::vector<std::string> picks;
    // The optional is read unchecked, so the library must have a word to feature on each of these
    // days.
    for (int d = 0; d < days; ++d)
        picks.push_back(library.featuredWord(now + 86'400.0 * d, utcCalendar)->normalized);
    return picks;
}

TEST(LibraryStatsOfASnapshot, WithNothingDueThePoolIsTheWeakestSevenWithTies) {
    WidgetLibrary five;
    for (auto [key, score] : std::vector<std::pair<std::string, double>>{
             {"e", 1.0}, {"d", 0.9}, {"c", 0.4}, {"b", 0.1}, {"a", 0.1}})
        five.words.push_back(word(key, {card(score)}));
    // 739,000 is a multiple of five, so the walk starts at the first word.
    EXPECT_EQ(picksOverDays(five, 5), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

    WidgetLibrary ten;
    const std::vector<double> scores{0.5, 1.0, 0.1, 0.5, 0.2, 0.9, 0.3, 0.5, 0.4, 0.5};
    for (std::size_t i = 0; i < scores.size(); ++i)
        ten.words.push_back(word(std::string(1, char('a' + i)), {card(scores[i])}));
    // Weakest first, the scores run k 0, c 0.1, e 0.2, g 0.3, i 0.4, then a, d, h and j at 0.5.
    // The seventh place falls among these four ties and all are let in, which makes nine; f and b
    // stay out. Comparing sets leaves the walk's starting place out of it.
    ten.words.push_back(word("k")); // no card scores 0
    auto picks = picksOverDays(ten, 9);
    EXPECT_EQ(std::set<std::string>(picks.begin(), picks.end()),
              (std::set<std::string>{"a", "c", "d", "e", "g", "h", "i", "j", "k"}));
}

TEST(LibraryStatsOfASnapshot, ThePoolIsOrderedByCodePointsOfTheComposedKey) {
    WidgetLibrary library;
    // Composed, the accented letter is the single code point U+00E9, above z, so the order is ea,
    // zz, é. Uncomposed, it would begin with a plain e and sort before zz. The pick still comes
    // back spelled as it was given.
    library.words = {word("e\u0301"), word("zz"), word("ea")};
    // 739,000 = 3 × 246,333 + 1, so the walk starts at the second word.
    EXPECT_EQ(picksOverDays(library, 3), (std::vector<std::string>{"zz", "e\u0301", "ea"}));
}

TEST(LibraryStatsOfTheStore, AreThoseOfItsSnapshot) {
    ModelContainer container = memoryContainer();
    auto& context = container.mainContext();
    auto* book = addBook(context, "Harbour Tales");
    auto* w = addWordWithCards(context, "harbour", book, {CardSpec(2, now - 10), CardSpec(1, now + 10)});
    // This card is a day overdue but suspended, so the due count below is 1, from harbour's first
    // card alone.
    addWordWithCards(context, "quay", nullptr, {CardSpec(0, now - 86'400).suspend()});
    addReview(context, now - 3'600, w->studiedCards().front());
    context.save();
    QuillmereStore store(context);
    auto stats = store.stats(now, utcCalendar);
    EXPECT_EQ(stats, WidgetLibrary::read(context).stats(now, utcCalendar));
    EXPECT_EQ(stats.totalWords, 2);
    EXPECT_EQ(stats.dueCount, 1);
    EXPECT_EQ(stats.nextDue, now + 10);
    EXPECT_EQ(stats.reviewsToday, 1);
    ASSERT_TRUE(stats.featured);
    EXPECT_EQ(stats.featured->normalized, "harbour");
}

} // namespace
