#include "plugin/RomSetupForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <algorithm>

namespace {
TfmRomSetup* TheDialog = nullptr;
const char* const RomFilter = "ROM Files (*.rom *.bin);;All Files (*)";
const char* const ErrorCaption = "Roskel VSTi - Error opening file";
} // namespace

TEdit::TEdit(QWidget* owner, int tag) : QLineEdit(owner), Tag(tag) {
    setAcceptDrops(Tag != 0);
    OnError = [this](const std::string& text) {
        QMessageBox::critical(window(), ErrorCaption, QString::fromStdString(text));
    };
}

std::string TEdit::TakeFile(const std::string& path) {
    if (!IsRomFileName(path)) return RomOnlyText;
    setText(QString::fromStdString(path));
    return {};
}

void TEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (Tag != 0 && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TEdit::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (Tag == 0 || urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    const std::string error = TakeFile(urls.first().toLocalFile().toStdString());
    if (!error.empty() && OnError) OnError(error);
}

TfmRomSetup::TfmRomSetup(QWidget* owner) : QDialog(owner) {
    TheDialog = this;
    setWindowTitle("Roskel/ROM Setup");
    setFixedSize(420, 470);
    auto* box = new QGroupBox(this);
    box->setGeometry(8, 8, 404, 420);
    auto label = [box](const char* text, int x, int y, int w = 300) {
        auto* l = new QLabel(text, box);
        l->setGeometry(x, y, w, 17);
        return l;
    };
    auto path = [this, box, &label](const char* caption, int y, int tag, TEdit*& edit, QPushButton*& button) {
        label(caption, 10, y);
        edit = new TEdit(box, tag);
        edit->setGeometry(10, y + 18, 320, 24);
        button = new QPushButton("File", box);
        button->setGeometry(336, y + 18, 58, 24);
        connect(button, &QPushButton::clicked, this, [this, edit] { Browse(edit); });
    };
    path("Control ROM - Drag & Drop can be used", 10, 100, sf0, Button1);
    path("PCM ROM - Drag & Drop can be used", 58, 101, sf1, Button2);
    // No address is set: ROM files are not ours to hand out.
    Label2 = label("If you do not have proper ROM files try these", 10, 108, 380);
    QFont link = Label2->font();
    link.setBold(true), link.setUnderline(true);
    Label2->setFont(link);
    Label2->setStyleSheet("color: navy");

    auto list = [box, &label](const char* caption, int x, int y, std::initializer_list<const char*> items) {
        label(caption, x, y, 180);
        auto* combo = new QComboBox(box);
        combo->setGeometry(x, y + 18, 185, 24);
        for (const char* item : items) combo->addItem(item);
        return combo;
    };
    cbMidiDelay =
        list("Midi Delay Mode", 10, 134,
             {"Process events immediately", "Delay short messages only", "Delay any events", "Auto"});
    cbDacMode = list("DAC Input Mode", 209, 134, {"High quality ", "Generation 1 ", "Generation 2"});
    cbReverbMode = list("Reverb Mode", 10, 184, {"Default  ", "Room", "Hall", "Plate", "Tap Delay"});
    cbReverbMode->setMaxVisibleItems(16);
    connect(cbReverbMode, &QComboBox::currentIndexChanged, this, [this] { ReverbModeChanged(); });
    auto bar = [box, &label](const char* caption, int x, int y, int position) {
        label(caption, x, y, 180);
        auto* b = new TMyTrackBar(box);
        b->setGeometry(x, y + 18, 185, 30);
        b->SetMax(7), b->SetPosition(position), b->SetTooltips(true);
        return b;
    };
    tbReverbTime = bar("Reverb Time", 209, 184, 5);
    tbReverbLevel = bar("Reverb Level", 209, 236, 3);

    label("Maximum Partials", 10, 236, 180);
    edtPartials = new QLineEdit("32", box);
    edtPartials->setGeometry(10, 254, 40, 25);
    udPartials = new QSpinBox(box);
    udPartials->setGeometry(50, 254, 18, 25);
    udPartials->setRange(8, 64), udPartials->setWrapping(true), udPartials->setValue(32);
    label("(Per Synth)", 74, 258, 100);
    connect(udPartials, &QSpinBox::valueChanged, this,
            [this](int value) { edtPartials->setText(QString::number(value)); });
    connect(edtPartials, &QLineEdit::textChanged, this, [this] { PartialsChanged(); });

    auto check = [box](const char* text, int y, const char* hint) {
        auto* c = new QCheckBox(text, box);
        c->setGeometry(10, y, 384, 22);
        if (hint != nullptr) c->setToolTip(hint);
        return c;
    };
    cbRendType =
        check("Use 32 bit Floating Point Internal Rendering", 292,
              "This mode can result in less accuracy in terms of emulation and very high CPU usage!\n"
              "But it has better output quality and lower noise level. ");
    cbEmul21 = check("Emulate v2.1 FP Conversion (2x Volume)", 318,
                     "In previous versions of Roskel FP samples were not properly normalized resulting in a "
                     "double volume effect.\nYou can use this option to emulate this former behavior.");
    cbNiceRamp = check("Nice Amp Ramp", 344, nullptr);
    cbNiceRamp->setChecked(true);
    cbMthread = check("Multithreaded Dual Synth Mode", 370,
                      "Useful mainly for Dual Synth Full GM mode.\nShould be disabled for 1 core CPUs.");

    btnOK = new QPushButton("OK", this);
    btnOK->setGeometry(240, 436, 80, 26);
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setGeometry(328, 436, 80, 26);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    ReverbModeChanged();
}

TfmRomSetup::~TfmRomSetup() {
    if (TheDialog == this) TheDialog = nullptr;
}

TfmRomSetup* TfmRomSetup::Instance() {
    return TheDialog;
}

void TfmRomSetup::Fill(const TRomSetup& s) {
    sf0->setText(QString::fromStdString(s.ControlRom));
    sf1->setText(QString::fromStdString(s.PcmRom));
    cbMidiDelay->setCurrentIndex(std::clamp(s.DelayMode, 0, 3));
    cbDacMode->setCurrentIndex(std::clamp(s.DacItem, 0, 2));
    cbReverbMode->setCurrentIndex(std::clamp(s.ReverbMode, 0, 4));
    tbReverbTime->SetPosition(s.ReverbTime);
    tbReverbLevel->SetPosition(s.ReverbLevel);
    udPartials->setValue(s.Partials);
    cbRendType->setChecked(s.Float);
    cbEmul21->setChecked(s.DoubleVolume);
    cbNiceRamp->setChecked(s.NiceAmpRamp);
    cbMthread->setChecked(s.Multithreaded);
    ReverbModeChanged();
}

TRomSetup TfmRomSetup::Results() const {
    TRomSetup s;
    s.ControlRom = sf0->text().toStdString();
    s.PcmRom = sf1->text().toStdString();
    s.DelayMode = cbMidiDelay->currentIndex();
    s.DacItem = cbDacMode->currentIndex();
    s.ReverbMode = cbReverbMode->currentIndex();
    s.ReverbTime = tbReverbTime->Position();
    s.ReverbLevel = tbReverbLevel->Position();
    s.Partials = udPartials->value();
    s.Float = cbRendType->isChecked();
    s.DoubleVolume = cbEmul21->isChecked();
    s.NiceAmpRamp = cbNiceRamp->isChecked();
    s.Multithreaded = cbMthread->isChecked();
    return s;
}

QString TfmRomSetup::StartFolder(const QString& text) {
    const QFileInfo file(text);
    if (!text.isEmpty() && file.dir().exists()) return file.absolutePath();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("roskelvsti");
}

QPoint RomDialogPosition(QPoint editorOrigin, QSize frame, QRect screen) {
    QPoint at(editorOrigin.x(), editorOrigin.y() - 60);
    // The far edges first: a dialog larger than the screen keeps its title in view.
    at.setX(std::max(std::min(at.x(), screen.right() + 1 - frame.width()), screen.left()));
    at.setY(std::max(std::min(at.y(), screen.bottom() + 1 - frame.height()), screen.top()));
    return at;
}

void TfmRomSetup::PlaceAbove(QPoint editorOrigin) {
    EditorOrigin = editorOrigin;
    PlacedFrame = frameGeometry().size();
    const QScreen* screen = QGuiApplication::screenAt(editorOrigin);
    if (screen == nullptr) screen = this->screen();
    move(RomDialogPosition(editorOrigin, PlacedFrame, screen->availableGeometry()));
}

void TfmRomSetup::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // Until it is shown its frame is its client area; a window manager's title bar and borders
    // may then reach past the screen's edge. Placed again once per frame size: a window manager
    // that keeps its own place is not fought.
    const QRect frame = frameGeometry();
    if (!EditorOrigin || !isVisible() || frame.size() == PlacedFrame) return;
    PlacedFrame = frame.size();
    const QRect screen = this->screen()->availableGeometry();
    const QPoint at = RomDialogPosition(*EditorOrigin, frame.size(), screen);
    if (!screen.contains(frame) && at != frame.topLeft()) move(at);
}

void TfmRomSetup::Browse(TEdit* edit) {
    const QString file = QFileDialog::getOpenFileName(this, "Open", StartFolder(edit->text()), RomFilter);
    if (!file.isEmpty()) edit->setText(QFileInfo(file).absoluteFilePath());
}

void TfmRomSetup::ReverbModeChanged() {
    const bool on = cbReverbMode->currentIndex() > 0;
    tbReverbTime->setEnabled(on);
    tbReverbLevel->setEnabled(on);
}

void TfmRomSetup::PartialsChanged() {
    bool number = false;
    const int n = edtPartials->text().toInt(&number);
    if (number && n >= 0 && n <= 64) {
        if (n >= 8 && udPartials->value() != n) udPartials->setValue(n);
        return;
    }
    const QSignalBlocker block(edtPartials);
    edtPartials->setText(QString::number(udPartials->value()));
}
