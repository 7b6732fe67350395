/*
 * Runs the SysEx sender's dialog and feeds a file or hex text to the output port chunk by chunk. A
 * send runs inside Button1Click and pumps events between chunks, so other handlers of this dialog
 * can run in the middle of it. FSending keeps a second send out, and Button1's enabled state
 * doubles as the stop signal: the loop goes on only while that button is disabled. While the
 * dialog is open its controls hold the values; FormClose copies them to the process-wide settings,
 * which the destructor then saves.
 */
#include "dialogs/SysexForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "controls/FileCtrl.h"
#include "core/MainServices.h"
#include "core/Reg2Ini.h"
#include "dialogs/NumberEdit.h"
#include "dialogs/SysExData.h"
#include "dialogs/SysExSettings.h"
#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/SysUtils.h"
#include "platform/windows/Messages.h"
#include "playback/cmpMidiOutput.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr const char* SysExFilter = "SysEx Files(*.syx)|*.syx";
constexpr const char* FolderProblem = " Problem reading Sysex folder ! ";

void SetRed(QLabel* label, const char* text) {
    label->setText(text);
    label->setStyleSheet("color: red");
}

} // namespace

TfrmSysexDialog::TfrmSysexDialog(TSysexHost& host, QWidget* parent) : QDialog(parent), FHost(host) {
    setupUi(this);
    setAcceptDrops(false); // from the first show on
    UpDown2->SetRange(0, 16384);
    UpDown2->SetPosition(512);
    UpDown2->Increment = 64;
    // Five characters are enough for 16384, and the three given to the delay edits below are
    // enough for 500.
    UpDown2->Edit->setMaxLength(5);
    UpDown1->SetRange(0, 500);
    UpDown1->SetPosition(20);
    UpDown3->SetRange(0, 500);
    UpDown3->SetPosition(40);
    for (TNumberEdit* e : {UpDown1, UpDown3}) {
        e->Increment = 5;
        e->Edit->setMaxLength(3);
    }

    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    // A file that cannot be read is said; the send has then not begun.
    auto send = [this](bool withSender) {
        try {
            Button1Click(withSender);
        } catch (const Exception& e) {
            FHost.DesktopServices().MessageBox(e.Message(), TBoxKind::Error);
        }
    };
    connect(Button1, &QPushButton::clicked, this, [send] { send(true); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    // Choosing a file during a send must not enable Button1, as that would end the send.
    FileListBox1->OnChange = [this](QWidget*) {
        if (!FileListBox1->SelectedFile().empty() && !FSending) Button1->setEnabled(true);
    };
    connect(FileListBox1, &QListWidget::itemDoubleClicked, this, [send] { send(false); });
    for (TNumberEdit* e : {UpDown1, UpDown2, UpDown3}) e->OnChange = [e] { CheckNumberEdit(*e, 1, e->Max); };

    // Events are pumped at least once, even for 0 ms, so a send without delays still hears its
    // buttons. The 1 ms sleep keeps the wait from spinning, and FStopping cuts it short.
    Pause = [this](uint32_t ms) {
        QElapsedTimer clock;
        clock.start();
        do {
            FHost.PumpEvents();
            if (clock.elapsed() < ms) QThread::msleep(1);
        } while (clock.elapsed() < ms && !FStopping);
    };

    // FormCreate.
    PointListAtFolder();
    // This must come before the controls are filled, because the lines below copy the variables it
    // sets.
    LoadCustomSysExSettings("");
    Edit2->setPlainText(QString::fromStdString(CustomSysExText));
    CheckBox1->setChecked(UseCustomSysExText);
    UpDown1->SetPosition(SysExDelay);
    UpDown2->SetPosition(SysExChunkSize);
    UpDown3->SetPosition(SysExLastDelay);
    FileListBox1->SetSelectedFile(SysExFile);
    // False leaves the caption alone: the load above has already set it when a file is the source.
    UpdateCustomResetItems(false);
    frmSysex = this;
}

TfrmSysexDialog::~TfrmSysexDialog() {
    // Only the registered dialog clears the pointer, so destroying another one leaves it valid.
    if (frmSysex == this) frmSysex = nullptr;
    if (FHost.SettingsSaveSkipped()) return;
    // What is saved are the variables, not the controls, so edits count only after FormClose. The
    // exception is reported here because it must not leave a destructor.
    try {
        SaveCustomSysExSettings("");
    } catch (const Exception& e) {
        FHost.DesktopServices().MessageBox(e.Message(), TBoxKind::Error);
    }
}

std::string TfrmSysexDialog::SysExFolder() const {
    return ProgramFolder + "Sysex";
}

void TfrmSysexDialog::PointListAtFolder() {
    try {
        FileListBox1->SetListedFolder(SysExFolder());
        FileListBox1->SetMask("*.syx");
        FileListBox1->SetShowGlyphs(true);
        Label1->setText("SysEx Folder");
        Label1->setStyleSheet({});
    } catch (const EInOutError&) {
        SetRed(Label1, FolderProblem);
    }
    Label1->adjustSize();
}

// An empty presetFile is the session's store: beside a settings file that could not be read, the
// file this session saves to.
void TfrmSysexDialog::LoadCustomSysExSettings(const std::string& presetFile) {
    // The braces fill TCustomSysExStore in field order: UseIni, PresetFile, Registry. A non-empty
    // IniStoreFile therefore selects that file even when IniStoreUsed is false.
    const bool lastDelayMissing =
        ReadCustomSysExSettings({FHost.IniStoreUsed(), presetFile.empty() ? FHost.IniStoreFile() : presetFile,
                                 &FHost.DesktopServices().RegistryStore()});
    if (lastDelayMissing && FHost.ResetPauseTag() == 1000) FHost.SetResetPauseTag(2000);
    if (!UseCustomSysExText) FHost.SetCustomSysExItemsCaption(SysExFileCaption(SysExFile));
}

void TfrmSysexDialog::SaveCustomSysExSettings(const std::string& presetFile) {
    WriteCustomSysExSettings({FHost.IniStoreUsed(), presetFile.empty() ? FHost.IniStoreFile() : presetFile,
                              &FHost.DesktopServices().RegistryStore()});
}

// The custom reset items can send when there is something to send.
void TfrmSysexDialog::UpdateCustomResetItems(bool setCaption) {
    const bool on =
        CheckBox1->isChecked() ? !Edit2->toPlainText().isEmpty() : !FileListBox1->SelectedFile().empty();
    FHost.EnableCustomSysExItems(on);
    if (setCaption)
        FHost.SetCustomSysExItemsCaption(CheckBox1->isChecked() ? "Custom SysEx"
                                                                : SysExFileCaption(SysExFile));
}

std::string TfrmSysexDialog::FileListBox1FileName() {
    return FileListBox1->FileName();
}

void TfrmSysexDialog::SetFileListBox1FileName(const std::string& fileName) {
    try {
        // A path the list cannot open leaves no file selected, and the caller gets no exception.
        FileListBox1->OpenFilePath(fileName);
    } catch (const EInOutError&) {
        FileListBox1->SetSelectedFile({});
    }
}

int TfrmSysexDialog::UpDown1Position() {
    return UpDown1->Position();
}

void TfrmSysexDialog::SetUpDown1Position(int ms) {
    UpDown1->SetPosition(ms);
}

int TfrmSysexDialog::UpDown3Position() {
    return UpDown3->Position();
}

void TfrmSysexDialog::SetUpDown3Position(int ms) {
    UpDown3->SetPosition(ms);
}

std::vector<uint8_t> TfrmSysexDialog::MemoBytes() const {
    // The memo's text in the 8-bit code page the bytes are written in.
    const QByteArray text = Edit2->toPlainText().toLatin1();
    return HexTextToBytes(std::string_view(text.constData(), size_t(text.size())));
}

void TfrmSysexDialog::Button1Click(bool withSender) {
    // A send already pumping the loop is not interrupted by a second one (a double click or a
    // drop during the first): the first would end silently when the second enabled "Send".
    if (FSending) return;
    // Without withSender (a double click or a dropped file) the list's file is sent even when the
    // check box selects the hex text.
    const bool hexText = withSender && CheckBox1->isChecked();
    if (withSender) {
        // Fewer than two characters cannot form a byte, so such a text ends quietly here. A longer
        // text of blanks only passes and gets the empty-buffer message in SendBuffer.
        if (hexText ? Edit2->toPlainText().size() <= 1 : FileListBox1->SelectedFile().empty()) return;
    }
    FSending = true;
    // SendBuffer's loop runs only while Button1 is disabled, so this must precede the call.
    Button1->setEnabled(false);
    Button2->setEnabled(true);
    TBusyScope busy;
    // A destructor does the cleanup so that it also runs when ReadSysExFile throws. Otherwise
    // FSending would stay set and block later sends.
    struct TEnd {
        TfrmSysexDialog& Form;
        ~TEnd() {
            Form.FSending = false;
            Form.FStopping = false;
            Form.Button1->setEnabled(true);
            Form.Button2->setEnabled(false);
        }
    } end{*this};
    // An empty name marks the hex text as the source, which selects the wording of SendBuffer's
    // message.
    const std::string file = hexText ? std::string() : FileListBox1->FileName();
    SendBuffer(hexText ? MemoBytes() : ReadSysExFile(file), file);
}

void TfrmSysexDialog::SendBuffer(const std::vector<uint8_t>& buffer, const std::string& file) {
    if (buffer.empty()) {
        // The hex text is in view; a file is named, as the song's own is sent unasked.
        FHost.DesktopServices().MessageBox(
            file.empty()
                ? "Error in SysEx message"
                : "Error in SysEx message: " + std::filesystem::path(file).filename().string() + " is empty",
            TBoxKind::Error);
        return;
    }
    // The progress bar counts in int, so range and value are both capped at INT32_MAX.
    ProgressBar1->setRange(0, int(std::min<size_t>(buffer.size(), INT32_MAX)));
    ProgressBar1->setValue(0);
    try {
        size_t consumed = 0;
        // The chunk size is read anew for each chunk, so a change made during the send applies to
        // the next one. With size 512 and no F0 after the first byte, 1000 bytes go out as 512 and
        // then 488; a six-byte message followed by another F0 goes out alone.
        while (!Button1->isEnabled() && consumed < buffer.size()) {
            const size_t length =
                SysExChunkLength(buffer.data(), buffer.size(), consumed, uint32_t(UpDown2->Position()));
            FHost.OutputPort().OutputSysex(buffer.data() + consumed, length, false, 0);
            consumed += length;
            FHost.ShowSentSysEx();
            ProgressBar1->setValue(int(std::min<size_t>(consumed, INT32_MAX)));
            // The loop runs with Busy set, so "Cancel" is heard and the transport stays still;
            // the pause itself does not count as busy.
            FHost.PumpEvents();
            // StopSending may have run inside PumpEvents; leaving here skips the pause between
            // chunks.
            if (FStopping) break;
            Busy = false;
            Pause(uint32_t(UpDown1->Position()));
            Busy = true;
        }
    } catch (const Exception&) {
        FHost.DesktopServices().MessageBox("Error in SysEx message", TBoxKind::Error);
        return;
    }
    // Only StopSending skips this last pause. After Button2Click the loop ends but the pause is
    // still waited for.
    if (!FStopping) Pause(uint32_t(UpDown3->Position()));
}

void TfrmSysexDialog::StopSending() {
    // Outside a send nothing would reset FStopping, and the next send would break off after its
    // first chunk.
    if (!FSending) return;
    FStopping = true;
    Button2Click();
}

// Enabling Button1 is what ends a running send: its loop tests the button before the next chunk. A
// pause under way is not shortened.
void TfrmSysexDialog::Button2Click() {
    Button1->setEnabled(true);
    Button2->setEnabled(false);
}

void TfrmSysexDialog::CheckBox1Click() {
    const bool on = CheckBox1->isChecked();
    for (QWidget* w :
         {static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Button3), static_cast<QWidget*>(Button4)})
        w->setEnabled(on);
    FileListBox1->setEnabled(!on);
    // The memo and list may switch during a send, but Button1 must keep its state, since it is the
    // loop's signal.
    if (FSending) return;
    if (on)
        Button1->setEnabled(true);
    else if (FileListBox1->SelectedFile().empty())
        Button1->setEnabled(false);
}

void TfrmSysexDialog::Button3Click() {
    TFileDialogOptions options;
    options.Title = "Save as Syx";
    options.Filter = SysExFilter;
    options.DefaultExt = "syx";
    options.InitialDir = SysExFolder();
    options.FileName = "Custom1";
    const std::string name = FHost.DesktopServices().SaveFileDialog(options);
    if (name.empty()) return;
    const std::vector<uint8_t> bytes = MemoBytes();
    try {
        WriteFileAtomically(name,
                            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const Exception&) {
        FHost.DesktopServices().MessageBox(
            "Error writing file. This problem is likely permission related.\r\nGive your user write "
            "permission to " +
                std::filesystem::path(name).parent_path().string(),
            TBoxKind::Error);
    }
    // The refresh is queued after a failed write too. With this as context, the timer is dropped
    // if the dialog is destroyed first.
    QTimer::singleShot(10, this, [this] { FileListBox1->Update(); });
}

void TfrmSysexDialog::Button4Click() {
    TFileDialogOptions options;
    options.Title = "Load Syx";
    options.Filter = SysExFilter;
    options.DefaultExt = "syx";
    options.InitialDir = SysExFolder();
    const std::vector<std::string> names = FHost.DesktopServices().OpenFileDialog(options);
    if (names.empty()) return;
    try {
        const std::vector<uint8_t> bytes = ReadSysExFile(names.front());
        // Only the first 65536 bytes reach the memo, so sending or saving a longer file from there
        // leaves out its tail.
        Edit2->setPlainText(QString::fromStdString(BytesToHexText(bytes.data(), bytes.size())));
    } catch (const ESysExFile& e) {
        FHost.DesktopServices().MessageBox(e.Message(), TBoxKind::Error);
    }
}

void TfrmSysexDialog::DropFile(const std::string& path) {
    // The full path is kept before the list moves to the dropped file's folder, so that the
    // earlier selection can be restored at the end.
    const std::string kept = FileListBox1->FileName();
    if (LowerExtension(path) == ".syx" && !FSending) {
        SetFileListBox1FileName(path);
        try {
            Button1Click(false);
        } catch (const Exception& e) {
            FHost.DesktopServices().MessageBox(e.Message(), TBoxKind::Error);
        }
        // The list must be back on its own folder before the kept path is selected again. This
        // also runs after a failed send, because the exception is caught above.
        PointListAtFolder();
    }
    if (!kept.empty()) SetFileListBox1FileName(kept);
}

void TfrmSysexDialog::FormShow() {
    PointListAtFolder();
    FileListBox1->Update();
    FileListBox1->SetSelectedFile(SysExFile);
    setAcceptDrops(true);
    // During a send Button1 stays as it is; enabling it would stop the loop. Otherwise a selected
    // file or the set check box is enough, and an empty memo is dealt with on sending.
    if (!FSending) Button1->setEnabled(!FileListBox1->SelectedFile().empty() || CheckBox1->isChecked());
    UpDown1->SetPosition(SysExDelay);
    UpDown2->SetPosition(SysExChunkSize);
    UpDown3->SetPosition(SysExLastDelay);
    ProgressBar1->setValue(0);
    for (QWidget* w :
         {static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Button3), static_cast<QWidget*>(Button4)})
        w->setEnabled(CheckBox1->isChecked());
    FileListBox1->setEnabled(!CheckBox1->isChecked());
}

void TfrmSysexDialog::FormClose() {
    SysExDelay = UpDown1->Position();
    SysExChunkSize = UpDown2->Position();
    SysExLastDelay = UpDown3->Position();
    CustomSysExText = Edit2->toPlainText().toStdString();
    UseCustomSysExText = CheckBox1->isChecked();
    // This comes before UpdateCustomResetItems, which builds the caption from the variable rather
    // than from the list.
    SysExFile = FileListBox1->SelectedFile();
    UpdateCustomResetItems(true);
}

void TfrmSysexDialog::ShowModalSender() {
    // exec blocks until the dialog closes. Its result is ignored, so values are taken over however
    // it was closed, Esc included.
    exec();
    FormClose();
}

void TfrmSysexDialog::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

// Closing (Esc included) cancels a send in progress; its loop ends after the current chunk.
void TfrmSysexDialog::done(int result) {
    if (FSending) Button2Click();
    QDialog::done(result);
}

void TfrmSysexDialog::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the drop only if the drag was accepted here. The kind of file is checked later,
    // in dropEvent and DropFile.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmSysexDialog::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first item of a drop is looked at; if it is not a local file, the whole drop is
    // ignored.
    if (urls.isEmpty() || !urls.front().isLocalFile()) return;
    event->acceptProposedAction();
    DropFile(urls.front().toLocalFile().toStdString());
}
