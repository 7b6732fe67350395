// The main window as the device settings dialog asks it: it answers and does nothing.
#pragma once

#include <string>
#include <vector>

#include "core/SettingsKeys.h"
#include "dialogs/DetailsForm.h"
#include "dialogs/InstForm.h"
#include "platform/windows/Registry.h"
#include "playback/cmpMidiOutput.h"
#include "playback/cmpOrvanel.h"

// Settings and Sequencer hand out references to members, so what a dialog changes there stays
// visible to the test. LibraryFolder and Instrument1 are plain fields that a test fills to choose
// the answers. The setters and actions have empty bodies, so no call changes a later answer.
struct TStillDetailsHost : TDetailsHost {
    TSettingsState State;
    TOrvanel Orvanel;
    std::string LibraryFolder, Instrument1;
    TSettingsState& Settings() override { return State; }
    TOrvanel& Sequencer() override { return Orvanel; }
    std::string SoundLibraryFolder() override { return LibraryFolder; }
    bool SoundfontInfoChecked() override { return true; }
    std::string Instrument1Caption() override { return Instrument1; }
    bool DetailsPanelShown() override { return false; }
    std::vector<std::string> SoundFontDevices() override { return {}; }
    void ClearSongBanks(int) override {}
    void SetBassInfo(const BASS_INFO&) override {}
    void FreeVstWindows() override {}
    void RebuildNetMidiPeer() override {}
    void RestartCapture() override {}
    bool RecordingRunning() override { return false; }
    void StopRecording() override {}
    void ForgetRecordingFormat() override {}
    void RebuildEngineOutput() override {}
    void RunReset() override {}
    void ChangeSysExVol() override {}
    void SetupVolumeControls() override {}
    void ResendVolumeAndBalance() override {}
    void SetToneBarHints(const std::string&) override {}
    void RescanDurations() override {}
    // Stays 3 even after SetSpectMode, which drops its argument; a test cannot check a mode change
    // through this host.
    int SpectMode() override { return 3; }
    void SetSpectMode(int) override {}
    void SetSpectSuspended(bool) override {}
    void RestoreCpuSettings() override {}
    void ResetLevelMeters() override {}
    void ErrorBox(const std::string&) override {}
    void InformationBox(const std::string&, const std::string&) override {}
    // Answers false and leaves the string passed by reference as it was, so a caller must not
    // expect a folder in it.
    bool BrowseForFolder(const std::string&, const std::string&, std::string&) override { return false; }
};

// The main window as the device settings and the instrument definitions ask it.
struct TStillDialogsHost : TStillDetailsHost, TInstHost {
    // The port and the store belong to the host and are handed out by reference, so a dialog built
    // on the host has to be destroyed before it.
    TMidiOutputPort Port;
    TRegistryStore Store;
    TMidiOutputPort& OutputPort() override { return Port; }
    // With this answer and the empty IniFile, settings are a matter for Store, which starts out
    // new with each host.
    bool UseIniFile() override { return false; }
    TRegistryStore& RegistryStore() override { return Store; }
    std::string IniFile() override { return {}; }
    bool SkipSettingsSave() override { return true; }
    bool UseCtfChecked() override { return false; }
    void UncheckUseCtf() override {}
    void SetCustomNamesItem(const std::string&, bool, bool) override {}
    // Fixed like SpectMode: SetPatchNameSource does not change what is read back here.
    int PatchNameSource() override { return 1; }
    void SetPatchNameSource(int) override {}
    void FillPatchNameList() override {}
};
