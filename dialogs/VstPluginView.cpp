/*
 * Switches a window between two faces, the embedded editor in Panel2 and the parameter and program
 * lists in GroupBox1, and sizes the window to the face shown. It works through pointers to the
 * owner's record, view flag and colour, and asks Handle() for the plug-in when it needs it.
 * Choosing a parameter copies its value to the slider, while moving the slider writes the value
 * and reads it back. Panel2's native id ties the editor, the colour pixel and the keyboard watch
 * together, so a recreated panel needs WatchKeyboard again. The free functions serve titles,
 * paths, file dialogs and shortcut keys.
 */
#include "dialogs/VstPluginView.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <map>

#include "controls/FileCtrl.h"
#include "controls/MyTrackBar.h"
#include "controls/WindowPlace.h"
#include "dialogs/EditorKeyboard.h"
#include "dialogs/EditorPixel.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/unitBassOutput.h"
#include "playback/unitWindowServices.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr int MinClientWidth = 468;

// The array size bounds the length, so a field filled to its last byte with no terminator is not
// read past its end.
std::string Text(const char* bytes, size_t size) {
    return std::string(bytes, strnlen(bytes, size));
}

void SetNativePanel(QWidget* panel) {
    panel->setObjectName("Panel2");
    // The panel needs an X11 window of its own to be the editor's parent; the next attribute keeps
    // Qt from making its ancestors native as well.
    panel->setAttribute(Qt::WA_NativeWindow);
    panel->setAttribute(Qt::WA_DontCreateNativeAncestors);
    panel->setAutoFillBackground(false);
}

} // namespace

void TVstPluginView::SetUpControls(QToolButton* btnStop, int panel2Top) {
    Panel2 = NewPanel2(Window);
    Panel2->setGeometry(0, panel2Top, MinClientWidth, 223);
    // Panel2 was created after the form's controls and so lies above them; the group is raised
    // back over it.
    GroupBox1->raise();
    tbvalue->SetVertical(true);
    tbvalue->SetMin(0);
    tbvalue->SetMax(1000);
    tbvalue->SetLineSize(10);
    tbvalue->SetPageSize(100);
    tbvalue->SetFrequency(500);
    tbvalue->setTickPosition(QSlider::TicksBothSides);
    tbvalue->SetPosition(500);
    btnPlay->setIcon(Window->style()->standardIcon(QStyle::SP_MediaPlay));
    btnStop->setIcon(Window->style()->standardIcon(QStyle::SP_MediaStop));
    FitTopPanelRows();
}

