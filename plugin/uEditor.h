// The plug-in's editor: a borderless window that the template's editor places inside the host's
// window. It shows what the idle refresh computes and writes every user change as a parameter.
// The form makes a QApplication only when the host has none, drives Qt's events from effEditIdle
// then, and pins the module (RTLD_NODELETE), since Qt cannot be unloaded. The window is embedded
// with QWindow::fromWinId.
#pragma once

#include "controls/MyTrackBar.h"
#include "plugin/DVstTemplate.h"
#include "plugin/EditorView.h"
#include "plugin/RomSetup.h"

#include <QCheckBox>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <array>

class APlugin;
class QMenu;

inline constexpr int EditorWidth = 453, EditorHeight = 412;
inline constexpr int LcdOverlayMs = 5000;

// The transpose bar: a left double click returns it to the middle (transpose 0).
class TScrollBar : public QScrollBar {
public:
    explicit TScrollBar(QWidget* owner = nullptr) : QScrollBar(Qt::Horizontal, owner) {}

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The form names the transpose bar's class, so it comes after it.
#include "ui_uEditor.h"

class TPluginEditorWindow : public QWidget, public TVstEditorForm, public Ui::TPluginEditorWindow {
public:
    explicit TPluginEditorWindow(QWidget* parent = nullptr);
    ~TPluginEditorWindow() override;
    int ClientWidth() const override { return EditorWidth; }
    int ClientHeight() const override { return EditorHeight; }

    // Set-up once the plug-in is known (the window's first message); null detaches.
    void Attach(APlugin* plugin);
    // The host's idle call: the plug-in's notices, then the controls from the view model.
    void Idle();
    // The overlay for a display message: shown only above 21 characters, for 5 s after the last.
    void ShowLcdMessage(const std::string& text);
    // Shows text on the overlay for 5 s whatever its length.
    void ShowOverlay(const std::string& text);
    // A dropped or chosen SysEx file; answers the error text shown ("" when sent).
    std::string SendSysExFile(const std::string& path);
    // The channel menu's items as they would be shown now.
    QStringList ChannelMenuTexts();
    bool GmResetChosen() const;
    // The overlay timer's end: the overlay hides and the displays return to their main display.
    void LcdTimerFired();

    // ---- The form's channel labels by channel, the channel menu and the overlay's timer.
    std::array<QLabel*, 16> lblCh{}, lsch{};
    QMenu* Chanmenu;
    QTimer LCDTimer;
    // Re-opens the emulators with the dialog's results, reset in the chosen mode, and shows the
    // ROMs on the overlay; answers the error text ("" when done).
    std::string ApplyRomSetup(const TRomSetup& setup);
    // Runs in place of the ROM set-up dialog when set (tests).
    std::function<void()> OnRomSetup;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ConnectParameterControls();
    void Apply(const TEditorView& view, bool all);
    void ApplyControls(const TEditorView& view, bool all);
    void ApplyChannelLabels(const TEditorView& view, bool all);
    void ReloadTestChannel();
    void ResetClicked();
    void Edit2Changed();
    void ShowChannelMenu();
    void RomSetup();
    void ChooseSysExFile();
    void ShowError(const std::string& caption, const std::string& text);
    APlugin* Plugin = nullptr;
    bool Loaded = false; // every control has had a first value
    TEditorView Shown;
};

// The template's form class: makes a QApplication when the host has none, and the window as a
// child of the host's X11 window (0: a window of its own, for the tests).
std::unique_ptr<TVstEditorForm> MakeEditorForm(uintptr_t parent, TVstTemplate* plugin);
