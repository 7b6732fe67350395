// "Orvanel Device Settings": every device of the player in one modal dialog. The left column holds
// the MIDI output and input ports, the SysEx reverb and chorus, the mixer, the recording source
// and network MIDI; the right one, shown while the sound engine is on, the engine itself with its
// ten SoundFont slots. Switching the engine acts at once; everything else takes effect at OK.
// OK checks every edit first and refuses, naming the field, before anything is stored. A sound
// device that fails at OK is said and the previous one opened again. Output mode and hardware
// mixing mean nothing on Linux: kept, stored, shown disabled. The font is 11 pixels high, so the
// fixed columns hold their texts.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "playback/unitWindowServices.h"
#include "ui_DetailsForm.h"

class TOrvanel;
class TSFOpenDialog;
struct TSettingsState;

// The channel view's mode kept while the engine is off.
inline int SavedSpectMode = 3;
// Set by the engine switch; while set, Cancel commits as OK does.
inline bool EngineSwitchedInDialog = false;
// False once the device reported no free hardware sample slots (always so on Linux).
inline bool HwMixAvailable = true;
// OK must rebuild the engine's output.
inline bool EngineSettingsChanged = false;

// What the dialog reads and changes of the main window, and the calls it makes into the windows
// of other work: the VST windows, the network peer, the recorder, the reset command.
class TDetailsHost {
public:
    virtual ~TDetailsHost() = default;
    // The settings the dialog edits besides the option variables (network, ports, slots, the
    // SoundFont loading, the convert folder, the sound device "BassOutPutDev").
    virtual TSettingsState& Settings() = 0;
    virtual TOrvanel& Sequencer() = 0;
    virtual std::string SoundLibraryFolder() = 0; // ends with "/"
    virtual bool SoundfontInfoChecked() = 0;      // "Soundfont Info in Openfile Dialog"
    virtual std::string Instrument1Caption() = 0; // the "VST Instrument" menu item
    virtual bool DetailsPanelShown() = 0;         // btnShowDetails down
    // The sound card's SoundFont devices; empty when the manager is not available.
    virtual std::vector<std::string> SoundFontDevices() = 0;
    // Clears the song's banks on that device (the device is being left).
    virtual void ClearSongBanks(int device) = 0;
    virtual void SetBassInfo(const BASS_INFO& info) = 0;
    // The VST effect windows and the instrument window are freed, their records cleared and the
    // menu captions reset (switching the engine off, or a device change without a device).
    virtual void FreeVstWindows() = 0;
    // The network MIDI component made anew from NetSend, NetReceive and the settings' host and
    // ports; freed when both are off.
    virtual void RebuildNetMidiPeer() = 0;
    // StartDirectSoundCapture: the capture restarted on CapturePort, or stopped.
    virtual void RestartCapture() = 0;
    virtual bool RecordingRunning() = 0;
    virtual void StopRecording() = 0;
    // The recording save dialog forgets the codec format chosen before.
    virtual void ForgetRecordingFormat() = 0;
    // InitBassOutput(true): the engine's output rebuilt from the settings.
    virtual void RebuildEngineOutput() = 0;
    virtual void RunReset() = 0; // the reset command
    virtual void ChangeSysExVol() = 0;
    virtual void SetupVolumeControls() = 0;
    virtual void ResendVolumeAndBalance() = 0; // the volume and balance bars' change with code 8
    virtual void SetToneBarHints(const std::string& hint) = 0;
    virtual void RescanDurations() = 0; // every playlist item
    // The channel view: its mode, its caption and "Display Info" item, its drawing.
    virtual int SpectMode() = 0;
    virtual void SetSpectMode(int mode) = 0;
    virtual void SetSpectSuspended(bool suspended) = 0;
    // "Use only 1 CPU core" from its variable, the affinity mask put back.
    virtual void RestoreCpuSettings() = 0;
    virtual void ResetLevelMeters() = 0; // WM_VU_LEVELS 999
    virtual void ErrorBox(const std::string& text) = 0;
    virtual void InformationBox(const std::string& text, const std::string& caption) = 0;
    // The folder picker; True and the folder when one was chosen.
    virtual bool BrowseForFolder(const std::string& caption, const std::string& start,
                                 std::string& folder) = 0;
};

