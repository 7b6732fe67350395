// Song loading, the player's start and stop, and the order of songs; the transport buttons are
// in MainTransport.cpp.
#include <QStyle>
#include <QTreeWidgetItem>
#include <filesystem>

#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "player/MainForm.h"
#include "player/MainUtilities.h"
#include "player/PlayerTexts.h"
#include "player/RecordingState.h"
#include "player/SongSequence.h"
#include "player/ui_MainForm.h"

namespace {

bool UsesPorts(const TMidiData& song) {
    return song.HighestPort >= 1 && song.HighestPort <= 3;
}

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
    Orvanel1.ClearTextSlots();
    ClearShownMidiText();
    ResetLoopState();
    FPlaylist.TitleTicks = 0; // the new title rests at its start first
    FreeSongSoundFonts();
    TrackOutputs1.SetActive(false);
    MidiData1.SetActive(false);
    ui->MyTrackBar1->SetPosition(0);
    MidiData1.SetFileName(fileName);
    try {
        MidiData1.SetActive(true);
    } catch (const Exception& e) {
        ShowLoadFailure(e.Message());
        return false;
    }
    Orvanel1.ResumeTick = -1;
    TrackOutputs1.SetDefaultOutputPort(Settings.OutputPort);
    TrackOutputs1.SetMidiData(&MidiData1);
    Orvanel1.SetTrackOutputs(&TrackOutputs1);

    ShowSongFacts(fileName);
    if (Settings.CheckBox1) LoadSongSoundFont(fileName);
    ApplyDefaultPatches();
    ClearSoloMute();
    ResetSongControls();
    StartSongOutputs();

    if (Settings.CheckBox1) SendSongSysEx(fileName, fastSysEx);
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
    MidiData1.SetActive(false);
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
    ui->typename_->setText(QString::fromStdString(SongTypeText(MidiData1)));
    TSynthModeLabel mode = SynthModeLabel(MidiData1.SynthMode, MidiData1.PartSysEx);
    ui->Lmidimode->setText(QString::fromStdString(mode.Text));
    SetLabelColor(ui->Lmidimode, mode.Color);
    ui->Lmidimode->show();
    ui->lblLoopDetected->setVisible(MidiData1.HasLoop);

    MeasureSongLength();
    ui->MyTrackBar1->SetPosition(0);
    ui->PosDisplay1->SetBarBeatTick(0, 0, 0);
    ui->TimeDisplay->SetTime(0);
}

// Tempo (unless fixed), transposition and the scale start over with each song.
void TOrvanelfmMain::ResetSongControls() {
    if (!FixedTempo1) {
        ui->MyTrackBar2->SetPosition(100);
        Orvanel1.SetTimerResolution(1);
        Orvanel1.TempoPercent = 1.0;
    }
    ui->KeyTrackBar->SetPosition(0);
    Orvanel1.Transpose = 0;
    if (UseBassMidi != 0 && BassLibHandle && !NoteOff1 && BassStream != 0)
        BASS_ChannelFlags(BassStream, 0, BASS_MIDI_NOTEOFF1);
    Orvanel1.SetKeyMap(IdentityKeyMap);
    if (frmScale) frmScale->ResetToIdentity();
}

// The loader's reset, which still reaches every port the last song used, then the song's outputs.
void TOrvanelfmMain::StartSongOutputs() {
    if (!MultiPortActive) MultiPortActive = UsesPorts(MidiData1) && Settings.EnableMultiPort1;
    RunReset(TResetSender::Loader);
    try {
        TrackOutputs1.SetActive(true);
    } catch (const Exception&) {
        // Not half a set of outputs that would play in silence: StartPlayer tries again and says why.
        TrackOutputs1.SetActive(false);
    }
    Orvanel1.ReloadMidiData(true);
    MultiPortActive = UsesPorts(MidiData1) && Settings.EnableMultiPort1;
}

