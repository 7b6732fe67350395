// The player on its real threads and the loopback port: loading with the song's companions,
// start, pause and stop, the displays, the order of songs and the limits of the playlist.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <thread>

#include "platform/loopback/Loopback.h"
#include "platform/sfman/SFMan.h"
#include "platform/winmm/MidiOut.h"
#include "platform/winmm/Mixer.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/QtTestApp.h"
#include "tests/RecordingServices.h"
#include "tests/SmfBytes.h"
#include "tests/TempFolder.h"
#include "tests/playback/sfman/SFManStandIn.h"

namespace {

using namespace smf;

// A format-0 song at 96 ticks a quarter and 500 ms a quarter: one note a quarter long on each of
// keys, a quarter apart, after lead ticks of silence (below 16384), then the end.
std::string NotesSong(std::initializer_list<uint8_t> keys, int lead = 0) {
    // The track opens with the tempo meta event: 0x07A120 is 500000 microseconds a quarter. The
    // delta bytes below are then counted at 96 ticks a quarter, so 0x60 is one quarter, or 500 ms.
    Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    // A delta time holds seven bits a byte, the high bit saying that another byte follows. A lead
    // of 768 gives 0x86 0x00 and a lead of 192 gives 0x81 0x40. Two bytes carry 14 bits, which is
    // why lead must stay below 16384.
    if (lead >= 128) track.push_back(uint8_t(0x80 | lead >> 7));
    track.push_back(uint8_t(lead & 0x7F)); // the first note's delta
    bool first = true;
    for (uint8_t key : keys) {
        // The first note already has its delta from above. The later ones start on the tick where
        // the previous key was released, so theirs is zero.
        if (!first) track.push_back(0x00);
        first = false;
        track.insert(track.end(), {0x90, key, 0x64, 0x60, 0x80, key, 0x00});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    // The length of 20 is given because the literal holds zero bytes, at which a plain C string
    // would end. It covers the 14 bytes of the header chunk, the MTrk tag and the upper two bytes
    // of the track length. The two appended below complete that length, so a track must stay under
    // 65536 bytes.
    std::string smf("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0", 20);
    smf += char(track.size() >> 8);
    smf += char(track.size() & 0xFF);
    smf.append(track.begin(), track.end());
    return smf;
}

// Everything a form reads from process-wide state is set here first, since each test builds its
// form in its own body. The form is a local there, so it is gone again before the destructor takes
// the backends away.
struct TPlayerTest : ::testing::Test {
    TPlayerTest() {
        EnsureApplication();
        // The slash belongs to the value: the folder is a prefix to which file names are appended.
        // Pointing it at the temporary folder keeps each test's files apart from those of the
        // others.
        ProgramFolder = Dir.Path.string() + "/";
        Loopback = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"});
        // A machine's own mixer is never touched: the volume bars see a card without one.
        SetMixerBackend(std::make_shared<TFakeMixer>(std::vector<TFakeMixerDevice>{}));
        SetMidiOutBackend(Loopback);
        // These globals outlive a test. Without the resets, a bank or a busy flag left by one test
        // would change how the next one starts.
        UseBassMidi = 0;
        SFManStatus = 0;
        SFManSongBankLoaded = false;
        MultiPortActive = false;
        Busy = false;
    }
    ~TPlayerTest() override {
        SetMidiOutBackend(nullptr);
        ProgramFolder.clear();
        Busy = false;
        SetMixerBackend(nullptr);
    }
    // Runs the event loop until done() holds, at most 20 s.
    // The note-ons the port heard, in order, with their times.
    std::vector<std::pair<uint8_t, std::chrono::steady_clock::time_point>> NoteOns() {
        std::vector<std::pair<uint8_t, std::chrono::steady_clock::time_point>> notes;
        // Index 0 is the fixture's only port. Comparing the whole status byte with 0x90 takes in
        // the first channel alone, and a velocity of zero is left out because MIDI treats such a
        // note-on as a release.
        for (const TLoopbackRecord& r : Loopback->Records(0))
            if (r.Kind == TLoopbackKind::Short && r.Bytes.size() == 3 && r.Bytes[0] == 0x90 && r.Bytes[2] > 0)
                notes.emplace_back(r.Bytes[1], r.Time);
        return notes;
    }
    // The comparison takes the whole message, so a SysEx counts only if it reached the port in one
    // piece and unchanged.
    bool Heard(const Bytes& message) {
        for (const auto& m : Loopback->Messages(0))
            if (m == message) return true;
        return false;
    }
    TempFolder Dir;
    // The test keeps its own reference beside the one given to the backend, so it can read the
    // records and make the device fail while the player uses it.
    std::shared_ptr<TLoopbackMidiOut> Loopback;
    TRecordingServices Services;
};

} // namespace

TEST_F(TPlayerTest, ASongPlaysInOrderAndInTimeAndTheDisplaysFollow) {
    // A locale with a decimal comma must not change the tempo text.
    const char* was = std::setlocale(LC_NUMERIC, nullptr);
    // The text is copied because the pointer from setlocale may be overwritten by the next call,
    // which follows at once.
    std::string oldLocale = was ? was : "C";
    // Where this locale is not installed the call returns null and changes nothing, and the tempo
    // check below then runs under the previous locale.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    std::string song = Dir.Write("three.mid", NotesSong({60, 62, 64}));
    TOrvanelfmMain form(Services, {song, "/play"});
    form.show();
    // Both conditions are needed: the third note-on comes a quarter before the end, while the
    // displays are compared with the values of a finished song.
    ASSERT_TRUE(WaitFor([&] { return NoteOns().size() == 3 && form.Engine.Orvanel1.GetFinished(); }));
    auto notes = NoteOns();
    EXPECT_EQ(notes[0].first, 60);
    EXPECT_EQ(notes[1].first, 62);
    EXPECT_EQ(notes[2].first, 64);
    // The notes are 500 ms apart by the file. The lower bound allows little, as nothing should
    // make a note early, while the upper one leaves a second for a machine under load.
    for (size_t i = 1; i < notes.size(); ++i) {
        auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(notes[i].second - notes[i - 1].second);
        EXPECT_GE(gap.count(), 450) << "note " << i << " came early";
        EXPECT_LE(gap.count(), 1500) << "note " << i << " came late";
    }
    EXPECT_EQ(form.ui->Tempotext->text().toStdString(), "120.00 BPM");
    EXPECT_EQ(form.ui->Timesigtext->text().toStdString(), "4/4");
    // Three quarters of 500 ms each.
    EXPECT_EQ(form.ui->dur2->Time(), 1500u);

    // A position inside the second quarter: time and bar:beat:tick show it.
    form.Engine.Orvanel1.SetPosition(96 + 48);
    form.UpdatePositionDisplay();
    EXPECT_EQ(form.ui->TimeDisplay->Time(), 750u);
    int32_t bar = 0, beat = 0, tick = 0;
    // Bar and beat are compared with the engine's own answer, so this test does not fix whether
    // they count from zero or one. Only the tick has a number of its own.
    form.Engine.Orvanel1.GetBarBeatTick(bar, beat, tick);
    EXPECT_EQ(form.ui->PosDisplay1->Bar(), bar);
    EXPECT_EQ(form.ui->PosDisplay1->Beat(), beat);
    EXPECT_EQ(form.ui->PosDisplay1->Tick(), 48);
    // The track bar counts in milliseconds, not ticks.
    EXPECT_EQ(form.ui->MyTrackBar1->Position(), 750);
    std::setlocale(LC_NUMERIC, oldLocale.c_str());
}

TEST_F(TPlayerTest, ThePianoLightsThePlayedKeysAndNoneOnceTheSongEnded) {
    std::string song = Dir.Write("three.mid", NotesSong({60, 62, 64}));
    TOrvanelfmMain form(Services, {song, "/play"});
    form.show();
    ASSERT_TRUE(form.Engine.Orvanel1.PostAllEvents); // the details panel shows the piano
    // This is a reference to the widget's live state, so every look at it sees the keys held at
    // that moment.
    const std::bitset<128>& held = form.ui->Keys1->HeldNotes;
    std::bitset<128> lit;
    ASSERT_TRUE(WaitFor([&] {
        // The keys are gathered over all the polls, because each one is released again after a
        // quarter and a single look would show one of them at best.
        lit |= held;
        return NoteOns().size() == 3 && form.Engine.Orvanel1.GetFinished();
    }));
    // One of the three is enough, since a slow machine may sleep through the others between two
    // polls. The next check is strict: no key outside the song may ever have been seen.
    EXPECT_TRUE(lit[60] || lit[62] || lit[64]);
    EXPECT_EQ((lit & ~std::bitset<128>().set(60).set(62).set(64)).count(), 0u);
    // The release of the last key travels as a display message and may arrive after the engine
    // reports the end, so this waits instead of checking once.
    EXPECT_TRUE(WaitFor([&] { return held.none(); }));
}

// A display message may wait for the window's next wake-up: the position refresh takes it along.
TEST_F(TPlayerTest, ThePositionRefreshTakesWaitingDisplayMessagesAlong) {
    std::string song = Dir.Write("long.mid", NotesSong({60, 61, 62, 63, 64, 65, 66, 67}));
    TOrvanelfmMain form(Services, {song, "/play"});
    form.show();
    ASSERT_TRUE(WaitFor([&] { return !NoteOns().empty(); }));
    form.Receiver.SetWakeUp([] {}); // from now on only the refresh delivers
    // The message is posted from a second thread, as the player's own threads would do. The join
    // makes sure it is queued before the wait starts.
    std::thread([&] {
        // The shift binds tighter than the bar, so 42 lands in the upper word and 17 in the lower
        // one. The first goes to LedLadder1 and the second to LedLadder2.
        PostQuietMessage(form.Receiver.Handle(), WM_VU_LEVELS, 999, LPARAM(42) << 16 | 17, 60000);
    }).join();
    EXPECT_TRUE(WaitFor([&] { return form.ui->LedLadder1->Position() == 42; }));
    // No second wait is needed, as both levels came in the same message.
    EXPECT_EQ(form.ui->LedLadder2->Position(), 17);
    form.Engine.Orvanel1.Stop();
}

TEST_F(TPlayerTest, PauseKeepsThePositionAndStopRewinds) {
    std::string song = Dir.Write("long.mid", NotesSong({60, 61, 62, 63, 64, 65, 66, 67}));
    TOrvanelfmMain form(Services, {song, "/play"});
    form.show();
    // With the second note heard, the position is surely past zero, so the pause below can be told
    // from a rewind.
    ASSERT_TRUE(WaitFor([&] { return NoteOns().size() >= 2; }));
    form.btnPlayPauseClick(); // pause
    EXPECT_FALSE(form.Engine.Orvanel1.Play());
    int32_t paused = form.Engine.Orvanel1.Position();
    EXPECT_GT(paused, 0);
    EXPECT_EQ(form.Engine.StopPosition, paused);
    // The tooltip names what the next click will do, not the present state: Play while paused,
    // Pause while playing.
    EXPECT_EQ(form.ui->btnPlay->toolTip().toStdString(), "Play");
    EXPECT_TRUE(form.ui->btnPlay->isChecked()); // down with the play image: paused
    EXPECT_FALSE(form.ui->btnStop->isChecked());
    form.btnPlayPauseClick(); // resume where it paused
    EXPECT_TRUE(form.Engine.Orvanel1.Play());
    // The song moves on between the click and this look, so only a lower bound holds. A restart
    // from the beginning would fall below it.
    EXPECT_GE(form.Engine.Orvanel1.Position(), paused);
    EXPECT_EQ(form.ui->btnPlay->toolTip().toStdString(), "Pause");
    form.btnStopClick(true);
    EXPECT_FALSE(form.Engine.Orvanel1.Play());
    EXPECT_EQ(form.Engine.Orvanel1.Position(), 0);
    EXPECT_TRUE(form.ui->btnStop->isChecked());
    EXPECT_FALSE(form.ui->btnPlay->isChecked());
}

// The recording services keep the last value the form passed on, so the test reads the state after
// the start and again after the stop without a real desktop.
TEST_F(TPlayerTest, PlayingKeepsTheSystemAwakeAndTheTaskbarSaysSo) {
    std::string song = Dir.Write("long.mid", NotesSong({60, 61, 62, 63, 64, 65, 66, 67}));
    TOrvanelfmMain form(Services, {song, "/play"});
    form.show();
    ASSERT_TRUE(WaitFor([&] { return NoteOns().size() >= 1; }));
    EXPECT_TRUE(Services.Awake);
    EXPECT_EQ(Services.Taskbar.Progress, TTaskbarList::Normal);
    EXPECT_EQ(Services.Taskbar.Overlay, "Playing");
    EXPECT_EQ(Services.Taskbar.ThumbBitmap, 8);
    EXPECT_EQ(Services.Taskbar.ThumbTip, "Pause");
    form.btnStopClick(true);
    // The click works synchronously, so the new values can be read without running the event loop.
    EXPECT_FALSE(Services.Awake);
    EXPECT_EQ(Services.Taskbar.ThumbBitmap, 1);
    EXPECT_EQ(Services.Taskbar.ThumbTip, "Play");
}

TEST_F(TPlayerTest, AnAutoloadedSysExIsSentAndKeepsTheResetFromAStop) {
    std::string with = Dir.Write("with.mid", NotesSong({60}));
    // The file shares the song's base name, which is what ties it to the song. It holds two
    // complete messages with a stray 0x55 between them and ends in a third that has no 0xF7. The
    // test looks for the two complete ones.
    Dir.Write("with.syx", Bytes{0xF0, 0x41, 0x10, 0x42, 0xF7, 0x55, 0xF0, 0x7E, 0x7F, 0xF7, 0xF0, 0x01});
    std::string without = Dir.Write("plain.mid", NotesSong({62}));
    TOrvanelfmMain form(Services, {with, without});
    // Calling OpenSong directly skips the playlist's own stepping, so the position is set by hand.
    // It counts from one, while the rows of the list widget count from zero.
    form.PlaylistPos = 1;
    ASSERT_TRUE(form.OpenSong(with));
    EXPECT_TRUE(Heard({0xF0, 0x41, 0x10, 0x42, 0xF7}));
    EXPECT_TRUE(Heard({0xF0, 0x7E, 0x7F, 0xF7}));
    EXPECT_TRUE(form.TransportState().SysExAutoloaded);
    EXPECT_FALSE(Busy.load());
    // The count is taken after the load, so that only the resets of the stop that follows are
    // measured.
    uint32_t resets = form.ResetCount;
    form.btnStopClick(true);
    EXPECT_EQ(form.ResetCount, resets); // the SysEx file's state stays
    form.PlaylistPos = 2;
    ASSERT_TRUE(form.OpenSong(without));
    // The mark belongs to the loaded song and not to the session. If it stayed set, a stop would
    // leave out the reset for every later song as well.
    EXPECT_FALSE(form.TransportState().SysExAutoloaded);
    resets = form.ResetCount;
    form.btnStopClick(true);
    // This is the counterpart of the first half: with no SysEx file, a stop sends exactly one
    // reset.
    EXPECT_EQ(form.ResetCount, resets + 1);
    // A forced controller keeps the reset away as well.
    form.Engine.Orvanel1.Channels[3].ManualOverride[7] = true;
    form.btnStopClick(true);
    EXPECT_EQ(form.ResetCount, resets + 1);
}

// The sound card's SoundFont manager, scripted; loaded for the test's lifetime.
struct TCardTest : TPlayerTest {
    TCardTest() {
        // The player is given the same path below. The dynamic loader keeps one copy of a library
        // in a process, so the script filled in here is the one that the player's calls run
        // against.
        Library = dlopen(SFMAN_STANDIN, RTLD_NOW);
        // A constructor cannot end the test, so Script stays null and each card test asserts on it
        // first.
        if (!Library) return;
        Script = reinterpret_cast<TSFManStandIn* (*)()>(dlsym(Library, "SFManStandIn"))();
        *Script = TSFManStandIn{};
        Script->Devices = {"AWE Synth"};
        SetSFManLibraryPath(SFMAN_STANDIN);
    }
    // This runs before the base destructor and after the test body, so the form has gone by the
    // time the library is closed.
    ~TCardTest() override {
        SetSFManLibraryPath("");
        if (Library) dlclose(Library);
    }
    // The load calls of the file at path.
    int LoadsOf(const std::string& path) {
        int n = 0;
        // The calls are recorded as text. Since "load" is also part of "unload", the word alone is
        // not enough and the text must end with the path too. The comparison yields a bool, which
        // adds one or nothing.
        for (const std::string& call : Script->Calls)
            n += call.find("load") != std::string::npos && call.ends_with(path);
        return n;
    }
    void* Library = nullptr;
    TSFManStandIn* Script = nullptr;
};

TEST_F(TCardTest, TwoSongsInARowBringTheirSoundFontsIntoTheCardsBanks) {
    ASSERT_NE(Script, nullptr) << dlerror();
    TSFManStandIn* script = Script;
    std::string first = Dir.Write("song.mid", NotesSong({60}));
    std::string firstFont = Dir.Write("song.sf2", std::string("RIFF"));
    std::string second = Dir.Write("tune.mid", NotesSong({62}));
    // The digits behind the song's base name choose the bank, here 2. The next file also begins
    // with the base name, but its rest is no number, so it must not be taken.
    std::string secondFont = Dir.Write("tune002.sf2", std::string("RIFF"));
    std::string skipped = Dir.Write("tunexy.sf2", std::string("RIFF"));
    {
        TOrvanelfmMain form(Services, {first, second});
        // The value differs from both banks expected below, so a load that wrongly used the
        // setting would show up.
        form.Settings.SfRTBank = 5; // the card takes bank 1 for a name without a number
        form.PlaylistPos = 1;
        ASSERT_TRUE(form.OpenSong(first));
        EXPECT_TRUE(form.SongBankLoaded[1]);
        EXPECT_TRUE(SFManSongBankLoaded.load());
        EXPECT_EQ(LoadsOf(firstFont), 1);
        // Emptying the record leaves only the second song's calls for the counts and for the order
        // check.
        script->Calls.clear();
        form.PlaylistPos = 2;
        ASSERT_TRUE(form.OpenSong(second));
        // The first song's bank is cleared before the next one is loaded.
        EXPECT_FALSE(form.SongBankLoaded[1]);
        EXPECT_TRUE(form.SongBankLoaded[2]);
        EXPECT_EQ(LoadsOf(secondFont), 1);
        EXPECT_EQ(LoadsOf(skipped), 0);
        // If nothing is found the search returns the end, whose index is above that of any call. A
        // clear that never came therefore fails the comparison below instead of passing it. That
        // the load itself took place is shown by the count above.
        auto clear = std::find_if(script->Calls.begin(), script->Calls.end(), [](const std::string& c) {
            return c.find("unload") != std::string::npos || c.find("clear") != std::string::npos;
        });
        auto load = std::find_if(script->Calls.begin(), script->Calls.end(),
                                 [&](const std::string& c) { return c.ends_with(secondFont); });
        EXPECT_LT(clear - script->Calls.begin(), load - script->Calls.begin());
        // The text after the operator is evaluated only when the check fails, so Boxes[0] is not
        // touched while the list is empty.
        EXPECT_TRUE(Services.Boxes.empty()) << Services.Boxes[0].Text;
    }
}

TEST_F(TCardTest, AnEmbeddedBankReachesTheCardThroughAPrivateFileThatIsRemovedAfterwards) {
    ASSERT_NE(Script, nullptr) << dlerror();
    const std::string smf = NotesSong({60});
    // A RIFF chunk of the form sfbk with an almost empty INFO list is enough to be recognised as a
    // bank in the container.
    const Bytes bank = RiffChunk("RIFF", Cat({Str("sfbk"), RiffChunk("LIST", Str("INFO"))}));
    std::string song = Dir.Write("own.rmi", Rmi(Bytes(smf.begin(), smf.end()), bank));
    TOrvanelfmMain form(Services, {});
    form.AddToPlaylist(song);
    form.PlaylistPos = 1;
    // An embedded bank has no file name to take a number from, and it goes to the bank of the
    // setting.
    form.Settings.SfRTBank = 4;
    ASSERT_TRUE(form.OpenSong(song));
    std::string path;
    // The path of the private file is known only from the recorded call. It is cut out from the
    // first slash on, and the last matching call wins.
    for (const std::string& call : Script->Calls)
        if (call.find("load") != std::string::npos && call.find("orvanel-bank-") != std::string::npos)
            path = call.substr(call.find('/'));
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.ends_with(".sf2"));
    EXPECT_FALSE(std::filesystem::exists(path)); // removed once the card has it
    EXPECT_TRUE(form.SongBankLoaded[4]);

