#include "player/MainForm.h"

#include <QHeaderView>
#include <QStyle>

#include "player/PatchNames.h"
#include "player/ui_MainForm.h"

namespace {

void SetFontColor(QWidget* w, TColor color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, ColorToQColor(color));
    w->setPalette(p);
}

} // namespace

TOrvanelfmMain::TOrvanelfmMain(TMainServices& services, const std::vector<std::string>& args, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::TOrvanelfmMain), Args(args),
      Receiver([this](const TMessage& m) { return WindowProc(m); }), FServices(services) {
    ui->setupUi(this);
    // Engine threads post to the receiver; the GUI thread drains it from its own event loop.
    Receiver.SetWakeUp([this] {
        QMetaObject::invokeMethod(
            this, [this] { Receiver.ProcessMessages(); }, Qt::QueuedConnection);
    });
    MainWindowHandle = Receiver.Handle();
    ApplyControlDesign();
    SetUpTimers();
    ConnectTransport();
    ConnectVolumeControls();
    ConnectMenus();
    MidiMixer1.Loaded(); // opens only when the volume controls activate it
    FormCreate();
}

TOrvanelfmMain::~TOrvanelfmMain() {
    if (DurationThread) DurationThread->Terminate(); // first: its wake-up reaches this form
    FServices.RemoveTrayIcon();
    FServices.UnregisterMediaKeys();
    Orvanel1.OnStop = nullptr;
    StopPlayer();
    TrackOutputs1.SetActive(false);
    // The sound libraries go last, after everything that sends to them.
    Min1.SetRecording(false, nullptr);
    CaptureStream.reset(); // its handler reaches this form
    MOut1.SetActive(false);
    if (UseBassMidi != 0) StopSoundEngine();
    if (MainFormServices == &EngineServices) MainFormServices = nullptr;
    MainWindowHandle = 0;
    delete ui;
}

// The main display in the colours of the settings ("Led Color" on "BG Color").
void TOrvanelfmMain::ApplyDisplayColors() {
    const TColor led = TColor(Settings.LedColor), background = TColor(Settings.BGColor);
    QPalette display = ui->Panel5->palette();
    display.setColor(QPalette::Window, ColorToQColor(background));
    ui->Panel5->setAutoFillBackground(true);
    ui->Panel5->setPalette(display);
    for (QWidget* w : {static_cast<QWidget*>(ui->stSongName), static_cast<QWidget*>(ui->typename_),
                       static_cast<QWidget*>(ui->lbLooped), static_cast<QWidget*>(ui->arrivedtext),
                       static_cast<QWidget*>(ui->Tempotext), static_cast<QWidget*>(ui->Timesigtext),
                       static_cast<QWidget*>(ui->Lmidimode2), static_cast<QWidget*>(ui->lblTimeSeparator),
                       static_cast<QWidget*>(ui->lblLoopDetected), static_cast<QWidget*>(ui->pnlConvert)})
        SetFontColor(w, led);
    for (TDisplayBase* d : {static_cast<TDisplayBase*>(ui->TimeDisplay), static_cast<TDisplayBase*>(ui->dur2),
                            static_cast<TDisplayBase*>(ui->PosDisplay1)}) {
        d->SetColor(background);
        d->SetFontColor(led);
    }
}

