/*
 * Finds the volume, mute, treble and bass controls of the speaker and synthesizer lines of one
 * mixer device and keeps their last known values. Activation opens the device and fills the lines,
 * controls and values in one go. From then on a set goes to the cached value first and to the
 * device second, and a change announced by the device comes in as a window message, refreshes the
 * cache and is passed on. The found flags guard both directions, so a control the device lacks
 * reads as zero after an open and is not written.
 */
#include "playback/cmpMidiMixer.h"

#include <algorithm>
#include <vector>

namespace {

struct TCodeText {
    MMRESULT Code;
    const char* Text;
};

const TCodeText CodeTexts[] = {
    {1, "Unspecified error"},
    {2, "Device ID out of range"},
    {3, "Driver failed enable"},
    {4, "Device already allocated"},
    {5, "Device handle is invalid"},
    {6, "No device driver present"},
    {7, "Memory allocation error"},
    {8, "Function isn't supported"},
    {9, "Error value out of range"},
    {10, "Invalid flag passed"},
    {11, "Invalid parameter passed"},
    {12, "Handle being used simultaneously on another thread (eg callback)"},
    {13, "Specified alias not found"},
    {14, "Bad registry database"},
    {15, "Registry key not found"},
    {16, "Registry read error"},
    {17, "Registry write error"},
    {18, "Registry delete error"},
    {19, "Registry value not found"},
    {20, "Driver does not call DriverCallback"},
    {1024, "Invalid Mixer Line"},
    {1025, "Invalid Mixer Control"},
    {1026, "Invalid Mixer Value"},
};

const char* Category(MMRESULT code) {
    if (code >= 1 && code <= 21) return "System";
    if (code >= 1024 && code <= 1026) return "Mixer";
    return "Unknown";
}

// With code 2 and function mixerOpen the result is "Multimedia System Error 2 - Device ID out of
// range in mixerOpen". A code without a table entry still gives a full sentence, with "Unknown
// error" as its text.
std::string ErrorMessage(MMRESULT code, const std::string& function) {
    return "Multimedia " + std::string(Category(code)) + " Error " + std::to_string(code) + " - " +
           MMErrorText(code) + " in " + function;
}

} // namespace

std::string MMErrorText(MMRESULT code) {
    for (const auto& t : CodeTexts)
        if (t.Code == code) return t.Text;
    return "Unknown error";
}

EMMError::EMMError(MMRESULT code, const std::string& function)
    : Exception(ErrorMessage(code, function)), Code(code) {}

TMidiMixer::TMidiMixer()
    : FWindow(std::make_unique<TMessageReceiver>([this](const TMessage& m) { return WindowProc(m); })) {}

// The flag goes up first, so that a notice handled during the teardown no longer reaches
// OnControlChange. The mixer is closed before the window goes, because the open mixer holds that
// window's handle as its callback.
TMidiMixer::~TMidiMixer() {
    FDestroying = true;
    CloseMixer();
    FWindow.reset();
}

// The flag is declared as true, so without this reset SetActive(true) would find no change and
// return without opening anything.
void TMidiMixer::Loaded() {
    FActive = false;
}

void TMidiMixer::SetActive(bool value) {
    if (value == FActive) return;
    // Only the wish is recorded here, no device is touched. FActive can therefore be true while
    // FMixer is null.
    if (Loading) {
        FActive = value;
        return;
    }
    if (value)
        OpenMixer();
    else
        CloseMixer();
}

void TMidiMixer::SetMidiDeviceID(int32_t value) {
    if (value == FMidiDeviceID) return;
    // CloseMixer clears FActive, so the state has to be saved before it. If the reopening throws,
    // the new id stays and the mixer is left inactive.
    bool wasActive = FActive;
    CloseMixer();
    FMidiDeviceID = value;
    SetActive(wasActive);
}

// The value is cached even for a control that was not found, where WriteControl drops it.
// GetControlValue then returns it until the next open clears the cache.
void TMidiMixer::SetControlValue(TMixerControlType control, int32_t left, int32_t right) {
    FValues[control] = {left, right};
    WriteControl(control, LineChannels(control));
}

int32_t TMidiMixer::GetControlValue(TMixerControlType control, int side) const {
    return FValues[control][side == 0 ? 0 : 1];
}