    // The bank refused: bank 1 next, and the file still goes.
    Script->Calls.clear();
    // Both results are set so that the load fails whichever of the two load calls the player
    // picks.
    Script->LoadResult = 205;
    Script->ExtendedLoadResult = 205;
    // A refused bank does not fail the song: it still opens.
    ASSERT_TRUE(form.OpenSong(song));
    int tries = 0;
    for (const std::string& call : Script->Calls) tries += call.find("orvanel-bank-") != std::string::npos;
    // One try with the setting's bank 4 and one with bank 1. Neither may be marked as loaded
    // afterwards, since the next song would otherwise clear a bank that was never filled.
    EXPECT_EQ(tries, 2);
    EXPECT_FALSE(form.SongBankLoaded[4]);
    EXPECT_FALSE(form.SongBankLoaded[1]);
}

TEST_F(TPlayerTest, RepeatOnePlaysTheSongAgainWithoutReloadingIt) {
    // The second song is there to be caught: a wrong advance would sound key 62 and move the
    // position to 2.
    std::string a = Dir.Write("a.mid", NotesSong({60})), b = Dir.Write("b.mid", NotesSong({62}));
    TOrvanelfmMain form(Services, {a, b, "/play"});
    // The setting is changed before the event loop first runs, so it holds when the song ends.
    form.Settings.RepeatOne1 = true;
    form.show();
    ASSERT_TRUE(WaitFor([&] { return NoteOns().size() >= 2; }));
    EXPECT_EQ(NoteOns()[0].first, 60);
    EXPECT_EQ(NoteOns()[1].first, 60);
    EXPECT_EQ(form.PlaylistPos, 1);
}

