// Live MIDI: every short message of the MIDI input (on the input's thread), the feedback guard,
// network MIDI's datagrams both ways and the UDP peer.
#include <cmath>

#include "platform/windows/MMTimer.h"
#include "playback/NetMidiOutput.h"
#include "playback/SysExOutput.h"
#include "player/MainForm.h"
#include "player/NMUDP.h"
#include "player/ui_MainForm.h"

namespace {

void Saturate(std::atomic<uint8_t>& count, int step) {
    uint8_t v = count.load();
    for (;;) {
        const int next = std::clamp(int(v) + step, 0, 127);
        if (next == v || count.compare_exchange_weak(v, uint8_t(next))) return;
    }
}

// A channel state's follow-up of a controller, from the input or the network.
void FollowController(TChannelState& state, uint8_t controller, uint8_t value) {
    state.Controllers[controller & 0x7F] = value;
    if (controller == 121) {
        state.Controllers[1] = 0;
        state.Controllers[11] = 127;
        state.Controllers[64] = 0;
        state.PitchBend = 8192;
    } else if (controller == 0) {
        state.BankMSB = value;
    } else if (controller == 32) {
        state.BankLSB = value;
    }
}

} // namespace

void TOrvanelfmMain::Min1StepData(const TEventData& event) {
    uint8_t msg[3] = {event.Status, event.Data1, event.Data2};
    const int32_t channelOverride = Min1.ChannelOverride();
    if (channelOverride != -1 && msg[0] < 0xF0) msg[0] = uint8_t((msg[0] & 0xF0) | (channelOverride & 0x0F));
    const uint8_t ch = msg[0] & 0x0F;
    uint8_t kind = msg[0] & 0xF0;
    const bool channelMessage = msg[0] >= 0x80 && msg[0] < 0xF0;
    const bool note = kind == 0x90 || kind == 0x80;
    TChannelState& state = Orvanel1.Channels[ch];
    if (channelMessage && ControlsToMidiIn) {
        const auto& forced = state.ManualOverride;
        if ((kind == 0xC0 && forced[129]) || (kind == 0xE0 && forced[128]) ||
            (kind == 0xB0 &&
             (forced[msg[1] & 0x7F] || (msg[1] == 121 && (forced[1] || forced[64] || forced[11])))))
            return;
        if (note && (state.Mute || (Orvanel1.SoloActive && !state.Solo))) {
            if (!MuteAttenuate) return;
            msg[2] = uint8_t(std::nearbyint(float(msg[2]) * 0.4f));
        }
        if (note && (Orvanel1.KeyMapChannels & (1u << ch))) {
            const uint8_t key = uint8_t(msg[1] + Orvanel1.Transpose);
            if (key > 127) return;
            msg[1] = key;
        }
    }
    if (channelMessage && note && Min1.ApplyScaleToInput && (Orvanel1.KeyMapChannels & (1u << ch))) {
        const uint8_t key = Orvanel1.KeyMap()[msg[1] & 0x7F];
        if (key > 127) return;
        msg[1] = key;
    }
    if (channelMessage && note)
        Saturate(state.SoundingNotes[msg[1] & 0x7F], kind == 0x90 && msg[2] > 0 ? 1 : -1);
    MOut1.OutputMidiEvent(msg, 0);
    ++MidiInCount;
    if (msg[0] == 0xFA) LiveSeams->PostRemoteCommand(0, 0);
    if (msg[0] == 0xFB) LiveSeams->PostRemoteCommand(1, 0);
    if (msg[0] == 0xFC) LiveSeams->PostRemoteCommand(2, 0);
    if (kind == 0x90 && msg[2] == 0) kind = 0x80;
    if (channelMessage) {
        if (kind == 0xE0) state.PitchBend = uint16_t(msg[1] | (msg[2] << 7));
        if (kind == 0xB0) FollowController(state, msg[1], msg[2]);
        if (kind == 0xC0) state.Program = state.RequestedProgram = msg[1];
    }
    PostMessage(MainWindowHandle, WM_MIDI_EVENT, WPARAM(msg[1] | (msg[2] << 8)), LPARAM(kind | ch | 0xFF00));
    // A port looped back into the input: more than 50000 messages after a window's first within
    // 2000 ms.
    const uint32_t now = timeGetTime();
    if (FeedbackWindowStart + 2000 < now) {
        FeedbackWindowStart = now;
        FeedbackCount = 0;
    } else if (++FeedbackCount > 50000) {
        SendMessageTimeout(MainWindowHandle, WM_FEEDBACK_LOOP, 0, 0, SMTO_BLOCK, 100, nullptr);
        FeedbackWindowStart = now;
        FeedbackCount = 0;
    }
}