bool TOrvanelfmMain::OutputIsMidiPort() const {
    return UseBassMidi == 0 && !VSTiActive;
}

void TOrvanelfmMain::RunReset(TResetSender sender) {
    ++ResetCount;
    sbresetClick(sender);
}

void TOrvanelfmMain::StartPlayer() {
    if (!MidiData1.Active()) return; // never the sequencer on an unloaded song
    FServices.KeepAwake(true);
    if (SendRTStartStop && OutputIsMidiPort()) {
        // Continue only where the last stop or pause left the song.
        const int32_t position = Orvanel1.Position();
        uint8_t message[3] = {uint8_t(position == FTransport.StopPosition && position != 0 ? 0xFB : 0xFA), 0,
                              0};
        MOut1.OutputMidiEvent(message, 0);
    }
    if (!TrackOutputs1.Active()) {
        try {
            TrackOutputs1.SetActive(true);
        } catch (const Exception& e) {
            // A song that cannot reach its output does not play silently.
            TrackOutputs1.SetActive(false);
            FServices.KeepAwake(false);
            FServices.MessageBox(e.Message(), TBoxKind::Error);
            return;
        }
    }
    if (Orvanel1.GetFinished()) Orvanel1.Rewind(); // a start after the song's end plays it again
    if (Orvanel1.Position() == 0) ClearShownMidiText();
    // A batch starts each song's file; a file mode writes from here on.
    if (Settings.BatchFileRecordMode && FRecorder.BatchRecordingActive && !FRecorder.PerChannelPassRunning)
        PressRecord(true);
    if (Settings.BatchFileRecordMode && CurrentRecording.Running()) FRecorder.BatchRecordingActive = true;
    if (Settings.FileRecordMode && CurrentRecording.Running()) {
        ShowRecordLabel("Recording");
        CurrentRecording.SongRecordingStarted = true;
    }
    Orvanel1.SetPlay(true);
    if (Orvanel1.Position() == 0) JumpToFirstNote();
    // During a hand-off the taskbar hears of it once the hand-off is over.
    if (HandOffActive)
        PostMessage(Receiver.Handle(), WM_PLAYING_STATE, 0, 0);
    else
        PlayingStateMessage();
    Orvanel1Play();
}

// The taskbar's playing state: the play button's pause picture and tip, the progress, the overlay.
void TOrvanelfmMain::PlayingStateMessage() {
    if (!Orvanel1.Play()) return; // stopped meanwhile
    TTaskbarList& taskbar = FServices.TaskbarList();
    taskbar.ThumbBitmap = 8;
    taskbar.ThumbTip = "Pause";
    taskbar.Progress = TTaskbarList::Normal;
    taskbar.Overlay = "Playing";
}

// "Play from First Note": a quarter before the first note, unless a track after the first two
// sets the synth mode, which the jump would pass over.
void TOrvanelfmMain::JumpToFirstNote() {
    if (!Settings.Firstnote1 || MidiData1.MultiPort) return;
    int32_t first = FTransport.PositionProbe.GetFirstNotePosition();
    if (first <= 0) return;
    // The seek chases the SysEx before the first note; ChaseSysEx is back however it ends.
    struct TChase {
        bool Was = ChaseSysEx.exchange(true);
        ~TChase() { ChaseSysEx = Was; }
    } chase;
    FTransport.PositionProbe.SetPosition(first);
    Orvanel1.SetPosition(first);
}

