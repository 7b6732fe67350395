// Recording the MIDI input into the debugger's own sequence, on the loopback input and the
// virtual clock.
#include <gtest/gtest.h>

#include <QSpinBox>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "core/SettingsStore.h"
#include "platform/loopback/Loopback.h"
#include "platform/windows/MMTimer.h"
#include "platform/windows/Registry.h"
#include "tests/JackServer.h"
#include "tests/dialogs/DebugTest.h"

struct TRecordTest : TDebugTest {
    TRecordTest() {
        SetMidiInBackend(Keys);
        Form->Engine.Min1.SetDeviceOpen(0, true);
        InputActive = true;
    }
    std::shared_ptr<TLoopbackMidiIn> Keys =
        std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys"});
};

TEST_F(TRecordTest, EachMessageLandsAtItsTickInItsChannelsTrack) {
    TVirtualMMTimerScope clock;
    // Opened again on this clock: the input's start and its device's are then one moment, where
    // on the real clock a busy machine can put a millisecond between them.
    Form->Engine.Min1.SetDeviceOpen(0, false);
    Form->Engine.Min1.SetDeviceOpen(0, true);
    for (bool sysEx : {false, true}) {
        SCOPED_TRACE(sysEx);
        Form->ui->SysExMidiIn1->setChecked(sysEx);
        TDebugForm& d = Shown();
        Services.Answers = {TBoxAnswer::Yes}; // the second recording overwrites the first
        Item(d, "AllNoteMessages1")->trigger();
        d.SpeedButton1->click();
        ASSERT_TRUE(d.RecordingRuns());
        EXPECT_EQ(d.windowTitle().toStdString(), "Event Debugger - Recorded data");
        EXPECT_EQ(d.ShownData(), nullptr); // nothing reads the tracks meanwhile
        d.Button1Click();                  // nor changes them
        clock.Timer().Advance(500);
        Keys->Feed(0, {0x99, 36, 100});
        Keys->Feed(0, {0x89, 36, 0}); // the same time stamp: after it
        Keys->Feed(0, {0xF8});        // real time: not recorded
        clock.Timer().Advance(1500);
        Keys->Feed(0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
        d.Timer1Timer();
        EXPECT_EQ(d.lbRecCount->text().toStdString(), sysEx ? "3" : "2");
        d.SpeedButton1->click();
        ASSERT_FALSE(d.RecordingRuns());
        EXPECT_FALSE(Form->Engine.Min1.Recording);

        ASSERT_EQ(d.ShownData(), &d.MidiData1);
        ASSERT_EQ(d.MidiData1.GetTrackCount(), 17);
        EXPECT_EQ(d.Label18->text().toStdString(), "17 Tracks");
        EXPECT_EQ(d.MidiData1.GetTrack(5)->GetTrackName(), "Track 5");
        EXPECT_EQ(d.MidiData1.GetTrack(0)->GetTrackName(), "Tempo Track");
        const auto drums = Events(*d.MidiData1.GetTrack(10));
        ASSERT_GE(drums.size(), 3u);
        EXPECT_EQ(drums[drums.size() - 3], "384:992464");
        EXPECT_EQ(drums[drums.size() - 2], "384:892400");
        const auto tempo = Events(*d.MidiData1.GetTrack(0));
        EXPECT_EQ(std::count(tempo.begin(), tempo.end(), "1536:F07E7F0901F7"), sysEx ? 1 : 0);
        // The recording names the player whose window made it.
        std::string recorded;
        for (char ch : "Recorded by " + Form->windowTitle().toStdString() + " from Quillmont")
            recorded += ByteToHex(uint8_t(ch));
        EXPECT_EQ(std::count_if(tempo.begin(), tempo.end(),
                                [&](const std::string& e) { return e.find(recorded) != std::string::npos; }),
                  1)
            << ::testing::PrintToString(tempo);
        // Marks and count are those of the recording, with the filter kept.
        d.UpDown1->setValue(10);
        EXPECT_EQ(d.Label19->text().toStdString(), "(Filtered: 2)");
        EXPECT_EQ(d.MidiGrid1->FilterMode, 6);
    }
    EXPECT_EQ(Services.Boxes.size(), 1u); // one overwrite question, for the second recording
}

TEST_F(TRecordTest, RecordWithTheInputOffWarnsAndStaysUp) {
    InputActive = false;
    TDebugForm& d = Shown();
    d.SpeedButton1->click();
    EXPECT_FALSE(d.SpeedButton1->isChecked());
    EXPECT_FALSE(d.RecordingRuns());
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(
        Services.Boxes[0].Text,
        "Midi Input is not active so capturing is not possible.\r\nActivate Midi Input in Device Settings.");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Warning);
}

TEST_F(TRecordTest, AFullTrackStopsTheRecordingAndSaysSo) {
    TDebugForm& d = Shown();
    d.MidiData1.Hooks.AvailablePhysicalMemory = [] { return uint64_t(0); }; // the smallest tracks
    d.SpeedButton1->click();
    int fed = 0;
    while (!Form->Engine.Min1.RecordFull && fed < 200000) {
        Keys->Feed(0, {0x90, 60, 1});
        ++fed;
    }
    ASSERT_TRUE(Form->Engine.Min1.RecordFull);
    EXPECT_TRUE(Services.Boxes.empty());
    d.Timer1Timer();
    EXPECT_FALSE(d.RecordingRuns());
    EXPECT_FALSE(d.SpeedButton1->isChecked());
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "A recording track is full: recording stopped with the events received so far.");
    // Every event counted is in the track.
    const auto events = Events(*d.MidiData1.GetTrack(1));
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.ends_with(":903C01"); }),
              Form->Engine.Min1.RecordedCount.load());
    EXPECT_EQ(d.lbRecCount->text().toInt(), Form->Engine.Min1.RecordedCount.load());
}

