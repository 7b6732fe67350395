// The event dispatcher, driven by the sequencer in virtual time (PPQN 500 at the default tempo:
// one tick per millisecond).
#include "PlaybackFixture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using Dispatch = PlaybackTest;

TEST_F(Dispatch, AnEventAtTheCurrentTickWaitsForTheNextStep) {
    Load(MakeSong(500, {{}, {Note(100, 0, 60, 90), NoteOff(300, 0, 60)}}));
    Seq->SetPlay(true);
    Run(100);
    EXPECT_EQ(Seq->Position(), 100);
    EXPECT_TRUE(NoteOns().empty());
    Run(1);
    EXPECT_EQ(NoteOns(), (std::vector<TMsg>{{0x90, 60, 90}}));
}

TEST_F(Dispatch, MidiClockOnEachTwentyFourthOfAQuarter) {
    SendRTStartStop = true;
    Load(MakeSong(480, {{}, {NoteOff(5000, 0, 1)}})); // 20 ticks a clock, 500 ms a quarter
    Seq->SetPlay(true);
    Run(1000); // two quarters: 48 clocks, the first at the first twenty-fourth
    EXPECT_EQ(Sent([](const TMsg& m) { return m == TMsg{0xF8}; }).size(), 48u);
    SendRTStartStop = false;
}

TEST_F(Dispatch, ChannelSchemes) {
    struct Case {
        int scheme;
        bool marker;
        std::vector<TMsg> expected;
    } cases[] = {
        {0, false, {{0x90, 1, 100}, {0x94, 2, 100}, {0x9A, 3, 100}, {0x9F, 4, 100}}},
        {1, false, {{0x90, 1, 100}, {0x94, 2, 100}}},
        {2, false, {{0x99, 4, 100}}},
        {3, false, {{0x90, 1, 100}, {0x94, 2, 100}, {0x9A, 3, 100}}},
        {4, false, {{0x90, 1, 100}, {0x94, 2, 100}, {0x9A, 3, 100}, {0x9F, 4, 100}}},
        {4, true, {{0x90, 1, 100}, {0x94, 2, 100}, {0x9A, 3, 100}}},
    };
    for (const Case& c : cases) {
        MSChannels = c.scheme;
        auto song = MakeSong(500, {{},
                                   {Note(10, 0, 1, 100), Note(11, 4, 2, 100), Note(12, 10, 3, 100),
                                    Note(13, 15, 4, 100), NoteOff(20, 4, 2)}});
        song->MSChannelMarker = c.marker;
        Load(std::move(song));
        Seq->SetPlay(true);
        Run(30);
        Seq->Stop();
        auto ons = NoteOns();
        EXPECT_EQ(ons, c.expected) << "scheme " << c.scheme;
        // Note-offs always pass: scheme 2 drops the note-on on channel 5 but not its note-off.
        auto offs = Sent([](const TMsg& m) { return m == TMsg{0x84, 2, 0}; });
        EXPECT_EQ(offs.size(), 1u) << "scheme " << c.scheme;
    }
}

TEST_F(Dispatch, SeekChasesTheNewestValueAndSendsNoNotes) {
    // Track 1 holds the newer volume and comes first; track 2's older one must not win.
    Load(MakeSong(500, {{},
                        {CC(50, 0, 7, 90), Prog(60, 0, 5), Note(70, 0, 60, 100)},
                        {CC(20, 0, 7, 30), Prog(10, 0, 9), Bend(30, 0, 0, 70)}}));
    Seq->State = psPaused; // a seek while playing or paused filters
    Seq->SetPosition(100);
    EXPECT_EQ(Controllers(7), (std::vector<TMsg>{{0xB0, 7, 90}}));
    EXPECT_EQ(Sent([](const TMsg& m) { return (m[0] & 0xF0) == 0xC0; }), (std::vector<TMsg>{{0xC0, 5}}));
    EXPECT_TRUE(NoteOns().empty());
    EXPECT_EQ(Seq->Channels[0].Controllers[7], 90);
    EXPECT_EQ(Seq->Channels[0].Program, 5);
    EXPECT_EQ(Seq->Channels[0].PitchBend, 70 * 128);

    // Stopped: everything passed over goes out, no all-notes-off.
    Seq->State = psStopped;
    Seq->Rewind();
    Loop->Clear();
    Seq->SetPosition(100);
    EXPECT_EQ(Controllers(7), (std::vector<TMsg>{{0xB0, 7, 90}, {0xB0, 7, 30}}));
    EXPECT_TRUE(Controllers(123).empty());
}

