#include <gtest/gtest.h>

#include "SyncDevices.hpp"

namespace {

syncdevices::Settings setting(bool answersFirst, double failing) {
    syncdevices::Settings settings;
    settings.answersFirst = answersFirst;
    settings.failing = failing;
    settings.steps = 150;
    return settings;
}

// A few random runs of three devices on each kind of server; a failing run names its faults and the history of
// the first items they concern.
TEST(SyncDevices, RandomRunsEndWithOneLibraryAndTheLatestChanges) {
    struct Case {
        const char* name;
        syncdevices::Settings settings;
        std::vector<std::uint64_t> seeds;
    };
    const std::vector<Case> cases{
        {"answer first", setting(true, 0), {1, 2}},
        {"answer first, 3 % of exchanges failing", setting(true, 0.03), {1, 2}},
        {"append first", setting(false, 0), {1, 2}},
        // A run in which one pass meets the limit on sending an item again while other devices push.
        {"append first, 300 steps", [] {
             auto settings = setting(false, 0);
             settings.steps = 300;
             return settings;
         }(), {327}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto seed : c.seeds) {
            auto outcome = syncdevices::run(seed, c.settings);
            EXPECT_TRUE(outcome.passed()) << outcome.report;
        }
    }
}

} // namespace
