// The main window's commands that open the secondary windows, the digit keys of the patch hot
// keys, and the song's SysEx file through the SysEx sender.
#include <QAction>
#include <fstream>
#include <iterator>

#include "core/SongCompanions.h"
#include "dialogs/SysExCapture.h"
#include "dialogs/SysExSettings.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

void TOrvanelfmMain::ConnectDialogCommands() {
    Ui::TOrvanelfmMain& u = *ui;
    const std::pair<QAction*, std::function<void()>> commands[] = {
        {u.mnuConfigureEQ1, [this] { ConfigureEQ1Click(EqBandTag); }},
        {u.LoopPointSettings1, [this] { LoopPointSettings1Click(); }},
        {u.mnuPatchChangeHotkeys1, [this] { PatchChangeHotkeys1Click(); }},
        {u.mnuPresets1, [this] { Presets1Click(); }},
        {u.mnuSendCustomSysEx1, [this] { SendCustomSysEx1Click(); }},
        {u.mnuSendCustomSysEx2, [this] { SendCustomSysEx1Click(); }},
        {u.mnuCaptureCustomSysEx1, [this] { CaptureCustomSysEx1Click(); }},
        {u.mnuAbout, [this] { About1Click(); }},
    };
    for (const auto& [action, command] : commands) {
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, command);
    }
    // The digit keys reach the patch hot keys through the message hub.
}

void TOrvanelfmMain::ConfigureEQ1Click(int tag) {
    if (SecondaryDialogs) SecondaryDialogs->ShowEQ(tag);
}

void TOrvanelfmMain::LoopPointSettings1Click() {
    if (SecondaryDialogs) SecondaryDialogs->ShowLoopSettings();
}

void TOrvanelfmMain::PatchChangeHotkeys1Click() {
    if (SecondaryDialogs) SecondaryDialogs->ShowPatchHotkeys();
}

void TOrvanelfmMain::Presets1Click() {
    if (SecondaryDialogs) SecondaryDialogs->ShowPresets();
}

void TOrvanelfmMain::SendCustomSysEx1Click() {
    if (frmSysex) frmSysex->ShowModalSender();
}

void TOrvanelfmMain::CaptureCustomSysEx1Click() {
    if (!InputActive) {
        FServices.MessageBox("Midi Input is not active so capturing is not possible.\r\nActivate Midi Input "
                             "in Device Settings.",
                             TBoxKind::Warning);
        return;
    }
    if (SecondaryDialogs) SecondaryDialogs->ShowSysExCapture();
}

void TOrvanelfmMain::About1Click() {
    if (SecondaryDialogs) SecondaryDialogs->ShowAbout();
}

// WM_MIDI_EVENT: the counters of SysEx; the capture window shows the captured size.
void TOrvanelfmMain::WMMidiEvent() {
    if (!frmCapt) return;
    if (SysExCaptureFull)
        frmCapt->SetCaptureFull();
    else if (SysExCaptureActive)
        frmCapt->SetCapturedBytes(uint32_t(SysExCaptureSize()));
}

// A hot key's patch on its channels. A word from a hand-edited store or a preset whose program,
// bank or channel is out of range is ignored, never sent as a status byte or a channel past 16.
void TOrvanelfmMain::PatchHotkeyPressed(int digit) {
    if (!PatchHotkeysEnabled || digit < 0 || digit > 9) return;
    const uint32_t word = PatchHotkeys[size_t(digit)];
    const uint32_t program = word & 0xFF, msb = (word >> 8) & 0xFF, lsb = (word >> 16) & 0xFF,
                   stored = word >> 24;
    if (program > 127 || msb > 127 || lsb > 127) return;
    std::vector<uint8_t> channels;
    if (PatchHotkeysAllChannel) {
        for (uint8_t channel = 0; channel < 16; ++channel)
            if (channel != 9) channels.push_back(channel);
    } else if (PatchHotkeysActualChannel) {
        channels.push_back(StripChannel());
    } else if (stored >= 1 && stored <= 16) {
        channels.push_back(uint8_t(stored - 1));
    }
    for (uint8_t channel : channels) {
        TChannelState& c = Engine.Orvanel1.Channels[channel];
        c.Program = uint8_t(program);
        c.BankMSB = uint8_t(msb);
        c.BankLSB = uint8_t(lsb);
        SendBankProgram(uint8_t(msb), uint8_t(lsb), uint8_t(program), channel, false);
        // The strip shows the new program when the channel is the selected one.
        if (Engine.Orvanel1.PostAllEvents)
            MidiEventMessage(
                TMessage{MainWindowHandle, WM_MIDI_EVENT, WPARAM(program), LPARAM(0xC0 | channel), {}});
    }
}

// The song's SysEx file goes out through the sender, which is the player's one way to send a
// SysEx file; for the start-up play with short pauses. Without the sender (tests of the window
// alone) its complete messages go out with the sender's pauses.
void TOrvanelfmMain::SendSongSysEx(const std::string& path, bool fastSysEx) {
    // A player that has begun to end (a close while the song loads) sends nothing more.
    const std::string file = Ending ? std::string() : FindSongSysEx(path);
    if (file.empty()) return;
    if (frmSysex) {
        const std::string kept = frmSysex->FileListBox1FileName();
        const int chunkPause = frmSysex->UpDown1Position(), lastPause = frmSysex->UpDown3Position();
        frmSysex->SetFileListBox1FileName(file);
        if (fastSysEx) {
            frmSysex->SetUpDown1Position(5);
            frmSysex->SetUpDown3Position(5);
        }
        try {
            frmSysex->Button1Click(false);
        } catch (const Exception& e) {
            FServices.MessageBox(e.Message(), TBoxKind::Error);
        }
        frmSysex->SetUpDown1Position(chunkPause);
        frmSysex->SetUpDown3Position(lastPause);
        frmSysex->SetFileListBox1FileName(kept);
    } else {
        const uint32_t chunkPause = fastSysEx ? 5 : uint32_t(SysExDelay);
        const uint32_t lastPause = fastSysEx ? 5 : uint32_t(SysExLastDelay);
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto messages = SongSysExMessages(bytes.data(), bytes.size());
        for (size_t i = 0; i < messages.size() && !Ending; ++i) {
            Engine.MOut1.OutputSysex(messages[i].data(), messages[i].size(), false, 0);
            PumpMessages(i + 1 < messages.size() ? chunkPause : lastPause);
        }
    }
    FTransport.SysExAutoloaded = true;
}
