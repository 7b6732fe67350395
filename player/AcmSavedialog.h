// The save dialog of recordings: Qt's own file dialog (the desktop's cannot take a panel) with a
// panel right of its controls: "Select" opens the codec format chooser, "32bit float" asks for a
// float WAV file, and a link leads to the README's part on recording. The file type and the
// name's extension follow the chosen format; the user cannot pick the type himself.
#pragma once

#include <QFileDialog>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QUrl;
class TMainServices;
struct TRecordingState;

class TAcmSavedialog : public QFileDialog {
public:
    // formats: the recorder's source and chosen formats, which "Select" changes; services: the
    // error box.
    TAcmSavedialog(TRecordingState& formats, TMainServices& services, QWidget* owner = nullptr);

    // Shows the dialog modally; True with FileName() and FilterIndex() when the user chose a name.
    bool Execute();
    std::string FileName() const { return FFileName; }
    void SetFileName(const std::string& fileName) { FFileName = fileName; }
    // 1 WAV, 2 MP3, 3 all files.
    int FilterIndex() const { return FFilterIndex; }
    void SetFilterIndex(int index) { FFilterIndex = index; }

    // The user chose a format with "Select"; the device settings' OK forgets it.
    bool FormatChosen = false;
    // Where the link leads: a file or https address, nothing else is opened.
    std::string RecordHelpAddress;

    // What the dialog's controls run.
    void FormShow();
    void button1Click();
    void checkbox1Click();
    void Label2Click();

    // The codec's format chooser with this dialog as owner: 0, the cancel code 515 or an error.
    // The real chooser until a test sets another.
    std::function<uint32_t(TAcmSavedialog& owner)> ChooseFormat;
    // Opens an address on the desktop; QDesktopServices until a test sets another.
    std::function<bool(const QUrl& address)> OpenUrl;

    QWidget* Panel1;
    QLabel* Label1;
    QPushButton* button1;
    QCheckBox* checkbox1;
    QLabel* Label2;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The file type and, when the name has an extension, the name to match the format.
    void FollowFormat(bool mp3);
    TRecordingState& FFormats;
    TMainServices& FServices;
    std::string FFileName;
    int FFilterIndex = 1;
};
