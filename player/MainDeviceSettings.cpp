// The main window's side of the device settings dialog and the instrument definitions window:
// what they read and change of the form, and the calls into the windows of other work (the VST
// windows, the network peer, the recorder), which stay seams here until those windows exist.
// A new port that does not open gives the old one back; when that fails too both failures are said
// and the rest still runs. The patch-name source from before the SoundFont names were forced is
// remembered only when it is another source.
#include <QAction>
#include <QToolButton>

#include "core/MidiinTidyThread.h"
#include "core/RecordingState.h"
#include "core/StoredPorts.h"
#include "dialogs/DetailsForm.h"
#include "dialogs/InstForm.h"
#include "platform/windows/Messages.h"
#include "playback/unitBassOutput.h"
#include "playback/unitWindowServices.h"
#include "player/AcmSavedialog.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

class TMainDetailsHost : public TDetailsHost {
public:
    explicit TMainDetailsHost(TOrvanelfmMain& form) : F(form) {}
    TSettingsState& Settings() override { return F.Settings; }
    TOrvanel& Sequencer() override { return F.Engine.Orvanel1; }
    std::string SoundLibraryFolder() override { return F.FServices.SoundLibraryFolder(); }
    bool SoundfontInfoChecked() override { return F.ui->SoundfontInfo1->isChecked(); }
    std::string Instrument1Caption() override { return F.ui->Instrument1->text().toStdString(); }
    bool DetailsPanelShown() override { return F.ui->btnShowDetails->isChecked(); }
    std::vector<std::string> SoundFontDevices() override {
        std::vector<std::string> names;
        if (F.HardwareManagerAvailable()) F.SFManager.GetDeviceNames(names, false);
        return names;
    }
    void ClearSongBanks(int device) override {
        if (F.SFManager.OpenDevice(device) != 0) return;
        bool failed = false;
        for (int bank = 0; bank < 128; ++bank)
            if (F.SongBankLoaded[bank]) {
                if (F.SFManager.ClearBank(bank) == 0)
                    F.SongBankLoaded[bank] = false;
                else
                    failed = true;
            }
        if (!failed) SFManSongBankLoaded = false;
        F.SFManager.CloseDevice();
    }
    void SetBassInfo(const BASS_INFO& info) override { F.BassInfo = info; }
    // Joined to the VST windows' own teardown when they exist: until then there are none to free.
    void FreeVstWindows() override {
        ::FreeVstWindows();
        for (auto& info : VSTInfo) info = {}; // the same without the windows (tests)
        F.EngineServices.SetInstrument1Caption("VST Instrument");
    }
    void RebuildNetMidiPeer() override { F.CreateNetMidiPeer(); }
    void RestartCapture() override { StartDirectSoundCapture(); }
    bool RecordingRunning() override { return CurrentRecording.Running(); }
    void StopRecording() override { F.PressRecord(false); }
    void ForgetRecordingFormat() override {
        // A dialog not made yet has chosen nothing.
        if (TAcmSavedialog* dialog = F.FRecorder.RecordSaveDialog.get()) {
            dialog->FormatChosen = false;
            dialog->SetFilterIndex(1);
        }
    }
    void RebuildEngineOutput() override { InitBassOutput(true); }
    void RunReset() override { F.sbresetClick(TOrvanelfmMain::TResetSender::Form); }
    void ChangeSysExVol() override { F.ChangeSysExVol(); }
    void SetupVolumeControls() override { F.SetupVolumeControls(); }
    void ResendVolumeAndBalance() override {
        F.tbVolumeChange(F.ui->tbVolume, 8);
        F.tbVolumeChange(F.ui->tbBalance, 8);
    }
    void SetToneBarHints(const std::string& hint) override { F.EngineServices.SetToneBarHints(hint); }
    void RescanDurations() override { F.RescanDurations(true); }
    int SpectMode() override { return ::SpectMode; }
    void SetSpectMode(int mode) override { F.EngineServices.SetSpectMode(mode); }
    void SetSpectSuspended(bool suspended) override { ::SpectSuspended = suspended; }
    void RestoreCpuSettings() override {
        F.EngineServices.SetUse1CPUItem(F.Settings.Use1CPU, Use1CPUEnabled);
        F.EngineServices.SetAffinityMask(F.ProcessAffinity);
    }
    void ResetLevelMeters() override { PostMessage(MainWindowHandle, WM_VU_LEVELS, 999, 0); }
    void ErrorBox(const std::string& text) override { F.FServices.MessageBox(text, TBoxKind::Error); }
    void InformationBox(const std::string& text, const std::string&) override {
        F.FServices.MessageBox(text, TBoxKind::Information);
    }
    bool BrowseForFolder(const std::string& caption, const std::string& start, std::string& folder) override {
        folder = F.FServices.BrowseForFolder(caption, start);
        return !folder.empty();
    }

private:
    TOrvanelfmMain& F;
};

