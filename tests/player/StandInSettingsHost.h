// The main form as the settings see it, for tests and the fuzz target: its two play-mode
// commands, a mixer that takes the devices below MixerDevices, a fixed desktop and a playlist.
#pragma once

#include "core/SettingsKeys.h"
#include "playback/cmpOrvanel.h"
#include "sequence/unitMidiGlobals.h"

class TStandInSettingsHost : public TSettingsHost {
public:
    // Made while the state and the shared option variables hold their built-in defaults.
    explicit TStandInSettingsHost(TSettingsState& state) : State(state) {
        TSettingsContext c{State, *this, true, false};
        for (const TSettingsKey& key : SettingsKeys())
            if (key.Target) Defaults.push_back(GetTarget(c, key));
    }

    // Every target back to its built-in default, the shared option variables included.
    void Reset() {
        State = TSettingsState{};
        Seq.SendSysEx = true;
        Seq.KeyMapChannels = 0;
        for (auto& ch : Seq.Channels) {
            for (auto& forced : ch.ManualOverride) forced = false;
            ch.Solo = ch.Mute = false;
        }
        TSettingsContext c{State, *this, true, false};
        size_t i = 0;
        for (const TSettingsKey& key : SettingsKeys())
            if (key.Target) SetTarget(c, key, Defaults[i++]);
        UseBassMidi = 0; // read back as a Boolean above
        Use1CPUEnabled = true;
    }

    TOrvanel& Sequencer() override { return Seq; }
    void RepeatOne1Click() override {
        State.RepeatOne1 = !State.RepeatOne1;
        if (State.RepeatOne1) State.Shuffle1 = false;
    }
    void Shuffle1Click() override {
        State.Shuffle1 = !State.Shuffle1;
        if (State.Shuffle1) State.RepeatOne1 = false;
    }
    bool SetMixerDevice(int32_t device) override {
        MixerDevice = device;
        return device == -2 || device < MixerDevices;
    }
    int32_t MidiInDeviceCount() override { return MidiInDevices; }
    uint32_t GetPriorityClass() override { return Priority; }
    void SetPriorityClass(uint32_t priorityClass) override { Priority = priorityClass; }
    TRect VirtualDesktop() override { return Desktop; }
    std::vector<TPlaylistEntry> PlaylistEntries() override { return Playlist; }
    int32_t& EditKnobMode() override { return KnobMode; }

    TSettingsState& State;
    TOrvanel Seq;
    int32_t MixerDevice = 0, MixerDevices = 4, MidiInDevices = 1;
    uint32_t Priority = 0;
    TRect Desktop{0, 0, 1920, 1080};
    std::vector<TPlaylistEntry> Playlist;
    int32_t KnobMode = 0;
    std::vector<TSettingValue> Defaults;
};
