/*
 * Adds a panel to Qt's file dialog and keeps the recorder's format block, the Enable32bitRec flag
 * and the file type with its extension in step. Execute loads the stored name and filter and runs
 * the dialog; showing it calls FormShow, which sets the controls from the current state. A click
 * on the button or the checkbox first changes the format or the flag and then ends in
 * FollowFormat, which derives filter and extension from it. The name and filter index are shared
 * by all of these, so they can change before the dialog is accepted.
 */
#include "player/AcmSavedialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "controls/FileCtrl.h"
#include "core/MainServices.h"
#include "core/RecordingRules.h"
#include "core/RecordingState.h"
#include "core/Reg2Ini.h"
#include "sequence/unitMidiGlobals.h"

namespace {

const char* const ConvertErrorText = "Cannot convert to selected format. Please select another!";

// The design's pixels at the screen's resolution.
int Scaled(const QWidget* w, int pixels) {
    const QScreen* screen = w->screen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    // At 144 dpi, 72 pixels become 72 * 144 / 96 = 108; without a screen the 96 dpi assumed above
    // leaves them unchanged.
    return int(std::lround(pixels * dpi / 96.0));
}

} // namespace

TAcmSavedialog::TAcmSavedialog(TRecordingState& formats, TMainServices& services, QWidget* owner)
    : QFileDialog(owner), Panel1(new QWidget(this)), Label1(new QLabel("Format / Compression:", Panel1)),
      button1(new QPushButton("Select", Panel1)), checkbox1(new QCheckBox("32bit float", Panel1)),
      Label2(new QLabel("Read this how to enable MP3 record.", Panel1)), FFormats(formats),
      FServices(services) {
    setObjectName("RecordSaveDialog");
    // Set before the other properties: the grid layout and the child widgets that FormShow and
    // FollowFormat look up by name exist only in Qt's widget dialog.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    ShowFileColumnsWhole(*this);
    setDefaultSuffix("wav");
    // The order is fixed: FFilterIndex is the position here plus one, and FollowFormat picks 1 and
    // 2 by number.
    setNameFilters({"Wave files (*.wav)", "MP3 files (*.mp3)", "All files (*)"});
    setSizeGripEnabled(true);
    RecordHelpAddress =
        QUrl::fromLocalFile(QString::fromStdString(ProgramFolder + "README.md")).toString().toStdString();

    Panel1->setObjectName("Panel1");
    Label1->setObjectName("Label1");
    button1->setObjectName("button1");
    checkbox1->setObjectName("checkbox1");
    Label2->setObjectName("Label2");
    Panel1->setFont(QFont("Tahoma"));
    Label1->setWordWrap(true);
    button1->setFixedSize(Scaled(this, 72), Scaled(this, 24));
    checkbox1->setToolTip("Save 32bit float wave file.\nNot compatible with ACM codecs like mp3.");
    Label2->setWordWrap(true);
    QPalette link = Label2->palette();
    link.setColor(QPalette::WindowText, Qt::blue);
    Label2->setPalette(link);
    QFont underlined = Label2->font();
    underlined.setUnderline(true);
    Label2->setFont(underlined);
    Label2->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so its mouse releases are caught in eventFilter.
    Label2->installEventFilter(this);
    // The designed column, laid out so that the desktop's fonts fit in it.
    auto* column = new QVBoxLayout(Panel1);
    column->setContentsMargins(6, 0, 6, 6);
    column->setSpacing(Scaled(this, 6));
    column->addWidget(Label1);
    column->addWidget(button1);
    column->addWidget(checkbox1);
    column->addWidget(Label2);
    column->addStretch(1);
    // The 12 added are the column's left and right margins of 6, so the checkbox's text is not cut
    // off by a wide font.
    Panel1->setFixedWidth(std::max(Scaled(this, 120), checkbox1->sizeHint().width() + 12));
    // Qt's own dialog lays its controls out in a grid: the panel takes a column right of them,
    // from the file list down (the first row holds the folder).
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(Panel1, 1, grid->columnCount(), std::max(1, grid->rowCount() - 1), 1, Qt::AlignTop);

    connect(button1, &QPushButton::clicked, this, [this] { button1Click(); });
    connect(checkbox1, &QCheckBox::clicked, this, [this] { checkbox1Click(); });
    ChooseFormat = [](TAcmSavedialog& owner) {
        // Formats made from the source, into the recorder's format block.
        TRecordingState& f = owner.FFormats;
        ACMFORMATCHOOSE& chooser = f.CodecFormatChooser;
        chooser.hwndOwner = &owner;
        // Read anew at each call, because assigning RecordFormat, as button1Click does, may move
        // its bytes.
        chooser.pwfx = reinterpret_cast<WAVEFORMATEX*>(f.RecordFormat.data());
        // The chooser may fill this many bytes at pwfx, so RecordFormat must be at least that
        // long.
        chooser.cbwfx = f.MaxCodecFormatSize;
        chooser.pwfxEnum = &f.SourceFormat;
        chooser.szFormatTag.clear();
        chooser.szFormat.clear();
        return acmFormatChooseW(&chooser);
    };
    OpenUrl = [](const QUrl& address) { return QDesktopServices::openUrl(address); };
}