TEST_F(TPlayerTest, ASongEndAdvancesAfterThePauseAndPlayDuringThePauseStays) {
    // The second song lasts 4.5 s, so a loaded machine still finds it playing when it looks.
    std::string a = Dir.Write("a.mid", NotesSong({60})), b = Dir.Write("b.mid", NotesSong({62}, 768));
    TOrvanelfmMain form(Services, {a, b, "/play"});
    // Two seconds of pause: a loaded machine's stall between two looks must not hide it.
    form.Settings.Pause1Tag = 2000;
    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.TransportState().PauseTimer.isActive(); }));
    // The clock starts when the poll notices the timer, a little after it began. The measured
    // pause can thus be shorter than 2000 ms, and the check below asks for 1900.
    auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(form.PlaylistPos, 1);
    ASSERT_TRUE(WaitFor([&] { return form.PlaylistPos == 2 && form.Engine.Orvanel1.Play(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - ended, std::chrono::milliseconds(1900));
    // The port's record spans both songs. The second note comes only after 768 ticks of silence,
    // which is 4 s.
    ASSERT_TRUE(WaitFor([&] { return NoteOns().size() == 2; }));
    EXPECT_EQ(NoteOns()[1].first, 62);

    // The second song ends; Play during the pause keeps it, and no advance follows.
    ASSERT_TRUE(WaitFor([&] { return form.TransportState().PauseTimer.isActive(); }));
    form.btnPlayClick();
    ASSERT_TRUE(WaitFor([&] { return !form.TransportState().PauseTimer.isActive(); }));
    // An advance already posted would be delivered here, so the position is compared after it had
    // its chance.
    QCoreApplication::processEvents();
    EXPECT_EQ(form.PlaylistPos, 2);
    EXPECT_TRUE(form.Engine.Orvanel1.Play());
}

TEST_F(TPlayerTest, MissingAndBrokenFilesAreSkippedAndTheBrokenOneIsMarked) {
    std::string broken = Dir.Write("broken.mid", std::string("MThd\0\0\0\6", 8));
    std::string gone = Dir.Write("gone.mid", NotesSong({61}));
    std::string good = Dir.Write("good.mid", NotesSong({62}));
    TOrvanelfmMain form(Services, {});
    for (const std::string& file : {broken, gone, good}) form.AddToPlaylist(file);
    // The file is removed only after it was added, because AddToPlaylist does not take a file that
    // is missing.
    std::filesystem::remove(gone);
    form.AutoPlayNow = true;
    form.NextSong(TNextSender::Other);
    // The first load has already failed when NextSong returns, and the row is marked by then. The
    // way on to the third song needs the event loop, hence the wait below.
    EXPECT_FALSE(form.Engine.MidiData1.Active());
    EXPECT_EQ(form.ui->lvPlaylist->topLevelItem(0)->text(2).toStdString(), "???");
    EXPECT_NE(form.ui->stSongName->text().toStdString(), "1. broken   ");
    ASSERT_TRUE(WaitFor([&] { return form.PlaylistPos == 3 && form.Engine.Orvanel1.Play(); }));
    // Once a song has loaded, no missing item is remembered. An index left behind here would
    // belong to a search that is already over.
    EXPECT_EQ(form.FirstMissingIndex, -1);
    EXPECT_EQ(form.ui->stSongName->text().toStdString(), "3. good   ");
}

// The display line names the file that failed and why, whatever its format.
TEST_F(TPlayerTest, AFailedLoadSaysWhichFileAndWhy) {
    // The cut takes the last three bytes, the End of Track event without its delta, so the track
    // chunk is shorter than its header says.
    const std::string whole = NotesSong({60, 62});
    // The lengths beside the literals keep their zero bytes. The two 14-byte files are bare
    // headers, one announcing no track and the other a track that never comes, and each must give
    // its own reason.
    const struct {
        std::string Name, Bytes, Shown;
    } cases[] = {
        {"cut.mid", whole.substr(0, whole.size() - 3),
         "cut.mid: Stream read error: the file ends inside track 1"},
        {"bare.mid", std::string("MThd\0\0\0\6\0\1\0\0\0\x60", 14), "bare.mid: The song holds no tracks"},
        {"none.mid", std::string("MThd\0\0\0\6\0\1\0\1\0\x60", 14),
         "none.mid: Stream read error: the file ends before track 1"},
        {"cut.xmi", std::string("FORM\0\0\0\x0EXDIRINFO\0\0\0\2\1\0CAT \0\0\1\0XMID", 34),
         "cut.xmi: The song holds no tracks"}, // its only sequence is cut off
    };
    TOrvanelfmMain form(Services, {});
    for (const auto& c : cases) {
        const std::string song = Dir.Write(c.Name, c.Bytes);
        form.AddToPlaylist(song);
        // The item just added is the last, and positions count from one, so the count is its
        // position.
        form.PlaylistPos = form.PlaylistCount();
        EXPECT_FALSE(form.OpenSong(song)) << c.Name;
        // Only the beginning is compared, as the line may go on behind the message.
        EXPECT_EQ(form.ui->stSongName->text().toStdString().substr(0, c.Shown.size()), c.Shown);
    }
    form.SkipSettingsSave = true;
}

TEST_F(TPlayerTest, PlayAfterAFailedLoadNeverStartsAnUnloadedSong) {
    std::string song = Dir.Write("fix.mid", std::string("MThd\0\0\0\6", 8));
    TOrvanelfmMain form(Services, {});
    form.AddToPlaylist(song);
    form.PlaylistPos = 1;
    EXPECT_FALSE(form.OpenSong(song));
    // With nothing loaded, Play tries the item again. The file is still broken, so the player must
    // stay stopped.
    form.btnPlayClick();
    EXPECT_FALSE(form.Engine.Orvanel1.Play());
    // Mended meanwhile: Play loads the item again and plays it.
    Dir.Write("fix.mid", NotesSong({60}));
    form.btnPlayClick();
    // The same path now holds a whole song. Active data shows that the click read the file again
    // and did not reuse the failed load.
    EXPECT_TRUE(form.Engine.MidiData1.Active());
    EXPECT_TRUE(form.Engine.Orvanel1.Play());
}

TEST_F(TPlayerTest, AnOutputThatDoesNotOpenAtPlayIsSaid) {
    std::string song = Dir.Write("a.mid", NotesSong({60}));
    TOrvanelfmMain form(Services, {});
    form.AddToPlaylist(song);
    form.PlaylistPos = 1;
    // The port is closed first. An output that was already open would go on working, and the
    // failure set below would never be met.
    form.Engine.MOut1.SetActive(false);
    Loopback->SetFailOpen(0, true); // the device is taken now
    // Loading does not need the port, so the error appears at the start and not here.
    ASSERT_TRUE(form.OpenSong(song));
    form.StartPlayer();
    EXPECT_FALSE(form.Engine.Orvanel1.Play());
    EXPECT_FALSE(Services.Awake) << "nothing plays, so nothing keeps the system awake";
    // This one is an assertion because the next line reads the first box.
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
}

TEST_F(TPlayerTest, TheEndOfTheListGoesIdleAndCloseEndsTheWindow) {
    std::string song = Dir.Write("last.mid", NotesSong({60}));
    TOrvanelfmMain form(Services, {song, "-CLOSE", "/play"});
    EXPECT_TRUE(form.TransportState().CloseAtEnd);
    form.Settings.RepeatAll1 = false;
    form.Settings.Pause1Tag = 0;
    form.show();
    // Waiting for the load first makes sure that the inactive data below comes from the end of the
    // list and not from a song that never loaded.
    ASSERT_TRUE(WaitFor([&] { return form.Engine.MidiData1.Active(); }));
    ASSERT_TRUE(WaitFor([&] { return !form.isVisible(); }));
    EXPECT_EQ(form.ui->stSongName->text().toStdString(), "Idle");
    EXPECT_FALSE(form.Engine.MidiData1.Active());
    EXPECT_EQ(form.windowTitle().toStdString(), "Orvanel");
    // The displays return to their idle values: 120 BPM and a length of zero.
    EXPECT_EQ(form.ui->Tempotext->text().toStdString(), "120.00 BPM");
    EXPECT_EQ(form.ui->dur2->Time(), 0u);
    EXPECT_FALSE(Busy.load());
}

TEST_F(TPlayerTest, AdvancesWaitWhileALoadRunsAndBusyIsRestoredNotCleared) {
    std::string a = Dir.Write("a.mid", NotesSong({60})), b = Dir.Write("b.mid", NotesSong({62}));
    TOrvanelfmMain form(Services, {a, b});
    form.PlaylistPos = 1;
    Busy = true; // an outer load pumping the message loop
    // The advance arrives while the flag is set, so it has to wait and the position stays. It is
    // not lost: once the flag is cleared, the event loop carries it out.
    form.WMAdvanceSong(0, 0);
    EXPECT_EQ(form.PlaylistPos, 1);
    // OpenSong may run inside another load. It puts the flag back to the value it found, and
    // clearing it instead would let the waiting advance in too early.
    ASSERT_TRUE(form.OpenSong(a));
    EXPECT_TRUE(Busy.load()); // the outer load still runs
    Busy = false;
    EXPECT_TRUE(WaitFor([&] { return form.PlaylistPos == 2; }));
}

TEST_F(TPlayerTest, SwitchesInAnyCaseAndEitherLeadingCharacter) {
    TOrvanelfmMain form(Services, {"-PLAY", "/Minimized", "-traysilent"});
    EXPECT_TRUE(form.PlaySwitch);
    EXPECT_TRUE(form.StartMinimized);
    EXPECT_TRUE(form.StartInTray);
    EXPECT_FALSE(form.TransportState().CloseAtEnd);
}

TEST_F(TPlayerTest, ThePlaylistTakesAtMost9999ItemsAndSaysSoOnce) {
    std::string song = Dir.Write("a.mid", NotesSong({60}));
    std::string text = Dir.Write("a.txt", std::string("not a song"));
    TOrvanelfmMain form(Services, {});
    form.show(); // the box waits for the window (ThePlaylistLimitIsSaidOnceTheWindowIsUp)
    QCoreApplication::processEvents();
    Services.Boxes.clear(); // the start-up's own
    // Neither a file without song content nor a missing one takes up a place in the list.
    form.AddToPlaylist(text);
    form.AddToPlaylist(Dir.File("missing.mid"));
    EXPECT_EQ(form.PlaylistCount(), 0);
    // The same file may be listed many times, so one song fills the list. Reaching the limit
    // exactly shows no box, and only the first file beyond it does.
    for (int i = 0; i < TOrvanelfmMain::MaxPlaylistItems; ++i) form.AddToPlaylist(song);
    EXPECT_EQ(form.PlaylistCount(), 9999);
    EXPECT_TRUE(Services.Boxes.empty());
    form.AddToPlaylist(song);
    form.AddToPlaylist(song);
    EXPECT_EQ(form.PlaylistCount(), 9999);
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "There are too many items on the PlayList.\r\nNo more files can be added.");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Information);
    // An insert at an index lands there.
    form.DeleteAll1Click();
    std::string b = Dir.Write("b.mid", NotesSong({62}));
    form.AddToPlaylist(song);
    // The insert index counts from zero, as PlaylistFile does, unlike PlaylistPos.
    form.AddToPlaylist(b, 0);
    EXPECT_EQ(form.PlaylistFile(0), b);
    EXPECT_EQ(form.PlaylistFile(1), song);
}

