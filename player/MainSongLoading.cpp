// Song loading, the player's start and stop, and the order of songs; the transport buttons are
// in MainTransport.cpp.
#include <QStyle>
#include <QTreeWidgetItem>
#include <filesystem>

#include "core/MainUtilities.h"
#include "core/PlayerTexts.h"
#include "core/RecordingState.h"
#include "core/SongSequence.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "player/MainForm.h"
#include "player/StyleIcon.h"
#include "player/ui_MainForm.h"

namespace {

void SetLabelColor(QWidget* w, TColor color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, ColorToQColor(color));
    w->setPalette(p);
}

} // namespace

bool TOrvanelfmMain::OpenSong(const std::string& fileName, bool fastSysEx) {
    TBusyScope busy;
    FTransport.SysExAutoloaded = false;
    StopPlayer();
    ClearShownMidiText();
    FPlaylist.TitleTicks = 0; // the new title rests at its start first
    FreeSongSoundFonts();
    ui->MyTrackBar1->SetPosition(0);
    if (const std::string error = Engine.LoadSong(fileName, Engine.MOut1.PortId()); !error.empty()) {
        // Which file, and why: the playlist may hold many.
        ShowLoadFailure(std::filesystem::path(fileName).filename().string() + ": " + error);
        return false;
    }

    ShowSongFacts(fileName);
    if (Settings.Autoload) LoadSongSoundFont(fileName);
    ApplyDefaultPatches();
    ClearSoloMute();
    ResetSongControls();
    Engine.StartSongOutputs(Settings.EnableMultiPort1);

    if (Settings.Autoload) SendSongSysEx(fileName, fastSysEx);
    if (Settings.Shuffle1) MarkPlayed(ShuffleMarks, PlaylistPos);
    DebuggerSongLoaded();
    if (UseBassMidi != 0 && BassMidiLibHandle && BassStream != 0 && !VSTiActive) {
        for (DWORD channel : {25u, 41u, 57u}) BASS_MIDI_StreamEvent(BassStream, channel, MIDI_EVENT_DRUMS, 1);
        if (Settings.PreloadPatchesOnly) PreloadSongPatches();
    }
    UpdatePositionDisplay();
    return true;
}

// The item shows that it failed; the window does not keep the old song's facts.
void TOrvanelfmMain::ShowLoadFailure(const std::string& message) {
    if (QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(PlaylistPos - 1)) item->setText(2, "???");
    ui->stSongName->setText(QString::fromStdString(message));
    ui->typename_->clear();
    ui->Lmidimode->hide();
    ui->lblLoopDetected->hide();
    ui->dur2->SetTime(0);
    ui->MyTrackBar1->SetMax(0);
    FTransport.SongLengthMs = 0;
    setWindowTitle("Orvanel");
}

// The title, the song's type and synth mode, its length, and the position at its start.
void TOrvanelfmMain::ShowSongFacts(const std::string& fileName) {
    ShowSongTitle(SongTitleCaption(PlaylistPos, fileName));
    setWindowTitle(QString::fromStdString(ApplicationTitle(fileName)));
    ui->typename_->setText(QString::fromStdString(SongTypeText(Engine.MidiData1)));
    TSynthModeLabel mode = SynthModeLabel(Engine.MidiData1.SynthMode, Engine.MidiData1.PartSysEx);
    ui->Lmidimode->setText(QString::fromStdString(mode.Text));
    SetLabelColor(ui->Lmidimode, mode.Color);
    ui->Lmidimode->show();
    ui->lblLoopDetected->setVisible(Engine.MidiData1.HasLoop);

    MeasureSongLength();
    ui->MyTrackBar1->SetPosition(0);
    ui->PosDisplay1->SetBarBeatTick(0, 0, 0);
    ui->TimeDisplay->SetTime(0);
}

// Tempo (unless fixed), transposition and the scale start over with each song.
void TOrvanelfmMain::ResetSongControls() {
    if (!FixedTempo1) {
        ui->MyTrackBar2->SetPosition(100);
        Engine.Orvanel1.SetTimerResolution(1);
        Engine.Orvanel1.TempoPercent = 1.0;
    }
    ui->KeyTrackBar->SetPosition(0);
    Engine.Orvanel1.Transpose = 0;
    if (UseBassMidi != 0 && BassLibHandle && !NoteOff1 && BassStream != 0)
        BASS_ChannelFlags(BassStream, 0, BASS_MIDI_NOTEOFF1);
    Engine.Orvanel1.SetKeyMap(IdentityKeyMap);
    if (frmScale) frmScale->ResetToIdentity();
}

