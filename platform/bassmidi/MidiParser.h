// The raw-event parser of the MIDI stream: MIDI bytes as BASS_MIDI_StreamEvents receives them,
// split into channel messages on synthesizer channels 0 to 63 and whole SysEx messages.
#pragma once

#include <cstddef>
#include <cstdint>

class TRawEventSink {
public:
    virtual ~TRawEventSink() = default;
    // status with its channel bits cleared, data bytes (0 when the message has fewer), and the
    // synthesizer channel 0 to 63.
    // Each answers false when the message was refused (not counted).
    virtual bool ChannelMessage(uint8_t status, uint8_t data1, uint8_t data2, int channel) = 0;
    // From F0 to F7 inclusive, with the port it addresses.
    virtual bool SysEx(const uint8_t* data, size_t length, int port) = 0;
};

// Parses `length` bytes. lowWord is the low word of the mode: 0 puts a channel message on
// 16 * port + its channel, above 0 on ((lowWord - 1) and not 15) + its channel, so that the
// sender's 16 * port + channel + 1 lands on 16 * port + channel. `port` is the stream's current
// port, changed by the meta event FF 21 01 pp, and kept for the next call. Running status holds
// within the call; real-time bytes are skipped; an incomplete message at the end is dropped.
// Answers the number of messages the sink took.
uint32_t ParseRawEvents(const uint8_t* data, size_t length, uint32_t lowWord, int& port, TRawEventSink& sink);

// What a SysEx means to the synthesizer (every other message is ignored by it).
struct TSysExAction {
    enum TKind {
        None,
        SystemMode,   // Value: the mode (0 default, 1 GM1, 2 GM2, 3 GS, 4 XG)
        DrumPart,     // Channel 0 to 15 of the port, Value: drum flag
        MasterVolume, // Gain 0 to 1
        Tuning,       // MIDI Tuning Standard: FluidSynth's own
        ReverbLevel,  // Value 0 to 127, 64 the default level
        ChorusLevel,  // Value 0 to 127, 64 the default level
    } Kind = None;
    int Channel = 0;
    int Value = 0;
    double Gain = 1.0;
};

// Recognises a whole SysEx (F0 to F7).
TSysExAction ParseSysEx(const uint8_t* data, size_t length);
