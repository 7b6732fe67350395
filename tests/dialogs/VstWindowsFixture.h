// The VST windows on the built sound libraries, the no-sound device and the fixture plug-ins of
// tests/bass_vst, with stand-ins of the main window that record what the windows ask of it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <dlfcn.h>

#include "dialogs/VSTForm.h"
#include "dialogs/VSTiForm.h"
#include "dialogs/VstWindows.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/cmpMidiOutput.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/QtTestApp.h"
#include "tests/TempFolder.h"

inline const std::string LibFolder = std::string(ORVANEL_BIN_DIR) + "/";
inline const std::string FixtureSynth = std::string(VST_FIXTURE_DIR) + "/vst_fixture_synth.so";
inline const std::string FixtureEffect = std::string(VST_FIXTURE_DIR) + "/vst_fixture_effect.so";

inline DWORD NoTimeInfo(DWORD, DWORD, intptr_t, intptr_t, void*) {
    return 0;
}
inline BOOL KeepEvent(HSTREAM, int, BASS_MIDI_EVENT*, BOOL, void*) {
    return TRUE;
}
inline void NoDsp(HDSP, DWORD, void*, DWORD, void*) {}

struct TStandInServices : TMainFormServices {
    VSTPROC* VstTimeInfoProc() override { return NoTimeInfo; }
    MIDIFILTERPROC* BassMidiEventFilter() override { return KeepEvent; }
    DSPPROC* RecordDspProc() override { return NoDsp; }
    void CaptureBufferFilled(const void*, uint32_t) override {}
    void SetupVolumeControls() override {}
    void tbVolumeChange(TVolumeBar, int) override {}
    void FillPatchNameList() override {}
    TMidiOutputPort& MOut1() override { return Port; }
    void RefreshMidiDisplay() override {}
    uint32_t SetAffinityMask(uint64_t mask) override {
        Affinity.push_back(mask);
        return 1;
    }
    std::string GetProductVersionText(const std::string&) override { return ""; }
    bool Use1CPUChecked() override { return false; }
    bool Use1CPUItemEnabled() override { return true; }
    void SetUse1CPUItem(bool, bool) override {}
    void SetInstrument1Caption(const std::string& c) override { Instrument1 = c; }
    void SetToneBarHints(const std::string&) override {}
    void SetReplVUtimerEnabled(bool) override {}
    int32_t EditKnobMode() override { return 0; }
    void SetSpectMode(int) override {}
    void SetChannelWindowCaption(const std::string&) override {}
    void EnableVSTiSettingsTimer() override { ++VSTiTimer; }
    void EnableVSTSettingsTimer(int slot) override { VSTTimers.push_back(slot); }
    int32_t OutputDevice() override { return Device; }
    uint32_t DeviceOutputRate() override { return 44100; }
    uint64_t ProcessAffinity() override { return 0xFF; }
    std::string ProgramFolder() override { return Folder; }
    int ScreenWidth() override { return 1920; }
    int ScreenHeight() override { return 1080; }
    void WarningBox(const std::string& text) override { Warnings.push_back(text); }
    void Pause(uint32_t) override {}

    TMidiOutputPort Port;
    int32_t Device = 1;
    std::string Folder = LibFolder;
    std::string Instrument1;
    int VSTiTimer = 0;
    std::vector<int> VSTTimers;
    std::vector<uint64_t> Affinity;
    std::vector<std::string> Warnings;
};

struct TStandInHost : TVstWindowHost {
    void sbresetClick() override { ++Resets; }
    void AllNotesOff() override { ++NotesOff; }
    void ChooseCustomPatchNames() override { ++CustomNames; }
    void ChooseSoundFontPatchNames() override { ++SoundFontNames; }
    void SetEffectCaption(int slot, const std::string& caption) override {
        EffectCaptions[size_t(slot)] = caption;
    }
    void Instrument1Click(bool) override {
        if (!frmVSTi && CreateVSTiWindow) CreateVSTiWindow();
        ++InstrumentClicks;
    }
    void Effect4Click(int slot, bool) override {
        if (!frmVST[size_t(slot)] && CreateVSTWindow) CreateVSTWindow(slot);
    }
    void ApplyConfigPreset(int number) override { Presets.push_back(number); }
    void Presets1Click() override { ++PresetDialogs; }
    void EventDebuggerClick() override { ++Debuggers; }
    void MinimizeApplication() override { ++Minimized; }
    bool EscToQuit() override { return Esc; }
    void TerminateApplication() override { ++Terminated; }
    std::pair<int, int> MainWindowCentre() override { return {400, 300}; }

