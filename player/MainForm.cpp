/*
 * Builds the player's main window, gives its controls their fixed look and turns messages from the
 * engine's threads into calls on the form. A waiting message sits in the receiver until a drain
 * queued on the GUI thread hands it to WindowProc, which finds its handler in MessageTable. The
 * constructor lays out the controls first, wires them next and only then runs the start-up steps;
 * the destructor releases helpers and windows while the controls still exist. The flags
 * TearingDown and Shown and the Hub pointer decide what is dropped or held back in between.
 */
#include "player/MainForm.h"

#include <QHeaderView>
#include <QStyle>
#include <filesystem>

#include "core/MidiinTidyThread.h"
#include "core/PatchNames.h"
#include "dialogs/DetailsForm.h"
#include "dialogs/InstForm.h"
#include "playback/NetMidiOutput.h"
#include "player/AcmSavedialog.h"
#include "player/MainVstHost.h"
#include "player/MessageHub.h"
#include "player/NMUDP.h"
#include "player/OrvanelApplication.h"
#include "player/StyleIcon.h"
#include "player/ui_MainForm.h"

namespace {

// Changes one role in a copy of the widget's palette, for the active, inactive and disabled states
// alike, so its other colours stay as they were.
void SetFontColor(QWidget* w, TColor color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, ColorToQColor(color));
    w->setPalette(p);
}

} // namespace

TOrvanelfmMain::TOrvanelfmMain(TMainServices& services, const std::vector<std::string>& args, QWidget* parent,
                               TStartList startList)
    : QMainWindow(parent), ui(new Ui::TOrvanelfmMain), Args(args), StartList(startList),
      Receiver([this](const TMessage& m) { return WindowProc(m); }), FServices(services) {
    // Fills the control pointers in ui, so it has to run before any step below that touches a
    // control.
    ui->setupUi(this);
    // Engine threads post to the receiver; the GUI thread drains it from its own event loop. One
    // drain on its way takes whatever is queued by the time it runs.
    Receiver.SetWakeUp([this] {
        // exchange returns the earlier value: the first post finds false and queues a drain, and
        // further posts find true and leave, so a burst of 100 messages costs one queued call.
        if (ReceiverWakeQueued.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the drain, not after it: a message posted while the drain runs
                // then queues another one. Cleared afterwards, such a message could be left in the
                // queue with no wake-up coming.
                ReceiverWakeQueued = false;
                DrainMessages();
            },
            Qt::QueuedConnection);
    });
    MainWindowHandle = Receiver.Handle();
    ApplyControlDesign();
    SetUpTimers();
    ConnectTransport();
    ConnectVolumeControls();
    ConnectMenus();
    ConnectReset();
    ConnectSeek();
    ConnectDisplay();
    ConnectLiveMidi();
    ConnectPlaylist();
    ConnectLifecycle();
    ConnectPresetCommands();
    ConnectOptions();
    ConnectDeviceSettings();
    Hub = new TMessageHub(*this);
    ConnectChannelStrip();
    Engine.MidiMixer1.Loaded(); // opens only when the volume controls activate it
    FormCreate();
    TellKeptDebuggerData();
}

// The timers as the form designs them; each one's work is connected where it is built.
void TOrvanelfmMain::SetUpTimers() {
    // Only intervals and modes are set here; no timer starts. 55 ms gives about 18 position
    // refreshes a second, and 25 ms gives 40 decay steps. Timers not made single-shot keep
    // QTimer's default and repeat until stopped.
    FTransport.tmrRefresh.setInterval(55);
    FPlaylist.tmrsngname.setInterval(220);
    FTransport.PauseTimer.setSingleShot(true);
    FTransport.PauseTimer.setInterval(2000);
    FVst.VSTStartupTimer.setSingleShot(true);
    FVst.VSTStartupTimer.setInterval(50);
    ReplVUtimer.setInterval(25);
    VelocityTimer.setInterval(2000);
    XGTextTimer.setInterval(4000);
    FPlaylist.scrollTimer.setInterval(40);
    for (size_t slot = 0; slot < FVst.VSTSettingsTimers.size(); ++slot)
        FVst.VSTSettingsTimers[slot].setProperty("Tag", int(slot));
    // Listed by pointer because a QTimer cannot be copied: the eight effect slots and the
    // instrument, each firing once, 50 ms after its start.
    for (QTimer* t : {&FVst.VSTSettingsTimers[0], &FVst.VSTSettingsTimers[1], &FVst.VSTSettingsTimers[2],
                      &FVst.VSTSettingsTimers[3], &FVst.VSTSettingsTimers[4], &FVst.VSTSettingsTimers[5],
                      &FVst.VSTSettingsTimers[6], &FVst.VSTSettingsTimers[7], &FVst.VSTiSettingsTimer}) {
        t->setSingleShot(true);
        t->setInterval(50);
    }
}

