/*
 * Builds test dates through timegm, which reads the fields as UTC whatever the machine's time
 * zone.
 */
#pragma once

#include <ctime>

#include "QuillmereCore/Date.hpp"

// An instant given by its UTC calendar fields.
inline quillmere::Date utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                           double fraction = 0) {
    std::tm fields{};
    // tm counts years from 1900 and months from 0, so 2024 becomes 124.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return quillmere::Date::fromSecondsSince1970(static_cast<double>(timegm(&fields)) + fraction);
}
