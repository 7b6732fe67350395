/*
 * Decides whether a file's content is a loadable song and offers small services for time text,
 * folders, waiting, thread affinity, loop state and message texts. The song test runs one way:
 * NoSongReason asks IsMidiFile, which reads the first bytes and leaves the verdict to IsMidiHead.
 * Both waiting routines hold a TBusyScope for their whole run and pump the caller's message loop
 * on the calling thread. ResetLoopState writes the shared loop globals.
 */
#include "core/MainUtilities.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "sequence/unitMidiGlobals.h"

namespace {

bool LowerExtensionIs(const std::string& fileName, const char* ext) {
    // Searching for dot and slash together keeps a dot in a folder name from counting: in
    // "a.miz/song" the last hit is the slash, so there is no extension.
    auto dot = fileName.find_last_of("./");
    if (dot == std::string::npos || fileName[dot] != '.') return false;
    std::string e = fileName.substr(dot);
    for (auto& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e == ext;
}

bool Is(const uint8_t* at, const char* text) {
    return std::memcmp(at, text, 4) == 0;
}

} // namespace

bool IsMidiFile(const std::string& fileName) {
    uint8_t head[16] = {};
    ssize_t n = 0;
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        n = ::read(fd, head, sizeof head);
        ::close(fd);
    }
    // A file that cannot be opened or read counts as zero bytes, which IsMidiHead rejects.
    return IsMidiHead(head, n < 0 ? 0 : size_t(n), fileName);
}

std::string NoSongReason(const std::string& fileName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec) || IsMidiFile(fileName)) return {};
    return std::filesystem::file_size(fileName, ec) == 0 ? "the file is empty" : "it is no MIDI file";
}

bool IsMidiHead(const uint8_t* head, size_t count, const std::string& fileName) {
    if (count < 5) return false;
    // The zero-padded copy lets the tests at offset 8 read four bytes even when the caller gave
    // only five.
    uint8_t h[16] = {};
    std::memcpy(h, head, std::min(count, sizeof h));
    if (Is(h, "MThd") || Is(h, "MUS\x1A")) return true;
    if (Is(h, "FORM") && Is(h + 8, "XDIR")) return true;
    if (Is(h, "RIFF") && (Is(h + 8, "MIDS") || Is(h + 8, "RMID"))) return true;
    return Is(h, "PK\x03\x04") && LowerExtensionIs(fileName, ".miz");
}

std::string FormatTimeText(double days, bool withHundredths) {
    // Whole milliseconds first: splitting the float into hours and the rest apart lets a sum just
    // below a whole hour lose that hour.
    double msAll = std::round(days * 86400000.0);
    // Written as a negation so that NaN, which fails the comparison, becomes 0 along with negative
    // times.
    if (!(msAll >= 0)) msAll = 0;
    // The cap keeps the value within uint64_t; converting a larger double is undefined.
    auto ms = static_cast<uint64_t>(std::min(msAll, 1e18));
    // For 3723450 ms this gives 1, 2 and 3, shown as "1:02:03" or, with hundredths, "1:02:03.45".
    uint64_t hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60;
    char text[64];
    if (withHundredths)
        std::snprintf(text, sizeof text, "%llu:%.2u:%.2u.%02u", static_cast<unsigned long long>(hours),
                      unsigned(minutes), unsigned(seconds), unsigned(ms % 1000 / 10));
    else
        std::snprintf(text, sizeof text, "%llu:%.2u:%.2u", static_cast<unsigned long long>(hours),
                      unsigned(minutes), unsigned(seconds));
    return text;
}

std::string GetProductVersionText(const std::string&) {
    return {};
}

std::string GetConvertFolder(size_t maxLength, const std::string& convertFolder) {
    std::error_code ec;
    if (!convertFolder.empty() && convertFolder.size() <= maxLength &&
        std::filesystem::is_directory(convertFolder, ec)) {
        return convertFolder.back() == '/' ? convertFolder : convertFolder + "/";
    }
    std::string temp = std::filesystem::temp_directory_path(ec).string();
    // temp_directory_path gives an empty path on an error, and back() below needs at least one
    // character.
    if (temp.empty()) temp = "/tmp";
    return temp.back() == '/' ? temp : temp + "/";
}

void DelayWithMessages(const std::function<void()>& processMessages, uint32_t sysExDelay,
                       uint32_t sysExLastDelay) {
    TBusyScope busy;
    // The division drops the remainder: a sysExDelay of 25 gives two rounds, 20 ms plus the
    // pumping.
    for (uint32_t i = 0; i < sysExDelay / 10; ++i) {
        if (processMessages) processMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(sysExLastDelay));
}

void RunBesideMessages(const std::function<void()>& work, const std::function<void()>& processMessages) {
    TBusyScope busy;
    // launch::async forces a real thread; a deferred task would never report ready, and the loop
    // below would not end.
    std::future<void> done = std::async(std::launch::async, work);
    do processMessages();
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready);
    done.get();
}

std::string ExtractFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

uint32_t SetAffinityMask(uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (mask >> cpu & 1) CPU_SET(cpu, &set);
    // Linux binds threads, not processes: every thread there is now, and the threads they start
    // inherit it.
    bool ok = ::sched_setaffinity(0, sizeof set, &set) == 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        pid_t tid = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
        if (tid > 0 && ::sched_setaffinity(tid, sizeof set, &set) != 0) ok = false;
    }
    return ok ? 1 : 0;
}

void ResetLoopState() {
    LoopStartTick = -1;
    LoopsLeft = 0;
    LoopStartTrack = -1;
    LoopStartHits = 0;
}

std::string MessagePath(const std::string& path) {
    if (path.size() < PATH_MAX) return path;
    // The cut steps back while it stands on a UTF-8 continuation byte: with a two-byte character
    // at 79 and 80 it moves to 79, and that character is left out whole.
    size_t cut = MessagePathHead;
    while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
    std::string head = path.substr(0, cut);
    for (char& ch : head)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    return "\"" + head + "...\"";
}
