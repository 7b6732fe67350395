// SysEx from the MIDI input, on the input's thread: remote commands, the master balance of the
// level meters, forwarding, the capture, display texts, and the tidy thread that gives the
// input's buffers back.
// A remote command is only a whole 5-byte buffer F0 66 cc aa F7, never the last chunk of a dump;
// the chunks of a longer message are joined (up to 1 MiB) before they go out; the master balance is
// clamped to -1..1.
#include <cstdio>

#include "core/MidiinTidyThread.h"
#include "dialogs/SysExCapture.h"
#include "playback/SysExOutput.h"
#include "player/MainForm.h"
#include "player/MessageHub.h"

void TOrvanelfmMain::StartTidyThread() {
    FLiveMidi.TidyThread =
        std::make_unique<TMidiinTidyThread>([this] { Engine.Min1.RequeueBuffers(); },
                                            [](const std::string& what) {
                                                std::fprintf(stderr,
                                                             "Orvanel: the MIDI input's buffers could not "
                                                             "be given back: %s\n",
                                                             what.c_str());
                                            });
}

// A SysEx longer than one buffer arrives in several: they are joined, and the whole message goes
// out once its F7 has come (the output takes only whole messages).
void TOrvanelfmMain::ForwardInputSysEx(const uint8_t* data, uint16_t length) {
    std::lock_guard lock(FLiveMidi.InputSysExLock);
    if (data[0] == 0xF0)
        FLiveMidi.InputSysEx.clear();
    else if (FLiveMidi.InputSysEx.empty())
        return; // the rest of a message whose start was not seen
    if (FLiveMidi.InputSysEx.size() + length > TLiveMidiState::MaxInputSysEx) {
        FLiveMidi.InputSysEx.clear();
        return;
    }
    FLiveMidi.InputSysEx.insert(FLiveMidi.InputSysEx.end(), data, data + length);
    if (FLiveMidi.InputSysEx.back() != 0xF7) return;
    OutputExternalSysex(Engine.MOut1, FLiveMidi.InputSysEx.data(), FLiveMidi.InputSysEx.size());
    FLiveMidi.InputSysEx.clear();
}

// One buffer of the input (at most 512 bytes: a longer SysEx comes in several).
void TOrvanelfmMain::MidiInSysExData(const uint8_t* data, uint16_t length) {
    // Every buffer counts for the tidy thread, so a run of remote commands cannot use up the
    // device's buffers.
    if (FLiveMidi.TidyWakeCount.fetch_add(1) % 4 == 0 && FLiveMidi.TidyThread) FLiveMidi.TidyThread->Signal();
    const bool enabled = FLiveMidi.SysExFromMidiIn;
    if (enabled) {
        // Only a whole message is a command: a dump's last five bytes are not.
        if (length == 5 && data[0] == 0xF0 && data[1] == 0x66 && data[4] == 0xF7) {
            const uint8_t command = data[2], argument = data[3];
            if (command <= 8) PostRemoteCommand(RemoteSysEx, RemoteSysExCommand(command, argument));
            return;
        }
        if (UseBassMidi != 0 && !VSTiActive && !UseSysExVol && length == 8 &&
            std::equal(MasterBalanceHead.begin(), MasterBalanceHead.end(), data))
            SysExBalance = std::clamp((float(data[6]) - 64.0f) / 63.0f, -1.0f, 1.0f);
        ForwardInputSysEx(data, length);
    }
    CaptureMidiInSysEx(data, length, enabled);
    if (enabled && Engine.Orvanel1.TextDisplay && length > 1 && data[0] == 0xF0) {
        const TDisplayTextSpan text = FindDisplayText(data + 1, size_t(length) - 1);
        if (text.Kind != 0)
            SendMessageTimeout(
                MainWindowHandle, WM_TEXT_EVENT, text.Kind, 0, SMTO_NORMAL, 40, nullptr,
                TextData(std::string_view(reinterpret_cast<const char*>(data) + 1 + text.From, text.Count)));
    }
    ++FLiveMidi.MidiInCount;
    ++FLiveMidi.MidiInSysExCount;
    if (enabled || SysExCaptureActive)
        SendMessageTimeout(MainWindowHandle, WM_MIDI_EVENT, WPARAM(-1), LPARAM(-1), SMTO_NORMAL, 60, nullptr);
}