// Closes whatever handle is held, also one left by an open that failed half-way.
void TMidiMixer::CloseMixer() {
    if (FMixer) mixerClose(FMixer);
    FMixer = nullptr;
    FActive = false;
}

// Volume and mute of the synthesizer belong to the source line, the four audio controls to the
// destination line. The channel count must come from the same line on which the control was looked
// up.
uint32_t TMidiMixer::LineChannels(TMixerControlType control) const {
    bool source = control == mtMidiVolume || control == mtMidiMute;
    return source ? FSourceLine.cChannels : FDestinationLine.cChannels;
}

void TMidiMixer::OpenMixer() {
    if (FMixer) mixerClose(FMixer);
    FMixer = nullptr;
    // Nothing of an earlier device may survive into this one, whatever the open finds.
    FCaps = {};
    FSourceLine = {};
    FDestinationLine = {};
    FControls = {};
    FFound = {};
    FValues = {};

    uint32_t device = FMidiDeviceID == -2 ? 0 : static_cast<uint32_t>(FMidiDeviceID);
    MMRESULT result = mixerOpen(&FMixer, device, FWindow->Handle(), CALLBACK_WINDOW);
    // A device that cannot be opened is replaced by device 0. An exception after that carries the
    // code of this second attempt.
    if (result != MMSYSERR_NOERROR) result = mixerOpen(&FMixer, 0, FWindow->Handle(), CALLBACK_WINDOW);
    if (result != MMSYSERR_NOERROR) {
        FMixer = nullptr;
        throw EMMError(result, "mixerOpen");
    }
    try {
        result = mixerGetDevCaps(FMixer, &FCaps);
        if (result != MMSYSERR_NOERROR) throw EMMError(result, "mixerGetDevCaps");

        // The first speaker line with a volume control; without one the audio controls are sought
        // on the last line read, the sources still among those of the (last) speaker line.
        bool destinationRead = false;
        MIXERLINE speakers;
        bool speakersFound = false;
        for (uint32_t d = 0; d < FCaps.cDestinations; ++d) {
            MIXERLINE line;
            line.dwDestination = d;
            // A line that cannot be read is passed over and does not fail the open.
            if (mixerGetLineInfo(FMixer, &line, MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR) continue;
            FDestinationLine = line;
            destinationRead = true;
            if (line.dwComponentType != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS) continue;
            // Kept apart from FDestinationLine, which later rounds overwrite. With speakers
            // without a volume control at destination 0 and another line at 1, the audio controls
            // are sought on 1 while the sources are still those of 0.
            speakers = line;
            speakersFound = true;
            MIXERCONTROL volume;
            if (mixerGetLineControls(FMixer, line.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume) ==
                MMSYSERR_NOERROR)
                break;
        }
        if (destinationRead) {
            LookUpControl(mtAudioVolume, FDestinationLine.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME);
            LookUpControl(mtAudioMute, FDestinationLine.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE);
            LookUpControl(mtAudioTreble, FDestinationLine.dwLineID, MIXERCONTROL_CONTROLTYPE_TREBLE);
            LookUpControl(mtAudioBass, FDestinationLine.dwLineID, MIXERCONTROL_CONTROLTYPE_BASS);
        }
        // This also runs when no line could be read: controls not found get the value 0 on both
        // sides.
        for (auto c : {mtAudioVolume, mtAudioMute, mtAudioTreble, mtAudioBass})
            ReadControl(c, FDestinationLine.cChannels);

        // The sources are counted by the speaker line itself, not by whichever line was read last.
        bool sourceRead = false;
        uint32_t destination = speakersFound ? speakers.dwDestination : 0;
        uint32_t sources = speakersFound ? speakers.cConnections : FDestinationLine.cConnections;
        for (uint32_t s = 0; s < sources; ++s) {
            MIXERLINE line;
            line.dwDestination = destination;
            line.dwSource = s;
            if (mixerGetLineInfo(FMixer, &line, MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR) continue;
            FSourceLine = line;
            sourceRead = true;
            // Without a synthesizer source the loop runs out and the last source read stays, so
            // the MIDI volume and mute then act on that one.
            if (line.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER) break;
        }
        if (sourceRead) {
            LookUpControl(mtMidiVolume, FSourceLine.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME);
            LookUpControl(mtMidiMute, FSourceLine.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE);
        }
        ReadControl(mtMidiVolume, FSourceLine.cChannels);
        ReadControl(mtMidiMute, FSourceLine.cChannels);
    } catch (...) {
        // Whatever fails after the open gives the handle back, and FActive has not been set yet,
        // so the object stays inactive and can be activated again.
        mixerClose(FMixer);
        FMixer = nullptr;
        throw;
    }
    FActive = true;
}

// A missing line or control is an ordinary answer and just leaves the control marked as not found.
// Any other error is thrown and makes OpenMixer give up.
void TMidiMixer::LookUpControl(TMixerControlType control, uint32_t lineId, uint32_t controlType) {
    MMRESULT result = mixerGetLineControls(FMixer, lineId, controlType, &FControls[control]);
    if (result == MMSYSERR_NOERROR) {
        FFound[control] = true;
        return;
    }
    FControls[control] = {};
    FFound[control] = false;
    if (result != MIXERR_INVALLINE && result != MIXERR_INVALCONTROL)
        throw EMMError(result, "mixerGetLineControls");
}

void TMidiMixer::ReadControl(TMixerControlType control, uint32_t channels) {
    if (!FFound[control]) {
        FValues[control] = {0, 0};
        return;
    }
    const MIXERCONTROL& c = FControls[control];
    // A uniform control has one value for all channels, so only one may be asked for.
    if (c.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) channels = 1;
    MIXERCONTROLDETAILS details;
    details.dwControlID = c.dwControlID;
    details.cChannels = channels;
    details.cMultipleItems = c.cMultipleItems;
    details.paDetails.assign(size_t(channels) * std::max<uint32_t>(c.cMultipleItems, 1), 0);
    // A failed read keeps the previous values. With one channel the single value is stored for
    // both sides, so callers can ask for left or right without knowing the channel count.
    if (mixerGetControlDetails(FMixer, &details) != MMSYSERR_NOERROR) return;
    FValues[control] = {details.paDetails[0], channels > 1 ? details.paDetails[1] : details.paDetails[0]};
}

void TMidiMixer::WriteControl(TMixerControlType control, uint32_t channels) {
    if (!FFound[control]) return;
    const MIXERCONTROL& c = FControls[control];
    if (c.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) channels = 1;
    channels = std::max<uint32_t>(channels, 1);
    MIXERCONTROLDETAILS details;
    details.dwControlID = c.dwControlID;
    details.cChannels = channels;
    details.cMultipleItems = c.cMultipleItems;
    details.paDetails.assign(size_t(channels) * std::max<uint32_t>(c.cMultipleItems, 1), 0);
    // A single channel takes the left value and the right one stays in the cache only. With more
    // channels the sides alternate: four channels get left, right, left, right.
    const auto& [left, right] = FValues[control];
    if (channels == 1)
        details.paDetails[0] = left;
    else
        for (uint32_t i = 0; i < channels; ++i) details.paDetails[i] = i % 2 == 0 ? left : right;
    mixerSetControlDetails(FMixer, &details); // a refused write leaves the mixer as it was
}

LRESULT TMidiMixer::WindowProc(const TMessage& message) {
    if (message.Msg != MM_MIXM_CONTROL_CHANGE) return 0;
    // A notice of a handle closed since (another device) says nothing about this one.
    if (!FMixer || message.WParam != reinterpret_cast<WPARAM>(FMixer)) return 0;
    try {
        // The notice names the control by its device id, not by our enumeration, so the found
        // controls are searched for it. The value is read before the handler is called, which can
        // then use GetControlValue for the new state.
        uint32_t id = static_cast<uint32_t>(message.LParam);
        for (int i = 0; i < MixerControlCount; ++i) {
            auto control = static_cast<TMixerControlType>(i);
            if (!FFound[i] || FControls[i].dwControlID != id) continue;
            ReadControl(control, LineChannels(control));
            if (!FDestroying && OnControlChange) OnControlChange(this, control);
            break;
        }
    } catch (const std::exception& e) {
        // The exception ends here and goes to the application's handler, so that it does not
        // unwind through the window's message dispatch.
        if (OnException) OnException(e);
    }
    return 0;
}
