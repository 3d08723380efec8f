#pragma once

#include <optional>
#include <vector>

#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/Date.hpp"

namespace quillmere {

struct ReminderInputs {
    std::vector<Date> dueDates;        // every card that can come up for review
    std::vector<Date> newCardDueDates; // the newly added cards among them
    std::vector<Date> reviewDates;     // past reviews, for the streak
    int batchSize = 0;                 // cards studied at one time
};

// What a reminder is about: streakAtRisk(days), newWords(count) or due.
class ReminderKind {
  public:
    enum class Case { streakAtRisk, newWords, due };

    static ReminderKind streakAtRisk(int days) { return ReminderKind(Case::streakAtRisk, days); }
    static ReminderKind newWords(int count) { return ReminderKind(Case::newWords, count); }
    static ReminderKind due() { return ReminderKind(Case::due, 0); }

    Case case_() const { return case_value_; }
    // The streak of streakAtRisk.
    std::optional<int> days() const {
        return case_value_ == Case::streakAtRisk ? std::optional<int>(payload_) : std::nullopt;
    }
    // The new cards of newWords.
    std::optional<int> count() const {
        return case_value_ == Case::newWords ? std::optional<int>(payload_) : std::nullopt;
    }

    bool operator==(const ReminderKind&) const = default;

  private:
    ReminderKind(Case value, int payload)
        : case_value_(value)
        , payload_(payload) {}
    Case case_value_;
    int payload_;
};

struct ReminderPlan {
    Date fireDate;
    int dueCount = 0;  // cards due at fireDate
    int suggested = 0; // min(dueCount, batchSize)
    ReminderKind kind = ReminderKind::due();

    // More is due than one batch covers.
    bool isBacklog() const { return suggested < dueCount; }

    bool operator==(const ReminderPlan&) const = default;
};

// Plans the daily study reminders of the coming days. It only plans: scheduling and wording the
// notifications belong to the caller.
struct ReminderPlanner {
    static constexpr int defaultHorizonDays = 7;

    // At most one plan a day, in day order, firing at hour:minute of the calendar's day. Days whose time
    // has passed or on which nothing is due get no plan.
    static std::vector<ReminderPlan> plan(const ReminderInputs& inputs, Date now, int hour, int minute,
                                          int horizonDays, const Calendar& calendar);
};

} // namespace quillmere
