// The sound card's mixer as lines and controls: devices, destination and source lines, controls
// looked up by type, their values read and written, and change notices posted to a window; over a
// chosen back end (the ALSA simple mixer, or a scripted fake for tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/WinTypes.h"
#include "platform/winmm/MidiOut.h"

inline constexpr MMRESULT MIXERR_INVALLINE = 1024;
inline constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
inline constexpr MMRESULT MIXERR_INVALVALUE = 1026;

// Posted to the window given to mixerOpen: wParam the mixer handle, lParam the control identifier.
inline constexpr UINT MM_MIXM_CONTROL_CHANGE = 0x3D1;

inline constexpr uint32_t CALLBACK_WINDOW = 0x00010000;

inline constexpr uint32_t MIXER_GETLINEINFOF_DESTINATION = 0;
inline constexpr uint32_t MIXER_GETLINEINFOF_SOURCE = 1;

inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED = 0x1000;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x1004;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;

inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_BASS = 0x50030002;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_TREBLE = 0x50030003;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;

inline constexpr uint32_t MIXERCONTROL_CONTROLF_UNIFORM = 1;

class TMixerHandle;
using HMIXER = TMixerHandle*;

struct MIXERCAPS {
    std::string szPname;
    uint32_t cDestinations = 0;
};

// A destination is found by dwDestination, a source by dwDestination and dwSource.
struct MIXERLINE {
    uint32_t dwDestination = 0;
    uint32_t dwSource = 0;
    uint32_t dwLineID = 0;
    uint32_t dwComponentType = 0;
    uint32_t cChannels = 0;
    uint32_t cConnections = 0; // sources of a destination
    uint32_t cControls = 0;
    std::string szName;
};

struct MIXERCONTROL {
    uint32_t dwControlID = 0;
    uint32_t dwControlType = 0;
    uint32_t fdwControl = 0;
    uint32_t cMultipleItems = 0;
    int32_t lMinimum = 0;
    int32_t lMaximum = 0;
    std::string szName;
};

// Values are channels x max(items, 1) entries of 4 bytes; the caller sizes paDetails.
struct MIXERCONTROLDETAILS {
    uint32_t dwControlID = 0;
    uint32_t cChannels = 0;
    uint32_t cMultipleItems = 0;
    std::vector<int32_t> paDetails;
};

uint32_t mixerGetNumDevs();
// Change notices go to callbackWindow when flags hold CALLBACK_WINDOW.
MMRESULT mixerOpen(HMIXER* handle, uint32_t deviceId, HWND callbackWindow, uint32_t flags);
MMRESULT mixerClose(HMIXER handle);
MMRESULT mixerGetDevCaps(HMIXER handle, MIXERCAPS* caps);
MMRESULT mixerGetLineInfo(HMIXER handle, MIXERLINE* line, uint32_t flags);
// One control of a line, found by its type.
MMRESULT mixerGetLineControls(HMIXER handle, uint32_t lineId, uint32_t controlType, MIXERCONTROL* control);
MMRESULT mixerGetControlDetails(HMIXER handle, MIXERCONTROLDETAILS* details);
MMRESULT mixerSetControlDetails(HMIXER handle, const MIXERCONTROLDETAILS* details);

// ---- Back ends ------------------------------------------------------------------------------------

// An opened mixer device. The layer serialises calls on one device; change notices may come from
// any thread until the device is destroyed.
class TMixerDevice {
public:
    virtual ~TMixerDevice() = default;
    virtual MMRESULT GetDevCaps(MIXERCAPS& caps) = 0;
    virtual MMRESULT GetLineInfo(MIXERLINE& line, uint32_t flags) = 0;
    virtual MMRESULT GetLineControl(uint32_t lineId, uint32_t controlType, MIXERCONTROL& control) = 0;
    // details.paDetails is already sized for its channels and items.
    virtual MMRESULT GetControlDetails(MIXERCONTROLDETAILS& details) = 0;
    virtual MMRESULT SetControlDetails(const MIXERCONTROLDETAILS& details) = 0;
};

using TMixerNotify = std::function<void(uint32_t controlId)>;

class TMixerBackend {
public:
    virtual ~TMixerBackend() = default;
    virtual uint32_t DeviceCount() = 0;
    // notify is called with a control's identifier whenever its value changed, by anyone.
    virtual MMRESULT Open(uint32_t device, TMixerNotify notify, std::unique_ptr<TMixerDevice>& opened) = 0;
};

// The back end used by every call above; the ALSA simple mixer until one is set. Handles already
// open keep their back end.
void SetMixerBackend(std::shared_ptr<TMixerBackend> backend);
std::shared_ptr<TMixerBackend> GetMixerBackend();

// Mixer device n is the n-th ALSA card. A machine without cards lists no device.
std::shared_ptr<TMixerBackend> CreateAlsaMixerBackend();

// ---- Scripted fake for tests ----------------------------------------------------------------------

struct TFakeMixerControl {
    uint32_t Type = 0;
    uint32_t Flags = 0;
    int32_t Min = 0;
    int32_t Max = 65535;
    uint32_t Items = 0;
    std::vector<int32_t> Values; // what a read answers, resized to what it asks for
    uint32_t Id = 0;             // given by the fake when 0
};

struct TFakeMixerLine {
    uint32_t ComponentType = 0;
    uint32_t Channels = 2;
    std::string Name;
    std::vector<TFakeMixerControl> Controls;
    std::vector<TFakeMixerLine> Sources; // of a destination
};

struct TFakeMixerDevice {
    std::string Name;
    std::vector<TFakeMixerLine> Destinations;
    MMRESULT OpenResult = MMSYSERR_NOERROR;
    // Non-zero: every control look-up answers it (a driver in trouble).
    MMRESULT LookupResult = MMSYSERR_NOERROR;
};

struct TFakeMixerWrite {
    uint32_t ControlId;
    std::vector<int32_t> Values;
};

class TFakeMixer : public TMixerBackend, public std::enable_shared_from_this<TFakeMixer> {
public:
    explicit TFakeMixer(std::vector<TFakeMixerDevice> devices);

    // Changes a control's value as another program would, and announces it to every open handle.
    void Change(uint32_t device, uint32_t controlId, std::vector<int32_t> values);
    // Announces a change without changing anything (an identifier that matches nothing, too).
    void Notify(uint32_t device, uint32_t controlId);
    std::vector<TFakeMixerWrite> Writes(uint32_t device);
    int OpenNow(uint32_t device);
    int OpenCount(uint32_t device);

    uint32_t DeviceCount() override;
    MMRESULT Open(uint32_t device, TMixerNotify notify, std::unique_ptr<TMixerDevice>& opened) override;

private:
    class TDevice;
    struct TState {
        TFakeMixerDevice Script;
        int Open = 0;
        int Opens = 0;
        std::vector<TFakeMixerWrite> Writes;
        std::vector<TDevice*> Handles;
    };
    TFakeMixerControl* FindControl(TState& state, uint32_t controlId);

    std::mutex FLock;
    std::vector<TState> FDevices;
};
