// MIDI ports on a JACK server that ends while they are open: against Debian's jack_midi_dump (an
// input to send to) and jack_midiseq (an output to read from) on a dummy server of the test's own.
// Skipped, with the reason, where JACK cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/winmm/MidiIn.h"
#include "platform/winmm/MidiOut.h"
#include "tests/JackServer.h"
#include "tests/platform/JackMidiPeers.h"

using namespace jacktest;

// The library frees the clients of a lost server at the next client's open: ports opened before
// the loss close after the server has come back (that open done) and after it has gone for good,
// without a crash and without waiting on the lost server; a port opens on the new server.
TEST(RtMidiOnJack, PortsOfALostServerCloseWhenItHasComeBackAndWhenItStaysAway) {
    for (const char* tool : {"jack_midi_dump", "jack_midiseq"})
        if (!OnPath(tool)) GTEST_SKIP() << "JACK is not installed (jackd2: " << tool << ")";
    TJackServer server;
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
    auto outputs = CreateRtMidiOutBackend(rmJack, "Orvanel");
    auto inputs = CreateRtMidiInBackend(rmJack, "Orvanel");
    const uint8_t note[3] = {0x90, 60, 100};

    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "the server comes back" : "the server stays away");
        TChild dump, seq;
        ASSERT_TRUE(dump.Start({"jack_midi_dump", "orvanel-dump"}, false));
        ASSERT_TRUE(seq.Start({"jack_midiseq", "orvanel-seq", "24000", "0", "60", "2000"}, false));
        std::vector<std::string> outNames, inNames;
        const int out = ListedIndex(*outputs, "orvanel-dump:input", outNames);
        const int in = ListedIndex(*inputs, "orvanel-seq:out", inNames);
        ASSERT_GE(out, 0);
        ASSERT_GE(in, 0);
        auto device = outputs->Open(out, outNames);
        TCountingSink sink;
        auto port = inputs->Open(in, inNames, sink);
        ASSERT_NE(device, nullptr);
        ASSERT_NE(port, nullptr);
        // The input is live: the sequence's notes arrive.
        const auto heard = Clock::now() + std::chrono::seconds(30);
        while (sink.Messages == 0 && Clock::now() < heard)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GT(sink.Messages, 0);

        server.Stop();
        if (comesBack) {
            ASSERT_EQ(server.Start(), "");
            outputs->DeviceNames(); // the first open after the loss
        }
        device->Send(note, sizeof note, TMidiOutKind::Short);
        device.reset();
        port.reset();
        if (!comesBack) continue;
        TChild dumpAgain;
        ASSERT_TRUE(dumpAgain.Start({"jack_midi_dump", "orvanel-dump"}, false));
        const int outAgain = ListedIndex(*outputs, "orvanel-dump:input", outNames);
        ASSERT_GE(outAgain, 0);
        auto again = outputs->Open(outAgain, outNames);
        ASSERT_NE(again, nullptr);
        again->Send(note, sizeof note, TMidiOutKind::Short);
    }
}
