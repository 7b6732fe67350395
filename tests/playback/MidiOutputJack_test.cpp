// Output ports against a MIDI client that is not ours: a JACK server on its dummy driver, started
// here, and jack_midi_dump reading what the port sends. Skipped, with the reason, where JACK
// cannot start.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "playback/cmpMidiOutput.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/JackServer.h"

namespace {

using namespace jacktest;
using Bytes = std::vector<uint8_t>;

// jack_midi_dump prints one event a line: a time, a colon, the bytes as two hexadecimal digits
// each, then a description of some kinds.
std::vector<Bytes> ParseDump(const std::string& text) {
    std::vector<Bytes> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream bytes(line.substr(colon + 1));
        Bytes event;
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
size_t Probes(const std::vector<Bytes>& events) {
    size_t n = 0;
    while (n < events.size() && events[n] == Bytes{0x8F, 0, 0}) ++n;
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
    std::vector<Bytes> Events;

private:
    int FFd;
};

} // namespace

TEST(OutputPortsOnJack, MessagesArriveAtJackMidiDumpByteForByte) {
    if (!OnPath("jack_midi_dump")) GTEST_SKIP() << "JACK is not installed (jackd2: jack_midi_dump)";
    TJackServer server;
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;

    // The close waits for one server cycle to take what is queued, and a cycle that had begun before
    // the last messages were queued may answer it (a race of the MIDI library's JACK port, seen
    // only on a loaded machine): a run whose detach messages went missing is tried again, and a
    // detach that never sends fails every run. Under heavy load the messages before the detach
    // were once lost too, the probes having arrived: such a run is also tried again.
    enum { EWhole, EDropped, ERanOut, ELost } outcome = EDropped;
    bool everyCloseRanOut = true, everyRunLost = true;
    auto run = [&](const std::string& name) {
        // stdbuf: the dump's output is a pipe here, and it must reach us line by line.
        TChild dump;
        std::vector<std::string> dumpArgs = {"jack_midi_dump", name};
        if (OnPath("stdbuf")) dumpArgs.insert(dumpArgs.begin(), {"stdbuf", "-oL"});
        ASSERT_TRUE(dump.Start(dumpArgs, true));
        TJackWatch watch;
        ASSERT_TRUE(watch.Open());
        ASSERT_TRUE(watch.WaitForActivePort(name + ":input", std::chrono::seconds(20)));

        SetMidiOutBackend(CreateRtMidiOutBackend(rmJack, "Orvanel"));
        int device = -1;
        const uint32_t count = midiOutGetNumDevs();
        for (uint32_t i = 0; i < count; ++i) {
            MIDIOUTCAPS caps;
            if (midiOutGetDevCaps(int32_t(i), &caps) == MMSYSERR_NOERROR && caps.szPname == name + ":input")
                device = int32_t(i);
        }
        ASSERT_GE(device, 0) << "the dump's input is not in the device list";

        UseBassMidi = 0;
        MultiPortActive = false;
        TDumpReader reader(dump.Out);
        std::vector<Bytes> expected;
        bool closeRanOut = false;
        {
            TMidiOutputPort port;
            port.SetPortId(device);
            port.SetActive(true);
            ASSERT_NE(port.GetHandle(), nullptr);
            // A new connection carries events only once the server has switched its graph, which a
            // loaded machine may take a while to do: a harmless note-off goes out until the dump shows
            // one, so nothing of what follows is sent before the connection carries it.
            uint8_t probe[3] = {0x8F, 0, 0};
            auto any = [](const std::vector<Bytes>& events) { return !events.empty(); };
            for (int tries = 0; tries < 100 && !reader.ReadUntil(any, std::chrono::seconds(0)); ++tries) {
                port.OutputMidiEvent(probe, 0);
                watch.WaitCycles(2, std::chrono::seconds(5));
            }
            ASSERT_TRUE(reader.ReadUntil(any, std::chrono::seconds(20))) << "no event reached the dump";

            const std::vector<Bytes> channel = {
                {0x90, 60, 100},    {0x91, 64, 1}, {0xB0, 7, 90}, {0xB5, 10, 0},  {0xE0, 0x00, 0x40},
                {0xE3, 0x7F, 0x7F}, {0xC2, 5, 0},  {0xD4, 33, 0}, {0xA1, 64, 12}, {0x80, 60, 0},
            };
            for (auto m : channel) {
                port.OutputMidiEvent(m.data(), 0);
                m.resize(StatusDataLength(m[0]) + 1);
                expected.push_back(m);
            }
            Bytes sysex = {0xF0, 0x43, 0x10, 0x4C};
            for (int i = 0; i < 400; ++i) sysex.push_back(uint8_t(i % 128));
            sysex.push_back(0xF7);
            port.OutputSysex(sysex.data() + 1, sysex.size() - 1, true, 0);
            expected.push_back(sysex);
            // Everything so far has arrived before the detach, whose close cannot wait long for it.
            if (!reader.ReadUntil(
                    [&](auto& events) { return Probes(events) + expected.size() <= events.size(); },
                    std::chrono::seconds(20))) {
                std::printf("the messages before the detach did not all arrive:\n%s", reader.Text.c_str());
                outcome = ELost;
                return;
            }
            const uint8_t noteOff[3] = {0x81, 64, 0};
            expected.push_back({noteOff[0], noteOff[1], noteOff[2]}); // released on detach
            // Detaching releases the held note, restores volume and pan, resets and closes the device.
            // The close waits a second at most for the server to take what is queued; a loaded
            // machine may run no cycle that long, and then the detach's messages are dropped.
            const auto detach = Clock::now();
            port.SetActive(false);
            closeRanOut = Clock::now() - detach >= std::chrono::milliseconds(900);
        }
        // Then the controller restore of the last client, and the device reset.
        reader.ReadUntil(
            [&](auto& events) { return events.size() >= Probes(events) + expected.size() + 2 + 32; },
            std::chrono::seconds(20));
        dump.Stop(SIGINT);
        SetMidiOutBackend(nullptr);

        const auto& got = reader.Events;
        const size_t probes = Probes(got);
        if (got.size() < probes + expected.size() + 2) {
            expected.pop_back(); // the release went with the detach
            ASSERT_GE(got.size(), probes + expected.size()) << reader.Text;
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(got[probes + i], expected[i]) << "event " << i;
            std::printf("the detach's messages were dropped%s\n",
                        closeRanOut ? ": the server ran no cycle while the port closed" : "");
            outcome = closeRanOut ? ERanOut : EDropped;
            return;
        }
        outcome = EWhole;
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[probes + i], expected[i]) << "event " << i;
        std::vector<Bytes> tail(got.begin() + long(probes + expected.size()), got.end());
        EXPECT_EQ(tail[0], (Bytes{0xB0, 7, 100}));
        EXPECT_EQ(tail[1], (Bytes{0xB5, 10, 64}));
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        run("orvanel-dump" + std::to_string(attempt));
        if (HasFatalFailure() || outcome == EWhole) return;
        everyCloseRanOut &= outcome == ERanOut;
        everyRunLost &= outcome == ELost;
    }
    EXPECT_FALSE(everyRunLost) << "no run had the messages before the detach";
    EXPECT_TRUE(everyCloseRanOut || everyRunLost) << "no run had the detach's messages";
}
