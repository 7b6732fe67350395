// What the sound-engine set-up needs of the windows around it: the VST instrument and effect
// windows with their slot records, the main form's callbacks and controls, and the one warning
// box. The real windows implement these interfaces; tests give small stand-ins.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/bass/include/bass_vst.h"
#include "platform/bass/include/bassmidi.h"
#include "platform/rtl/SysUtils.h"

class TMidiOutputPort;

ORVANEL_EXCEPTION(EEngineServices, Exception); // "Main form services are not set"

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
};

// The instrument window adds its caption and its buttons.
class TVSTiWindow : public TVstWindow {
public:
    virtual std::string Caption() = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // btnPlay shows image 8, hint "Pause" and is down; LoadBtn and SaveBtn enabled; btnUi enabled
    // exactly when the plug-in has an editor; PluginEdit and Button1 disabled.
    virtual void ShowInstrumentLoaded(bool hasEditor) = 0;
};

// Null until created (the instrument window, and the effect windows by slot 0 to 7).
inline TVSTiWindow* frmVSTi = nullptr;
inline std::array<TVstWindow*, 8> frmVST{};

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

// True when an effect slot with a handle sits on that synthesizer channel (91, 93 or 94).
bool IsEffectChannelUsed(uint32_t association);
// True when no effect slot with a handle sits on the reverb (91) or the chorus (93) channel.
bool NoReverbChorusEffectSlot();
uint32_t ByteSwap32(uint32_t value);
// "a.b.c.d" from the file's version record; short form "a.b.c", or "a.b " when c is 0. Empty
// when the file has none, which is every Linux shared object.
std::string GetFileVersionText(const std::string& fileName, bool shortForm);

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
// MainFormServices; raises EEngineServices while it is not set.
TMainFormServices& Services();
