/*
 * Builds the main window against recording services, loopback MIDI ports and a temporary folder,
 * and checks what start-up, playlists, hand-offs, settings and sound output do. Constructing the
 * form already reads the settings and the command line, so whatever a test wants found must be in
 * place before that. Tests of stored settings save with one form in an inner scope, let it go and
 * read the result from a second form. Start-up messages are looked for after show() and a round of
 * events. Global switches outlive a form, so tests that change them put them back.
 */
#include "player/MainForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/Reg2Ini.h"
#include "core/SingleInstance.h"
#include "platform/capture/SoundCapture.h"
#include "platform/loopback/Loopback.h"
#include "platform/windows/MMTimer.h"
#include "platform/winmm/MidiIn.h"
#include "platform/winmm/MidiOut.h"
#include "platform/winmm/Mixer.h"
#include "playback/Dynamic_Bass.h"
#include "playback/unitBassOutput.h"
#include "player/ui_MainForm.h"
#include "sequence/MemIniFile.h"
#include "tests/QtTestApp.h"
#include "tests/TempFolder.h"
#include "tests/player/FormTest.h"

TEST_F(TFormTest, ControlsByTheirNamesAndTheCaption) {
    TOrvanelfmMain form(Services, {});
    EXPECT_TRUE(form.windowTitle().startsWith("Orvanel "));
    EXPECT_TRUE(form.windowTitle().endsWith(" (64 bit)"));
    // The controls are looked up by object name, so renaming one in the form's design breaks this
    // test even when the code still builds.
    for (const char* name : {"btnPlay", "btnStop", "sbreset", "Panel5", "TimeDisplay", "dur2", "PosDisplay1",
                             "MyTrackBar1", "MyTrackBar2", "KeyTrackBar", "tbVolume", "LedLadder1", "Keys1",
                             "udInst", "Kbvol", "lvPlaylist", "pnlDetails", "pnlJukebox"})
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(form.ui->udInst->count(), 128);
    EXPECT_EQ(GMPatchNames.size(), 128u);
    // Messages sent to the global window handle must arrive at this form's receiver.
    EXPECT_EQ(MainWindowHandle.load(), form.Receiver.Handle());
}

TEST_F(TFormTest, CommandLineFilesFillThePlaylist) {
    std::string a = Song("a.mid"), b = Song("b.mid");
    Dir.Write("notes.txt", std::string("hello"));
    TOrvanelfmMain form(Services, {a, "/play", Dir.File("missing.mid"), Dir.File("notes.txt"), b});
    // Two of the five arguments remain: "/play" is a switch, missing.mid does not exist, and
    // notes.txt exists but is not a kind of file the playlist takes.
    ASSERT_EQ(form.PlaylistCount(), 2);
    EXPECT_EQ(form.PlaylistFile(0), a);
    EXPECT_EQ(form.PlaylistFile(1), b);
    EXPECT_TRUE(form.FilesGiven);
    EXPECT_EQ(form.ui->lvPlaylist->headerItem()->text(0).toStdString(), "Title  (2 items)");
}

TEST_F(TFormTest, HandOffsInABurstAppendAndALaterOneReplaces) {
    TVirtualMMTimerScope clock; // time moves only when the test says
    std::string a = Song("a.mid"), b = Song("b.mid"), c = Song("c.mid");
    TOrvanelfmMain form(Services, {Song("old.mid")});
    // Moves well past the start, so the first hand-off does not count as part of a burst and
    // old.mid is replaced.
    clock.Timer().Advance(5000);
    form.CopyDataMessage(a); // the first hand-off replaces the list
    clock.Timer().Advance(100);
    form.CopyDataMessage(b); // within LoadFileDelay of the last: appended
    ASSERT_EQ(form.PlaylistCount(), 2);
    EXPECT_EQ(form.PlaylistFile(0), a);
    EXPECT_EQ(form.PlaylistFile(1), b);
    // The gap is measured from the last hand-off, the one of b.mid, and is now longer than the
    // delay, so c.mid starts a new list.
    clock.Timer().Advance(3000);
    form.CopyDataMessage(c);
    ASSERT_EQ(form.PlaylistCount(), 1);
    EXPECT_EQ(form.PlaylistFile(0), c);
}

