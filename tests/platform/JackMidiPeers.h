// What the JACK MIDI port tests share: a sink that counts what it hears, and a peer tool started
// and its port found in a back end's list.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/winmm/MidiIn.h"
#include "tests/ChildProcess.h"
#include "tests/JackServer.h"

namespace jacktest {

struct TCountingSink : TMidiInSink {
    std::atomic<int> Messages{0};
    void Receive(const uint8_t*, size_t) override { ++Messages; }
    void Flush() override {}
};

// Starts a peer tool and finds its port in the back end's list once it is there (at most 30 s in
// all); -1 when it never is. On a busy machine the tool's own open of its client can fail, and the
// tool ends: it is then started again, at most three times.
template <class TBackend>
int StartListed(TChild& peer, const std::vector<std::string>& args, bool capture, TBackend& backend,
                const std::string& port, std::vector<std::string>& names) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (int starts = 0; starts < 3 && Clock::now() < deadline; ++starts) {
        if (peer.Out >= 0) close(peer.Out); // the output of a start that ended
        peer.Out = -1;
        if (!peer.Start(args, capture)) return -1;
        do {
            names = backend.DeviceNames();
            const auto at = std::find(names.begin(), names.end(), port);
            if (at != names.end()) return int(at - names.begin());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (Clock::now() < deadline && peer.WaitUpTo(std::chrono::milliseconds(0)) == -2);
    }
    return -1;
}

} // namespace jacktest
