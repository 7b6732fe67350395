#include "playback/EngineBackends.h"

#include <algorithm>
#include <atomic>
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
    decltype(BASS_MIDI_StreamEvent)::Fn saved = BASS_MIDI_StreamEvent;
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
            // Channel messages carry their own port and may come between a SysEx and its return
            // to port 0; where each message lands is the next test.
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

// Where the library puts what the log holds, in the order it took the calls: the stream's port
// holds from one FF 21 01 pp to the next, and a message without a port of its own takes it (a
// SysEx, or a raw channel message with low word 0). Only those messages are listed.
struct TLanded {
    int Port;
    Bytes Message;
};
std::vector<TLanded> OnTheStreamsPort(const Calls& calls) {
    std::vector<TLanded> landed;
    int port = 0;
    for (const TEngineCall& call : calls) {
        if (call.Function != "StreamEvents") continue;
        const Bytes& b = call.Bytes;
        for (size_t i = 0; i < b.size();) {
            if (b[i] == 0xFF) { // FF 21 01 pp
                port = b[i + 3] & 3;
                i += 4;
            } else if (b[i] == 0xF0) {
                const size_t end = size_t(std::find(b.begin() + long(i), b.end(), 0xF7) - b.begin()) + 1;
                landed.push_back({port, Bytes(b.begin() + long(i), b.begin() + long(end))});
                i = end;
            } else {
                if ((call.A & 0xFFFF) == 0)
                    landed.push_back({port, Bytes(b.begin() + long(i), b.begin() + long(i) + 3)});
                i += 3;
            }
        }
    }
    return landed;
}

// A port-0 SysEx, the stream form, a controller restore and the fallback's bank select carry no
// port: sent while another device's SysEx is on port 2, each must still land on port 0.
TEST_F(EngineBackends, MessagesWithoutAPortLandOnPort0WhileAnotherThreadSendsOnPort2) {
    constexpr HSOUNDFONT font = 500;
    {
        std::lock_guard lock(BassFontsLock);
        BassFonts[0] = {font, -1, -1, -1, 0, 0};
    }
    Log.AddPreset(font, 0, 4); // bank 8 is missing: the fallback selects bank 0
    Open(1);
    Port.SetUseInstrumentDefinition(true);
    Port.SetMidiMode(mmGS);
    MultiPortActive = true;
    TMidiOutputPort second;
    second.SetPortId(1);
    second.SetActive(true);
    constexpr int rounds = 500;
    const Bytes onPort0 = {0xF0, 0x41, 0x00, 0x42, 0xF7}, onPort2 = {0xF0, 0x41, 0x02, 0x42, 0xF7};
    std::atomic<int> sent{0};
    std::atomic<bool> done{false};
    std::thread other([&] { // on port 2 for as long as the port-0 senders run
        while (!done.load() || sent.load() == 0) {
            second.OutputSysex(onPort2.data(), onPort2.size(), false, 2);
            ++sent;
        }
    });
    while (sent.load() == 0) std::this_thread::yield();
    TMemoryStream stream;
    stream.WriteBuffer(onPort0.data(), int64_t(onPort0.size()));
    for (int i = 0; i < rounds; ++i) {
        SendSysEx(onPort0, 0);
        Port.OutputSysexStream(stream);
        Send(0xB1, 7, 30);
        Port.ResetControllers(); // volume back to 100, raw
        Send(0xB2, 0, 8);
        Send(0xC2, 4, 0); // bank select 0, raw, before the program
    }
    done = true;
    other.join();
    second.SetActive(false);

    int onPort0Sent = 0, onPort2Sent = 0, channel = 0, misplaced = 0;
    for (const TLanded& l : OnTheStreamsPort(Log.Calls())) {
        const bool isSysEx = l.Message[0] == 0xF0;
        if (isSysEx)
            (l.Message[2] == 0 ? onPort0Sent : onPort2Sent) += 1;
        else
            ++channel;
        misplaced += l.Port != (isSysEx ? l.Message[2] : 0);
    }
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(onPort0Sent, 2 * rounds);
    EXPECT_EQ(onPort2Sent, sent.load());
    EXPECT_EQ(channel, 2 * rounds);
}

} // namespace
