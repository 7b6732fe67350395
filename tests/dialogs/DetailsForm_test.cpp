// The device settings dialog offscreen: loopback MIDI ports (33 inputs), the fake mixer, scripted
// capture, a host that records what the dialog asks of the main window, and the built sound
// libraries on the no-sound device for the engine half.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <fstream>

#include "controls/MyTrackBar.h"
#include "core/SettingsKeys.h"
#include "dialogs/DetailsForm.h"
#include "platform/capture/SoundCapture.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/Mixer.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/cmpOrvanel.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/InstalledFiles.h"
#include "tests/QtTestApp.h"
#include "tests/TempFolder.h"

namespace {

// Drives the settings dialog without a main window: this host takes the main window's place,
// answers from plain fields and logs the requests the tests care about as strings in Calls. A test
// sets the globals and Host.State, builds the dialog with Show, changes its widgets, runs the OK
// or Cancel handler, then compares globals, state and log. The settings are process-wide globals,
// so SetUp puts them back to known values for the next test. Tests of the engine half call
// StartEngine before Show, because the dialog lays itself out by whether the engine is already on.
class TRecordingDetailsHost : public TDetailsHost {
public:
    TSettingsState State;
    TOrvanel Orvanel;
    // The trailing slash belongs to the value: StartEngine appends bare file names to it. A test
    // can point it at an empty folder to make the loading fail.
    std::string LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    std::vector<std::string> Calls; // in order
    std::vector<std::string> Errors;
    bool DetailsShown = false;
    int Spect = 3;

    TSettingsState& Settings() override { return State; }
    TOrvanel& Sequencer() override { return Orvanel; }
    std::string SoundLibraryFolder() override { return LibraryFolder; }
    bool SoundfontInfoChecked() override { return true; }
    // An "&" marks a shortcut key in the texts of Qt's buttons and menus, so a literal one has to
    // be doubled.
    std::string Instrument1Caption() override { return "Synth && Co"; }
    bool DetailsPanelShown() override { return DetailsShown; }
    std::vector<std::string> SoundFontDevices() override { return {}; }
    void ClearSongBanks(int) override { Calls.push_back("ClearSongBanks"); }
    void SetBassInfo(const BASS_INFO&) override {}
    void FreeVstWindows() override { Calls.push_back("FreeVstWindows"); }
    void RebuildNetMidiPeer() override { Calls.push_back("RebuildNetMidiPeer"); }
    void RestartCapture() override { Calls.push_back("RestartCapture"); }
    bool RecordingRunning() override { return false; }
    void StopRecording() override {}
    void ForgetRecordingFormat() override {}
    // Uses up the global ReloadSoundFonts as it logs it: the name tells a rebuild that must read
    // the fonts again from a plain one, and clearing the flag makes the next call log "Rebuild"
    // unless the flag is set anew.
    void RebuildEngineOutput() override {
        Calls.push_back(ReloadSoundFonts ? "Rebuild+Reload" : "Rebuild");
        ReloadSoundFonts = false;
    }
    void RunReset() override { Calls.push_back("RunReset"); }
    void ChangeSysExVol() override { UseSysExVol = !UseSysExVol; }
    void SetupVolumeControls() override {}
    void ResendVolumeAndBalance() override {}
    void SetToneBarHints(const std::string&) override {}
    void RescanDurations() override { Calls.push_back("RescanDurations"); }
    int SpectMode() override { return Spect; }
    void SetSpectMode(int mode) override { Spect = mode; }
    void SetSpectSuspended(bool) override {}
    void RestoreCpuSettings() override {}
    void ResetLevelMeters() override {}
    // Kept apart from Calls, so that a test can tell success from a reported failure by this list
    // alone.
    void ErrorBox(const std::string& text) override { Errors.push_back(text); }
    void InformationBox(const std::string&, const std::string&) override {}
    // False with the last argument untouched: no folder was chosen.
    bool BrowseForFolder(const std::string&, const std::string&, std::string&) override { return false; }