void TOrvanelfmMain::RunReset(TResetSender sender) {
    Engine.RunReset(sender);
}

void TOrvanelfmMain::StartPlayer() {
    // Never the sequencer on an unloaded song, nor once the player ends (a load the close cut
    // short returns to its caller's start).
    if (!Engine.MidiData1.Active() || Ending) return;
    FServices.KeepAwake(true);
    if (!Engine.StartPlayer(Settings.StartfromFirstNote)) return;
    // During a hand-off the taskbar hears of it once the hand-off is over.
    if (HandOffActive)
        PostMessage(Receiver.Handle(), WM_PLAYING_STATE, 0, 0);
    else
        PlayingStateMessage();
}

void TOrvanelfmMain::StartFailed(const std::string& message) {
    FServices.KeepAwake(false);
    FServices.MessageBox(message, TBoxKind::Error);
}

void TOrvanelfmMain::PlayerStarting() {
    if (Engine.Orvanel1.Position() == 0) ClearShownMidiText();
    // A batch starts each song's file; a file mode writes from here on.
    if (Settings.BatchFileRecordMode && FRecorder.BatchRecordingActive && !FRecorder.PerChannelPassRunning)
        PressRecord(true);
    if (Settings.BatchFileRecordMode && CurrentRecording.Running()) FRecorder.BatchRecordingActive = true;
    if (Settings.FileRecordMode && CurrentRecording.Running()) {
        ShowRecordLabel("Recording");
        CurrentRecording.SongRecordingStarted = true;
    }
}

// The taskbar's playing state: the play button's pause picture and tip, the progress, the overlay.
void TOrvanelfmMain::PlayingStateMessage() {
    if (!Engine.Orvanel1.Play()) return; // stopped meanwhile
    TTaskbarList& taskbar = FServices.TaskbarList();
    taskbar.ThumbBitmap = 8;
    taskbar.ThumbTip = "Pause";
    taskbar.Progress = TTaskbarList::Normal;
    taskbar.Overlay = "Playing";
}

void TOrvanelfmMain::StopPlayer() {
    FServices.KeepAwake(false);
    // A file mode's file ends with its song.
    if (Settings.FileRecordMode && CurrentRecording.SongRecordingStarted) PressRecord(false);
    if (Settings.BatchFileRecordMode) ShowRecordLabel(FRecorder.BatchRecordingActive ? "Waiting" : nullptr);
    if (!HandOffActive) {
        FServices.TaskbarList().ThumbBitmap = 1;
        FServices.TaskbarList().ThumbTip = "Play";
        FServices.TaskbarList().Progress = TTaskbarList::NoProgress;
    }
    const bool keepPitch = ui->SpeedButton5->isChecked();
    Engine.StopPlayer(keepPitch);
    if (Engine.MidiData1.Active() && !keepPitch) ui->Kbpitch->SetPosition(0);
    ui->Keys1->AllNotesOff(false);
}

void TOrvanelfmMain::btnNextSongClick() {
    if (Busy) return;
    if (SendsToNet()) SendNetAllNotesOff();
    SuspendRepeat([this] { NextSong(Settings.Shuffle1 ? TNextSender::Shuffle : TNextSender::Other); });
}

void TOrvanelfmMain::btnPrevSongClick() {
    if (Busy) return;
    if (SendsToNet()) SendNetAllNotesOff();
    SuspendRepeat([this] {
        PreviousSong();
        LoopStartTick = -1;
    });
}

// Neither repeat one nor a loop of the song keeps the user's command from moving on.
void TOrvanelfmMain::SuspendRepeat(const std::function<void()>& command) {
    const bool repeatOne = Settings.RepeatOne1;
    const int32_t loopsLeft = LoopsLeft;
    Settings.RepeatOne1 = false;
    Engine.Orvanel1.RepeatOne = false;
    LoopsLeft = 2147483647;
    command();
    Settings.RepeatOne1 = repeatOne;
    Engine.Orvanel1.RepeatOne = repeatOne;
    LoopsLeft = loopsLeft;
}

