// Recording to a file: the Record button, the record modes and their hooks in the player's start
// and stop, the per-channel passes after a song, the sound card's deliveries and the write error.
// The write error acts once a recording, and only while one runs. Batch continuations and per-
// channel passes take a free name (" (2)", ...). A chain of per-channel passes ends, however it
// ends, by giving MuteAttenuate back and releasing the solo it set. While a recording runs a logind
// "sleep" inhibitor is held beside the song's "idle" one.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <cstring>
#include <filesystem>

#include "core/RecordingRules.h"
#include "core/RecordingState.h"
#include "playback/Dynamic_Bass.h"
#include "playback/unitBassOutput.h"
#include "player/AcmSavedialog.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

const char* const GapText = " could not take all the sound in time: the recording has a gap.";

// The system's reason after the words, as a file that cannot be created says it.
std::string WriteErrorText(const std::string& fileName, int error) {
    return "No more data can be written to " + std::filesystem::path(fileName).filename().string() +
           ". Recording is stopped. " + std::strerror(error);
}

std::string SourceLostText(const std::string& fileName) {
    return "The sound card's input has gone away. Recording is stopped; " +
           std::filesystem::path(fileName).filename().string() + " holds what was recorded until then.";
}

// The samples as the source hands them over: 16-bit PCM, or 32-bit float, stereo.
WAVEFORMATEX SourceFormatOf(bool floatSamples) {
    uint32_t rate = uint32_t(DsRecFreq);
    if (UseBassMidi != 0 && !RouterVSTiLoaded && BassStream != 0 && BassLibHandle) {
        BASS_CHANNELINFO info{};
        if (BASS_ChannelGetInfo(BassStream, &info) && info.freq != 0) rate = info.freq;
    }
    WAVEFORMATEX format{};
    MakeWaveFormat(format, rate, floatSamples ? 32 : 16, 2);
    return format;
}

} // namespace

// The recording save dialog and the record mode menu.
void TOrvanelfmMain::CreateRecorder() {
    VuMetersOn = true;
    CurrentRecording.FileRecordMode = Settings.FileRecordMode;
    Ui::TOrvanelfmMain& u = *ui;
    u.SpeedButton14->setEnabled(true);
    for (QAction* a : u.grpRecordMode->actions()) {
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this, a] { FileMode1Click(a); });
    }
    connect(u.PerChannelRecord1, &QAction::triggered, this, [this] { PerChannelRecord1Click(); });
    connect(u.PmRecord, &QMenu::aboutToShow, this, [this] { PmRecordPopup(); });
    connect(u.SpeedButton14, &QToolButton::clicked, this,
            [this] { SpeedButton14Click(TRecordSender::Button); });
}

// A file dialog costs a start a good part of its time: it is made when the first recording asks.
TAcmSavedialog& TOrvanelfmMain::RecordSaveDialog() {
    if (!FRecorder.RecordSaveDialog) {
        FRecorder.RecordSaveDialog = std::make_unique<TAcmSavedialog>(CurrentRecording, FServices, this);
        if (RunningOnWine) FRecorder.RecordSaveDialog->button1->setEnabled(false);
    }
    return *FRecorder.RecordSaveDialog;
}

void TOrvanelfmMain::FileMode1Click(QAction* sender) {
    const TRecordMode mode = RecordModeOfTag(sender->property("Tag").toInt());
    Settings.FileRecordMode = mode.FileRecordMode;
    Settings.BatchFileRecordMode = mode.BatchFileRecordMode;
    CurrentRecording.FileRecordMode = mode.FileRecordMode;
    sender->setChecked(true);
}

void TOrvanelfmMain::PmRecordPopup() {
    Ui::TOrvanelfmMain& u = *ui;
    const int tag = RecordModeTag({Settings.FileRecordMode, Settings.BatchFileRecordMode});
    for (QAction* a : u.grpRecordMode->actions())
        if (a->property("Tag").toInt() == tag) a->setChecked(true);
    u.PerChannelRecord1->setEnabled(!u.SessionMode1->isChecked());
}

void TOrvanelfmMain::PerChannelRecord1Click() {
    Settings.PerChannelRecordMode = ui->PerChannelRecord1->isChecked();
}

void TOrvanelfmMain::ShowRecordLabel(const char* text) {
    if (text) ui->Label14->setText(text);
    ui->Label14->setVisible(text != nullptr);
}

void TOrvanelfmMain::PressRecord(bool down) {
    ui->SpeedButton14->setChecked(down);
    SpeedButton14Click(TRecordSender::Form);
}