TEST_F(TPlayerTest, TwoSongsInARowGiveTheSynthesizerTheirOwnSoundFonts) {
    const std::filesystem::path font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no " << font;
    {
        TOrvanelfmMain form(Services, {});
        form.OutputDevice = 0; // the no-sound device
        ASSERT_TRUE(form.SaveSettings());
    }
    std::string first = Dir.Write("song.mid", NotesSong({60}));
    // A link gives the font the song's base name without copying it.
    std::filesystem::create_symlink(font, Dir.File("song.sf2"));
    std::string second = Dir.Write("tune.mid", NotesSong({62}));
    std::filesystem::create_symlink(font, Dir.File("tune002.sf2"));
    Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    TOrvanelfmMain form(Services, {first, second});
    // Without a stream the synthesizer did not open, and the font entries below would say nothing.
    ASSERT_NE(BassStream, 0u);
    form.Settings.SfRTBank = 3;
    form.PlaylistPos = 1;
    ASSERT_TRUE(form.OpenSong(first));
    HSOUNDFONT songFont = BassFonts[0].font;
    EXPECT_NE(songFont, 0u);
    EXPECT_EQ(BassFonts[0].dbank, 3); // no number in the name: the setting's bank
    form.PlaylistPos = 2;
    ASSERT_TRUE(form.OpenSong(second));
    EXPECT_NE(BassFonts[0].font, 0u);
    // The bank comes from the 002 in the file name and wins over the setting of 3.
    EXPECT_EQ(BassFonts[0].dbank, 2);
    form.StartPlayer();
    EXPECT_TRUE(form.Engine.Orvanel1.Play());
}

