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
#include <QFrame>
#include <QGroupBox>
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

const char* const AutoHint = "Auto means: On for GM; Off for MT-32 mode";
constexpr TColor LcdText = 0x00FEE8, LcdBackground = 0x04420C, StatusText = 0xE0E0E0;

void SetColours(QWidget* w, TColor text, std::optional<TColor> background = std::nullopt) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, ColorToQColor(text));
    if (background) {
        palette.setColor(QPalette::Window, ColorToQColor(*background));
        w->setAutoFillBackground(true);
    }
    w->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, w, h);
    return label;
}

Qt::CheckState StateOf(int value) {
    return value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}
int ValueOf(Qt::CheckState state) {
    return state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
}

} // namespace

void TScrollBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QScrollBar::mouseDoubleClickEvent(event);
    TTrackBarLogic logic;
    logic.Min = minimum(), logic.Max = maximum();
    setValue(logic.DoubleClickPosition());
    event->accept();
}

TPluginEditorWindow::TPluginEditorWindow(QWidget* parent) : QWidget(parent) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedSize(EditorWidth, EditorHeight);
    setAutoFillBackground(true);
    QFont bold = font();
    bold.setBold(true);

    // Status panel.
    Panel5 = new QFrame(this);
    Panel5->setGeometry(0, 0, EditorWidth, 42);
    SetColours(Panel5, StatusText, 0);
    lblVoices = MakeLabel(Panel5, "Active Partials: 0", 8, 3, 150, 17);
    lblROMs = MakeLabel(Panel5, "Loaded ROM: 0", 170, 3, 120, 17);
    lblMode = MakeLabel(Panel5, "Mode: MT-32", 330, 3, 115, 17);
    lblProcess = MakeLabel(Panel5, "", 8, 21, 437, 17);
    for (QLabel* l : {lblVoices, lblROMs, lblMode, lblProcess}) l->setFont(bold);

    // The LCD, its overlay and the MIDI message light.
    Panel6 = new QFrame(this);
    Panel6->setGeometry(8, 48, 437, 30);
    SetColours(Panel6, LcdText, LcdBackground);
    QFont lcd("Monospace");
    lcd.setStyleHint(QFont::TypeWriter);
    lcd.setPointSize(14);
    lcd.setBold(true);
    lblLCD2 = MakeLabel(Panel6, "", 8, 2, 395, 26);
    lblLCD2->setFont(lcd);
    lblLCD2->installEventFilter(this);
    Shape1 = MakeLabel(Panel6, "", 413, 9, 12, 12);
    SetColours(Shape1, 0, 0);
    lblLCD = MakeLabel(this, "", 8, 48, 437, 46);
    lblLCD->setWordWrap(true);
    lblLCD->setFont(bold);
    SetColours(lblLCD, LcdText, LcdBackground);
    lblLCD->hide();
    LCDTimer.setInterval(LcdOverlayMs);
    connect(&LCDTimer, &QTimer::timeout, this, [this] { LcdTimerFired(); });

    // The two channel lists.
    auto channelPanel = [this, &bold](int x, const char* title, QLabel*& heading, int first, int count) {
        auto* panel = new QFrame(this);
        panel->setGeometry(x, 86, 138, 196);
        panel->setFrameShape(QFrame::StyledPanel);
        heading = MakeLabel(panel, title, 6, 3, 130, 17);
        heading->setFont(bold);
        for (int i = 0; i < count; ++i) {
            lsch[size_t(first + i)] = MakeLabel(panel, "*", 1, 22 + 19 * i, 7, 17);
            lblCh[size_t(first + i)] = MakeLabel(panel, "", 15, 22 + 19 * i, 120, 17);
        }
        return panel;
    };
    Panel1 = channelPanel(8, "Synth 1 Channels", Label1, 0, 9);
    Panel2 = channelPanel(150, "Synth 2 Channels", Label7, 9, 7);

    // Options.
    auto check = [this](const char* text, int y, bool tristate) {
        auto* box = new QCheckBox(text, this);
        box->setGeometry(294, y, 157, 20);
        box->setTristate(tristate);
        if (tristate) box->setToolTip(AutoHint);
        return box;
    };
    cbReverse = check("Reverse Stereo", 86, true);
    cbNiceMix = check("Nice Partial Mixing", 108, true);
    cbNicePan = check("Nice Pan", 130, true);
    cbDualSynth = check("Dual Synth", 152, false);
    cbGMGS = check("React to GM/GS Reset", 174, false);
    for (QCheckBox* box : {cbReverse, cbNiceMix, cbNicePan}) box->setCheckState(Qt::PartiallyChecked);
    cbDualSynth->setChecked(true);
    cbGMGS->setChecked(true);
    auto parameterOfBox = [this](QCheckBox* box, int32_t index) {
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

    auto* group = new QGroupBox("Reset Mode", this);
    group->setGeometry(294, 198, 151, 44);
    rbMt32 = new QRadioButton("MT32", group);
    rbMt32->setGeometry(8, 20, 60, 20);
    rbGm = new QRadioButton("GM", group);
    rbGm->setGeometry(74, 20, 60, 20);
    rbMt32->setChecked(true);
    sbReset = new QPushButton("Reset Synths", this);
    sbReset->setGeometry(294, 250, 151, 28);
    connect(sbReset, &QPushButton::clicked, this, [this] { ResetClicked(); });

    // Gains and transpose.
    auto gain = [this](const char* text, int x, int32_t index) {
        MakeLabel(this, text, x, 288, 210, 16);
        auto* bar = new TMyTrackBar(this);
        bar->setGeometry(x, 304, 214, 34);
        bar->SetMax(200), bar->SetPosition(100), bar->SetLineSize(5), bar->SetPageSize(25),
            bar->SetFrequency(25);
        bar->setTickPosition(QSlider::TicksBothSides);
        bar->Tag = 1;
        connect(bar, &QSlider::valueChanged, this, [this, index](int value) {
            if (Plugin != nullptr && !Plugin->UpdatingControls)
                Plugin->SetParameterValue(index, float(value), true);
        });
        return bar;
    };
    tbGain = gain("Output Gain", 8, ParamOutputGain);
    tbRevGain = gain("Reverb Output Gain", 231, ParamReverbOutputGain);
    lbltrans = MakeLabel(this, "Transpose: 0", 8, 342, 150, 16);
    par0 = new TScrollBar(this);
    par0->setGeometry(8, 358, 214, 17);
    par0->setRange(0, 24);
    par0->setValue(12);
    connect(par0, &QScrollBar::valueChanged, this, [this](int value) {
        lbltrans->setText("Transpose: " + QString::number(value - 12));
        if (Plugin != nullptr && !Plugin->UpdatingControls)
            Plugin->SetParameterValue(ParamTranspose, float(value - 12), true);
    });

    // Test channel and note.
    Edit2 = new QLineEdit("1", this);
    Edit2->setGeometry(231, 342, 26, 25);
    Edit2->setMaxLength(2);
    Edit2->setToolTip("Right Click -> Select Channel");
    udChannel = new QSpinBox(this);
    udChannel->setGeometry(257, 342, 18, 25);
    udChannel->setRange(1, 16);
    udChannel->setWrapping(true);
    udChannel->setValue(1);
    udChannel->setToolTip("Right Click -> Select Channel");
    udChannel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(udChannel, &QSpinBox::valueChanged, this,
            [this](int value) { Edit2->setText(QString::number(value)); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Changed(); });
    connect(udChannel, &QWidget::customContextMenuRequested, this, [this] { ShowChannelMenu(); });
    Chanmenu = new QMenu(this);
    for (int i = 1; i <= 16; ++i) {
        QAction* item = Chanmenu->addAction(QString::number(i));
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, i] { udChannel->setValue(i); });
    }
    Button1 = new QPushButton("Test Channel", this);
    Button1->setGeometry(279, 342, 166, 25);
    connect(Button1, &QPushButton::pressed, this, [this] {
        if (Plugin != nullptr) Plugin->TestNote(true, udChannel->value() - 1);
    });
    connect(Button1, &QPushButton::released, this, [this] {
        if (Plugin != nullptr) Plugin->TestNote(false, udChannel->value() - 1);
    });
    Button2 = new QPushButton("Roskel/ROM Setup", this);
    Button2->setGeometry(231, 370, 110, 25);
    Button2->setDefault(true);
    connect(Button2, &QPushButton::clicked, this, [this] { RomSetup(); });
    // Many hosts' windows take no drops for an embedded child: the file can be chosen as well.
    btnSendSysEx = new QPushButton("Send SysEx...", this);
    btnSendSysEx->setGeometry(344, 370, 101, 25);
    btnSendSysEx->setToolTip("Send a SysEx (*.syx) file to both emulators; files can also be dropped here");
    connect(btnSendSysEx, &QPushButton::clicked, this, [this] { ChooseSysExFile(); });

    // The library's and the plug-in's names and the notice. They link nowhere: the project has no
    // web pages to send a user to.
    Label6 = MakeLabel(this, "", 8, 381, 220, 14);
    Label5 = MakeLabel(this, "", 8, 397, 220, 14);
    Label5->setText(QString::fromUtf8(PluginVersionText));
    Label2 = MakeLabel(this, "VST is a trademark of Steinberg", 231, 397, 214, 14);
    Label2->setAlignment(Qt::AlignRight);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    for (QLabel* l : {Label6, Label5, Label2}) l->setFont(small);
    Label6->setText("Uses Roskel MT-32 emulator library ");
}

