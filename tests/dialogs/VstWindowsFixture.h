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
#include "tests/EngineGlobals.h"
#include "tests/QtTestApp.h"
#include "tests/StandInMainForm.h"
#include "tests/TempFolder.h"

// Gives each test a running sound engine without a sound card, and a main window that only
// records. SetUp binds the three libraries, starts BASS, routes MIDI output to a loopback port and
// publishes Services and Host through global pointers before it creates the synthesizer stream.
// Tests then open windows with the two Open helpers, call their handlers and read the recorded
// counts. TearDown takes down windows first, then plug-ins, then BASS, and clears the globals
// last, because they would otherwise carry over into the next test.
inline const std::string LibFolder = std::string(ORVANEL_BIN_DIR) + "/";
inline const std::string FixtureSynth = std::string(VST_FIXTURE_DIR) + "/vst_fixture_synth.so";
inline const std::string FixtureEffect = std::string(VST_FIXTURE_DIR) + "/vst_fixture_effect.so";

struct TStandInServices : TStandInMainForm {
    TStandInServices() { Folder = LibFolder; }
};

// Most calls are only counted or stored. Instrument1Click and Effect4Click also create the
// windows, so that key tests can follow a shortcut through to an open window.
struct TStandInHost : TVstWindowHost {
    void sbresetClick() override { ++Resets; }
    void AllNotesOff() override { ++NotesOff; }
    void ChooseCustomPatchNames() override { ++CustomNames; }
    void ChooseSoundFontPatchNames() override { ++SoundFontNames; }
    // The slot has to be 0 to 7, the range of EffectCaptions.
    void SetEffectCaption(int slot, const std::string& caption) override {
        EffectCaptions[size_t(slot)] = caption;
    }
    // An existing window is kept, and the count goes up either way.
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
    TFrame MainWindowFrame() override { return {100, 200, 600, 200}; }

    int Resets = 0, NotesOff = 0, CustomNames = 0, SoundFontNames = 0, InstrumentClicks = 0;
    int PresetDialogs = 0, Debuggers = 0, Minimized = 0, Terminated = 0;
    bool Esc = false;
    std::vector<int> Presets;
    std::array<std::string, 8> EffectCaptions;
};

class VstWindows : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp and skips the test body, but GoogleTest still runs TearDown,
    // which therefore checks the library handles itself.
    void SetUp() override {
        EnsureApplication();
        ResetEngineGlobals();
        InstallVstWindows();
        ASSERT_TRUE(LoadBassLibrary(LibFolder + "libbass.so"));
        ASSERT_TRUE(LoadBassMidiLibrary(LibFolder + "libbassmidi.so"));
        ASSERT_TRUE(LoadBassVstLibrary(LibFolder + "libbass_vst.so"));
        // Device 0 is BASS's no-sound device; streams can be created on it without audio hardware.
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
        SetMidiOutBackend(Loop);
        Services.Port.SetPortId(0);
        Services.Port.SetActive(true);
        // Both pointers refer to members of this fixture, so TearDown has to clear them before the
        // object is gone.
        MainFormServices = &Services;
        VstWindowHost = &Host;
        UseBassMidi = 1;
        InitBassOutput(true); // the synthesizer, without fonts
    }
    void TearDown() override {
        // A test that skipped before the libraries were bound has nothing to take down.
        if (!BassLibHandle || !BassVstLibHandle) return;
        // Done while the libraries are bound and Host and Services are still published, since
        // windows on their way out may use them.
        FreeVstWindows();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Effects a test left loaded stay in VSTHandles after their windows are gone; a zero entry
        // is an empty slot.
        for (uint64_t handle : VSTHandles)
            if (handle) BASS_VST_ChannelRemoveDSP(0, DWORD(handle));
        // Only a loaded instrument is freed here. A plain synthesizer stream in BassStream is
        // released by BASS_Free.
        if (VSTiInfo.channelHandle) BASS_VST_ChannelFree(BassStream);
        BASS_Free();
        BASS_VST_CleanUpPlugins();
        Services.Port.SetActive(false);
        MainFormServices = nullptr;
        VstWindowHost = nullptr;
        ResetEngineGlobals();
    }
    // Runs the deferred deletions of windows that closed themselves.
    static void DeleteLater() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // sendEvent delivers before it returns, so the event can live on the stack and the caller can
    // check the result at once.
    static void Key(QWidget* window, int key, Qt::KeyboardModifiers mods) {
        QKeyEvent event(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(window, &event);
    }
    // RTLD_NOLOAD gives a handle only for a module already in the process, so asking never loads
    // it. A hit still adds a reference, which dlclose gives back; otherwise the question itself
    // would keep the module mapped.
    static bool Mapped(const std::string& path) {
        void* handle = ::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY);
        if (handle) ::dlclose(handle);
        return handle != nullptr;
    }
    // Returns null when the window closed itself while opening, because frmVSTi is null then.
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
