/*
 * Checks how SysEx is classified, filtered and turned into channel messages on its way to the
 * outputs. The rule tests call three predicates directly with tables of raw bytes, so they need no
 * open port. The fixture tests open a back end, send a message, and compare what arrives at the
 * device or in the engine's call log with the controller shadows and the window notices. These
 * records build up within a test, which is why some tests clear them between rounds or expect
 * running totals.
 */
#include "playback/SysExOutput.h"

#include "tests/playback/EngineFixture.h"

namespace {

using Calls = std::vector<TEngineCall>;

struct SysExOutput : EngineTest {};

constexpr LPARAM All = -1;

// The match is on exact shape and not on a prefix alone: the universal form counts at 8 bytes but
// not at 9, and the MT-32 form at 11 but not at 12. The XG form is the exception, since its seven
// address bytes are enough. The device byte is free in the universal form (7F and 10 both match)
// but must be 10 in the MT-32 form.
TEST(SysExRules, MasterVolumeFilterDropsTheVolumeAndBalanceFormsOnly) {
    struct TCase {
        Bytes Message;
        bool Dropped;
    };
    const std::vector<TCase> cases = {
        {{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x64, 0xF7}, true},        // universal master volume
        {{0xF0, 0x7F, 0x10, 0x04, 0x02, 0x00, 0x40, 0xF7}, true},        // universal master balance
        {{0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x40, 0xF7}, false},       // fine tuning
        {{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x64, 0x00, 0xF7}, false}, // 9 bytes
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x3D, 0xF7}, true},  // GS master volume
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x06, 0x40, 0x3A, 0xF7}, true},  // GS master pan
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x05, 0x40, 0x3B, 0xF7}, false}, // GS master key shift
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, false}, // GS reset
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x04, 0x7F, 0xF7}, true},              // XG master volume
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x04}, true},                          // seven bytes suffice
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, false},             // XG on
        {{0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16, 0x64, 0x76, 0xF7}, true},  // MT-32 volume
        {{0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16, 0x64, 0x00, 0x76, 0xF7}, false}, // longer
        {{0xF0, 0x41, 0x11, 0x16, 0x12, 0x10, 0x00, 0x16, 0x64, 0x76, 0xF7}, false},       // unit 2
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsFilteredMasterVolume(c.Message.data(), c.Message.size()), c.Dropped)
            << ::testing::PrintToString(c.Message);
}

// The system area of an MT-32 runs from 10 00 00 to 10 00 16 (master volume last).
TEST(SysExRules, MT32NoticeOnlyForWritesThatCoverTheMasterVolume) {
    // Builds a write of dataBytes values starting at 10 00 offset. The last address touched is
    // offset + dataBytes - 1, so 0x10 with 7 bytes ends at 0x16 and gives a notice, while 6 bytes
    // end at 0x15 and give none. The checksum is a plain 0x00, so these cases depend on address
    // and length alone.
    auto write = [](uint8_t offset, size_t dataBytes) {
        Bytes b = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, offset};
        b.insert(b.end(), dataBytes, 0x40);
        b.insert(b.end(), {0x00, 0xF7});
        return b;
    };
    struct TCase {
        uint8_t Offset;
        size_t DataBytes;
        bool Notice;
    };
    const std::vector<TCase> cases = {
        {0x00, 23, true}, {0x00, 22, false}, {0x16, 1, true},   {0x10, 7, true}, {0x10, 6, false},
        {0x17, 1, false}, {0x21, 1, false},  {0x7F, 40, false}, // past the master volume: never
    };
    for (const TCase& c : cases) {
        Bytes b = write(c.Offset, c.DataBytes);
        EXPECT_EQ(ReachesMT32MasterVolume(b.data(), b.size()), c.Notice)
            << int(c.Offset) << " " << c.DataBytes;
    }
    // Nine bytes is one less than the ten that write() puts around its data, so a data count taken
    // as size minus 10 would wrap round to a huge size_t.
    const Bytes shortOne = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x20, 0xF7}; // no data at all
    EXPECT_FALSE(ReachesMT32MasterVolume(shortOne.data(), shortOne.size()));
    // The same write gave a notice in the table above, so the changed address byte alone must turn
    // the answer to false.
    Bytes patchArea = write(0x00, 23);
    patchArea[6] = 0x01; // 10 01 00 is not the system area
    EXPECT_FALSE(ReachesMT32MasterVolume(patchArea.data(), patchArea.size()));
}

