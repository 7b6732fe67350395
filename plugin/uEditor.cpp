/*
 * Shows the plug-in's state in a frameless window inside the host's and sends the user's changes
 * back. The idle callback asks the plug-in for a fresh TEditorView and applies what differs from
 * the last one shown; controls write parameters as they change. The flag UpdatingControls
 * separates the two directions, so that a bar moved by the refresh does not write its parameter
 * again. Messages lie over the display until a timer removes them. Attach must come before any use
 * of the plug-in; without one, the handlers do nothing or return empty results.
 */
#include "plugin/uEditor.h"

#include "controls/unitGraphics.h"
#include "plugin/RomSetupForm.h"
#include "plugin/SysExFile.h"
#include "plugin/uPlugin.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <optional>

namespace {

// Red is in the low byte: 0x00FEE8 is red E8, green FE and blue 00.
constexpr TColor LcdText = 0x00FEE8, LcdBackground = 0x04420C, StatusText = 0xE0E0E0;

// Starts from the widget's present palette, so the other roles survive. Without a background the
// old one stays.
void SetColours(QWidget* w, TColor text, std::optional<TColor> background = std::nullopt) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, ColorToQColor(text));
    if (background) {
        palette.setColor(QPalette::Window, ColorToQColor(*background));
        // A child widget does not paint its Window colour unless this is on.
        w->setAutoFillBackground(true);
    }
    w->setPalette(palette);
}

// 2 is the grayed "auto" state; values other than 1 and 2 count as unchecked. ValueOf is the
// reverse.
Qt::CheckState StateOf(int value) {
    return value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}
int ValueOf(Qt::CheckState state) {
    return state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
}

} // namespace

void TScrollBar::mouseDoubleClickEvent(QMouseEvent* event) {
    // Other buttons keep Qt's behaviour. The left one sets a value through setValue, so the change
    // reaches the parameter like a drag does.
    if (event->button() != Qt::LeftButton) return QScrollBar::mouseDoubleClickEvent(event);
    TTrackBarLogic logic;
    logic.Min = minimum(), logic.Max = maximum();
    setValue(logic.DoubleClickPosition());
    event->accept();
}

TPluginEditorWindow::TPluginEditorWindow(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // Both arrays follow the order of TEditorView::Channels: 0 to 8 for the first emulator, 9 to
    // 15 for the second.
    lblCh = {lblCh1, lblCh2,  lblCh3,  lblCh4,  lblCh5,  lblCh6,  lblCh7,  lblCh8,
             lblCh9, lblch10, lblch11, lblch12, lblch13, lblch14, lblch15, lblch16};
    lsch = {lsch1, lsch2,  lsch3,  lsch4,  lsch5,  lsch6,  lsch7,  lsch8,
            lsch9, lsch10, lsch11, lsch12, lsch13, lsch14, lsch15, lsch16};
    SetColours(Panel5, StatusText, 0);
    SetColours(Panel6, LcdText, LcdBackground);
    SetColours(Shape1, 0, 0);
    SetColours(lblLCD, LcdText, LcdBackground);
    // A form file names no fallback for a font that is missing, nor sizes relative to another.
    QFont lcd("Monospace");
    lcd.setStyleHint(QFont::TypeWriter);
    lcd.setPointSize(14);
    lcd.setBold(true);
    lblLCD2->setFont(lcd);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    for (QLabel* l : {Label6, Label5, Label2}) l->setFont(small);
    // The library's and the plug-in's names link nowhere: the project has no web pages to send a
    // user to.

    lblLCD2->installEventFilter(this);
    LCDTimer.setInterval(LcdOverlayMs);
    connect(&LCDTimer, &QTimer::timeout, this, [this] { LcdTimerFired(); });

    ConnectParameterControls();
    connect(sbReset, &QPushButton::clicked, this, [this] { ResetClicked(); });

    // Spin box to text here, text to spin box in Edit2Changed; the loop ends because an unchanged
    // value sends no signal.
    connect(udChannel, &QSpinBox::valueChanged, this,
            [this](int value) { Edit2->setText(QString::number(value)); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Changed(); });
    connect(udChannel, &QWidget::customContextMenuRequested, this, [this] { ShowChannelMenu(); });
    Chanmenu = new QMenu(this);
    // Item i sits at index i - 1, which ShowChannelMenu relies on.
    for (int i = 1; i <= 16; ++i) {
        QAction* item = Chanmenu->addAction(QString::number(i));
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, i] { udChannel->setValue(i); });
    }
    // The note sounds as long as the button is held. The box counts channels from 1, the plug-in
    // from 0.
    connect(Button1, &QPushButton::pressed, this, [this] {
        if (Plugin != nullptr) Plugin->TestNote(true, udChannel->value() - 1);
    });
    connect(Button1, &QPushButton::released, this, [this] {
        if (Plugin != nullptr) Plugin->TestNote(false, udChannel->value() - 1);
    });
    connect(Button2, &QPushButton::clicked, this, [this] { RomSetup(); });
    // Many hosts' windows take no drops for an embedded child: the file can be chosen as well.
    connect(btnSendSysEx, &QPushButton::clicked, this, [this] { ChooseSysExFile(); });
}

