// Live MIDI: every short message of the MIDI input (on the input's thread; the engine routes it),
// the feedback guard, network MIDI's datagrams both ways and the UDP peer.
// Datagrams: a 3-byte one only as a channel message with data bytes below 0x80, a SysEx one only
// whole; every datagram is read, also those ignored.
#include <cmath>

#include "platform/windows/MMTimer.h"
#include "playback/NetMidiOutput.h"
#include "playback/SysExOutput.h"
#include "player/MainForm.h"
#include "player/MessageHub.h"
#include "player/NMUDP.h"
#include "player/ui_MainForm.h"

// Connects the MIDI input and the network peer to the engine and keeps the main window informed.
// ConnectLiveMidi hooks the option toggles and the input's two callbacks; SyncLiveMidiOptions
// copies the toggles into FLiveMidi, where Min1StepData reads its routing option. Input messages
// go through the engine first and then reach the window as posted messages. Datagrams reach
// NetDataReceived only once CreateNetMidiPeer has made a peer with receiving on. Both paths keep
// their counters in FLiveMidi.
void TOrvanelfmMain::ConnectLiveMidi() {
    for (QAction* a : {ui->SysExMidiIn1, ui->ControlsMidiIn1, ui->Enablechordmode1, ui->ChordtoInput})
        connect(a, &QAction::toggled, this, [this] { SyncLiveMidiOptions(); });
    Engine.Min1.OnStepData = [this](const TEventData& e) { Min1StepData(e); };
    Engine.Min1.OnSysexData = [this](const uint8_t* data, uint16_t length) { MidiInSysExData(data, length); };
}

void TOrvanelfmMain::SyncLiveMidiOptions() {
    Settings.SysExMidiIn1 = ui->SysExMidiIn1->isChecked();
    Settings.ControlsMidiIn1 = ui->ControlsMidiIn1->isChecked();
    FLiveMidi.SysExFromMidiIn = Settings.SysExMidiIn1;
    FLiveMidi.ControlsToMidiIn = Settings.ControlsMidiIn1;
    FLiveMidi.ChordModeOn = ui->Enablechordmode1->isChecked();
    FLiveMidi.ChordToInput = ui->ChordtoInput->isChecked();
}

// Posting only queues the command, so the MIDI input's thread does not wait for the window.
void TOrvanelfmMain::PostRemoteCommand(WPARAM wParam, LPARAM lParam) {
    PostMessage(MainWindowHandle, WM_REMOTE_COMMAND, wParam, lParam);
}

void TOrvanelfmMain::Min1StepData(const TEventData& event) {
    uint8_t msg[3] = {event.Status, event.Data1, event.Data2};
    // A message the engine turns down is neither counted nor shown, and does not count towards the
    // feedback guard.
    if (!Engine.RouteInputMessage(msg, FLiveMidi.ControlsToMidiIn)) return;
    ++FLiveMidi.MidiInCount;
    if (msg[0] == 0xFA) PostRemoteCommand(RemoteMidiStart, 0);
    if (msg[0] == 0xFB) PostRemoteCommand(RemoteMidiContinue, 0);
    if (msg[0] == 0xFC) PostRemoteCommand(RemoteMidiStop, 0);
    const uint8_t ch = msg[0] & 0x0F;
    uint8_t kind = msg[0] & 0xF0;
    // A note-on with velocity 0 is a note-off: 90 3C 00 gets kind 0x80.
    if (kind == 0x90 && msg[2] == 0) kind = 0x80;
    // Data bytes go in wParam and the status in the low byte of lParam: 93 3C 40 gives 0x403C and
    // 0xFF93.
    PostMessage(MainWindowHandle, WM_MIDI_EVENT, WPARAM(msg[1] | (msg[2] << 8)), LPARAM(kind | ch | 0xFF00));
    // A port looped back into the input: more than 50000 messages after a window's first within
    // 2000 ms.
    const uint32_t now = timeGetTime();
    // With a window started at 10000, a message at 12000 still counts and one at 12001 starts the
    // next window.
    if (FLiveMidi.FeedbackWindowStart + 2000 < now) {
        FLiveMidi.FeedbackWindowStart = now;
        FLiveMidi.FeedbackCount = 0;
    } else if (++FLiveMidi.FeedbackCount > 50000) {
        // Waits at most 100 ms for the window, so a busy one cannot hold the input's thread for
        // good.
        SendMessageTimeout(MainWindowHandle, WM_FEEDBACK_LOOP, 0, 0, SMTO_BLOCK, 100, nullptr);
        FLiveMidi.FeedbackWindowStart = now;
        FLiveMidi.FeedbackCount = 0;
    }
}