class TMainInstHost : public TInstHost {
public:
    explicit TMainInstHost(TOrvanelfmMain& form) : F(form) {}
    TMidiOutputPort& OutputPort() override { return F.Engine.MOut1; }
    bool UseIniFile() override { return F.UseIniFile; }
    TRegistryStore& RegistryStore() override { return F.FServices.RegistryStore(); }
    std::string IniFile() override { return F.IniSaveFile; }
    bool SkipSettingsSave() override { return false; }
    bool UseCtfChecked() override { return F.ui->Usectf1->isChecked(); }
    void UncheckUseCtf() override {
        F.ui->Usectf1->setChecked(false);
        F.Settings.Usectf1 = false;
    }
    void SetCustomNamesItem(const std::string& caption, bool enabled, bool checked) override {
        F.ui->CustomNames->setText(QString::fromStdString(caption));
        F.ui->CustomNames->setEnabled(enabled);
        if (checked) F.ui->CustomNames->setChecked(true);
    }
    int PatchNameSource() override { return F.PatchNameSource; }
    void SetPatchNameSource(int source) override {
        F.PatchNameSource = source;
        QAction* items[3] = {F.ui->GMNames, F.ui->cbSFnames, F.ui->CustomNames};
        if (source >= 0 && source < 3) items[source]->setChecked(true);
    }
    void FillPatchNameList() override { F.FillPatchNameList(); }

private:
    TOrvanelfmMain& F;
};

TDeviceSettingsResult TOrvanelfmMain::ShowDeviceSettingsDialog(int32_t outputPort, int32_t mixerDevice) {
    if (!DetailsHost) DetailsHost = std::make_unique<TMainDetailsHost>(*this);
    return ShowDeviceSettings(*DetailsHost, outputPort, mixerDevice, this);
}

void TOrvanelfmMain::CreateInstrumentWindow() {
    InstHost = std::make_unique<TMainInstHost>(*this);
    InstWindow = std::make_unique<TfrmInstForm>(*InstHost, ProgramFolder, this);
    frmInst = InstWindow.get();
    ui->mnuPresetnamesSettings1->setEnabled(true);
    connect(ui->mnuPresetnamesSettings1, &QAction::triggered, this, [this] { PresetnamesSettings1Click(); });
}

void TOrvanelfmMain::PresetnamesSettings1Click() {
    if (InstWindow) InstWindow->Execute();
}

// After the device settings' OK, whatever input device is open is closed before the chosen one
// opens: closing the device InputPort names now would leave the one open before playing on.
void TOrvanelfmMain::CloseMidiInputs() {
    for (int n = 0; n < ::MidiInDeviceCount; ++n)
        if (Engine.Min1.DeviceOpen(n)) {
            try {
                Engine.Min1.SetDeviceOpen(n, false);
            } catch (const std::exception&) {
                // A device that went away is closed already.
            }
        }
}

void TOrvanelfmMain::ConnectDeviceSettings() {
    ui->mnuSettings->setEnabled(true);
    ui->SpeedButton2->setEnabled(true);
    connect(ui->mnuSettings, &QAction::triggered, this, [this] { mnuSettingsClick(); });
    connect(ui->SpeedButton2, &QToolButton::clicked, this, [this] { ui->mnuSettings->trigger(); });
}

void TOrvanelfmMain::mnuSettingsClick() {
    if (!SecondaryDialogs) return;
    const int32_t oldPort = Engine.MOut1.PortId();
    // A stored port that was not there when it was to open shows as the choice once the list
    // holds it again, and OK opens it.
    const std::optional<int32_t> stored =
        FindStoredPort(Settings.OutputPort, Settings.OutputPortName, MidiOutPortNames());
    const int32_t shownPort = stored.value_or(oldPort);
    const TDeviceSettingsResult result =
        SecondaryDialogs->ShowDeviceSettings(shownPort, Engine.MidiMixer1.MidiDeviceID());

    // Whatever the answer: the meters start from zero, and the patch-name items follow the
    // engine the dialog may have switched.
    ui->LedLadder1->SetPosition(0);
    ui->LedLadder2->SetPosition(0);
    FollowEngineInPatchNameItems();
    ui->BassVST1->setEnabled(UseBassMidi != 0);
    if (!result.Ok) return RestoreZOrder();

    FillPatchNameList();
    CloseMidiInputs();
    if (result.MixerDevice != Engine.MidiMixer1.MidiDeviceID()) ChangeMixerDevice(result.MixerDevice);
    const bool portChanged = result.OutputPortChanged || result.OutputPort != oldPort;
    if (portChanged)
        ChangeOutputPort(result.OutputPort, oldPort);
    else if (result.OutputPort != shownPort)
        StoreOutputPortChoice(result.OutputPort); // the open port over a stored one shown

    OpenMidiInput();
    FLiveMidi.FeedbackWindowStart = 0;
    if (SendsToNet()) SendNetAllNotesOff();
    Engine.MOut1.ReleaseSoundingNotes();
    ui->Keys1->AllNotesOff(false);

    if (portChanged || Engine.MOut1.PortId() != result.OutputPort || result.DefaultEffectChosen) {
        // A song whose mode SysEx lies beyond its first two tracks is not chased.
        const bool chase = ChaseSysEx.exchange(!Engine.MidiData1.MultiPort);
        sbresetClick(TResetSender::Other);
        ChaseSysEx = chase;
    } else if (MainFormServices) {
        SendSysExEffects();
    }
    RestoreZOrder();
}