// The option boxes, the gain bars and the transpose bar write their parameters, applied at once;
// the bars not while the idle refresh moves them.
void TPluginEditorWindow::ConnectParameterControls() {
    // Setting the partial state also makes a box three-state, which the handler below tests to
    // choose between 0 to 2 and plain 0 or 1.
    for (QCheckBox* box : {cbReverse, cbNiceMix, cbNicePan}) box->setCheckState(Qt::PartiallyChecked);
    auto parameterOfBox = [this](QCheckBox* box, int32_t index) {
        // clicked comes from the user's clicks and not from setCheckState or setChecked, so the
        // refresh needs no guard for the boxes.
        connect(box, &QCheckBox::clicked, this, [this, box, index] {
            if (Plugin != nullptr)
                Plugin->SetParameterValue(index,
                                          float(box->isTristate()  ? ValueOf(box->checkState())
                                                : box->isChecked() ? 1
                                                                   : 0),
                                          true);
        });
    };
    parameterOfBox(cbReverse, ParamReverseStereo);
    parameterOfBox(cbNiceMix, ParamNicePartialMixing);
    parameterOfBox(cbNicePan, ParamNicePanning);
    parameterOfBox(cbDualSynth, ParamDualSynthMode);
    parameterOfBox(cbGMGS, ParamReactToResets);

    for (auto [bar, index] :
         {std::pair{tbGain, ParamOutputGain}, std::pair{tbRevGain, ParamReverbOutputGain}}) {
        // Set before the signal is connected, so these first positions write no parameter.
        bar->SetMax(200), bar->SetPosition(100), bar->SetLineSize(5), bar->SetPageSize(25),
            bar->SetFrequency(25);
        bar->Tag = 1;
        connect(bar, &QSlider::valueChanged, this, [this, parameter = index](int value) {
            if (Plugin != nullptr && !Plugin->UpdatingControls)
                Plugin->SetParameterValue(parameter, float(value), true);
        });
    }
    // Position 18 is a transposition of 6. The label follows every move, but the parameter is
    // written only when the user made it.
    connect(par0, &QScrollBar::valueChanged, this, [this](int value) {
        lbltrans->setText("Transpose: " + QString::number(value - 12));
        if (Plugin != nullptr && !Plugin->UpdatingControls)
            Plugin->SetParameterValue(ParamTranspose, float(value - 12), true);
    });
}

TPluginEditorWindow::~TPluginEditorWindow() {
    // The plug-in can outlive the window and must not keep its handle.
    if (Plugin != nullptr) Plugin->EditorWindowHandle = 0;
}

void TPluginEditorWindow::Attach(APlugin* plugin) {
    setAcceptDrops(true);
    Plugin = plugin;
    // Makes the next refresh draw everything, since Shown may not match this plug-in's state.
    Loaded = false;
    if (Plugin == nullptr) return;
    Plugin->EditorWindowHandle = uintptr_t(winId());
    Plugin->ProgramsChanged = true;
    if (Plugin->Synth1 != nullptr) {
        Plugin->ClearLcd(false);
        Label6->setText(
            QString("Uses Roskel MT-32 emulator library (%1)").arg(mt32emu_get_library_version_string()));
        // Keeps the two bars from writing back the values just read from the parameters.
        Plugin->UpdatingControls = true;
        tbGain->SetPosition(int(std::nearbyint(Plugin->GetParameterValue(ParamOutputGain))));
        tbRevGain->SetPosition(int(std::nearbyint(Plugin->GetParameterValue(ParamReverbOutputGain))));
        Plugin->UpdatingControls = false;
    } else if (!Plugin->LibraryError().empty()) {
        // Silent without the library: the editor says why for as long as it is open.
        lblLCD->setText(QString::fromStdString(Plugin->LibraryError()));
        // No timer is started here, so the text is not taken down after the usual delay.
        lblLCD->show();
    }
    ReloadTestChannel();
}

