#include "player/MessageHub.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <iterator>

#include "playback/unitWindowServices.h"
#include "player/MainForm.h"
#include "player/ThemeSwitch.h"
#include "player/ui_MainForm.h"

namespace {

// A digit of the main block or of the keypad: its value, else -1.
int DigitOf(const QKeyEvent& key) {
    return key.key() >= Qt::Key_0 && key.key() <= Qt::Key_9 ? key.key() - Qt::Key_0 : -1;
}

// The digit of a key pressed with Shift, which gives the layout's sign in its place: by the key's
// place on the keyboard (the main row or the keypad), else by the US signs.
int ShiftedDigit(const QKeyEvent& key) {
    if (int digit = DigitOf(key); digit >= 0) return digit;
    static constexpr int row[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    static constexpr int keypad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    if (QGuiApplication::platformName() == "xcb" && key.nativeScanCode() > 8) {
        const int code = PianoScanCode(key);
        for (int digit = 0; digit < 10; ++digit)
            if (code == row[digit] || code == keypad[digit]) return digit;
        return -1;
    }
    static constexpr int signs[10] = {
        Qt::Key_ParenRight, Qt::Key_Exclam,      Qt::Key_At,        Qt::Key_NumberSign, Qt::Key_Dollar,
        Qt::Key_Percent,    Qt::Key_AsciiCircum, Qt::Key_Ampersand, Qt::Key_Asterisk,   Qt::Key_ParenLeft};
    for (int digit = 0; digit < 10; ++digit)
        if (key.key() == signs[digit]) return digit;
    return -1;
}

bool IsInside(const QWidget* target, const QWidget* ancestor) {
    for (const QWidget* w = target; w; w = w->parentWidget())
        if (w == ancestor) return true;
    return false;
}

} // namespace

TMessageHub::TMessageHub(TOrvanelfmMain& form) : QObject(&form), Form(form) {
    ActiveWindow = [] { return QApplication::activeWindow(); };
    FThemeTimer.setSingleShot(true);
    FThemeTimer.setInterval(500);
    connect(&FThemeTimer, &QTimer::timeout, this, [this] { Form.ApplyThemeSetting(true); });
    qApp->installEventFilter(this);
}

TMessageHub::~TMessageHub() {
    qApp->removeEventFilter(this);
}

void TMessageHub::Run(TAction action) {
    switch (action) {
    case TAction::PlayPause:
        if (Form.Engine.Orvanel1.Play())
            Form.btnStopClick(false);
        else
            Form.btnPlayClick();
        break;
    case TAction::Stop:
        Form.btnStopClick(true);
        break;
    case TAction::Next:
        Form.btnNextSongClick();
        break;
    case TAction::Previous:
        Form.btnPrevSongClick();
        break;
    case TAction::Shuffle:
        Form.Shuffle1Click();
        break;
    case TAction::RepeatOne:
        Form.RepeatOne1Click();
        break;
    case TAction::Reset:
        Form.sbresetClick();
        break;
    }
}

void TMessageHub::SystemMenuCommand(int command) {
    static constexpr std::pair<int, TAction> table[] = {
        {SysCmdShuffle, TAction::Shuffle},     {SysCmdRepeatOne, TAction::RepeatOne},
        {SysCmdNext, TAction::Next},           {SysCmdPrevious, TAction::Previous},
        {SysCmdPlayPause, TAction::PlayPause}, {SysCmdStop, TAction::Stop},
        {SysCmdReset, TAction::Reset}};
    for (const auto& [number, action] : table)
        if (number == command) return Run(action);
}

void TMessageHub::ThumbButtonCommand(int button) {
    static constexpr std::pair<int, TAction> table[] = {{41, TAction::Stop},    {42, TAction::PlayPause},
                                                        {44, TAction::Next},    {45, TAction::Previous},
                                                        {46, TAction::Shuffle}, {47, TAction::RepeatOne}};
    for (const auto& [id, action] : table)
        if (id == button) return Run(action);
}

void TMessageHub::HotKey(int key) {
    static constexpr std::pair<int, TAction> table[] = {{HotKeyPlayPause, TAction::PlayPause},
                                                        {HotKeyNext, TAction::Next},
                                                        {HotKeyPrevious, TAction::Previous},
                                                        {HotKeyStop, TAction::Stop}};
    for (const auto& [number, action] : table)
        if (number == key) return Run(action);
}

void TMessageHub::RemoteCommand(WPARAM wParam, LPARAM lParam) {
    switch (wParam) {
    case RemoteMidiStart:
        if (lParam == 0 && !Form.Engine.Orvanel1.Play()) {
            if (Form.Engine.MidiData1.Active()) Form.Engine.Orvanel1.SetPosition(0);
            Form.btnPlayClick();
        }
        return;
    case RemoteMidiContinue:
        if (lParam == 0 && !Form.Engine.Orvanel1.Play()) Form.btnPlayClick();
        return;
    case RemoteMidiStop: // a pause, the position stays
        if (lParam == 0 && Form.Engine.Orvanel1.Play()) Form.btnStopClick(false);
        return;
    case RemoteSysEx:
        break;
    default:
        return;
    }
    const int low = int(lParam & 0xFF), high = int(lParam >> 8);
    if (high == 0) {
        static constexpr TAction plain[] = {TAction::PlayPause, TAction::Stop, TAction::Previous,
                                            TAction::Next};
        if (low <= 3) Run(plain[low]);
        return;
    }
    if (high == 4) return Form.ApplyConfigPreset(low, true, true);
    // Solo and mute name the channel from 0; a channel the strip does not have does nothing.
    if (high < 5 || high > 8 || low > 15) return;
    Form.ui->udChannel->SetPosition(low + 1);
    if (high <= 6) {
        Form.ui->sbsolo->setChecked(high == 5);
        Form.sbsoloClick();
    } else {
        Form.ui->sbmute->setChecked(high == 7);
        Form.sbmuteClick();
    }
}

void TMessageHub::ThemeChanged(WPARAM wParam) {
    // The player's own switch has done its work; the desktop's change is taken once it settled.
    if (wParam != OwnThemeChange) FThemeTimer.start();
}

bool TMessageHub::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ThemeChange && watched == &Form) {
        ThemeChanged(0);
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    // A key the window does not take travels up to its parents, each time past this filter: the
    // hub takes it once, where Qt delivers it first (the focus widget of its window, else the window).
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target) return false;
    QWidget* first = target->window()->focusWidget();
    if (target != (first ? first : target->window())) return false;
    return KeyEvent(target, *static_cast<QKeyEvent*>(event));
}

