// The player's engine without a window: a song file opened, played against the virtual clock,
// paused, sought, stopped and reset, and played to its end, heard on a recording MIDI device;
// the reset's kinds, and the routing of the MIDI input and the network's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/PlayerEngine.h"
#include "core/ResetSysEx.h"
#include "platform/windows/MMTimer.h"
#include "tests/SmfBytes.h"
#include "tests/TempFolder.h"
#include "tests/playback/PlaybackFixture.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Three quarter notes 60, 62, 64 at 120 BPM, 96 ticks a quarter: heard at 0, 500 and 1000 ms.
smf::Bytes ThreeNotes() {
    smf::Bytes track = smf::Tempo(0);
    for (int key : {60, 62, 64}) {
        track = smf::Cat({track, smf::NoteOn(0, 0, key), smf::NoteOn(96, 0, key, 0)});
    }
    return smf::Smf(0, 96, {smf::Track(smf::Cat({track, smf::EndOfTrackEvent}))});
}

// What the window would be told, counted.
struct TCountedNotices : TEngineNotices {
    bool Shown = false;
    int Plays = 0, Stops = 0, Failures = 0, Resets = 0, LiveControls = 0, OverridesReleased = 0;
    bool WindowShown() override { return Shown; }
    void Orvanel1Play() override { ++Plays; }
    void Orvanel1Stop() override { ++Stops; }
    void StartFailed(const std::string&) override { ++Failures; }
    void ResetLiveControls(bool releaseOverrides) override {
        ++LiveControls;
        OverridesReleased += releaseOverrides;
    }
    void ResetDone() override { ++Resets; }
};

struct TPlayerEngineTest : ::testing::Test {
    TPlayerEngineTest() {
        ResetPlaybackGlobals();
        ResetType = rtGS;
        SysExDelay = 0;
        SysExLastDelay = 0;
        SetMidiOutBackend(Loop);
        Engine.Notices = &Notices;
        Engine.MOut1.SetPortId(0);
        Engine.MOut1.SetActive(true);
    }
    ~TPlayerEngineTest() override {
        Engine.Orvanel1.Stop();
        Engine.CloseSong();
        Engine.MOut1.SetActive(false);
        SetMidiOutBackend(nullptr);
        ResetPlaybackGlobals();
    }
    // Loaded and its outputs started, as the player opens a song; the device's record starts here.
    void Open(const smf::Bytes& song) {
        ASSERT_EQ(Engine.LoadSong(Dir.Write("song.mid", song), 0), "");
        Engine.StartSongOutputs(false);
        Engine.MeasureSongLength();
        Loop->Clear();
    }
    std::vector<int> KeysHeard() {
        std::vector<int> keys;
        for (const TBytes& m : Loop->Messages(0))
            if (m.size() == 3 && m[0] == 0x90 && m[2] > 0) keys.push_back(m[1]);
        return keys;
    }
    size_t Heard(const TBytes& message) {
        const auto all = Loop->Messages(0);
        return size_t(std::count(all.begin(), all.end(), message));
    }
    void Run(uint32_t ms) { Clock.Timer().Advance(ms); }

    TVirtualMMTimerScope Clock;
    std::shared_ptr<TLoopbackMidiOut> Loop =
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"});
    TempFolder Dir;
    std::vector<UINT> WindowMessages;
    TMessageReceiver Window{[this](const TMessage& m) {
        WindowMessages.push_back(m.Msg);
        return LRESULT(0);
    }};
    TCountedNotices Notices;
    TPlayerEngine Engine;
};