// Tahoma is narrower than the desktop's fonts: the top panel's check boxes and radio buttons take
// the width their texts need, each row laid out on from its first, and the window is as wide as
// the widest row.
void TVstPluginView::FitTopPanelRows() {
    // Buttons belong to one row when their y is exactly equal.
    std::map<int, std::vector<QAbstractButton*>> rows;
    for (QAbstractButton* button : Panel1->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
            rows[button->y()].push_back(button);
    for (auto& [y, row] : rows) {
        // findChildren does not return the buttons from left to right, and the layout below
        // depends on that order.
        std::sort(row.begin(), row.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        int x = row.front()->x();
        for (QAbstractButton* button : row) {
            // A button starts where the previous one ends. At x 8, with a width of 100 and a hint
            // of 130, it becomes 130 wide and the next starts at 138.
            button->setGeometry(x, y, std::max(button->width(), button->sizeHint().width()),
                                button->height());
            x += button->width();
        }
        LeastWidth = std::max(LeastWidth, x);
    }
    Panel1->resize(LeastWidth, Panel1->height());
    Bevel3->resize(LeastWidth, Bevel3->height());
}

namespace {

// Callers check VstWindowHost first, as it is dereferenced here.
QRect MainWindowFrame() {
    const TVstWindowHost::TFrame f = VstWindowHost->MainWindowFrame();
    return QRect(f.Left, f.Top, f.Width, f.Height);
}

} // namespace

// With no host to give a main window, the window's own position chooses the screen.
void TVstPluginView::MoveTo(int left, int top) {
    Window->move(left, top);
    KeepOnScreen(*Window, VstWindowHost ? MainWindowFrame().center() : Window->pos());
}

// The leading :: reaches the free function of the same name instead of this member. With no host
// the window gets no place from here.
void TVstPluginView::OpenBesideMainWindow() {
    // Right of it: the main window's menu button is at its left.
    if (VstWindowHost) ::OpenBesideMainWindow(*Window, MainWindowFrame(), TWindowSide::Right);
}

intptr_t TVstPluginView::Panel2Window() const {
    return intptr_t(Panel2->winId());
}
int TVstPluginView::Panel2Width() const {
    return Panel2->width();
}
int TVstPluginView::Panel2Height() const {
    return Panel2->height();
}
int TVstPluginView::Panel1Height() const {
    return Panel1->height();
}
int TVstPluginView::Bevel3Height() const {
    return Bevel3->height();
}
std::string TVstPluginView::PluginEditText() const {
    return PluginEdit->text().toStdString();
}

// The button stays checked in both faces, so ShowUnloaded checks btnStop after calling this.
void TVstPluginView::ShowPlayFace(bool playing) {
    btnPlay->setIcon(Window->style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    btnPlay->setToolTip(playing ? "Pause" : "Play");
    btnPlay->setChecked(true);
}

void TVstPluginView::ChoosePluginFile() {
    TFileDialogRequest request{"", DialogStart(PluginEditText(), "VST"), "Plugin (*.so);;All Files (*)", "",
                               false};
    const std::string file = RunFileDialog(Window, request);
    if (!file.empty()) PluginEdit->setText(QString::fromStdString(file));
}

QWidget* NewPanel2(QWidget* parent) {
    auto* panel = new QWidget(parent);
    SetNativePanel(panel);
    return panel;
}

std::string PluginTitle(const BASS_VST_INFO& info, const std::string& dllPath) {
    std::string name = Text(info.productName, sizeof info.productName);
    if (name.empty()) name = Text(info.effectName, sizeof info.effectName);
    if (name.empty()) name = Text(info.vendorName, sizeof info.vendorName);
    if (name.empty()) return "";
    std::string version = Services().GetProductVersionText(ProgramFolderPath(dllPath));
    return version.empty() ? name : name + " " + version;
}

int ParameterSliderPosition(float value) {
    // The current rounding mode is to nearest, ties to even.
    return int(std::nearbyint(1000.0 - double(value) * 1000.0));
}

std::string ParameterValueText(const BASS_VST_PARAM_INFO& info, float value) {
    std::string display = Text(info.display, sizeof info.display);
    if (!display.empty()) return display + " " + Text(info.unit, sizeof info.unit);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(value));
    return text;
}

// With the error code passed in, a path that cannot be examined counts as no file and does not
// throw.
bool PluginFileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(ProgramFolderPath(path), ec);
}

bool ModuleMapped(const std::string& path) {
    // RTLD_NOLOAD returns a handle only for a module already loaded, but it still adds a
    // reference. The dlclose below gives that back; without it this check would itself keep the
    // module mapped and the unload timer would wait in vain.
    void* handle = ::dlopen(ProgramFolderPath(path).c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// A ChooseFile function, when set, answers in place of the dialog. A start that is a folder is
// opened; "/a/b.fxb" opens "/a" with "b.fxb" selected.
std::string RunFileDialog(QWidget* owner, const TFileDialogRequest& request) {
    if (ChooseFile) return ChooseFile(owner, request);
    QFileDialog dialog(owner, QString::fromStdString(request.Title), QString(),
                       QString::fromStdString(request.Filter));
    ShowFileColumnsWhole(dialog);
    std::filesystem::path start(request.Start);
    if (std::filesystem::is_directory(start))
        dialog.setDirectory(QString::fromStdString(request.Start));
    else {
        dialog.setDirectory(QString::fromStdString(start.parent_path().string()));
        dialog.selectFile(QString::fromStdString(start.filename().string()));
    }
    if (request.Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension gets this one, so "lead" becomes "lead.fxb" for the
        // instrument's settings.
        dialog.setDefaultSuffix(QString::fromStdString(request.DefaultSuffix));
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
    return dialog.selectedFiles().first().toStdString();
}

// A bare name that is no file beside the program does not count as a start, so the dialog falls
// back to the folder and then to the system's plug-in folder.
std::string DialogStart(const std::string& file, const std::string& folder) {
    std::error_code ec;
    std::filesystem::path p(file);
    if (!file.empty() &&
        (p.has_parent_path() || std::filesystem::is_regular_file(ProgramFolderPath(file), ec)))
        return ProgramFolderPath(file);
    if (std::filesystem::is_directory(ProgramFolderPath(folder), ec)) return ProgramFolderPath(folder);
    return "/usr/lib/vst";
}

// Call it once per window, since a second call would double the handlers. ListBox1 follows the
// selection, keyboard moves included, while ListBox2 acts on clicks, so clicking the current
// program again sets it again.
void TVstPluginView::Connect() {
    QObject::connect(ListBox1, &QListWidget::itemSelectionChanged, Window, [this] { ListBox1Click(); });
    QObject::connect(ListBox2, &QListWidget::itemClicked, Window, [this] { ListBox2Click(); });
    tbvalue->OnChange = [this](QObject*) { tbvalueChange(); };
    QObject::connect(btnUi, &QPushButton::clicked, Window, [this] { btnUiClick(); });
}

void TVstPluginView::SetClientSize(int width, int height) {
    // The size is fixed, so the user cannot drag the window away from what its face needs.
    Window->setFixedSize(std::max(width, LeastWidth), height);
}

void TVstPluginView::SetPanel2Size(int width, int height) {
    Panel2->resize(width, height);
    Panel2Resize();
}

void TVstPluginView::Panel2Resize() {
    const int top = Panel1->height() + Bevel3->height();
    SetClientSize(std::max(MinClientWidth, Panel2->width()), top + Panel2->height());
    // The width is read back because SetClientSize may have widened it. An editor 300 wide in a
    // window of 468 is placed at x 84.
    const int width = Window->width();
    Panel2->move((width - Panel2->width()) / 2, top);
    Panel1->resize(width, Panel1->height());
    Bevel3->resize(width, Bevel3->height());
}

void TVstPluginView::RecreatePanel2() {
    QRect geometry = Panel2->geometry();
    // isHidden reports the panel's own state; isVisible would also be false just because the
    // window is not shown yet.
    bool hidden = Panel2->isHidden();
    QWidget* old = Panel2;
    Panel2 = NewPanel2(Window);
    Panel2->setGeometry(geometry);
    Panel2->setVisible(!hidden);
    // The editor must have been detached from the old panel by now, as its native window goes with
    // it.
    delete old;
}

void TVstPluginView::ShowEditorPanel() {
    GroupBox1->hide();
    Panel2->show();
}

void TVstPluginView::EmbedOnCreate() {
    const DWORD handle = Handle();
    if (Info->hasEditor) {
        // The panel gets its size and is shown before the editor is embedded in it.
        SetPanel2Size(int(Info->editorWidth), int(Info->editorHeight));
        ShowEditorPanel();
        Services().Pause(20);
        WatchKeyboard();
        BASS_VST_EmbedEditor(handle, intptr_t(Panel2->winId()));
        BASS_VST_SetEditKnobMode(handle, Services().EditKnobMode());
    }
    // The editor was embedded even if the general view now covers it, so btnUiClick can reveal it
    // without embedding again.
    if (!Info->hasEditor || *GeneralUI) ShowGeneralUI();
}

void TVstPluginView::ShowGeneralUI() {
    const DWORD handle = Handle();
    // This grey is applied but not stored in *Color, which keeps the editor's colour.
    ApplyColor(0xF0F0F0);
    Panel2->hide();
    GroupBox1->show();
    SetClientSize(MinClientWidth, GeneralClientHeight);
    // The group spans a window widened for its top panel as it spans the designed one.
    GroupBox1->resize(Window->width() - 2 * GroupBox1->x(), GroupBox1->height());
    lblValue->clear();
    {
        // Filling the list would otherwise fire selection changes and run ListBox1Click on a
        // half-built list.
        QSignalBlocker block(ListBox1);
        ListBox1->clear();
        const int params = BASS_VST_GetParamCount(handle);
        for (int i = 0; i < params; ++i) {
            BASS_VST_PARAM_INFO info{};
            BASS_VST_GetParamInfo(handle, i, &info);
            ListBox1->addItem(
                QString::fromStdString(std::to_string(i) + ". " + Text(info.name, sizeof info.name)));
        }
    }
    {
        QSignalBlocker block(ListBox2);
        ListBox2->clear();
        const int programs = BASS_VST_GetProgramCount(handle);
        for (int i = 0; i < programs; ++i) {
            const char* name = BASS_VST_GetProgramName(handle, i);
            ListBox2->addItem(QString::fromStdString(std::to_string(i) + ". " + (name ? name : "")));
        }
        // Marks the program the plug-in is on; nothing is written to it.
        if (ListBox2->count() > 0) ListBox2->setCurrentRow(BASS_VST_GetProgram(handle));
    }
    if (ListBox1->count() > 0) {
        QSignalBlocker block(ListBox1);
        ListBox1->setCurrentRow(0);
    }
    // The selection above was made with signals blocked, so this call fills the slider and label.
    // With no parameters it returns and the label stays empty.
    ListBox1Click();
}

void TVstPluginView::ShowValueText(int index, float value) {
    BASS_VST_PARAM_INFO info{};
    BASS_VST_GetParamInfo(Handle(), index, &info);
    lblValue->setText(QString::fromStdString(ParameterValueText(info, value)));
}

void TVstPluginView::ListBox1Click() {
    const int index = ListBox1->currentRow();
    if (index < 0) return;
    const float value = BASS_VST_GetParam(Handle(), index);
    // Looking at a parameter must not change it: the slider is set without its change event.
    tbvalue->SetPosition(ParameterSliderPosition(value));
    ShowValueText(index, value);
}

void TVstPluginView::tbvalueChange() {
    const int index = ListBox1->currentRow();
    if (index < 0) return;
    const DWORD handle = Handle();
    // Position 250 writes 0.75, the inverse of ParameterSliderPosition. The label then shows the
    // value read back, which is what the plug-in kept.
    BASS_VST_SetParam(handle, index, float(1000 - tbvalue->Position()) / 1000.0f);
    ShowValueText(index, BASS_VST_GetParam(handle, index));
}

void TVstPluginView::ListBox2Click() {
    const int index = ListBox2->currentRow();
    if (index < 0) return;
    const DWORD handle = Handle();
    BASS_VST_SetProgram(handle, index);
    {
        QSignalBlocker block(ListBox2);
        // The row follows the program the plug-in reports, which need not be the one asked for.
        ListBox2->setCurrentRow(BASS_VST_GetProgram(handle));
    }
    // A new program brings its own parameter values, so the selected one is read again.
    if (ListBox1->count() > 0) ListBox1Click();
}

void TVstPluginView::btnUiClick() {
    *GeneralUI = !*GeneralUI;
    if (*GeneralUI) {
        ShowGeneralUI();
        return;
    }
    // The record is read again because the editor's size may have changed since the plug-in was
    // loaded.
    BASS_VST_GetInfo(Handle(), Info);
    if (Info->editorWidth == 0 || Info->editorHeight == 0 || Info->hasEditor == 0) return;
    ShowEditorPanel();
    SetPanel2Size(int(Info->editorWidth), int(Info->editorHeight));
    {
        // Pending events run first so that the revealed editor can draw before its pixel is read.
        TBusyScope busy;
        QCoreApplication::processEvents();
    }
    TakeEditorColor();
}

// Panel2's id is an X11 window only on the xcb platform. When the pixel cannot be read, both the
// window and *Color keep their colour.
void TVstPluginView::TakeEditorColor() {
    if (QGuiApplication::platformName() != "xcb") return;
    uint32_t rgb = 0;
    if (!ReadEditorPixel(uintptr_t(Panel2->winId()), 3, 3, rgb)) return;
    ApplyColor(rgb);
    *Color = rgb;
}

void TVstPluginView::ApplyColor(uint32_t rgb) {
    QPalette palette = Window->palette();
    const QColor colour = QColor::fromRgb(rgb);
    palette.setColor(QPalette::Window, colour);
    // An editor's colour may be as dark as the desktop's text: the labels and check boxes take
    // the text colour of the two that stands out on it.
    palette.setColor(QPalette::WindowText, qGray(colour.rgb()) < 128 ? Qt::white : Qt::black);
    Window->setPalette(palette);
    Window->setAutoFillBackground(true);
}

void TVstPluginView::WatchKeyboard() {
    if (QGuiApplication::platformName() != "xcb") return;
    const uintptr_t panel = uintptr_t(Panel2->winId()), window = uintptr_t(Window->winId());
    // Repeated calls are cheap: nothing happens while both native ids are the ones already
    // watched. A recreated panel has a new id and goes on to Watch.
    if (Keyboard && Keyboard->Panel() == panel && Keyboard->Window() == window) return;
    if (!Keyboard) {
        Keyboard = std::make_shared<TEditorKeyboard>();
        // The guarded pointer turns null when the window is destroyed, since the notifier's
        // handler can keep this object alive longer than the view.
        Keyboard->HostActive = [window = QPointer<QWidget>(Window)] {
            return window && window->isActiveWindow();
        };
    }
    // The notifier is made once, on the first successful watch, and later panels are served
    // through the same one.
    if (!Keyboard->Watch(panel, window) || KeyboardNotifier) return;
    KeyboardNotifier = new QSocketNotifier(Keyboard->Descriptor(), QSocketNotifier::Read, Window);
    // The handler holds its own reference to the keyboard. The notifier is a child of the window
    // and outlives the view's member, so the descriptor it listens on must last as long.
    QObject::connect(KeyboardNotifier, &QSocketNotifier::activated, Window,
                     [keyboard = Keyboard] { keyboard->Dispatch(); });
}

bool VstWindowKeyDown(QKeyEvent* event) {
    TVstWindowHost* host = VstWindowHost;
    if (host == nullptr) return false;
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    const int key = event->key();
    // With Ctrl and Alt both down the key counts as taken even when it matches nothing here.
    // Digits on the keypad do not choose a preset.
    if ((mods & (Qt::ControlModifier | Qt::AltModifier)) == (Qt::ControlModifier | Qt::AltModifier)) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9 && !(event->modifiers() & Qt::KeypadModifier))
            host->ApplyConfigPreset(key - Qt::Key_0);
        else if (key == Qt::Key_P)
            host->Presets1Click();
        return true;
    }
    if (mods == Qt::ControlModifier && key == Qt::Key_M) {
        host->MinimizeApplication();
        return true;
    }
    if (mods == Qt::ControlModifier && key == Qt::Key_D) {
        host->EventDebuggerClick();
        return true;
    }
    // Escape is taken even when it does not quit, which keeps the dialog from closing on it.
    if (mods == Qt::NoModifier && key == Qt::Key_Escape) {
        if (host->EscToQuit()) host->TerminateApplication();
        return true;
    }
    // The keys below need Shift and a running sound engine; others go back to the dialog.
    if (!(mods & Qt::ShiftModifier) || UseBassMidi == 0) return false;
    // Shift with a digit gives the digit's shifted sign on most layouts; the key's own digit is
    // what counts.
    int digit = -1;
    if (key >= Qt::Key_1 && key <= Qt::Key_4) digit = key - Qt::Key_0;
    // Where the layout changes the Qt key, the native code may still be the plain digit. The signs
    // are tried last, and only while no digit was found.
    const quint32 native = event->nativeVirtualKey();
    if (digit < 0 && native >= '1' && native <= '4') digit = int(native - '0');
    for (auto [sign, number] :
         {std::pair{Qt::Key_Exclam, 1}, {Qt::Key_At, 2}, {Qt::Key_NumberSign, 3}, {Qt::Key_Dollar, 4}})
        if (digit < 0 && key == sign) digit = number;
    if (digit > 0) {
        VstWindowKey(digit - 1);
        return true;
    }
    if (key == Qt::Key_I) {
        VstWindowKey(-1);
        return true;
    }
    return false;
}
