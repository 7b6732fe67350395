// The SoundFont open dialog of the device settings: Qt's own file dialog (never the desktop's,
// which cannot take a panel) with a description of the file under the cursor right of its file
// list, while "Soundfont Info in Openfile Dialog" is checked.
#pragma once

#include <QFileDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QWidget;

class TSFOpenDialog : public QFileDialog {
public:
    explicit TSFOpenDialog(QWidget* owner = nullptr);

    // The main window's "Soundfont Info in Openfile Dialog", read at each Execute.
    bool ShowPreview = true;
    // The file the first description of an opening is of; then the one under the cursor.
    std::string PreviewFileName;
    bool PreviewFirstShow = false;

    // Shows the dialog modally (the preview panel only with ShowPreview); True and FileName() when
    // the user chose a file.
    bool Execute();
    std::string FileName() const;
    void SetFileName(const std::string& fileName);

    // The preview of PreviewFileName, or of the current file once the first is shown.
    void SelectionChange(const QString& current);

    QWidget* PreviewPanel;
    QLabel* PreviewLabel;
    QPlainTextEdit* FMemo;

private:
    std::string FFileName;
};
