// The windows around the engine as the engine and the main form call them: the VST instrument
// and effect windows with their slot records, the other secondary windows, and the main form's
// callbacks, controls and its one warning box. The real windows implement these interfaces;
// tests give small stand-ins.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/bass/include/bass_vst.h"
#include "platform/bass/include/bassmidi.h"
#include "platform/rtl/SysUtils.h"

class TMemIniFile;
class TMidiOutputPort;

ORVANEL_EXCEPTION(EWindowServices, Exception); // "Main form services are not set"

// ---- The VST windows -----------------------------------------------------------------------------

// A VST instrument or effect window as the set-up drives it: the top bar Panel1, the editor's
// host panel Panel2, the bevel Bevel3 under it and the general parameter view GroupBox1.
class TVstWindow {
public:
    virtual ~TVstWindow() = default;
    // Panel2's native window (an X11 window id), which the plug-in's editor is embedded into.
    virtual intptr_t Panel2Window() = 0;
    // Panel2 re-creates its native window (CM_RECREATEWND) after the editor was taken out.
    virtual void RecreatePanel2() = 0;
    virtual int Panel2Width() = 0;
    virtual int Panel2Height() = 0;
    virtual void SetPanel2Size(int width, int height) = 0;
    virtual int Panel1Height() = 0;
    virtual int Bevel3Height() = 0;
    virtual void SetClientSize(int width, int height) = 0;
    // GroupBox1 hidden, Panel2 shown: the plug-in's own editor is the view.
    virtual void ShowEditorPanel() = 0;
    // The general parameter view: editor panel hidden, client 468 x 276, parameter and program
    // lists filled ("n. name"), the current program selected.
    virtual void ShowGeneralUI() = 0;
    // The selected parameter's value text, label and bar position (0 to 1000) shown again.
    virtual void ListBox1Click() = 0;
    // PluginEdit: the plug-in's path.
    virtual std::string PluginEdit() = 0;
    // Its place into the settings, as its destruction keeps it, for a save while it is open (a
    // window never shown keeps none).
    virtual void KeepPlace() = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void Show() = 0;
};

// An effect window, made by its slot constructor (slot 0..7, the window's Tag).
class TVSTWindow : public TVstWindow {
public:
    // No effect in the slot: loads the one of PluginEdit onto the output stream or the reverb,
    // chorus or user-effect channel with the slot's priority (its own error texts for a missing
    // or unusable plug-in); an effect loaded: toggles its bypass.
    virtual void Button2Click() = 0;
};

// The instrument window adds its caption and its buttons.
class TVSTiWindow : public TVstWindow {
public:
    virtual std::string Caption() = 0;
    // btnPlay shows image 8, hint "Pause" and is down; LoadBtn and SaveBtn enabled; btnUi enabled
    // exactly when the plug-in has an editor; PluginEdit and Button1 disabled.
    virtual void ShowInstrumentLoaded(bool hasEditor) = 0;
    // No instrument: loads the one of PluginEdit and rebuilds the output with it; one loaded:
    // pauses or resumes it.
    virtual void btnPlayClick() = 0;
};

// Null until created (the instrument window, and the effect windows by slot 0 to 7).
inline TVSTiWindow* frmVSTi = nullptr;
inline std::array<TVSTWindow*, 8> frmVST{};

// ---- Slot records ----------------------------------------------------------------------------------

// The loaded instrument; its channel handle is not 0 while an instrument stream exists.
inline BASS_VST_INFO VSTiInfo{};
inline std::string VSTInstrument; // path
inline bool VSTiGeneralUI = false;
inline std::string VSTiSaveFile;
inline bool VSTiLoadSettings = false;

