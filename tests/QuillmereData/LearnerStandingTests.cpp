/*
 * Measures a learner's standing from libraries built for the purpose: words learned, the review
 * streak, the share of uncommon English words, and the headline and yearly pace derived from them.
 * Library-based tests add words, books or reviews, save, and then ask the store; the headline and
 * pace tables set the fields of LearnerStanding directly. All times hang on one fixed moment
 * shortly after a clock change, which separates thirty calendar days from thirty times 86,400
 * seconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QuillmereData/LearnerStanding.hpp"
#include "StatisticsFixtures.hpp"

using namespace stattest;

namespace {

// London moved its clocks forward on 30 March 2025, so thirty calendar days before noon BST on 15 April is
// noon GMT on 16 March: one hour later than thirty times 86,400 seconds.
const Calendar london("Europe/London");
const Date now = utc(2025, 4, 15, 11);
const Date monthAgo = utc(2025, 3, 16, 12);
const Date thirtyDaysOfSeconds = now - 30 * 86400.0;

// These eight words and the seven rare ones below make fifteen, the smallest library that can have
// a headline. Changing either list changes the 47% expected near the end.
const std::vector<std::string> commonWords{"house", "water", "friend", "table", "river", "garden", "window", "quiet"};
const std::vector<std::string> rareWords{"zorbleflux", "quandrix", "vexillator", "snarbulous", "plinthwick",
                                         "grobnitz", "wuzzlecrop"};

// The context and the store refer to the container, so it must be declared first and destroyed
// last.
struct Library {
    ModelContainer container = memoryContainer();
    ModelContext& context = container.mainContext();
    QuillmereStore store{context};
};

} // namespace

TEST(LearnerStanding, AnEmptyLibraryStandsAtNothing) {
    Library library;
    auto standing = library.store.standing(now, london);
    EXPECT_EQ(standing, LearnerStanding{});
    // With no English word there is nothing to take a share of, so the fraction is absent and not
    // zero.
    EXPECT_FALSE(standing.uncommonFraction);
    EXPECT_FALSE(standing.headline());
    EXPECT_FALSE(standing.wordsPerYearAtThisPace());
}

TEST(LearnerStanding, CountsLearnedWordsAndThoseLearnedThisMonth) {
    // Makes sure the time zone data really gives the one-hour gap on which the boundary rows
    // depend.
    ASSERT_EQ(monthAgo, london.addingDays(-30, now));
    ASSERT_LT(thirtyDaysOfSeconds, monthAgo);
    Library library;
    auto& context = library.context;
    struct Case {
        const char* word;
        std::vector<CardSpec> cards;
        bool learned;
        bool thisMonth;
    };
    // This is 11:30 GMT on 16 March, between 11:00, where thirty times 86,400 seconds ends, and
    // noon, where thirty calendar days end.
    const Date betweenTheBoundaries = monthAgo - 1800; // inside 30 × 86,400 seconds, outside 30 calendar days
    ASSERT_GT(betweenTheBoundaries, thirtyDaysOfSeconds);
    // The number in CardSpec is the card's state. A word is learned when it has at least one card
    // that is studied and not suspended, and all such cards are in state 2. It counts for this
    // month when the latest review is at or after the boundary; without a review it is learned but
    // belongs to no month.
    const std::vector<Case> cases{
        {"recent", {CardSpec(2).reviewed(now - 86400)}, true, true},
        {"at the boundary", {CardSpec(2).reviewed(monthAgo)}, true, true},
        {"between the boundaries", {CardSpec(2).reviewed(betweenTheBoundaries)}, true, false},
        {"never reviewed", {CardSpec(2)}, true, false},
        {"latest review decides", {CardSpec(2).reviewed(now - 60 * 86400.0), CardSpec(2).reviewed(now - 3600)}, true, true},
        {"review and relearning", {CardSpec(2).reviewed(now), CardSpec(3).reviewed(now)}, false, false},
        {"review and new", {CardSpec(2).reviewed(now), CardSpec(0)}, false, false},
        {"unknown state reads as new", {CardSpec(9).reviewed(now)}, false, false},
        {"no cards", {}, false, false},
        {"only suspended", {CardSpec(2).reviewed(now).suspend()}, false, false},
        {"only unstudied", {CardSpec(2).reviewed(now).unstudied()}, false, false},
        {"suspended card left out", {CardSpec(2).reviewed(now), CardSpec(0).suspend()}, true, true},
    };
    // The library grows from row to row, so these are running totals and every row is checked on
    // top of those before it.
    std::int64_t learned = 0, thisMonth = 0;
    for (const auto& c : cases) {
        addWordWithCards(context, c.word, nullptr, c.cards);
        learned += c.learned;
        thisMonth += c.thisMonth;
        context.save();
        auto standing = library.store.standing(now, london);
        EXPECT_EQ(standing.learned, learned) << c.word;
        EXPECT_EQ(standing.learnedThisMonth, thisMonth) << c.word;
    }
    // Words of every language are saved and learned alike.
    addWordWithCards(context, "maison", nullptr, {CardSpec(2).reviewed(now)}, "fr");
    context.save();
    auto standing = library.store.standing(now, london);
    EXPECT_EQ(standing.saved, static_cast<std::int64_t>(cases.size()) + 1);
    EXPECT_EQ(standing.learned, learned + 1);
    EXPECT_EQ(standing.learnedThisMonth, thisMonth + 1);
    // A new context has to reach the same result from what was saved.
    EXPECT_EQ(standing, LearnerStanding::measured(*library.container.newContext(), now, london));
}

TEST(LearnerStanding, StreakAndMonthOfHistoryComeFromEveryReviewLog) {
    struct Case {
        const char* name;
        std::vector<Date> reviews;
        std::int64_t streak;
        bool hasMonthOfHistory;
    };
    // The dates stay clear of midnight, so each falls on the calendar day its name says.
    const Date today = now - 3600, yesterday = now - 86400, dayBefore = now - 2 * 86400.0;
    // A streak may end today or yesterday and counts days, not reviews: two reviews today still
    // add one. A single review three days ago gives 0. A month of history needs the earliest
    // review at or before the calendar boundary, so one second after it is too late.
    const std::vector<Case> cases{
        {"none", {}, 0, false},
        {"today, yesterday and the day before", {dayBefore, today, yesterday, today}, 3, false},
        {"from yesterday", {yesterday, dayBefore}, 2, false},
        {"a gap breaks it", {now - 3 * 86400.0}, 0, false},
        {"earliest at the boundary", {monthAgo, today}, 1, true},
        {"earliest a second after it", {monthAgo + 1, today}, 1, false},
        {"earliest between the boundaries", {monthAgo - 1800, today}, 1, true},
        {"earliest long ago", {today, now - 400 * 86400.0}, 1, true},
    };
    for (const auto& c : cases) {
        // A new library for each row, because reviews left from an earlier one would change the
        // streak and the earliest date.
        Library library;
        // A log keeps its date also when it belongs to no card.
        for (auto date : c.reviews) addReview(library.context, date);
        library.context.save();
        auto standing = library.store.standing(now, london);
        EXPECT_EQ(standing.streak, c.streak) << c.name;
        EXPECT_EQ(standing.hasMonthOfHistory, c.hasMonthOfHistory) << c.name;
    }
}

TEST(LearnerStanding, UncommonShareCoversTheEnglishWordsOnly) {
    struct Word {
        std::string headword;
        std::optional<std::string> code;
    };
    struct Case {
        const char* name;
        std::vector<Word> words;
        std::optional<double> fraction;
    };
    auto words = [](const std::vector<std::string>& headwords, std::optional<std::string> code) {
        std::vector<Word> list;
        for (const auto& h : headwords) list.push_back({h, code});
        return list;
    };
    auto join = [](std::vector<Word> a, const std::vector<Word>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // In the second row "pt-BR" is the one code that is not English, so "grobnitz" drops out and
    // two of four words are uncommon, 0.5. In the last row the 28 French words do not dilute the
    // share: two of two gives 1.0.
    const std::vector<Case> cases{
        {"no English word", words({"house", "zorbleflux"}, "fr"), std::nullopt},
        {"missing, regional, upper-case and unknown codes are English",
         {{"house", std::nullopt}, {"zorbleflux", "en-GB"}, {"quandrix", "EN"}, {"water", "xx"}, {"grobnitz", "pt-BR"}},
         0.5},
        {"five of eight", join(words({"house", "water", "friend"}, "en"), words({rareWords.begin(), rareWords.begin() + 5}, std::nullopt)),
         0.625},
        {"two English among thirty", join(words({"zorbleflux", "quandrix"}, std::nullopt), [] {
             std::vector<Word> french;
             for (int i = 0; i < 28; ++i) french.push_back({"mot" + std::to_string(i), "fr"});
             return french;
         }()),
         1.0},
    };
    for (const auto& c : cases) {
        Library library;
        for (const auto& w : c.words) addWordWithCards(library.context, w.headword, nullptr, {}, w.code);
        library.context.save();
        auto standing = library.store.standing(now, london);
        EXPECT_EQ(standing.saved, static_cast<std::int64_t>(c.words.size())) << c.name;
        // Exact comparison works because 0.5, 0.625 and 1.0 have exact binary forms.
        EXPECT_EQ(standing.uncommonFraction, c.fraction) << c.name;
    }
}

TEST(LearnerStanding, HeadlineNeedsFifteenWordsAndMoreThanFortyPercent) {
    struct Case {
        std::int64_t saved;
        std::optional<double> fraction;
        std::optional<std::string> headline;
    };
    const std::string tail = "% of your words fall outside the 10,000 commonest English words.";
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The limit applies to the fraction before rounding: 6 of 15 is 40% and gives nothing, while
    // 0.4049 passes and is shown as 40. 7 of 15 is 46.7% and becomes 47. A fraction that is not
    // finite gives no headline.
    const std::vector<Case> cases{
        {14, 1.0, std::nullopt},
        {15, 6.0 / 15, std::nullopt},
        {15, 7.0 / 15, "47" + tail},
        {20, 0.625, "63" + tail}, // a half goes away from zero
        {30, 1.0, "100" + tail},
        {15, 0.4049, "40" + tail},
        {1000, std::nullopt, std::nullopt},
        {15, nan, std::nullopt},
        {15, inf, std::nullopt},
        {15, -inf, std::nullopt},
    };
    for (const auto& c : cases) {
        LearnerStanding standing;
        standing.saved = c.saved;
        standing.uncommonFraction = c.fraction;
        EXPECT_EQ(standing.headline(), c.headline) << c.saved << " " << c.fraction.value_or(-1);
    }
}

TEST(LearnerStanding, PaceNeedsAMonthOfHistoryAndThreeWords) {
    struct Case {
        std::int64_t learnedThisMonth;
        bool hasMonthOfHistory;
        std::optional<std::int64_t> perYear;
    };
    // The pace is the month's count times twelve. The largest count that fits gives
    // 9223372036854775800, just below the 64-bit limit; one word more would pass it, so the result
    // is absent instead of wrapped.
    const std::vector<Case> cases{
        {2, true, std::nullopt},
        {3, true, 36},
        {3, false, std::nullopt},
        {250, true, 3000},
        {std::numeric_limits<std::int64_t>::max() / 12, true, std::numeric_limits<std::int64_t>::max() / 12 * 12},
        {std::numeric_limits<std::int64_t>::max() / 12 + 1, true, std::nullopt}, // would overflow
    };
    for (const auto& c : cases) {
        LearnerStanding standing;
        standing.learnedThisMonth = c.learnedThisMonth;
        standing.hasMonthOfHistory = c.hasMonthOfHistory;
        EXPECT_EQ(standing.wordsPerYearAtThisPace(), c.perYear) << c.learnedThisMonth;
    }
}

TEST(LearnerStanding, RarityHeadlineOfAMeasuredLibrary) {
    Library library;
    // Fifteen English words, seven of them outside the list.
    for (const auto& w : commonWords) addWordWithCards(library.context, w, nullptr, {});
    for (const auto& w : rareWords) addWordWithCards(library.context, w, nullptr, {});
    library.context.save();
    auto standing = library.store.standing(now, london);
    // Exactly at the limit of fifteen; with one word fewer the headline would be absent.
    EXPECT_EQ(standing.saved, 15);
    EXPECT_EQ(standing.headline(), "47% of your words fall outside the 10,000 commonest English words.");
}

TEST(MostRecentCategory, IsTheLatestReadBookThatHoldsAWord) {
    Library library;
    auto& context = library.context;
    EXPECT_EQ(library.store.mostRecentCategory(), nullptr);

    // The date is when the book was last read. This one is the latest but holds no word yet, so it
    // must be passed over until the last step.
    auto* emptyRecent = addBook(context, "Read last, no words", now);
    auto* older = addBook(context, "Older", now - 86400);
    auto* oldest = addBook(context, "Oldest", now - 10 * 86400.0);
    context.save();
    EXPECT_EQ(library.store.mostRecentCategory(), nullptr);

    // Words are added from the oldest book to the newest, so the answer has to move to a later
    // book after each save.
    addWordWithCards(context, "one", oldest, {});
    context.save();
    EXPECT_EQ(library.store.mostRecentCategory(), oldest);
    addWordWithCards(context, "two", older, {});
    context.save();
    EXPECT_EQ(library.store.mostRecentCategory(), older);
    addWordWithCards(context, "three", emptyRecent, {});
    context.save();
    EXPECT_EQ(library.store.mostRecentCategory(), emptyRecent);
}
