#include "QuillmereCore/Calendar.hpp"

#include <cmath>
#include <mutex>

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

namespace quillmere {

namespace {

// Dates beyond about 300,000 years from 1970 are refused before they reach ICU, whose own conversions
// are not defined for values that do not fit its range.
constexpr double maximumMilliseconds = 1e16;
// Day offsets beyond about 270,000 years are refused for the same reason.
constexpr int maximumDayOffset = 100'000'000;
constexpr double millisecondsPerDay = 86'400'000;

std::optional<UDate> millisecondsOf(Date date) {
    double milliseconds = date.secondsSince1970() * 1000.0;
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > maximumMilliseconds) return std::nullopt;
    return milliseconds;
}

std::optional<Date> dateOf(UDate milliseconds, UErrorCode status) {
    if (U_FAILURE(status) || !std::isfinite(milliseconds) || std::fabs(milliseconds) > maximumMilliseconds)
        return std::nullopt;
    return Date::fromSecondsSince1970(milliseconds / 1000.0);
}

} // namespace

struct Calendar::Impl {
    // ICU calendars keep mutable fields: one working calendar, used under the lock. Every operation sets
    // the time first, so nothing carries over from one operation to the next.
    std::unique_ptr<icu::Calendar> calendar;
    std::mutex mutex;

    explicit Impl(std::unique_ptr<icu::Calendar> calendar)
        : calendar(std::move(calendar)) {}
    std::unique_ptr<icu::Calendar> copy() {
        std::lock_guard lock(mutex);
        return std::unique_ptr<icu::Calendar>(calendar->clone());
    }
};

Calendar::Failure::Failure(Kind kind, std::string identifier)
    : Error("The time zone “" + identifier + "” is not known.")
    , kind(kind)
    , identifier(std::move(identifier)) {}

Calendar::Calendar(std::string_view timeZoneIdentifier)
    : identifier_(timeZoneIdentifier) {
    auto id = icu::UnicodeString::fromUTF8(
        icu::StringPiece(timeZoneIdentifier.data(), static_cast<int32_t>(timeZoneIdentifier.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    icu::UnicodeString unknown(UCAL_UNKNOWN_ZONE_ID);
    icu::UnicodeString resolved;
    if (!zone || zone->getID(resolved) == unknown || timeZoneIdentifier.empty())
        throw Failure::unknownTimeZone(identifier_);
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), status);
    if (U_FAILURE(status)) throw Failure::unknownTimeZone(identifier_);
    calendar->setLenient(true);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    impl_ = std::make_unique<Impl>(std::move(calendar));
}

Calendar Calendar::current() {
    // ICU's host-zone detection works in static buffers (the link target of /etc/localtime, or a search of
    // the zone files when it is a copy): two at once garble each other, so one at a time.
    static std::mutex detection;
    icu::UnicodeString id;
    {
        std::lock_guard lock(detection);
        // ICU also detects it once for its own default zone, under its own lock, the first time anything asks
        // for that (a date formatter made without a zone): have that done first, so it never overlaps ours.
        std::unique_ptr<icu::TimeZone> settled(icu::TimeZone::createDefault());
        std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
        if (host) host->getID(id);
    }
    std::string identifier;
    id.toUTF8String(identifier);
    try {
        if (!identifier.empty()) return Calendar(identifier);
    } catch (const Failure&) {
    }
    return Calendar("UTC");
}

Calendar::Calendar(const Calendar& other)
    : identifier_(other.identifier_)
    , impl_(std::make_unique<Impl>(other.impl_->copy())) {}

Calendar& Calendar::operator=(const Calendar& other) {
    if (this == &other) return *this;
    Calendar copy(other);
    identifier_.swap(copy.identifier_);
    impl_.swap(copy.impl_);
    return *this;
}

Calendar::~Calendar() = default;

Date Calendar::startOfDay(Date date) const {
    auto day = dateBySettingHour(0, 0, 0, date);
    return day ? *day : date;
}

std::optional<Date> Calendar::addingDays(int days, Date date) const {
    auto milliseconds = millisecondsOf(date);
    if (!milliseconds || days > maximumDayOffset || days < -maximumDayOffset) return std::nullopt;
    std::lock_guard lock(impl_->mutex);
    icu::Calendar* calendar = impl_->calendar.get();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(*milliseconds, status);
    calendar->add(UCAL_DATE, days, status);
    UDate result = U_SUCCESS(status) ? calendar->getTime(status) : 0;
    return dateOf(result, status);
}

std::optional<Date> Calendar::dateBySettingHour(int hour, int minute, int second, Date date) const {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    return atWallTime(date, std::nullopt, hour, minute, second);
}

std::optional<Date> Calendar::startOfMonth(Date date) const { return atWallTime(date, 1, 0, 0, 0); }

std::optional<Date> Calendar::atWallTime(Date date, std::optional<int> dayOfMonth, int hour, int minute,
                                         int second) const {
    auto milliseconds = millisecondsOf(date);
    if (!milliseconds) return std::nullopt;
    std::lock_guard lock(impl_->mutex);
    icu::Calendar* calendar = impl_->calendar.get();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(*milliseconds, status);
    if (U_FAILURE(status)) return std::nullopt;
    if (dayOfMonth) calendar->set(UCAL_DATE, *dayOfMonth);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, minute);
    calendar->set(UCAL_SECOND, second);
    calendar->set(UCAL_MILLISECOND, 0);
    UDate result = calendar->getTime(status);
    return dateOf(result, status);
}

