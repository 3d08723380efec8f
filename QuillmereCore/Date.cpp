/*
 * Reads the system clock into a Date and formats a Date as UTC text with milliseconds.
 */
#include "QuillmereCore/Date.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace quillmere {

Date Date::now() {
    using namespace std::chrono;
    auto since1970 = duration_cast<duration<double>>(system_clock::now().time_since_epoch());
    return fromSecondsSince1970(since1970.count());
}

std::string Date::iso8601() const {
    double unix = secondsSince1970();
    // The bound also keeps the year within an int.
    if (!std::isfinite(unix) || std::fabs(unix) > 1e15) return "invalid date";
    // Floor keeps the fraction non-negative before 1970: -0.25 becomes second -1 and 750 ms.
    double whole = std::floor(unix);
    auto millis = static_cast<int>(std::lround((unix - whole) * 1000.0));
    auto t = static_cast<std::time_t>(whole);
    // A fraction of 0.9996 rounds to 1000 ms, which must carry into the next second.
    if (millis == 1000) {
        millis = 0;
        ++t;
    }
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buffer;
}

} // namespace quillmere