TEST_F(TPlayerEngineTest, ASongPlaysPausesSeeksStopsAndReachesItsEnd) {
    MainWindowHandle = Window.Handle();
    ASSERT_NO_FATAL_FAILURE(Open(ThreeNotes()));
    EXPECT_EQ(Engine.ResetCount, 1u) << "the loader's reset";
    EXPECT_EQ(std::lround(Engine.PositionProbe.Time), 1500);

    ASSERT_TRUE(Engine.StartPlayer(false));
    EXPECT_EQ(Notices.Plays, 1);
    Run(600);
    EXPECT_EQ(KeysHeard(), (std::vector<int>{60, 62}));

    // A pause keeps the position; nothing more is heard while the clock runs on.
    Engine.StopPlayer();
    Engine.Stop(false);
    EXPECT_EQ(Notices.Stops, 1);
    EXPECT_EQ(Engine.StopPosition, Engine.Orvanel1.Position());
    Run(2000);
    EXPECT_EQ(KeysHeard().size(), 2u);

    // Back to the start of the beat the time falls in, the second note's; repeat one is held off
    // for the seek only.
    Engine.Seek(700, true);
    EXPECT_EQ(Engine.Orvanel1.Position(), 96);
    EXPECT_TRUE(Engine.Orvanel1.RepeatOne);
    EXPECT_FALSE(UserSeeking);
    Engine.Orvanel1.RepeatOne = false;
    Loop->Clear();
    Window.ProcessMessages(); // the pause's stop told the window too
    WindowMessages.clear();
    ASSERT_TRUE(Engine.StartPlayer(false));
    Run(1100);
    EXPECT_EQ(KeysHeard(), (std::vector<int>{62, 64}));
    EXPECT_TRUE(Engine.SongFinished());
    Window.ProcessMessages();
    EXPECT_EQ(std::count(WindowMessages.begin(), WindowMessages.end(), UINT(WM_SONG_ENDED)), 1);

    // A start after the end plays the song again; the full stop rewinds and resets the output.
    ASSERT_TRUE(Engine.StartPlayer(false));
    Run(100);
    EXPECT_EQ(KeysHeard().back(), 60);
    Loop->Clear();
    Engine.StopPlayer();
    Engine.Stop(true);
    EXPECT_EQ(Engine.Orvanel1.Position(), 0);
    EXPECT_EQ(Engine.ResetCount, 2u);
    EXPECT_EQ(Heard(ResetSysExOf(rtGS)), 1u);
    for (uint8_t ch = 0; ch < 16; ++ch) EXPECT_EQ(Heard({uint8_t(0xB0 | ch), 121, 0}), 1u) << int(ch);
    MainWindowHandle = 0;
}

TEST_F(TPlayerEngineTest, RepeatingASongPlaysItAgainWithoutAReload) {
    ASSERT_NO_FATAL_FAILURE(Open(ThreeNotes()));
    ASSERT_TRUE(Engine.StartPlayer(false));
    Run(1600);
    ASSERT_TRUE(Engine.SongFinished());
    Engine.RepeatSong();
    EXPECT_FALSE(Engine.SongFinished());
    ASSERT_TRUE(Engine.StartPlayer(false));
    Run(1600);
    EXPECT_EQ(KeysHeard(), (std::vector<int>{60, 62, 64, 60, 62, 64}));
    EXPECT_EQ(Engine.ResetCount, 1u) << "only the load's reset";
}

TEST_F(TPlayerEngineTest, ASongThatCannotBeLoadedOrReachItsOutputDoesNotPlay) {
    EXPECT_NE(Engine.LoadSong(Dir.Write("broken.mid", std::string("MThd nonsense")), 0), "");
    EXPECT_FALSE(Engine.MidiData1.Active());
    EXPECT_FALSE(Engine.StartPlayer(false));

    Engine.MOut1.SetActive(false);
    Loop->SetFailOpen(0, true); // the device is taken by another program
    ASSERT_EQ(Engine.LoadSong(Dir.Write("song.mid", ThreeNotes()), 0), "");
    Engine.StartSongOutputs(false);
    EXPECT_FALSE(Engine.StartPlayer(false));
    EXPECT_EQ(Notices.Failures, 1);
    EXPECT_FALSE(Engine.Orvanel1.Play());
}

TEST_F(TPlayerEngineTest, TheResetIsAsThoroughAsItsSenderAsks) {
    ASSERT_NO_FATAL_FAILURE(Open(ThreeNotes()));
    struct TCase {
        TResetSender Sender;
        bool AllControllers, ReleasesOverrides;
    };
    for (const TCase& c : {TCase{TResetSender::Loader, false, false}, TCase{TResetSender::Form, true, false},
                           TCase{TResetSender::Button, true, true}}) {
        Engine.Orvanel1.Channels[3].ManualOverride[7] = true;
        Engine.Orvanel1.Channels[3].Controllers[7] = 20;
        Loop->Clear();
        Notices.LiveControls = Notices.Resets = 0;
        Engine.Reset(c.Sender);
        EXPECT_EQ(Heard(ResetSysExOf(rtGS)), 1u);
        EXPECT_EQ(Heard({0xB3, 101, DefaultControllerValues[101]}), 1u) << "the bend range, always";
        EXPECT_EQ(Heard({0xB3, 121, 0}), c.AllControllers ? 1u : 0u);
        EXPECT_EQ(Heard({0xB3, 7, DefaultControllerValues[7]}), c.AllControllers ? 1u : 0u);
        EXPECT_EQ(Notices.LiveControls, c.AllControllers ? 1 : 0);
        EXPECT_EQ(Engine.Orvanel1.Channels[3].ManualOverride[7].load(), !c.ReleasesOverrides);
        EXPECT_EQ(Notices.Resets, 1);
    }
    EXPECT_EQ(Engine.ResetCount, 1u) << "only RunReset counts";
}