    // Compares whole strings, so Count("Rebuild") does not include "Rebuild+Reload" or
    // "RebuildNetMidiPeer".
    int Count(const std::string& call) const { return int(std::count(Calls.begin(), Calls.end(), call)); }
};

// Numbers start at 1 while list indexes start at 0: Names("Keys ", 33) gives "Keys 1" at index 0
// and "Keys 33" at index 32.
std::vector<std::string> Names(const char* stem, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(stem + std::to_string(i + 1));
    return names;
}

class DetailsForm : public ::testing::Test {
protected:
    // The application object comes first because no widget can be built without it. The backends
    // are replaced before any dialog exists, so its lists are filled from these fixed devices and
    // not from the machine's own.
    void SetUp() override {
        EnsureApplication();
        SetMidiOutBackend(std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A", "Synth B"}));
        // One input more than the 32 entries the first test expects in the list, so that the limit
        // is really met.
        SetMidiInBackend(std::make_shared<TLoopbackMidiIn>(Names("Keys ", 33)));
        TFakeMixerDevice card, usb;
        card.Name = "Card";
        usb.Name = "USB";
        SetMixerBackend(std::make_shared<TFakeMixer>(std::vector<TFakeMixerDevice>{card, usb}));
        auto capture = std::make_shared<TScriptedCapture>();
        // "Line In" sits at index 1, which is what CapturePort selects below.
        capture->Devices = {{"Default", false, {}}, {"Line In", true, {1}}};
        SetCaptureBackend(capture);
        // Zero is the engine off, -1 the engine on, as StartEngine and the dialog's commit leave
        // it.
        UseBassMidi = 0;
        InputActive = false;
        NetSend = NetReceive = false;
        VSTiActive = RouterVSTiLoaded = false;
        ReverbType = ChorusType = 0;
        CapturePort = 1;
        DsRecFreq = 48000;
        DsRecBps = 16;
        OutputFreq = 44100;
        MaxPolyphony = 256;
        SoundFontSlots = {};
        Host.State.OutputDevice = 0; // the no-sound device
    }
    // The dialog goes while the backends and libraries it was built on are still there. The handle
    // is tested besides UseBassMidi because a test can switch the engine on in the dialog and end
    // before the commit. BASS_Free is code of the library, so it runs only with a handle and
    // before the unloading.
    void TearDown() override {
        Dialog.reset();
        if (UseBassMidi != 0 || BassLibHandle) {
            if (BassLibHandle) BASS_Free();
            UnloadSoundLibraries();
        }
        UseBassMidi = 0;
        SetMidiOutBackend(nullptr);
        SetMidiInBackend(nullptr);
        SetMixerBackend(nullptr);
        SetCaptureBackend(nullptr);
    }
    // Builds a new dialog over the same Host at each call, so a test can reopen it and see what
    // the last OK stored. The port ids are set before FormShow because it chooses the boxes'
    // entries from them. The window itself stays hidden; a test that needs it on screen also calls
    // Dialog->show().
    void Show(int outputPort = 1, int mixer = 1) {
        Dialog = std::make_unique<TfmDetails>(Host);
        Dialog->OutputPortId = outputPort;
        Dialog->MixerPortId = mixer;
        Dialog->FormShow();
    }
    // The engine on as start-up leaves it: libraries loaded, the no-sound device initialised.
    void StartEngine() {
        // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
        // test runs on. libbass is loaded first, as libbassmidi is an add-on that builds on it.
        ASSERT_TRUE(LoadBassLibrary(Host.LibraryFolder + "libbass.so"));
        ASSERT_TRUE(LoadBassMidiLibrary(Host.LibraryFolder + "libbassmidi.so"));
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
        UseBassMidi = -1;
    }
    // FormClose follows only an accepted OK, as a refused one leaves the dialog open. Tests that
    // look at the handler alone call BitBtn1Click directly.
    bool Ok() {
        if (!Dialog->BitBtn1Click()) return false;
        Dialog->FormClose();
        return true;
    }

    // Declared before Dialog, which holds on to it: members are destroyed in reverse order, so the
    // host outlives the dialog.
    TRecordingDetailsHost Host;
    std::unique_ptr<TfmDetails> Dialog;
    TempFolder Folder;
};

} // namespace

// Port ids -1 and -2 are the ones that bring up the mapper and mixer-zero boxes checked. The
// output list still shows its first device then, but is disabled until the mapper is unchecked.
TEST_F(DetailsForm, PortListsAndTheMapper) {
    Show(-1, -2);
    EXPECT_EQ(Dialog->windowTitle(), "Orvanel Device Settings");
    EXPECT_EQ(Dialog->width(), 338); // the engine is off: the left column only
    // The dialog was never shown, so isVisible would be false for each child; isVisibleTo asks
    // whether the box would appear if the dialog did.
    EXPECT_FALSE(Dialog->GroupBox7->isVisibleTo(Dialog.get()));
    ASSERT_EQ(Dialog->cbOutputPort->count(), 2);
    EXPECT_EQ(Dialog->cbOutputPort->currentIndex(), 0);
    EXPECT_FALSE(Dialog->cbOutputPort->isEnabled());
    EXPECT_TRUE(Dialog->cbUseMidiMapper->isChecked());
    EXPECT_EQ(Dialog->cbInputPort->count(), 32); // of 33
    EXPECT_EQ(Dialog->cbMixerPort->itemText(1), "USB");
    EXPECT_TRUE(Dialog->cbUseMixerZero->isChecked());
    EXPECT_EQ(Dialog->cbRecPort->currentText(), "Line In");
    EXPECT_EQ(Dialog->CbRecFreq->currentText(), "48000 Hz 16 bit");
    EXPECT_EQ(Dialog->ComboBox1->count(), 21);
    EXPECT_EQ(Dialog->ComboBox2->itemText(20), "Delay (FB) GS");

    // Aims at the indicator near the left edge: a check box reacts only on its box and text, and
    // the default target, the widget's centre, can lie beyond both.
    QTest::mouseClick(Dialog->cbUseMidiMapper, Qt::LeftButton, {}, QPoint(4, 10));
    EXPECT_TRUE(Dialog->cbOutputPort->isEnabled());
    ASSERT_TRUE(Ok());
    // With the mapper unchecked, OK takes the list's index 0 in place of -1. The mixer box was not
    // touched, so -2 comes back unchanged.
    EXPECT_EQ(Dialog->OutputPortId, 0);
    EXPECT_EQ(Dialog->MixerPortId, -2);
    // A new port alone does not count as a changed output; the tests that switch the engine see
    // this flag true.
    EXPECT_FALSE(Dialog->OutputChanged);
}

// The wish to use an input outlives the lack of one: showing the dialog turns the live flag
// InputActive off, while OK leaves the wish in InputActiveChoice.
TEST_F(DetailsForm, InputsOffWithoutDevices) {
    SetMidiInBackend(std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{}));
    InputActive = true;
    Show();
    EXPECT_FALSE(InputActive);
    EXPECT_FALSE(Dialog->cbrecactive->isEnabled());
    EXPECT_FALSE(Dialog->cbInputPort->isEnabled());
    ASSERT_TRUE(Ok());
    EXPECT_FALSE(InputActive);
    EXPECT_EQ(Host.State.InputActiveChoice, true); // what is saved until an input is there
}

