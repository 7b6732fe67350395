// The sound engine's and the plug-in windows' globals back to their start-up values: tests that
// load instruments and effects leave none of them for the next test.
#pragma once

#include "playback/unitBassOutput.h"
#include "playback/unitWindowServices.h"
#include "sequence/unitMidiGlobals.h"

inline void ResetEngineGlobals() {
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
