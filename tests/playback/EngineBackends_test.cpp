#include "playback/EngineBackends.h"

#include <thread>

#include "platform/rtl/Classes.h"
#include "tests/playback/EngineFixture.h"

namespace {

using Calls = std::vector<TEngineCall>;

struct EngineBackends : EngineTest {};

TEST_F(EngineBackends, SynthesizerStreamEncodesEachKindOnItsPortsChannel) {
    Open(1);
    MultiPortActive = true;
    Send(0x92, 60, 100, 1); // note-on, port 1 channel 3: synthesizer channel 18
    Send(0x82, 60, 64, 1);  // note-off: the key alone
    Send(0x92, 61, 0, 1);   // velocity 0 ends the note
    Send(0xC5, 40, 0, 3);   // program
    Send(0xD5, 90, 0, 3);   // channel pressure
    Send(0xB2, 7, 100, 1);  // controllers, bends, key pressure: raw, 16-channel block in the low word
    Send(0xE0, 0, 64, 0);
    Send(0xA1, 60, 30, 2);
    MultiPortActive = false; // every port is port 0
    Send(0x92, 62, 90, 1);
    Send(0xB2, 10, 30, 1);
    EXPECT_EQ(Log.Calls(), (Calls{
                               Event(18, MIDI_EVENT_NOTE, 60 + 256 * 100),
                               Event(18, MIDI_EVENT_NOTE, 60),
                               Event(18, MIDI_EVENT_NOTE, 61),
                               Event(53, MIDI_EVENT_PROGRAM, 40),
                               Event(53, MIDI_EVENT_CHANPRES, 90),
                               Events(0x10000 + 19, {0xB2, 7, 100}),
                               Events(0x10000 + 1, {0xE0, 0, 64}),
                               Events(0x10000 + 34, {0xA1, 60, 30}),
                               Event(2, MIDI_EVENT_NOTE, 62 + 256 * 90),
                               Events(0x10000 + 3, {0xB2, 10, 30}),
                           }));
    EXPECT_EQ(Log.Calls(true)[0].Handle, 77u); // BassStream, read afresh
}

// Data entry and the vibrato controllers pass the stream's event filter; nothing else does.
TEST_F(EngineBackends, FilterFlagOnlyForDataEntryAndVibratoControllers) {
    for (uint8_t c = 0; c < 128; ++c) {
        const bool filtered = c == 6 || c == 38 || c == 76 || c == 77;
        EXPECT_EQ(SynthRawMode(0, 0xB4, c), (filtered ? 0x40000000u : 0u) + 0x10000 + 5) << int(c);
    }
    EXPECT_EQ(SynthRawMode(2, 0xE4, 6), 0x10000u + 32 + 5); // not a controller
}

TEST_F(EngineBackends, SynthesizerSysExOnAPortGoesWithItsPortPrefixThenBackToPort0) {
    Open(1);
    MultiPortActive = true;
    const Bytes gm = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    SendSysEx(gm, 2);
    SendSysEx(gm, 0);
    MultiPortActive = false;
    SendSysEx(gm, 2); // forced to port 0
    TMemoryStream stream;
    stream.WriteBuffer(gm.data(), int64_t(gm.size()));
    Port.OutputSysexStream(stream);
    Bytes prefixed = {0xFF, 0x21, 0x01, 0x02};
    prefixed.insert(prefixed.end(), gm.begin(), gm.end());
    EXPECT_EQ(Log.Calls(), (Calls{Events(0x40010000, prefixed), Events(0x10000, {0xFF, 0x21, 0x01, 0x00}),
                                  Events(0x40010000, gm), Events(0x40010000, gm), Events(0x40010000, gm)}));
    EXPECT_EQ(PortMetaTemplate, (std::array<uint8_t, 4>{0xFF, 0x21, 0x01, 0x00}));
}

TEST_F(EngineBackends, VstInstrumentPacksShortMessagesAndSelectsCablesByF5) {
    Open(1, true);
    Send(0xB0, 7, 100);
    Send(0x93, 60, 100);
    Send(0x83, 60, 0);
    Send(0xC3, 5, 0);
    Send(0xD3, 70, 0);
    Send(0xE3, 0, 64);
    MultiPortActive = true;
    Send(0x90, 60, 1, 1); // a new port: cable 2 first
    Send(0x80, 60, 0, 1); // same port: no cable
    SendSysEx({0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 0);
    EXPECT_EQ(Log.Calls(), (Calls{
                               VstPacked(0xB00764),
                               VstEvent(3, MIDI_EVENT_NOTE, 60 + 256 * 100),
                               VstEvent(3, MIDI_EVENT_NOTE, 60),
                               VstEvent(3, MIDI_EVENT_PROGRAM, 5),
                               VstEvent(3, MIDI_EVENT_CHANPRES, 70),
                               VstPacked(0xE30040),
                               VstPacked(0xF50200),
                               VstEvent(0, MIDI_EVENT_NOTE, 60 + 256),
                               VstEvent(0, MIDI_EVENT_NOTE, 60),
                               VstPacked(0xF50100),
                               VstBytes({0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}),
                           }));
    EXPECT_EQ(LastPort, 0);
}

TEST_F(EngineBackends, ControllerRestoreIsRawOnPort0WithoutOffsetOrCable) {
    for (bool vsti : {false, true}) {
        Open(1, vsti);
        MultiPortActive = true;
        Send(0xB1, 7, 30);
        Send(0xB1, 0, 5); // bank select: restored silently
        LastPort = 2;
        Log.Clear();
        Port.ResetControllers();
        EXPECT_EQ(Log.Calls(), (Calls{vsti ? VstPacked(0xB10764) : Events(0x10000, {0xB1, 7, 100})})) << vsti;
        EXPECT_EQ(LastPort, 2);
        Port.SetActive(false);
        Log.Clear();
    }
}

TEST_F(EngineBackends, NothingIsCalledWhileTheLibraryIsNotBound) {
    Open(1);
    auto saved = BASS_MIDI_StreamEvent;
    BASS_MIDI_StreamEvent = nullptr;
    Send(0x90, 60, 100);
    BASS_MIDI_StreamEvent = saved;
    EXPECT_TRUE(Log.Calls().empty());
}

// Senders on the timer, input and main threads: a port prefix, and a cable event, always stay with
// the message they prefix.
TEST_F(EngineBackends, PrefixesAndCablesStayWithTheirMessagesAcrossThreads) {
    for (bool vsti : {false, true}) {
        Open(1, vsti);
        MultiPortActive = true;
        TMidiOutputPort second; // another sender's port on the same engine, another device id
        second.SetPortId(1);
        second.SetActive(true);
        constexpr int rounds = 300;
        auto run = [&](TMidiOutputPort& p, int port) {
            const Bytes sysex = {0xF0, 0x41, uint8_t(port), 0x42, 0xF7};
            for (int i = 0; i < rounds; ++i) {
                p.OutputSysex(sysex.data(), sysex.size(), false, port);
                uint8_t msg[3] = {0xB0, 7, uint8_t(port)};
                p.OutputMidiEvent(msg, port);
            }
        };
        std::thread a(run, std::ref(Port), 1), b(run, std::ref(second), 2), c(run, std::ref(Port), 3);
        a.join();
        b.join();
        c.join();
        second.SetActive(false);
        Port.SetActive(false);
        Calls calls = Log.Calls();
        Log.Clear();
        int sysex = 0, restores = 0, cable = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            const TEngineCall& call = calls[i];
            if (!vsti && call.Function == "StreamEvents" && call.A == 0x40010000) {
                ASSERT_EQ(call.Bytes.size(), 9u);
                EXPECT_EQ(call.Bytes[3], call.Bytes[6]); // the prefix names the message's own port
                ++sysex;
            }
            // The port lasts for its one call only, so the return to port 0 may come later.
            if (call == Events(0x10000, {0xFF, 0x21, 0x01, 0x00})) ++restores;
            if (vsti && call.Function == "ProcessEventRaw" && call.B == 0) {
                if ((call.A >> 16) == 0xF5)
                    cable = int(call.A >> 8 & 0xFF) - 1;
                else
                    EXPECT_EQ(int(call.A & 0xFF), cable) << i;
            }
            if (vsti && call.Function == "ProcessEventRaw" && call.B > 0) {
                EXPECT_EQ(int(call.Bytes[2]), cable) << i;
                ++sysex;
            }
        }
        EXPECT_EQ(sysex, 3 * rounds) << vsti;
        EXPECT_EQ(restores, vsti ? 0 : 3 * rounds);
    }
}

} // namespace
