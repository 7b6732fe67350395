// The sequencer clock in virtual time (PPQN 500 at the default tempo: one tick per millisecond).
#include "PlaybackFixture.h"

#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "tests/TempFolder.h"

namespace {

using Sequencer = PlaybackTest;

std::unique_ptr<TMidiData> TenSeconds() {
    return MakeSong(500,
                    {{}, {Note(0, 0, 60, 100), CC(100, 0, 7, 80), Prog(200, 0, 4), NoteOff(10000, 0, 60)}});
}

struct TEventLog {
    explicit TEventLog(TOrvanel& seq) : Seq(seq) {
        seq.OnStop = [this](TOrvanel&) {
            Events += "stop ";
            StopThread = std::this_thread::get_id();
        };
        seq.OnPlay = [this](TOrvanel&) { Events += "play "; };
        seq.OnPause = [this](TOrvanel&) { Events += "pause "; };
        seq.OnFastForward = [this](TOrvanel&) { Events += "ff "; };
    }
    ~TEventLog() { Seq.OnStop = Seq.OnPlay = Seq.OnPause = Seq.OnFastForward = nullptr; }
    TOrvanel& Seq;
    std::string Events;
    std::thread::id StopThread;
};

TEST_F(Sequencer, StateTableAndItsEvents) {
    TEventLog log(*Seq);
    Seq->SetPlay(true); // no track outputs yet
    EXPECT_EQ(log.Events, "stop ");
    EXPECT_EQ(Seq->State, psStopped);

    Load(TenSeconds());
    log.Events.clear();
    struct Step {
        const char* action;
        uint8_t state;
        const char* events;
    } steps[] = {
        {"play", psPlaying, "play "}, {"pause", psPaused, "pause "},  {"play", psPlaying, "play "},
        {"ff", psFastForward, "ff "}, {"pause", psPaused, "pause "},  {"ff", psFastForward, "ff "},
        {"play", psPlaying, "play "}, {"ff", psFastForward, "ff "},   {"unff", psStopped, "stop "},
        {"ff", psPlaying, "play "},   {"unplay", psStopped, "stop "},
    };
    for (const Step& s : steps) {
        log.Events.clear();
        std::string a = s.action;
        if (a == "play")
            Seq->SetPlay(true);
        else if (a == "unplay")
            Seq->SetPlay(false);
        else if (a == "pause")
            Seq->SetPaused(true);
        else if (a == "ff")
            Seq->SetFastForward(true);
        else
            Seq->SetFastForward(false);
        EXPECT_EQ(Seq->State, s.state) << a;
        EXPECT_EQ(log.Events, s.events) << a;
        EXPECT_EQ(Timer().ActiveTimers(), s.state == psStopped ? 0 : 1) << a;
    }

    // Paused: the timer runs, the clock does not move.
    Seq->SetPlay(true);
    Run(50);
    Seq->SetPaused(true);
    Run(100);
    EXPECT_EQ(Seq->Position(), 50);
    Seq->SetPlay(true);
    Run(10); // the first tick after the pause is a stall
    EXPECT_EQ(Seq->Position(), 50 + 1 + 9);
}

TEST_F(Sequencer, TempoPercentScalesTheClock) {
    for (double percent : {0.5, 1.0, 2.0}) {
        Load(TenSeconds());
        Seq->TempoPercent = percent;
        Seq->SetPlay(true);
        int ms = 0;
        while (Seq->State != psStopped && ms < 30000) {
            Run(1);
            ++ms;
        }
        EXPECT_NEAR(ms, 10000 / percent, 2) << percent;
    }
}

TEST_F(Sequencer, AStallAdvancesOnlyOnePeriod) {
    Load(TenSeconds());
    Seq->SetPlay(true);
    Run(100);
    Timer().Stall(200);
    EXPECT_EQ(Seq->Position(), 101);
    EXPECT_DOUBLE_EQ(Seq->Elapsed, 1);

    // Without the high-resolution counter the millisecond clock steps by 2.
    Seq->Stop();
    Timer().SetHighResolution(false);
    Seq->SetPlay(true);
    EXPECT_EQ(Seq->TimerResolution(), 2u);
    Run(20);
    EXPECT_EQ(Seq->Position(), 121);
}

TEST_F(Sequencer, ResumeAfterStopResendsNothingUnlessAskedTo) {
    Load(TenSeconds());
    Seq->SetPlay(true);
    Run(5000);
    Seq->Stop();
    EXPECT_EQ(Seq->ResumeTick, 5000);
    EXPECT_EQ(Controllers(120).size(), 16u); // a stop by the user silences
    Loop->Clear();
    Seq->SetPlay(true);
    EXPECT_EQ(Seq->Position(), 5000);
    EXPECT_TRUE(Controllers(7).empty());
    Run(10);
    EXPECT_EQ(Seq->Position(), 5010);
    Seq->Stop();

    Seq->ResumeTick = -1;
    Loop->Clear();
    Seq->SetPlay(true);
    EXPECT_EQ(Controllers(7), (std::vector<TMsg>{{0xB0, 7, 80}}));
    EXPECT_EQ(Sent([](const TMsg& m) { return m[0] == 0xC0; }).size(), 1u);
    EXPECT_TRUE(NoteOns().empty());
    EXPECT_EQ(Seq->Position(), 5010);
}

// A seek in any running state silences every channel, ends the sounding notes and leaves the state
// as it found it.
TEST_F(Sequencer, ASeekWhileRunningSilencesAndKeepsTheState) {
    Load(TenSeconds());
    for (uint8_t state : {psPlaying, psFastForward, psPaused}) {
        Seq->SetPlay(true);
        Run(10); // note 60 sounds
        if (state == psFastForward) Seq->SetFastForward(true);
        if (state == psPaused) Seq->SetPaused(true);
        Loop->Clear();
        Seq->SetPosition(3000);
        EXPECT_EQ(Seq->State, state);
        EXPECT_EQ(Controllers(123).size(), 16u);
        EXPECT_EQ(Controllers(120).size(), 16u);
        EXPECT_EQ(NoteOffs(), (std::vector<TMsg>{{0x80, 60, 0}}));
        Seq->Stop();
        Seq->Rewind();
        Seq->ResumeTick = -1;
    }
}

TEST_F(Sequencer, SeekWhileStoppedFiresNothing) {
    TEventLog log(*Seq);
    Load(TenSeconds());
    Seq->SetPosition(300);
    EXPECT_EQ(log.Events, "");
    EXPECT_EQ(Controllers(7).size(), 1u);
    EXPECT_TRUE(Controllers(123).empty());
    EXPECT_EQ(Seq->Time(), 300);
    int32_t bar, beat, tick;
    Seq->GetBarBeatTick(bar, beat, tick);
    EXPECT_EQ(beat, 0);
    EXPECT_EQ(tick, 300);
    EXPECT_EQ(Seq->GetTimeSignatureText(), "4/4");
}

TEST_F(Sequencer, TheEndOfASongWithoutLoopRingsOut) {
    TEventLog log(*Seq);
    Load(TenSeconds());
    Seq->SetPosition(9990);
    Seq->SetPlay(true);
    Run(20);
    EXPECT_EQ(Seq->State, psStopped);
    EXPECT_EQ(log.Events, "play stop ");
    EXPECT_TRUE(Controllers(120).empty());
    EXPECT_EQ(Controllers(123).size(), 16u);
    EXPECT_TRUE(Seq->GetFinished());
    EXPECT_EQ(Timer().ActiveTimers(), 0);
}

TEST_F(Sequencer, AnEndlessLoopAtTheEndAsksOnlyInRepeatOne) {
    MaxLoopCount = INT32_MAX;
    for (bool repeatOne : {false, true}) {
        TStandInMainWindow window(*Seq);
        Load(MakeSong(500, {{}, {CC(10, 0, 111, 0), Note(20, 0, 60, 100), NoteOff(30, 0, 60)}}));
        Seq->RepeatOne = repeatOne;
        Seq->SetPlay(true);
        Run(45);
        EXPECT_EQ(window.LoopQueries, repeatOne ? 1 : 0);
        EXPECT_EQ(Seq->State, repeatOne ? psPlaying : psStopped);
        Seq->Stop();
        LoopStartTick = -1;
        LoopStartTrack = -1;
    }
}

TEST_F(Sequencer, ASongLoadedFromAFilePlaysInTime) {
    // Format 1, 500 ticks a quarter; track 0 sets 250 ms a quarter: half a millisecond a tick.
    using smf::Cat, smf::EndOfTrackEvent;
    const smf::Bytes file = smf::Smf(1, 500,
                                     {smf::Track(Cat({smf::Tempo(0, 250000), EndOfTrackEvent})),
                                      smf::Track(Cat({{0x00, 0xC0, 0x05},
                                                      smf::NoteOn(100, 0, 0x3C, 0x50),
                                                      {100, 0x80, 0x3C, 0x00},
                                                      EndOfTrackEvent}))});
    TempFolder folder;
    std::string path = folder.Write("song.mid", file);
    auto song = std::make_unique<TMidiData>();
    song->SetFileName(path);
    song->SetActive(true);
    std::remove(path.c_str());
    ASSERT_EQ(song->GetTrackCount(), 2);
    Load(std::move(song));

    Seq->SetPlay(true);
    Run(50);
    EXPECT_EQ(Seq->Position(), 100);
    EXPECT_EQ(Sent([](const TMsg& m) { return m[0] == 0xC0; }), (std::vector<TMsg>{{0xC0, 5}}));
    EXPECT_TRUE(NoteOns().empty());
    Run(1);
    EXPECT_EQ(NoteOns(), (std::vector<TMsg>{{0x90, 0x3C, 0x50}}));
    Run(60);
    EXPECT_EQ(NoteOffs(), (std::vector<TMsg>{{0x80, 0x3C, 0}}));
    EXPECT_EQ(Seq->State, psStopped);
}

// The main window's jump back runs on its own thread while the timer thread waits for its answer:
// the seek must get the clock, and the song must really play from the loop start again.
TEST_F(Sequencer, LoopJumpWithTheMainWindowOnAnotherThread) {
    MaxLoopCount = 2;
    Load(MakeSong(500, {{},
                        {CC(10, 0, 116, 2), Note(20, 0, 60, 100), NoteOff(30, 0, 60), CC(40, 0, 117, 0),
                         Note(50, 0, 61, 100), NoteOff(60, 0, 61)}}));
    TMainWindowThread mainWindow(*Seq, 20);
    Seq->SetPlay(true);
    for (int ms = 0; ms < 300 && Seq->State != psStopped; ++ms) Run(1);
    mainWindow.Join();
    int plays = 0;
    for (auto& m : NoteOns()) plays += m[1] == 60;
    EXPECT_EQ(plays, 3);
    EXPECT_EQ(Seq->State, psStopped);
    // Three passes of 30 ms and the tail: no 750 ms time-out was waited out.
    EXPECT_LT(Timer().NowMicroseconds(), 200 * 1000);
}

// Texts handed to a main window on its own thread, which takes them while the timer thread refills
// the slots: every text arrives whole, in order, none twice.
TEST_F(Sequencer, TextHandOverToAnotherThread) {
    std::vector<TEv> texts;
    for (int i = 0; i < 400; ++i)
        texts.push_back(Text(10 + i / 4, 1, ("lyric number " + std::to_string(i)).c_str()));
    Load(MakeSong(500, {{}, texts}));
    Seq->TextDisplay = true;
    // Also between hand-overs, as a slow display would.
    TMainWindowThread mainWindow(*Seq, 5, [&](TStandInMainWindow& window) {
        for (auto& t : Seq->TakeTextSlots()) window.Texts.push_back(t.Text);
    });
    Seq->SetPlay(true);
    for (int ms = 0; ms < 200 && Seq->State != psStopped; ++ms) Run(1);
    mainWindow.Join();
    std::vector<std::string>& got = mainWindow.Window->Texts;
    ASSERT_FALSE(got.empty());
    int last = -1;
    for (const std::string& t : got) {
        ASSERT_EQ(t.rfind("lyric number ", 0), 0u) << t;
        int n = std::stoi(t.substr(13));
        EXPECT_GT(n, last);
        last = n;
    }
}

} // namespace
