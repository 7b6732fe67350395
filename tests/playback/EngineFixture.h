// The output ports with the engine back ends installed, the sound libraries replaced by a call
// log, a loopback MIDI device and a main window that keeps the notices it is posted.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/loopback/Loopback.h"
#include "platform/windows/Messages.h"
#include "playback/BassFonts.h"
#include "playback/EngineBackends.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/playback/EngineCallLog.h"

using Bytes = std::vector<uint8_t>;

// Compared field by field through the defaulted equality, so a test can check a whole list of
// notices at once.
struct TNotice {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    bool operator==(const TNotice&) const = default;
};

// Used by gtest in failure messages. The message number prints in hex and both parameters as
// signed decimals, so std::dec has to switch the stream back in between.
inline std::ostream& operator<<(std::ostream& os, const TNotice& n) {
    return os << "{0x" << std::hex << n.Msg << ", " << std::dec << int64_t(n.WParam) << ", "
              << int64_t(n.LParam) << "}";
}

class EngineTest : public ::testing::Test {
protected:
    std::shared_ptr<TLoopbackMidiOut> Loop =
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth"});
    TEngineCallLog Log;
    std::vector<TNotice> Received;
    // Declared after Received, so it is destroyed first and its handler cannot append to a vector
    // that is already gone.
    TMessageReceiver MainWindow{[this](const TMessage& m) {
        Received.push_back({m.Msg, m.WParam, m.LParam});
        return LRESULT(0);
    }};
    TMidiOutputPort Port;

    void SetUp() override {
        SetMidiOutBackend(Loop);
        ResetOptions();
        MainWindowHandle = MainWindow.Handle();
        BassStream = 77;
        InstallEngineOutputs();
    }
    void TearDown() override {
        // The port closes while the back ends and the loopback device are still installed, because
        // a detach still sends messages through them.
        Port.SetActive(false);
        ResetOptions();
        BassStream = 0;
        MainWindowHandle = 0;
        SynthOutput = nullptr;
        VstiOutput = nullptr;
        ProgramCheck = nullptr;
        SysExCheck = nullptr;
        SetMidiOutBackend(nullptr);
    }
    static void ResetOptions() {
        UseBassMidi = 0;
        VSTiActive = false;
        MultiPortActive = false;
        UseSysExVol = false;
        UseBankLSB = false;
        FixSfz = false;
        NetSend = false;
        SFManSongBankLoaded = false;
        LastPort = 0;
        std::lock_guard lock(BassFontsLock);
        BassFonts = {};
    }
    // The back end chosen before the port opens, as the settings do.
    void Open(int useBassMidi, bool vsti = false) {
        UseBassMidi = useBassMidi;
        VSTiActive = vsti;
        Port.SetPortId(0);
        Port.SetActive(true);
    }
    // Three bytes always go out; for a two-byte message such as a program change, d2 is only
    // filler.
    void Send(uint8_t s, uint8_t d1, uint8_t d2, int port = 0) {
        uint8_t msg[3] = {s, d1, d2};
        Port.OutputMidiEvent(msg, port);
    }
    // The bytes include the leading 0xF0, hence the false; callers that leave it out pass true.
    void SendSysEx(const Bytes& bytes, int port = 0) {
        Port.OutputSysex(bytes.data(), bytes.size(), false, port);
    }
    // Posted notices reach Received only when the queue is processed. The exchange empties it, so
    // each call returns just what came since the last one.
    std::vector<TNotice> Notices() {
        MainWindow.ProcessMessages();
        return std::exchange(Received, {});
    }
    std::vector<Bytes> DeviceMessages() { return Loop->Messages(0); }
    TPhysicalOutputPort& Physical() { return *Port.Physical(); }
};
