// The main window as the sound engine and the VST windows ask it, answering quietly and recording
// what it was asked: for the engine's tests, the VST windows' tests and their gallery.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "playback/cmpMidiOutput.h"
#include "playback/unitWindowServices.h"

// Answers the calls of TMainFormServices without a window. Some answers are fixed and some come
// from public fields that a test may set beforehand, such as Port, Rate or Folder. Other calls are
// counted, listed or kept as a last value in fields the test reads afterwards; CaptureLost leaves
// no trace. The free functions are the callbacks handed out: they give no time information, let
// MIDI events through and leave audio untouched.
inline DWORD NoTimeInfo(DWORD, DWORD, intptr_t, intptr_t, void*) {
    return 0;
}
// BASSMIDI drops an event when its filter returns FALSE, so TRUE keeps it.
inline BOOL KeepEvent(HSTREAM, int, BASS_MIDI_EVENT*, BOOL, void*) {
    return TRUE;
}
inline void NoDsp(HDSP, DWORD, void*, DWORD, void*) {}

struct TStandInMainForm : TMainFormServices {
    VSTPROC* VstTimeInfoProc() override { return NoTimeInfo; }
    MIDIFILTERPROC* BassMidiEventFilter() override { return KeepEvent; }
    // Hands out the field, so a test can put its own DSP in place of NoDsp.
    DSPPROC* RecordDspProc() override { return Dsp; }
    void CaptureBufferFilled(const void*, uint32_t length) override { CapturedBytes += length; }
    void CaptureLost() override {}
    void SetupVolumeControls() override { ++VolumeSetups; }
    void tbVolumeChange(TVolumeBar bar, int code) override { VolumeChanges.push_back({bar, code}); }
    void FillPatchNameList() override { ++PatchLists; }
    TMidiOutputPort& MOut1() override { return Port; }
    void RefreshMidiDisplay() override { ++Refreshes; }
    uint32_t SetAffinityMask(uint64_t mask) override {
        Affinity.push_back(mask);
        return 1;
    }
    std::string GetProductVersionText(const std::string&) override { return Version; }
    bool Use1CPUChecked() override { return Use1CPUCheck; }
    bool Use1CPUItemEnabled() override { return Use1CPUItem; }
    // What is set here is what Use1CPUChecked and Use1CPUItemEnabled answer next.
    void SetUse1CPUItem(bool checked, bool enabled) override {
        Use1CPUCheck = checked, Use1CPUItem = enabled;
    }
    void SetInstrument1Caption(const std::string& c) override { Instrument1 = c; }
    void SetToneBarHints(const std::string& hint) override { ToneHint = hint; }
    void SetReplVUtimerEnabled(bool enabled) override { ReplVUtimer = enabled; }
    int32_t EditKnobMode() override { return 0; }
    void SetSpectMode(int mode) override { SpectMode = mode; }
    void SetChannelWindowCaption(const std::string& c) override { ChannelCaption = c; }
    void EnableVSTiSettingsTimer() override { ++VSTiTimer; }
    void EnableVSTSettingsTimer(int slot) override { VSTTimers.push_back(slot); }
    int32_t OutputDevice() override { return Device; }
    uint32_t DeviceOutputRate() override { return Rate; }
    uint64_t ProcessAffinity() override { return 0xFF; }
    std::string ProgramFolder() override { return Folder; }
    int ScreenWidth() override { return 1920; }
    int ScreenHeight() override { return 1080; }
    void WarningBox(const std::string& text) override { Warnings.push_back(text); }
    // Returns without waiting. The pause is recorded before OnPause runs, so the hook finds it in
    // Pauses and can change state as if the time had passed.
    void Pause(uint32_t ms) override {
        Pauses.push_back(ms);
        if (OnPause) OnPause(ms);
    }

    TMidiOutputPort Port;
    DSPPROC* Dsp = NoDsp;
    int32_t Device = 1;
    uint32_t Rate = 44100;
    std::string Folder = "/nowhere/";
    std::string Version;
    bool Use1CPUCheck = false, Use1CPUItem = true;
    // SpectMode is the last mode set; the others on this line count calls.
    int VolumeSetups = 0, PatchLists = 0, Refreshes = 0, VSTiTimer = 0, SpectMode = 0;
    uint32_t CapturedBytes = 0;
    // Empty until the first call, which tells a timer never touched from one switched off.
    std::optional<bool> ReplVUtimer;
    std::string Instrument1, ToneHint, ChannelCaption;
    std::vector<std::pair<TVolumeBar, int>> VolumeChanges;
    std::vector<uint64_t> Affinity;
    std::vector<int> VSTTimers;
    std::vector<std::string> Warnings;
    std::vector<uint32_t> Pauses;
    std::function<void(uint32_t)> OnPause;
};
