#pragma once

// The widget's word plan: which word each time slot shows. Weaker words come up twice as often as the
// others; each list is walked in a fixed scrambled order that shows every word once before any repeats. A
// slot's word depends only on the pool and the slot's absolute number, so plans made at different moments
// agree on the slots they share.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/Date.hpp"
#include "QuillmereData/LibraryStats.hpp"
#include "QuillmereData/WidgetLibrary.hpp"

namespace quillmere {

struct WidgetRotation {
    WidgetRotation() = delete;

    // Which words the widget may show.
    struct Scope {
        std::optional<std::string> category; // a book's uuid; none for every book
        bool dueOnly = false;
        static Scope everything();
        static Scope due();
        static Scope category_(std::string bookUUID);
        bool operator==(const Scope&) const = default;
    };

    // The slot length; the raw value is in seconds.
    class Interval {
      public:
        enum Value : std::int32_t {
            hourly = 3600,
            everyThreeHours = 10800,
            everySixHours = 21600,
            daily = 86400
        };
        constexpr Interval(Value value)
            : value_(value) {}
        constexpr operator Value() const { return value_; }
        static constexpr std::array<Value, 4> allCases{hourly, everyThreeHours, everySixHours, daily};
        constexpr int rawValue() const { return value_; }
        constexpr int seconds() const { return value_; }
        // Slots in a plan of the default length; 0 for a value outside the four cases.
        constexpr int scheduleLength() const {
            switch (value_) {
            case hourly:
                return 24;
            case everyThreeHours:
                return 16;
            case everySixHours:
                return 12;
            case daily:
                return 7;
            }
            return 0;
        }
        static constexpr std::optional<Interval> fromRawValue(std::int64_t raw) {
            for (auto value : allCases) {
                if (raw == value) return Interval(value);
            }
            return std::nullopt;
        }

      private:
        Value value_;
    };

    struct Slot {
        Date date; // when the slot begins
        LibraryStats::FeaturedWord word;
        bool operator==(const Slot&) const = default;
    };

    // The words to show, each list in key order. primary holds the weaker words (all of them without a
    // split) and is never empty when the pool holds a word.
    struct Pool {
        std::vector<LibraryStats::FeaturedWord> primary, secondary;
        // The word of an absolute slot number (negative ones too). Throws std::invalid_argument when primary
        // is empty.
        LibraryStats::FeaturedWord word(std::int64_t forSlot) const;
        bool operator==(const Pool&) const = default;
    };

    // count slots (the interval's length when none) aligned to multiples of the interval since 1970, the
    // first holding now. Empty when no word fits the scope, for a count below 1 and for an interval outside
    // the four cases.
    static std::vector<Slot> schedule(const WidgetLibrary& library, const Scope& scope, Interval interval,
                                      Date now, std::optional<int> count = std::nullopt);
    static Pool pool(const std::vector<WidgetLibrary::WordFacts>& from, const Scope& scope, Date now);
    // a / b rounded toward minus infinity. Throws std::invalid_argument unless b is positive.
    static std::int64_t floorDiv(std::int64_t a, std::int64_t b);
    // The step that walks a list of this length: 1 below 3, else the first of 7, 5, 3, 11, 13 coprime with it
    // (1 when none is).
    static std::int64_t stride(std::int64_t for_);
};

} // namespace quillmere