// An input kept while it was not listed shows as the choice once it is, and OK makes it the
// input; while it is not listed, OK keeps it, unless the user picks another.
TEST_F(DetailsForm, AStoredInputShowsOnceItIsListed) {
    // Each round starts from the same stored choice, whose number and name disagree on purpose:
    // port 5 is outside both lists used here, so only the name "Keys 2" can find the input.
    auto arrange = [&](std::vector<std::string> names) {
        SetMidiInBackend(std::make_shared<TLoopbackMidiIn>(std::move(names)));
        InputActive = false;
        Host.State.InputActiveChoice = true;
        Host.State.InputPort = 5;
        Host.State.InputPortName = "Keys 2";
        Show();
    };
    // "Keys 2" is found at index 1, so OK replaces the stale number 5 with 1. The pending choice
    // is cleared because InputActive carries it from now on.
    arrange({"Keys 1", "Keys 2"});
    EXPECT_TRUE(Dialog->cbrecactive->isChecked());
    EXPECT_EQ(Dialog->cbInputPort->currentIndex(), 1);
    ASSERT_TRUE(Ok());
    EXPECT_TRUE(InputActive);
    EXPECT_EQ(Host.State.InputPort, 1);
    EXPECT_EQ(Host.State.InputPortName, "Keys 2");
    EXPECT_FALSE(Host.State.InputActiveChoice);

    // Nothing matches the stored name, so the box stays unchecked and OK must not overwrite
    // number, name or pending choice with the one input that is listed.
    arrange({"Keys 1"});
    EXPECT_FALSE(Dialog->cbrecactive->isChecked());
    ASSERT_TRUE(Ok());
    EXPECT_FALSE(InputActive);
    EXPECT_EQ(Host.State.InputActiveChoice, true);
    EXPECT_EQ(Host.State.InputPort, 5);
    EXPECT_EQ(Host.State.InputPortName, "Keys 2");

    // The same list, but the user checks the box: that is a new choice, so "Keys 1" at index 0
    // replaces the stored input.
    arrange({"Keys 1"});
    Dialog->cbrecactive->click();
    ASSERT_TRUE(Ok());
    EXPECT_TRUE(InputActive);
    EXPECT_EQ(Host.State.InputPort, 0);
    EXPECT_EQ(Host.State.InputPortName, "Keys 1");
    EXPECT_FALSE(Host.State.InputActiveChoice);
    InputActive = false;
}