void TPluginEditorWindow::ReloadTestChannel() {
    // Setting the box runs on through the text edit to Edit2Changed, which stores the same channel
    // again: 3 becomes 4 and then 3. Needs a plug-in.
    udChannel->setValue(Plugin->TestChannel + 1);
    (std::nearbyint(Plugin->GetParameterValue(ParamReset)) >= 1 ? rbGm : rbMt32)->setChecked(true);
}

bool TPluginEditorWindow::GmResetChosen() const {
    return rbGm->isChecked();
}

void TPluginEditorWindow::Idle() {
    if (Plugin == nullptr) return;
    // exchange reads and clears in one step, so a request raised just afterwards stays set for the
    // next idle call.
    if (Plugin->EditorReloadPending.exchange(false)) ReloadTestChannel();
    if (Plugin->LcdMessagePending.exchange(false)) ShowLcdMessage(Plugin->LcdText());
    // The exchange stands first: behind a true !Loaded it would be skipped and the flag would
    // force a second full draw.
    const bool all = Plugin->ProgramsChanged.exchange(false) || !Loaded;
    TEditorView view;
    // Loaded stays as it is when there is no state to show, so a first full draw is still owed.
    if (!Plugin->EditorIdle(view)) return;
    Apply(view, all);
    Loaded = true;
}

void TPluginEditorWindow::Apply(const TEditorView& v, bool all) {
    // What the window showed last. Comparing with it avoids setting texts and palettes on each
    // idle call.
    TEditorView& s = Shown;
    if (all || v.PanelColour != s.PanelColour) SetColours(Panel5, v.TextColour, v.PanelColour);
    if (all || v.TextColour != s.TextColour)
        for (QLabel* l : {lblVoices, lblMode, lblProcess}) SetColours(l, v.TextColour);
    ApplyControls(v, all);
    if (all || v.Light != s.Light) SetColours(Shape1, v.Light, v.Light);
    // The display's text is one byte per character and not UTF-8, so it is decoded as Latin-1 with
    // its length given.
    if (all || v.Lcd != s.Lcd) lblLCD2->setText(QString::fromLatin1(v.Lcd.data(), qsizetype(v.Lcd.size())));
    if (all || v.Mode != s.Mode) lblMode->setText(QString::fromStdString(v.Mode));
    ApplyChannelLabels(v, all);
    if (all || v.Process != s.Process) lblProcess->setText(QString::fromStdString(v.Process));
    if (all || v.Voices != s.Voices) lblVoices->setText(QString::fromStdString(v.Voices));
    if (all || v.Roms != s.Roms) lblROMs->setText(QString::fromStdString(v.Roms));
    if (all || v.RomsColour != s.RomsColour) SetColours(lblROMs, v.RomsColour);
    // Last, because ApplyChannelLabels also compares with the old view.
    s = v;
}

// The controls follow the plug-in's values; their own change signals must not send them back.
void TPluginEditorWindow::ApplyControls(const TEditorView& v, bool all) {
    // Compared with the control itself and not with Shown: the user may have moved it since the
    // last refresh.
    if (all || v.TransposePosition != par0->value()) {
        Plugin->UpdatingControls = true;
        par0->setValue(v.TransposePosition);
        lbltrans->setText(QString::fromStdString(v.TransposeText));
        Plugin->UpdatingControls = false;
    }
    // The guard covers both bars, whose change signals arrive while SetPosition is still running.
    Plugin->UpdatingControls = true;
    if (v.Gain != tbGain->Position()) tbGain->SetPosition(v.Gain);
    if (v.ReverbGain != tbRevGain->Position()) tbRevGain->SetPosition(v.ReverbGain);
    Plugin->UpdatingControls = false;
    auto tri = [](QCheckBox* box, int value) {
        if (box->checkState() != StateOf(value)) box->setCheckState(StateOf(value));
    };
    tri(cbReverse, v.Reverse);
    tri(cbNiceMix, v.NiceMix);
    tri(cbNicePan, v.NicePan);
    if (cbDualSynth->isChecked() != v.DualSynth) cbDualSynth->setChecked(v.DualSynth);
    if (cbGMGS->isChecked() != v.ReactToResets) cbGMGS->setChecked(v.ReactToResets);
}

void TPluginEditorWindow::ApplyChannelLabels(const TEditorView& v, bool all) {
    for (size_t i = 0; i < 16; ++i) {
        const TEditorChannelLabel &n = v.Channels[i], &o = Shown.Channels[i];
        if (all || n.Mark != o.Mark) lsch[i]->setText(QString::fromStdString(n.Mark));
        if (all || n.Caption != o.Caption) lblCh[i]->setText(QString::fromStdString(n.Caption));
        // Only the horizontal place changes, with the number of digits.
        if (all || n.Left != o.Left) lblCh[i]->move(n.Left, lblCh[i]->y());
        if (all || n.Enabled != o.Enabled) lblCh[i]->setEnabled(n.Enabled);
        if (all || n.Green != o.Green) {
            if (n.Green)
                SetColours(lblCh[i], RhythmGreen);
            else
                lblCh[i]->setPalette(palette()); // the system's text colour
        }
    }
}

