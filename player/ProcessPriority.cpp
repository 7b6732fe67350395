/*
 * Maps priority classes to nice values, applies them to the process and remembers the class. A
 * request is first held to the lowest nice value the resource limit permits, and the class is
 * stored only after the system accepted it.
 */
#include "player/ProcessPriority.h"

#include <algorithm>
#include <atomic>
#include <sys/resource.h>

#include "player/SettingsKeys.h"

namespace {

std::atomic<uint32_t> CurrentClass{NORMAL_PRIORITY_CLASS};

int LowestAllowedNice() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -20;
    // The limit is 20 minus the nice value, so 25 stands for -5. Capping it at 40 before the cast
    // keeps a huge limit from overflowing int.
    return std::clamp(20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)), -20, 19);
}

} // namespace

std::optional<int> NiceForPriorityClass(uint32_t priorityClass, int lowestNice) {
    int nice;
    switch (priorityClass) {
    case IDLE_PRIORITY_CLASS:
        nice = 19;
        break;
    case BELOW_NORMAL_PRIORITY_CLASS:
        nice = 5;
        break;
    case NORMAL_PRIORITY_CLASS:
        nice = 0;
        break;
    case ABOVE_NORMAL_PRIORITY_CLASS:
        nice = -5;
        break;
    case HIGH_PRIORITY_CLASS:
        nice = -10;
        break;
    case REALTIME_PRIORITY_CLASS:
        nice = -20;
        break;
    default:
        return std::nullopt;
    }
    // A lower nice value is a higher priority: -10 with a lowest of -5 becomes -5.
    return std::max(nice, lowestNice);
}

void SetProcessPriorityClass(uint32_t priorityClass) {
    int lowest = LowestAllowedNice();
    std::optional<int> nice = NiceForPriorityClass(priorityClass, lowest);
    if (!nice) return;
    // Without the right to lower it, the nice value stays where it is.
    if (setpriority(PRIO_PROCESS, 0, *nice) != 0) return;
    CurrentClass = priorityClass;
}

uint32_t GetProcessPriorityClass() {
    return CurrentClass;
}
