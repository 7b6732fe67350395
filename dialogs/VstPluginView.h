// What the instrument window and the effect windows share of a loaded plug-in: its title, its
// editor embedded into Panel2 and the window sized to it, the editor's colour, the general view
// of programs and parameters, the "UI" switch and the keys both windows take.
// The editor's colour is its window's pixel (3, 3) as the X server has it. Looking at a parameter
// sets the slider with no change event: only the user's move writes it. Relative paths are taken
// against the program folder; dialogs start in "VST" beside the program, else /usr/lib/vst.
#pragma once

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/bass/include/bass_vst.h"
#include "playback/unitWindowServices.h"

class QFrame;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSocketNotifier;
class QToolButton;
class QWidget;
class TMyTrackBar;
class TEditorKeyboard;

// The editor's host panel: a native child window whose X11 id is the editor's parent.
QWidget* NewPanel2(QWidget* parent);

// The window title of a loaded plug-in: the first name of product, effect and vendor, with the
// file's product version; empty when the plug-in names itself nothing.
std::string PluginTitle(const BASS_VST_INFO& info, const std::string& dllPath);
// The slider position (0 at the top is 1.0) of a parameter value, rounded to nearest, ties to even.
int ParameterSliderPosition(float value);
// The value label: the plug-in's display text and unit, or the value with three decimals.
std::string ParameterValueText(const BASS_VST_PARAM_INFO& info, float value);

inline constexpr const char* VstSettingsFilter = "Plugin settings file (*.fxb *.bin);;All Files (*)";
// An existing file, a relative path taken against the program folder.
bool PluginFileExists(const std::string& path);
// A module still mapped into the process, asked without mapping it.
bool ModuleMapped(const std::string& path);

// The file dialogs of both windows; tests put their own answer in place.
struct TFileDialogRequest {
    std::string Title, Start, Filter, DefaultSuffix;
    bool Save = false;
};
// The chosen file, or empty when the dialog was cancelled.
inline std::function<std::string(QWidget* owner, const TFileDialogRequest&)> ChooseFile;
std::string RunFileDialog(QWidget* owner, const TFileDialogRequest& request);
// The dialog's starting file: the variable when it has a folder part or names a file.
std::string DialogStart(const std::string& file, const std::string& folder);

class TVstPluginView {
public:
    // The controls both windows' forms name alike, Panel2 made at panel2Top, the value slider
    // and the transport buttons set up.
    template <class TUi> void TakeControls(QWidget* window, TUi& ui, int panel2Top) {
        Window = window;
        Panel1 = ui.Panel1;
        Bevel3 = ui.Bevel3;
        GroupBox1 = ui.GroupBox1;
        ListBox1 = ui.ListBox1;
        ListBox2 = ui.ListBox2;
        tbvalue = ui.tbvalue;
        lblValue = ui.lblValue;
        btnUi = ui.btnUi;
        btnPlay = ui.btnPlay;
        PluginEdit = ui.PluginEdit;
        SetUpControls(ui.btnStop, panel2Top);
    }

    // The window's controls.
    QWidget* Window = nullptr;
    QWidget* Panel1 = nullptr;
    QFrame* Bevel3 = nullptr;
    QWidget* Panel2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QListWidget* ListBox2 = nullptr;
    TMyTrackBar* tbvalue = nullptr;
    QLabel* lblValue = nullptr;
    QPushButton* btnUi = nullptr;
    QToolButton* btnPlay = nullptr;
    QLineEdit* PluginEdit = nullptr;
    // The slot's state: its library handle now, its record, view flag and colour variable.
    std::function<DWORD()> Handle;
    BASS_VST_INFO* Info = nullptr;
    bool* GeneralUI = nullptr;
    uint32_t* Color = nullptr;
    int GeneralClientHeight = 276;
    // The least client width: 468, or what the top panel's rows need at the desktop's font.
    int LeastWidth = 468;

    // Connects the lists, the slider and "UI".
    void Connect();
    intptr_t Panel2Window() const;
    int Panel2Width() const;
    int Panel2Height() const;
    int Panel1Height() const;
    int Bevel3Height() const;
    std::string PluginEditText() const;
    // "Play" shows Pause while the plug-in plays.
    void ShowPlayFace(bool playing);
    // The file dialog of "...", starting at the plug-in's file; the choice into the file edit.
    void ChoosePluginFile();
    // Never narrower than the top panel's rows need.
    void SetClientSize(int width, int height);
    void SetPanel2Size(int width, int height);
    // The window follows Panel2: never narrower than 468, a narrow editor centred.
    void Panel2Resize();
    // Panel2 gets a new native window of the same size and place.
    void RecreatePanel2();
    void ShowEditorPanel();
    // The window created while its plug-in is loaded: the editor back in Panel2, or the general view.
    void EmbedOnCreate();
    void ShowGeneralUI();
    void ListBox1Click();
    void tbvalueChange();
    void ListBox2Click();
    void btnUiClick();
    // The colour of the editor's pixel (3, 3), when Panel2 holds an editor window.
    void TakeEditorColor();
    // The window's colour; its own texts stay readable on it.
    void ApplyColor(uint32_t rgb);
    // The editor in Panel2 takes the keys while the pointer is over it (on X11).
    void WatchKeyboard();
    // A stored place, kept where it lies wholly on a screen, else pulled onto the main window's.
    void MoveTo(int left, int top);
    // A window with no place of its own opens right of the main window, at the size it shows with.
    void OpenBesideMainWindow();

private:
    void SetUpControls(QToolButton* btnStop, int panel2Top);
    void FitTopPanelRows();
    void ShowValueText(int index, float value);
    std::shared_ptr<TEditorKeyboard> Keyboard;
    QSocketNotifier* KeyboardNotifier = nullptr;
};

// The keys of both VST windows, tried in order; true when the key was one of them.
bool VstWindowKeyDown(QKeyEvent* event);

// What both windows are to the set-up: the view answers for the window (TKind is TVSTWindow or
// TVSTiWindow), with the unload timer and the creation that may close the window again.
template <class TKind> class TVstViewWindow : public TKind {
public:
    TVstPluginView View;
    QTimer VstUnloadTimer;
    QTimer startupTimer1;
    int32_t UnloadTicks = 0;
    // The window closed itself while it was created.
    bool ClosedAtCreation() const { return FClosedAtCreation; }

    intptr_t Panel2Window() override {
        View.WatchKeyboard();
        return View.Panel2Window();
    }
    void RecreatePanel2() override { View.RecreatePanel2(); }
    int Panel2Width() override { return View.Panel2Width(); }
    int Panel2Height() override { return View.Panel2Height(); }
    void SetPanel2Size(int width, int height) override { View.SetPanel2Size(width, height); }
    int Panel1Height() override { return View.Panel1Height(); }
    int Bevel3Height() override { return View.Bevel3Height(); }
    void SetClientSize(int width, int height) override { View.SetClientSize(width, height); }
    void ShowEditorPanel() override { View.ShowEditorPanel(); }
    void ShowGeneralUI() override { View.ShowGeneralUI(); }
    void ListBox1Click() override { View.ListBox1Click(); }
    std::string PluginEdit() override { return View.PluginEditText(); }

protected:
    bool FClosedAtCreation = false;
    bool FShown = false; // only a window that was shown keeps its place
};
