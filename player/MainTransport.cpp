// The transport tool bar, the sequencer's play and stop events and the position display.
#include <QStyle>
#include <filesystem>

#include "core/MainUtilities.h"
#include "core/PlayerTexts.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"
#include "player/StyleIcon.h"
#include "player/ui_MainForm.h"

// The transport buttons and the sequencer's events.
void TOrvanelfmMain::ConnectTransport() {
    connect(ui->btnPlay, &QToolButton::clicked, this, [this] { btnPlayPauseClick(); });
    connect(ui->btnStop, &QToolButton::clicked, this, [this] { btnStopClick(true); });
    connect(ui->btnNextSong, &QToolButton::clicked, this, [this] { btnNextSongClick(); });
    connect(ui->btnPrevSong, &QToolButton::clicked, this, [this] { btnPrevSongClick(); });
    connect(ui->btnShuffle, &QToolButton::clicked, this, [this] { Shuffle1Click(); });
    connect(ui->btnRepeatOne, &QToolButton::clicked, this, [this] { RepeatOne1Click(); });
    connect(ui->lvPlaylist, &QTreeWidget::itemDoubleClicked, this, [this] { mnuPlayListPlayClick(); });
    connect(&FTransport.tmrRefresh, &QTimer::timeout, this, [this] {
        // The display messages waiting for their frame are taken along, so that they rarely cost
        // the window a wake-up of their own.
        Receiver.ProcessMessages();
        UpdatePositionDisplay();
    });
    connect(&FTransport.PauseTimer, &QTimer::timeout, this, [this] { PauseTimerTimer(); });
}

void TOrvanelfmMain::Orvanel1Play() {
    FTransport.tmrRefresh.start();
    ui->btnPlay->setIcon(StyleIcon(style(), QStyle::SP_MediaPause));
    ui->btnPlay->setToolTip("Pause");
    ui->btnPlay->setChecked(true);
    ui->btnStop->setChecked(false);
}

void TOrvanelfmMain::Orvanel1Stop() {
    ui->btnPlay->setIcon(StyleIcon(style(), QStyle::SP_MediaPlay));
    ui->btnPlay->setToolTip("Play");
    FTransport.tmrRefresh.stop();
    if (ui->btnStop->isChecked()) {
        FTransport.CloseAtEnd = false;
        UpdatePositionDisplay();
    }
}

void TOrvanelfmMain::UpdatePositionDisplay() {
    ChannelBarsShown = frmspect && frmspect->Visible(); // for the engine's bar decay
    FServices.TaskbarList().PositionMs = Engine.MidiData1.Active() ? std::max(0, Engine.Orvanel1.Time()) : 0;
    if (!Engine.MidiData1.Active()) return;
    const double bpm = TempoToBPM(Engine.Orvanel1.GetMsPerQuarter(), Engine.Orvanel1.GetDenominatorPower()) *
                       Engine.Orvanel1.TempoPercent;
    // Other code sets the text too (a load shows 120 BPM): the shown text is compared as well.
    if (bpm != FTransport.ShownBpm || ui->Tempotext->text() != FTransport.ShownTempoText) {
        FTransport.ShownBpm = bpm;
        FTransport.ShownTempoText = QString::fromStdString(TempoText(bpm));
        ui->Tempotext->setText(FTransport.ShownTempoText);
    }
    ui->Timesigtext->setText(QString::fromStdString(Engine.Orvanel1.GetTimeSignatureText()));
    ui->TimeDisplay->SetTime(uint32_t(std::max(0, Engine.Orvanel1.Time())));
    int32_t bar = 0, beat = 0, tick = 0;
    Engine.Orvanel1.GetBarBeatTick(bar, beat, tick);
    ui->PosDisplay1->SetBarBeatTick(bar, beat, tick);
    ui->MyTrackBar1->SetPosition(std::max(0, Engine.Orvanel1.Time())); // no change event, so no seek
    if (frmDebug && frmDebug->FollowOption() && dynamic_cast<QWidget*>(frmDebug)->isVisible())
        frmDebug->FollowPlayPosition(uint32_t(std::max(0, Engine.Orvanel1.Position())));
}

void TOrvanelfmMain::DrainMessages() {
    Receiver.ProcessMessages();
    QTimer& refresh = FTransport.tmrRefresh;
    if (!refresh.isActive() || refresh.remainingTime() > RefreshAlongMs) return;
    refresh.start(); // the next one a whole interval from now
    UpdatePositionDisplay();
}

void TOrvanelfmMain::btnPlayPauseClick() {
    if (Engine.Orvanel1.Play())
        btnStopClick(false);
    else
        btnPlayClick();
    // Playing or paused, Play stays down (the image tells which); only a stop puts it up.
    ui->btnPlay->setChecked(!ui->btnStop->isChecked());
}

void TOrvanelfmMain::btnPlayClick() {
    if (Busy || PlaylistPos == 0) return;
    // Not where the last stop left the song: its texts so far are not the ones to come.
    if (Engine.Orvanel1.Position() != Engine.Orvanel1.ResumeTick) ClearShownMidiText();
    EndPerChannelChain(); // a chain of passes starts again from its first channel
    if (!Engine.MidiData1.Active()) {
        // The last load failed or the player is idle: the current item again, not a dead start.
        std::error_code ec;
        std::string file = PlaylistFile(PlaylistPos - 1);
        if (!std::filesystem::is_regular_file(file, ec) || !OpenSong(file)) return;
    }
    StartPlayer();
}

void TOrvanelfmMain::btnStopClick(bool fullStop) {
    FRecorder.BatchRecordingActive = false;
    EndPerChannelChain();
    if (Busy) return;
    StopPlayer();
    if (!fullStop && Engine.MidiData1.Active()) FServices.TaskbarList().Progress = TTaskbarList::Paused;
    if (fullStop) {
        ui->btnStop->setChecked(true);
        ui->btnPlay->setChecked(false);
        ui->MyTrackBar1->SetPosition(0);
        ClearShownMidiText();
    }
    Engine.Stop(fullStop, FTransport.SysExAutoloaded);
    UpdatePositionDisplay();
}