TEST_F(TPlayerTest, PlayFromTheFirstNoteStartsAQuarterBeforeItAndLeavesChaseSysExAsItWas) {
    std::string song = Dir.Write("late.mid", NotesSong({60}, 192)); // two quarters of silence first
    TOrvanelfmMain form(Services, {});
    form.AddToPlaylist(song);
    form.PlaylistPos = 1;
    form.Settings.StartfromFirstNote = true;
    ASSERT_TRUE(form.OpenSong(song));
    // The start seeks to a place inside the song. The flag is given a known value first, so that a
    // change made for that seek and not undone would be seen.
    ChaseSysEx = false;
    form.StartPlayer();
    // The note lies at tick 192 and a quarter has 96 ticks, so the start is at 96. The player is
    // already running, hence the lower bound.
    EXPECT_GE(form.Engine.Orvanel1.Position(), 96);
    EXPECT_FALSE(ChaseSysEx.load());
    form.StopPlayer();
}

TEST_F(TPlayerTest, RealtimeStartContinueAndStopGoToTheMidiPort) {
    std::string song = Dir.Write("long.mid", NotesSong({60, 61, 62, 63, 64, 65, 66, 67}));
    TOrvanelfmMain form(Services, {});
    form.AddToPlaylist(song);
    form.PlaylistPos = 1;
    ASSERT_TRUE(form.OpenSong(song));
    SendRTStartStop = true;
    // Whatever the load sent is dropped, so the list below begins with the first click.
    Loopback->Clear();
    auto realtime = [&] {
        Bytes seen;
        // These are the single-byte messages 0xFA for Start, 0xFB for Continue and 0xFC for Stop.
        // Notes and controllers are passed over.
        for (const auto& m : Loopback->Messages(0))
            if (m.size() == 1 && m[0] >= 0xFA && m[0] <= 0xFC) seen.push_back(m[0]);
        return seen;
    };
    form.btnPlayClick(); // at tick 0: Start
    // The song must have left tick 0, or the resume could not be told from a fresh start.
    ASSERT_TRUE(WaitFor([&] { return form.Engine.Orvanel1.Position() > 0; }));
    form.btnPlayPauseClick(); // pause: Stop
    form.btnPlayClick();      // where it paused: Continue
    form.btnStopClick(true);  // Stop
    form.Engine.Orvanel1.SetPosition(96);
    form.btnPlayClick(); // after a seek: Start
    form.btnStopClick(false);
    // The fixture does not reset this global, so the test does.
    SendRTStartStop = false;
    EXPECT_EQ(realtime(), (Bytes{0xFA, 0xFC, 0xFB, 0xFC, 0xFA, 0xFC}));
}