TEST(SysExRules, WellFormedMeansWholeF0ToF7MessagesOnly) {
    struct TCase {
        Bytes Data;
        bool Good;
    };
    const std::vector<TCase> cases = {
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},
        {{0xF0, 0x41, 0xF7, 0xF0, 0x43, 0x10, 0xF7}, true}, // a stream of two
        {{}, false},
        {{0xF0, 0xF7}, false},                         // no data at all
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01}, false},       // no end
        {{0x7E, 0x7F, 0x09, 0x01, 0xF7}, false},       // no start
        {{0xF7, 0x7E, 0xF7}, false},                   // an escape is not a SysEx
        {{0xF0, 0x7E, 0x90, 0x40, 0xF7}, false},       // a status byte inside
        {{0xF0, 0x7E, 0xF7, 0x00}, false},             // trailing bytes
        {{0xF0, 0x7E, 0xF7, 0x90, 0x40, 0x40}, false}, // a note after it
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsWellFormedSysEx(c.Data.data(), c.Data.size()), c.Good)
            << ::testing::PrintToString(c.Data);
    // A null pointer with a length other than zero has to be refused before a byte is read.
    EXPECT_FALSE(IsWellFormedSysEx(nullptr, 4));
}

TEST_F(SysExOutput, SysExFromOutsideReachesNoBackEndUnlessWellFormed) {
    const Bytes broken = {0xF0, 0x7E, 0x7F, 0x09, 0x01}, good = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    // Round 0 opens with 0, rounds 1 and 2 with 1, and only round 2 sets the second flag.
    for (int backend : {0, 1, 2}) {
        Open(backend == 0 ? 0 : 1, backend == 2);
        EXPECT_FALSE(OutputExternalSysex(Port, broken.data(), broken.size()));
        EXPECT_FALSE(OutputExternalSysex(Port, broken.data(), 0));
        EXPECT_TRUE(DeviceMessages().empty());
        EXPECT_TRUE(Log.Calls().empty());
        EXPECT_TRUE(OutputExternalSysex(Port, good.data(), good.size()));
        // A message shows up either at the device or in the engine log, depending on the back end,
        // so the sum has to be exactly one.
        EXPECT_EQ(DeviceMessages().size() + Log.Calls().size(), 1u) << backend;
        // Without closing and clearing here, the next round would start with this round's message
        // and fail its checks for empty records.
        Port.SetActive(false);
        Loop->Clear();
        Log.Clear();
    }
}

TEST_F(SysExOutput, GSToneNumberBecomesBankSelectSilentLSBAndProgramWithThreeNotices) {
    Open(0);
    // A value other than 0 beforehand shows that the bank LSB really is reset in the shadow,
    // although no controller 32 message is sent.
    Physical().ControllerShadow[0][32] = 3;
    SendSysEx({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x00, 0x08, 0x05, 0x1A, 0xF7});
    auto sent = DeviceMessages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Bytes{0xB0, 0, 8}));
    EXPECT_EQ(sent[1], (Bytes{0xC0, 5}));
    EXPECT_EQ(sent[2].size(), 12u); // and the SysEx itself
    EXPECT_EQ(Physical().ControllerShadow[0][0], 8);
    EXPECT_EQ(Physical().ControllerShadow[0][32], 0);
    // A controller notice packs value * 256 + controller: bank 8 on controller 0 gives 2048, and
    // LSB 0 on controller 32 gives 32. The silent LSB is announced too, so there are three notices
    // for two short messages.
    EXPECT_EQ(Notices(), (std::vector<TNotice>{{WM_SYSEX_STATE, 8 * 256 + 0, 0xB0},
                                               {WM_SYSEX_STATE, 32, 0xB0},
                                               {WM_SYSEX_STATE, 5, 0xC0}}));
}

