#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unicode/smpdtfmt.h>

#include "TestDates.hpp"
#include "QuillmereCore/Calendar.hpp"

using namespace quillmere;

TEST(Calendar, DaysOfAnOrdinaryZone) {
    Calendar calendar("Europe/Berlin");
    Date noon = utc(2024, 1, 15, 11); // 12:00 CET
    EXPECT_EQ(calendar.startOfDay(noon), utc(2024, 1, 14, 23));
    EXPECT_EQ(calendar.startOfDay(utc(2024, 1, 14, 23)), utc(2024, 1, 14, 23));
    EXPECT_EQ(calendar.addingDays(1, noon), utc(2024, 1, 16, 11));
    EXPECT_EQ(calendar.addingDays(-31, noon), utc(2023, 12, 15, 11));
    EXPECT_EQ(calendar.dateBySettingHour(19, 30, 0, noon), utc(2024, 1, 15, 18, 30));
    EXPECT_EQ(calendar.startOfDay(utc(2024, 1, 15, 22, 59)), utc(2024, 1, 14, 23));
    EXPECT_EQ(calendar.startOfDay(utc(2024, 1, 14, 22, 59)), utc(2024, 1, 13, 23));
}

// São Paulo moved its clocks from 00:00 to 01:00 on 4 November 2018: that day had no midnight.
TEST(Calendar, SkippedMidnightStartsTheDayAtTheFirstValidTime) {
    Calendar calendar("America/Sao_Paulo");
    Date dayStart = utc(2018, 11, 4, 3); // 01:00 -02
    EXPECT_EQ(calendar.startOfDay(utc(2018, 11, 4, 14)), dayStart);
    EXPECT_EQ(calendar.startOfDay(utc(2018, 11, 3, 15)), utc(2018, 11, 3, 3)); // 00:00 -03
    EXPECT_EQ(calendar.startOfDay(utc(2018, 11, 5, 12)), utc(2018, 11, 5, 2)); // 00:00 -02

    // Midnight plus a day lands in the gap and moves to its end; the wall time is kept elsewhere.
    EXPECT_EQ(calendar.addingDays(1, utc(2018, 11, 3, 3)), dayStart);
    EXPECT_EQ(calendar.addingDays(-1, utc(2018, 11, 5, 2)), dayStart);
    EXPECT_EQ(calendar.addingDays(1, utc(2018, 11, 3, 18)), utc(2018, 11, 4, 17)); // 15:00 both days
    EXPECT_EQ(calendar.dateBySettingHour(0, 30, 0, utc(2018, 11, 4, 14)), dayStart);
    EXPECT_EQ(calendar.dateBySettingHour(1, 30, 0, utc(2018, 11, 4, 14)), utc(2018, 11, 4, 3, 30));
}

// London's clocks went back from 02:00 BST to 01:00 GMT on 27 October 2024: 01:00 to 02:00 came twice.
TEST(Calendar, RepeatedHourTakesTheFirstOccurrence) {
    Calendar calendar("Europe/London");
    Date noon = utc(2024, 10, 27, 12);
    EXPECT_EQ(calendar.startOfDay(noon), utc(2024, 10, 26, 23)); // 00:00 BST
    EXPECT_EQ(calendar.dateBySettingHour(1, 30, 0, noon), utc(2024, 10, 27, 0, 30));
    EXPECT_EQ(calendar.dateBySettingHour(2, 30, 0, noon), utc(2024, 10, 27, 2, 30));
    // The day is 25 hours long, and still one calendar day.
    EXPECT_EQ(calendar.addingDays(1, utc(2024, 10, 26, 23)), utc(2024, 10, 28, 0));
    EXPECT_EQ(calendar.addingDays(1, utc(2024, 10, 26, 18)), utc(2024, 10, 27, 19)); // 19:00 both days
    EXPECT_EQ(calendar.addingDays(-1, utc(2024, 10, 28, 0)), utc(2024, 10, 26, 23));
    // In March the hour from 01:00 to 02:00 does not exist.
    EXPECT_EQ(calendar.dateBySettingHour(1, 30, 0, utc(2024, 3, 31, 12)), utc(2024, 3, 31, 1));
}

