// What plays is shown: the engine's and the input's display messages reach the channel strip, the
// piano, the counters and the level meters here, on the GUI thread; the note-flood and feedback
// guards; display posting while the window is minimised; the application's last exception box.
// The refresh form (-1, -1) and the text handler reply before they touch a widget. The note-flood
// guard counts from 1 at a millisecond's first note, so it fires at the 57th. The feedback alert
// replies, closes the input, then the output port, then shows its box.
#include <QApplication>
#include <QEvent>
#include <QStandardPaths>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "dialogs/SysExCapture.h"
#include "platform/windows/MMTimer.h"
#include "player/MainForm.h"
#include "player/NMUDP.h"
#include "player/OrvanelApplication.h"
#include "player/ui_MainForm.h"

namespace {

// The window's minimise and restore, as the application's events report them.
class TWindowStateWatch : public QObject {
public:
    explicit TWindowStateWatch(TOrvanelfmMain& form) : QObject(&form), Form(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &Form && event->type() == QEvent::WindowStateChange) {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            const bool was = change->oldState() & Qt::WindowMinimized, is = Form.isMinimized();
            if (is && !was)
                Form.ApplicationEvents1Minimize();
            else if (was && !is)
                Form.ApplicationEvents1Restore();
        }
        return false;
    }

private:
    TOrvanelfmMain& Form;
};

// A label's text set only when it differs, so a stream of equal counts draws nothing.
void SetControlTextFitted(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

} // namespace

