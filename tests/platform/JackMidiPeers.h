// What the JACK MIDI port tests share: a sink that counts what it hears, and a peer's port found
// in a back end's list once it is there.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/winmm/MidiIn.h"
#include "tests/JackServer.h"

namespace jacktest {

struct TCountingSink : TMidiInSink {
    std::atomic<int> Messages{0};
    void Receive(const uint8_t*, size_t) override { ++Messages; }
    void Flush() override {}
};

template <class TBackend>
int ListedIndex(TBackend& backend, const std::string& port, std::vector<std::string>& names) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    do {
        names = backend.DeviceNames();
        const auto at = std::find(names.begin(), names.end(), port);
        if (at != names.end()) return int(at - names.begin());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return -1;
}

} // namespace jacktest