// The controls are the form's. ComboBox1 and MyTrackBar6 are the reverb, ComboBox2 and
// MyTrackBar7 the chorus, BitBtn1 OK and BitBtn2 Cancel; GroupBox7 is the engine column
// ("&BassMidi Settings"): CheckBox9 only kills the last note, CheckBox8 is sinc interpolation,
// CheckBox7 hardware mixing, CheckBox10 32-bit samples, Panel1 the async mode, MyTrackBar8 the
// latency.
class TfmDetails : public QDialog, public Ui::TfmDetails {
public:
    TfmDetails(TDetailsHost& host, QWidget* owner = nullptr);
    ~TfmDetails() override;

    // Set by the caller before showing; FormClose sets them from the controls.
    int32_t OutputPortId = -1; // -1: the MIDI mapper
    int32_t MixerPortId = -2;  // -2: mixer zero
    bool OutputChanged = false;
    std::string ShownOutputCaption;
    std::string PendingConvertFolder;
    int ShownLoadingMode = 0;

    // Showing, the engine switch, OK, Cancel and the closing steps, as the buttons run them.
    void FormShow();
    void cbUseBassmidiClick();
    // False when an edit holds what cannot be stored: nothing is stored and the dialog stays.
    bool BitBtn1Click();
    void BitBtn2Click();
    void FormClose();
    // The bank range of slot n (1..9) from its file's extension and "Use Bank LSB".
    void sf1Change(int slot);
    void cbUseLsbClick();
    void Button1Click(int slot);        // "File"
    void Button1ContextPopup(int slot); // right click: the info window
    void lblConvertFolderClick();
    // "Default" chosen for a reverb or chorus type that was another: the caller resets fully.
    bool DefaultEffectChosen() const;

    // The slots' controls by slot number; slot 0, the default SoundFont, has no check box and no
    // bank.
    std::array<QLineEdit*, 10> sf{};
    std::array<QPushButton*, 10> FileButton{}; // Button1 .. Button10
    std::array<TMyTrackBar*, 10> tbsfvol{};
    std::array<QCheckBox*, 10> bnkCheckBox{};
    std::array<QSpinBox*, 10> udsfbank{};
    TSFOpenDialog* OpenDialog1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape and the window's close button act as Cancel.
    void reject() override;

private:
    void ConnectLeftColumn();
    void ConnectEngineColumn();
    void SetWide(bool wide);
    void FillDeviceLists();
    void ApplyEngineLook(bool routerException);
    void FillOutputDevices();
    void SwitchOn();
    void SwitchOff();
    void FreeEngineStream();
    void FreeFonts();
    void CommitEngine();
    void ReopenSoundDevice(int device);
    void DetachEngineStream();
    bool ShownFontsChanged() const;
    void StoreFontSlots();
    void StoreEngineOptions(int32_t freq);
    void ApplyLatencyHint();
    void FitHint(QComboBox* box);
    // The first edit that cannot be stored, named for the user; empty when all can.
    std::string CheckEdits() const;

    TDetailsHost& FHost;
    bool FSuppressSwitch = false;
    uint8_t FShownReverbType = 0, FShownChorusType = 0;
    // Input left off only because the stored input port is not listed: OK keeps the stored choice.
    bool FInputChoicePending = false;
    // The sound device that plays, and the one shown as the choice (the stored one where listed).
    int FOpenDevice = -1, FShownDevice = -1;
};

// The dialog shown modally with the main window's output port and mixer device; what it hands back
// after OK.
TDeviceSettingsResult ShowDeviceSettings(TDetailsHost& host, int32_t outputPort, int32_t mixerDevice,
                                         QWidget* owner);