TEST(Calendar, StartsOfFollowingDaysMatchDayByDayArithmetic) {
    Calendar saoPaulo("America/Sao_Paulo");
    EXPECT_EQ(saoPaulo.startsOfFollowingDays(utc(2018, 11, 3, 15), 2),
              (std::vector<std::optional<Date>>{utc(2018, 11, 4, 3), utc(2018, 11, 5, 2)}));
    // Through the ends of months and years and across clock changes: skipped midnights (São Paulo), repeated
    // midnights (Havana goes back from 01:00 to 00:00), half-hour changes (Lord Howe), none (UTC).
    for (const char* zone :
         {"America/Sao_Paulo", "America/Havana", "Europe/London", "Australia/Lord_Howe", "UTC"}) {
        Calendar calendar(zone);
        Date from = utc(2018, 10, 1, 18);
        auto starts = calendar.startsOfFollowingDays(from, 500);
        ASSERT_EQ(starts.size(), 500u);
        Date start = calendar.startOfDay(from);
        for (int n = 1; n <= 500; ++n) {
            auto later = calendar.addingDays(n, start);
            ASSERT_TRUE(later && starts[n - 1]);
            EXPECT_EQ(*starts[n - 1], calendar.startOfDay(*later)) << zone << " +" << n;
        }
    }
    Calendar utcCalendar("UTC");
    EXPECT_EQ(utcCalendar.startsOfFollowingDays(utc(2023, 12, 31, 23), 1)[0], utc(2024, 1, 1));
    EXPECT_TRUE(utcCalendar.startsOfFollowingDays(utc(2024, 1, 1), 0).empty());
    auto nothing = utcCalendar.startsOfFollowingDays(Date::fromSecondsSince1970(NAN), 2);
    EXPECT_EQ(nothing, (std::vector<std::optional<Date>>(2)));
}

TEST(Calendar, RefusesWhatItCannotCompute) {
    Calendar calendar("UTC");
    Date date = utc(2024, 5, 1, 10);
    for (auto [hour, minute, second] :
         {std::tuple{24, 0, 0}, {-1, 0, 0}, {10, 60, 0}, {10, 0, 60}, {0, -1, 0}})
        EXPECT_FALSE(calendar.dateBySettingHour(hour, minute, second, date)) << hour << ":" << minute;

    for (double seconds : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e15}) {
        Date odd = Date::fromSecondsSince1970(seconds);
        EXPECT_FALSE(calendar.addingDays(1, odd));
        EXPECT_FALSE(calendar.dateBySettingHour(0, 0, 0, odd));
        Date start = calendar.startOfDay(odd);
        EXPECT_TRUE(start == odd || std::isnan(seconds));
    }
    EXPECT_TRUE(calendar.addingDays(1'000'000, date).has_value());
    EXPECT_FALSE(calendar.addingDays(INT_MAX, date));
    EXPECT_FALSE(calendar.addingDays(INT_MIN, date));

    try {
        Calendar unknown("Mars/Olympus_Mons");
        FAIL() << "an unknown zone was accepted";
    } catch (const Calendar::Failure& failure) {
        EXPECT_EQ(failure, Calendar::Failure::unknownTimeZone("Mars/Olympus_Mons"));
        EXPECT_EQ(std::string(failure.what()), "The time zone “Mars/Olympus_Mons” is not known.");
    }
    EXPECT_THROW(Calendar(""), Calendar::Failure);
}

TEST(Calendar, CopiesAreIndependentValues) {
    Calendar london("Europe/London");
    Calendar copy = london;
    Calendar other("Asia/Tokyo");
    other = copy;
    EXPECT_EQ(other.timeZoneIdentifier(), "Europe/London");
    Date date = utc(2024, 7, 1, 12);
    EXPECT_EQ(other.startOfDay(date), utc(2024, 6, 30, 23));
    EXPECT_EQ(london.startOfDay(date), copy.startOfDay(date));
}

