// Recording the sound card's input from a JACK client, as a user without the sound engine does,
// when the server ends in the middle: the real player stays, the recording ends with its file
// whole, and the user is told.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/capture/SoundCapture.h"
#include "tests/journeys/Journey.h"
#include "tests/journeys/WaveFile.h"

namespace {

using namespace std::chrono_literals;
using journey::Output;
using journey::ReadWave;
using journey::TWave;
using journey::WaitUntil;

// The ini file's form of a device identifier: the braced GUID text of its 16 bytes.
std::string GuidText(const TCaptureDeviceId& id) {
    char text[39];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  id[3], id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return text;
}

// The player without its engine, its capture on Debian's jack_simple_client (its sine, 0.2 of
// full scale), its MIDI going to jack_midi_dump.
class TJackCaptureJourney : public journey::TJourney {
protected:
    void SetUp() override {
        journey::TJourney::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {"jack_simple_client", "jack_midi_dump", "import"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(Sine.Start({"jack_simple_client", "sine"}, false));
        ASSERT_TRUE(Dump.Start({"jack_midi_dump"}, false));
        ASSERT_TRUE(Watch.WaitForPort("sine:output1", 20s));
        ASSERT_TRUE(Watch.WaitForPort("midi-monitor:input", 20s));
        // The device as the user picks it in the device settings: the sine client, at the server's
        // rate; its index and identifier from the same list.
        const std::vector<TCaptureDriver> drivers = CaptureDrivers();
        int index = -1;
        for (size_t i = 0; i < drivers.size(); ++i)
            if (drivers[i].Name == "JACK Audio Connection Kit: sine") index = int(i);
        ASSERT_GE(index, 0) << "the sine client is not among the capture devices";
        WriteIni("[Settings]\nUseBassMidi=0\nCapture port=" + std::to_string(index) + "\nCapture device=" +
                 GuidText(drivers[size_t(index)].Id) + "\nDsRecFreq=44100\nDsRecBps=16\n");
    }
    void TearDown() override {
        journey::TJourney::TearDown();
        Sine.Stop();
        Dump.Stop();
        Sine.Wait();
        Dump.Wait();
    }
    TChild Sine, Dump;
};

TEST_F(TJackCaptureJourney, TheServerEndingMidRecordingEndsTheFileWholeAndSaysSo) {
    ASSERT_TRUE(Launch()) << Log();
    ASSERT_TRUE(Watch.WaitForPort("Orvanel capture:in_1", 60s)) << "the capture did not start\n" << Log();
    Click(Places.Record);
    const std::string dialog = WaitForWindow("^Save As$");
    ASSERT_FALSE(dialog.empty()) << "no save dialog\n" << Log();
    const std::string file = Dir.File("input.wav");
    Key({"ctrl+a"}, dialog);
    EXPECT_EQ(RunProgram({"xdotool", "type", "--delay", "10", file}), 0);
    KeyHere({"Return"});
    ASSERT_TRUE(WaitUntil([&] { return Windows("^Save As$").empty(); }, 30s)) << "the dialog stayed";
    // A second of the server's time into the file, then the server ends as a session's end ends it.
    ASSERT_TRUE(Watch.WaitCycles(2 * 44100 / 512, 60s));
    Ear.Close();
    Watch.Close();
    Server.Stop();

    const std::string box = WaitForWindow("^Orvanel$", 60s);
    ASSERT_FALSE(box.empty()) << "the user was not told\n" << Log();
    EXPECT_TRUE(Running()) << Log();
    EXPECT_NE(Log().find("has stopped; the capture from it has ended"), std::string::npos) << Log();
    // The file is finished while the box asks for nothing: its lengths are those of what it holds.
    const TWave wave = ReadWave(file);
    EXPECT_EQ(size_t(wave.RiffSize) + 8, wave.FileSize);
    EXPECT_EQ(wave.DataSize, wave.Samples.size() * 2);
    int peak = 0;
    for (size_t i = 0; i < wave.Samples.size(); i += 2) peak = std::max(peak, std::abs(int(wave.Samples[i])));
    EXPECT_GE(wave.Samples.size(), 2u * 44100 / 2) << "less than half a second recorded";
    EXPECT_NEAR(peak, 6554, 700) << "the sine is not in the file";

    Key({"Return"}, box);
    ASSERT_TRUE(WaitUntil([&] { return Windows("^Orvanel$").empty(); }, 30s)) << "the box stayed";
    EXPECT_TRUE(Running()) << Log();
    Player.Stop(SIGTERM);
    EXPECT_EQ(Player.WaitUpTo(30s), 0) << Log();
}

} // namespace