// The eight effect slots, by slot 0 to 7 (shown as 1 to 8).
inline std::array<BASS_VST_INFO, 8> VSTInfo{};    // DSP handle not 0 while the slot holds an effect
inline std::array<uint64_t, 8> VSTHandles{};      // the low 32 bits are the library's handle
inline std::array<std::string, 8> VSTPlugins;     // paths
inline std::array<uint32_t, 8> VSTPluginUserFx{}; // 0 output stream, 91 reverb, 93 chorus, 94 user
inline std::array<int16_t, 8> VSTPluginPriority = {2, 2, 2, 2, 2, 2, 2, 2};
inline std::array<bool, 8> VSTBypass{};
inline std::array<bool, 8> VSTGeneralUI{};
inline std::array<std::string, 8> VSTPluginSaveFiles;
inline std::array<bool, 8> VSTPluginLoadSettings{};

// The instrument window's own state: its settings, position and colour (an RGB value).
inline bool VSTiLoadatStartup = false;
inline bool VstiVisible = true;
inline int32_t VSTiWindowLeft = 0, VSTiWindowTop = 0;
inline bool VSTiWindowPlaced = false;
inline uint32_t VSTiWindowColor = 0xF0F0F0;
// The effect windows' own state, by slot.
inline std::array<bool, 8> VSTPluginLoadatStartup{};
inline std::array<bool, 8> VSTVisible = {true, true, true, true, true, true, true, true};
inline std::array<int32_t, 8> VSTWindowLeft{}, VSTWindowTop{};
inline std::array<bool, 8> VSTWindowPlaced{};
inline std::array<uint32_t, 8> VSTWindowColors = {0xF0F0F0, 0xF0F0F0, 0xF0F0F0, 0xF0F0F0,
                                                  0xF0F0F0, 0xF0F0F0, 0xF0F0F0, 0xF0F0F0};
// Where the slot's effect was attached (0 the output stream, 91, 93, 94 an effect channel), so that
// it is detached from there whatever the settings say by then.
inline std::array<uint32_t, 8> VSTAttachedTarget{};

// What the VST windows ask of the main window besides the set-up's services.
class TVstWindowHost {
public:
    virtual ~TVstWindowHost() = default;
    virtual void sbresetClick() = 0; // the reset command
    virtual void AllNotesOff() = 0;  // on the sequencer
    // "Custom Patch Names" checked when the item is enabled, and PatchNameSource 2.
    virtual void ChooseCustomPatchNames() = 0;
    // "Soundfont Patch Names" checked, and PatchNameSource 1.
    virtual void ChooseSoundFontPatchNames() = 0;
    // The popup menu item of an effect slot, Effect1 to Effect8 (the text as the menu shows it).
    virtual void SetEffectCaption(int slot, const std::string& caption) = 0;
    // Shows the instrument window, creating it when needed; startUp: the start-up loader asks,
    // and the window stays hidden unless it was open and the main window is visible.
    virtual void Instrument1Click(bool startUp) = 0;
    virtual void Effect4Click(int slot, bool startUp) = 0;
    // The main window's keys that the VST windows repeat.
    virtual void ApplyConfigPreset(int number) = 0;
    virtual void Presets1Click() = 0;
    virtual void EventDebuggerClick() = 0;
    virtual void MinimizeApplication() = 0;
    virtual bool EscToQuit() = 0;
    virtual void TerminateApplication() = 0;
    // The main window's frame on the screen, which new VST windows open beside.
    struct TFrame {
        int Left = 0, Top = 0, Width = 0, Height = 0;
    };
    virtual TFrame MainWindowFrame() = 0;
};
inline TVstWindowHost* VstWindowHost = nullptr;

// The VST windows' makers, installed by the program: each sets frmVSTi or frmVST[slot], or leaves
// it null when the window could not stay open.
inline void (*CreateVSTiWindow)() = nullptr;
inline void (*CreateVSTWindow)(int slot) = nullptr;
inline void (*FreeVstWindowsProc)() = nullptr;
// Frees every VST window, as when the sound engine is switched off: each effect window is freed
// and its slot record cleared, the effect menu items read "Effect1" to "Effect8" again, then the
// instrument window goes and "VST Instrument" reads "VST Instrument". The plug-ins themselves go
// with the output stream. Nothing happens when no windows are installed.
void FreeVstWindows();
// Shift+1 to Shift+8 (slot 0 to 7) and Shift+I (slot -1) of the main window and the VST windows:
// shows the window, and loads its plug-in when none is loaded and its path names a file.
void VstWindowKey(int slot);