bool TMessageHub::IsStripEdit(const QWidget* target) const {
    const Ui::TOrvanelfmMain& u = *Form.ui;
    for (const QWidget* edit :
         {static_cast<const QWidget*>(u.udChannel), static_cast<const QWidget*>(u.udBank),
          static_cast<const QWidget*>(u.udBank2), static_cast<const QWidget*>(u.uduser)})
        if (IsInside(target, edit)) return true;
    return false;
}

bool TMessageHub::KeyEvent(QWidget* target, const QKeyEvent& key) {
    const bool down = key.type() == QEvent::KeyPress;
    const Qt::KeyboardModifiers mods =
        key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    // Caps Lock is the sustain pedal in every window; a held key's repeats send nothing more.
    if (key.key() == Qt::Key_CapsLock) {
        if (down && key.isAutoRepeat()) return true;
        Form.ui->sbsustain->setChecked(down);
        Form.sbsustainClick();
        return true;
    }
    QWidget* active = ActiveWindow();
    const bool mainActive = active == &Form;
    // The velocity keys, only while the main window is the active one.
    if (mainActive && key.modifiers().testFlag(Qt::KeypadModifier) &&
        (key.key() == Qt::Key_Plus || key.key() == Qt::Key_Minus)) {
        Form.VelocityKey(key.key() == Qt::Key_Plus ? 1 : -1, !down);
        return true;
    }
    // The selected channel's program, in any window, repeats included.
    if (down && mods == Qt::ControlModifier) {
        static constexpr std::pair<int, int> steps[] = {
            {Qt::Key_Up, 1}, {Qt::Key_Down, -1}, {Qt::Key_PageUp, 8}, {Qt::Key_PageDown, -8}};
        for (const auto& [k, step] : steps)
            if (key.key() == k) {
                ProgramStep(step);
                return true;
            }
    }
    if (down && !key.isAutoRepeat()) return KeyDown(target, key);
    if (!down && !key.isAutoRepeat()) Form.PianoKeyUp(PianoScanCode(key));
    return false;
}