TEST_F(TPlayerTest, IgnoreEndOfTrackMeasuresTheSongAndThePlaylistAnew) {
    // A note, an End of Track, and a second note behind it in the same chunk.
    const Bytes body = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 60,   100,
                        0x60, 0x80, 60,   0,    0x00, 0xFF, 0x2F, 0x00, 0x60, 0x90, 62,
                        100,  0x60, 0x80, 62,   0,    0x00, 0xFF, 0x2F, 0x00};
    std::string song = Dir.Write("tail.mid", Smf(0, 96, {Track(body)}));
    // The global and the form's setting are set to the same value, so that the click below turns
    // both off.
    IgnoreEndofTrack = true;
    TOrvanelfmMain form(Services, {song});
    form.Settings.IgnoreEndofTrack1 = true;
    form.PlaylistPos = 1;
    ASSERT_TRUE(form.OpenSong(song));
    // The second note ends on tick 288, which is 1500 ms. With the first End of Track respected,
    // the song ends on tick 96, or 500 ms.
    const uint32_t whole = form.ui->dur2->Time();
    // The click also measures the open song again, so the new length can be read without another
    // OpenSong.
    form.IgnoreEndofTrack1Click();
    EXPECT_FALSE(IgnoreEndofTrack.load());
    EXPECT_TRUE(form.Engine.MidiData1.Active());
    const uint32_t cut = form.ui->dur2->Time();
    EXPECT_LT(cut, whole);
    // The total follows the new length once the scan is through.
    const std::string header = DurationHeaderText(cut / 86400000.0);
    EXPECT_TRUE(WaitFor([&] { return form.ui->lvPlaylist->headerItem()->text(2).toStdString() == header; }))
        << form.ui->lvPlaylist->headerItem()->text(2).toStdString() << " vs " << header;
    IgnoreEndofTrack = true;
}