// The port text must be checked before the first setting is written. The send box, the host and a
// reverb type are changed as well, so a handler that stored as it went would leave one of them
// behind.
TEST_F(DetailsForm, APortThatIsNoNumberIsRefusedBeforeAnythingIsStored) {
    Show();
    Dialog->cbsend->setChecked(true);
    Dialog->remhost->setText("127.0.0.1");
    Dialog->ComboBox1->setCurrentIndex(3);
    // Three ways to fail: a letter among digits, no text, and a number above 65535, the highest
    // port there is.
    for (const char* bad : {"66x6", "", "70000"}) {
        Dialog->locport->setText(bad);
        EXPECT_FALSE(Dialog->BitBtn1Click()) << bad;
        // Stops the test on an empty list, since back() on one is undefined. The errors pile up
        // over the rounds, so the last is the one for this text.
        ASSERT_FALSE(Host.Errors.empty());
        EXPECT_NE(Host.Errors.back().find("(Local Port"), std::string::npos) << Host.Errors.back();
    }
    EXPECT_FALSE(NetSend);
    EXPECT_EQ(ReverbType, 0);
    EXPECT_EQ(Host.Count("RebuildNetMidiPeer"), 0);
    EXPECT_NE(Host.State.NetRemoteHost, "127.0.0.1");
}

// Sending without receiving is enough to need the peer, which is rebuilt once. The blanks around
// the local port are accepted: " 7002 " is stored as 7002.
TEST_F(DetailsForm, SendAloneMakesThePeerAndPostsEveryEvent) {
    Show();
    Dialog->cbsend->setChecked(true);
    Dialog->remhost->setText("127.0.0.1");
    Dialog->remport->setText("7001");
    Dialog->locport->setText(" 7002 ");
    ASSERT_TRUE(Ok());
    EXPECT_TRUE(NetSend);
    EXPECT_FALSE(NetReceive);
    EXPECT_EQ(Host.State.NetRemoteHost, "127.0.0.1");
    EXPECT_EQ(Host.State.NetRemotePort, 7001);
    EXPECT_EQ(Host.State.NetLocalPort, 7002);
    EXPECT_TRUE(Host.Orvanel.PostAllEvents);
    EXPECT_EQ(Host.Count("RebuildNetMidiPeer"), 1);
}

// DefaultEffectChosen reports a move to entry 0 from another type. The first half goes from 5 to 0
// and gets true, the second from 0 to 2 and gets false.
TEST_F(DetailsForm, DefaultEffectTypeAndTheCaptureDevice) {
    ReverbType = 5;
    Show();
    Dialog->ComboBox1->setCurrentIndex(0);
    // Delete in the format box clears the capture device, not the format.
    QTest::keyClick(Dialog->CbRecFreq, Qt::Key_Delete);
    // No selection is a valid state here: OK stores it as CapturePort -1.
    EXPECT_EQ(Dialog->cbRecPort->currentIndex(), -1);
    EXPECT_EQ(Dialog->CbRecFreq->currentText(), "48000 Hz 16 bit");
    // Entry 7 stands for two settings at once, 44100 Hz and 32 bit, which OK splits into DsRecFreq
    // and DsRecBps.
    Dialog->CbRecFreq->setCurrentIndex(7);
    ASSERT_TRUE(Ok());
    EXPECT_TRUE(Dialog->DefaultEffectChosen());
    EXPECT_EQ(ReverbType, 0);
    EXPECT_EQ(CapturePort, -1);
    EXPECT_EQ(DsRecFreq, 44100);
    EXPECT_EQ(DsRecBps, 32);

    ReverbType = 0;
    ChorusType = 3;
    Show();
    Dialog->ComboBox1->setCurrentIndex(2);
    ASSERT_TRUE(Ok());
    EXPECT_FALSE(Dialog->DefaultEffectChosen()); // another type: the effects alone go out
}