TPluginEditorWindow::~TPluginEditorWindow() {
    if (Plugin != nullptr) Plugin->EditorWindowHandle = 0;
}

void TPluginEditorWindow::Attach(APlugin* plugin) {
    setAcceptDrops(true);
    Plugin = plugin;
    Loaded = false;
    if (Plugin == nullptr) return;
    Plugin->EditorWindowHandle = uintptr_t(winId());
    Plugin->ProgramsChanged = true;
    if (Plugin->Synth1 != nullptr) {
        Plugin->ClearLcd(false);
        Label6->setText(
            QString("Uses Roskel MT-32 emulator library (%1)").arg(mt32emu_get_library_version_string()));
        Plugin->UpdatingControls = true;
        tbGain->SetPosition(int(std::nearbyint(Plugin->GetParameterValue(ParamOutputGain))));
        tbRevGain->SetPosition(int(std::nearbyint(Plugin->GetParameterValue(ParamReverbOutputGain))));
        Plugin->UpdatingControls = false;
    } else if (!Plugin->LibraryError().empty()) {
        // Silent without the library: the editor says why for as long as it is open.
        lblLCD->setText(QString::fromStdString(Plugin->LibraryError()));
        lblLCD->show();
    }
    ReloadTestChannel();
}

void TPluginEditorWindow::ReloadTestChannel() {
    udChannel->setValue(Plugin->TestChannel + 1);
    (std::nearbyint(Plugin->GetParameterValue(ParamReset)) >= 1 ? rbGm : rbMt32)->setChecked(true);
}

