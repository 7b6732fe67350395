// Output ports: logical ports that share one opened MIDI device each, the send path of every
// channel message with its note and controller bookkeeping, cable selection, SysEx output and the
// MIDI mode that the last system reset put the device in.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/winmm/MidiOut.h"

ORVANEL_EXCEPTION(EMidiOutputPort, Exception); // "Unable to open port"

class TMemIniFile;
class TMemoryStream;
class TMidiOutputPort;
class TPhysicalOutputPort;

using TDrumChannels = std::array<bool, 16>;
using TControllerRow = std::array<uint8_t, 128>;

inline constexpr TDrumChannels DefaultDrumChannels = {false, false, false, false, false, false, false, false,
                                                      false, true,  false, false, false, false, false, false};

// Every controller's value after a reset.
constexpr TControllerRow MakeDefaultControllerValues() {
    TControllerRow row{};
    row[6] = 2;
    row[7] = 100;
    row[8] = 64;
    row[10] = 64;
    row[11] = 127;
    for (int c = 71; c <= 78; ++c) row[c] = 64;
    row[81] = 64;
    row[83] = 64;
    row[91] = 40;
    return row;
}
inline constexpr TControllerRow DefaultControllerValues = MakeDefaultControllerValues();

// MIDI modes of a device: 0 none, 1 GM, 2 GS, 3 XG, 4 GM2, 5 QV.
enum : uint8_t { mmNone = 0, mmGM = 1, mmGS = 2, mmXG = 3, mmGM2 = 4, mmQV = 5 };

// What a SysEx (counted from its F0, n bytes) does to the MIDI mode.
struct TMidiModeMatch {
    bool Matched = false; // a row of the table matched
    bool Applies = false; // it changes the device (false for a row the synthesizer ignores)
    uint8_t Mode = 0;
    bool SetsResetPending = false;
};
// synthRenders: the synthesizer stream renders (its GM off and QV rows then change nothing).
TMidiModeMatch MatchMidiMode(const uint8_t* bytes, size_t n, bool synthRenders);

// ---- Seams for the sound-engine back ends ------------------------------------------------------

enum TOutputBackend { obWinmm, obSynth, obVsti };
// Chosen process-wide on every call from UseBassMidi and VSTiActive.
TOutputBackend CurrentOutputBackend();

// The synthesizer stream and the hosted VST instrument plug in here. Calls come with the physical
// port's lock held, so they must not wait for another thread.
class TEngineOutput {
public:
    virtual ~TEngineOutput() = default;
    // A channel message (status, data 1, data 2) of a MIDI port 0 to 3; selects its cable itself.
    virtual void OutputMidiEvent(const uint8_t* msg, int port) = 0;
    // One controller of the controller restore: raw, port 0, no cable select.
    virtual void RestoreController(uint8_t channel, uint8_t controller, uint8_t value) = 0;
    // A SysEx counted from F0; port -1 for a stream (no port, no cable select).
    virtual void OutputSysex(const uint8_t* bytes, size_t n, int port) = 0;
};
inline std::atomic<TEngineOutput*> SynthOutput{nullptr};
inline std::atomic<TEngineOutput*> VstiOutput{nullptr};

// Checks a program change of port 0 before it is sent: may change msg[1], send bank selects
// through TMidiOutputPort::SendRaw and post WM_PROGRAM_STATE. Runs under the physical port's lock.
using TProgramCheck = void (*)(TMidiOutputPort& port, TPhysicalOutputPort& physical, uint8_t* msg);
inline std::atomic<TProgramCheck> ProgramCheck{nullptr};

// Looks at a SysEx (counted from F0) before it is sent: 0 drops it, 1 sends it and applies the
// MIDI-mode table, 2 sends it as already interpreted. Runs under the physical port's lock.
using TSysExCheck = int (*)(TMidiOutputPort& port, TPhysicalOutputPort& physical,
                            std::vector<uint8_t>& bytes);
inline std::atomic<TSysExCheck> SysExCheck{nullptr};

// The network copy of every SysEx sent, while NetSend is on and it has fewer than 2048 bytes:
// one datagram to the peer. port is the MIDI port (the synthesizer stream puts it in front),
// -1 for a stream. The main window installs it with its UDP component; none until then.
using TNetSysExSend = void (*)(const uint8_t* bytes, size_t n, int port);
inline std::atomic<TNetSysExSend> NetSysExSend{nullptr};

// ---- Ports ----------------------------------------------------------------------------------------

// One opened device, shared by every logical port on its device id; it keeps what belongs to the
// device rather than to a sender. Only TMidiOutputPort makes and frees it.
class TPhysicalOutputPort {
public:
    // Opens the device unless the sound engine renders; raises EMidiOutputPort when it cannot.
    TPhysicalOutputPort(int32_t deviceId, TMidiOutputPort* firstClient);
    ~TPhysicalOutputPort(); // resets and closes the device
    TPhysicalOutputPort(const TPhysicalOutputPort&) = delete;
    TPhysicalOutputPort& operator=(const TPhysicalOutputPort&) = delete;

