// What jack_midi_dump prints, as the JACK tests read it: the events of its output, and a reader
// that waits for them on the pipe.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/JackServer.h"

namespace jacktest {

// jack_midi_dump prints one event a line: a time, a colon, the bytes as two hexadecimal digits
// each, then a description of some kinds.
inline std::vector<std::vector<uint8_t>> ParseDump(const std::string& text) {
    std::vector<std::vector<uint8_t>> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream bytes(line.substr(colon + 1));
        std::vector<uint8_t> event;
        std::string word;
        while (bytes >> word) {
            char* end = nullptr;
            unsigned long v = std::strtoul(word.c_str(), &end, 16);
            if (word.size() != 2 || end != word.c_str() + 2) break; // the description after the bytes
            event.push_back(static_cast<uint8_t>(v));
        }
        if (!event.empty()) events.push_back(event);
    }
    return events;
}

// The leading probes: note-offs of key 0 on channel 16, which no test event is.
inline size_t Probes(const std::vector<std::vector<uint8_t>>& events) {
    size_t n = 0;
    while (n < events.size() && events[n] == std::vector<uint8_t>{0x8F, 0, 0}) ++n;
    return n;
}

// What jack_midi_dump prints, read as it comes.
class TDumpReader {
public:
    explicit TDumpReader(int fd) : FFd(fd) {}
    // Reads until done(events) holds or the time is up; answers whether it held.
    template <class TDone> bool ReadUntil(TDone done, std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        while (!done(Events)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, int(std::max<int64_t>(left.count(), 0))) <= 0) return false;
            char buf[4096];
            ssize_t n = read(FFd, buf, sizeof buf);
            if (n <= 0) return false;
            Text.append(buf, size_t(n));
            Events = ParseDump(Text);
        }
        return true;
    }
    std::string Text;
    std::vector<std::vector<uint8_t>> Events;

private:
    int FFd;
};

} // namespace jacktest
