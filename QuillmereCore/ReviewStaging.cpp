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

    std::vector<Date> dates;
    dates.reserve(static_cast<std::size_t>(count));
    Date start = calendar.startOfDay(now);
    int share = 0;
    Date shareDate = now;
    for (int i = 0; i < count; ++i) {
        int offset = i / dailyGoal;
        if (offset == 0) {
            dates.push_back(now);
            continue;
        }
        if (offset != share) {
            share = offset;
            // The start of that day: when the staging day began late (a midnight skipped by a clock
            // change) the same wall time on a later day is not its start.
            auto day = calendar.addingDays(offset, start);
            shareDate = day ? calendar.startOfDay(*day) : now;
        }
        dates.push_back(shareDate);
    }
    return dates;
}

} // namespace quillmere
