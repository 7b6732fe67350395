// The MIDI numbers the song code speaks in: status kinds, meta types, controller numbers, the
// synth modes a song announces, and the variable-length number of MIDI files.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Status bytes -------------------------------------------------------------------------------
// Channel statuses carry their channel in the low nibble; StatusKind takes it away.

inline constexpr uint8_t StatusNoteOff = 0x80;
inline constexpr uint8_t StatusNoteOn = 0x90;
inline constexpr uint8_t StatusKeyPressure = 0xA0;
inline constexpr uint8_t StatusController = 0xB0;
inline constexpr uint8_t StatusProgram = 0xC0;
inline constexpr uint8_t StatusChannelPressure = 0xD0;
inline constexpr uint8_t StatusPitchBend = 0xE0;
inline constexpr uint8_t StatusSysEx = 0xF0;
inline constexpr uint8_t StatusTimeCode = 0xF1;
inline constexpr uint8_t StatusSongPosition = 0xF2;
inline constexpr uint8_t StatusSongSelect = 0xF3;
inline constexpr uint8_t StatusEscape = 0xF7; // SysEx continuation, or any bytes sent as they are
inline constexpr uint8_t StatusMeta = 0xFF;   // in a file only

constexpr uint8_t StatusKind(uint8_t status) {
    return status & 0xF0;
}
constexpr uint8_t StatusChannel(uint8_t status) {
    return status & 0x0F;
}
constexpr bool IsStatusByte(uint8_t b) {
    return b >= 0x80;
}
constexpr bool IsChannelStatus(uint8_t status) {
    return status >= 0x80 && status < 0xF0;
}
constexpr bool IsSysExStatus(uint8_t status) {
    return status == StatusSysEx || status == StatusEscape;
}
// The statuses whose events own a heap block when they carry data.
constexpr bool IsBlockStatus(uint8_t status) {
    return IsSysExStatus(status) || status == StatusMeta;
}
// Time code, song position and song select: the system messages with data bytes.
constexpr bool IsSystemCommonWithData(uint8_t status) {
    return status >= StatusTimeCode && status <= StatusSongSelect;
}

// ---- Meta event types ---------------------------------------------------------------------------

inline constexpr uint8_t MetaSequenceNumber = 0x00;
inline constexpr uint8_t MetaTextEvent = 0x01;
inline constexpr uint8_t MetaTrackName = 0x03;
inline constexpr uint8_t MetaLyric = 0x05;
inline constexpr uint8_t MetaMarker = 0x06;
inline constexpr uint8_t MetaCuePoint = 0x07;
inline constexpr uint8_t MetaDeviceName = 0x09;
inline constexpr uint8_t MetaChannelPrefix = 0x20;
inline constexpr uint8_t MetaPort = 0x21;
inline constexpr uint8_t MetaEndOfTrack = 0x2F;
inline constexpr uint8_t MetaTempo = 0x51;
inline constexpr uint8_t MetaSmpteOffset = 0x54;
inline constexpr uint8_t MetaTimeSignature = 0x58;
inline constexpr uint8_t MetaKeySignature = 0x59;
inline constexpr uint8_t MetaSequencerSpecific = 0x7F;

// Types 01 to 0F hold text.
constexpr bool IsTextMeta(uint8_t type) {
    return type >= 0x01 && type <= 0x0F;
}

// ---- Controllers --------------------------------------------------------------------------------

inline constexpr uint8_t CtrlBankSelectMSB = 0;
inline constexpr uint8_t CtrlLoopMarker = 2; // with value 0, as some players write a loop start
inline constexpr uint8_t CtrlVolume = 7;
inline constexpr uint8_t CtrlBankSelectLSB = 32;
inline constexpr uint8_t CtrlLoopIfZero = 111;
inline constexpr uint8_t CtrlLoopStart = 116;
inline constexpr uint8_t CtrlLoopEnd = 117;
inline constexpr uint8_t CtrlLoopStartAlt = 118;

// A loop start: controller 2 or 111 with value 0, or controller 116 or 118 with any value.
constexpr bool IsLoopStartController(uint8_t number, uint8_t value) {
    return (number == CtrlLoopMarker || number == CtrlLoopIfZero)
               ? value == 0
               : number == CtrlLoopStart || number == CtrlLoopStartAlt;
}

// ---- Synth modes a song announces by its reset SysEx (TMidiData.SynthMode, per track too) -------

inline constexpr uint8_t SynthModeNone = 0;
inline constexpr uint8_t SynthModeGM = 1;
inline constexpr uint8_t SynthModeGS = 2;
inline constexpr uint8_t SynthModeXG = 3;
inline constexpr uint8_t SynthModeGM2 = 4;
inline constexpr uint8_t SynthModeQV = 5;
inline constexpr uint8_t SynthModeMT32 = 6;
inline constexpr uint8_t SynthModeSC88 = 7;

// ---- Variable-length numbers --------------------------------------------------------------------

// The longest a 32-bit value takes.
inline constexpr size_t MaxVarLenBytes = 5;

// Writes value into out as a MIDI file's variable-length number (7 bits a byte, most significant
// group first, the top bit set on every byte but the last) and answers the bytes used, 1 to 5.
inline size_t EncodeVarLen(uint32_t value, uint8_t (&out)[MaxVarLenBytes]) {
    uint8_t groups[MaxVarLenBytes];
    size_t g = 0;
    do {
        groups[g++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    for (size_t n = 0; n < g; ++n) out[n] = uint8_t(groups[g - 1 - n] | (n + 1 < g ? 0x80 : 0));
    return g;
}
