// The application's message hub: one filter that sees the keys of every window of the player
// before the window does, and the receiver of the commands that reach the player from outside
// (remote commands from MIDI and the network, the system menu's and the taskbar's transport
// entries, the media keys, the theme notice). GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "platform/windows/WinTypes.h"

// WM_REMOTE_COMMAND's wParam: the MIDI input's Start, Continue and Stop (lParam 0), or a
// remote-control SysEx F0 66 cc aa F7, whose lParam is RemoteSysExCommand(cc, aa).
inline constexpr WPARAM RemoteMidiStart = 0, RemoteMidiContinue = 1, RemoteMidiStop = 2, RemoteSysEx = 66;
// cc 0 to 3 (play/pause, stop, previous, next) stand alone; 4 to 8 (preset aa, solo on and off,
// mute on and off of channel aa + 1) carry aa in the low byte.
constexpr LPARAM RemoteSysExCommand(uint8_t command, uint8_t argument) {
    return command <= 3 ? LPARAM(command) : LPARAM(command) * 0x100 + argument;
}

class TOrvanelfmMain;
class QKeyEvent;
class QWidget;

// The system-menu entries' command numbers, kept from the window's system menu.
inline constexpr int SysCmdShuffle = 40, SysCmdRepeatOne = 41, SysCmdNext = 42, SysCmdPrevious = 43,
                     SysCmdPlayPause = 44, SysCmdStop = 45, SysCmdReset = 46;

class TMessageHub : public QObject {
public:
    // Installs itself on the application; removed when destroyed.
    explicit TMessageHub(TOrvanelfmMain& form);
    ~TMessageHub() override;

    // WM_REMOTE_COMMAND (RemoteMidiStart ..., RemoteSysEx).
    void RemoteCommand(WPARAM wParam, LPARAM lParam);
    // An entry of the system menu (40 .. 46); other numbers do nothing.
    void SystemMenuCommand(int command);
    // A taskbar thumbnail button (41, 42, 44 .. 47); other ids do nothing.
    void ThumbButtonCommand(int button);
    // A global media key, by its hot-key number (0xA001 .. 0xA004).
    void HotKey(int key);
    // WM_THEMECHANGED: wParam 666 is the player's own switch, anything else the desktop's.
    void ThemeChanged(WPARAM wParam);
    // A key event as the hub takes it; true when it is used up (the window never sees it).
    bool KeyEvent(QWidget* target, const QKeyEvent& key);

    // The window the user works in: the application's active window, or what a test sets
    // (windows of the offscreen platform are never activated).
    std::function<QWidget*()> ActiveWindow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class TAction { PlayPause, Stop, Next, Previous, Shuffle, RepeatOne, Reset };
    void Run(TAction action);
    bool KeyDown(QWidget* target, const QKeyEvent& key);
    bool DigitCommand(const QWidget* target, const QWidget* active, int digit, Qt::KeyboardModifiers mods);
    // What a key with a fixed meaning leaves: the piano may play it too, the hub used it up, or
    // the hub is done with it.
    enum class TKeyUse { Piano, Used, Passed };
    TKeyUse NamedKey(QWidget* target, const QKeyEvent& key);
    bool Shortcut(int key, Qt::KeyboardModifiers modifiers, bool digit, int digitValue);
    void ProgramStep(int step);
    void BankDigit(int digit);
    bool IsStripEdit(const QWidget* target) const;
    TOrvanelfmMain& Form;
    QTimer FThemeTimer; // a system theme change is taken once it has settled
};