TEST_F(TPlayerEngineTest, AResetResumesAPlayingSongAndRefusesOneStartedFromItsPump) {
    ASSERT_NO_FATAL_FAILURE(Open(ThreeNotes()));
    Notices.Resets = 0;
    Notices.Shown = true; // the reset's pause pumps the window's loop
    int pumps = 0;
    Engine.ProcessMessages = [&] {
        ++pumps;
        Engine.Reset(TResetSender::Button);
    };
    SysExDelay = 20;
    ASSERT_TRUE(Engine.StartPlayer(false));
    Run(100);
    Engine.Reset(TResetSender::Button);
    EXPECT_GT(pumps, 0);
    EXPECT_EQ(Notices.Resets, 1) << "the reset inside the pump is refused";
    EXPECT_FALSE(Engine.ResetRunning);
    EXPECT_TRUE(Engine.Orvanel1.Play());
    Loop->Clear();
    Run(1000);
    EXPECT_EQ(KeysHeard(), (std::vector<int>{62, 64}));
}

// The input is the player's own keyboard and goes through the strip when the controls affect it;
// the network brings another player's output, which only mute, solo and the scale change here.
TEST_F(TPlayerEngineTest, TheInputAndTheNetworkAreRoutedEachByItsOwnRules) {
    TOrvanel& seq = Engine.Orvanel1;
    seq.KeyMapChannels = 0xFFFF;
    seq.Transpose = 2;
    seq.Channels[1].Mute = true;
    seq.Channels[2].ManualOverride[129] = true; // the program is forced
    struct TCase {
        const char* What;
        TBytes Message;
        bool ControlsApply;
        std::optional<TBytes> Input, Net; // what goes out; none when left out
    };
    const std::vector<TCase> cases = {
        {"a note, controls apart", {0x90, 60, 100}, false, TBytes{0x90, 60, 100}, TBytes{0x90, 60, 100}},
        {"a note, transposed by the strip",
         {0x90, 60, 100},
         true,
         TBytes{0x90, 62, 100},
         TBytes{0x90, 60, 100}},
        {"a muted note, controls apart", {0x91, 60, 100}, false, TBytes{0x91, 60, 100}, std::nullopt},
        {"a muted note through the strip", {0x91, 60, 100}, true, std::nullopt, std::nullopt},
        {"a muted note off", {0x81, 60, 0}, false, TBytes{0x81, 60, 0}, TBytes{0x81, 60, 0}},
        {"a forced program", {0xC2, 5, 0}, true, std::nullopt, TBytes{0xC2, 5}},
        {"a forced program, controls apart", {0xC2, 5, 0}, false, TBytes{0xC2, 5}, TBytes{0xC2, 5}},
    };
    for (const TCase& c : cases) {
        for (bool net : {false, true}) {
            Loop->Clear();
            TBytes msg = c.Message;
            const bool sent = net ? Engine.RouteNetMessage(msg.data())
                                  : Engine.RouteInputMessage(msg.data(), c.ControlsApply);
            const std::optional<TBytes>& expected = net ? c.Net : c.Input;
            EXPECT_EQ(sent, expected.has_value()) << c.What << (net ? " (net)" : " (input)");
            const auto heard = Loop->Messages(0);
            if (expected)
                EXPECT_EQ(heard, std::vector<TBytes>{*expected}) << c.What << (net ? " (net)" : " (input)");
            else
                EXPECT_TRUE(heard.empty()) << c.What << (net ? " (net)" : " (input)");
        }
    }
    // Only the input counts what sounds (the strip's solo and mute release exactly those), and
    // its program change is the one the channel asked for too.
    seq.Channels[0].SoundingNotes[70] = 0;
    TBytes on{0x90, 70, 90};
    Engine.RouteNetMessage(on.data());
    EXPECT_EQ(seq.Channels[0].SoundingNotes[70], 0);
    on = {0x90, 70, 90};
    Engine.RouteInputMessage(on.data(), false);
    EXPECT_EQ(seq.Channels[0].SoundingNotes[70], 1);
    TBytes program{0xC0, 9, 0};
    Engine.RouteNetMessage(program.data());
    EXPECT_EQ(seq.Channels[0].Program, 9);
    EXPECT_NE(seq.Channels[0].RequestedProgram, 9);
    Engine.RouteInputMessage(program.data(), false);
    EXPECT_EQ(seq.Channels[0].RequestedProgram, 9);
}

} // namespace