TEST_F(TFormTest, SettingsComeBackAfterAClose) {
    {
        TOrvanelfmMain form(Services, {});
        form.KeyVelocity = 77;
        form.LoadFileDelay = 1234;
        ASSERT_TRUE(form.SaveSettings());
    }
    TOrvanelfmMain again(Services, {});
    EXPECT_EQ(again.KeyVelocity, 77);
    EXPECT_EQ(again.LoadFileDelay, 1234u);
    // The restored velocity must reach the on-screen piano as well as the form's own field.
    EXPECT_EQ(again.ui->Keys1->KeyVelocity, 77);
}

TEST_F(TFormTest, TheLastPlaylistComesBackWithoutPlaying) {
    std::string a = Song("a.mid"), b = Song("b.mid");
    {
        TOrvanelfmMain form(Services, {a, b});
        // Positions count from 1, with 0 meaning before the first item. Once a.mid is removed,
        // b.mid is the only item and the saved 2 points past the end.
        form.PlaylistPos = 2;
        ASSERT_TRUE(form.SaveSettings());
    }
    std::filesystem::remove(a);
    TOrvanelfmMain again(Services, {});
    ASSERT_EQ(again.PlaylistCount(), 1); // the missing file is left out
    EXPECT_TRUE(again.ListRestored);
    EXPECT_FALSE(again.AutoPlayNow); // a restored list plays only with /play
    EXPECT_EQ(again.PlaylistPos, 0); // item 2 is gone: the next advance starts at the first
}

// Saved relative to the program folder, the list comes back whatever folder the player starts
// in, and the next save writes it the same.
TEST_F(TFormTest, ARelativeLastPlaylistInTheIniFileComesBackStartedFromAnotherFolder) {
    std::filesystem::create_directories(Dir.Path / "program" / "songs");
    std::filesystem::create_directories(Dir.Path / "elsewhere" / "songs");
    // The trailing slash is needed because file names are appended to the folder directly, as with
    // "Orvanel.ini" below.
    ProgramFolder = Dir.File("program") + "/";
    const std::string a = Dir.Write("program/songs/a.mid", std::string("MThd\0\0\0\6", 8));
    const std::string b = Song("b.mid"); // beside the program folder: "../b.mid"
    // Written before the first form is built, since finding this file is what makes the form keep
    // its settings there instead of in the other store.
    Dir.Write("program/Orvanel.ini", std::string("[Settings]\nUseRelativePaths=1\n"));
    {
        TOrvanelfmMain form(Services, {a, b});
        ASSERT_TRUE(form.UseIniFile);
        ASSERT_TRUE(form.SaveSettings());
    }
    TMemIniFile ini(ProgramFolder + "Orvanel.ini");
    const std::string saved = ini.ReadString("Settings", "LastFile", "");
    // Each entry is quoted and followed by a comma, the last one too. A file outside the program
    // folder is still stored relative to it, with "..".
    ASSERT_EQ(saved, "\"songs/a.mid\",\"../b.mid\",");
    char* old = get_current_dir_name();
    ASSERT_EQ(chdir(Dir.File("elsewhere").c_str()), 0);
    // A different file under the same relative name: resolving "songs/a.mid" against the current
    // folder would find this one and give the wrong path instead of failing.
    Dir.Write("elsewhere/songs/a.mid", std::string("MThd\0\0\0\6", 8)); // never the current folder's
    {
        TOrvanelfmMain again(Services, {});
        ASSERT_EQ(again.PlaylistCount(), 2);
        EXPECT_EQ(again.PlaylistFile(0), a);
        EXPECT_EQ(again.PlaylistFile(1), b);
        ASSERT_TRUE(again.SaveSettings());
    }
    ASSERT_EQ(chdir(old), 0);
    // get_current_dir_name allocates its result, so the caller frees it.
    free(old);
    TMemIniFile after(ProgramFolder + "Orvanel.ini");
    EXPECT_EQ(after.ReadString("Settings", "LastFile", ""), saved);
}