TEST_F(Dispatch, KeyMapTransposeAndCopiesOnTheWayOut) {
    Load(MakeSong(
        500,
        {{}, {Note(10, 15, 60, 100), Note(11, 0, 120, 100), Note(12, 0, 5, 100), Note(13, 0, 64, 100)}}));
    MSChannels = 0;
    Seq->KeyMapChannels = 0xFFFF;
    auto keys = IdentityKeyMap;
    keys[60] = 62;
    Seq->SetKeyMap(keys);
    Seq->Transpose = 12;
    Seq->SetPlay(true);
    Run(12);
    Seq->Transpose = -12;
    Run(10);
    // 60 maps to 62 + 12; 120 + 12 is out of range; 5 - 12 wraps below 0; 64 - 12 plays.
    EXPECT_EQ(NoteOns(), (std::vector<TMsg>{{0x9F, 74, 100}, {0x90, 52, 100}}));
    // The song's own events are unchanged.
    const TMidiEventData* e = Song->GetTrack(1)->GetEvent(0);
    EXPECT_EQ(e->Event.Status, 0x9F);
    EXPECT_EQ(e->Event.Data1, 60);

    MSChannels = 2;
    Seq->Stop();
    Seq->Rewind();
    Seq->Transpose = 0;
    Seq->KeyMapChannels = 0;
    Seq->ResumeTick = -1;
    Loop->Clear();
    Seq->SetPlay(true);
    Run(20);
    EXPECT_EQ(NoteOns().at(0), (TMsg{0x99, 60, 100}));
    EXPECT_EQ(Song->GetTrack(1)->GetEvent(0)->Event.Status, 0x9F);
}

TEST_F(Dispatch, MuteAttenuationAndSoloAndForcedItems) {
    Load(MakeSong(500, {{},
                        {Note(10, 0, 60, 100), Note(11, 0, 61, 1), Note(12, 1, 62, 100), CC(13, 1, 7, 50),
                         Prog(14, 1, 3), CC(15, 1, 121, 0), Bend(16, 1, 0, 1)},
                        {NoteOff(500, 2, 1)}})); // keeps the song from ending
    MuteAttenuate = true;
    Seq->Channels[0].Mute = true;
    Seq->SoloActive = true;
    Seq->Channels[1].Solo = true;
    Seq->Channels[1].ManualOverride[7] = true;
    Seq->Channels[1].ManualOverride[129] = true;
    Seq->Channels[1].ManualOverride[64] = true;
    Seq->Channels[1].ManualOverride[128] = true;
    Seq->SetPlay(true);
    Run(20);
    EXPECT_EQ(Sent([](const TMsg& m) { return (m[0] & 0xE0) == 0x80; }),
              (std::vector<TMsg>{{0x90, 60, 40}, {0x90, 61, 0}, {0x91, 62, 100}}));
    EXPECT_TRUE(Controllers(7).empty());
    EXPECT_TRUE(Controllers(121).empty());
    EXPECT_TRUE(Sent([](const TMsg& m) { return m[0] == 0xC1 || m[0] == 0xE1; }).empty());
}