// Part numbers are not channel numbers: 0x10 is channel index 9, 0x11 to 0x19 are 0 to 8, and from
// 0x1A on the low four bits are the index. Taking the low bits throughout would send part 0x11 to
// channel 1 instead of 0.
TEST_F(SysExOutput, GSPartBytesAddressTheirChannels) {
    const std::vector<std::pair<uint8_t, uint8_t>> parts = {
        {0x10, 9}, {0x11, 0}, {0x19, 8}, {0x1A, 10}, {0x1F, 15}};
    Open(0);
    for (auto [part, ch] : parts) {
        Loop->Clear();
        SendSysEx({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, part, 0x00, 0x01, 0x02, 0x00, 0xF7});
        auto sent = DeviceMessages();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0], (Bytes{uint8_t(0xB0 | ch), 0, 1})) << int(part);
        EXPECT_EQ(sent[1], (Bytes{uint8_t(0xC0 | ch), 2})) << int(part);
    }
}

// A broken song's part message with a status byte where a value belongs goes out as it is, but
// is not turned into bank selects or programs.
TEST_F(SysExOutput, PartMessagesWithStatusBytesAsValuesAreNotInterpreted) {
    Open(0);
    // Here 0x90 stands in the bank's place, and in the XG message below 0xC0 stands in the
    // program's place. Copied into a short message, either would be read by a receiver as the
    // start of a new message.
    SendSysEx({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x00, 0x90, 0x05, 0x1A, 0xF7});
    SendSysEx({0xF0, 0x43, 0x10, 0x4C, 0x08, 0x03, 0x03, 0xC0, 0xF7});
    auto sent = DeviceMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 12u);
    EXPECT_EQ(sent[1].size(), 9u);
    EXPECT_TRUE(Notices().empty());
}

// Eleven bytes carry the bank alone: byte 9 is the checksum, not a program.
TEST_F(SysExOutput, ShortGSToneNumberSendsNoProgram) {
    Open(0);
    // 0x27 is the checksum of 40 11 00 08: the sum is 0x59, and 0x80 - 0x59 = 0x27. Read as a
    // program, it would select a wrong instrument.
    SendSysEx({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x00, 0x08, 0x27, 0xF7});
    auto sent = DeviceMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Bytes{0xB0, 0, 8}));
    EXPECT_EQ(sent[1].size(), 11u);
    // The bank and the silent LSB reset, with no program notice.
    EXPECT_EQ(Notices().size(), 2u);
}

TEST_F(SysExOutput, RhythmPartOnlyInGSMode) {
    // Part 0x1A is channel index 10, and byte 8 holds the rhythm setting: 2 makes the channel a
    // drum channel, 0 makes it a normal one again.
    const Bytes rhythm = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7};
    Open(0);
    Port.SetMidiMode(mmXG);
    SendSysEx(rhythm);
    EXPECT_TRUE(DeviceMessages().empty()); // neither interpreted nor sent
    EXPECT_FALSE(Port.GetDrumChannels()[10]);
    EXPECT_TRUE(Notices().empty());

    Port.SetMidiMode(mmGS);
    SendSysEx(rhythm);
    EXPECT_EQ(DeviceMessages().size(), 1u);
    EXPECT_TRUE(Port.GetDrumChannels()[10]);
    EXPECT_EQ(Notices(), (std::vector<TNotice>{{WM_SYSEX_STATE, WPARAM(-1), All}}));
    Bytes off = rhythm;
    off[8] = 0;
    SendSysEx(off);
    EXPECT_FALSE(Port.GetDrumChannels()[10]);
    EXPECT_EQ(Port.MidiMode(), mmGS); // interpreted: the mode table is not asked
}

