#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/Error.hpp"

namespace quillmere {

// Calendar days in one explicit time zone: the Gregorian calendar over ICU. Every day-based rule of the
// libraries (staging, streaks, reminders) counts days through one of these, passed in by the caller.
//
// Clock changes: a wall time skipped by a change resolves to the first valid time after the gap (a
// skipped midnight starts the day at the end of the gap); a wall time that repeats resolves to its first
// occurrence. Adding days keeps the wall time, so a day across a clock change is one calendar day.
//
// Copies are independent (a move copies too, so no calendar is ever left empty); const operations may run on
// several threads at once.
class Calendar {
  public:
    struct Failure : Error {
        enum class Kind { unknownTimeZone };
        Kind kind;
        std::string identifier;

        Failure(Kind kind, std::string identifier);
        static Failure unknownTimeZone(std::string identifier) {
            return Failure(Kind::unknownTimeZone, std::move(identifier));
        }
        bool operator==(const Failure& other) const {
            return kind == other.kind && identifier == other.identifier;
        }
    };

    // An IANA zone such as "Europe/London", or "UTC". Throws Failure for a zone ICU does not know.
    explicit Calendar(std::string_view timeZoneIdentifier);
    // The calendar of the system's time zone ($TZ, else the host's zone; UTC when neither is known). Only
    // the outermost callers (the live caches, the sync pass's journal step) take it; logic is handed one.
    // Safe on any thread.
    static Calendar current();
    Calendar(const Calendar& other);
    Calendar& operator=(const Calendar& other);
    ~Calendar();

    const std::string& timeZoneIdentifier() const { return identifier_; }

    // The first instant of the day that holds date. A date outside the calendar's range (not finite, or
    // hundreds of thousands of years away) is returned unchanged.
    Date startOfDay(Date date) const;

    // date plus whole calendar days (negative to go back), at the same wall time where it exists.
    // Nothing when the result cannot be computed.
    std::optional<Date> addingDays(int days, Date date) const;

    // The day of date at hour:minute:second. Nothing for a component out of range (hour 0-23, minute and
    // second 0-59) or a date outside the calendar's range.
    std::optional<Date> dateBySettingHour(int hour, int minute, int second, Date date) const;

    // The first instant of the month that holds date (midnight of its first day, or the end of a clock
    // change's gap when that midnight was skipped). Nothing for a date outside the calendar's range.
    std::optional<Date> startOfMonth(Date date) const;

    // The day of date in this time zone as a proleptic Gregorian day number, 0001-01-01 being day 1
    // (2024-04-24 is day 739,000). Nothing before day 1 or outside the calendar's range.
    std::optional<std::int64_t> ordinalOfDayInEra(Date date) const;

    // The starts of the count days that follow the day of date, in order; nothing for a day that cannot be
    // computed. The same instants as startOfDay(addingDays(n, startOfDay(date))), in one pass.
    std::vector<std::optional<Date>> startsOfFollowingDays(Date date, int count) const;

  private:
    // date's day (or the given day of its month) at the wall time given, as dateBySettingHour resolves it.
    std::optional<Date> atWallTime(Date date, std::optional<int> dayOfMonth, int hour, int minute, int second) const;

    std::string identifier_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quillmere