TEST_F(Dispatch, MutingDoesNotHangNotesNorReplayTheBacklog) {
    Load(MakeSong(500,
                  {{},
                   {Note(10, 0, 60, 100), NoteOff(30, 0, 60), Note(40, 0, 62, 100), CC(45, 0, 7, 10),
                    NoteOff(50, 0, 62), Note(70, 0, 64, 100), NoteOff(80, 0, 64)},
                   {Note(10, 1, 70, 100), NoteOff(30, 1, 70), Note(90, 1, 71, 100), NoteOff(95, 1, 71)}}));
    Seq->SetPlay(true);
    Run(20);
    Song->GetTrack(1)->Muted = true; // track mute while 60 sounds
    Seq->Channels[1].Mute = true;    // channel mute while 70 sounds
    Run(40);
    EXPECT_EQ(NoteOffs(), (std::vector<TMsg>{{0x80, 60, 0}, {0x81, 70, 0}}));
    Song->GetTrack(1)->Muted = false;
    Seq->Channels[1].Mute = false;
    Loop->Clear();
    Run(50);
    // Nothing skipped while muted comes out late: no 62, no volume 10.
    EXPECT_EQ(NoteOns(), (std::vector<TMsg>{{0x90, 64, 100}, {0x91, 71, 100}}));
    EXPECT_TRUE(Controllers(7).empty());
}

TEST_F(Dispatch, AMutedTrackDoesNotKeepTheSongFromEnding) {
    Load(MakeSong(
        500, {{}, {Note(10, 0, 60, 100), NoteOff(20, 0, 60)}, {Note(10, 1, 60, 100), NoteOff(5000, 1, 60)}}));
    Song->GetTrack(2)->Muted = true;
    Seq->SetPlay(true);
    Run(30);
    EXPECT_EQ(Seq->State, psStopped);
}

// A step with nothing due passes no track, until the earliest event a whole pass saw: whatever
// changes what is due meanwhile must still be heard at its time.
TEST_F(Dispatch, WhatChangesWhileNothingIsDueGoesOutAtItsTime) {
    auto insertNote = [](TMidiTrackStream& track, uint32_t time, int key) {
        TEventData on{};
        on.Status = 0x90;
        on.Data1 = uint8_t(key);
        on.Data2 = 100;
        return int(track.InsertEvent(time, on, 0, false, LastOfTime) - track.Events());
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        int key;
        int32_t due;
    } cases[] = {
        {"an edit while playing",
         [&] {
             Seq->EditTrack(*Song->GetTrack(1),
                            [&](int next) { return insertNote(*Song->GetTrack(1), 50, 64) < next ? 1 : 0; });
         },
         64, 50},
        {"outputs rebuilt around an edit",
         [&] {
             Outputs.SetActive(false);
             insertNote(*Song->GetTrack(1), 50, 64);
             Outputs.SetActive(true);
         },
         64, 50},
        {"a seek back", [&] { Seq->SetPosition(5); }, 60, 10},
    };
    for (const Case& c : cases) {
        Load(MakeSong(500, {{}, {Note(10, 0, 60, 100), NoteOff(15, 0, 60), Note(1000, 0, 62, 100)}}));
        Seq->SetPlay(true);
        Run(20);
        c.change();
        Loop->Clear();
        Run(uint32_t(c.due - Seq->Position()));
        EXPECT_TRUE(NoteOns().empty()) << c.name;
        Run(1);
        EXPECT_EQ(NoteOns(), (std::vector<TMsg>{{0x90, uint8_t(c.key), 100}})) << c.name;
        Seq->Stop();
    }
}

// Nothing due for a long while, yet the song ends on the next step once no sounding track is left.
TEST_F(Dispatch, TheSongEndsAtOnceWhenItsLastSoundingTrackStops) {
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"muted", [&] { Song->GetTrack(1)->Muted = true; }},
        {"end of track ignored", [&] { IgnoreEndofTrack = true; }},
    };
    for (const Case& c : cases) {
        IgnoreEndofTrack = false; // the track plays on to its end of track
        Load(MakeSong(500, {{}, {Note(10, 0, 60, 100), NoteOff(20, 0, 60), EndOfTrack(1000)}}));
        Seq->SetPlay(true);
        Run(30);
        ASSERT_EQ(Seq->State, psPlaying) << c.name;
        c.change();
        Run(1);
        EXPECT_EQ(Seq->State, psStopped) << c.name;
    }
}

