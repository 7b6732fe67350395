// Output ports against a MIDI client that is not ours: a JACK server on its dummy driver, started
// here, and jack_midi_dump reading what the port sends. Skipped, with the reason, where JACK
// cannot start.
#include <poll.h>
#include <unistd.h>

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

} // namespace

TEST(OutputPortsOnJack, MessagesArriveAtJackMidiDumpByteForByte) {
    if (!OnPath("jack_midi_dump")) GTEST_SKIP() << "JACK is not installed (jackd2: jack_midi_dump)";
    TJackServer server;
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;

    // stdbuf: the dump's output is a pipe here, and it must reach us line by line.
    TChild dump;
    std::vector<std::string> dumpArgs = {"jack_midi_dump", "orvanel-dump"};
    if (OnPath("stdbuf")) dumpArgs.insert(dumpArgs.begin(), {"stdbuf", "-oL"});
    ASSERT_TRUE(dump.Start(dumpArgs, true));
    TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    ASSERT_TRUE(watch.WaitForActivePort("orvanel-dump:input", std::chrono::seconds(20)));

    SetMidiOutBackend(CreateRtMidiOutBackend(rmJack, "Orvanel"));
    int device = -1;
    const uint32_t count = midiOutGetNumDevs();
    for (uint32_t i = 0; i < count; ++i) {
        MIDIOUTCAPS caps;
        if (midiOutGetDevCaps(int32_t(i), &caps) == MMSYSERR_NOERROR && caps.szPname == "orvanel-dump:input")
            device = int32_t(i);
    }
    ASSERT_GE(device, 0) << "the dump's input is not in the device list";

    UseBassMidi = 0;
    MultiPortActive = false;
    std::vector<Bytes> expected;
    {
        TMidiOutputPort port;
        port.SetPortId(device);
        port.SetActive(true);
        ASSERT_NE(port.GetHandle(), nullptr);
        // The open made the connection; it carries events from the next graph switch on.
        ASSERT_TRUE(watch.WaitCycles(3, std::chrono::seconds(20)));
        ASSERT_GT(jack_port_connected(jack_port_by_name(watch.Client(), "orvanel-dump:input")), 0)
            << "the open did not connect to the dump";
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
        const uint8_t noteOff[3] = {0x81, 64, 0};
        expected.push_back({noteOff[0], noteOff[1], noteOff[2]}); // released on detach
        // Detaching releases the held note, restores volume and pan, resets and closes the device.
        port.SetActive(false);
    }

    // Read until every expected event has arrived or the time is up.
    std::string text;
    std::vector<Bytes> got;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (got.size() < expected.size() + 2 + 32 && Clock::now() < deadline) {
        pollfd p{dump.Out, POLLIN, 0};
        int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (poll(&p, 1, std::max(left, 1)) <= 0) break;
        char buf[4096];
        ssize_t n = read(dump.Out, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
        got = ParseDump(text);
    }
    dump.Stop(SIGINT);
    SetMidiOutBackend(nullptr);

    ASSERT_GE(got.size(), expected.size()) << text;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "event " << i;
    // Then the controller restore of the last client, and the device reset.
    std::vector<Bytes> tail(got.begin() + long(expected.size()), got.end());
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[0], (Bytes{0xB0, 7, 100}));
    EXPECT_EQ(tail[1], (Bytes{0xB5, 10, 64}));
}