// True when an effect slot with a handle sits on that synthesizer channel (91, 93 or 94).
bool IsEffectChannelUsed(uint32_t association);
// True when no effect slot with a handle sits on the reverb (91) or the chorus (93) channel.
bool NoReverbChorusEffectSlot();
uint32_t ByteSwap32(uint32_t value);
// "a.b.c.d" from the file's version record; short form "a.b.c", or "a.b " when c is 0. Empty
// when the file has none, which is every Linux shared object.
std::string GetFileVersionText(const std::string& fileName, bool shortForm);

// ---- The other secondary windows ------------------------------------------------------------------

// "Midi Channels": shows ChannelVelocity while visible.
class Tfrmspect {
public:
    virtual ~Tfrmspect() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual bool Visible() = 0;
    // Its bottom edge against the main window's top edge, SpectDockOffset left of its left edge.
    virtual void MoveWithForm() = 0;
    // Its section written to the current store now (a preset restart ends the process without
    // destroying anything); a window without settings of its own has nothing to write.
    virtual void SaveSettings() {}
};

// The SysEx window: FileListBox1's file (a full path selects it in its folder), the pause after
// each chunk (UpDown1) and after the last (UpDown3), in ms.
class TfrmSysex {
public:
    virtual ~TfrmSysex() = default;
    virtual std::string FileListBox1FileName() = 0;
    virtual void SetFileListBox1FileName(const std::string& fileName) = 0;
    virtual int UpDown1Position() = 0;
    virtual void SetUpDown1Position(int ms) = 0;
    virtual int UpDown3Position() = 0;
    virtual void SetUpDown3Position(int ms) = 0;
    // Sends in chunks through MOut1, pumping messages with Busy set ("Error in SysEx message" on
    // a failure), and returns after the last pause. withSender (the "Send" button, the custom
    // reset): the hex text when "Use Hex String" is checked, and nothing when there is nothing to
    // send; without: the selected file. A file that cannot be read raises ESysExFile. A send
    // while one runs does nothing.
    virtual void Button1Click(bool withSender) = 0;
    // The "CustomSysEx" settings of the preset file, or of the current store when empty; a
    // missing "SysExLastDelay" turns a 1000 ms pause between songs into 2000 ms.
    virtual void LoadCustomSysExSettings(const std::string& presetFile) = 0;
    // Raises when the store cannot be written.
    virtual void SaveCustomSysExSettings(const std::string& presetFile) = 0;
    // "Select/Send Custom SysEx", modal; its values are taken when it closes.
    virtual void ShowModalSender() = 0;
    // The player ends: a send under way stops after its current chunk, without its pauses.
    virtual void StopSending() = 0;
};

// "Scale Effect Settings".
class TfrmScale {
public:
    virtual ~TfrmScale() = default;
    // The identity scale: the grid's rows "C,C#,D,D#,E,F,F#,G,G#,A,A#,B" and
    // "0,1,2,3,4,5,6,7,8,9,10,11", both combo boxes on their first entry, "Default", memo empty.
    virtual void ResetToIdentity() = 0;
    // Its "Repeat One" box, set without running its handler.
    virtual void SetRepeatOneCheck(bool checked) = 0;
    // Its left edge against the main window's right edge, ScaleDockOffset above its top.
    virtual void MoveWithForm() = 0;
    // As Tfrmspect's.
    virtual void SaveSettings() {}
};