void TOrvanelfmMain::FollowEngineInPatchNameItems() {
    if (UseBassMidi != 0 || SFManStatus == 0) {
        ui->CheckBox1->setEnabled(true);
        ui->cbSFnames->setEnabled(true);
        if (UseBassMidi != 0 && !VSTiActive) {
            ui->cbSFnames->setChecked(true);
            // Only another source is worth going back to: a second OK must not make the
            // SoundFont names their own fallback.
            if (PatchNameSource != 1) FormerPatchNameSource = PatchNameSource;
            PatchNameSource = 1;
        }
        return;
    }
    ui->cbSFnames->setChecked(false);
    ui->cbSFnames->setEnabled(false);
    if (PatchNameSource == 1) {
        PatchNameSource = FormerPatchNameSource == 2 && ui->CustomNames->isEnabled() ? 2 : 0;
        (PatchNameSource == 2 ? ui->CustomNames : ui->GMNames)->setChecked(true);
    }
}

void TOrvanelfmMain::ChangeMixerDevice(int32_t device) {
    const int32_t oldMixer = Engine.MidiMixer1.MidiDeviceID();
    try {
        Engine.MidiMixer1.SetMidiDeviceID(device);
        SetupVolumeControls();
        Settings.MixerPort = device;
    } catch (const std::exception&) {
        FServices.MessageBox("Error with Mixer Device.", TBoxKind::Error);
        try {
            Engine.MidiMixer1.SetMidiDeviceID(oldMixer);
            SetupVolumeControls();
        } catch (const std::exception&) {
            // The bars stay as the failed device left them; the box said so.
        }
    }
}

bool TOrvanelfmMain::OpenOutputPort(int32_t port) {
    Engine.MOut1.SetActive(false);
    Engine.TrackOutputs1.SetDefaultOutputPort(port);
    try {
        Engine.MOut1.SetPortId(port);
        Engine.MOut1.SetActive(true);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void TOrvanelfmMain::StoreOutputPortChoice(int32_t port) {
    Settings.OutputPort = port;
    Settings.OutputPortName = PortNameAt(MidiOutPortNames(), port);
}

// The song stops while the port changes and plays on afterwards.
void TOrvanelfmMain::ChangeOutputPort(int32_t port, int32_t oldPort) {
    ClearShownMidiText();
    const bool wasPlaying = Engine.Orvanel1.Play();
    if (wasPlaying) Engine.Orvanel1.Stop();
    Engine.TrackOutputs1.SetActive(false);
    ui->LedLadder1->SetPosition(0);
    ui->LedLadder2->SetPosition(0);
    if (OpenOutputPort(port)) {
        StoreOutputPortChoice(port);
    } else {
        FServices.MessageBox("Unable to Open MIDI Port. Port Reset.", TBoxKind::Error);
        // The old port may have gone too: the rest still runs, and the user hears of both.
        if (!OpenOutputPort(oldPort))
            FServices.MessageBox("Unable to Open MIDI Port. Choose a free Port in the settings.",
                                 TBoxKind::Error);
    }
    if (frmInst && frmInst->DefinitionFile())
        Engine.MOut1.SetInstrumentDefinition(frmInst->InstMelodicDef(), frmInst->InstDrumDef(),
                                             frmInst->PatchNameFile(), frmInst->DefinitionFile());
    Engine.MOut1.SetUseInstrumentDefinition(ui->Usectf1->isChecked());
    if (!wasPlaying) return;
    try {
        Engine.TrackOutputs1.SetActive(true);
    } catch (const Exception& e) {
        FServices.MessageBox(e.Message(), TBoxKind::Error);
    }
    Engine.Orvanel1.SetPlay(true);
}