void TOrvanelfmMain::NetDataReceived(const uint8_t* data, int n, const std::string& fromIP, uint16_t) {
    if (n == 3 && data) {
        uint8_t msg[3] = {data[0], data[1], data[2]};
        // Only a channel message with data bytes below 0x80: anything else would index the
        // channel state's tables out of range.
        if (msg[0] < 0x80 || msg[0] >= 0xF0 || msg[1] >= 0x80 || msg[2] >= 0x80) return;
        NetPeer = fromIP;
        ++NetCount;
        ShowInputCounters();
        const uint8_t ch = msg[0] & 0x0F;
        uint8_t kind = msg[0] & 0xF0;
        TChannelState& state = Orvanel1.Channels[ch];
        if ((kind == 0x90 || kind == 0x80) && Min1.ApplyScaleToInput &&
            (Orvanel1.KeyMapChannels & (1u << ch))) {
            const uint8_t key = Orvanel1.KeyMap()[msg[1]];
            if (key > 127) return;
            msg[1] = key;
        }
        if (kind == 0x90 && msg[2] == 0) kind = 0x80;
        if (kind == 0x90 && (state.Mute || (Orvanel1.SoloActive && !state.Solo))) {
            if (!MuteAttenuate) return;
            msg[2] = uint8_t(std::nearbyint(float(msg[2]) * 0.4f));
        }
        MOut1.OutputMidiEvent(msg, 0);
        if (kind == 0xE0) state.PitchBend = uint16_t(msg[1] | (msg[2] << 7));
        if (kind == 0xB0) FollowController(state, msg[1], msg[2]);
        if (kind == 0xC0) state.Program = msg[1];
        ShowChannelEvent(kind, ch, msg[1], msg[2]);
        return;
    }
    if (n <= 0 || n > TNMUDP::MaxDatagram || !data || (data[0] != 0xF0 && data[0] != 0xF7)) return;
    // A SysEx must be whole: F0 ... F7.
    if (data[0] != 0xF0 || data[n - 1] != 0xF7) return;
    NetPeer = fromIP;
    ++NetCount;
    if (n == 5 && data[1] == 0x66) {
        if (data[2] <= 3) LiveSeams->PostRemoteCommand(66, data[2]);
        if (data[2] == 4) LiveSeams->PostRemoteCommand(66, 0x0400 + data[3]);
        ShowInputCounters();
        return;
    }
    OutputExternalSysex(MOut1, data, size_t(n));
    MidiEventMessage(TMessage{0, WM_MIDI_EVENT, WPARAM(-1), LPARAM(-1), {}});
    if (!Orvanel1.TextDisplay) return;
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
    for (uint8_t ch = 0; ch < 16; ++ch) {
        NetSendShortMessage(uint8_t(0xB0 + ch), 123, 0);
        NetSendShortMessage(uint8_t(0xB0 + ch), 120, 0);
    }
}

bool TOrvanelfmMain::CreateNetMidiPeer() {
    NetUdp.reset();
    if (!NetSend && !NetReceive) {
        ClearNetMidiPeer();
        return true;
    }
    const auto port = [](int32_t p) { return uint16_t(std::clamp(p, 0, 65535)); };
    const std::string& host = Settings.NetRemoteHost;
    bool ok = SetNetMidiPeer(host, port(Settings.NetRemotePort));
    NetUdp = std::make_unique<TNMUDP>(port(Settings.NetLocalPort), host, port(Settings.NetRemotePort));
    if (NetReceive) {
        ok = ok && NetUdp->Bound();
        NetUdp->OnDataReceived = [this](const uint8_t* data, int n, const std::string& from,
                                        uint16_t fromPort) { NetDataReceived(data, n, from, fromPort); };
    }
    if (!ok)
        FServices.MessageBox("Network MIDI cannot use " + host + " and local port " +
                                 std::to_string(Settings.NetLocalPort) + ": " + NetUdp->ErrorText(),
                             TBoxKind::Warning);
    return ok;
}