void TOrvanelfmMain::mnuPlayListPlayClick() {
    QTreeWidgetItem* selected = ui->lvPlaylist->currentItem();
    if (Busy || !selected) return;
    FTransport.CloseAtEnd = false;
    MarkCurrentItem(PlaylistPos - 1, ui->lvPlaylist->indexOfTopLevelItem(selected));
    PlaylistPos = ui->lvPlaylist->indexOfTopLevelItem(selected) + 1;
    std::error_code ec;
    if (std::filesystem::is_regular_file(PlaylistFile(PlaylistPos - 1), ec)) {
        if (OpenSong(PlaylistFile(PlaylistPos - 1))) StartPlayer();
    } else {
        NextSong(TNextSender::Other);
    }
}

void TOrvanelfmMain::NextSong(TNextSender sender) {
    if (sender != TNextSender::None && Engine.NextSequence()) {
        UpdatePositionDisplay();
        return;
    }
    TPlaylistOrder order{PlaylistPos, FirstMissingIndex, ShuffleMarks, History};
    auto exists = [this](int i) {
        std::error_code ec;
        return std::filesystem::is_regular_file(PlaylistFile(i), ec);
    };
    TSongStep step = NextSongStep(order, PlaylistCount(), sender, Settings.Shuffle1, Settings.RepeatAll1,
                                  exists, [this](int n) { return ShuffleRandom(n); });
    MarkCurrentItem(step.LosesImage, step.Item);
    switch (step.Action) {
    case TSongStep::Open: {
        bool loaded = OpenSong(PlaylistFile(step.Item), step.FastSysEx);
        if (AfterOpen(FirstMissingIndex, step.Item, loaded))
            PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, 0, AdvanceNext); // a broken file is skipped
        else if (loaded && step.Start && AutoPlayNow)
            StartPlayer();
        else if (loaded)
            UpdatePositionDisplay();
        break;
    }
    case TSongStep::Skip:
        PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, 0, AdvanceNext);
        break;
    case TSongStep::EndOfList:
        if (Settings.Pause1Tag == 0) {
            // The last notes die away before the stop.
            TBusyScope busy;
            UpdatePositionDisplay();
            PumpMessages(500);
        }
        btnStopClick(true);
        FirstMissingIndex = -1;
        NextSong(TNextSender::None);
        break;
    case TSongStep::Idle:
        EnterIdle();
        break;
    default:
        break;
    }
}

// The current item shows the play image and is scrolled into view.
void TOrvanelfmMain::MarkCurrentItem(int losesImage, int item) {
    if (QTreeWidgetItem* old = ui->lvPlaylist->topLevelItem(losesImage)) old->setIcon(0, QIcon());
    QTreeWidgetItem* current = ui->lvPlaylist->topLevelItem(item);
    if (!current) return;
    current->setIcon(0, StyleIcon(style(), QStyle::SP_MediaPlay));
    ui->lvPlaylist->setCurrentItem(current);
    ui->lvPlaylist->scrollToItem(current);
}

void TOrvanelfmMain::EnterIdle() {
    StopPlayer();
    if (QTreeWidgetItem* current = ui->lvPlaylist->topLevelItem(PlaylistPos - 1))
        current->setIcon(0, QIcon());
    Engine.CloseSong();
    ui->stSongName->setText("Idle");
    ui->lblLoopDetected->hide();
    setWindowTitle("Orvanel");
    ui->typename_->clear();
    ui->Lmidimode->hide();
    ui->dur2->SetTime(0);
    FTransport.SongLengthMs = 0;
    ui->MyTrackBar1->SetMax(0);
    ui->MyTrackBar1->SetPosition(0);
    ui->TimeDisplay->SetTime(0);
    ui->PosDisplay1->SetBarBeatTick(0, 0, 0);
    RunReset(TResetSender::Form); // the idle state: a full reset
    ui->Tempotext->setText("120.00 BPM");
    ui->Timesigtext->setText("4/4");
    if (FTransport.CloseAtEnd)
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
}