TEST_F(TPlayerTest, EachSongShowsItsOwnLengthAfterAnother) {
    // One note to the end: 192 ticks at 96 a quarter and 500 ms (1 s), then 2880 ticks at 960 a
    // quarter and 1 s a quarter (3 s): the second ends on a later tick than the first.
    auto song = [](int ppqn, uint32_t usPerQuarter, int ticks) {
        Bytes body = {0x00,
                      0xFF,
                      0x51,
                      0x03,
                      uint8_t(usPerQuarter >> 16),
                      uint8_t(usPerQuarter >> 8),
                      uint8_t(usPerQuarter),
                      0x00,
                      0x90,
                      60,
                      100};
        // Both tick counts exceed 127 and need more than one byte, so the delta is encoded instead
        // of written out.
        Bytes delta = VarLen(uint32_t(ticks));
        body.insert(body.end(), delta.begin(), delta.end());
        body.insert(body.end(), {0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
        return Smf(0, ppqn, {Track(body)});
    };
    std::string a = Dir.Write("a.mid", song(96, 500000, 192)),
                b = Dir.Write("b.mid", song(960, 1000000, 2880));
    TOrvanelfmMain form(Services, {a, b});
    // The short song comes again at the end, so a length kept from the longer one would show as
    // well.
    for (auto [pos, file, ms] : {std::tuple{1, a, 1000u}, {2, b, 3000u}, {1, a, 1000u}}) {
        form.PlaylistPos = pos;
        ASSERT_TRUE(form.OpenSong(file));
        EXPECT_EQ(form.ui->dur2->Time(), ms) << file;
        EXPECT_EQ(form.ui->MyTrackBar1->Max(), int(ms)) << file;
        QTreeWidgetItem* item = form.ui->lvPlaylist->topLevelItem(pos - 1);
        // The column is filled in later than the displays, so it needs the event loop.
        EXPECT_TRUE(WaitFor([&] { return item->text(2).toStdString() == FormatDurationColumn(ms); }))
            << item->text(2).toStdString();
    }
}

TEST_F(TPlayerTest, NextWhilePlayingKeepsThePauseImageAndTheRefreshOfTheNewSong) {
    // The second song's 5.5 s outlast the checks on a loaded machine.
    std::string a = Dir.Write("a.mid", NotesSong({60, 61, 62, 63})),
                b = Dir.Write("b.mid", NotesSong({62, 63, 64}, 768));
    TOrvanelfmMain form(Services, {a, b, "/play"});
    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.Engine.Orvanel1.Play(); }));
    form.btnNextSongClick();
    ASSERT_EQ(form.PlaylistPos, 2);
    ASSERT_TRUE(form.Engine.Orvanel1.Play());
    // The first song's stop message arrives after the second song started.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(form.Engine.Orvanel1.Play());
    EXPECT_EQ(form.ui->btnPlay->toolTip().toStdString(), "Pause");
    const uint32_t shown = form.ui->TimeDisplay->Time();
    // The tooltip alone would not reveal a dead refresh, so the time shown has to move on.
    EXPECT_TRUE(WaitFor([&] { return form.ui->TimeDisplay->Time() > shown; })) << "the refresh stopped";
}

TEST_F(TPlayerTest, AHandedOverFileThatStartsANewListPlays) {
    std::string old = Dir.Write("old.mid", NotesSong({60})), handed = Dir.Write("new.mid", NotesSong({62}));
    TOrvanelfmMain form(Services, {old});
    form.show();
    QCoreApplication::processEvents();
    // The handed file replaces the list, which is why the count is one and not two.
    form.CopyDataMessage(handed);
    ASSERT_EQ(form.PlaylistCount(), 1);
    // It plays once the hand-off is over, its load pumping the loop like any other.
    EXPECT_TRUE(WaitFor([&] { return form.Engine.Orvanel1.Play(); }));
    EXPECT_EQ(form.PlaylistPos, 1);
    EXPECT_EQ(form.Engine.MidiData1.FileName(), handed);
}
