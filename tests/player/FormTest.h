// The main form on the loopback MIDI port and a scripted sound card, in a scratch program folder
// (no "Orvanel.ini": the settings live in the stand-in services' registry), with the recording
// stand-ins for the desktop.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/MainServices.h"
#include "core/Reg2Ini.h"
#include "platform/capture/SoundCapture.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "platform/winmm/Mixer.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/QtTestApp.h"
#include "tests/RecordingServices.h"
#include "tests/TempFolder.h"

struct TFormTest : ::testing::Test {
    TFormTest() {
        EnsureApplication();
        ProgramFolder = Dir.Path.string() + "/"; // no "Orvanel.ini" there: the registry store
        Loopback = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"});
        // A machine's own mixer is never touched: the volume bars see a card without one.
        SetMixerBackend(std::make_shared<TFakeMixer>(std::vector<TFakeMixerDevice>{}));
        SetMidiOutBackend(Loopback);
        Capture->Devices = {{"Default"}};
        SetCaptureBackend(Capture); // without the engine the form captures from the sound card
        UseBassMidi = 0;
    }
    ~TFormTest() override {
        SetMidiOutBackend(nullptr);
        SetCaptureBackend(nullptr);
        SetMixerBackend(nullptr);
        ProgramFolder.clear();
    }
    TempFolder Dir;
    std::shared_ptr<TLoopbackMidiOut> Loopback;
    std::shared_ptr<TScriptedCapture> Capture = std::make_shared<TScriptedCapture>();
    TRecordingServices Services;
    std::string Song(const std::string& name) { return Dir.Write(name, std::string("MThd\0\0\0\6", 8)); }
};