bool TMessageHub::KeyDown(QWidget* target, const QKeyEvent& key) {
    Ui::TOrvanelfmMain& u = *Form.ui;
    const Qt::KeyboardModifiers mods =
        key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    const int digit = DigitOf(key);
    // Digits never move the playlist's selection, nor change the program box while the patch
    // hot keys play them.
    bool handled = digit >= 0 && !key.modifiers().testFlag(Qt::KeypadModifier) &&
                   (IsInside(target, u.lvPlaylist) || (IsInside(target, u.udInst) && PatchHotkeysEnabled));
    QWidget* active = ActiveWindow();
    const bool pianoWindow =
        active == &Form ||
        (active && (active == dynamic_cast<QWidget*>(frmspect) || active == dynamic_cast<QWidget*>(TXTform)));
    // The keys below are only the main, channel and text windows'.
    if (!pianoWindow) return handled;
    if (key.key() >= Qt::Key_A && key.key() <= Qt::Key_Z) {
        // Letters play the piano, not the control that has the focus.
        handled = true;
        u.Panel5->setFocus();
    }
    if (!DigitCommand(target, active, digit, mods) && Shortcut(key.key(), mods, digit >= 0, digit))
        return true;
    if (mods == Qt::ShiftModifier) {
        // The instrument's window (I) or effect slot n's (1 to 8), its plug-in loaded.
        const int n = key.key() == Qt::Key_I ? 0 : ShiftedDigit(key);
        if (key.key() == Qt::Key_I || (n >= 1 && n <= 8)) {
            Form.VstWindowShortcut(n - 1);
            return true;
        }
    }
    switch (NamedKey(target, key)) {
    case TKeyUse::Used:
        return true;
    case TKeyUse::Passed:
        return handled;
    case TKeyUse::Piano:
        break;
    }
    // The computer keyboard's piano and its chord keys, by the keys' places; Shift plays them too.
    const int scanCode = PianoScanCode(key);
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier)) && !Form.PianoKeyDown(scanCode))
        Form.ChordKeyDown(scanCode);
    return handled;
}

// A digit as a patch hot key (the main or channel window active) or, with Ctrl, a bank digit;
// either takes the place of the digit's shortcuts.
bool TMessageHub::DigitCommand(const QWidget* target, const QWidget* active, int digit,
                               Qt::KeyboardModifiers mods) {
    if (digit < 0) return false;
    const bool activeForPatches = active == &Form || (active && active == dynamic_cast<QWidget*>(frmspect));
    if (PatchHotkeysEnabled && mods == Qt::NoModifier && activeForPatches && !IsStripEdit(target)) {
        Form.PatchHotkeyPressed(digit);
        return true;
    }
    if (mods.testFlag(Qt::ControlModifier) && !mods.testFlag(Qt::AltModifier)) {
        BankDigit(digit);
        return true;
    }
    return false;
}

// The keys with a fixed meaning: the transport, the octaves, Escape, Shift and the seek arrows.
TMessageHub::TKeyUse TMessageHub::NamedKey(QWidget* target, const QKeyEvent& key) {
    static constexpr std::pair<int, TAction> transport[] = {
        {Qt::Key_Space, TAction::PlayPause},     {Qt::Key_MediaTogglePlayPause, TAction::PlayPause},
        {Qt::Key_MediaPlay, TAction::PlayPause}, {Qt::Key_MediaNext, TAction::Next},
        {Qt::Key_Period, TAction::Next},         {Qt::Key_MediaPrevious, TAction::Previous},
        {Qt::Key_Comma, TAction::Previous},      {Qt::Key_MediaStop, TAction::Stop}};
    for (const auto& [k, action] : transport)
        if (key.key() == k) {
            Run(action);
            return TKeyUse::Used;
        }
    Ui::TOrvanelfmMain& u = *Form.ui;
    switch (key.key()) {
    case Qt::Key_Shift:
        Form.ShiftKey();
        break;
    case Qt::Key_Escape:
        // Only the window's own Escape: one that closes a popup menu closes only the menu.
        if (Form.Settings.EscToQuit && target->window() == &Form)
            QMetaObject::invokeMethod(
                &Form, [this] { Form.close(); }, Qt::QueuedConnection);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (IsStripEdit(target) || IsInside(target, u.MyTrackBar2) || IsInside(target, u.KeyTrackBar))
            return TKeyUse::Passed;
        Form.ArrowSeek(key.key() == Qt::Key_Left ? -5000 : 5000);
        break;
    case Qt::Key_VolumeMute:
    case Qt::Key_VolumeDown:
    case Qt::Key_VolumeUp:
        return TKeyUse::Passed; // the desktop's own
    default:
        if (key.key() >= Qt::Key_F1 && key.key() <= Qt::Key_F9) Form.OctaveKey(key.key() - Qt::Key_F1 + 1);
        break;
    }
    return TKeyUse::Piano;
}