TEST_F(Dispatch, DisplayNoticesOfDispatchedEvents) {
    TStandInMainWindow window(*Seq);
    Load(MakeSong(500, {{},
                        {Note(10, 0, 60, 100), Note(11, 0, 60, 0), CC(12, 0, 7, 90), CC(13, 0, 123, 0),
                         CC(14, 3, 7, 80)},
                        {NoteOff(500, 2, 1)}}));
    Seq->PostAllEvents = true;
    Seq->SelectedChannel = 3;
    Seq->SetPlay(true);
    Run(20);
    window.Receiver.ProcessMessages();
    using E = std::pair<WPARAM, LPARAM>;
    EXPECT_EQ(window.MidiEvents,
              (std::vector<E>{{100 * 256 + 60, 0x90}, {60, 0x80}, {123, 0xB0}, {80 * 256 + 7, 0xB3}}));

    // With network output every channel event is posted.
    window.MidiEvents.clear();
    Seq->PostAllEvents = false;
    NetSend = true;
    Seq->Stop();
    Seq->Rewind();
    Seq->ResumeTick = -1;
    Seq->SetPlay(true);
    Run(20);
    NetSend = false;
    window.Receiver.ProcessMessages();
    EXPECT_EQ(window.MidiEvents.size(), 5u);
}

// The main window drains its queue on a thread of its own: the display notices wake it once a
// frame, each in its place; the network's each at once; a stop leaves none waiting.
TEST_F(Dispatch, DisplayNoticesWakeTheWindowOnceAFrame) {
    TStandInMainWindow window(*Seq);
    std::thread([&] { window.Receiver.SetOwnerThread(); }).join();
    std::vector<uint32_t> wakes; // the virtual time of each
    window.Receiver.SetWakeUp([&] { wakes.push_back(timeGetTime()); });
    const uint32_t start = timeGetTime();
    auto since = [&] {
        std::vector<uint32_t> at;
        for (uint32_t t : std::exchange(wakes, {})) at.push_back(t - start);
        return at;
    };
    Load(MakeSong(500, {{},
                        {Note(10, 0, 60, 100), Note(12, 0, 62, 100), NoteOff(14, 0, 60), NoteOff(100, 0, 62),
                         Note(200, 0, 64, 100), NoteOff(300, 0, 64), NoteOff(5000, 0, 1)}}));
    Seq->PostAllEvents = true;
    Seq->SetPlay(true);
    Run(60);
    EXPECT_EQ(since(), (std::vector<uint32_t>{11 + TOrvanel::DisplayFrameMs})); // sent at 11 ms
    EXPECT_EQ(window.Receiver.ProcessMessages(), 3);
    Run(140); // the note-off at 100 ms alone
    EXPECT_EQ(since(), (std::vector<uint32_t>{101 + TOrvanel::DisplayFrameMs}));
    window.Receiver.ProcessMessages();
    Run(5); // the note at 200 ms waits for its frame, and the stop ends the wait
    Seq->Stop();
    EXPECT_EQ(since(), (std::vector<uint32_t>{205}));
    window.Receiver.ProcessMessages();

    NetSend = true;
    Seq->SetPlay(true);
    Run(100);
    NetSend = false;
    EXPECT_EQ(since(), (std::vector<uint32_t>{301}));
    Seq->Stop();
    window.Receiver.ProcessMessages();
    using E = std::pair<WPARAM, LPARAM>;
    EXPECT_EQ(window.MidiEvents, (std::vector<E>{{100 * 256 + 60, 0x90},
                                                 {100 * 256 + 62, 0x90},
                                                 {60, 0x80},
                                                 {62, 0x80},
                                                 {100 * 256 + 64, 0x90},
                                                 {64, 0x80}}));
}