bool TAcmSavedialog::Execute() {
    if (!FFileName.empty()) {
        const std::filesystem::path path(FFileName);
        // "/music/take.wav" opens /music with take.wav in the name field; a bare "take.wav" leaves
        // the dialog's folder as it is.
        if (path.has_parent_path()) setDirectory(QString::fromStdString(path.parent_path().string()));
        selectFile(QString::fromStdString(path.filename().string()));
    }
    const QStringList filters = nameFilters();
    // The index counts from 1, so 2 selects filters[1]; a value out of range keeps the current
    // filter.
    if (FFilterIndex >= 1 && FFilterIndex <= filters.size()) selectNameFilter(filters[FFilterIndex - 1]);
    // A cancel returns here, yet FollowFormat may already have changed the extension in FFileName
    // and the filter index.
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty()) return false;
    FFileName = QFile::encodeName(selectedFiles().front()).toStdString();
    FFilterIndex = int(nameFilters().indexOf(selectedNameFilter())) + 1;
    return true;
}

void TAcmSavedialog::showEvent(QShowEvent* event) {
    QFileDialog::showEvent(event);
    FormShow();
}

void TAcmSavedialog::FormShow() {
    const bool floatSource = RecordSourceDeliversFloat();
    checkbox1->setEnabled(floatSource);
    // The float choice survives from one showing to the next only while the source delivers float;
    // otherwise the flag itself is cleared below.
    checkbox1->setChecked(floatSource && Enable32bitRec);
    if (!floatSource) Enable32bitRec = false;
    button1->setEnabled(!checkbox1->isChecked() && !RunningOnWine);
    // With neither float nor an MP3 format, the file type that Execute selected stands.
    if (checkbox1->isChecked())
        FollowFormat(false);
    else if (FFormats.RecordFormatIsMp3())
        FollowFormat(true);
    // The name is the one Qt gives its own combo box. Disabling it still lets FollowFormat select
    // a filter from code.
    if (auto* types = findChild<QComboBox*>("fileTypeCombo")) types->setEnabled(false);
}

void TAcmSavedialog::checkbox1Click() {
    const bool checked = checkbox1->isChecked();
    button1->setEnabled(!checked && !RunningOnWine);
    Enable32bitRec = checked;
    // Ticking the box leaves the codec format in place, so unticking it after an MP3 choice brings
    // the MP3 type back.
    FollowFormat(!checked && FFormats.RecordFormatIsMp3());
}

void TAcmSavedialog::button1Click() {
    // The chooser writes straight into RecordFormat, so an error result needs this copy to undo
    // it. A cancel shows no box.
    const std::vector<uint8_t> kept = FFormats.RecordFormat;
    uint32_t result = 0;
    try {
        result = ChooseFormat(*this);
    } catch (...) {
        result = 0; // as a chooser that changed nothing
    }
    if (result != 0 && result != CodecChooserCancelled) {
        FFormats.RecordFormat = kept;
        FServices.MessageBox(ConvertErrorText, TBoxKind::Error);
    }
    FormatChosen = true;
    FollowFormat(FFormats.RecordFormatIsMp3());
}

void TAcmSavedialog::Label2Click() {
    const QUrl address(QString::fromStdString(RecordHelpAddress));
    if (address.isValid() && (address.scheme() == "file" || address.scheme() == "https")) OpenUrl(address);
}

bool TAcmSavedialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label2 && event->type() == QEvent::MouseButtonRelease) {
        Label2Click();
        return true;
    }
    return QFileDialog::eventFilter(watched, event);
}

void TAcmSavedialog::FollowFormat(bool mp3) {
    FFilterIndex = mp3 ? 2 : 1;
    const std::string ext = mp3 ? ".mp3" : ".wav";
    selectNameFilter(nameFilters()[FFilterIndex - 1]);
    if (auto* name = findChild<QLineEdit*>("fileNameEdit")) {
        const std::string typed = name->text().toStdString();
        // With MP3 chosen, "take.wav" becomes "take.mp3", while "take" stays without an extension.
        if (!ExtractFileExt(typed).empty()) name->setText(QString::fromStdString(ChangeFileExt(typed, ext)));
    }
    // The stored name follows as well, since Execute replaces it only when the dialog is accepted.
    if (!ExtractFileExt(FFileName).empty()) FFileName = ChangeFileExt(FFileName, ext);
}
