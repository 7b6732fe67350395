// The main window's side of the device settings and instrument definitions windows.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "dialogs/InstForm.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/SmfBytes.h"
#include "tests/player/FormTest.h"

TEST_F(TFormTest, TheInputOpenBeforeIsClosedWhateverInputPortNamesNow) {
    auto inputs = std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys 1", "Keys 2"});
    SetMidiInBackend(inputs);
    {
        TOrvanelfmMain form(Services, {});
        form.Engine.Min1.SetDeviceOpen(0, true);
        form.Settings.InputPort = 1; // the dialog's OK chose another port
        form.CloseMidiInputs();
        EXPECT_EQ(inputs->OpenNow(0), 0);
        EXPECT_FALSE(form.Engine.Min1.DeviceOpen(0));
    }
    SetMidiInBackend(nullptr);
}

TEST_F(TFormTest, TheInstrumentWindowIsMadeAtStartAndItsCommandEnabled) {
    TOrvanelfmMain form(Services, {});
    ASSERT_NE(frmInst, nullptr);
    EXPECT_EQ(frmInst, form.InstWindow.get());
    EXPECT_TRUE(form.ui->mnuPresetnamesSettings1->isEnabled());
    EXPECT_EQ(form.InstWindow->Label1->text(), " Problem reading Instrument folder ! "); // none beside it
}

namespace {

using Bytes = std::vector<uint8_t>;

// The device settings dialog as the main window sees it: what it was given, and its answer.
struct TStandInDialogs : TSecondaryDialogs {
    TStandInDialogs() : Saved(SecondaryDialogs) { SecondaryDialogs = this; }
    ~TStandInDialogs() override { SecondaryDialogs = Saved; }
    TDeviceSettingsResult ShowDeviceSettings(int32_t outputPort, int32_t mixerDevice) override {
        GivenPort = outputPort;
        GivenMixer = mixerDevice;
        if (OnShow) OnShow();
        return Answer;
    }
    void ShowAbout() override {}
    int ShowLoopSettings() override { return 2; }
    void ShowPatchHotkeys() override {}
    void ShowPresets() override {}
    void ShowEQ(int) override {}
    void ShowSysExCapture() override {}
    TDeviceSettingsResult Answer;
    std::function<void()> OnShow; // what the dialog itself changed meanwhile
    int32_t GivenPort = -99, GivenMixer = -99;
    TSecondaryDialogs* Saved;
};

// Two synths on the loopback output, a keyboard on the input, a fake card whose second mixer
// does not open.
struct TDeviceSettingsTest : TFormTest {
    TDeviceSettingsTest() {
        Loopback = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A", "Synth B"});
        SetMidiOutBackend(Loopback);
        SetMidiInBackend(Inputs);
        TFakeMixerLine speakers;
        speakers.ComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        speakers.Controls = {
            TFakeMixerControl{.Type = MIXERCONTROL_CONTROLTYPE_VOLUME, .Values = {100, 100}}};
        TFakeMixerDevice broken{"Broken card", {speakers}};
        broken.LookupResult = MMSYSERR_ERROR; // opens, then fails at its controls
        SetMixerBackend(
            std::make_shared<TFakeMixer>(std::vector<TFakeMixerDevice>{{"Card", {speakers}}, broken}));
        InputActive = true;
    }
    ~TDeviceSettingsTest() override {
        Form.reset();
        InputActive = false;
        UseBassMidi = 0;
        ReverbType = 0;
        ChorusType = 0;
        SetMidiInBackend(nullptr);
    }
    TOrvanelfmMain& Make() {
        Form = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
        QCoreApplication::processEvents();
        Loopback->Clear();
        return *Form;
    }
    // The dialog left with OK for port.
    void Ok(int32_t port, bool changed = false, bool defaultEffect = false) {
        Dialogs.Answer = {true, port, Form->Engine.MidiMixer1.MidiDeviceID(), changed, defaultEffect};
        Form->ui->mnuSettings->trigger();
    }
    std::vector<Bytes> SysEx(int device) {
        std::vector<Bytes> out;
        for (const Bytes& m : Loopback->Messages(device))
            if (!m.empty() && m[0] == 0xF0) out.push_back(m);
        return out;
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : Services.Boxes) texts.push_back(box.Text);
        return texts;
    }
    std::shared_ptr<TLoopbackMidiIn> Inputs =
        std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys"});
    TStandInDialogs Dialogs;
    std::unique_ptr<TOrvanelfmMain> Form;
};