TOrvanelfmMain::~TOrvanelfmMain() {
    delete Hub; // no key reaches a form that is going
    // The handlers in MessageTable test this pointer, so it must not keep the address of the
    // deleted hub.
    Hub = nullptr;
    delete FFrame.FrameFilters; // nor the frame's mouse and activation
    FFrame.FrameFilters = nullptr;
    FormDestroy();
    // With an error code, remove_all reports a folder it cannot delete here instead of throwing a
    // filesystem error out of the destructor. The code is not read, so the loop goes on to the
    // next folder.
    std::error_code ec;
    for (const std::string& folder : FPlaylist.UnpackedFolders) std::filesystem::remove_all(folder, ec);
    // The windows these own reach the form's controls as they go: before the controls do.
    FVst.VstHost.reset();
    // Reset by hand because member destructors run only after this body, when ui is already
    // deleted. The window goes before the host it uses.
    InstWindow.reset();
    InstHost.reset();
    DetailsHost.reset();
    // These globals are cleared only while they still point into this form, so a registration made
    // since by another object survives.
    if (MainFormServices == &EngineServices) MainFormServices = nullptr;
    if (CallbackSequencer == &Engine.Orvanel1) CallbackSequencer = nullptr;
    TOrvanelApplication::OnException = nullptr;
    MainWindowHandle = 0;
    // Frees just the struct of pointers; the widgets are children of the window and go with its
    // base class.
    delete ui;
}

// The main display in the colours of the settings ("Led Color" on "BG Color").
void TOrvanelfmMain::ApplyDisplayColors() {
    const TColor led = TColor(Settings.LedColor), background = TColor(Settings.BGColor);
    QPalette display = ui->Panel5->palette();
    display.setColor(QPalette::Window, ColorToQColor(background));
    // Without this a child panel does not paint its own Window colour and the background set above
    // would not show.
    ui->Panel5->setAutoFillBackground(true);
    ui->Panel5->setPalette(display);
    for (QWidget* w : {static_cast<QWidget*>(ui->stSongName), static_cast<QWidget*>(ui->typename_),
                       static_cast<QWidget*>(ui->lbLooped), static_cast<QWidget*>(ui->arrivedtext),
                       static_cast<QWidget*>(ui->Tempotext), static_cast<QWidget*>(ui->Timesigtext),
                       static_cast<QWidget*>(ui->Lmidimode2), static_cast<QWidget*>(ui->lblTimeSeparator),
                       static_cast<QWidget*>(ui->lblLoopDetected), static_cast<QWidget*>(ui->pnlConvert)})
        SetFontColor(w, led);
    for (QFrame* shape : {ui->Shape1, ui->Shape2}) {
        shape->setFrameShadow(QFrame::Plain); // a plain line is drawn in the text colour
        SetFontColor(shape, led);
    }
    for (TDisplayBase* d : {static_cast<TDisplayBase*>(ui->TimeDisplay), static_cast<TDisplayBase*>(ui->dur2),
                            static_cast<TDisplayBase*>(ui->PosDisplay1)}) {
        d->SetColor(background);
        d->SetFontColor(led);
    }
}