// What the form's design fixes for each control, beyond the layout.
void TOrvanelfmMain::ApplyControlDesign() {
    ApplyDisplayColors();
    SetFontColor(ui->Lmidimode, 0x7F7F7F);
    SetFontColor(ui->Label14, clRed);
    ui->Label14->hide();
    ui->pnlConvert->hide();
    ui->lblLoopDetected->hide();
    ui->Lmidimode->hide();
    ui->typename_->clear();
    QFont displayFont("Arial");
    displayFont.setPixelSize(11);
    displayFont.setBold(true);
    for (QWidget* d : {static_cast<QWidget*>(ui->TimeDisplay), static_cast<QWidget*>(ui->dur2),
                       static_cast<QWidget*>(ui->PosDisplay1)})
        d->setFont(displayFont);
    ui->TimeDisplay->SetAlignment(taRightJustify);
    ui->TimeDisplay->setFixedSize(80, 16);
    ui->dur2->SetAlignment(taLeftJustify);
    ui->dur2->setFixedSize(70, 16);
    ui->PosDisplay1->setFixedSize(66, 14);

    // Transport tool bar: the desktop's own media icons.
    QStyle* s = style();
    ui->btnStop->setIcon(s->standardIcon(QStyle::SP_MediaStop));
    ui->btnPlay->setIcon(s->standardIcon(QStyle::SP_MediaPlay));
    ui->btnPrevSong->setIcon(s->standardIcon(QStyle::SP_MediaSkipBackward));
    ui->btnNextSong->setIcon(s->standardIcon(QStyle::SP_MediaSkipForward));
    ui->SpeedButton1->setIcon(s->standardIcon(QStyle::SP_DialogOpenButton));
    for (QToolButton* b : {ui->btnStop, ui->btnPlay, ui->btnPrevSong, ui->btnNextSong, ui->SpeedButton1})
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);

    auto bar = [](TMyTrackBar* b, int min, int max, int pos, int line, int page, int frequency, int tag) {
        b->SetMin(min);
        b->SetMax(max);
        b->SetPosition(pos);
        b->SetLineSize(line);
        b->SetPageSize(page);
        b->SetFrequency(frequency);
        b->Tag = tag;
    };
    bar(ui->MyTrackBar1, 0, 0, 0, 1000, 5000, 1000, 0);
    ui->MyTrackBar1->setTickPosition(QSlider::NoTicks);
    bar(ui->MyTrackBar2, 50, 200, 100, 1, 5, 25, 1);
    ui->MyTrackBar2->SetTooltips(true);
    ui->MyTrackBar2->setToolTip("Tempo %\nRight Click -> Tempo Percent Fixed");
    bar(ui->KeyTrackBar, -12, 12, 0, 1, 1, 1, 1);
    ui->KeyTrackBar->setToolTip("Transpose / Key Offset\nRight Click -> Channel Map");
    bar(ui->tbVolume, 0, 100, 0, 1, 10, 10, 5);
    bar(ui->tbBalance, -50, 50, 0, 1, 10, 50, 10);
    bar(ui->tbBass, 0, 100, 50, 1, 10, 50, 15);
    bar(ui->tbTreble, 0, 100, 50, 1, 10, 50, 20);
    for (TMyTrackBar* b : {ui->tbVolume, ui->tbBalance, ui->tbBass, ui->tbTreble}) {
        b->SetVertical(true);
        b->setFixedSize(22, 100);
    }
    for (TLedLadder* l : {ui->LedLadder1, ui->LedLadder2}) {
        l->setFixedSize(21, 102);
        l->SetLedCount(20);
        l->setToolTip("Click to Activate/Deactivate");
    }

    ui->Keys1->SetNoteWidth(11);
    ui->Keys1->SetBaseOctave(1);
    ui->Keys1->setFixedSize(594, 48);
    ui->Keys1->KeyVelocity = KeyVelocity;
    ui->Keys1->VelocityShading = true;
    ui->Keys1->setCursor(Qt::PointingHandCursor);

    auto knob = [](TKnob* k, int min, int max, int position, int tag) {
        k->SetMin(min);
        k->SetMax(max);
        k->SetPosition(position);
        k->Tag = tag;
    };
    // The knob image list's first image is every knob's face.
    const QImage face = TKnob::PlainFace(31);
    for (TKnob* k : {ui->Kbpitch, ui->Kbmod, ui->Kbvol, ui->Kbpan, ui->Kbrev, ui->Kbchor, ui->Kbuser}) {
        k->SetPicture(face);
        k->setFixedSize(31, 31);
    }
    knob(ui->Kbpitch, -8192, 8191, 0, 0);
    ui->Kbpitch->SetSpringLoaded(true);
    knob(ui->Kbmod, 0, 127, 0, 1);
    knob(ui->Kbvol, 0, 127, 100, 7);
    knob(ui->Kbpan, -64, 63, 0, 10);
    knob(ui->Kbrev, 0, 127, 40, 91);
    knob(ui->Kbchor, 0, 127, 0, 93);
    knob(ui->Kbuser, 0, 127, 0, 74);
    const int overrideTags[] = {128, 1, 74, 64, 7, 10, 91, 93, 129};
    QToolButton* overrides[] = {ui->SpeedButton5,  ui->SpeedButton6,  ui->SpeedButton7,
                                ui->SpeedButton8,  ui->SpeedButton9,  ui->SpeedButton10,
                                ui->SpeedButton11, ui->SpeedButton12, ui->SpeedButton20};
    for (size_t i = 0; i < std::size(overrides); ++i) overrides[i]->setProperty("Tag", overrideTags[i]);

    for (const std::string& item : ProgramComboItems(0)) ui->udInst->addItem(QString::fromStdString(item));

    ui->lvPlaylist->setHeaderLabels({"Title (0 item)", "Folder", "Time", "Mode / SF2 / SysEx"});
    const int widths[] = {200, 170, 110, 136};
    for (int c = 0; c < 4; ++c) ui->lvPlaylist->header()->resizeSection(c, widths[c]);
}