std::optional<std::int64_t> Calendar::ordinalOfDayInEra(Date date) const {
    auto milliseconds = millisecondsOf(date);
    if (!milliseconds) return std::nullopt;
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->calendar->getTimeZone().getOffset(*milliseconds, false, raw, dst, status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Counted from the local wall time, so the number is proleptic Gregorian before 1582 too (ICU's own
    // calendar switches to Julian dates there). 1970-01-01 is day 719,163.
    double localDays = std::floor((*milliseconds + raw + dst) / millisecondsPerDay);
    auto ordinal = static_cast<std::int64_t>(localDays) + 719'163;
    if (ordinal < 1) return std::nullopt;
    return ordinal;
}

std::vector<std::optional<Date>> Calendar::startsOfFollowingDays(Date date, int count) const {
    std::vector<std::optional<Date>> starts;
    if (count < 1) return starts;
    starts.reserve(static_cast<std::size_t>(count));
    auto milliseconds = millisecondsOf(date);
    if (!milliseconds) return std::vector<std::optional<Date>>(static_cast<std::size_t>(count));

    std::lock_guard lock(impl_->mutex);
    icu::Calendar* calendar = impl_->calendar.get();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(*milliseconds, status);
    int32_t year = calendar->get(UCAL_EXTENDED_YEAR, status);
    int32_t month = calendar->get(UCAL_MONTH, status);
    int32_t day = calendar->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::vector<std::optional<Date>>(static_cast<std::size_t>(count));
    // The slow path moves only the day of the month: the lenient calendar carries it into later months
    // and years, and the cleared time of day is midnight, or the end of a clock change's gap when midnight
    // was skipped. The fast path steps 24 hours from a day that began at midnight when no clock change
    // lies between: the offset is then the same, and that instant is the next day's only midnight.
    const auto* zone = dynamic_cast<const icu::BasicTimeZone*>(&calendar->getTimeZone());
    bool atMidnight = false; // whether the last start computed was a local midnight
    UDate midnight = 0;
    UDate nextChange = 0; // the first clock change after midnight, or infinity
    for (int offset = 1; offset <= count; ++offset) {
        if (offset > maximumDayOffset) {
            starts.emplace_back();
            atMidnight = false;
            continue;
        }
        if (atMidnight) {
            UDate next = midnight + millisecondsPerDay;
            if (next < nextChange && std::fabs(next) <= maximumMilliseconds) {
                starts.push_back(dateOf(next, U_ZERO_ERROR));
                midnight = next;
                continue;
            }
        }
        calendar->clear();
        calendar->set(UCAL_EXTENDED_YEAR, year);
        calendar->set(UCAL_MONTH, month);
        calendar->set(UCAL_DATE, day + offset);
        UErrorCode dayStatus = U_ZERO_ERROR;
        UDate start = calendar->getTime(dayStatus);
        auto result = dateOf(start, dayStatus);
        starts.push_back(result);
        atMidnight = false;
        if (result && zone) {
            int32_t raw = 0;
            int32_t dst = 0;
            UErrorCode offsetStatus = U_ZERO_ERROR;
            zone->getOffset(start, false, raw, dst, offsetStatus);
            double local = start + raw + dst;
            if (U_SUCCESS(offsetStatus) &&
                local == std::floor(local / millisecondsPerDay) * millisecondsPerDay) {
                icu::TimeZoneTransition transition;
                atMidnight = true;
                midnight = start;
                nextChange =
                    zone->getNextTransition(start, false, transition) ? transition.getTime() : INFINITY;
            }
        }
    }
    return starts;
}

} // namespace quillmere