const Bytes GSReset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

TEST_F(TDeviceSettingsTest, ANewPortTakesThePlayingSongAndTheReset) {
    using namespace smf;
    const std::string song = Dir.Write(
        "long.mid",
        Smf(0, 96, {Track(Cat({Tempo(0), NoteOn(0, 0, 60), NoteOn(96 * 40, 0, 60, 0), EndOfTrackEvent}))}));
    TOrvanelfmMain& form = Make();
    ASSERT_TRUE(form.OpenSong(song));
    form.StartPlayer();
    ASSERT_TRUE(form.Engine.Orvanel1.Play());
    form.ui->SpeedButton2->click(); // the tool bar's "Device Settings..."
    ASSERT_EQ(Dialogs.GivenPort, -1);
    Ok(1);
    EXPECT_EQ(Dialogs.GivenPort, -1);
    EXPECT_EQ(form.Engine.MOut1.PortId(), 1);
    EXPECT_TRUE(form.Engine.MOut1.Active());
    EXPECT_EQ(form.Engine.TrackOutputs1.DefaultOutputPort(), 1);
    EXPECT_EQ(form.Settings.OutputPort, 1);
    EXPECT_EQ(Loopback->OpenNow(0), 0);
    EXPECT_GE(Loopback->OpenNow(1), 1);
    EXPECT_EQ(SysEx(1), std::vector<Bytes>{GSReset});
    EXPECT_TRUE(form.Engine.Orvanel1.Play()) << "the song goes on, on the new port";
    EXPECT_TRUE(form.Engine.TrackOutputs1.Active());
    EXPECT_TRUE(form.Engine.Min1.DeviceOpen(0)) << "the input is open again";
    EXPECT_TRUE(Services.Boxes.empty());
    form.StopPlayer();
}

TEST_F(TDeviceSettingsTest, APortThatDoesNotOpenGivesTheOldOneBack) {
    TOrvanelfmMain& form = Make();
    Loopback->SetFailOpen(1, true);
    Ok(1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Unable to Open MIDI Port. Port Reset."});
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_EQ(form.Engine.MOut1.PortId(), -1);
    EXPECT_TRUE(form.Engine.MOut1.Active());
    EXPECT_EQ(form.Engine.TrackOutputs1.DefaultOutputPort(), -1);
    EXPECT_EQ(form.Settings.OutputPort, -1);
    EXPECT_EQ(SysEx(0), std::vector<Bytes>{GSReset}) << "the reset goes to the old port";
}

// The old port gone too: the rest of the sequence still runs, and both failures are said.
TEST_F(TDeviceSettingsTest, WhenTheOldPortFailsTooTheInputAndTheResetStillCome) {
    TOrvanelfmMain& form = Make();
    Loopback->SetFailOpen(0, true);
    Loopback->SetFailOpen(1, true);
    ASSERT_TRUE(Inputs->Feed(0, {0x90, 60, 1}));
    ASSERT_TRUE(Inputs->Feed(0, {0x80, 60, 0}));
    ASSERT_EQ(form.LiveMidiState().MidiInCount, 2);
    Ok(1);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Unable to Open MIDI Port. Port Reset.",
                                        "Unable to Open MIDI Port. Choose a free Port in the settings."}));
    EXPECT_FALSE(form.Engine.MOut1.Active());
    EXPECT_TRUE(form.Engine.Min1.DeviceOpen(0));
    EXPECT_EQ(form.LiveMidiState().MidiInCount, 0) << "the reset ran";
}

TEST_F(TDeviceSettingsTest, AMixerThatDoesNotOpenIsSaidAndTheOldOneStays) {
    TOrvanelfmMain& form = Make();
    ASSERT_TRUE(form.Engine.MidiMixer1.Active());
    const int32_t old = form.Engine.MidiMixer1.MidiDeviceID(), stored = form.Settings.MixerPort;
    Dialogs.Answer = {true, -1, 1, false, false};
    form.ui->mnuSettings->trigger();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error with Mixer Device."});
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_EQ(form.Engine.MidiMixer1.MidiDeviceID(), old);
    EXPECT_EQ(form.Settings.MixerPort, stored);
}

