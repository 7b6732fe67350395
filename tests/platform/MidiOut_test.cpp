/*
 * Sends short and long messages through the output functions into a loopback device, then compares
 * what that device recorded, including the reset and the close. The fixture installs the loopback
 * before each of its tests and removes it afterwards. The RtMidi tests send nothing: one asks for
 * a port past the end of the list, the other checks which port names count as the program's own.
 */
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "platform/winmm/RtMidiPorts.h"

#include <gtest/gtest.h>

namespace {

// Loop is the same object that the output functions use, so a failure or default set on it governs
// the next open.
struct MidiOutLoopback : ::testing::Test {
    std::shared_ptr<TLoopbackMidiOut> Loop =
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"A", "B"});
    void SetUp() override { SetMidiOutBackend(Loop); }
    void TearDown() override { SetMidiOutBackend(nullptr); }
};

using Bytes = std::vector<uint8_t>;

} // namespace

TEST_F(MidiOutLoopback, ListsOpensTheMapperAsDefaultAndFailsOnRequest) {
    ASSERT_EQ(midiOutGetNumDevs(), 2u);
    MIDIOUTCAPS caps;
    ASSERT_EQ(midiOutGetDevCaps(1, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.szPname, "B");
    EXPECT_EQ(midiOutGetDevCaps(2, &caps), MMSYSERR_BADDEVICEID);

    // Device 1 rather than 0, so that the mapper cannot pass by simply opening the first device.
    Loop->SetDefault(1);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, MIDI_MAPPER), MMSYSERR_NOERROR);
    EXPECT_EQ(Loop->OpenNow(1), 1);
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(Loop->OpenNow(1), 0);

    Loop->SetFailOpen(0, true);
    // h still holds the closed handle's value here, so the null check below shows that a failed
    // open clears it.
    EXPECT_EQ(midiOutOpen(&h, 0), MMSYSERR_ERROR);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(midiOutOpen(&h, 5), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutShortMsg(nullptr, 0x90), MMSYSERR_INVALHANDLE);
}

TEST_F(MidiOutLoopback, ShortMessagesTakeTheLengthOfTheirStatusAndLongOnesAreCopied) {
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0), MMSYSERR_NOERROR);
    struct Case {
        uint32_t Packed;
        Bytes Expected;
    };
    // The status in the lowest byte decides how many bytes go out: 0x0005C3 sends C3 05, and
    // 0x0000FA sends FA alone. A zero data byte within that length is kept, so 0x4000E1 sends E1
    // 00 40.
    const std::vector<Case> cases = {
        {0x7F3C90, {0x90, 0x3C, 0x7F}}, {0x0005C3, {0xC3, 0x05}}, {0x4000E1, {0xE1, 0x00, 0x40}},
        {0x0002F5, {0xF5, 0x02}},       {0x0000FA, {0xFA}},       {0x0000F8, {0xF8}},
    };
    for (const auto& c : cases) EXPECT_EQ(midiOutShortMsg(h, c.Packed), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(h, 0x00003C), MMSYSERR_INVALPARAM); // a data byte is no status
    EXPECT_EQ(midiOutShortMsg(h, 0x0000F0), MMSYSERR_INVALPARAM); // SysEx needs a long message
    {
        Bytes sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
        EXPECT_EQ(midiOutLongMsg(h, sysex.data(), sysex.size()), MMSYSERR_NOERROR);
        sysex.assign(6, 0); // released by the caller at once
    }
    EXPECT_EQ(midiOutReset(h), MMSYSERR_NOERROR);
    midiOutClose(h);

    auto messages = Loop->Messages(0);
    // The extra one is the SysEx; the two refused messages left no record.
    ASSERT_EQ(messages.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(messages[i], cases[i].Expected) << i;
    EXPECT_EQ(messages.back(), (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    auto records = Loop->Records(0);
    // The records outlive the close and end with the reset, then the close.
    EXPECT_EQ(records[records.size() - 2].Kind, TLoopbackKind::Reset);
    EXPECT_EQ(records.back().Kind, TLoopbackKind::Close);
}

TEST(MidiOutRtMidi, AMachineWithoutPortsListsNoneAndOpensNothing) {
    // With no sequencer device and no JACK server (CI) this lists nothing; elsewhere it lists
    // whatever is there. Either way it must neither crash nor block.
    auto backend = CreateRtMidiOutBackend(rmAll, "Orvanel test");
    auto names = backend->DeviceNames();
    EXPECT_EQ(backend->Open(static_cast<int>(names.size()), names), nullptr);
}

TEST(MidiOutRtMidi, ThePortsOfTheProgramsOwnClientAreNotListed) {
    // The client's name ends at the first colon, so "Synth:Orvanel:in" belongs to another. A
    // hyphen with digits after the name still counts as own; a hyphen with nothing after it does
    // not.
    const struct {
        const char* Port;
        bool Own;
    } cases[] = {{"Orvanel:Input", true},    {"Orvanel:Input 129:0", true}, // ALSA adds numbers
                 {"Orvanel-01:Input", true}, {"Orvanel-:Input", false},      {"orvanel-dump:input", false},
                 {"Orvanelle:in", false},    {"Orvanel test:Output", false}, {"Synth:Orvanel:in", false}};
    for (const auto& c : cases) EXPECT_EQ(rtmidiports::OwnPort(c.Port, "Orvanel"), c.Own) << c.Port;
}
