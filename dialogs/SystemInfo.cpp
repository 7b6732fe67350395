/*
 * Gathers facts about the system and the running process from /proc, libc calls and the user
 * database, and turns them into text. ReadMemorySources takes one snapshot of raw texts and
 * numbers, and MemoryReportLines formats it without asking the system again, so a report can be
 * built from any filled TMemorySources. KeyValue is the common parser for "key: value" and
 * "key=value" lines, and KiloBytes builds on it. Missing data becomes an empty text, a zero or a
 * default name instead of an error.
 */
#include "dialogs/SystemInfo.h"

#include <malloc.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

std::string KeyValue(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The size test makes sure a separator position exists behind the key. The separator must
        // follow at once, so a key that is only the start of a longer one does not match.
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0) continue;
        const char separator = line[key.size()];
        if (separator != ':' && separator != '=') continue;
        std::string value = line.substr(key.size() + 1);
        // A value of blanks only ends up empty: the first erase removes everything, and the second
        // then starts at npos + 1, which is 0.
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// Reading stops at the first character that is not a digit, so "2048 kB" gives 2048. An absent key
// gives 0, which callers cannot tell from a real zero.
uint64_t KiloBytes(const std::string& text, const std::string& key) {
    const std::string value = KeyValue(text, key);
    uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        n = n * 10 + uint64_t(c - '0');
    }
    return n;
}

std::string ReadTextFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::string text;
    char block[65536];
    // Files in /proc report no useful size, so blocks are read until the stream ends. A short last
    // read fails the stream, but gcount still tells how much to keep. The 4 MiB limit bounds the
    // text.
    while (in && text.size() < (size_t(4) << 20)) {
        in.read(block, sizeof block);
        text.append(block, size_t(in.gcount()));
    }
    return text;
}

std::string SystemName(const std::string& osRelease) {
    for (const char* key : {"PRETTY_NAME", "NAME"})
        if (std::string value = KeyValue(osRelease, key); !value.empty()) return value;
    return "Linux";
}

std::string KernelText() {
    utsname u{};
    if (uname(&u) != 0) return "Linux";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

std::pair<std::string, std::string> OwnerAndOrganization() {
    std::string owner, organization;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_gecos) {
        const std::string gecos = pw->pw_gecos;
        const size_t comma = gecos.find(',');
        owner = gecos.substr(0, comma);
        // For "abc,Lab,12" the commas are at 3 and 7, so three characters from 4 give "Lab".
        // Without a second comma the length becomes huge and substr stops at the end of the text.
        if (comma != std::string::npos)
            organization = gecos.substr(comma + 1, gecos.find(',', comma + 1) - comma - 1);
    }
    if (owner.empty()) owner = "Owner";
    if (organization.empty()) organization = "Organization";
    return {owner, organization};
}

std::string GroupedNumber(uint64_t value) {
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A blank goes in wherever the digits left are a multiple of three: 1234567 has six left
        // at i = 1 and three at i = 4, giving "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' '); // the player's own format
        out.push_back(digits[i]);
    }
    return out;
}

std::vector<TMapping> ParseMaps(const std::string& maps) {
    std::vector<TMapping> out;
    std::istringstream in(maps);
    for (std::string line; std::getline(in, line);) {
        TMapping m;
        char perms[8] = {};
        unsigned long long start = 0, end = 0;
        // A line must give a range and permissions, such as "1000-2000 r-xp"; others are skipped.
        // %7s leaves room for the terminating null in perms.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &start, &end, perms) != 3 || end < start) continue;
        m.Start = start;
        m.End = end;
        m.Accessible = perms[0] == 'r' || perms[1] == 'w' || perms[2] == 'x';
        m.Stack = line.find("[stack]") != std::string::npos;
        out.push_back(m);
    }
    // The report relies on this order for its lowest address, its gaps and its early break.
    std::sort(out.begin(), out.end(), [](const TMapping& a, const TMapping& b) { return a.Start < b.Start; });
    return out;
}

TMemorySources ReadMemorySources() {
    TMemorySources s;
    s.MemInfo = ReadTextFile("/proc/meminfo");
    s.Status = ReadTextFile("/proc/self/status");
    s.Maps = ReadTextFile("/proc/self/maps");
    // sysconf returns -1 on failure, which the lower bound turns into 1 instead of a huge unsigned
    // number.
    s.ProcessorCount = uint32_t(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    s.PageSize = uint64_t(sysconf(_SC_PAGESIZE));
    s.Pid = int(getpid());
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) s.PageFaults = uint64_t(usage.ru_minflt + usage.ru_majflt);
    const struct mallinfo2 heap = mallinfo2();
    // uordblks covers blocks in use inside the arenas and hblkhd those mapped on their own, so the
    // sum counts both.
    s.AllocatedBytes = heap.uordblks + heap.hblkhd;
    s.MappedBlocks = heap.hblks;
    // The address of a local variable stands for the current depth of the stack.
    int here = 0;
    s.StackAddress = uint64_t(reinterpret_cast<uintptr_t>(&here));
    return s;
}

namespace {

std::string Line(const std::string& label, const std::string& value) {
    std::string padded = label;
    if (padded.size() < 34) padded.resize(34, ' ');
    return padded + "= " + value;
}

std::string K(uint64_t bytes) {
    return GroupedNumber(bytes / 1024) + "K";
}

} // namespace

