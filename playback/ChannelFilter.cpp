/*
 * Tests a channel message against the channel strip's state and, for mute and transposition,
 * rewrites its velocity or key byte in place; each function answers alone, so the caller combines
 * them.
 */
#include "playback/ChannelFilter.h"

#include <cmath>

#include "sequence/unitMidiGlobals.h"

bool IsForced(const TChannelState& state, const uint8_t* msg) {
    const auto& forced = state.ManualOverride;
    switch (msg[0] & 0xF0) {
    case 0xC0:
        return forced[ForcedProgram];
    case 0xE0:
        return forced[ForcedPitchBend];
    case 0xB0:
        return forced[msg[1] & 0x7F] || (msg[1] == 121 && (forced[1] || forced[11] || forced[64]));
    default:
        return false;
    }
}

bool PassesMuteAndSolo(const TOrvanel& seq, uint8_t* msg) {
    const TChannelState& state = seq.Channels[msg[0] & 0x0F];
    if (!state.Mute && !(seq.SoloActive && !state.Solo)) return true;
    if (!MuteAttenuate) return false;
    // Velocity 100 becomes 40, while velocity 1 gives 0.4 and rounds to 0, which in a note-on ends
    // the note.
    msg[2] = uint8_t(std::nearbyint(msg[2] * 0.4));
    return true;
}

bool KeyMapCovers(const TOrvanel& seq, uint8_t channel) {
    return (seq.KeyMapChannels & (1u << (channel & 0x0F))) != 0;
}

bool MapNoteKey(const TOrvanel& seq, uint8_t* msg, const std::array<uint8_t, 132>* keys, int transpose) {
    if (!KeyMapCovers(seq, msg[0])) return true;
    const int key = (keys ? (*keys)[msg[1] & 0x7F] : msg[1]) + transpose;
    // Tested before the byte is written, so a refused note keeps its key.
    if (key < 0 || key > 127) return false;
    msg[1] = uint8_t(key);
    return true;
}