bool TPluginEditorWindow::GmResetChosen() const {
    return rbGm->isChecked();
}

void TPluginEditorWindow::Idle() {
    if (Plugin == nullptr) return;
    if (Plugin->EditorReloadPending.exchange(false)) ReloadTestChannel();
    if (Plugin->LcdMessagePending.exchange(false)) ShowLcdMessage(Plugin->LcdText());
    const bool all = Plugin->ProgramsChanged.exchange(false) || !Loaded;
    TEditorView view;
    if (!Plugin->EditorIdle(view)) return;
    Apply(view, all);
    Loaded = true;
}

void TPluginEditorWindow::Apply(const TEditorView& v, bool all) {
    TEditorView& s = Shown;
    if (all || v.PanelColour != s.PanelColour) SetColours(Panel5, v.TextColour, v.PanelColour);
    if (all || v.TextColour != s.TextColour)
        for (QLabel* l : {lblVoices, lblMode, lblProcess}) SetColours(l, v.TextColour);
    ApplyControls(v, all);
    if (all || v.Light != s.Light) SetColours(Shape1, v.Light, v.Light);
    if (all || v.Lcd != s.Lcd) lblLCD2->setText(QString::fromLatin1(v.Lcd.data(), qsizetype(v.Lcd.size())));
    if (all || v.Mode != s.Mode) lblMode->setText(QString::fromStdString(v.Mode));
    ApplyChannelLabels(v, all);
    if (all || v.Process != s.Process) lblProcess->setText(QString::fromStdString(v.Process));
    if (all || v.Voices != s.Voices) lblVoices->setText(QString::fromStdString(v.Voices));
    if (all || v.Roms != s.Roms) lblROMs->setText(QString::fromStdString(v.Roms));
    if (all || v.RomsColour != s.RomsColour) SetColours(lblROMs, v.RomsColour);
    s = v;
}

