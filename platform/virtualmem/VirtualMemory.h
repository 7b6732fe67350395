// Reserve-and-commit address space: a reserved range is inaccessible until pages are committed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t VirtualPageSize = 4096;

// Null when the system refuses the range.
void* VirtualReserve(size_t bytes);
// Makes [address, address + bytes) readable and writable; false when refused. The range is
// widened to whole pages.
bool VirtualCommit(void* address, size_t bytes);
// Gives the pages back and makes them inaccessible again; the range stays reserved.
void VirtualDecommit(void* address, size_t bytes);
void VirtualRelease(void* address, size_t bytes);

// Physical memory the system could hand out now, in bytes (MemAvailable).
uint64_t AvailablePhysicalMemory();

// How many more memory mappings the process may make before the system's limit; -1 when unknown.
// Each reservation costs one or two.
int64_t VirtualMappingsLeft();
