// The seek bar and the tempo bar on a 4/4 song at 120 beats a minute (500 ms a beat).
#include <gtest/gtest.h>

#include "tests/SmfBytes.h"
#include "tests/player/LiveMidiForm.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TSeekTest : TLiveMidiTest {
    TSeekTest() {
        using namespace smf;
        // 40 beats of one held note, at 96 ticks a beat.
        SongFile = Dir.Write(
            "long.mid",
            Smf(0, 96,
                {Track(Cat({Tempo(0), NoteOn(0, 0, 60), NoteOn(96 * 40, 0, 60, 0), EndOfTrackEvent}))}));
    }
    ~TSeekTest() override {
        SendRTStartStop = false;
        LoopStartTick = 0;
    }
    TOrvanelfmMain& Loaded() {
        TOrvanelfmMain& form = Make();
        EXPECT_TRUE(form.OpenSong(SongFile));
        Loopback->Clear();
        return form;
    }
    void Release(TOrvanelfmMain& form, int ms) {
        form.ui->MyTrackBar1->SetPosition(ms);
        form.MyTrackBar1ChangeDetail(8);
    }
    std::string SongFile;
};

TEST_F(TSeekTest, AReleaseMovesToTheStartOfItsBeatAndADragOnlyPreviewsIt) {
    TOrvanelfmMain& form = Loaded();
    form.ui->MyTrackBar1->SetPosition(12345);
    form.MyTrackBar1ChangeDetail(5); // dragged
    EXPECT_EQ(form.ui->TimeDisplay->Time(), 12000u);
    EXPECT_EQ(form.Engine.Orvanel1.Position(), 0);
    form.MyTrackBar1ChangeDetail(8);
    EXPECT_EQ(form.Engine.Orvanel1.Time(), 12000);
    EXPECT_EQ(form.Engine.Orvanel1.Position(), 24 * 96);
    EXPECT_EQ(form.ui->PosDisplay1->Bar(), 6); // shown as bar 7, beat 1
    EXPECT_EQ(form.ui->PosDisplay1->Beat(), 0);
    EXPECT_EQ(form.ui->PosDisplay1->Tick(), 0);
    EXPECT_EQ(form.ui->MyTrackBar1->Position(), 12000);
    EXPECT_FALSE(UserSeeking);
}

TEST_F(TSeekTest, RepeatOneAndTheLoopCountAreKeptAndTheLoopStartFollows) {
    TOrvanelfmMain& form = Loaded();
    form.RepeatOne1Click();
    ASSERT_TRUE(form.ui->RepeatOne1->isChecked());
    LoopStartTick = 96 * 4;
    Release(form, 1000); // before the loop start: it will be met again
    EXPECT_EQ(LoopStartTick, -1);
    EXPECT_TRUE(form.ui->RepeatOne1->isChecked());
    EXPECT_TRUE(form.Engine.Orvanel1.RepeatOne);
    LoopStartTick = 96 * 4;
    Release(form, 5000);
    EXPECT_EQ(LoopStartTick, 96 * 4);
    Release(form, 0);
    EXPECT_EQ(form.Engine.Orvanel1.ResumeTick, -1);
}

TEST_F(TSeekTest, RealtimeStopAndStartGoAroundEverySeekOnAPort) {
    TOrvanelfmMain& form = Loaded();
    SendRTStartStop = true;
    Release(form, 3000);
    std::vector<Bytes> realtime;
    for (const Bytes& m : Sent())
        if (!m.empty() && (m[0] == 0xFC || m[0] == 0xFA)) realtime.push_back(m);
    EXPECT_EQ(realtime, (std::vector<Bytes>{{0xFC}, {0xFA}}));
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ(Sent().front(), Bytes{0xFC});
    EXPECT_EQ(Sent().back(), Bytes{0xFA});
}

