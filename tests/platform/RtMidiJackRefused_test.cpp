// A MIDI input on a JACK server that refuses new clients as it closes: jack_midiseq (an output to
// read from) on a dummy server of the test's own; the refusal is the test's own clients filling
// the server. Not in the ThreadSanitizer program, where libjack did not always survive the refusal.
// Skipped, with the reason, where JACK cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/winmm/MidiIn.h"
#include "tests/JackServer.h"
#include "tests/platform/JackMidiPeers.h"

using namespace jacktest;

// A loaded server refuses a client now and then; a full one always does. An input that closes then
// opens no client to ask whether its server runs, and its sink hears nothing afterwards, whether
// the port was closed or let go (libjack may take its server for gone after a refusal).
TEST(RtMidiOnJackRefused, AnInputClosedWhileTheServerRefusesClientsLeavesItsSinkAlone) {
    if (!OnPath("jack_midiseq")) GTEST_SKIP() << "JACK is not installed (jackd2: jack_midiseq)";
    TJackServer server;
    if (std::string why = server.Start(48000, 256); !why.empty()) GTEST_SKIP() << why;
    TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    auto inputs = CreateRtMidiInBackend(rmJack, "Orvanel");
    TChild seq; // two notes every cycle
    std::vector<std::string> names;
    const int in =
        StartListed(seq, {"jack_midiseq", "orvanel-seq", "256", "0", "60", "64", "128", "62", "64"}, false,
                    *inputs, "orvanel-seq:out", names);
    ASSERT_GE(in, 0);
    TCountingSink sink;
    auto port = inputs->Open(in, names, sink);
    ASSERT_NE(port, nullptr);
    const auto heard = Clock::now() + std::chrono::seconds(30);
    while (sink.Messages == 0 && Clock::now() < heard) watch.WaitCycles(1, std::chrono::seconds(1));
    ASSERT_GT(sink.Messages, 0);

    // Clients of the test's own until the server takes no more. No client opens after the refusal
    // until these are closed: libjack then takes its server for gone and frees them at that open.
    std::vector<jack_client_t*> fillers;
    while (fillers.size() < 1000) {
        jack_status_t status;
        jack_client_t* c = jack_client_open(("filler " + std::to_string(fillers.size())).c_str(),
                                            JackNoStartServer, &status);
        if (!c) break;
        fillers.push_back(c);
    }
    port.reset();
    const int after = sink.Messages;
    EXPECT_TRUE(watch.WaitCycles(50, std::chrono::seconds(30)));
    EXPECT_EQ(sink.Messages, after);
    for (jack_client_t* c : fillers) jack_client_close(c);
    EXPECT_LT(fillers.size(), 1000u) << "the server never refused a client";
}
