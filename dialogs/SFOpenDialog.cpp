#include "dialogs/SFOpenDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <filesystem>

#include "dialogs/SFinfoForm.h"

TSFOpenDialog::TSFOpenDialog(QWidget* owner)
    : QFileDialog(owner), PreviewPanel(new QWidget(this)),
      PreviewLabel(new QLabel("Soundfont:", PreviewPanel)), FMemo(new QPlainTextEdit(PreviewPanel)) {
    setObjectName("OpenDialog1");
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setOption(QFileDialog::ReadOnly);
    setDefaultSuffix("sf2");
    // Only the kinds the synthesizer reads: SFZ and packed fonts would load as silence.
    setNameFilters(
        {"Soundfonts (*.sf2 *.sf3)", "SF2 Soundfonts (*.sf2)", "SF3  Soundfonts (*.sf3)", "All Files (*)"});
    setSizeGripEnabled(true);

    PreviewPanel->setObjectName("Panel1");
    PreviewLabel->setObjectName("Label1");
    FMemo->setObjectName("FMemo");
    QFont font("Tahoma");
    PreviewPanel->setFont(font);
    PreviewLabel->setWordWrap(true);
    FMemo->setReadOnly(true);
    FMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    FMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* panelLayout = new QVBoxLayout(PreviewPanel);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    panelLayout->addWidget(PreviewLabel);
    panelLayout->addWidget(FMemo, 1);
    PreviewPanel->setMinimumWidth(268);
    // Qt's own dialog lays its controls out in a grid: the panel takes a column right of them all.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(PreviewPanel, 0, grid->columnCount(), grid->rowCount(), 1);
    // The file side grows until its texts are whole at the desktop's font: the dialog opens wider
    // than its designed 624 px where the filter's text and the places need it.
    if (auto* types = findChild<QComboBox*>("fileTypeCombo")) {
        types->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        types->setMinimumWidth(types->sizeHint().width());
    }
    // The folder's path is elided in the middle: room for a few of its names.
    if (auto* folder = findChild<QComboBox*>("lookInCombo"))
        folder->setMinimumWidth(folder->fontMetrics().averageCharWidth() * 24 + folder->iconSize().width());
    if (auto* places = findChild<QListView*>("sidebar"))
        places->setMinimumWidth(places->sizeHintForColumn(0) + 2 * places->frameWidth() + 8);
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) { SelectionChange(path); });
}

std::string TSFOpenDialog::FileName() const {
    return FFileName;
}

void TSFOpenDialog::SetFileName(const std::string& fileName) {
    FFileName = fileName;
}

bool TSFOpenDialog::Execute() {
    PreviewPanel->setVisible(ShowPreview);
    FMemo->clear();
    if (!FFileName.empty()) {
        const std::filesystem::path path(FFileName);
        if (path.has_parent_path()) setDirectory(QString::fromStdString(path.parent_path().string()));
        selectFile(QString::fromStdString(path.filename().string()));
    }
    if (PreviewFileName.empty()) PreviewFileName = FFileName;
    PreviewFirstShow = true;
    SelectionChange(QString());
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty()) return false;
    FFileName = selectedFiles().front().toStdString();
    return true;
}

void TSFOpenDialog::SelectionChange(const QString& current) {
    if (!ShowPreview) return;
    if (!PreviewFirstShow) PreviewFileName = current.toStdString();
    PreviewFirstShow = false;
    QString text;
    for (const std::string& line : DescribeSoundFont(PreviewFileName, TSoundFontTextStyle::Preview)) {
        if (!text.isEmpty()) text += '\n';
        text += QString::fromStdString(line);
    }
    FMemo->setPlainText(text);
}
