#pragma once

#include <compare>
#include <string>

namespace quillmere {

// An instant: seconds since 2001-01-01T00:00:00Z. Every time in the libraries is one of these.
class Date {
  public:
    // Seconds between 1970-01-01T00:00:00Z and 2001-01-01T00:00:00Z.
    static constexpr double referenceDateOffset = 978307200.0;

    constexpr Date() = default;

    static constexpr Date fromSecondsSinceReferenceDate(double seconds) { return Date(seconds); }
    static constexpr Date fromSecondsSince1970(double seconds) { return Date(seconds - referenceDateOffset); }
    static constexpr Date fromMillisecondsSince1970(double milliseconds) {
        return fromSecondsSince1970(milliseconds / 1000.0);
    }

    // The platform's distant past, 0001-01-01T00:00:00Z: earlier than any real date.
    static constexpr Date distantPast() { return Date(-63114076800.0); }

    // The one place the system clock is read; logic takes the current time as an argument.
    static Date now();

    constexpr double secondsSinceReferenceDate() const { return seconds_; }
    constexpr double secondsSince1970() const { return seconds_ + referenceDateOffset; }
    constexpr double millisecondsSince1970() const { return secondsSince1970() * 1000.0; }

    constexpr Date addingSeconds(double seconds) const { return Date(seconds_ + seconds); }
    constexpr Date operator+(double seconds) const { return addingSeconds(seconds); }
    constexpr Date operator-(double seconds) const { return Date(seconds_ - seconds); }
    constexpr Date& operator+=(double seconds) {
        seconds_ += seconds;
        return *this;
    }
    // Seconds from other to this.
    constexpr double operator-(Date other) const { return seconds_ - other.seconds_; }
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }

    constexpr auto operator<=>(const Date&) const = default;

    // "2024-05-01T10:20:30.123Z", for messages and test output.
    std::string iso8601() const;

  private:
    constexpr explicit Date(double seconds)
        : seconds_(seconds) {}
    double seconds_ = 0;
};

} // namespace quillmere
