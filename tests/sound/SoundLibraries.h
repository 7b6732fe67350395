// Loads the built libbass.so and libbassmidi.so through the binder, once per test program.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

#include "platform/bass/BassCore.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "tests/InstalledFiles.h"

inline const std::string SoundLibFolder = ORVANEL_BIN_DIR;

inline bool LoadSoundLibraries() {
    return LoadBassLibrary(SoundLibFolder + "/libbass.so") &&
           LoadBassMidiLibrary(SoundLibFolder + "/libbassmidi.so");
}

inline const TBassCore* Core() {
    auto fn = reinterpret_cast<const TBassCore* (*)(DWORD)>(dlsym(BassLibHandle, "OrvanelBassCore"));
    return fn ? fn(BASSCORE_VERSION) : nullptr;
}

// BASS_Init on the no-sound device for the length of a test.
class NoSoundDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadBassLibrary(SoundLibFolder + "/libbass.so"));
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    }
    void TearDown() override { BASS_Free(); }
};

// The no-sound device with the VST host library; every plug-in it loaded goes at the end.
class VstHostOnNoSoundDevice : public NoSoundDevice {
protected:
    void SetUp() override {
        NoSoundDevice::SetUp();
        ASSERT_TRUE(LoadBassVstLibrary(SoundLibFolder + "/libbass_vst.so"));
    }
    void TearDown() override {
        BASS_VST_CleanUpPlugins();
        NoSoundDevice::TearDown();
    }
};
