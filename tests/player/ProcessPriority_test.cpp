#include "player/ProcessPriority.h"

#include <gtest/gtest.h>

#include "player/SettingsKeys.h"

TEST(ProcessPriority, ClassesMapToNiceValuesAndRealTimeStaysANiceValue) {
    struct Case {
        uint32_t cls;
        int lowestNice;
        std::optional<int> nice;
    };
    for (const Case& c : {Case{IDLE_PRIORITY_CLASS, -20, 19}, Case{BELOW_NORMAL_PRIORITY_CLASS, -20, 5},
                          Case{NORMAL_PRIORITY_CLASS, -20, 0}, Case{ABOVE_NORMAL_PRIORITY_CLASS, -20, -5},
                          Case{HIGH_PRIORITY_CLASS, -20, -10}, Case{REALTIME_PRIORITY_CLASS, -20, -20},
                          // Without the right to go below 0, both end at the highest the process may take.
                          Case{HIGH_PRIORITY_CLASS, 0, 0}, Case{REALTIME_PRIORITY_CLASS, 0, 0},
                          Case{REALTIME_PRIORITY_CLASS, -12, -12}, Case{0x1234, -20, std::nullopt}})
        EXPECT_EQ(NiceForPriorityClass(c.cls, c.lowestNice), c.nice)
            << std::hex << c.cls << " " << c.lowestNice;
}
