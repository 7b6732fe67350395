// The process priority classes of the Priority menu over the process's nice value.
// Classes map to nice values (idle 19, below normal 5, normal 0, above normal -5, high -10, real
// time -20), never to a real-time policy; a refused class falls to the highest below it that is
// granted. A nice value of none of the six reads as class 0, which changes nothing.
#pragma once

#include <cstdint>
#include <optional>

// The nice value of a priority class, or none for a value that is no class. "Real time" is the
// lowest nice value: no class ever puts the process under a real-time scheduling policy.
std::optional<int> NiceForPriorityClass(uint32_t priorityClass);
// The class of a nice value; 0 for a value no class has (set by another program).
uint32_t PriorityClassForNice(int nice);

// Best effort, on every thread of the process: a class the process may not take (a nice value
// below its limit without the right to it) leaves the highest class below it that it may take,
// or its nice value as it was. A value that is no class changes nothing.
void SetProcessPriorityClass(uint32_t priorityClass);
// The class of the nice value the process has now, read back from the system: what was granted,
// not what was asked for. 0 outside the six classes.
uint32_t GetProcessPriorityClass();