    void AddClient(TMidiOutputPort* port);
    // True when other clients remain.
    bool RemoveClient(TMidiOutputPort* port);
    int ClientCount() const;
    // Every controller 0 to 95 that differs from its default is set back; bank select and data
    // entry (0, 6, 32, 38) only in the shadow, the rest also sent.
    void ResetControllers();
    // The MIDI-mode table on a SysEx; true when it changed the mode (a notice is due).
    bool ApplyMidiModeTable(const uint8_t* bytes, size_t n);

    bool UseInstrumentDefinition = false;
    std::string InstrumentName;
    std::string DrumInstrumentName;
    TMemIniFile* PatchNameFile = nullptr; // owned by the instrument-definitions window
    TMemIniFile* DefinitionFile = nullptr;
    uint8_t MidiMode = mmNone;
    int32_t DeviceId;
    int32_t Slot = -1;                     // in PhysicalPorts
    std::vector<TMidiOutputPort*> Clients; // a detached client leaves a null slot
    TDrumChannels DrumChannels = DefaultDrumChannels;
    std::array<TControllerRow, 16> ControllerShadow;
    HMIDIOUT Handle = nullptr; // null while the sound engine renders

    // One sender at a time on the device, so that a cable select and its message stay together
    // and no count update is lost. Recursive: the program check sends while it is held.
    std::recursive_mutex Lock;
};

// A sender's port on a device. Any thread may send through it (timer, MIDI input, main) while the
// main thread attaches and detaches it.
class TMidiOutputPort {
public:
    TMidiOutputPort() = default;
    ~TMidiOutputPort(); // detaches
    TMidiOutputPort(const TMidiOutputPort&) = delete;
    TMidiOutputPort& operator=(const TMidiOutputPort&) = delete;

    int32_t PortId() const;
    // A change re-attaches when the port was active (and may raise as SetActive does).
    void SetPortId(int32_t id);
    bool Active() const;
    // Attaching may raise EMidiOutputPort "Unable to open port"; the port then stays inactive.
    void SetActive(bool value);
    uint8_t MidiMode() const;
    void SetMidiMode(uint8_t mode);
    HMIDIOUT GetHandle() const;

    // msg: status with channel, data 1, data 2; may be changed in place. port: 0 to 3 (low two
    // bits used), 0 for every sender but the song's tracks.
    void OutputMidiEvent(uint8_t* msg, int port);
    void NoteOn(uint8_t channel, int key, uint8_t velocity);
    void NoteOff(uint8_t channel, int key, uint8_t velocity);
    // Ends every note this port still holds, each on the port that played it.
    void ReleaseSoundingNotes();
    void ResetControllers();
    TDrumChannels GetDrumChannels() const;
    void ResetDrumChannels();
    void SetInstrumentDefinition(const std::string& name, const std::string& drumName,
                                 TMemIniFile* patchNameFile, TMemIniFile* definitionFile);
    void SetUseInstrumentDefinition(bool value);
    // F5 with cable (port and 3) + 1, as a short and then as a long message, to the device.
    void SelectCable(int port);

    // SysEx: Length bytes, with F0 put in front when addF0 is set; port 0 to 3.
    void OutputSysex(const uint8_t* data, size_t length, bool addF0, int port);
    // Every byte of the stream (one or more complete SysEx messages), no port.
    void OutputSysexStream(TMemoryStream& stream);

    // A short message on the device as OutputMidiEvent would send it (cable select included on
    // the winmm device), without any bookkeeping; for the program check's bank selects.
    void SendRaw(const uint8_t* msg, int port);

    int32_t ClientIndex = -1;
    // Note-ons not yet ended, per MIDI port, channel and key (0 to 255, saturating).
    std::array<std::array<std::array<uint8_t, 128>, 16>, 4> SoundingNotes{};

    TPhysicalOutputPort* Physical() const;

private:
    friend struct TOutputPortsFinalizer;
    void Attach();
    void Detach();
    void WinmmShort(TPhysicalOutputPort& physical, const uint8_t* msg, int port);
    // OutputMidiEvent; false when nothing was sent, and so nothing counted.
    bool Send(uint8_t* msg, int port);
    void CountSent(TPhysicalOutputPort& physical, const uint8_t* msg, int port);

    int32_t FPortId = 0;
    TPhysicalOutputPort* FPhysical = nullptr;
    // Guards FPhysical against a detach while another thread sends; taken before the physical
    // port's lock, never after it.
    mutable std::recursive_mutex FLock;
};

// Every physical port ever made; a freed one leaves a null entry (entries never move), and the
// list is emptied when its last entry becomes null. Guarded by PhysicalPortsLock.
inline std::vector<TPhysicalOutputPort*> PhysicalPorts;
inline std::mutex PhysicalPortsLock;
// The port (0 to 3) last selected by a cable select on any back end.
inline std::atomic<int32_t> LastPort{0};