// "Midi Text": Memo1 the lyrics or a synthesizer's display, Memo2 the other texts. Texts are
// UTF-8; CR LF, CR or LF starts a new line.
class TTXTform {
public:
    virtual ~TTXTform() = default;
    virtual void ClearMemos() = 0;
    // Memo1's whole text, lines ending in CR LF; it keeps only the lines it can show.
    virtual std::string Memo1Text() = 0;
    virtual void SetMemo1Text(const std::string& text) = 0;
    virtual bool Memo1Centred() = 0;
    virtual void SetMemo1Centred(bool centred) = 0;
    // Added at the end of Memo1, or as one entry at the end of Memo2.
    virtual void AddLyrics(const std::string& text) = 0;
    virtual void AddOtherText(const std::string& text) = 0;
    // Memo1's font for the current song (LyricsFontChanged and SavedLyricsFontName keep the old).
    virtual std::string LyricsFontName() = 0;
    virtual void SetLyricsFontName(const std::string& name) = 0;
    // Its right edge against the main window's left edge, TXTDockOffset above its top.
    virtual void MoveWithForm() = 0;
    // As Tfrmspect's.
    virtual void SaveSettings() {}
};

// The "Midi Text" window's code page: an index into its list of 16 (0 the system's, 15 UTF-8).
inline std::atomic<int32_t> TXTCodePage{0};

// Docking to the main window, on the main thread: a window moves with it while docked; the
// offsets are kept from when the docking began.
inline bool SpectDocked = false, SpectDockMoving = false;
inline int SpectDockOffset = 0;
inline bool TXTDocked = false, TXTDockMoving = false;
inline int TXTDockOffset = 0;
inline bool ScaleDocked = false, ScaleDockMoving = false;
inline int ScaleDockOffset = 0;

class TfrmDebug {
public:
    virtual ~TfrmDebug() = default;
    virtual void FormShow() = 0;    // reloads the main window's song
    virtual void Edit1Change() = 0; // shows the chosen track again
    virtual void FollowPlayPosition(uint32_t tick) = 0;
    virtual bool FollowOption() = 0; // the list follows the playback
};

// The instrument definitions handed to TMidiOutputPort::SetInstrumentDefinition.
class TfrmInst {
public:
    virtual ~TfrmInst() = default;
    virtual std::string InstMelodicDef() = 0;
    virtual std::string InstDrumDef() = 0;
    virtual TMemIniFile* DefinitionFile() = 0;
    virtual TMemIniFile* PatchNameFile() = 0;
};

// The SysEx capture window: lbCaptBytes shows the captured byte count. Its running flag and
// stream are guarded by RecordingLock.
class TfrmCapt {
public:
    virtual ~TfrmCapt() = default;
    virtual void SetCapturedBytes(uint32_t count) = 0;
    // The capture stopped at its size limit.
    virtual void SetCaptureFull() = 0;
};

// What the device settings dialog hands back after OK.
struct TDeviceSettingsResult {
    bool Ok = false;
    int32_t OutputPort = -1; // -1: the MIDI mapper
    int32_t MixerDevice = 0;
    bool OutputPortChanged = false;
    // "Default" was chosen for a reverb or chorus type that was another one.
    bool DefaultEffectChosen = false;
};

// The modal dialogs the main window opens; each applies and stores its own settings.
class TSecondaryDialogs {
public:
    virtual ~TSecondaryDialogs() = default;
    // TfmDetails with the main window's output port and mixer device.
    virtual TDeviceSettingsResult ShowDeviceSettings(int32_t outputPort, int32_t mixerDevice) = 0;
    virtual void ShowAbout() = 0; // TfmNTAboutBox
    // TfrmLoop, filled from MaxLoopCount, UseLoopPoints and LoopOnly; 1 OK, 2 Cancel.
    virtual int ShowLoopSettings() = 0;
    virtual void ShowPatchHotkeys() = 0; // TfrmPatchPresets
    virtual void ShowPresets() = 0;      // TfrmPreset
    // TfrmEQ for the bass band (tag 15) or the treble band (any other tag).
    virtual void ShowEQ(int tag) = 0;
    virtual void ShowSysExCapture() = 0; // TfrmCapt
};