std::vector<std::string> MemoryReportLines(const TMemorySources& s) {
    std::vector<std::string> lines;
    const uint64_t total = KiloBytes(s.MemInfo, "MemTotal"), available = KiloBytes(s.MemInfo, "MemAvailable");
    // With 1000 total and 250 available the load is 75. The min keeps the unsigned subtraction
    // from wrapping, and a total of 0 gives 0 instead of a division by zero.
    const uint64_t load = total ? (total - std::min(total, available)) * 100 / total : 0;
    lines.push_back("System Info: (/proc/meminfo, sysconf)");
    lines.push_back("------------");
    lines.push_back(Line("Processor Count", GroupedNumber(s.ProcessorCount)));
    lines.push_back(Line("Memory Load", GroupedNumber(load) + "%"));
    lines.push_back(Line("Available Physical Memory", GroupedNumber(available) + "K"));
    lines.push_back(Line("Total Physical Memory", GroupedNumber(total) + "K"));
    lines.push_back(Line("Available Paging Size", GroupedNumber(KiloBytes(s.MemInfo, "SwapFree")) + "K"));
    lines.push_back(Line("Total Paging Size", GroupedNumber(KiloBytes(s.MemInfo, "SwapTotal")) + "K"));
    lines.push_back(Line("Page Protection & Commit Size", K(s.PageSize)));
    lines.push_back("");

    const std::vector<TMapping> maps = ParseMaps(s.Maps);
    lines.push_back("Process Info: PID (" + std::to_string(s.Pid) +
                    ") (/proc/self/maps, /proc/self/status, getrusage)");
    lines.push_back("------------------------");
    lines.push_back(Line("Minimum VM Address", K(maps.empty() ? 0 : maps.front().Start)));
    uint64_t highest = 0; // of user space: the kernel's vsyscall page lies above it
    for (const TMapping& m : maps)
        if (m.End <= s.UserSpaceEnd) highest = std::max(highest, m.End);
    lines.push_back(Line("Maximum VM Address", K(highest)));
    if (!s.Status.empty()) {
        lines.push_back(Line("Commit Size", GroupedNumber(KiloBytes(s.Status, "VmSize")) + "K"));
        lines.push_back(Line("Peak Commit Size", GroupedNumber(KiloBytes(s.Status, "VmPeak")) + "K"));
        lines.push_back(Line("Working Set Size", GroupedNumber(KiloBytes(s.Status, "VmRSS")) + "K"));
        lines.push_back(Line("Peak Working Set Size", GroupedNumber(KiloBytes(s.Status, "VmHWM")) + "K"));
        lines.push_back(Line("Page Fault Count", GroupedNumber(s.PageFaults)));
    }
    // The stack grows downwards, so the part in use runs from the sampled address to the mapping's
    // end. It stays 0 if the address is not in the "[stack]" mapping, as on another thread.
    uint64_t stackInUse = 0;
    for (const TMapping& m : maps)
        if (m.Stack && s.StackAddress >= m.Start && s.StackAddress < m.End)
            stackInUse = m.End - s.StackAddress;
    lines.push_back(Line("Current Stack Size", K(stackInUse)));
    lines.push_back(Line("Committed Stack Size", GroupedNumber(KiloBytes(s.Status, "VmStk")) + "K"));
    lines.push_back("");

    // The walk starts at address 0, so the space below the first mapping counts as free. With
    // mappings 4K-8K and 12K-16K and user space ending at 20K, there are three gaps of 4K.
    uint64_t committed = 0, reserved = 0, freeTotal = 0, last = 0;
    std::vector<uint64_t> gaps;
    for (const TMapping& m : maps) {
        if (m.Start >= s.UserSpaceEnd) break; // the kernel's pages above user space
        if (m.Start > last) gaps.push_back(m.Start - last);
        (m.Accessible ? committed : reserved) += m.End - m.Start;
        // The max keeps the end from moving back if one mapping lies inside an earlier one.
        last = std::max(last, m.End);
    }
    if (s.UserSpaceEnd > last) gaps.push_back(s.UserSpaceEnd - last);
    for (uint64_t g : gaps) freeTotal += g;
    // Sorting through reverse iterators puts the largest gap first, so the loop below can take up
    // to five from the front.
    std::sort(gaps.rbegin(), gaps.rend());
    lines.push_back("Virtual Memory Info: (/proc/self/maps)");
    lines.push_back("--------------------");
    lines.push_back(Line("Total Free", K(freeTotal)));
    lines.push_back(Line("Total Reserve", K(reserved)));
    lines.push_back(Line("Total Commit", K(committed)));
    for (size_t i = 0; i < gaps.size() && i < 5; ++i)
        lines.push_back(Line("Largest Free Block " + std::to_string(i + 1) + ".", K(gaps[i])));
    lines.push_back("");

    lines.push_back("Memory Manager Info: (mallinfo2)");
    lines.push_back("--------------------");
    lines.push_back(Line("Mapped Allocated Block Count", GroupedNumber(s.MappedBlocks)));
    lines.push_back(Line("Total Allocated Space", K(s.AllocatedBytes)));
    return lines;
}