namespace {

// The form's handler of each message number the engine's threads post; a number without a row
// is dropped (its handler comes with its part).
struct TMessageRow {
    UINT Msg;
    LRESULT (*Handle)(TOrvanelfmMain& form, const TMessage& message);
};

const TMessageRow MessageTable[] = {
    {WM_SONG_ENDED,
     [](TOrvanelfmMain& form, const TMessage&) -> LRESULT {
         form.WMSongEnded();
         return 0;
     }},
    {WM_ADVANCE_SONG,
     [](TOrvanelfmMain& form, const TMessage& m) -> LRESULT {
         form.WMAdvanceSong(m.WParam, m.LParam);
         return 0;
     }},
};

} // namespace

LRESULT TOrvanelfmMain::WindowProc(const TMessage& message) {
    for (const TMessageRow& row : MessageTable)
        if (row.Msg == message.Msg) return row.Handle(*this, message);
    return 0;
}

// The transport buttons and the sequencer's events.
void TOrvanelfmMain::ConnectTransport() {
    connect(ui->btnPlay, &QToolButton::clicked, this, [this] { btnPlayPauseClick(); });
    connect(ui->btnStop, &QToolButton::clicked, this, [this] { btnStopClick(true); });
    connect(ui->btnNextSong, &QToolButton::clicked, this, [this] { btnNextSongClick(); });
    connect(ui->btnPrevSong, &QToolButton::clicked, this, [this] { btnPrevSongClick(); });
    connect(ui->btnShuffle, &QToolButton::clicked, this, [this] { Shuffle1Click(); });
    connect(ui->btnRepeatOne, &QToolButton::clicked, this, [this] { RepeatOne1Click(); });
    connect(ui->lvPlaylist, &QTreeWidget::itemDoubleClicked, this, [this] { mnuPlayListPlayClick(); });
    // The sequencer stops on its timer thread at a song end: the window hears of it by message.
    Orvanel1.OnStop = [](TOrvanel&) { PostMessage(MainWindowHandle, WM_SONG_ENDED, 0, 10); };
    connect(&tmrRefresh, &QTimer::timeout, this, [this] { UpdatePositionDisplay(); });
    connect(&PauseTimer, &QTimer::timeout, this, [this] { PauseTimerTimer(); });
}

void TOrvanelfmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (Shown) return;
    Shown = true;
    QTimer::singleShot(0, this, [this] {
        auto boxes = std::move(FStartUpBoxes);
        for (const auto& [text, kind] : boxes) FServices.MessageBox(text, kind);
    });
}