TEST_F(TRecordTest, ClosingWhileRecordingAsksAndThenStops) {
    TDebugForm& d = Shown();
    d.SpeedButton1->click();
    ASSERT_TRUE(d.RecordingRuns());
    Services.Answers = {TBoxAnswer::No};
    EXPECT_FALSE(d.close());
    EXPECT_TRUE(Form->Engine.Min1.Recording);
    Services.Answers = {TBoxAnswer::Yes};
    EXPECT_TRUE(d.close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frmDebug, nullptr);
    EXPECT_FALSE(Form->Engine.Min1.Recording);
}

TEST_F(TRecordTest, OpenFileWhileRecordingStopsTheRecordingFirst) {
    TDebugForm& d = Shown();
    d.SpeedButton1->click();
    Services.OpenAnswers.push_back({SaveSong("a.mid", {{Note(0, 0, 60, 1)}})});
    Services.Answers = {TBoxAnswer::Yes};
    d.Open1Click();
    EXPECT_FALSE(Form->Engine.Min1.Recording);
    EXPECT_FALSE(d.RecordingRuns());
    EXPECT_EQ(d.windowTitle().toStdString(), "Event Debugger - a.mid");
}

// A sender that is not ours: a JACK server on its dummy driver and Debian's jack_midiseq playing
// into the player's input; what it plays lands in the track of its channel.
TEST(DebugRecordingOnJack, AnOutsideSequencersNotesLandInTheirChannelsTrack) {
    if (!jacktest::OnPath("jack_midiseq")) GTEST_SKIP() << "JACK is not installed (jackd2: jack_midiseq)";
    jacktest::TJackServer server; // ended last, after every client
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
    jacktest::TChild seq;
    jacktest::TJackWatch watch;
    ASSERT_TRUE(jacktest::StartMidiseqLoop(seq, watch));
    SetMidiInBackend(CreateRtMidiInBackend(rmJack, "Orvanel"));
    int device = -1;
    for (uint32_t i = 0; i < midiInGetNumDevs(); ++i) {
        MIDIINCAPS caps;
        if (midiInGetDevCaps(int32_t(i), &caps) == MMSYSERR_NOERROR && caps.szPname == "orvanel-seq:out")
            device = int32_t(i);
    }
    ASSERT_GE(device, 0);

    struct TForm : TDebugTest {
        void TestBody() override {}
    } fixture; // after the server: its JACK client goes first
    TOrvanelfmMain& main = *fixture.Form;
    main.Engine.Min1.SetDeviceOpen(device, true);
    InputActive = true;
    TDebugForm& d = fixture.Shown();
    d.SpeedButton1->click();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (main.Engine.Min1.RecordedCount < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the peer's pace, not a result
    d.SpeedButton1->click();
    main.Engine.Min1.SetDeviceOpen(device, false);
    ASSERT_GE(main.Engine.Min1.RecordedCount.load(), 8);
    std::set<std::string> keys;
    for (const std::string& e : TDebugTest::Events(*d.MidiData1.GetTrack(1)))
        if (e.find(":90") != std::string::npos) keys.insert(e.substr(e.find(":90") + 3, 2));
    EXPECT_EQ(keys, (std::set<std::string>{"3C", "40"}));
    for (int track = 2; track <= 16; ++track) EXPECT_EQ(d.MidiData1.GetTrack(track)->Count, 2) << track;
}

// A stop signal that nobody can answer: the settings are stored, no question is asked, the
// recording is kept as a file, and the next start says where it is.
TEST_F(TRecordTest, AStopSignalKeepsTheRecordingAsAFileAndTheNextStartSaysWhere) {
    const std::string data = Dir.File("data");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    TDebugForm& d = Shown();
    d.SpeedButton1->click();
    ASSERT_TRUE(d.RecordingRuns());
    Keys->Feed(0, {0x90, 60, 100});
    Form->StopSignalReceived();
    EXPECT_TRUE(Services.Boxes.empty()) << Services.Boxes.front().Text;
    EXPECT_FALSE(d.RecordingRuns());
    {
        TRegistry reg(Services.RegistryStore());
        EXPECT_TRUE(reg.OpenKey(SettingsRegistryKey, false) && reg.ValueExists("EsctoQuit"));
    }
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(data + "/orvanel"))
        if (e.path().extension() == ".mid") kept.push_back(e.path().string());
    ASSERT_EQ(kept.size(), 1u);
    TMidiData song;
    song.SetFileName(kept[0]);
    song.SetActive(true);
    EXPECT_EQ(song.GetTrackCount(), 17);

    Form.reset();
    Form = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
    Form->show();
    ASSERT_TRUE(WaitFor([&] { return !Services.Boxes.empty(); }));
    EXPECT_NE(Services.Boxes[0].Text.find(kept[0]), std::string::npos);
    Services.Boxes.clear();
    Form.reset();
    Form = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
    Form->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Services.Boxes.empty()) << "said once";
    unsetenv("XDG_DATA_HOME");
}
