// MIDI ports on a JACK server that ends while they are open, or does not answer as they open:
// against Debian's jack_midi_dump (an input to send to) and jack_midiseq (an output to read from) on
// a dummy server of the test's own. Skipped, with the reason, where JACK cannot start.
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
#include "tests/JackMidiDump.h"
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
        std::vector<std::string> outNames, inNames;
        const int out = StartListed(dump, {"jack_midi_dump", "orvanel-dump"}, false, *outputs,
                                    "orvanel-dump:input", outNames);
        const int in = StartListed(seq, {"jack_midiseq", "orvanel-seq", "24000", "0", "60", "2000"}, false,
                                   *inputs, "orvanel-seq:out", inNames);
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
        const int outAgain = StartListed(dumpAgain, {"jack_midi_dump", "orvanel-dump"}, false, *outputs,
                                         "orvanel-dump:input", outNames);
        ASSERT_GE(outAgain, 0);
        auto again = outputs->Open(outAgain, outNames);
        ASSERT_NE(again, nullptr);
        again->Send(note, sizeof note, TMidiOutKind::Short);
    }
}

// Listings, as the settings windows and the device menus make them on the window's thread, and a
// port opened and closed now and then, while other clients join and leave the server: each answers
// within a second (a client closed beside their comings could wait for ever in libjack), and a
// peer that stays is in each list and opens each time.
TEST(RtMidiOnJack, ListingsWhileClientsJoinAndLeaveEachAnswerWithinASecond) {
    if (!OnPath("jack_midi_dump")) GTEST_SKIP() << "JACK is not installed (jackd2: jack_midi_dump)";
    TJackServer server;
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
    auto outputs = CreateRtMidiOutBackend(rmJack, "Orvanel");
    auto inputs = CreateRtMidiInBackend(rmJack, "Orvanel");
    TChild stays;
    std::vector<std::string> names;
    ASSERT_GE(StartListed(stays, {"jack_midi_dump", "orvanel-stays"}, false, *outputs, "orvanel-stays:input",
                          names),
              0);
    TJackWatch watch;
    ASSERT_TRUE(watch.Open());

    std::atomic<bool> done{false}, ended{false};
    std::atomic<int> rounds{0};
    std::thread comings([&] {
        for (TChild peer; !done && peer.Start({"jack_midi_dump", "orvanel-passes"}, false); ++rounds) {
            watch.WaitForPort("orvanel-passes:input", std::chrono::seconds(20));
            peer.Stop();
            peer.Wait();
        }
        ended = true;
    });
    double worst = 0;
    int listings = 0, missing = 0, unopened = 0;
    // A cycle apart, so that the listings go on beside the peers' comings and goings.
    for (; listings < 200 || (rounds < 10 && !ended); ++listings) {
        const auto asked = Clock::now();
        const auto listed = listings % 2 ? inputs->DeviceNames() : outputs->DeviceNames();
        const auto at = std::find(listed.begin(), listed.end(), "orvanel-stays:input");
        if (listings % 2 == 0 && at == listed.end()) ++missing;
        if (listings % 20 == 0 && at != listed.end() && !outputs->Open(int(at - listed.begin()), listed))
            ++unopened;
        worst = std::max(worst, std::chrono::duration<double>(Clock::now() - asked).count());
        watch.WaitCycles(1, std::chrono::seconds(10));
    }
    done = true;
    comings.join();
    std::printf("%d listings beside %d comings and goings, the slowest %.3f s\n", listings, rounds.load(),
                worst);
    EXPECT_GE(rounds, 10) << "jack_midi_dump did not start again";
    EXPECT_LT(worst, 1.0);
    EXPECT_EQ(missing, 0) << "of " << listings / 2 << " output listings";
    EXPECT_EQ(unopened, 0);
}

// Ports opened while their server does not answer (stopped here, as on a machine that gives it no
// time): each open returns without it, and the ports carry messages both ways once it answers.
TEST(RtMidiOnJack, PortsOpenedWhileTheServerIsStillWorkOnceItAnswers) {
    for (const char* tool : {"jack_midi_dump", "jack_midiseq"})
        if (!OnPath(tool)) GTEST_SKIP() << "JACK is not installed (jackd2: " << tool << ")";
    TJackServer server;
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
    auto outputs = CreateRtMidiOutBackend(rmJack, "Orvanel");
    auto inputs = CreateRtMidiInBackend(rmJack, "Orvanel");
    TChild dump, seq;
    std::vector<std::string> dumpArgs = {"jack_midi_dump", "orvanel-dump"};
    if (OnPath("stdbuf")) dumpArgs.insert(dumpArgs.begin(), {"stdbuf", "-oL"}); // line by line
    std::vector<std::string> outNames, inNames;
    const int out = StartListed(dump, dumpArgs, true, *outputs, "orvanel-dump:input", outNames);
    const int in = StartListed(seq, {"jack_midiseq", "orvanel-seq", "24000", "0", "60", "2000"}, false,
                               *inputs, "orvanel-seq:out", inNames);
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);

    server.Pause();
    std::unique_ptr<TMidiOutDevice> device;
    std::unique_ptr<TMidiInPort> port;
    TCountingSink sink;
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        device = outputs->Open(out, outNames);
        port = inputs->Open(in, inNames, sink);
        opened = true;
    });
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!opened && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool returned = opened;
    server.Resume();
    opener.join();
    ASSERT_TRUE(returned) << "an open waited for the server";
    ASSERT_NE(device, nullptr);
    ASSERT_NE(port, nullptr);

    TDumpReader reader(dump.Out);
    const uint8_t note[3] = {0x90, 60, 100};
    auto any = [](const std::vector<std::vector<uint8_t>>& events) { return !events.empty(); };
    for (int tries = 0; tries < 60 && !reader.ReadUntil(any, std::chrono::seconds(1)); ++tries)
        device->Send(note, sizeof note, TMidiOutKind::Short);
    EXPECT_FALSE(reader.Events.empty()) << "nothing sent reached the dump";
    const auto heard = Clock::now() + std::chrono::seconds(60);
    while (sink.Messages == 0 && Clock::now() < heard)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(sink.Messages, 0) << "the sequence did not reach the input";
}