void TOrvanelfmMain::NetDataReceived(const uint8_t* data, int n, const std::string& fromIP, uint16_t) {
    if (n == 3 && data) {
        uint8_t msg[3] = {data[0], data[1], data[2]};
        // Only a channel message with data bytes below 0x80: anything else would index the
        // channel state's tables out of range.
        if (msg[0] < 0x80 || msg[0] >= 0xF0 || msg[1] >= 0x80 || msg[2] >= 0x80) return;
        // Peer and counter are updated before routing, so a message the engine then turns down
        // still counts here.
        FLiveMidi.NetPeer = fromIP;
        ++FLiveMidi.NetCount;
        ShowInputCounters();
        if (!Engine.RouteNetMessage(msg)) return;
        uint8_t kind = msg[0] & 0xF0;
        if (kind == 0x90 && msg[2] == 0) kind = 0x80;
        ShowChannelEvent(kind, uint8_t(msg[0] & 0x0F), msg[1], msg[2]);
        return;
    }
    // The length must be positive before the first and last bytes are read.
    if (n <= 0 || n > TNMUDP::MaxDatagram || !data || (data[0] != 0xF0 && data[0] != 0xF7)) return;
    // A SysEx must be whole: F0 ... F7.
    if (data[0] != 0xF0 || data[n - 1] != 0xF7) return;
    FLiveMidi.NetPeer = fromIP;
    ++FLiveMidi.NetCount;
    // F0 66 02 05 F7 is a remote command with the bytes 2 and 5. A command byte above 4 is counted
    // but goes no further, not even to the output.
    if (n == 5 && data[1] == 0x66) {
        if (data[2] <= 4) PostRemoteCommand(RemoteSysEx, RemoteSysExCommand(data[2], data[3]));
        ShowInputCounters();
        return;
    }
    OutputExternalSysex(Engine.MOut1, data, size_t(n));
    MidiEventMessage(TMessage{0, WM_MIDI_EVENT, WPARAM(-1), LPARAM(-1), {}});
    if (!Engine.Orvanel1.TextDisplay) return;
    // The search starts after the F0, so text.From counts from data + 1: a From of 5 is data[6].
    const TDisplayTextSpan text = FindDisplayText(data + 1, size_t(n) - 1);
    if (text.Kind != 0)
        TextMessage(TMessage{
            0, WM_TEXT_EVENT, text.Kind, 0,
            TextData(std::string_view(reinterpret_cast<const char*>(data) + 1 + text.From, text.Count))});
}

void TOrvanelfmMain::NetSendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) {
    NetSendShort(status, data1, data2);
}

void TOrvanelfmMain::SendNetAllNotesOff() {
    Engine.SendNetAllNotesOff();
}

bool TOrvanelfmMain::CreateNetMidiPeer() {
    // The old peer must go first: the assignment below would build the new one while the old still
    // held its port.
    FLiveMidi.NetUdp.reset();
    if (!NetSend && !NetReceive) {
        ClearNetMidiPeer();
        return true;
    }
    // Keeps a setting from wrapping in the 16-bit port: 70000 becomes 65535, not 4464.
    const auto port = [](int32_t p) { return uint16_t(std::clamp(p, 0, 65535)); };
    const std::string& host = Settings.NetRemoteHost;
    bool ok = SetNetMidiPeer(host, port(Settings.NetRemotePort));
    FLiveMidi.NetUdp =
        std::make_unique<TNMUDP>(port(Settings.NetLocalPort), host, port(Settings.NetRemotePort));
    if (NetReceive) {
        // Only receiving depends on the local port, so a failed bind does not matter when just
        // sending.
        ok = ok && FLiveMidi.NetUdp->Bound();
        FLiveMidi.NetUdp->OnDataReceived = [this](const uint8_t* data, int n, const std::string& from,
                                                  uint16_t fromPort) {
            NetDataReceived(data, n, from, fromPort);
        };
    }
    if (!ok)
        FServices.MessageBox("Network MIDI cannot use " + host + " and local port " +
                                 std::to_string(Settings.NetLocalPort) + ": " + FLiveMidi.NetUdp->ErrorText(),
                             TBoxKind::Warning);
    // After a failure the new peer stays in place; the caller learns of it only from the result.
    return ok;
}
