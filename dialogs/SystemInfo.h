// What the About box and the memory information window show of the machine and the process,
// from Linux's own sources: /etc/os-release and uname, the user database, /proc/meminfo,
// /proc/self/maps, /proc/self/status, getrusage and the C library's allocator (mallinfo2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The value of key in a "KEY: value" or "KEY=value" text (/proc/meminfo, /proc/self/status,
// /etc/os-release); quotes around it are dropped. Empty when absent.
std::string KeyValue(const std::string& text, const std::string& key);
// A /proc size line's number ("MemTotal:  16318176 kB" gives 16318176); 0 when absent.
uint64_t KiloBytes(const std::string& text, const std::string& key);
// The whole file, at most 4 MB; empty when it cannot be read.
std::string ReadTextFile(const std::string& fileName);

// "Debian GNU/Linux 12 (bookworm)": PRETTY_NAME, else NAME, else "Linux".
std::string SystemName(const std::string& osRelease);
// "Linux 6.1.0-18-amd64 x86_64": uname's system, release and machine.
std::string KernelText();
// The user's full name (the first field of the user database's comment) and, when the comment
// names one, the organisation (its second field); "Owner" and "Organization" where none is given.
std::pair<std::string, std::string> OwnerAndOrganization();
// "1 234 567": thousands separated by blanks, as the player writes its numbers.
std::string GroupedNumber(uint64_t value);

// One mapping of /proc/self/maps.
struct TMapping {
    uint64_t Start = 0, End = 0;
    bool Accessible = false; // any of r, w, x: committed; none: reserved
    bool Stack = false;      // "[stack]"
};
std::vector<TMapping> ParseMaps(const std::string& maps);

// What the report is built from, so a test can hand in its own.
struct TMemorySources {
    std::string MemInfo, Status, Maps;
    uint32_t ProcessorCount = 0;
    uint64_t PageSize = 4096;
    int Pid = 0;
    uint64_t PageFaults = 0;     // getrusage: minor and major
    uint64_t AllocatedBytes = 0; // mallinfo2: uordblks + hblkhd
    uint64_t MappedBlocks = 0;   // mallinfo2: hblks
    uint64_t StackAddress = 0;   // an address in the calling thread's stack
    uint64_t UserSpaceEnd = uint64_t(1) << 47;
};
TMemorySources ReadMemorySources();
// The lines of "Detailed Memory Info".
std::vector<std::string> MemoryReportLines(const TMemorySources& sources);