// The shortcuts of the hub's own; true when the key was one.
bool TMessageHub::Shortcut(int key, Qt::KeyboardModifiers mods, bool digit, int digitValue) {
    const bool ctrl = mods.testFlag(Qt::ControlModifier), alt = mods.testFlag(Qt::AltModifier);
    if (ctrl && alt) {
        if (digit)
            Form.ApplyConfigPreset(digitValue, true, false);
        else if (key == Qt::Key_P)
            Form.Presets1Click();
        else if (key == Qt::Key_L)
            Form.LoopPointSettings1Click();
        else if (key == Qt::Key_H)
            Form.PatchChangeHotkeys1Click();
        return true;
    }
    if (ctrl && key == Qt::Key_D) {
        Form.EventDebugger1Click();
        return true;
    }
    if (ctrl && key == Qt::Key_M) {
        Form.showMinimized();
        return true;
    }
    return false;
}

void TMessageHub::ProgramStep(int step) {
    const int channel = Form.ui->udChannel->Position() - 1;
    if (channel < 0 || channel > 15) return;
    TChannelState& state = Form.Engine.Orvanel1.Channels[size_t(channel)];
    const uint8_t program = uint8_t((state.Program + step + 128) % 128);
    state.Program = program;
    Form.SendBankProgram(state.BankMSB, state.BankLSB, program, uint8_t(channel), false);
    if (Form.Engine.Orvanel1.PostAllEvents)
        Form.MidiEventMessage({0, WM_MIDI_EVENT, program, LPARAM(0xC0 + channel), {}});
}

void TMessageHub::BankDigit(int digit) {
    for (int channel = 0; channel < 16; ++channel) {
        TChannelState& state = Form.Engine.Orvanel1.Channels[size_t(channel)];
        if (UseBankLSB)
            state.BankLSB = uint8_t(digit);
        else
            state.BankMSB = uint8_t(digit);
        Form.SendBankProgram(state.BankMSB, state.BankLSB, state.Program, uint8_t(channel), false);
        if (Form.Engine.Orvanel1.PostAllEvents)
            Form.MidiEventMessage({0, WM_MIDI_EVENT, state.Program.load(), LPARAM(0xC0 + channel), {}});
    }
}

// The window manager's menu cannot take entries of ours: the system menu's transport entries,
// with their command numbers, head the main popup instead.
void TOrvanelfmMain::BuildSystemMenu() {
    QMenu* menu = ui->PopupMenu1;
    QAction* first = menu->actions().value(0);
    auto add = [&](const char* caption, int command) {
        QAction* a = new QAction(caption, menu);
        a->setProperty("Command", command);
        a->setObjectName(QString("SysCmd%1").arg(command));
        a->setCheckable(command == SysCmdShuffle || command == SysCmdRepeatOne);
        connect(a, &QAction::triggered, this, [this, command] {
            if (Hub) Hub->SystemMenuCommand(command);
        });
        menu->insertAction(first, a);
    };
    auto separator = [&] { menu->insertSeparator(first); };
    add("Play/Pause", SysCmdPlayPause);
    add("Stop", SysCmdStop);
    separator();
    add("Prev. Song", SysCmdPrevious);
    add("Next Song", SysCmdNext);
    separator();
    add("Shuffle", SysCmdShuffle);
    add("Repeat One", SysCmdRepeatOne);
    separator();
    add("Reset", SysCmdReset);
    separator();
}

void TOrvanelfmMain::WMHotKey(int key) {
    if (Hub) Hub->HotKey(key);
}
