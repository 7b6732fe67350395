#include "core/ProcessPriority.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include "core/SettingsKeys.h"

namespace {

struct TClassNice {
    uint32_t Class;
    int Nice;
};

// From the highest priority to the lowest.
constexpr TClassNice Classes[] = {
    {REALTIME_PRIORITY_CLASS, -20}, {HIGH_PRIORITY_CLASS, -10},       {ABOVE_NORMAL_PRIORITY_CLASS, -5},
    {NORMAL_PRIORITY_CLASS, 0},     {BELOW_NORMAL_PRIORITY_CLASS, 5}, {IDLE_PRIORITY_CLASS, 19},
};

// Linux keeps a nice value per thread: the calling thread decides, the others follow.
void ApplyToOtherThreads(int nice) {
    const pid_t self = ::gettid();
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const auto tid = static_cast<id_t>(std::atol(task.path().filename().c_str()));
        if (tid > 0 && pid_t(tid) != self) ::setpriority(PRIO_PROCESS, tid, nice);
    }
}

} // namespace

std::optional<int> NiceForPriorityClass(uint32_t priorityClass) {
    for (const TClassNice& c : Classes)
        if (c.Class == priorityClass) return c.Nice;
    return std::nullopt;
}

uint32_t PriorityClassForNice(int nice) {
    for (const TClassNice& c : Classes)
        if (c.Nice == nice) return c.Class;
    return 0;
}

void SetProcessPriorityClass(uint32_t priorityClass) {
    bool reached = false;
    for (const TClassNice& c : Classes) {
        if (c.Class == priorityClass) reached = true;
        if (!reached) continue;
        // Refused without the right to lower the nice value that far: the next class down.
        if (::setpriority(PRIO_PROCESS, 0, c.Nice) == 0) {
            ApplyToOtherThreads(c.Nice);
            return;
        }
    }
}

uint32_t GetProcessPriorityClass() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0) return 0;
    return PriorityClassForNice(nice);
}