void TPluginEditorWindow::ShowLcdMessage(const std::string& text) {
    const std::string shown = Trimmed(text);
    // Latin-1 again, as these are display bytes; ShowOverlay takes UTF-8.
    lblLCD->setText(QString::fromLatin1(shown.data(), qsizetype(shown.size())));
    // A message of up to 21 characters does not raise the overlay.
    if (shown.size() > 21) lblLCD->show();
    // Runs for short messages as well, since its end clears the plug-in's message. Starting a
    // running timer gives the new text the full time.
    LCDTimer.start();
}

void TPluginEditorWindow::ShowOverlay(const std::string& text) {
    lblLCD->setText(QString::fromStdString(text));
    lblLCD->show();
    LCDTimer.start();
}

void TPluginEditorWindow::LcdTimerFired() {
    lblLCD->clear();
    lblLCD->hide();
    if (Plugin != nullptr) Plugin->ClearLcd();
    // The timer repeats by nature; stopping it here makes it fire once per message.
    LCDTimer.stop();
}

void TPluginEditorWindow::ResetClicked() {
    lblLCD->clear();
    lblLCD->hide();
    if (Plugin != nullptr) Plugin->EditorReset(rbGm->isChecked());
}

void TPluginEditorWindow::Edit2Changed() {
    bool number = false;
    const int n = Edit2->text().toInt(&number);
    // "1" on the way to "16" is accepted and briefly selects channel 1. The plug-in counts from 0,
    // so 16 is stored as 15.
    if (number && n >= 1 && n <= 16) {
        if (udChannel->value() != n) udChannel->setValue(n);
        if (Plugin != nullptr) Plugin->TestChannel = n - 1;
    } else {
        // Anything else, an emptied field too, goes back to the box's value without calling this
        // method again.
        const QSignalBlocker block(Edit2);
        Edit2->setText(QString::number(udChannel->value()));
    }
}

QStringList TPluginEditorWindow::ChannelMenuTexts() {
    QStringList texts;
    if (Plugin == nullptr) return texts;
    for (const std::string& text : Plugin->ChannelMenuTexts()) texts << QString::fromStdString(text);
    return texts;
}

void TPluginEditorWindow::ShowChannelMenu() {
    const QStringList texts = ChannelMenuTexts();
    // The loop below indexes all 16 texts, and without a plug-in the list is empty.
    if (texts.size() != 16) return;
    const QList<QAction*> items = Chanmenu->actions();
    for (int i = 0; i < 16; ++i) {
        items[i]->setText(texts[i]);
        // Set for every item each time, because choosing a checkable item toggles its own mark.
        items[i]->setChecked(i == udChannel->value() - 1);
    }
    Chanmenu->setDefaultAction(items[udChannel->value() - 1]);
    Chanmenu->popup(QCursor::pos());
}

void TPluginEditorWindow::RomSetup() {
    // When set, this function replaces the whole dialog.
    if (OnRomSetup) return OnRomSetup();
    // One dialog per process: a second request, from another instance's editor too, brings the
    // open one to the front.
    if (TfmRomSetup* open = TfmRomSetup::Instance()) return open->raise();
    TfmRomSetup dialog(this);
    dialog.PlaceAbove(mapToGlobal(QPoint(0, 0)));
    if (Plugin != nullptr) dialog.Fill(Plugin->RomSetupFromParameters());
    // exec runs its own event loop until the dialog closes. Cancel applies nothing.
    if (dialog.exec() != QDialog::Accepted) return;
    const std::string error = ApplyRomSetup(dialog.Results());
    if (!error.empty()) ShowError("Roskel VSTi", error);
}

std::string TPluginEditorWindow::ApplyRomSetup(const TRomSetup& setup) {
    if (Plugin == nullptr) return {};
    std::string overlay;
    const std::string error = Plugin->ApplyRomSetup(setup, GmResetChosen(), overlay);
    // The overlay and the error are independent; both are shown if both are set.
    if (!overlay.empty()) ShowOverlay(overlay);
    return error;
}