void TOrvanelfmMain::SpeedButton14Click(TRecordSender sender) {
    TAcmSavedialog& dialog = RecordSaveDialog();
    if (!ui->SpeedButton14->isChecked()) {
        const std::string fileName = CurrentRecording.FileName();
        const bool wasRunning = CurrentRecording.Running();
        const bool complete = CurrentRecording.Stop();
        FServices.KeepRecordingAwake(false);
        ShowRecordLabel(nullptr);
        CurrentRecording.SongRecordingStarted = false;
        if (sender == TRecordSender::Button) {
            FRecorder.BatchRecordingActive = false;
            EndPerChannelChain();
        }
        // A file that could not be finished is not passed off as a recording.
        if (wasRunning && !complete && sender != TRecordSender::WriteError)
            FServices.MessageBox(WriteErrorText(fileName, CurrentRecording.WriteError()), TBoxKind::Warning);
        return;
    }
    if (CurrentRecording.Running()) return; // already recording
    const bool fileMode = Settings.FileRecordMode;
    // These go on without the dialog, in the folder and format chosen for the first file.
    const bool continuation =
        (Settings.BatchFileRecordMode && FRecorder.BatchRecordingActive) || FRecorder.PerChannelPassRunning;
    if (Engine.MidiData1.Active() && fileMode && !FRecorder.PerChannelPassRunning)
        dialog.SetFileName(SongRecordingName(dialog.FileName(), Engine.MidiData1.FileName()));
    if (!ExtractFileExt(dialog.FileName()).empty() && dialog.FilterIndex() == 1)
        dialog.SetFileName(ChangeFileExt(dialog.FileName(), ".wav"));
    // The source as it is now, at every start: a continuation too meets the engine as the device
    // settings left it.
    CurrentRecording.SourceFormat = SourceFormatOf(false);
    if (!dialog.FormatChosen) {
        CurrentRecording.RecordFormat.assign(CurrentRecording.MaxCodecFormatSize, 0);
        std::memcpy(CurrentRecording.RecordFormat.data(), &CurrentRecording.SourceFormat,
                    sizeof(WAVEFORMATEX));
        ACMFORMATCHOOSE& chooser = CurrentRecording.CodecFormatChooser;
        chooser.pszTitle = "Orvanel - Select output format";
        chooser.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
        chooser.fdwEnum = ACM_FORMATENUMF_CONVERT;
    }
    if (!continuation && !dialog.Execute()) {
        ui->SpeedButton14->setChecked(false);
        return;
    }
    if (!RecordSourceDeliversFloat()) Enable32bitRec = false;
    const bool floatRecording = Enable32bitRec;
    std::vector<uint8_t> fileFormat = CurrentRecording.RecordFormat;
    if (floatRecording) {
        CurrentRecording.SourceFormat = SourceFormatOf(true);
        dialog.SetFileName(ChangeFileExt(dialog.FileName(), ".wav"));
        dialog.FormatChosen = false;
        dialog.SetFilterIndex(1);
        fileFormat.assign(sizeof(WAVEFORMATEX), 0);
        std::memcpy(fileFormat.data(), &CurrentRecording.SourceFormat, sizeof(WAVEFORMATEX));
        if (UseBassMidi == 0 || RouterVSTiLoaded) CurrentRecording.RecordFormat = fileFormat;
    } else {
        const bool mp3 = CurrentRecording.RecordFormatIsMp3();
        dialog.SetFilterIndex(mp3 ? 2 : 1);
        dialog.SetFileName(ChangeFileExt(dialog.FileName(), mp3 ? ".mp3" : ".wav"));
    }
    // Only the dialog asks before a file is replaced: the files it does not show take free names.
    if (continuation) dialog.SetFileName(FreeFileName(dialog.FileName()));
    CurrentRecording.FileRecordMode = fileMode;
    const std::string failure = CurrentRecording.Start(dialog.FileName(), fileFormat, floatRecording);
    if (!failure.empty()) {
        ui->SpeedButton14->setChecked(false);
        FRecorder.BatchRecordingActive = false;
        FServices.MessageBox(failure, TBoxKind::Error);
        return;
    }
    FServices.KeepRecordingAwake(true);
    ShowRecordLabel(fileMode ? "Waiting" : "Recording");
}

