#include "platform/virtualmem/VirtualMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {
uintptr_t PageDown(uintptr_t a) {
    return a & ~(uintptr_t(VirtualPageSize) - 1);
}
uintptr_t PageUp(uintptr_t a) {
    return PageDown(a + VirtualPageSize - 1);
}
constexpr size_t HugePageSize = size_t(2) << 20;
} // namespace

void* VirtualReserve(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // A large track fills its memory in one sweep: 2 MiB pages take a fault per 2 MiB instead of
    // per 4 KiB. Only whole huge pages inside the committed part are used, so a track holds no
    // more than it commits. Best effort: without huge pages the range works the same.
    if (bytes >= HugePageSize) ::madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

bool VirtualCommit(void* address, size_t bytes) {
    if (bytes == 0) return true;
    uintptr_t begin = PageDown(reinterpret_cast<uintptr_t>(address));
    uintptr_t end = PageUp(reinterpret_cast<uintptr_t>(address) + bytes);
    if (::mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE) != 0) return false;
    // Committed memory is about to be written: one call brings its pages in, where touching them
    // would fault once per page. A kernel without it faults them in later all the same.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    return true;
}

void VirtualDecommit(void* address, size_t bytes) {
    uintptr_t begin = PageUp(reinterpret_cast<uintptr_t>(address));
    uintptr_t end = PageUp(reinterpret_cast<uintptr_t>(address) + bytes);
    if (end <= begin) return;
    // A fresh inaccessible mapping over the range drops its pages in one step.
    ::mmap(reinterpret_cast<void*>(begin), end - begin, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

void VirtualRelease(void* address, size_t bytes) {
    if (address && bytes) ::munmap(address, bytes);
}

uint64_t AvailablePhysicalMemory() {
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
        std::fclose(f);
        if (kib) return kib * 1024;
    }
    long pages = ::sysconf(_SC_AVPHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

int64_t VirtualMappingsLeft() {
    long long limit = -1;
    if (FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
        if (std::fscanf(f, "%lld", &limit) != 1) limit = -1;
        std::fclose(f);
    }
    if (limit < 0) return -1;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return -1;
    int64_t used = 0;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, maps)) > 0;)
        for (size_t i = 0; i < n; ++i) used += buffer[i] == '\n';
    std::fclose(maps);
    return std::max<int64_t>(limit - used, 0);
}