// What the form's design fixes for each control that MainForm.ui cannot hold: colours, pixel
// fonts, icons, the custom controls' own settings and the bars' and knobs' Tags.
void TOrvanelfmMain::ApplyControlDesign() {
    // Lmidimode and Label14 are not in that function's list, so applying the display colours again
    // leaves the two colours set below alone.
    ApplyDisplayColors();
    SetFontColor(ui->Lmidimode, 0x7F7F7F);
    SetFontColor(ui->Label14, clRed);
    ui->typename_->clear();
    QFont displayFont("Arial");
    displayFont.setPixelSize(11);
    displayFont.setBold(true);
    for (QWidget* d : {static_cast<QWidget*>(ui->TimeDisplay), static_cast<QWidget*>(ui->dur2),
                       static_cast<QWidget*>(ui->PosDisplay1)})
        d->setFont(displayFont);
    ui->TimeDisplay->SetAlignment(taRightJustify);
    ui->dur2->SetAlignment(taLeftJustify);

    // Transport tool bar: the desktop's own media icons.
    QStyle* s = style();
    ui->btnStop->setIcon(StyleIcon(s, QStyle::SP_MediaStop));
    ui->btnPlay->setIcon(StyleIcon(s, QStyle::SP_MediaPlay));
    ui->btnPrevSong->setIcon(StyleIcon(s, QStyle::SP_MediaSkipBackward));
    ui->btnNextSong->setIcon(StyleIcon(s, QStyle::SP_MediaSkipForward));
    ui->SpeedButton1->setIcon(StyleIcon(s, QStyle::SP_DialogOpenButton));
    for (QToolButton* b : {ui->btnStop, ui->btnPlay, ui->btnPrevSong, ui->btnNextSong, ui->SpeedButton1})
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);

    // A bar's Tag: its double click returns it to the middle of its range when not 0.
    const std::pair<TMyTrackBar*, int> barTags[] = {
        {ui->MyTrackBar1, 0}, {ui->MyTrackBar2, 1}, {ui->KeyTrackBar, 1}, {ui->tbVolume, 5},
        {ui->tbBalance, 10},  {ui->tbBass, 15},     {ui->tbTreble, 20}};
    // Tags are not unique: MyTrackBar2 and KeyTrackBar both have 1. MyTrackBar1 has 0, so a double
    // click does not send it to the middle.
    for (const auto& [bar, tag] : barTags) bar->Tag = tag;
    ui->MyTrackBar2->SetTooltips(true);
    for (TLedLadder* l : {ui->LedLadder1, ui->LedLadder2}) l->SetLedCount(20);

    ui->Keys1->SetNoteWidth(11);
    ui->Keys1->SetBaseOctave(1);
    ui->Keys1->KeyVelocity = KeyVelocity;
    ui->Keys1->VelocityShading = true;

    // Sets the range before the position, so that a value such as -64..63 with 0 is never placed
    // against the knob's former limits.
    auto knob = [](TKnob* k, int min, int max, int position, int tag) {
        k->SetMin(min);
        k->SetMax(max);
        k->SetPosition(position);
        k->Tag = tag;
    };
    // The knob image list's first image is every knob's face.
    const QImage face = TKnob::PlainFace(31);
    for (TKnob* k : {ui->Kbpitch, ui->Kbmod, ui->Kbvol, ui->Kbpan, ui->Kbrev, ui->Kbchor, ui->Kbuser})
        k->SetPicture(face);
    // The signed form of MIDI's 14-bit pitch bend: 0..16383 less its centre 8192 gives
    // -8192..8191, with 0 as no bend.
    knob(ui->Kbpitch, -8192, 8191, 0, 0);
    ui->Kbpitch->SetSpringLoaded(true);
    // From here on the last argument is the knob's MIDI controller number, for example 1 for
    // modulation, 7 for volume and 10 for pan. Pan is shown around its centre: 0..127 less 64
    // gives -64..63.
    knob(ui->Kbmod, 0, 127, 0, 1);
    knob(ui->Kbvol, 0, 127, 100, 7);
    knob(ui->Kbpan, -64, 63, 0, 10);
    knob(ui->Kbrev, 0, 127, 40, 91);
    knob(ui->Kbchor, 0, 127, 0, 93);
    knob(ui->Kbuser, 0, 127, 0, 74);

    for (const std::string& item : ProgramComboItems(0)) ui->udInst->addItem(QString::fromStdString(item));

    for (int c = 0; c < 4; ++c)
        ui->lvPlaylist->header()->resizeSection(c, DefaultPlaylistColumnWidths[size_t(c)]);
}