void TOrvanelfmMain::WMRecordWriteError(WPARAM wParam) {
    const bool lost = wParam == RecordSourceLost;
    if (lost) {
        // The capture delivers nothing more: the meters follow the notes again.
        if (CaptureStream) CaptureStream->Stop();
        EngineServices.SetReplVUtimerEnabled(true);
    }
    // Several blocks may fail before the recording stops: only the first notice acts.
    if (!CurrentRecording.Running()) return;
    const std::string fileName = CurrentRecording.FileName();
    if (wParam == RecordGapNotice) {
        FServices.MessageBox(std::filesystem::path(fileName).filename().string() + GapText,
                             TBoxKind::Warning);
        return;
    }
    if (wParam != RecordWriteFailed && !lost) return;
    ui->SpeedButton14->setChecked(false);
    // A file that a lost input leaves unfinished is said by the stop itself.
    SpeedButton14Click(lost ? TRecordSender::Form : TRecordSender::WriteError);
    FRecorder.BatchRecordingActive = false;
    EndPerChannelChain();
    FServices.MessageBox(lost ? SourceLostText(fileName)
                              : WriteErrorText(fileName, CurrentRecording.WriteError()),
                         TBoxKind::Warning);
}

bool TOrvanelfmMain::RunPerChannelPass() {
    if (!Settings.PerChannelRecordMode ||
        !(CurrentRecording.SongRecordingStarted || FRecorder.BatchRecordingActive) ||
        FRecorder.PerChannelIndex >= 15 || !Engine.MidiData1.Active()) {
        EndPerChannelChain();
        return false;
    }
    StopPlayer();
    Engine.Orvanel1.Rewind();
    if (FRecorder.PerChannelIndex == -1) {
        FRecorder.PerChannelBaseName = RecordSaveDialog().FileName();
        FRecorder.SavedMuteAttenuate = MuteAttenuate;
        MuteAttenuate = false;
    }
    auto hasNotes = [this](int ch) { return Engine.MidiData1.ChannelFirstPatches[size_t(ch)].Notes != 0xFF; };
    do ++FRecorder.PerChannelIndex;
    while (!hasNotes(FRecorder.PerChannelIndex) && FRecorder.PerChannelIndex < 15);
    if (!hasNotes(FRecorder.PerChannelIndex)) {
        EndPerChannelChain();
        return false;
    }
    FRecorder.PerChannelPassRunning = true;
    RecordSaveDialog().SetFileName(
        PerChannelFileName(FRecorder.PerChannelBaseName, FRecorder.PerChannelIndex + 1));
    ClearSoloMute();
    ui->udChannel->SetPosition(FRecorder.PerChannelIndex + 1);
    ui->sbsolo->setChecked(true);
    sbsoloClick();
    PressRecord(true);
    if (!CurrentRecording.Running()) { // said already; the song goes on as it would without passes
        EndPerChannelChain();
        return false;
    }
    StartPlayer();
    return true;
}

void TOrvanelfmMain::EndPerChannelChain() {
    const bool ran = FRecorder.PerChannelIndex != -1 || FRecorder.PerChannelPassRunning;
    FRecorder.PerChannelIndex = -1;
    FRecorder.PerChannelPassRunning = false;
    if (!ran) return;
    MuteAttenuate = FRecorder.SavedMuteAttenuate;
    ClearSoloMute(); // the last pass's solo would silence the songs after it
}

void TOrvanelfmMain::CaptureBufferFilled(const void* buffer, uint32_t length) {
    if (ChannelBarsShown.load(std::memory_order_relaxed))
        for (size_t ch = 0; ch < 16; ++ch) {
            const uint8_t v = ChannelVelocity[ch].load(std::memory_order_relaxed);
            const bool sounding = ChannelNoteCount[ch].load(std::memory_order_relaxed) != 0;
            const uint8_t step = v > (sounding ? 17 : 3) ? 3 : v > (sounding ? 15 : 1) ? 1 : 0;
            ChannelVelocity[ch].store(uint8_t(v - step), std::memory_order_relaxed);
        }
    if (length == 0) return;
    const uint16_t bits = uint16_t(DsRecBps);
    if (VuMetersOn.load(std::memory_order_relaxed) && (bits == 16 || bits == 32)) {
        // With no balance the measures only read the samples.
        void* samples = const_cast<void*>(buffer);
        const TLevels levels = bits == 16 ? MeasurePeaks16(static_cast<int16_t*>(samples), length, 0)
                                          : MeasurePeaksFloat(static_cast<float*>(samples), length, 0);
        PostMessage(MainWindowHandle.load(), WM_VU_LEVELS, 999,
                    LPARAM(levels.Left) << 16 | LPARAM(levels.Right & 0xFFFF));
    }
    if (UseBassMidi != 0 && !RouterVSTiLoaded) return; // the engine's own sound is recorded
    CurrentRecording.RecordCaptureBlock(buffer, length, bits);
}
