/*
 * Runs the modal ROM set-up dialog. The caller creates it, places it, fills it from a TRomSetup,
 * executes it and reads the results only after OK; nothing here touches the plug-in. Paths come
 * from typing, the file buttons or a drop, and a drop is checked by its extension alone. The
 * partials' spin box and text edit mirror each other through their signals, and the spin box holds
 * the value that counts. A process-wide pointer lets callers find a dialog that is already open.
 */
#include "plugin/RomSetupForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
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

TEdit::TEdit(QWidget* owner) : QLineEdit(owner) {
    // Line edits take drops by default; SetTag turns them on again for a tag other than 0.
    setAcceptDrops(false);
    // The default report is a message box; an owner may put its own function in its place.
    OnError = [this](const std::string& text) {
        QMessageBox::critical(window(), ErrorCaption, QString::fromStdString(text));
    };
}

void TEdit::SetTag(int tag) {
    Tag = tag;
    setAcceptDrops(Tag != 0);
}

// A refused file leaves the edit's text as it was. The file itself is not opened here.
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
    // Only the first of several dropped files is looked at, and it must be local.
    if (Tag == 0 || urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    const std::string error = TakeFile(urls.first().toLocalFile().toStdString());
    if (!error.empty() && OnError) OnError(error);
}

TfmRomSetup::TfmRomSetup(QWidget* owner) : QDialog(owner) {
    TheDialog = this;
    setupUi(this);
    sf0->SetTag(100);
    sf1->SetTag(101);
    connect(Button1, &QPushButton::clicked, this, [this] { Browse(sf0); });
    connect(Button2, &QPushButton::clicked, this, [this] { Browse(sf1); });
    // Label2 links nowhere: ROM files are not ours to hand out.
    connect(cbReverbMode, &QComboBox::currentIndexChanged, this, [this] { ReverbModeChanged(); });
    for (TMyTrackBar* bar : {tbReverbTime, tbReverbLevel}) bar->SetMax(7), bar->SetTooltips(true);
    tbReverbTime->SetPosition(5);
    tbReverbLevel->SetPosition(3);
    // The two connections do not chase each other: Qt signals a change only when the value or text
    // really differs.
    connect(udPartials, &QSpinBox::valueChanged, this,
            [this](int value) { edtPartials->setText(QString::number(value)); });
    connect(edtPartials, &QLineEdit::textChanged, this, [this] { PartialsChanged(); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    ReverbModeChanged();
}

TfmRomSetup::~TfmRomSetup() {
    // Only the dialog the pointer names may clear it.
    if (TheDialog == this) TheDialog = nullptr;
}

TfmRomSetup* TfmRomSetup::Instance() {
    return TheDialog;
}

void TfmRomSetup::Fill(const TRomSetup& s) {
    sf0->setText(QString::fromStdString(s.ControlRom));
    sf1->setText(QString::fromStdString(s.PcmRom));
    // The indexes come from stored parameters; one past the list would leave the box without a
    // selection, so 7 becomes 3 here.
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
    // Needed although the box is connected: setting the index it already has sends no signal.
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
    // The empty text is tested on its own because its folder would be the current directory, which
    // exists.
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
    // Set before the move, since moveEvent compares against both fields.
    EditorOrigin = editorOrigin;
    PlacedFrame = frameGeometry().size();
    const QScreen* screen = QGuiApplication::screenAt(editorOrigin);
    // An origin outside every screen has none; the dialog's own is used.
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
    // Stored before move(), which can call this handler again; the equal size then stops it.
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
    // The first entry leaves time and level without effect, so both bars are disabled.
    const bool on = cbReverbMode->currentIndex() > 0;
    tbReverbTime->setEnabled(on);
    tbReverbLevel->setEnabled(on);
}

void TfmRomSetup::PartialsChanged() {
    bool number = false;
    const int n = edtPartials->text().toInt(&number);
    // 0 to 7 is let stand as the start of a longer number: "3" on the way to "32". The spin box
    // keeps its last value meanwhile, and that is what Results returns.
    if (number && n >= 0 && n <= 64) {
        if (n >= 8 && udPartials->value() != n) udPartials->setValue(n);
        return;
    }
    // Text that is no number, empty text included, or is out of range is put back at once; the
    // block keeps this from calling the method again.
    const QSignalBlocker block(edtPartials);
    edtPartials->setText(QString::number(udPartials->value()));
}