// The controls follow the plug-in's values; their own change signals must not send them back.
void TPluginEditorWindow::ApplyControls(const TEditorView& v, bool all) {
    if (all || v.TransposePosition != par0->value()) {
        Plugin->UpdatingControls = true;
        par0->setValue(v.TransposePosition);
        lbltrans->setText(QString::fromStdString(v.TransposeText));
        Plugin->UpdatingControls = false;
    }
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
    lblLCD->setText(QString::fromLatin1(shown.data(), qsizetype(shown.size())));
    if (shown.size() > 21) lblLCD->show();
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
    if (number && n >= 1 && n <= 16) {
        if (udChannel->value() != n) udChannel->setValue(n);
        if (Plugin != nullptr) Plugin->TestChannel = n - 1;
    } else {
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
    if (texts.size() != 16) return;
    const QList<QAction*> items = Chanmenu->actions();
    for (int i = 0; i < 16; ++i) {
        items[i]->setText(texts[i]);
        items[i]->setChecked(i == udChannel->value() - 1);
    }
    Chanmenu->setDefaultAction(items[udChannel->value() - 1]);
    Chanmenu->popup(QCursor::pos());
}

void TPluginEditorWindow::RomSetup() {
    if (OnRomSetup) return OnRomSetup();
    if (TfmRomSetup* open = TfmRomSetup::Instance()) return open->raise();
    TfmRomSetup dialog(this);
    dialog.PlaceAbove(mapToGlobal(QPoint(0, 0)));
    if (Plugin != nullptr) dialog.Fill(Plugin->RomSetupFromParameters());
    if (dialog.exec() != QDialog::Accepted) return;
    const std::string error = ApplyRomSetup(dialog.Results());
    if (!error.empty()) ShowError("Roskel VSTi", error);
}

std::string TPluginEditorWindow::ApplyRomSetup(const TRomSetup& setup) {
    if (Plugin == nullptr) return {};
    std::string overlay;
    const std::string error = Plugin->ApplyRomSetup(setup, GmResetChosen(), overlay);
    if (!overlay.empty()) ShowOverlay(overlay);
    return error;
}

std::string TPluginEditorWindow::SendSysExFile(const std::string& path) {
    if (Plugin == nullptr) return {};
    if (!IsSysExFileName(path)) return SysExOnlyText;
    ShowOverlay("Sending " + QFileInfo(QString::fromStdString(path)).fileName().toStdString() + "...");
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
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    const std::string error = SendSysExFile(urls.first().toLocalFile().toStdString());
    if (!error.empty()) ShowError(SysExErrorCaption, error);
}

bool TPluginEditorWindow::eventFilter(QObject* watched, QEvent* event) {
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
            Host = QWindow::fromWinId(WId(parent));
            Window.winId();
            Window.windowHandle()->setParent(Host);
        }
        Window.move(0, 0);
        Window.show();
        Window.Attach(plugin);
    }
    ~TEmbeddedEditor() override {
        Window.hide();
        if (Window.windowHandle() != nullptr) Window.windowHandle()->setParent(nullptr);
        delete Host;
    }
    int ClientWidth() const override { return EditorWidth; }
    int ClientHeight() const override { return EditorHeight; }
    QWindow* Host = nullptr;
    TPluginEditorWindow Window;
};
} // namespace

std::unique_ptr<TVstEditorForm> MakeEditorForm(uintptr_t parent, TVstTemplate* plugin) {
    static int argc = 1;
    static char name[] = "RoskelVsti";
    static char* argv[] = {name, nullptr};
    static bool owned = false;
    if (QApplication::instance() == nullptr) {
        new QApplication(argc, argv); // lives as long as the process: Qt cannot be started twice
        owned = true;
        // A host unloads the module with its last instance; Qt, running, must stay mapped.
        Dl_info self{};
        if (::dladdr(reinterpret_cast<void*>(&MakeEditorForm), &self) != 0 && self.dli_fname != nullptr)
            ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    auto* p = static_cast<APlugin*>(plugin);
    p->OnEditorIdle = [](TVstEditorForm* form) {
        static_cast<TEmbeddedEditor*>(form)->Window.Idle();
        if (owned) QCoreApplication::processEvents();
    };
    return std::make_unique<TEmbeddedEditor>(parent, p);
}