void TOrvanelfmMain::WMSongEnded() {
    // The message of a stop that a start (the next song's) has overtaken changes nothing, nor
    // does the stop of a reset, which resumes the song itself.
    if (Engine.Orvanel1.Play() || (ResetRunning && !Engine.Orvanel1.GetFinished())) return;
    Orvanel1Stop(); // the control updates of a stop on the timer thread, before the advance
    if (!Engine.MidiData1.Active() || !Engine.Orvanel1.GetFinished()) return; // a stop of the user's
    if (AdvanceAtOnce(Settings.Pause1Tag, Settings.RepeatOne1)) {
        WMAdvanceSong(0, 10);
        return;
    }
    UpdatePositionDisplay();
    FTransport.PauseTimer.setInterval(Settings.Pause1Tag);
    FTransport.PauseTimer.start();
}

void TOrvanelfmMain::PauseTimerTimer() {
    if (Busy) { // not inside a load that pumps the message loop: again once it is done
        FTransport.PauseTimer.start(50);
        return;
    }
    // A start or a load since the song end keeps its song.
    if (Engine.SongFinished()) WMAdvanceSong(0, 10);
}

void TOrvanelfmMain::WMAdvanceSong(WPARAM wParam, LPARAM lParam) {
    if (Busy) { // not inside a load that pumps the message loop: again once it is done
        QTimer::singleShot(50, this, [this, wParam, lParam] { WMAdvanceSong(wParam, lParam); });
        return;
    }
    FTransport.PauseTimer.stop();
    if (RunPerChannelPass()) return;
    ClearShownMidiText();
    switch (AdvanceKind(wParam, lParam, Settings.RepeatOne1, Engine.MidiData1.Active())) {
    case TAdvance::RepeatOne:
        // Not reloaded: the user's tempo, transpose, solo and patches stay; the counts start anew.
        Engine.RepeatSong();
        UpdatePositionDisplay();
        if (AutoPlayNow) StartPlayer();
        break;
    case TAdvance::StartUpPlay:
        NextSong(TNextSender::PlayButton);
        AutoPlayNow = AutoPlaySetting;
        break;
    case TAdvance::NextShuffle:
        NextSong(TNextSender::Shuffle);
        break;
    case TAdvance::Previous:
        PreviousSong();
        break;
    default:
        NextSong(TNextSender::Other);
        break;
    }
}

void TOrvanelfmMain::PreviousSong() {
    if (Engine.PreviousSequence()) {
        UpdatePositionDisplay();
        return;
    }
    if (ui->stSongName->text() == "Idle") return;
    TPlaylistOrder order{PlaylistPos, FirstMissingIndex, ShuffleMarks, History};
    auto exists = [this](int i) {
        std::error_code ec;
        return std::filesystem::is_regular_file(PlaylistFile(i), ec);
    };
    TSongStep step = PreviousSongStep(order, PlaylistCount(), Settings.Shuffle1, exists);
    MarkCurrentItem(step.LosesImage, step.Item);
    switch (step.Action) {
    case TSongStep::Open: {
        bool loaded = OpenSong(PlaylistFile(step.Item));
        if (AfterOpen(FirstMissingIndex, step.Item, loaded))
            PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, AdvanceBack, -1);
        else if (loaded && AutoPlayNow)
            StartPlayer();
        break;
    }
    case TSongStep::Skip:
        PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, AdvanceBack, -1);
        break;
    case TSongStep::Rewind:
        if (!Engine.MidiData1.Active()) break;
        Engine.Orvanel1.Rewind();
        ui->MyTrackBar1->SetPosition(0);
        UpdatePositionDisplay();
        if (AutoPlayNow) StartPlayer();
        break;
    default:
        break;
    }
}

// The song lengths change with the option: the current song and the playlist are measured anew.
void TOrvanelfmMain::IgnoreEndofTrack1Click() {
    Settings.IgnoreEndofTrack1 = !Settings.IgnoreEndofTrack1;
    IgnoreEndofTrack = Settings.IgnoreEndofTrack1;
    // Results of the old lengths not yet taken would count into the new total.
    if (FPlaylist.DurationThread) FPlaylist.DurationThread->TakeResults();
    FPlaylist.TotalDuration = 0;
    btnStopClick(true);
    if (PlaylistPos >= 1 && PlaylistPos <= PlaylistCount()) OpenSong(PlaylistFile(PlaylistPos - 1));
    RescanDurations(true);
}