TEST(Calendar, MonthStartsAndDayOrdinalsFollowTheLocalDay) {
    Calendar berlin("Europe/Berlin");
    // 31 March 23:30 UTC is already 1 April in Berlin.
    EXPECT_EQ(berlin.startOfMonth(utc(2024, 3, 31, 23, 30)), utc(2024, 3, 31, 22));
    EXPECT_EQ(berlin.startOfMonth(utc(2024, 3, 15, 12)), utc(2024, 2, 29, 23));
    EXPECT_EQ(berlin.startOfMonth(utc(2024, 3, 1, 0)), utc(2024, 2, 29, 23)); // 01:00 CET on 1 March
    // Asunción's 1 October 2017 had no midnight: the month began at 01:00 -03.
    EXPECT_EQ(Calendar("America/Asuncion").startOfMonth(utc(2017, 10, 20)), utc(2017, 10, 1, 4));
    EXPECT_FALSE(berlin.startOfMonth(Date::fromSecondsSince1970(1e300)));

    Calendar utcCalendar("UTC");
    struct Case {
        Date date;
        std::optional<std::int64_t> ordinal;
    };
    for (const auto& [date, ordinal] : std::vector<Case>{
             {utc(2024, 4, 24, 0), 739'000},
             {utc(2024, 4, 24, 23, 59, 59), 739'000},
             {utc(1970, 1, 1), 719'163},
             {utc(1969, 12, 31, 23, 59, 59), 719'162},
             {utc(1, 1, 1), 1},                              // proleptic Gregorian, not Julian, before 1582
             {utc(1, 1, 1) - 1, std::nullopt},
             {Date::fromSecondsSince1970(NAN), std::nullopt},
         }) {
        EXPECT_EQ(utcCalendar.ordinalOfDayInEra(date), ordinal) << date.iso8601();
    }
    // The same instant is 24 April in Tokyo and 23 April in Los Angeles.
    EXPECT_EQ(Calendar("Asia/Tokyo").ordinalOfDayInEra(utc(2024, 4, 23, 20)), 739'000);
    EXPECT_EQ(Calendar("America/Los_Angeles").ordinalOfDayInEra(utc(2024, 4, 24, 5)), 738'999);
}

namespace {

// Sets or clears TZ for a test, and puts back what was there.
class TimeZoneVariable {
  public:
    explicit TimeZoneVariable(const char* value) {
        if (const char* saved = std::getenv("TZ")) previous_ = saved;
        if (value) {
            setenv("TZ", value, 1);
        } else {
            unsetenv("TZ");
        }
    }
    ~TimeZoneVariable() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }

  private:
    std::optional<std::string> previous_;
};

} // namespace

TEST(Calendar, CurrentFollowsTheTimeZoneVariable) {
    TimeZoneVariable tokyo("Asia/Tokyo");
    EXPECT_EQ(Calendar::current().timeZoneIdentifier(), "Asia/Tokyo");
}

// Without TZ the zone comes from the host, as on most desktops. The live caches ask from the main thread and
// from the runner's workers at once, and the workers make date formatters: the first one in a process has ICU
// detect the host's zone for its own default zone.
TEST(Calendar, CurrentGivesTheHostsZoneOnManyThreadsAtOnce) {
    TimeZoneVariable unset(nullptr);
    constexpr int askers = 8;
    std::latch start(askers + 1);
    std::vector<std::set<std::string>> seen(askers);
    {
        std::vector<std::jthread> threads;
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 20; ++i) {
                UErrorCode status = U_ZERO_ERROR;
                icu::SimpleDateFormat format(icu::UnicodeString(u"MMMM yyyy"), icu::Locale::getDefault(), status);
                EXPECT_TRUE(U_SUCCESS(status));
            }
        });
        for (auto& zones : seen) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 0; i < 200; ++i) zones.insert(Calendar::current().timeZoneIdentifier());
            });
        }
    }
    const std::set<std::string> host{Calendar::current().timeZoneIdentifier()};
    for (const auto& zones : seen) EXPECT_EQ(zones, host);
}
