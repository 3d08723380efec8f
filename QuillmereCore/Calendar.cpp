#include "QuillmereCore/Calendar.hpp"

#include <cmath>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace quillmere {

namespace {

// Dates beyond about 300,000 years from 1970 are refused before they reach ICU, whose own conversions
// are not defined for values that do not fit its range.
constexpr double maximumMilliseconds = 1e16;

std::optional<UDate> millisecondsOf(Date date) {
    double milliseconds = date.secondsSince1970() * 1000.0;
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > maximumMilliseconds) return std::nullopt;
    return milliseconds;
}

std::optional<Date> dateOf(UDate milliseconds, UErrorCode status) {
    if (U_FAILURE(status) || !std::isfinite(milliseconds)) return std::nullopt;
    return Date::fromSecondsSince1970(milliseconds / 1000.0);
}

} // namespace

struct Calendar::Impl {
    std::unique_ptr<icu::Calendar> prototype;

    // ICU calendars keep mutable fields, so every operation works on its own copy.
    std::unique_ptr<icu::Calendar> working() const {
        return std::unique_ptr<icu::Calendar>(prototype->clone());
    }
};

Calendar::Failure::Failure(Kind kind, std::string identifier)
    : Error("The time zone “" + identifier + "” is not known.")
    , kind(kind)
    , identifier(std::move(identifier)) {}

Calendar::Calendar(std::string_view timeZoneIdentifier)
    : identifier_(timeZoneIdentifier)
    , impl_(std::make_unique<Impl>()) {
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
    impl_->prototype = std::move(calendar);
}

Calendar::Calendar(const Calendar& other)
    : identifier_(other.identifier_)
    , impl_(std::make_unique<Impl>(Impl{other.impl_->working()})) {}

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
    if (!milliseconds) return std::nullopt;
    auto calendar = impl_->working();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(*milliseconds, status);
    calendar->add(UCAL_DATE, days, status);
    UDate result = U_SUCCESS(status) ? calendar->getTime(status) : 0;
    return dateOf(result, status);
}

std::optional<Date> Calendar::dateBySettingHour(int hour, int minute, int second, Date date) const {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    auto milliseconds = millisecondsOf(date);
    if (!milliseconds) return std::nullopt;
    auto calendar = impl_->working();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(*milliseconds, status);
    if (U_FAILURE(status)) return std::nullopt;
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, minute);
    calendar->set(UCAL_SECOND, second);
    calendar->set(UCAL_MILLISECOND, 0);
    UDate result = calendar->getTime(status);
    return dateOf(result, status);
}

} // namespace quillmere