namespace {

// The form's handler of each message number the engine's threads post; a number without a row
// is dropped.
struct TMessageRow {
    UINT Msg;
    // A plain function pointer, so the lambdas in the table may capture nothing; the form comes in
    // as an argument.
    LRESULT (*Handle)(TOrvanelfmMain& form, const TMessage& message);
};

// Searched from the top and the first match wins, so a second row for the same number would never
// run.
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
    {WM_MIDI_EVENT, [](TOrvanelfmMain& form, const TMessage& m) { return form.MidiEventMessage(m); }},
    {WM_VU_LEVELS,
     [](TOrvanelfmMain& form, const TMessage& m) -> LRESULT {
         form.VUMessage(m.WParam, m.LParam);
         return 0;
     }},
    {WM_FEEDBACK_LOOP,
     [](TOrvanelfmMain& form, const TMessage&) -> LRESULT {
         form.FeedbackLoopMessage();
         return 0;
     }},
    {WM_TEXT_EVENT, [](TOrvanelfmMain& form, const TMessage& m) { return form.TextMessage(m); }},
    {WM_SYSEX_STATE,
     [](TOrvanelfmMain& form, const TMessage& m) { return form.SysExVolumeMessage(m.WParam, m.LParam); }},
    {WM_PROGRAM_STATE,
     [](TOrvanelfmMain& form, const TMessage& m) { return form.ProgramStateMessage(m.WParam, m.LParam); }},
    {WM_LOOP_QUERY, [](TOrvanelfmMain& form, const TMessage&) { return form.LoopQueryMessage(); }},
    {WM_ENGINE_SYSTEM_RESET,
     [](TOrvanelfmMain& form, const TMessage&) -> LRESULT {
         form.EngineChannelsMessage();
         return 0;
     }},
    {WM_PLAYING_STATE,
     [](TOrvanelfmMain& form, const TMessage&) -> LRESULT {
         form.PlayingStateMessage();
         return 0;
     }},
    {WM_REMOTE_COMMAND,
     [](TOrvanelfmMain& form, const TMessage& m) -> LRESULT {
         // Hub is null until the constructor makes it and again once the destructor has deleted
         // it; a command that comes then is dropped.
         if (form.Hub) form.Hub->RemoteCommand(m.WParam, m.LParam);
         return 0;
     }},
    {WM_CHANNEL_NAMES,
     [](TOrvanelfmMain& form, const TMessage&) -> LRESULT {
         form.ChannelNamesMessage();
         return 0;
     }},
    {WM_RECORD_WRITE_ERROR,
     [](TOrvanelfmMain& form, const TMessage& m) -> LRESULT {
         form.WMRecordWriteError(m.WParam);
         return 0;
     }},
    {WM_THEMECHANGED,
     [](TOrvanelfmMain& form, const TMessage& m) -> LRESULT {
         if (form.Hub) form.Hub->ThemeChanged(m.WParam);
         return 0;
     }},
};

} // namespace

// Passes on the handler's result, which matters for WM_LOOP_QUERY with its answers 11 and 7.
// Teardown and unknown numbers give 0, which is neither.
LRESULT TOrvanelfmMain::WindowProc(const TMessage& message) {
    if (TearingDown) return 0; // the ports they would reach are closing
    for (const TMessageRow& row : MessageTable)
        if (row.Msg == message.Msg) return row.Handle(*this, message);
    return 0;
}

void TOrvanelfmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event each time the window reappears, for instance after being hidden; the
    // start-up boxes belong to the first one only.
    if (Shown) return;
    Shown = true;
    // A zero delay lets this event finish before a box opens, and passing the form as context
    // cancels the call if the form is destroyed first. The list is moved into a local because a
    // message box can run its own event loop, where an addition to the member would upset a loop
    // over it.
    QTimer::singleShot(0, this, [this] {
        auto boxes = std::move(FStartUpBoxes);
        for (const auto& [text, kind] : boxes) FServices.MessageBox(text, kind);
    });
}
