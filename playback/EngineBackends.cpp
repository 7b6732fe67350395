#include "playback/EngineBackends.h"

#include <array>
#include <vector>

#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/ProgramValidation.h"
#include "playback/SysExOutput.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr DWORD SysExMode = BASS_MIDI_EVENTS_FILTER | BASS_MIDI_EVENTS_RAW;

// Every call reads the function variable afresh: null while the library is not loaded.
void StreamEvent(DWORD chan, DWORD event, DWORD param) {
    if (auto fn = BASS_MIDI_StreamEvent.Load()) fn(BassStream.load(), chan, event, param);
}

void StreamEvents(DWORD mode, const void* events, DWORD length) {
    if (auto fn = BASS_MIDI_StreamEvents.Load()) fn(BassStream.load(), mode, events, length);
}

void VstEvent(DWORD chan, DWORD event, DWORD param) {
    if (auto fn = BASS_VST_ProcessEvent.Load()) fn(BassStream.load(), chan, event, param);
}

// A short message packed as status << 16 | data 1 << 8 | data 2, passed in the pointer.
void VstPacked(uint32_t packed) {
    if (auto fn = BASS_VST_ProcessEventRaw.Load())
        fn(BassStream.load(), reinterpret_cast<const void*>(static_cast<uintptr_t>(packed)), 0);
}

void VstBytes(const uint8_t* bytes, size_t n) {
    if (auto fn = BASS_VST_ProcessEventRaw.Load()) fn(BassStream.load(), bytes, static_cast<DWORD>(n));
}

uint32_t Packed(uint8_t status, uint8_t d1, uint8_t d2) {
    return uint32_t(status) << 16 | uint32_t(d1) << 8 | d2;
}

// Notes, programs and channel pressure go to both back ends as single events: the event and its
// parameter, or false for every other message.
bool SingleEvent(const uint8_t* msg, DWORD& event, DWORD& param) {
    switch (msg[0] & 0xF0) {
    case 0x90: // velocity 0 ends the note
        event = MIDI_EVENT_NOTE;
        param = msg[1] + 256u * msg[2];
        return true;
    case 0x80:
        event = MIDI_EVENT_NOTE;
        param = msg[1];
        return true;
    case 0xC0:
        event = MIDI_EVENT_PROGRAM;
        param = msg[1];
        return true;
    case 0xD0:
        event = MIDI_EVENT_CHANPRES;
        param = msg[1];
        return true;
    default:
        return false;
    }
}

} // namespace

uint32_t SynthRawMode(int port, uint8_t status, uint8_t data1) {
    uint32_t mode = BASS_MIDI_EVENTS_RAW + 16 * uint32_t(port & 3) + (status & 0x0Fu) + 1;
    // Data entry and the vibrato controllers pass the stream's event filter, which turns them into
    // vibrato events.
    if ((status & 0xF0) == 0xB0 && (data1 == 6 || data1 == 38 || data1 == 76 || data1 == 77))
        mode |= BASS_MIDI_EVENTS_FILTER;
    return mode;
}

// ---- Synthesizer stream -------------------------------------------------------------------------

void TSynthStreamOutput::OutputMidiEvent(const uint8_t* msg, int port) {
    if (!MultiPortActive.load()) port = 0;
    port &= 3;
    const DWORD chan = DWORD(16 * port + (msg[0] & 0x0F));
    DWORD event, param;
    if (SingleEvent(msg, event, param))
        StreamEvent(chan, event, param);
    else
        StreamEvents(SynthRawMode(port, msg[0], msg[1]), msg, 3);
}

void TSynthStreamOutput::RestoreController(uint8_t channel, uint8_t controller, uint8_t value) {
    const uint8_t msg[3] = {uint8_t(0xB0 | (channel & 0x0F)), controller, value};
    std::lock_guard lock(FPortLock);
    StreamEvents(BASS_MIDI_EVENTS_RAW, msg, 3);
}

void TSynthStreamOutput::OutputSysex(const uint8_t* bytes, size_t n, int port) {
    std::lock_guard lock(FPortLock);
    if (port < 0) { // a stream: no port
        StreamEvents(SysExMode, bytes, DWORD(n));
        return;
    }
    if (!MultiPortActive.load()) port = 0;
    port &= 3;
    if (port == 0) {
        StreamEvents(SysExMode, bytes, DWORD(n));
        return;
    }
    // The port meta event and the message go in one call. Each thread keeps its own buffer: no
    // allocation once it has grown.
    thread_local std::vector<uint8_t> buffer;
    buffer.assign(PortMetaTemplate.begin(), PortMetaTemplate.end());
    buffer[3] = uint8_t(port);
    buffer.insert(buffer.end(), bytes, bytes + n);
    StreamEvents(SysExMode, buffer.data(), DWORD(buffer.size()));
    StreamEvents(BASS_MIDI_EVENTS_RAW, PortMetaTemplate.data(), DWORD(PortMetaTemplate.size()));
}

// ---- VST instrument ----------------------------------------------------------------------------

void TVstiOutput::SelectCable(int port) {
    if (!MultiPortActive.load() || port == LastPort.load()) return;
    VstPacked(0xF50000u + uint32_t((port & 3) + 1) * 256);
    LastPort = port;
}

void TVstiOutput::OutputMidiEvent(const uint8_t* msg, int port) {
    std::lock_guard lock(FLock);
    SelectCable(port & 3);
    DWORD event, param;
    if (SingleEvent(msg, event, param))
        VstEvent(msg[0] & 0x0F, event, param);
    else
        VstPacked(Packed(msg[0], msg[1], msg[2]));
}

void TVstiOutput::RestoreController(uint8_t channel, uint8_t controller, uint8_t value) {
    VstPacked(Packed(uint8_t(0xB0 | (channel & 0x0F)), controller, value));
}

void TVstiOutput::OutputSysex(const uint8_t* bytes, size_t n, int port) {
    std::lock_guard lock(FLock);
    if (port >= 0) SelectCable(port & 3);
    VstBytes(bytes, n);
}

void InstallEngineOutputs() {
    SynthOutput = &SynthStreamOutput;
    VstiOutput = &VstiInstrumentOutput;
    ProgramCheck = CheckProgramChange;
    SysExCheck = CheckSysEx;
}
