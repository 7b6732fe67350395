/*
 * Checks that priority classes and nice values map onto each other in both directions, the nice
 * value falling from 19 to -20 as the class rises.
 */
#include "core/ProcessPriority.h"

#include <gtest/gtest.h>

#include "core/SettingsKeys.h"

TEST(ProcessPriority, EachClassHasItsNiceValueAndBack) {
    for (const auto& [cls, nice] : {std::pair{IDLE_PRIORITY_CLASS, 19},
                                    {BELOW_NORMAL_PRIORITY_CLASS, 5},
                                    {NORMAL_PRIORITY_CLASS, 0},
                                    {ABOVE_NORMAL_PRIORITY_CLASS, -5},
                                    {HIGH_PRIORITY_CLASS, -10},
                                    {REALTIME_PRIORITY_CLASS, -20}}) {
        EXPECT_EQ(NiceForPriorityClass(cls), nice) << std::hex << cls;
        EXPECT_EQ(PriorityClassForNice(nice), uint32_t(cls)) << nice;
    }
    // A miss is an empty optional here because 0 is a valid nice value, that of the normal class.
    EXPECT_EQ(NiceForPriorityClass(0x1234), std::nullopt);
    EXPECT_EQ(PriorityClassForNice(3), 0u); // another program's nice value is no class
}