TEST_F(TDeviceSettingsTest, CancelChangesOnlyThePatchNameItemsAndTheMeters) {
    TOrvanelfmMain& form = Make();
    form.ui->LedLadder1->SetPosition(12);
    form.ui->LedLadder2->SetPosition(12);
    form.Engine.Min1.SetDeviceOpen(0, false);
    Dialogs.Answer = {false, 1, 1, true, true};
    form.ui->mnuSettings->trigger();
    EXPECT_EQ(form.ui->LedLadder1->Position(), 0);
    EXPECT_EQ(form.ui->LedLadder2->Position(), 0);
    EXPECT_FALSE(form.ui->cbSFnames->isEnabled()) << "neither the engine nor a SoundFont manager";
    EXPECT_EQ(form.Engine.MOut1.PortId(), -1);
    EXPECT_TRUE(Loopback->Messages(0).empty());
    EXPECT_FALSE(form.Engine.Min1.DeviceOpen(0));
    EXPECT_TRUE(Services.Boxes.empty());
}

TEST_F(TDeviceSettingsTest, TheDefaultEffectTypeResetsOtherwiseTheEffectsGoOut) {
    TOrvanelfmMain& form = Make();
    ReverbType = 13; // a GS reverb type
    Ok(-1);
    const std::vector<Bytes> effects = SysEx(0);
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(std::count(effects.begin(), effects.end(), GSReset), 0);
    EXPECT_EQ(Bytes(effects[0].begin(), effects[0].begin() + 8),
              (Bytes{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30}));

    Loopback->Clear();
    ReverbType = 0;
    Ok(-1, false, true);
    EXPECT_EQ(SysEx(0).at(0), GSReset);
    (void)form;
}

// The reset after a new port chases the SysEx the song passed, unless the song's mode SysEx lies
// beyond its first two tracks; whether the song uses several ports does not decide it.
TEST_F(TDeviceSettingsTest, TheResetAfterANewPortChasesSysExUnlessTheModeSysExComesLate) {
    using namespace smf;
    const Bytes gsReset = {0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    const Bytes notes = Cat({NoteOn(0, 0, 60), NoteOn(96, 0, 60, 0), EndOfTrackEvent});
    const struct {
        const char* Name;
        int ModeTrack;
        bool MultiPort;
        bool Chased;
    } cases[] = {{"mode SysEx in track 2", 2, false, false}, {"mode SysEx in track 1", 1, true, true}};
    TOrvanelfmMain& form = Make();
    form.show(); // the reset pumps the message loop while it waits
    std::vector<bool> seen;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (form.ResetRunning) seen.push_back(ChaseSysEx);
    });
    probe.start(0);
    int port = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<Bytes> tracks = {Track(Cat({Tempo(0), EndOfTrackEvent})), Track(notes), Track(notes)};
        tracks[size_t(c.ModeTrack)] = Track(Cat({gsReset, notes}));
        ASSERT_TRUE(form.OpenSong(Dir.Write(std::string(c.Name) + ".mid", Smf(1, 96, tracks))));
        ASSERT_EQ(form.Engine.MidiData1.MultiPort, !c.Chased);
        MultiPortActive = c.MultiPort;
        seen.clear();
        Ok(port);
        port = 1 - port;
        ASSERT_FALSE(seen.empty()) << "the reset ran";
        EXPECT_EQ(seen.front(), c.Chased);
        EXPECT_FALSE(ChaseSysEx) << "back after the reset";
    }
    MultiPortActive = false;
}