TEST_F(TFormTest, NoMidiPortAtAllIsSaidOnce) {
    // An empty list of names means a system without a MIDI output. It has to be installed before
    // the form is built, because the form opens its port on the way up.
    SetMidiOutBackend(std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{}));
    TOrvanelfmMain form(Services, {});
    EXPECT_TRUE(Services.Boxes.empty()); // not before the window is up
    form.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text, "Unable to Open MIDI Port. Choose a free Port in the settings.");
    EXPECT_FALSE(form.Engine.MOut1.Active());
    // Cleared so that a box seen from here on can only come from the second form.
    Services.Boxes.clear();
    SetMidiOutBackend(Loopback);
    TOrvanelfmMain withPort(Services, {});
    withPort.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Services.Boxes.empty()) << Services.Boxes[0].Text;
    EXPECT_TRUE(withPort.Engine.MOut1.Active());
}

TEST_F(TFormTest, AnInputThatDoesNotOpenIsSaidAndStartUpGoesOn) {
    auto inputs = std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys"});
    SetMidiInBackend(inputs);
    InputActive = true; // the store holds no key: the setting keeps this, and device 0
    inputs->SetFailOpen(0, true);
    std::string song = Song("a.mid");
    TOrvanelfmMain form(Services, {song});
    form.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_FALSE(form.Engine.Min1.DeviceOpen(0));
    EXPECT_EQ(form.PlaylistCount(), 1); // start-up went on
    // The same device now opens for a new form with the same setting, so the earlier failure did
    // not switch the input off.
    inputs->SetFailOpen(0, false);
    TOrvanelfmMain working(Services, {});
    EXPECT_TRUE(working.Engine.Min1.DeviceOpen(0));
    InputActive = false;
    SetMidiInBackend(nullptr);
}

TEST_F(TFormTest, TheStoredInputAndMixerDeviceComeBackAtTheNextStart) {
    auto inputs = std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys"});
    SetMidiInBackend(inputs);
    {
        TOrvanelfmMain form(Services, {});
        InputActive = true;
        form.Settings.MixerPort = 1;
        ASSERT_TRUE(form.SaveSettings());
    }
    // Cleared between the forms so that the true expected below can only have come from the store;
    // the global would otherwise still hold it.
    InputActive = false;
    TOrvanelfmMain form(Services, {});
    EXPECT_TRUE(InputActive);
    EXPECT_TRUE(form.Engine.Min1.DeviceOpen(0));
    EXPECT_EQ(form.Engine.MidiMixer1.MidiDeviceID(), 1);
    InputActive = false;
    SetMidiInBackend(nullptr);
}

TEST_F(TFormTest, ATraySwitchStartsWithTheTrayIconAndItsTip) {
    {
        TOrvanelfmMain form(Services, {"-TRAYSILENT"});
        ASSERT_TRUE(Services.TrayShown);
        EXPECT_EQ(Services.TrayTip,
                  form.windowTitle().toStdString() + "\nLeft click restore/Right click menu");
    }
    EXPECT_FALSE(Services.TrayShown) << "the icon goes with the window";
    // A start without the switch shows no icon, so the switch of the earlier start was not saved
    // as a setting.
    TOrvanelfmMain plain(Services, {});
    EXPECT_FALSE(Services.TrayShown);
}

TEST_F(TFormTest, TheSynthesizerStartsOnTheBuiltLibrariesWithTheDefaultSoundFont) {
    {
        // Without the libraries this start falls back to the MIDI ports; it must not save that
        // fallback as the user's choice.
        TOrvanelfmMain form(Services, {});
        form.OutputDevice = 0; // the no-sound device: no card needed
        ASSERT_TRUE(form.SaveSettings());
    }
    // Set only now, so that the first form just stores the device number and the second is the one
    // that loads the libraries.
    Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    TOrvanelfmMain form(Services, {});
    form.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Services.Boxes.empty()) << Services.Boxes[0].Text;
    EXPECT_NE(UseBassMidi.load(), 0);
    EXPECT_NE(BassStream, 0u);
    EXPECT_EQ(SoundFontSlots[0].FileName, "/usr/share/sounds/sf2/TimGM6mb.sf2");
    EXPECT_TRUE(form.Engine.MOut1.Active()); // sends reach the synthesizer, no device opened
}

