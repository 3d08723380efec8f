#include <gtest/gtest.h>

#define SYNC_DEVICES_DEFINE_WALL_CLOCK
#include "SyncDevices.hpp"

namespace {

struct Setting {
    const char* name;
    syncdevices::Settings settings;
    std::vector<std::uint64_t> seeds;
};

// A few random runs of three devices on each kind of server; a failing run names its first differing item and
// that item's history.
TEST(SyncDevices, RandomRunsEndWithOneLibraryAndTheLatestChanges) {
    const std::vector<Setting> settings{
        {"answer first", {true, 0, 300, 8}, {1, 2, 3}},
        {"answer first, 3 % of exchanges failing", {true, 0.03, 300, 8}, {1, 2, 3}},
        {"append first", {false, 0, 300, 8}, {1, 2, 3}},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        for (auto seed : setting.seeds) {
            auto outcome = syncdevices::run(seed, setting.settings);
            EXPECT_TRUE(outcome.passed()) << outcome.report;
        }
    }
}

} // namespace