TEST_F(Dispatch, TextSlotsAreHandedOverAndRefilled) {
    TStandInMainWindow window(*Seq);
    Seq->TextDisplay = true;
    std::vector<TEv> texts;
    for (int i = 0; i < 10; ++i)
        texts.push_back(Text(10 + i, 1 + i % 5, ("text" + std::to_string(i)).c_str()));
    texts.push_back(Meta(30, 1)); // no data: stored nowhere
    Load(MakeSong(500, {{}, texts}));
    Seq->SetPlay(true);
    Run(40);
    EXPECT_EQ(window.TextHandOvers, 10);
    ASSERT_EQ(window.Texts.size(), 10u);
    EXPECT_EQ(window.Texts[9], "text9");

    // A main window that does not take them: the eight slots keep their texts, the ninth and
    // tenth find none free and are lost, each still with its hand-over.
    window.TakeTexts = false;
    window.TextHandOvers = 0;
    Seq->Stop();
    Seq->Rewind();
    Seq->ResumeTick = -1;
    Seq->SetPlay(true);
    Run(15);
    EXPECT_EQ(window.TextHandOvers, 5);
    Run(25);
    EXPECT_EQ(window.TextHandOvers, 11); // the empty text too: it found no free slot
    // An edit of an event in place (the event debugger's) does not reach a text already handed
    // over: the slot holds a copy.
    TMidiTrackStream* track = Song->GetTrack(1);
    for (int i = 0; i < track->Count; ++i)
        if (track->Events()[i].Event.Status == 0xFF && track->Events()[i].Len > 1)
            std::fill_n(track->Events()[i].Event.Data() + 1, track->Events()[i].Len - 1, uint8_t('#'));
    std::vector<TSlotText> held = Seq->TakeTextSlots();
    ASSERT_EQ(held.size(), 8u);
    EXPECT_EQ(held[7].Text, "text7");
    EXPECT_EQ(held[0].Text, "text0");
    EXPECT_EQ(held[4].MetaType, 5);
    EXPECT_EQ(held[4].Track, 1);
}

// Eight texts at one tick fill every slot while the main window, on its own thread, answers each
// hand-over first and takes the texts only after the dispatcher has gone on: none is lost.
TEST_F(Dispatch, TextsAnsweredBeforeTheyAreTakenAreKept) {
    std::vector<TEv> texts;
    for (int i = 0; i < 8; ++i) texts.push_back(Text(10, 1, ("text" + std::to_string(i)).c_str()));
    Load(MakeSong(500, {{}, texts, {NoteOff(500, 0, 1)}}));
    Seq->TextDisplay = true;
    std::mutex lock;
    std::condition_variable changed;
    bool stepDone = false;
    TMainWindowThread mainWindow(*Seq, 5);
    mainWindow.Window->AfterReply = [&] {
        std::unique_lock l(lock);
        changed.wait_for(l, std::chrono::seconds(10), [&] { return stepDone; });
    };
    Seq->SetPlay(true);
    Run(11); // the eight hand-overs after the first time out while the window waits
    {
        std::lock_guard l(lock);
        stepDone = true;
    }
    changed.notify_all();
    mainWindow.Join(); // after the handler has taken what it found
    // Whether or not the window got to its first hand-over in time, every text is somewhere.
    EXPECT_EQ(mainWindow.Window->Texts.size() + Seq->TakeTextSlots().size(), 8u);
}

