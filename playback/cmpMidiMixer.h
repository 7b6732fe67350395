// The sound card's mixer as the volume bars see it without the sound engine: the synthesizer
// line's volume and mute, the speaker line's volume, mute, treble and bass, and the changes the
// mixer announces.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/SysUtils.h"
#include "platform/windows/Messages.h"
#include "platform/winmm/Mixer.h"

// "Multimedia <category> Error <code> - <text> in <function>".
class EMMError : public Exception {
public:
    EMMError(MMRESULT code, const std::string& function);
    MMRESULT Code;
};

// The text of a result code of the multimedia functions.
std::string MMErrorText(MMRESULT code);

enum TMixerControlType { mtMidiVolume, mtAudioVolume, mtMidiMute, mtAudioMute, mtAudioTreble, mtAudioBass };
inline constexpr int MixerControlCount = 6;

class TMidiMixer;
using TMixerNotifyEvent = std::function<void(TMidiMixer* sender, TMixerControlType control)>;

class TMidiMixer {
public:
    TMidiMixer();
    ~TMidiMixer();
    TMidiMixer(const TMidiMixer&) = delete;
    TMidiMixer& operator=(const TMidiMixer&) = delete;

    // After the form has been read: the mixer stays closed until the program activates it.
    void Loaded();

    bool Active() const { return FActive; }
    void SetActive(bool value);
    // -2 means device 0.
    int32_t MidiDeviceID() const { return FMidiDeviceID; }
    void SetMidiDeviceID(int32_t value);

    void SetControlValue(TMixerControlType control, int32_t left, int32_t right);
    // side 0 left, 1 right: the last value read or set.
    int32_t GetControlValue(TMixerControlType control, int side) const;
    bool HasControl(TMixerControlType control) const { return FFound[control]; }
    int32_t GetControlMin(TMixerControlType control) const { return FControls[control].lMinimum; }
    int32_t GetControlMax(TMixerControlType control) const { return FControls[control].lMaximum; }
    void CloseMixer();

    // Where the mixer's notices arrive; its owner thread delivers them with ProcessMessages.
    TMessageReceiver& NotifyWindow() { return *FWindow; }

    TMixerNotifyEvent OnControlChange;
    // The application's exception handler, for an exception raised while a notice is handled.
    std::function<void(const std::exception&)> OnException;
    // True while the form is being read or designed: SetActive only stores the value.
    bool Loading = false;

private:
    void OpenMixer();
    void LookUpControl(TMixerControlType control, uint32_t lineId, uint32_t controlType);
    void ReadControl(TMixerControlType control, uint32_t channels);
    void WriteControl(TMixerControlType control, uint32_t channels);
    uint32_t LineChannels(TMixerControlType control) const;
    LRESULT WindowProc(const TMessage& message);

    std::unique_ptr<TMessageReceiver> FWindow;
    HMIXER FMixer = nullptr;
    MIXERCAPS FCaps;
    MIXERLINE FSourceLine;
    MIXERLINE FDestinationLine;
    std::array<MIXERCONTROL, MixerControlCount> FControls;
    std::array<bool, MixerControlCount> FFound{};
    std::array<std::array<int32_t, 2>, MixerControlCount> FValues{};
    bool FActive = true;
    int32_t FMidiDeviceID = -2;
    bool FDestroying = false;
};