// A second OK with the SoundFont names on must not make them their own fallback: switching the
// engine off later brings back the custom names chosen before.
TEST_F(TDeviceSettingsTest, TheNameSourceBeforeTheSoundFontNamesComesBack) {
    TOrvanelfmMain& form = Make();
    form.ui->CustomNames->setEnabled(true);
    form.ui->CustomNames->setChecked(true);
    form.PatchNameSource = 2;
    Dialogs.Answer = {false, -1, form.Engine.MidiMixer1.MidiDeviceID(), false, false};
    Dialogs.OnShow = [] { UseBassMidi = 1; }; // the dialog switched the synthesizer on
    for (int i = 0; i < 2; ++i) {
        form.ui->mnuSettings->trigger();
        EXPECT_EQ(form.PatchNameSource, 1);
        EXPECT_TRUE(form.ui->cbSFnames->isChecked());
        EXPECT_TRUE(form.ui->BassVST1->isEnabled());
    }
    Dialogs.OnShow = [] { UseBassMidi = 0; };
    form.ui->mnuSettings->trigger();
    EXPECT_EQ(form.PatchNameSource, 2);
    EXPECT_TRUE(form.ui->CustomNames->isChecked());
    EXPECT_FALSE(form.ui->BassVST1->isEnabled());

    // Without custom definitions the built-in names stand in.
    Dialogs.OnShow = [] { UseBassMidi = 1; };
    form.ui->mnuSettings->trigger();
    form.ui->CustomNames->setEnabled(false);
    Dialogs.OnShow = [] { UseBassMidi = 0; };
    form.ui->mnuSettings->trigger();
    EXPECT_EQ(form.PatchNameSource, 0);
    EXPECT_TRUE(form.ui->GMNames->isChecked());
}

} // namespace

// A stored port that is not listed at the start (its JACK server not up yet) is neither lost nor
// taken for the port that sits at its number now: the mapper plays, the settings keep it, and once
// the list holds it again the device settings offer it and their OK opens it. The input the same
// way, kept off meanwhile.
TEST_F(TFormTest, APortNotListedAtTheStartStaysTheChoiceAndOpensOnceListed) {
    auto withSink = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A", "Sink"});
    auto withKeys = std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys A", "Keys B"});
    SetMidiOutBackend(withSink);
    SetMidiInBackend(withKeys);
    {
        TOrvanelfmMain form(Services, {});
        form.Settings.OutputPort = 1;
        form.Settings.OutputPortName = "Sink";
        InputActive = true;
        form.Settings.InputPort = 1;
        form.Settings.InputPortName = "Keys B";
        ASSERT_TRUE(form.SaveSettings());
    }
    auto without = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A", "Synth B"});
    auto withoutKeys = std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys A", "Keys C"});
    SetMidiOutBackend(without);
    SetMidiInBackend(withoutKeys);
    TStandInDialogs dialogs;
    {
        TOrvanelfmMain form(Services, {});
        EXPECT_EQ(form.Engine.MOut1.PortId(), -1);
        EXPECT_TRUE(form.Engine.MOut1.Active());
        EXPECT_EQ(without->OpenCount(1), 0);
        EXPECT_FALSE(InputActive);
        EXPECT_EQ(withoutKeys->OpenCount(1), 0);
        // Still not listed: the dialog offers the port that plays, and its OK keeps the choice.
        dialogs.Answer = {true, -1, form.Engine.MidiMixer1.MidiDeviceID(), false, false};
        form.ui->mnuSettings->trigger();
        EXPECT_EQ(dialogs.GivenPort, -1);
        EXPECT_EQ(form.Settings.OutputPort, 1);
        EXPECT_EQ(form.Settings.OutputPortName, "Sink");
        ASSERT_TRUE(form.SaveSettings());

        // The server came, its ports listed after another's.
        auto back =
            std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A", "Synth B", "Sink"});
        SetMidiOutBackend(back);
        dialogs.OnShow = [&] { dialogs.Answer.OutputPort = dialogs.GivenPort; }; // OK as shown
        form.ui->mnuSettings->trigger();
        EXPECT_EQ(dialogs.GivenPort, 2);
        EXPECT_EQ(form.Engine.MOut1.PortId(), 2);
        EXPECT_GE(back->OpenNow(2), 1);
        EXPECT_EQ(form.Settings.OutputPort, 2);
    }
    // What the start without them saved brings both back where they are listed now.
    auto moved = std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys B", "Keys A"});
    SetMidiInBackend(moved);
    SetMidiOutBackend(withSink);
    {
        TOrvanelfmMain form(Services, {});
        EXPECT_EQ(form.Engine.MOut1.PortId(), 1);
        EXPECT_TRUE(InputActive);
        EXPECT_TRUE(form.Engine.Min1.DeviceOpen(0));
        EXPECT_EQ(form.Settings.InputPort, 0);
    }
    InputActive = false;
    SetMidiInBackend(nullptr);
}