TEST_F(TFormTest, MissingSoundLibrariesLeaveTheMidiPortsAndSaySo) {
    Services.LibraryFolder = Dir.Path.string() + "/"; // no libraries there
    TOrvanelfmMain form(Services, {});
    form.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "Missing libbass.so and/or libbassmidi.so, so Bassmidi output cannot be enabled!");
    // The missing libraries are not fatal: the synthesizer stays off and the output goes to the
    // MIDI port, which is open.
    EXPECT_EQ(UseBassMidi.load(), 0);
    EXPECT_TRUE(form.Engine.MOut1.Active()); // the loopback port
}

namespace {

// A format-0 song: a tempo, one note of a quarter at 96 ticks a quarter, the end.
std::string OneNoteSong() {
    // The tempo bytes 07 A1 20 are 500000 microseconds a quarter. The note-off comes 0x60 = 96
    // ticks after the note-on, one quarter, so the song lasts 500 ms.
    const unsigned char track[] = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // 500 ms a quarter
                                   0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    // The length 21 is given because the text holds zero bytes: 14 for the header chunk, 4 for
    // "MTrk" and the first 3 of the track's 4 length bytes.
    std::string smf("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0", 21);
    // The last length byte, 19 for this track. One byte is enough only while the track stays under
    // 256 bytes.
    smf += char(sizeof track);
    smf.append(reinterpret_cast<const char*>(track), sizeof track);
    return smf;
}

} // namespace