TEST_F(SysExOutput, XGPartAndBulkDumpSelectBankAndProgram) {
    Open(0);
    // Address 08 03 names part 3, which is channel index 3 with no reordering as in GS. The last
    // address byte selects bank MSB (01), bank LSB (02) or program (03).
    SendSysEx({0xF0, 0x43, 0x10, 0x4C, 0x08, 0x03, 0x01, 0x7F, 0xF7});
    SendSysEx({0xF0, 0x43, 0x10, 0x4C, 0x08, 0x03, 0x02, 0x05, 0xF7});
    SendSysEx({0xF0, 0x43, 0x10, 0x4C, 0x08, 0x03, 0x03, 0x19, 0xF7});
    SendSysEx({0xF0, 0x43, 0x10, 0x4C, 0x08, 0x10, 0x03, 0x19, 0xF7}); // part 16: sent, not interpreted
    // A bulk dump for part 0x0E: 9 header bytes, 0x29 = 41 data bytes, then checksum and F7 make
    // 52. The data starts at index 9 with address 00, so addresses 01, 02 and 03 land at indexes
    // 10, 11 and 12.
    Bytes bulk(52, 0x00);
    bulk[0] = 0xF0;
    bulk[1] = 0x43;
    bulk[3] = 0x4C;
    bulk[5] = 0x29;
    bulk[6] = 0x08;
    bulk[7] = 0x0E;
    bulk[10] = 0x01;
    bulk[11] = 0x02;
    bulk[12] = 0x30;
    bulk[51] = 0xF7;
    SendSysEx(bulk);
    std::vector<Bytes> shorts;
    for (auto& m : DeviceMessages())
        if (m[0] != 0xF0) shorts.push_back(m);
    EXPECT_EQ(shorts,
              (std::vector<Bytes>{
                  {0xB3, 0, 0x7F}, {0xB3, 32, 5}, {0xC3, 0x19}, {0xBE, 0, 1}, {0xBE, 32, 2}, {0xCE, 0x30}}));
    // Six short messages and the five SysEx messages themselves, the uninterpreted part 16 among
    // them.
    EXPECT_EQ(DeviceMessages().size(), 11u);
    EXPECT_EQ(Physical().ControllerShadow[3][32], 5);
    EXPECT_EQ(Notices().size(), 6u);
}

TEST_F(SysExOutput, FilteredVolumeIsNeitherSentNorCopiedAndOtherFormsPass) {
    Open(0);
    UseSysExVol = true;
    SendSysEx({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x64, 0xF7});
    EXPECT_TRUE(DeviceMessages().empty());
    SendSysEx({0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x40, 0xF7});
    EXPECT_EQ(DeviceMessages().size(), 1u);
    // The block starts at 0x10 and its seven bytes reach 0x16, the master volume. At 17 bytes it
    // is not the short volume form, so it is sent even with the filter on, and only a notice tells
    // that it touches the volume.
    Bytes system = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x10};
    system.insert(system.end(), 7, 0x40);
    system.insert(system.end(), {0x00, 0xF7});
    SendSysEx(system);
    EXPECT_EQ(DeviceMessages().size(), 2u);
    EXPECT_EQ(Notices(), (std::vector<TNotice>{{WM_SYSEX_STATE, 32, 32}}));
    UseSysExVol = false;
    SendSysEx({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x64, 0xF7});
    EXPECT_EQ(DeviceMessages().size(), 3u);
    SendSysEx(system);
    // The notice belongs to the filter: with UseSysExVol off the same block posts none. The one
    // seen earlier was already taken by the Notices() call above.
    EXPECT_TRUE(Notices().empty());
}

// The song's SysEx and the synthesizer: the interpreted part message reaches it as events too.
TEST_F(SysExOutput, GSToneNumberOnTheSynthesizerStream) {
    Open(1);
    const Bytes gs = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x00, 0x00, 0x10, 0x00, 0xF7};
    // The caller passes the message without its leading F0, yet the log must show the whole
    // message with it. Bank and program for part 0x10, channel index 9, have to come before the
    // SysEx.
    Port.OutputSysex(gs.data() + 1, gs.size() - 1, true, 0);
    EXPECT_EQ(Log.Calls(), (Calls{Events(0x10000 + 10, {0xB9, 0, 0}), Event(9, MIDI_EVENT_PROGRAM, 0x10),
                                  Events(0x40010000, gs)}));
}

} // namespace
