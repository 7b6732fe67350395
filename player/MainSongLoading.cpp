// Song loading, the player's start and stop, and the order of songs.
#include <QTreeWidgetItem>
#include <filesystem>

#include "player/MainForm.h"
#include "player/PlayerTexts.h"
#include "player/SongSequence.h"
#include "player/ui_MainForm.h"

bool TOrvanelfmMain::OpenSong(const std::string& fileName) {
    // Busy gets back the value it had, whatever way the load ends.
    struct TBusy {
        bool Was = Busy.exchange(true);
        ~TBusy() { Busy = Was; }
    } busy;
    StopPlayer();
    TrackOutputs1.SetActive(false);
    MidiData1.SetActive(false);
    MidiData1.SetFileName(fileName);
    try {
        MidiData1.SetActive(true);
    } catch (const Exception& e) {
        // The item shows that it failed; the window does not keep the old song's facts.
        MidiData1.SetActive(false);
        if (QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(PlaylistPos - 1)) item->setText(2, "???");
        ui->stSongName->setText(QString::fromStdString(e.Message()));
        ui->typename_->clear();
        ui->dur2->SetTime(0);
        return false;
    }
    TrackOutputs1.SetDefaultOutputPort(Settings.OutputPort);
    TrackOutputs1.SetMidiData(&MidiData1);
    Orvanel1.SetTrackOutputs(&TrackOutputs1);
    PositionProbe.SetMidiData(&MidiData1);
    PositionProbe.GotoEnd();
    SongLengthMs = uint32_t(std::max(0.0, PositionProbe.Time));
    ui->dur2->SetTime(SongLengthMs);
    ui->MyTrackBar1->SetMax(int(SongLengthMs));
    ui->MyTrackBar1->SetPosition(0);
    ui->stSongName->setText(QString::fromStdString(SongTitleCaption(PlaylistPos, fileName)));
    ui->typename_->setText(QString::fromStdString(SongTypeText(MidiData1)));
    setWindowTitle(QString::fromStdString(ApplicationTitle(fileName)));
    UpdatePositionDisplay();
    return true;
}

void TOrvanelfmMain::StartPlayer() {
    if (!MidiData1.Active()) return; // never the sequencer on an unloaded song
    TrackOutputs1.SetActive(true);
    Orvanel1.SetPlay(true);
    FRefresh.start();
    ui->btnPlay->setChecked(true);
    ui->btnStop->setChecked(false);
}

void TOrvanelfmMain::StopPlayer() {
    Orvanel1.Stop();
    FRefresh.stop();
    ui->btnPlay->setChecked(false);
    ui->btnStop->setChecked(true);
}

void TOrvanelfmMain::UpdatePositionDisplay() {
    if (!MidiData1.Active()) return;
    ui->TimeDisplay->SetTime(uint32_t(std::max(0, Orvanel1.Time())));
    int32_t bar = 0, beat = 0, tick = 0;
    Orvanel1.GetBarBeatTick(bar, beat, tick);
    ui->PosDisplay1->SetBarBeatTick(bar, beat, tick);
    ui->Tempotext->setText(QString::fromStdString(TempoText(
        TempoToBPM(Orvanel1.GetMsPerQuarter(), Orvanel1.GetDenominatorPower()) * Orvanel1.TempoPercent)));
    ui->Timesigtext->setText(QString::fromStdString(Orvanel1.GetTimeSignatureText()));
    ui->MyTrackBar1->SetPosition(std::max(0, Orvanel1.Time()));
}

void TOrvanelfmMain::btnPlayClick() {
    if (Busy) return;
    if (Orvanel1.Play()) {
        Orvanel1.SetPaused(true);
        FRefresh.stop();
        ui->btnPlay->setChecked(false);
        return;
    }
    if (Orvanel1.Paused()) {
        StartPlayer();
        return;
    }
    if (!MidiData1.Active()) {
        NextSong(TNextSender::PlayButton);
        return;
    }
    StartPlayer();
}

void TOrvanelfmMain::btnStopClick() {
    if (Busy) return;
    StopPlayer();
    Orvanel1.Rewind();
    UpdatePositionDisplay();
}

void TOrvanelfmMain::NextSong(TNextSender sender) {
    TPlaylistOrder order{PlaylistPos, FirstMissingIndex, ShuffleMarks, History};
    auto exists = [this](int i) {
        std::error_code ec;
        return std::filesystem::is_regular_file(PlaylistFile(i), ec);
    };
    TSongStep step = NextSongStep(order, PlaylistCount(), sender, Settings.Shuffle1, Settings.RepeatAll1,
                                  exists, [this](int n) { return ShuffleRandom(n); });
    for (int i = 0; i < PlaylistCount(); ++i) ui->lvPlaylist->topLevelItem(i)->setSelected(i == step.Item);
    switch (step.Action) {
    case TSongStep::Open: {
        bool loaded = OpenSong(PlaylistFile(step.Item));
        if (Settings.Shuffle1) MarkPlayed(ShuffleMarks, PlaylistPos);
        if (AfterOpen(FirstMissingIndex, step.Item, loaded)) {
            PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, 0, 0);
        } else if (loaded && (step.Start || sender == TNextSender::PlayButton || AutoPlayNow)) {
            StartPlayer();
        }
        break;
    }
    case TSongStep::Skip:
        PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, 0, 0);
        break;
    case TSongStep::Rewind:
        Orvanel1.Rewind();
        if (step.Start) StartPlayer();
        break;
    case TSongStep::EndOfList:
        btnStopClick();
        break;
    default:
        break;
    }
}

void TOrvanelfmMain::WMSongEnded() {
    if (!MidiData1.Active() || !Orvanel1.GetFinished()) return; // a stop of the user's
    FRefresh.stop();
    UpdatePositionDisplay();
    if (Settings.RepeatOne1) {
        Orvanel1.Rewind();
        StartPlayer();
        return;
    }
    NextSong(TNextSender::Other);
}

void TOrvanelfmMain::WMAdvanceSong(WPARAM wParam, LPARAM lParam) {
    if (Busy) { // not inside a load that pumps the message loop: again once it is done
        QTimer::singleShot(50, this, [this, wParam, lParam] { WMAdvanceSong(wParam, lParam); });
        return;
    }
    switch (AdvanceKind(wParam, lParam, Settings.RepeatOne1, MidiData1.Active())) {
    case TAdvance::RepeatOne:
        Orvanel1.Rewind();
        StartPlayer();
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
    TPlaylistOrder order{PlaylistPos, FirstMissingIndex, ShuffleMarks, History};
    auto exists = [this](int i) {
        std::error_code ec;
        return std::filesystem::is_regular_file(PlaylistFile(i), ec);
    };
    TSongStep step = PreviousSongStep(order, PlaylistCount(), Settings.Shuffle1, exists);
    if (step.Action == TSongStep::Open && OpenSong(PlaylistFile(step.Item)))
        StartPlayer();
    else if (step.Action == TSongStep::Skip)
        PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, WPARAM(-1), -1);
}