TEST_F(TSeekTest, TheTempoBarSnapsToFivesAndSetsTheSpeedOnRelease) {
    TOrvanelfmMain& form = Loaded();
    TMyTrackBar* bar = form.ui->MyTrackBar2;
    bar->SetPosition(133);
    form.MyTrackBar2ChangeDetail(5);
    EXPECT_EQ(bar->Position(), 130);
    EXPECT_DOUBLE_EQ(form.Engine.Orvanel1.TempoPercent, 1.0);
    form.MyTrackBar2ChangeDetail(8);
    EXPECT_DOUBLE_EQ(form.Engine.Orvanel1.TempoPercent, 1.30);
}

} // namespace

namespace {

// The lyrics window's memos, failing when cleared: a seek that raises half-way.
struct TFailingMemos : TTXTform {
    void ClearMemos() override { throw Exception("memos"); }
    std::string Memo1Text() override { return {}; }
    void SetMemo1Text(const std::string&) override {}
    bool Memo1Centred() override { return true; }
    void SetMemo1Centred(bool) override {}
    void AddLyrics(const std::string&) override {}
    void AddOtherText(const std::string&) override {}
    std::string LyricsFontName() override { return {}; }
    void SetLyricsFontName(const std::string&) override {}
    void MoveWithForm() override {}
};

// A format-2 song loops for ever while its loop count is lifted: every way out of a seek puts
// it back, with Repeat One, UserSeeking and the realtime start.
TEST_F(TSeekTest, ASeekThatRaisesStillRestoresTheRepeatAndLoopState) {
    using namespace smf;
    const Bytes track = Track(Cat({Tempo(0), NoteOn(0, 0, 60), NoteOn(96 * 20, 0, 60, 0), EndOfTrackEvent}));
    const std::string song = Dir.Write("two.mid", Smf(2, 96, {track, track}));
    TOrvanelfmMain& form = Make();
    ASSERT_TRUE(form.OpenSong(song));
    form.RepeatOne1Click();
    MaxLoopCount = 3;
    SendRTStartStop = true;
    Loopback->Clear();
    TFailingMemos memos;
    TXTform = &memos;
    form.ui->MyTrackBar1->SetPosition(2000);
    EXPECT_THROW(form.MyTrackBar1ChangeDetail(8), Exception);
    TXTform = nullptr;
    EXPECT_EQ(MaxLoopCount, 3);
    EXPECT_TRUE(form.ui->RepeatOne1->isChecked());
    EXPECT_TRUE(form.Engine.Orvanel1.RepeatOne);
    EXPECT_FALSE(UserSeeking);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xFC}, {0xFA}}));
    MaxLoopCount = 1;
}

// The engine's messages and a position refresh due within a few ms share one wake-up; one due
// later waits for its own time.
TEST_F(TSeekTest, ADrainShortlyBeforeTheRefreshIsDueRefreshesThePosition) {
    TOrvanelfmMain& form = Loaded();
    form.StartPlayer();
    const QTimer& refresh = form.TransportState().tmrRefresh;
    ASSERT_TRUE(refresh.isActive());
    auto waitForRemaining = [&](auto holds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!holds(refresh.remainingTime()) && std::chrono::steady_clock::now() < deadline)
            form.Receiver.WaitMessage(1); // the window's timers do not run meanwhile
        return holds(refresh.remainingTime());
    };
    ASSERT_TRUE(waitForRemaining([](int ms) { return ms > TOrvanelfmMain::RefreshAlongMs; }));
    const uint32_t shown = form.ui->TimeDisplay->Time();
    form.DrainMessages();
    EXPECT_EQ(form.ui->TimeDisplay->Time(), shown) << "refreshed long before its time";

    ASSERT_TRUE(waitForRemaining([](int ms) { return ms <= TOrvanelfmMain::RefreshAlongMs; }));
    ASSERT_TRUE(form.Engine.Orvanel1.Time() > int(shown));
    form.DrainMessages();
    EXPECT_GT(form.ui->TimeDisplay->Time(), shown);
    EXPECT_GT(refresh.remainingTime(), TOrvanelfmMain::RefreshAlongMs)
        << "the next refresh is a whole interval on";
    form.StopPlayer();
}

} // namespace