void TOrvanelfmMain::ConnectDisplay() {
    installEventFilter(new TWindowStateWatch(*this));
    TOrvanelApplication::OnException = [this](const std::string& text) { ApplicationEvents1Exception(text); };
    connect(&ReplVUtimer, &QTimer::timeout, this, [this] { ReplVUtimerTimer(); });
    connect(&XGTextTimer, &QTimer::timeout, this, [this] { XGTextTimerTimer(); });
    connect(ui->SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    // The recording level control exists where its program is installed.
    const bool levelControl =
        !QStandardPaths::findExecutable(QString::fromStdString(RecordingLevelProgram)).isEmpty();
    ui->SpeedButton3->setEnabled(levelControl);
}

void TOrvanelfmMain::ShowInputCounters() {
    QString text =
        QString("Midi In: %1  Net: %2").arg(FLiveMidi.MidiInCount.load()).arg(FLiveMidi.NetCount.load());
    if (FLiveMidi.NetCount > 0) text += QString(" (%1)").arg(QString::fromStdString(FLiveMidi.NetPeer));
    SetControlTextFitted(ui->arrivedtext, text);
}

void TOrvanelfmMain::CheckMidiMode() {
    const uint8_t mode = Engine.MOut1.MidiMode();
    if (mode == ShownMidiMode) return;
    SyxChange();
    ShownMidiMode = mode;
}

LRESULT TOrvanelfmMain::MidiEventMessage(const TMessage& message) {
    const auto wParam = int64_t(message.WParam), lParam = int64_t(message.LParam);
    if (wParam == -1 && lParam == -1) {
        // Release the sender first: it waits at most 60 ms, and drawing may take longer.
        ReplyMessage(1);
        ShowInputCounters();
        WMMidiEvent(); // the capture window's count
        CheckMidiMode();
        if (ModeResetPending) SyxReset();
        return 1;
    }
    const uint8_t status = uint8_t(lParam), ch = status & 0x0F, d1 = uint8_t(wParam),
                  d2 = uint8_t(wParam >> 8);
    uint8_t kind = status & 0xF0;
    if (kind != 0xF0 && SendsToNet()) NetSendShortMessage(status, d1, d2);
    if (((lParam >> 8) & 0xFF) == 0xFF) {
        ShowInputCounters();
        if (Settings.ChannelOverrideMode == 2 && ui->udChannel->Position() != ch + 1)
            ui->udChannel->SetPosition(ch + 1);
        CheckMidiMode();
        ui->Keys1->Tag = ch;
        if (FLiveMidi.ChordToInput && FLiveMidi.ChordModeOn) {
            if (kind == 0x90) Keys1NoteOn(nullptr, d1, d2);
            if (kind == 0x80) Keys1NoteOff(nullptr, d1, d2);
        }
    }
    if (kind == 0xF0) {
        CheckMidiMode();
        if (ModeResetPending) SyxReset();
        return 0;
    }
    ShowChannelEvent(kind, ch, d1, d2);
    if (kind == 0x90 || kind == 0x80) {
        // The flood guard: the 57th note message of one millisecond throws away every display
        // event still queued, so the window catches up at once.
        const uint32_t now = timeGetTime();
        NoteFloodCount = now == NoteFloodTime ? NoteFloodCount + 1 : 1;
        if (NoteFloodCount > 56) {
            const bool posting = Engine.Orvanel1.PostAllEvents.exchange(false);
            Receiver.RemovePosted(WM_MIDI_EVENT);
            NoteFloodCount = 0;
            ProcessMessages();
            if (ui->pnlDetails->isVisible()) ui->Keys1->AllNotesOff(false);
            Engine.Orvanel1.PostAllEvents = posting;
            // The peer's note-offs were among them.
            if (SendsToNet()) SendNetAllNotesOff();
        }
        NoteFloodTime = timeGetTime();
    }
    return 0;
}

// The strip's knobs, program and banks follow the selected channel; the piano draws the notes
// of the channels it shows. Nothing here sends: the knobs' setters raise no change.
void TOrvanelfmMain::ShowChannelEvent(uint8_t kind, uint8_t ch, uint8_t d1, uint8_t d2) {
    const TChannelState& state = Engine.Orvanel1.Channels[ch];
    const bool selected = ch + 1 == ui->udChannel->Position();
    switch (kind) {
    case 0xE0:
        if (selected) ui->Kbpitch->SetPosition(state.PitchBend - 8192);
        break;
    case 0xB0:
        if (d1 == 123 || d1 == 120) ui->Keys1->AllNotesOff(false);
        if (!selected) break;
        switch (d1) {
        case 1:
            ui->Kbmod->SetPosition(d2);
            break;
        case 7:
            ui->Kbvol->SetPosition(d2);
            break;
        case 10:
            ui->Kbpan->SetPosition(d2 - 64);
            break;
        case 64:
            ui->sbsustain->setChecked(d2 > 63);
            break;
        case 91:
            ui->Kbrev->SetPosition(d2);
            break;
        case 93:
            ui->Kbchor->SetPosition(d2);
            break;
        case 121:
            ui->Kbpitch->SetPosition(0);
            ui->Kbmod->SetPosition(0);
            ui->sbsustain->setChecked(false);
            break;
        default:
            break;
        }
        if (ui->uduser->Position() == d1) ui->Kbuser->SetPosition(d2);
        break;
    case 0xC0:
        if (!selected) break;
        ui->udInst->setCurrentIndex(state.Program);
        ui->udBank->SetPosition(state.BankMSB);
        ui->udBank2->SetPosition(state.BankLSB);
        break;
    default:
        if (!ui->pnlDetails->isVisible()) break;
        if (ui->Sbshowall->isChecked() ? (Settings.PianoChMap & (1u << ch)) != 0 : selected) {
            if (kind == 0x90) ui->Keys1->NoteOn(d1, d2, false);
            if (kind == 0x80) ui->Keys1->NoteOff(d1, 0, false);
        }
        break;
    }
}

void TOrvanelfmMain::VUMessage(WPARAM wParam, LPARAM lParam) {
    if (wParam != 999) return;
    ChannelBarsShown = frmspect && frmspect->Visible(); // for the engine's bar decay
    ui->LedLadder1->SetPosition(int((lParam >> 16) & 0xFFFF));
    ui->LedLadder2->SetPosition(int(lParam & 0xFFFF));
}

void TOrvanelfmMain::FeedbackLoopMessage() {
    if (FeedbackAlertShown) return;
    FeedbackAlertShown = true;
    // The input's thread waits on this message: let it go before the box.
    ReplyMessage(0);
    // The input first, so nothing more feeds the loop; then the output. The port's own lock
    // keeps a send running on another thread from meeting the close.
    if (Engine.Min1.DeviceOpen(Settings.InputPort)) Engine.Min1.SetDeviceOpen(Settings.InputPort, false);
    Engine.MOut1.SetActive(false);
    FServices.MessageBox("MIDI feedback loop error. Check Midi Out is not directly linked to Midi In.",
                         TBoxKind::Error);
    FLiveMidi.FeedbackCount = 0;
    FeedbackAlertShown = false;
}

void TOrvanelfmMain::ReplVUtimerTimer() {
    if (!frmspect || !frmspect->Visible()) return;
    for (size_t ch = 0; ch < 16; ++ch) {
        const int v = ChannelVelocity[ch];
        const bool sounding = ChannelNoteCount[ch] != 0;
        const int fast = sounding ? 17 : 3, slow = sounding ? 15 : 1;
        if (v > fast)
            ChannelVelocity[ch] = uint8_t(v - 3);
        else if (v > slow)
            ChannelVelocity[ch] = uint8_t(v - 1);
    }
}

void TOrvanelfmMain::ApplicationEvents1Minimize() {
    // Network output still needs every event while nothing is shown.
    if (!NetSend) Engine.Orvanel1.PostAllEvents = false;
}

void TOrvanelfmMain::ApplicationEvents1Restore() {
    if (QApplication::activeWindow() == this) {
        QPalette p = ui->pnlTitle->palette();
        p.setColor(QPalette::WindowText, palette().color(QPalette::Active, QPalette::WindowText));
        ui->pnlTitle->setPalette(p);
    }
    if (!ui->btnShowDetails->isChecked()) return;
    ui->Keys1->AllNotesOff(false);
    Engine.Orvanel1.PostAllEvents = true;
    LoadStripFromChannel();
}

void TOrvanelfmMain::LoadStripFromChannel() {
    const TChannelState& state =
        Engine.Orvanel1.Channels[size_t(std::clamp(ui->udChannel->Position() - 1, 0, 15))];
    ui->udInst->setCurrentIndex(state.Program);
    ui->udBank->SetPosition(state.BankMSB);
    ui->udBank2->SetPosition(state.BankLSB);
    ui->Kbpitch->SetPosition(state.PitchBend - 8192);
    ui->Kbmod->SetPosition(state.Controllers[1]);
    ui->Kbvol->SetPosition(state.Controllers[7]);
    ui->Kbrev->SetPosition(state.Controllers[91]);
    ui->Kbchor->SetPosition(state.Controllers[93]);
    ui->Kbpan->SetPosition(state.Controllers[10] - 64);
    ui->Kbuser->SetPosition(state.Controllers[size_t(std::clamp(ui->uduser->Position(), 0, 127))]);
    ui->sbsustain->setChecked(state.Controllers[64] > 63);
}

void TOrvanelfmMain::ApplicationEvents1Exception(const std::string& text) {
    FServices.MessageBox(text, TBoxKind::Error);
}

void TOrvanelfmMain::SpeedButton3Click() {
    const QString program = QStandardPaths::findExecutable(QString::fromStdString(RecordingLevelProgram));
    if (program.isEmpty()) return;
    // Started with its arguments, never through a shell; one at a time.
    if (RecordingLevelProcess && !RecordingLevelProcess->WaitFor(0)) return;
    RecordingLevelProcess = FServices.StartProcess(program.toStdString(), RecordingLevelArgs, "");
}