TEST_F(TFormTest, ASongFromTheCommandLinePlaysToThePortAndEnds) {
    std::string song = Dir.Write("note.mid", OneNoteSong());
    TOrvanelfmMain form(Services, {song, "/play"});
    form.show();
    // The start-up play is posted; the song plays on the real timer and ends by itself.
    auto heard = [&] {
        // Looks for the note-on of key 60 among everything the loopback port has received,
        // whatever else was sent around it.
        for (const auto& m : Loopback->Messages(0))
            if (m.size() == 3 && m[0] == 0x90 && m[1] == 0x3C) return true;
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both conditions are needed: finished alone could be true before the posted play has begun,
    // and the note alone comes before the end. Events must be pumped here or the play never
    // starts.
    while (!(heard() && form.Engine.Orvanel1.GetFinished()) && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(heard());
    EXPECT_TRUE(form.Engine.Orvanel1.GetFinished());
    EXPECT_TRUE(form.Engine.MidiData1.Active());
    EXPECT_EQ(form.TransportState().SongLengthMs, 500u);
    // The title is the item's number and the file name without its extension, followed by three
    // spaces.
    EXPECT_EQ(form.ui->stSongName->text().toStdString(), "1. note   ");
}

TEST_F(TFormTest, TheDemoSongSoundsThroughTheSynthesizer) {
    {
        TOrvanelfmMain form(Services, {});
        form.OutputDevice = 0; // the no-sound device renders at a card's pace, without a card
        ASSERT_TRUE(form.SaveSettings());
    }
    Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    TOrvanelfmMain form(Services, {std::string(ORVANEL_SOURCE_DIR) + "/data/demo.mid", "/play"});
    form.show();
    ASSERT_NE(BassStream, 0u);
    // The level of the stream while the song plays: the notes reach the synthesizer.
    // The latest samples the stream played (32-bit float, as the set-up asks).
    float peak = 0;
    std::vector<float> samples(4096);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (peak < 0.01f && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // BASS takes and returns lengths in bytes: 4096 floats ask for 16384, and the result is
        // divided by the float size before the samples are read.
        DWORD got = BASS_ChannelGetData(BassStream, samples.data(), DWORD(samples.size() * sizeof(float)));
        // BASS reports an error as -1, which as an unsigned count would run far past the buffer.
        // The loop tries again until the deadline.
        if (got == DWORD(-1)) continue;
        // Samples swing to both sides of zero, so the peak is taken from their absolute values.
        for (size_t i = 0; i < got / sizeof(float); ++i) peak = std::max(peak, std::fabs(samples[i]));
    }
    EXPECT_GE(peak, 0.01f) << "no sound while the demo song plays";
    EXPECT_TRUE(form.Engine.Orvanel1.Play());
}

TEST_F(TFormTest, TheDurationScanFillsTheTimeColumnsAndTheTotal) {
    std::string good = Dir.Write("note.mid", OneNoteSong());
    std::string broken = Song("broken.mid"); // a header and nothing else: does not load
    TOrvanelfmMain form(Services, {good, broken});
    // The scan runs after the form is built and fills the column while events are pumped. A file
    // that fails gets a text too, so waiting for non-empty cells ends for both.
    auto filled = [&] {
        return !form.ui->lvPlaylist->topLevelItem(0)->text(2).isEmpty() &&
               !form.ui->lvPlaylist->topLevelItem(1)->text(2).isEmpty();
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!filled() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(filled());
    EXPECT_EQ(form.ui->lvPlaylist->topLevelItem(0)->text(2).toStdString(), "0:00:00.50");
    EXPECT_EQ(form.ui->lvPlaylist->topLevelItem(1)->text(2).toStdString(), "???");
    // The total is given in days, so 500 ms is 0.5 / 86400. The file that does not load adds
    // nothing to it.
    EXPECT_EQ(form.ui->lvPlaylist->headerItem()->text(2).toStdString(), DurationHeaderText(0.5 / 86400));
}

TEST_F(TFormTest, AConfiguredSoundDeviceThatDoesNotOpenIsSaidAndStaysTheUsersChoice) {
    {
        TOrvanelfmMain form(Services, {});
        form.OutputDevice = 99; // no such device
        ASSERT_TRUE(form.SaveSettings());
    }
    Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    {
        TOrvanelfmMain form(Services, {});
        form.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(Services.Boxes.size(), 1u);
        // The default device where there is a card, else the no-sound device: either is said.
        EXPECT_TRUE(Services.Boxes[0].Text ==
                        "The sound device of the settings could not be opened; the default device plays." ||
                    Services.Boxes[0].Text ==
                        "No sound device could be opened: the synthesizer plays without sound.")
            << Services.Boxes[0].Text;
        EXPECT_NE(BassStream, 0u);
        // Saved while another device is playing: this save must write the user's 99 and not the
        // device that was opened in its place.
        ASSERT_TRUE(form.SaveSettings());
    }
    TOrvanelfmMain again(Services, {});
    EXPECT_EQ(again.OutputDevice, 99);
}

TEST_F(TFormTest, ModulesGoThroughTheConverterBesideTheProgramOrAreSkipped) {
    std::string module = Dir.Write("tune.mod", std::string("M.K."));
    {
        TOrvanelfmMain form(Services, {module});
        EXPECT_EQ(form.PlaylistCount(), 0); // no converter: skipped, said once the window is up
        EXPECT_TRUE(Services.Starts.empty());
        EXPECT_TRUE(Services.Boxes.empty());
    }
    // A small script plays the converter. It gets the module and the output folder, joins folder
    // and name without a separator, so the folder must come with its slash, and writes an 8-byte
    // MIDI header as tune.mid.
    std::string converter = Dir.Write(
        "mod2midi", std::string("#!/bin/sh\nname=$(basename \"$1\"); printf 'MThd\\000\\000\\000\\006' > "
                                "\"$2${name%.*}.mid\"\n"));
    chmod(converter.c_str(), 0755);
    std::filesystem::create_directories(Dir.Path / "tmp");
    setenv("TMPDIR", (Dir.Path / "tmp").c_str(), 1); // the convert folder when none is set
    TOrvanelfmMain form(Services, {module});
    // Can be removed at once, because the conversion has run to its end inside the constructor.
    unsetenv("TMPDIR");
    ASSERT_EQ(Services.Starts.size(), 1u);
    EXPECT_EQ(Services.Starts[0].Folder, ProgramFolder);
    ASSERT_EQ(form.PlaylistCount(), 1);
    EXPECT_EQ(std::filesystem::path(form.PlaylistFile(0)).filename(), "tune.mid");
    // The converted file lies one folder below the temporary folder, hence the two steps up.
    EXPECT_EQ(std::filesystem::path(form.PlaylistFile(0)).parent_path().parent_path(), Dir.Path / "tmp");
    EXPECT_TRUE(form.FilesGiven);
    EXPECT_TRUE(form.ui->pnlConvert->isHidden());
    EXPECT_FALSE(Busy.load());
}

TEST_F(TFormTest, APlaylistFileAddsTheFilesOfItsLinesThatExist) {
    std::string a = Song("a.mid"), b = Song("b.mid");
    // Mixes both line endings and has an empty line and a file that does not exist; neither of
    // these may become an item, and no path may keep its "\r".
    std::string list = Dir.Write("list.mpl", a + "\n" + Dir.File("gone.mid") + "\r\n\n" + b + "\r\n");
    TOrvanelfmMain form(Services, {list});
    ASSERT_EQ(form.PlaylistCount(), 2);
    EXPECT_EQ(form.PlaylistFile(0), a);
    EXPECT_EQ(form.PlaylistFile(1), b);
    EXPECT_TRUE(form.FilesGiven);
}

TEST_F(TFormTest, MediaKeysAreHeardWhileTheWindowLives) {
    {
        TOrvanelfmMain form(Services, {});
        EXPECT_TRUE(Services.MediaKey); // "GlobalMMkeys" is on by default
        Services.MediaKey(HotKeyNext);  // reaches the message hub, which comes later
    }
    // The handler must go with the form, or a later key press would call into a destroyed window.
    EXPECT_FALSE(Services.MediaKey);
}

TEST_F(TFormTest, AHandOffDuringALongOperationWaitsBehindIt) {
    std::string old = Song("old.mid"), handed = Song("handed.mid");
    // Holds the instance lock for this folder, so the second instance on the thread cannot acquire
    // it and hands its file over instead.
    TSingleInstance first(Dir.Path.string());
    ASSERT_TRUE(first.Acquire());
    TOrvanelfmMain form(Services, {old});
    form.ListenForHandOffs(first);
    Busy = true; // a load that pumps the message loop
    std::atomic<bool> done{false}, taken{false};
    std::thread sender([&] {
        TSingleInstance second(Dir.Path.string());
        // HandOff runs only when Acquire has failed. It waits for an answer from this process, so
        // the test thread has to keep pumping events and may join only afterwards.
        taken = !second.Acquire() && second.HandOff(handed, 20000);
        done = true;
    });
    // The sender is answered at once; the playlist is left alone while the operation runs, also
    // when its retry comes round.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    sender.join();
    EXPECT_TRUE(taken);
    // Gives the waiting hand-off several chances to retry while Busy is still set; the old list
    // must survive them.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 60);
    ASSERT_EQ(form.PlaylistCount(), 1);
    EXPECT_EQ(form.PlaylistFile(0), old);
    Busy = false;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Nothing is sent again: the file taken earlier goes in by itself once a retry finds Busy
    // cleared.
    while (form.PlaylistFile(0) != handed && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(form.PlaylistCount(), 1);
    EXPECT_EQ(form.PlaylistFile(0), handed);
}

TEST_F(TFormTest, WithoutTheEngineTheSoundCardIsCapturedAndAFailureIsSaid) {
    TGuid gone{};
    gone[0] = 7;
    {
        TOrvanelfmMain form(Services, {});
        ASSERT_TRUE(CaptureStream && CaptureStream->Active());
        EXPECT_EQ(Capture->StartedOn, "Default");
        EXPECT_EQ(Capture->Started.SamplesPerSec, 44100u);
        EXPECT_EQ(Capture->Started.Channels, 2);
        // Set after the capture has started, so it affects only what is saved; the next form is
        // the one that looks for the device.
        CaptureDevice = gone;
        ASSERT_TRUE(form.SaveSettings());
    }
    EXPECT_FALSE(CaptureStream); // stopped with its form
    {
        // A stored device that is no longer there: the default device, and the stored one forgotten.
        TOrvanelfmMain form(Services, {});
        EXPECT_TRUE(CaptureStream && CaptureStream->Active());
        EXPECT_EQ(CaptureDevice, TGuid{});
        // Stored for the next form, which must then capture nothing.
        CapturePort = -1;
        ASSERT_TRUE(form.SaveSettings());
    }
    {
        TOrvanelfmMain form(Services, {}); // no capture port: nothing captured, nothing said
        EXPECT_FALSE(CaptureStream);
        // Stores a capture port again, so that the last form does try to start and meets the
        // failure set below.
        CapturePort = 0;
        ASSERT_TRUE(form.SaveSettings());
    }
    Capture->FailStart = "the device is busy";
    TOrvanelfmMain form(Services, {});
    form.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(CaptureStream);
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "Directsound capture error: the device is busy\r\nOnly Bass vumeter/recording will work.");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Warning);
}