// The check box loads the libraries at once, so Cancel can no longer just drop the changes: it
// commits the engine and ends as Accepted. The engine's own choices are committed, those of the
// left column are not.
TEST_F(DetailsForm, SwitchingOnThenCancelCommits) {
    Show();
    // Show only fills the dialog; here the window is put on screen too, because its position is
    // compared after it widens from 338 to 690.
    Dialog->show();
    Dialog->move(300, 200);
    Dialog->cbUseBassmidi->setChecked(true);
    EXPECT_TRUE(EngineSwitchedInDialog);
    EXPECT_EQ(Dialog->width(), 690);
    EXPECT_EQ(Dialog->pos(), QPoint(300, 200)) << "the left edge stays under the mouse";
    EXPECT_EQ(Dialog->cbOutputPort->currentText(), "BassMidi");
    EXPECT_EQ(Dialog->cbRecPort->currentText(), "Bass");
    EXPECT_EQ(Dialog->cbOutputDev->itemText(0), "No sound");
    EXPECT_EQ(UseBassMidi, 0); // set only by the commit
    Dialog->BitBtn2Click();
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_EQ(UseBassMidi, -1);
    // A newly started engine has no fonts yet, so the one rebuild must also load them.
    EXPECT_EQ(Host.Count("Rebuild+Reload"), 1);
    EXPECT_EQ(Host.Count("RunReset"), 1);
    // The left column's choices stay what they were, whatever the engine boxes show.
    EXPECT_EQ(Dialog->OutputPortId, 1);
    EXPECT_EQ(Dialog->MixerPortId, 1);
    EXPECT_EQ(CapturePort, 1);
    EXPECT_TRUE(Dialog->OutputChanged);
}

// The temporary folder holds no libraries, so the loading fails. The box unchecks itself and
// EngineSwitchedInDialog stays false, which is what lets Cancel end as Rejected with nothing
// rebuilt.
TEST_F(DetailsForm, AFailedSwitchOnLeavesCancelACancel) {
    Host.LibraryFolder = Folder.Path.string() + "/";
    Show();
    Dialog->cbUseBassmidi->setChecked(true);
    ASSERT_EQ(Host.Errors.size(), 1u);
    EXPECT_EQ(Host.Errors[0],
              "Cannot load right version of libbass.so and/or libbassmidi.so, so Bassmidi output "
              "cannot be enabled!");
    EXPECT_FALSE(Dialog->cbUseBassmidi->isChecked());
    EXPECT_FALSE(EngineSwitchedInDialog);
    Dialog->BitBtn2Click();
    EXPECT_EQ(Dialog->result(), QDialog::Rejected);
    EXPECT_EQ(Host.Count("Rebuild+Reload"), 0);
}

// With the engine on, the left column shows engine entries such as "Bass" in place of devices.
// Switching off has to fill the lists from the backends again and select the ids kept meanwhile:
// output 0, mixer 1 and capture 1.
TEST_F(DetailsForm, SwitchingOffRefillsTheLeftColumn) {
    StartEngine();
    CapturePort = 1;
    Show(0, 1);
    EXPECT_EQ(Dialog->width(), 690);
    EXPECT_EQ(Dialog->cbMixerPort->currentText(), "Bass");
    Dialog->cbUseBassmidi->setChecked(false);
    EXPECT_EQ(Host.Count("FreeVstWindows"), 1);
    // The library is gone at the switch itself, not at OK, so the VST windows have to be freed
    // before this point.
    EXPECT_EQ(BassLibHandle, nullptr);
    EXPECT_EQ(Dialog->width(), 338);
    EXPECT_EQ(Dialog->cbOutputPort->currentText(), "Synth A");
    EXPECT_EQ(Dialog->cbMixerPort->currentText(), "USB");
    EXPECT_EQ(Dialog->cbRecPort->currentText(), "Line In");
    EXPECT_EQ(Dialog->CbRecFreq->currentText(), "48000 Hz 16 bit");
    // OK must read back the refilled lists and not the engine entries they held before; otherwise
    // the port ids would be lost.
    ASSERT_TRUE(Ok());
    EXPECT_EQ(UseBassMidi, 0);
    EXPECT_EQ(Dialog->OutputPortId, 0);
    EXPECT_EQ(Dialog->MixerPortId, 1);
    EXPECT_EQ(CapturePort, 1);
    EXPECT_EQ(DsRecFreq, 48000);
    EXPECT_TRUE(Dialog->OutputChanged);
}