TEST_F(Dispatch, SysExIsSentWithItsDisplayText) {
    TStandInMainWindow window(*Seq);
    Seq->TextDisplay = true;
    Load(MakeSong(500, {{},
                        {SysEx(10, {0x43, 0x10, 0x4C, 0x06, 0x00, 0x02, 'H', 'i', 0xF7}),
                         SysEx(11, {0x41, 0x10, 0x16, 0x12, 0x20, 0x00, 0x00, 'M', 'T', 0x55, 0xF7}),
                         SysEx(12, {0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00, 'G', 'S', '!', 0x66, 0xF7}),
                         SysEx(13, {0x7E, 0x7F, 0x09, 0x01, 0xF7})}}));
    Seq->SetPlay(true);
    Run(20);
    EXPECT_EQ(window.DisplayTexts,
              (std::vector<std::pair<WPARAM, std::string>>{{0x60002, "Hi"}, {7, "MT"}, {0x80003, "GS!"}}));
    EXPECT_EQ(window.SysExRefreshes, 4);
    auto sysex = Sent([](const TMsg& m) { return m[0] == 0xF0; });
    ASSERT_EQ(sysex.size(), 4u);
    EXPECT_EQ(sysex[3], (TMsg{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
}

// A seek sends the song's SysEx only when the song holds part SysEx or the option asks for it;
// SendSysEx off keeps every SysEx back. An escape goes out as its bytes stand, with no F0 added.
TEST_F(Dispatch, SysExDuringASeekOnlyWhenTheSongOrTheOptionAsks) {
    struct Case {
        bool partSysEx, chaseSysEx, sendSysEx;
        size_t onSeek, onPlay;
    } cases[] = {{.partSysEx = false, .chaseSysEx = false, .sendSysEx = true, .onSeek = 0, .onPlay = 2},
                 {.partSysEx = true, .chaseSysEx = false, .sendSysEx = true, .onSeek = 2, .onPlay = 2},
                 {.partSysEx = false, .chaseSysEx = true, .sendSysEx = true, .onSeek = 2, .onPlay = 2},
                 {.partSysEx = true, .chaseSysEx = true, .sendSysEx = false, .onSeek = 0, .onPlay = 0}};
    const TMsg xg = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x07, 0x00, 0xF7};
    for (const Case& c : cases) {
        ChaseSysEx = c.chaseSysEx;
        auto song =
            MakeSong(500, {{}, {SysEx(10, TMsg(xg.begin() + 1, xg.end())), {11, [&] {
                                                                                TMsg e = xg;
                                                                                e.insert(e.begin(), 0xF7);
                                                                                return e;
                                                                            }()}}});
        song->PartSysEx = c.partSysEx;
        Load(std::move(song));
        Seq->SendSysEx = c.sendSysEx;
        auto sysex = [&] { return Sent([](const TMsg& m) { return m[0] == 0xF0; }); };
        Seq->SetPosition(20);
        EXPECT_EQ(sysex().size(), c.onSeek) << c.partSysEx << c.chaseSysEx << c.sendSysEx;
        Seq->Rewind();
        Loop->Clear();
        Seq->SetPlay(true);
        Run(20);
        auto played = sysex();
        EXPECT_EQ(played.size(), c.onPlay) << c.partSysEx << c.chaseSysEx << c.sendSysEx;
        for (const TMsg& m : played) EXPECT_EQ(m, xg);
        Seq->Stop();
        Seq->Rewind();
    }
    ChaseSysEx = false;
}

// A port meta moves its track to a MIDI port only in multi-port mode (the low two bits count).
TEST_F(Dispatch, APortMetaChoosesTheCableOnlyInMultiPortMode) {
    for (bool multiPort : {true, false}) {
        MultiPortActive = multiPort;
        Load(MakeSong(500, {{}, {Meta(1, 0x21, {5}), Note(10, 0, 60, 100)}, {NoteOff(500, 0, 1)}}));
        Seq->SetPlay(true);
        Run(20);
        EXPECT_EQ(Song->GetTrack(1)->Port, multiPort ? 1 : 0);
        auto sent = Sent([](const TMsg& m) { return m[0] == 0xF5 || m[0] == 0x90; });
        if (multiPort)
            EXPECT_EQ(sent, (std::vector<TMsg>{{0xF5, 2}, {0xF5, 2, 0}, {0x90, 60, 100}}));
        else
            EXPECT_EQ(sent, (std::vector<TMsg>{{0x90, 60, 100}}));
        Seq->Stop();
    }
}

// ---- Loops -------------------------------------------------------------------------------------

struct LoopCase {
    const char* name;
    std::vector<TEv> events; // on track 1; note 60 marks each pass of the section
    int maxLoopCount;
    int plays;
    int queries;
    std::vector<TEv> other = {}; // on track 2
    int format = 1;
};

class Loops : public PlaybackTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(Loops, SectionPlaysAsCounted) {
    const LoopCase& c = GetParam();
    MaxLoopCount = c.maxLoopCount;
    TStandInMainWindow window(*Seq);
    auto song = MakeSong(500, {{}, c.events, c.other});
    song->Header[1] = uint8_t(c.format);
    Load(std::move(song));
    Seq->SetPlay(true);
    Run(2000);
    int plays = 0;
    for (auto& m : NoteOns()) plays += m[1] == 60;
    EXPECT_EQ(plays, c.plays);
    EXPECT_EQ(window.LoopQueries, c.queries);
    EXPECT_EQ(Seq->State, psStopped);
}

std::vector<TEv> Section(TEv start, TEv end) {
    return {start, Note(20, 0, 60, 100), NoteOff(30, 0, 60), end, Note(50, 0, 61, 100), NoteOff(60, 0, 61)};
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, Loops,
    ::testing::Values(LoopCase{.name = "count3",
                               .events = Section(CC(10, 0, 116, 3), CC(40, 0, 117, 0)),
                               .maxLoopCount = 127,
                               .plays = 4,
                               .queries = 3},
                      LoopCase{.name = "count0TakesMax",
                               .events = Section(CC(10, 0, 116, 0), CC(40, 0, 117, 127)),
                               .maxLoopCount = 5,
                               .plays = 6,
                               .queries = 5},
                      LoopCase{.name = "maxOnePlaysTwice",
                               .events = Section(CC(10, 0, 111, 0), CC(40, 0, 4, 0)),
                               .maxLoopCount = 1,
                               .plays = 2,
                               .queries = 1},
                      LoopCase{.name = "markers",
                               .events = Section(Text(10, 6, "loopStart"), Text(40, 6, "loopEnd")),
                               .maxLoopCount = 2,
                               .plays = 3,
                               .queries = 2},
                      LoopCase{.name = "otherCaseIsNoMarker",
                               .events = Section(Text(10, 6, "LoopStart"), Text(40, 6, "loopEnd")),
                               .maxLoopCount = 2,
                               .plays = 1,
                               .queries = 0},
                      LoopCase{.name = "trailingTextIsNoMarker",
                               .events = Section(Text(10, 6, "loopStart now"), Text(40, 6, "loopEnd")),
                               .maxLoopCount = 2,
                               .plays = 1,
                               .queries = 0},
                      // The loop belongs to its track: a later loop start on another track is no
                      // new loop, until a format-2 song's loop end lets any track start one.
                      LoopCase{.name = "loopStartOnAnotherTrackIsSkipped",
                               .events = Section(CC(10, 0, 116, 2), CC(40, 0, 117, 0)),
                               .maxLoopCount = 127,
                               .plays = 3,
                               .queries = 2,
                               .other = {CC(25, 1, 116, 1)}},
                      LoopCase{.name = "formatTwoLoopEndFreesTheTrack",
                               .events = Section(CC(10, 0, 116, 2), CC(40, 0, 117, 0)),
                               .maxLoopCount = 127,
                               .plays = 2,
                               .queries = 2,
                               .other = {CC(25, 1, 116, 1)},
                               .format = 2},
                      LoopCase{.name = "twoEndsAtOneTickAskOnce",
                               .events = {CC(10, 0, 116, 1), Note(20, 0, 60, 100), NoteOff(30, 0, 60),
                                          CC(40, 0, 117, 0), CC(40, 0, 119, 0)},
                               .maxLoopCount = 127,
                               .plays = 2,
                               .queries = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A note that sounds over the loop end is ended at every jump, on the MIDI port that played it,
// by a release that leaves All Notes Off and All Sound Off out.
TEST_F(Dispatch, ALoopJumpEndsTheNotesSoundingAtTheLoopEnd) {
    MaxLoopCount = 3;
    MultiPortActive = true;
    TStandInMainWindow window(*Seq);
    Load(MakeSong(500, {{},
                        {Meta(0, 0x21, {1}), CC(10, 0, 116, 3), Note(35, 0, 62, 100), CC(40, 0, 117, 0),
                         NoteOff(45, 0, 62)}}));
    Seq->SetPlay(true);
    Run(300);
    EXPECT_EQ(window.LoopQueries, 3);
    EXPECT_EQ(NoteOns().size(), 4u);
    auto sent = Sent();
    int cable = 1, offsOnCable2 = 0, sounding = 0, most = 0;
    for (const TMsg& m : sent) {
        if (m.size() == 2 && m[0] == 0xF5) cable = m[1];
        if (m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0) most = std::max(most, ++sounding);
        if (m.size() == 3 && (m[0] & 0xF0) == 0x80 && m[1] == 62) {
            --sounding;
            offsOnCable2 += cable == 2;
        }
    }
    EXPECT_EQ(most, 1); // ended before it sounds again
    EXPECT_EQ(sounding, 0);
    EXPECT_EQ(offsOnCable2, 4);
    // The jump's release sent the bend centre on port 0, but neither All Notes Off nor All Sound Off.
    EXPECT_TRUE(Controllers(120).empty());
    EXPECT_EQ(Controllers(123).size(), 4u * 16); // the natural end only, on each of the four ports
}

// A jump sends nothing of what lies before the loop start while LoopOnly is on; without it the
// jump's seek sends the state from the song's start again.
TEST_F(Dispatch, ALoopJumpResendsTheStateBeforeTheLoopOnlyWithoutLoopOnly) {
    for (bool loopOnly : {true, false}) {
        LoopOnly = loopOnly;
        MaxLoopCount = 2;
        TStandInMainWindow window(*Seq);
        Load(MakeSong(500, {{}, {CC(5, 0, 7, 50)}, Section(CC(10, 0, 116, 2), CC(40, 0, 117, 0))}));
        Seq->SetPlay(true);
        Run(300);
        EXPECT_EQ(window.LoopQueries, 2);
        EXPECT_EQ(Controllers(7).size(), loopOnly ? 1u : 3u) << loopOnly;
        LoopStartTick = -1;
        LoopStartTrack = -1;
    }
}

TEST_F(Dispatch, ADeclinedLoopQueryPlaysOnAndOnlyTheFirstLoopEndAsks) {
    MaxLoopCount = 5;
    TStandInMainWindow window(*Seq);
    window.Jump = false;
    Load(MakeSong(500, {{},
                        {CC(10, 0, 116, 0), Note(20, 0, 60, 100), CC(40, 0, 117, 0), CC(40, 0, 119, 0),
                         Note(50, 0, 61, 100)}}));
    Seq->SetPlay(true);
    Run(45);
    EXPECT_EQ(window.LoopQueries, 1);
    EXPECT_EQ(Controllers(117).size(), 1u);
    EXPECT_TRUE(Controllers(119).empty());
    Run(20);
    // At the end the loop is still pending: asked again, declined, stopped.
    EXPECT_EQ(window.LoopQueries, 2);
    EXPECT_EQ(NoteOns().size(), 2u);
    EXPECT_EQ(Seq->State, psStopped);
}

} // namespace
