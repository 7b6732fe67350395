// The process priority classes of the Priority menu over the process's nice value.
#pragma once

#include <cstdint>
#include <optional>

// The nice value for a priority class, or none for a value that is no class. "Real time" is the
// highest priority the process may take by its nice value alone (lowestNice, from RLIMIT_NICE):
// no stored value ever puts the process under a real-time scheduling policy.
std::optional<int> NiceForPriorityClass(uint32_t priorityClass, int lowestNice);

// Best effort: a nice value the process may not take leaves the nearest one it may. A value that
// is no class changes nothing. GetProcessPriorityClass answers the class last set (normal at
// start), since the nice value alone cannot tell "real time" from "high".
void SetProcessPriorityClass(uint32_t priorityClass);
uint32_t GetProcessPriorityClass();