// What OK rebuilds: nothing without a change, the fonts with a slot's change, the output alone
// for the other engine settings.
TEST_F(DetailsForm, OkRebuildsOnlyWhatChanged) {
    StartEngine();
    const std::string font = Folder.File("a.sf2");
    // The stream is a temporary that closes at the end of the statement, so the file is on disk
    // before the dialog looks for it.
    std::ofstream(font) << "x";
    SoundFontSlots[0] = {font, 0, 100, 1};
    // The globals and the saved state start out equal, so the case without a change has no
    // difference to find.
    Host.State.SoundFontSlots = SoundFontSlots;
    // The cases run in order on shared settings and none is undone: the second leaves volume 50 in
    // place for the third. Each therefore changes another setting, and the checks after the loop
    // read the sum of them all.
    struct TCase {
        const char* Name;
        std::function<void(TfmDetails&)> Change;
        std::vector<std::string> Calls;
    } cases[] = {
        {"nothing", [](TfmDetails&) {}, {}},
        {"a volume", [](TfmDetails& d) { d.tbsfvol[0]->SetPosition(50); }, {"Rebuild+Reload", "RunReset"}},
        {"a bank", [](TfmDetails& d) { d.udsfbank[4]->setValue(3); }, {"Rebuild+Reload", "RunReset"}},
        {"polyphony", [](TfmDetails& d) { d.udMaxpoly->setValue(128); }, {"Rebuild", "RunReset"}},
        {"the rate", [](TfmDetails& d) { d.cbFreq->setCurrentIndex(4); }, {"Rebuild", "RunReset"}},
    };
    for (const auto& c : cases) {
        Show();
        c.Change(*Dialog);
        // Cleared after the change and before OK, so that only what OK itself asks for is
        // compared.
        Host.Calls.clear();
        ASSERT_TRUE(Dialog->BitBtn1Click()) << c.Name;
        std::vector<std::string> engine;
        // rfind with position 0 tests for a prefix. "Rebuild" also matches "RebuildNetMidiPeer",
        // so a needless rebuild of the network peer would fail these cases too.
        for (const auto& call : Host.Calls)
            if (call.rfind("Rebuild", 0) == 0 || call == "RunReset") engine.push_back(call);
        EXPECT_EQ(engine, c.Calls) << c.Name;
    }
    EXPECT_EQ(SoundFontSlots[0].Volume, 50);
    EXPECT_EQ(SoundFontSlots[4].Bank, 3);
    EXPECT_EQ(MaxPolyphony, 128);
    EXPECT_EQ(OutputFreq, 48000);
    EXPECT_EQ(Host.State.SoundFontSlots[0].Volume, 50);
}

// 11025 has no entry, so the box shows no selection, and OK turns that into 1 instead of keeping
// the unlisted rate.
TEST_F(DetailsForm, AStoredRateOutsideTheListIsDefault) {
    StartEngine();
    OutputFreq = 11025;
    Show();
    EXPECT_EQ(Dialog->cbFreq->currentIndex(), -1);
    ASSERT_TRUE(Dialog->BitBtn1Click());
    EXPECT_EQ(OutputFreq, 1);
}

// An sfz file, matched without regard to case, allows banks 0 to 128, an sf2 file -128 to 255.
// With bank LSB in use the upper end falls to 127.
TEST_F(DetailsForm, BankRangesFollowTheFileAndBankLsb) {
    Show();
    QSpinBox* bank = Dialog->udsfbank[3];
    Dialog->sf[3]->setText("/fonts/DRUMS.SFZ");
    EXPECT_EQ(bank->minimum(), 0);
    EXPECT_EQ(bank->maximum(), 128);
    Dialog->sf[3]->setText("/fonts/piano.sf2");
    EXPECT_EQ(bank->minimum(), -128);
    EXPECT_EQ(bank->maximum(), 255);
    bank->setValue(200);
    Dialog->cbUseLsb->setChecked(true);
    // setChecked does not emit clicked, so the click handler is called by hand.
    Dialog->cbUseLsbClick();
    EXPECT_EQ(bank->maximum(), 127);
    // Lowering a spin box's maximum pulls its value along: the 200 set above becomes 127.
    EXPECT_EQ(bank->value(), 127);
}