void TOrvanelfmMain::StopPlayer() {
    // The sequencer's stop event comes only from a sequencer that ran.
    const bool running = Orvanel1.Play() || Orvanel1.Paused() || Orvanel1.FastForward();
    FServices.KeepAwake(false);
    // A file mode's file ends with its song.
    if (Settings.FileRecordMode && CurrentRecording.SongRecordingStarted) PressRecord(false);
    if (Settings.BatchFileRecordMode) ShowRecordLabel(FRecorder.BatchRecordingActive ? "Waiting" : nullptr);
    if (SendRTStartStop && OutputIsMidiPort()) {
        uint8_t message[3] = {0xFC, 0, 0};
        MOut1.OutputMidiEvent(message, 0);
    }
    Orvanel1.Stop();
    if (!HandOffActive) {
        FServices.TaskbarList().ThumbBitmap = 1;
        FServices.TaskbarList().ThumbTip = "Play";
        FServices.TaskbarList().Progress = TTaskbarList::NoProgress;
    }
    if (running) Orvanel1Stop();
    if (MidiData1.Active() && !ui->SpeedButton5->isChecked()) {
        ui->Kbpitch->SetPosition(0);
        for (TChannelState& channel : Orvanel1.Channels) channel.PitchBend = 8192;
    }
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
    Orvanel1.RepeatOne = false;
    LoopsLeft = 2147483647;
    command();
    Settings.RepeatOne1 = repeatOne;
    Orvanel1.RepeatOne = repeatOne;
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
    if (sender != TNextSender::None && MidiData1.Active()) {
        if (auto tick = NextSequenceTick(MidiData1, Orvanel1.Position())) {
            Orvanel1.SetPosition(*tick);
            UpdatePositionDisplay();
            return;
        }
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
            PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, 0, 0); // a broken file is skipped
        else if (loaded && step.Start && AutoPlayNow)
            StartPlayer();
        else if (loaded)
            UpdatePositionDisplay();
        break;
    }
    case TSongStep::Skip:
        PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, 0, 0);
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
    current->setIcon(0, style()->standardIcon(QStyle::SP_MediaPlay));
    ui->lvPlaylist->setCurrentItem(current);
    ui->lvPlaylist->scrollToItem(current);
}

void TOrvanelfmMain::EnterIdle() {
    StopPlayer();
    if (QTreeWidgetItem* current = ui->lvPlaylist->topLevelItem(PlaylistPos - 1))
        current->setIcon(0, QIcon());
    TrackOutputs1.SetActive(false);
    MidiData1.SetActive(false);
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
    if (Orvanel1.Play() || (ResetRunning && !Orvanel1.GetFinished())) return;
    Orvanel1Stop(); // the control updates of a stop on the timer thread, before the advance
    if (!MidiData1.Active() || !Orvanel1.GetFinished()) return; // a stop of the user's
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
    if (MidiData1.Active() && Orvanel1.GetFinished()) WMAdvanceSong(0, 10);
}

void TOrvanelfmMain::WMAdvanceSong(WPARAM wParam, LPARAM lParam) {
    if (Busy) { // not inside a load that pumps the message loop: again once it is done
        QTimer::singleShot(50, this, [this, wParam, lParam] { WMAdvanceSong(wParam, lParam); });
        return;
    }
    FTransport.PauseTimer.stop();
    if (RunPerChannelPass()) return;
    ClearShownMidiText();
    switch (AdvanceKind(wParam, lParam, Settings.RepeatOne1, MidiData1.Active())) {
    case TAdvance::RepeatOne:
        // Not reloaded: the user's tempo, transpose, solo and patches stay; the counts start anew.
        Orvanel1.Rewind();
        ClearNoteCounts();
        ActiveNotes = 0;
        Orvanel1.ResumeTick = -1;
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
    if (MidiData1.Active()) {
        if (auto tick = PreviousSequenceTick(MidiData1, Orvanel1.Position())) {
            Orvanel1.SetPosition(*tick);
            UpdatePositionDisplay();
            return;
        }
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
            PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, WPARAM(-1), -1);
        else if (loaded && AutoPlayNow)
            StartPlayer();
        break;
    }
    case TSongStep::Skip:
        PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, WPARAM(-1), -1);
        break;
    case TSongStep::Rewind:
        if (!MidiData1.Active()) break;
        Orvanel1.Rewind();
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
