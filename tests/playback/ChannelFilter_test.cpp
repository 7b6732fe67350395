// The channel strip's rules over single messages, as the song, the MIDI input and network MIDI
// meet them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "playback/ChannelFilter.h"
#include "playback/cmpOrvanel.h"
#include "sequence/unitMidiGlobals.h"

namespace {

// Feeds table rows of single three-byte messages to IsForced, PassesMuteAndSolo and MapNoteKey.
// Every row builds its own state or sequencer, so nothing carries over from the row before. The
// latter two functions may rewrite the message in place, so their tests check both the verdict and
// the bytes left behind. MuteAttenuate is the exception to the fresh state: it lives outside the
// sequencer and has to be saved and put back around its table.
std::string Bytes(const uint8_t* msg) {
    return std::to_string(msg[0]) + " " + std::to_string(msg[1]) + " " + std::to_string(msg[2]);
}

TEST(ChannelFilter, ForcedItemsStopTheirOwnMessagesOnly) {
    struct Case {
        // Slots to switch on in ManualOverride: a plain number is the controller number in the
        // message's second byte, and the named constants are the slots for program and pitch bend.
        std::initializer_list<size_t> Forced;
        uint8_t Msg[3];
        bool Expected;
    } cases[] = {
        {{ForcedProgram}, {0xC3, 5, 0}, true},
        {{ForcedProgram}, {0xE3, 0, 64}, false},
        {{ForcedPitchBend}, {0xE3, 0, 64}, true},
        {{ForcedPitchBend}, {0xB3, 0, 1}, false},
        {{7}, {0xB3, 7, 100}, true},
        {{7}, {0xB3, 8, 100}, false},
        {{64}, {0xB3, 121, 0}, true}, // Reset All Controllers would release the held sustain
        {{1}, {0xB3, 121, 0}, true},
        {{11}, {0xB3, 121, 0}, true},
        {{7}, {0xB3, 121, 0}, false},
        {{}, {0xB3, 121, 0}, false},
        {{7, ForcedProgram, ForcedPitchBend}, {0x93, 60, 100}, false}, // notes are never forced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bytes(c.Msg));
        TChannelState state;
        // Slots not listed keep their default, which the row with the empty list relies on being
        // off.
        for (size_t slot : c.Forced) state.ManualOverride[slot] = true;
        EXPECT_EQ(IsForced(state, c.Msg), c.Expected);
    }
}

TEST(ChannelFilter, MuteAndSoloLeaveOutOrAttenuate) {
    struct Case {
        bool Mute, Solo, SoloActive, Attenuate;
        uint8_t Velocity;
        bool Passes;
        // Attenuation leaves 40 % of the velocity, rounded to nearest: 127 gives 50.8 and so 51,
        // 64 gives 25.6 and so 26. Velocity 1 drops to 0, yet the message still passes.
        uint8_t After;
    } cases[] = {
        {false, false, false, false, 100, true, 100},
        {true, false, false, false, 100, false, 100},
        {true, false, false, true, 100, true, 40},
        {true, false, false, true, 127, true, 51},
        {true, false, false, true, 1, true, 0},
        {false, false, true, false, 100, false, 100}, // another channel is soloed
        {false, true, true, false, 100, true, 100},
        {true, true, true, false, 100, false, 100}, // soloed but muted
        {false, false, true, true, 64, true, 26},
    };
    // The checks below are EXPECTs, which don't leave the test on failure, so the restoring line
    // after the loop is still reached.
    const bool attenuate = MuteAttenuate;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Mute << c.Solo << c.SoloActive << c.Attenuate << " " << int(c.Velocity));
        TOrvanel seq;
        // Index 2 matches the low nibble of the status byte 0x92 sent below.
        seq.Channels[2].Mute = c.Mute;
        seq.Channels[2].Solo = c.Solo;
        seq.SoloActive = c.SoloActive;
        MuteAttenuate = c.Attenuate;
        uint8_t msg[3] = {0x92, 60, c.Velocity};
        EXPECT_EQ(PassesMuteAndSolo(seq, msg), c.Passes);
        EXPECT_EQ(int(msg[2]), int(c.After));
        EXPECT_EQ(msg[1], 60);
    }
    MuteAttenuate = attenuate;
}

TEST(ChannelFilter, KeysMoveOnlyOnCoveredChannelsAndNeverOutOfRange) {
    std::array<uint8_t, 132> scale = IdentityKeyMap;
    scale[60] = 62;
    scale[61] = 130; // the scale effect's map reaches 131
    struct Case {
        // One bit per channel, bit 0 for the first: 0x0004 covers just the channel of status 0x92,
        // and 0xFFFB covers all sixteen but that one.
        uint16_t Channels;
        bool Scale;
        int Transpose;
        uint8_t Key;
        // False when the resulting key leaves 0 to 127: 60 - 61 is -1, 120 + 12 is 132, and the
        // map sends 61 to 130. On an uncovered channel the same key 61 passes unchanged.
        bool Passes;
        uint8_t After;
    } cases[] = {
        {0xFFFB, false, 12, 60, true, 60}, // channel 3 not covered
        {0x0004, false, 12, 60, true, 72},
        {0x0004, false, -12, 60, true, 48},
        {0x0004, false, -61, 60, false, 60},
        {0x0004, false, 12, 120, false, 120},
        {0x0004, true, 0, 60, true, 62},
        {0x0004, true, 1, 60, true, 63}, // the map first, then the transposition
        {0x0004, true, 0, 61, false, 61},
        {0x0004, true, 0, 59, true, 59},
        {0x0000, true, 5, 61, true, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Channels << " " << c.Scale << " " << c.Transpose << " " << int(c.Key));
        TOrvanel seq;
        seq.KeyMapChannels = c.Channels;
        uint8_t msg[3] = {0x92, c.Key, 100};
        EXPECT_EQ(MapNoteKey(seq, msg, c.Scale ? &scale : nullptr, c.Transpose), c.Passes);
        EXPECT_EQ(int(msg[1]), int(c.After)); // a note left out keeps its key
        EXPECT_EQ(msg[2], 100);
    }
}

} // namespace