    int Resets = 0, NotesOff = 0, CustomNames = 0, SoundFontNames = 0, InstrumentClicks = 0;
    int PresetDialogs = 0, Debuggers = 0, Minimized = 0, Terminated = 0;
    bool Esc = false;
    std::vector<int> Presets;
    std::array<std::string, 8> EffectCaptions;
};

inline void ResetWindowGlobals() {
    VSTiInfo = {};
    VSTInfo = {};
    VSTHandles = {};
    VSTPlugins = {};
    VSTPluginUserFx = {};
    VSTAttachedTarget = {};
    VSTBypass = {};
    VSTGeneralUI = {};
    VSTPluginSaveFiles = {};
    VSTPluginLoadSettings = {};
    VSTInstrument.clear();
    VSTiSaveFile.clear();
    VSTiLoadSettings = false;
    VSTiGeneralUI = false;
    frmVSTi = nullptr;
    frmVST = {};
    BassStream = 0;
    ReverbChannel = ChorusChannel = UserFxChannel = 0;
    BassMidiFontInitFlags = 0;
    VSTiActive = false;
    RouterVSTiLoaded = false;
    SoundFontSlots = {};
    ReloadSoundFonts = true;
    UseBassMidi = 0;
}

class VstWindows : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ResetWindowGlobals();
        InstallVstWindows();
        ASSERT_TRUE(LoadBassLibrary(LibFolder + "libbass.so"));
        ASSERT_TRUE(LoadBassMidiLibrary(LibFolder + "libbassmidi.so"));
        ASSERT_TRUE(LoadBassVstLibrary(LibFolder + "libbass_vst.so"));
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
        SetMidiOutBackend(Loop);
        Services.Port.SetPortId(0);
        Services.Port.SetActive(true);
        MainFormServices = &Services;
        VstWindowHost = &Host;
        UseBassMidi = 1;
        InitBassOutput(true); // the synthesizer, without fonts
    }
    void TearDown() override {
        // A test that skipped before the libraries were bound has nothing to take down.
        if (!BassLibHandle || !BassVstLibHandle) return;
        FreeVstWindows();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (uint64_t handle : VSTHandles)
            if (handle) BASS_VST_ChannelRemoveDSP(0, DWORD(handle));
        if (VSTiInfo.channelHandle) BASS_VST_ChannelFree(BassStream);
        BASS_Free();
        BASS_VST_CleanUpPlugins();
        Services.Port.SetActive(false);
        MainFormServices = nullptr;
        VstWindowHost = nullptr;
        ResetWindowGlobals();
    }
    // Runs the deferred deletions of windows that closed themselves.
    static void DeleteLater() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    static void Key(QWidget* window, int key, Qt::KeyboardModifiers mods) {
        QKeyEvent event(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(window, &event);
    }
    static bool Mapped(const std::string& path) {
        void* handle = ::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY);
        if (handle) ::dlclose(handle);
        return handle != nullptr;
    }
    TfrmVSTi* OpenInstrumentWindow() {
        CreateVSTiWindow();
        return dynamic_cast<TfrmVSTi*>(frmVSTi);
    }
    TfrmVST* OpenEffectWindow(int slot) {
        CreateVSTWindow(slot);
        return dynamic_cast<TfrmVST*>(frmVST[size_t(slot)]);
    }

    std::shared_ptr<TLoopbackMidiOut> Loop =
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Loop"});
    TStandInServices Services;
    TStandInHost Host;
};
