// Playback on the real timer while the main window, on its own thread, jumps loops and takes
// texts, and another thread turns every control the player offers during playback. Built and run
// under ThreadSanitizer by the test command: any race it reports fails the run.
#include "PlaybackFixture.h"

#include <chrono>

namespace {

class ConcurrentControls : public PlaybackTest {
protected:
    ConcurrentControls() : PlaybackTest(false) {}
};

// Two tracks of notes, controllers, programs, bends, texts and SysEx, with a loop in the middle.
std::unique_ptr<TMidiData> BusySong() {
    std::vector<TEv> one, two;
    one.push_back(CC(0, 0, 116, 100));
    for (uint32_t t = 1; t < 400; t += 4) {
        int ch = int(t / 4 % 16);
        one.push_back(Note(t, ch, 40 + int(t % 40), 90));
        one.push_back(CC(t + 1, ch, 7, int(t % 128)));
        one.push_back(NoteOff(t + 3, ch, 40 + int(t % 40)));
        two.push_back(Prog(t, ch, int(t % 128)));
        two.push_back(Bend(t + 1, ch, 0, int(t % 128)));
        two.push_back(Text(t + 2, 5, "la la"));
        if (t % 40 == 1) two.push_back(SysEx(t + 2, {0x43, 0x10, 0x4C, 0x06, 0x00, 0x00, 'H', 'i', 0xF7}));
    }
    one.push_back(CC(400, 0, 117, 0));
    one.push_back(NoteOff(60000, 0, 1));
    return MakeSong(500, {{}, one, two});
}

TEST_F(ConcurrentControls, EveryControlChangesWhileTheTimerPlays) {
    MaxLoopCount = INT32_MAX;
    Load(BusySong());
    Seq->TextDisplay = true;
    Seq->PostAllEvents = true;
    TMainWindowThread mainWindow(*Seq, 2, [&](TStandInMainWindow&) { Seq->TakeTextSlots(); });
    TMidiOutputPort strip; // the channel strip's and keyboard's own port on the same device
    strip.SetPortId(0);
    strip.SetActive(true);

    Seq->SetPlay(true);
    using namespace std::chrono;
    const auto start = steady_clock::now();
    uint32_t seen = 0;
    int seeks = 0;
    bool restarted = false;
    for (int round = 0;; ++round) {
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
        // Half a second of changes, and on until the loop's end was reached once (a loaded
        // machine may take longer).
        if (elapsed > 500 && (mainWindow.Window->LoopQueries > 0 || elapsed > 60000)) break;
        const uint8_t ch = uint8_t(round % 16);
        Seq->TempoPercent = 0.5 + (round % 4) * 0.5;
        Seq->KeyMapChannels = uint16_t(round * 7919);
        Seq->Transpose = int8_t(round % 5 - 2);
        Seq->SoloActive = round % 3 == 0;
        Seq->Channels[ch].Mute = round % 2 == 0;
        Seq->Channels[ch].Solo = round % 5 == 0;
        Seq->Channels[ch].ManualOverride[7] = round % 2 == 1;
        Seq->Channels[ch].ManualOverride[129] = round % 3 == 1;
        Seq->SelectedChannel = ch;
        Seq->PostAllEvents = round % 2 == 0;
        Seq->SendSysEx = round % 7 != 0;
        Seq->RepeatOne = round % 11 == 0;
        Song->GetTrack(2)->Muted = round % 13 == 0;
        auto keys = IdentityKeyMap;
        keys[40 + round % 40] = uint8_t(round % 128);
        Seq->SetKeyMap(keys);
        // What the channel strip and the displays read back.
        seen += Seq->Channels[ch].Program + Seq->Channels[ch].Controllers[7] + Seq->Channels[ch].PitchBend +
                Seq->Channels[ch].SoundingNotes[60] + uint32_t(Seq->ResumeTick) + uint32_t(Seq->Position());
        strip.NoteOn(ch, 60, 100);
        strip.NoteOff(ch, 60, 0);
        // Now and then a seek into the loop, close to its end; once a stop and a restart.
        if (elapsed < 500 && elapsed > 60 * (seeks + 1)) {
            Seq->SetPosition(300 + 20 * (seeks++ % 5));
        }
        if (elapsed > 250 && !restarted) {
            restarted = true;
            Seq->Stop();
            Seq->SetPlay(true);
        }
        std::this_thread::yield();
    }
    EXPECT_EQ(Seq->State, psPlaying); // no seek, stop or loop jump ended the song by itself
    Seq->Stop();
    mainWindow.Join();
    EXPECT_GT(mainWindow.Window->LoopQueries, 0);
    (void)seen;
}

} // namespace