std::string TPluginEditorWindow::SendSysExFile(const std::string& path) {
    if (Plugin == nullptr) return {};
    // Tested before the overlay goes up, so a wrong file type does not announce a sending.
    // ReadSysExFile tests it again.
    if (!IsSysExFileName(path)) return SysExOnlyText;
    ShowOverlay("Sending " + QFileInfo(QString::fromStdString(path)).fileName().toStdString() + "...");
    // Lets the overlay be painted before the reading and sending block this thread. User input is
    // held back, so a second click cannot start another file meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    std::string bytes;
    const std::string error = ReadSysExFile(path, bytes);
    if (!error.empty()) return error;
    Plugin->SendSysEx(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return {};
}

void TPluginEditorWindow::ChooseSysExFile() {
    const QString file = QFileDialog::getOpenFileName(this, "Send SysEx File", QString(),
                                                      "SysEx Files (*.syx);;All Files (*)");
    // Cancelling gives an empty name.
    if (file.isEmpty()) return;
    const std::string error = SendSysExFile(file.toStdString());
    if (!error.empty()) ShowError(SysExErrorCaption, error);
}

void TPluginEditorWindow::ShowError(const std::string& caption, const std::string& text) {
    QMessageBox::critical(this, QString::fromStdString(caption), QString::fromStdString(text));
}

void TPluginEditorWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TPluginEditorWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // As in the ROM edits, only the first file counts, and it must be local.
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    const std::string error = SendSysExFile(urls.first().toLocalFile().toStdString());
    if (!error.empty()) ShowError(SysExErrorCaption, error);
}

bool TPluginEditorWindow::eventFilter(QObject* watched, QEvent* event) {
    // A click on the display returns it to its main page. The event is still passed on, so the
    // label handles it as usual.
    if (watched == lblLCD2 && event->type() == QEvent::MouseButtonRelease && Plugin != nullptr &&
        Plugin->Synth1 != nullptr)
        Plugin->ReturnToMainDisplay();
    return QWidget::eventFilter(watched, event);
}

namespace {
// A window of the host's that our window lives in; deleted with the form, after it.
class TEmbeddedEditor : public TVstEditorForm {
public:
    TEmbeddedEditor(uintptr_t parent, APlugin* plugin) {
        if (parent != 0) {
            // Wraps the host's window without creating one. With parent 0 the editor stays a
            // window of its own.
            Host = QWindow::fromWinId(WId(parent));
            // Asking for the id creates the native window; before that windowHandle() may be null.
            // The new parent is set before show(), so the editor does not first appear as a
            // separate window.
            Window.winId();
            Window.windowHandle()->setParent(Host);
        }
        Window.move(0, 0);
        Window.show();
        Window.Attach(plugin);
    }
    ~TEmbeddedEditor() override {
        Window.hide();
        // Taken out of Host first: deleting a QWindow deletes its children, and this child belongs
        // to Window, which is destroyed after this body.
        if (Window.windowHandle() != nullptr) Window.windowHandle()->setParent(nullptr);
        // Null when there was no parent, and deleting null does nothing.
        delete Host;
    }
    int ClientWidth() const override { return EditorWidth; }
    int ClientHeight() const override { return EditorHeight; }
    QWindow* Host = nullptr;
    TPluginEditorWindow Window;
};
} // namespace

std::unique_ptr<TVstEditorForm> MakeEditorForm(uintptr_t parent, TVstTemplate* plugin) {
    // Static because QApplication keeps references to the count and the arguments for as long as
    // it lives.
    static int argc = 1;
    static char name[] = "RoskelVsti";
    static char* argv[] = {name, nullptr};
    static bool owned = false;
    // A host that uses Qt itself already has one, which is then shared.
    if (QApplication::instance() == nullptr) {
        new QApplication(argc, argv); // lives as long as the process: Qt cannot be started twice
        owned = true;
        // A host unloads the module with its last instance; Qt, running, must stay mapped.
        Dl_info self{};
        // RTLD_NOLOAD loads nothing; it only adds RTLD_NODELETE to the module already in memory,
        // whose path dladdr found.
        if (::dladdr(reinterpret_cast<void*>(&MakeEditorForm), &self) != 0 && self.dli_fname != nullptr)
            ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    // Unchecked: the plug-in given must be an APlugin, and the form passed to the callback a
    // TEmbeddedEditor.
    auto* p = static_cast<APlugin*>(plugin);
    p->OnEditorIdle = [](TVstEditorForm* form) {
        static_cast<TEmbeddedEditor*>(form)->Window.Idle();
        // With our own application nobody else runs Qt's event loop, so the idle call does it. In
        // a host with Qt its loop delivers the events.
        if (owned) QCoreApplication::processEvents();
    };
    return std::make_unique<TEmbeddedEditor>(parent, p);
}
