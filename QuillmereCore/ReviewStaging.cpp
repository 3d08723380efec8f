#include "QuillmereCore/ReviewStaging.hpp"

namespace quillmere {

int ReviewStaging::days(int count, int dailyGoal) {
    if (count < 1) return 0;
    if (dailyGoal < 1) return 1;
    // The ceiling without count + dailyGoal - 1, which overflows for counts near the top of int.
    return count / dailyGoal + (count % dailyGoal != 0 ? 1 : 0);
}

std::vector<Date> ReviewStaging::dueDates(int count, int dailyGoal, Date now, const Calendar& calendar) {
    if (count < 1) return {};
    if (dailyGoal < 1) return std::vector<Date>(static_cast<std::size_t>(count), now);

    // Each share after the first falls at the start of a following day: when the staging day began late (a
    // midnight skipped by a clock change), the same wall time on a later day would not be its start.
    int shares = days(count, dailyGoal);
    auto starts = calendar.startsOfFollowingDays(now, shares - 1);
    std::vector<Date> dates;
    dates.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        int offset = i / dailyGoal;
        const auto& start =
            offset == 0 ? std::optional<Date>(now) : starts[static_cast<std::size_t>(offset - 1)];
        dates.push_back(start.value_or(now));
    }
    return dates;
}

} // namespace quillmere