// A slot needs its file on disk and, except for slot 0, its box checked. Slots 0 to 2 share one
// existing file, so only slot number and box make the difference; slot 3 has the box but no file.
TEST_F(DetailsForm, SlotsAreEnabledOnlyWithTheirFile) {
    StartEngine();
    const std::string there = Folder.File("there.sf2"), gone = Folder.File("gone.sf2");
    std::ofstream(there) << "x";
    Show();
    Dialog->sf[0]->setText(QString::fromStdString(there));
    Dialog->sf[1]->setText(QString::fromStdString(there));
    Dialog->sf[2]->setText(QString::fromStdString(there));
    Dialog->bnkCheckBox[2]->setChecked(true);
    Dialog->sf[3]->setText(QString::fromStdString(gone));
    Dialog->bnkCheckBox[3]->setChecked(true);
    ASSERT_TRUE(Dialog->BitBtn1Click());
    EXPECT_EQ(SoundFontSlots[0].Enabled, 1); // the default font needs no box
    EXPECT_EQ(SoundFontSlots[1].Enabled, 0); // box unchecked
    EXPECT_EQ(SoundFontSlots[2].Enabled, 1);
    EXPECT_EQ(SoundFontSlots[3].Enabled, 0); // no file
    // The name is kept although the slot is off, so the user's entry is not lost while the file is
    // away.
    EXPECT_EQ(SoundFontSlots[3].FileName, gone);
}

// A device that cannot be opened at OK is said, and the previous one plays again.
// A stored sound device that was not listed when the engine opened stays the choice: the list
// shows the device that plays while it is not listed, and OK opens it once it is.
TEST_F(DetailsForm, AStoredSoundDeviceIsOpenedOnceItIsListed) {
    StartEngine(); // on the no-sound device
    // A number past the end of the device list. The box then shows index 0, the device in use, and
    // OK must not take that display for a new choice.
    Host.State.OutputDevice = 50;
    Show();
    EXPECT_EQ(Dialog->cbOutputDev->currentIndex(), 0);
    ASSERT_TRUE(Ok());
    EXPECT_EQ(Host.State.OutputDevice, 50);
    EXPECT_TRUE(Host.Errors.empty());
    EXPECT_EQ(Host.Count("Rebuild+Reload"), 0); // the device was not opened again

    // Now the stored number is listed, so the box selects it although device 0 is still playing,
    // and an untouched OK has a device to open.
    Host.State.OutputDevice = 1;
    Show();
    ASSERT_GE(Dialog->cbOutputDev->count(), 2);
    EXPECT_EQ(Dialog->cbOutputDev->currentIndex(), 1);
    ASSERT_TRUE(Ok());
    EXPECT_EQ(Host.State.OutputDevice, 1);
    BASS_DEVICEINFO info{};
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    // Opened, or tried and said: the no-sound device plays on.
    if (Host.Errors.empty())
        EXPECT_TRUE(info.flags & BASS_DEVICE_INIT);
    else
        EXPECT_NE(Host.Errors[0].find("the previous device plays"), std::string::npos) << Host.Errors[0];
}

// Whether the last listed device opens depends on the machine, so both outcomes are accepted. In
// each case a device must be initialised and OutputDevice must name it: the chosen index after
// success, 0 after the fallback.
TEST_F(DetailsForm, AFailingDeviceFallsBackToThePreviousOne) {
    StartEngine();
    Show();
    ASSERT_GE(Dialog->cbOutputDev->count(), 2);
    Dialog->cbOutputDev->setCurrentIndex(Dialog->cbOutputDev->count() - 1);
    ASSERT_TRUE(Dialog->BitBtn1Click());
    BASS_INFO info{};
    // BASS_GetInfo fails when no device is initialised, which makes it the test for either
    // outcome.
    EXPECT_TRUE(BASS_GetInfo(&info)); // some device is initialised either way
    if (Host.Errors.empty()) {
        EXPECT_EQ(Host.State.OutputDevice, Dialog->cbOutputDev->count() - 1);
    } else {
        EXPECT_EQ(Host.State.OutputDevice, 0);
        EXPECT_NE(Host.Errors[0].find("the previous device plays"), std::string::npos) << Host.Errors[0];
    }
}