// Null until created.
inline Tfrmspect* frmspect = nullptr;
inline TfrmSysex* frmSysex = nullptr;
inline TfrmScale* frmScale = nullptr;
inline TTXTform* TXTform = nullptr;
inline TfrmDebug* frmDebug = nullptr;
inline TfrmInst* frmInst = nullptr;
inline TfrmCapt* frmCapt = nullptr;
inline TSecondaryDialogs* SecondaryDialogs = nullptr;

// ---- The main form ----------------------------------------------------------------------------------

enum class TVolumeBar { tbVolume, tbBalance };

// The main form's side of the set-up: the callbacks it installs on the sound libraries (which run
// on the libraries' threads and touch no widget), the controls and variables it reads and sets,
// and the waits, so that tests can count them instead of waiting.
class TMainFormServices {
public:
    virtual ~TMainFormServices() = default;

    // Callbacks for the sound libraries.
    virtual VSTPROC* VstTimeInfoProc() = 0;
    virtual MIDIFILTERPROC* BassMidiEventFilter() = 0;
    virtual DSPPROC* RecordDspProc() = 0;
    // The capture stream's filled-buffer handler, on the capture thread.
    virtual void CaptureBufferFilled(const void* buffer, uint32_t length) = 0;
    // The capture stream's device went away, on the capture thread.
    virtual void CaptureLost() = 0;

    // Main-form routines.
    virtual void SetupVolumeControls() = 0; // may raise; the set-up ignores it
    virtual void tbVolumeChange(TVolumeBar bar, int scrollCode) = 0;
    virtual void FillPatchNameList() = 0;
    // The output port MOut1.
    virtual TMidiOutputPort& MOut1() = 0;
    // WM_MIDI_EVENT (-1, -1) performed directly: the display follows the new output.
    virtual void RefreshMidiDisplay() = 0;
    // The processor affinity of the current process; 0 when it could not be set.
    virtual uint32_t SetAffinityMask(uint64_t mask) = 0;
    virtual std::string GetProductVersionText(const std::string& fileName) = 0;

    // Controls and variables of the main form.
    virtual bool Use1CPUChecked() = 0; // menu item "Use only 1 CPU core"
    virtual bool Use1CPUItemEnabled() = 0;
    virtual void SetUse1CPUItem(bool checked, bool enabled) = 0;
    virtual void SetInstrument1Caption(const std::string& caption) = 0;
    virtual void SetToneBarHints(const std::string& hint) = 0; // tbBass and tbTreble
    virtual void SetReplVUtimerEnabled(bool enabled) = 0;
    // The knob editing mode of the controls (2 linear), which plug-in editors take too.
    virtual int32_t EditKnobMode() = 0;
    // SpectMode, and the caption of the channel window when it exists.
    virtual void SetSpectMode(int mode) = 0;
    virtual void SetChannelWindowCaption(const std::string& caption) = 0;
    virtual void EnableVSTiSettingsTimer() = 0;
    virtual void EnableVSTSettingsTimer(int slot) = 0;

    // Values of the main form's start-up.
    virtual int32_t OutputDevice() = 0;      // the sound-library device; 0 is the no-sound device
    virtual uint32_t DeviceOutputRate() = 0; // BassInfo's output rate
    virtual uint64_t ProcessAffinity() = 0;
    virtual std::string ProgramFolder() = 0; // ends with "/"
    virtual int ScreenWidth() = 0;
    virtual int ScreenHeight() = 0;

    // A warning box owned by the application window, caption "Orvanel".
    virtual void WarningBox(const std::string& text) = 0;
    // The set-up's fixed waits, in ms.
    virtual void Pause(uint32_t ms) = 0;
};

// Set by the main form before the first set-up.
inline TMainFormServices* MainFormServices = nullptr;
// MainFormServices; raises EWindowServices while it is not set.
TMainFormServices& Services();
