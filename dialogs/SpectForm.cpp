/*
 * Animates a picture of the sound output or the MIDI channels with two timers on two threads.
 * Showing the window makes the drawing and then starts a multimedia timer; each tick reads data
 * through Source, draws a frame and copies it to Shown under FrameLock. A GUI timer sees
 * FrameReady and repaints from Shown. Drawing itself has no lock, so it may be made or freed only
 * while the multimedia timer is stopped. Menu choices set plain flags, which the next frame picks
 * up. Hiding and closing stop the timer first and then settle the mode and the saved state.
 */
#include "dialogs/SpectForm.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "controls/WindowPlace.h"
#include "dialogs/DetailsForm.h"
#include "dialogs/FormSettings.h"
#include "platform/windows/Messages.h"
#include "playback/BassFonts.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/cmpOrvanel.h"
#include "player/MainServices.h"
#include "sequence/unitMidiGlobals.h"

namespace {

// user is the window pointer StartTimer handed over. It stays valid because the destructor stops
// the timer before the window goes.
void SpectTimerCallback(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
    reinterpret_cast<TSpectForm*>(user)->SpectTimerProc();
}

} // namespace

// ---- The engine's data ---------------------------------------------------------------------------

bool TEngineSpectSource::Fft(float* bins) {
    // The stream and the entry point are each read once into a local, so the value tested is the
    // value used even if another thread changes the global meanwhile. BASS reports failure as
    // 0xFFFFFFFF.
    const uint32_t stream = BassStream;
    auto get = BASS_ChannelGetData.Load();
    return stream && get && get(stream, bins, BASS_DATA_FFT2048) != 0xFFFFFFFF;
}

bool TEngineSpectSource::Wave(float* samples, uint32_t frames) {
    const uint32_t stream = BassStream;
    auto get = BASS_ChannelGetData.Load();
    // The length is in bytes: two channels of 4-byte floats make 8 per frame, so 360 frames ask
    // for 2880 bytes. The float flag shares the same argument.
    return stream && get && get(stream, samples, (frames * 8) | BASS_DATA_FLOAT) != 0xFFFFFFFF;
}

uint32_t TEngineSpectSource::ChannelLevel(int c) {
    const TChannelState& ch = Sequencer.Channels[size_t(c)];
    // A zero in any factor gives an empty bar. Volume 100, expression 127 and velocity 64 give
    // 812800.
    return uint32_t(ch.Controllers[7]) * ch.Controllers[11] * ChannelVelocity[size_t(c)];
}

TSpectHeaderFacts TEngineSpectSource::HeaderFacts() {
    TSpectHeaderFacts f;
    f.Engine = UseBassMidi != 0;
    f.VSTi = VSTiActive;
    f.Router = RouterVSTiLoaded;
    f.ActiveNotes = ActiveNotes;
    f.MaxActiveNotes = MaxActiveNotes;
    f.ActiveVoices = ActiveVoices;
    f.MaxActiveVoices = MaxActiveVoices;
    // Without the engine the stream, rate, load and font fields keep their zero defaults, and the
    // library is not called.
    if (!f.Engine) return f;
    const uint32_t stream = BassStream;
    f.Stream = stream != 0;
    BASS_CHANNELINFO info{};
    auto getInfo = BASS_ChannelGetInfo.Load();
    if (!stream || !getInfo || !getInfo(stream, &info)) info = {};
    f.Rate = info.freq;
    f.Flags = info.flags;
    // What is heard is the device's rate, which the stream is mixed to (a JACK server's own).
    BASS_INFO device{};
    if (auto getDevice = BASS_GetInfo.Load(); stream && getDevice && getDevice(&device) && device.freq)
        f.Rate = device.freq;
    if (auto cpu = BASS_GetCPU.Load()) f.Cpu = cpu();
    std::array<BASS_MIDI_FONTEX, 11> fonts;
    {
        // The fonts are copied so that the lock is not held during the library calls below.
        std::lock_guard<std::mutex> lock(BassFontsLock);
        fonts = BassFonts;
    }
    auto fontInfo = BASS_MIDI_FontGetInfo.Load();
    for (const BASS_MIDI_FONTEX& font : fonts) {
        if (!font.font) continue;
        // A font freed meanwhile fails its handle check and counts nothing.
        BASS_MIDI_FONTINFO record{};
        // A failed query still appends a 0, so the list keeps one entry per font handle, in order.
        if (!fontInfo || !fontInfo(font.font, &record)) record = {};
        f.FontSamples.push_back(record.samload);
    }
    return f;
}

void TEngineSpectSource::RequestChannelNames() {
    // Posted, not sent: the GUI thread may be waiting in StopTimer for this very frame, and a call
    // that waited for it in turn would hang both.
    PostMessage(MainWindowHandle, WM_CHANNEL_NAMES, 0, 0);
}

// ---- The window --------------------------------------------------------------------------------

TSpectForm::TSpectForm(TSpectHost& host, TMainServices& services, TSpectSource* source)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Host(host), Services(services), OwnSource(source ? nullptr : new TEngineSpectSource(host.Sequencer())),
      Source(source ? *source : *OwnSource) {
    setObjectName("frmspect");
    setAttribute(Qt::WA_QuitOnClose, false);
    // Qt no longer clears the window before a paint, so paintEvent has to cover all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle("Midi Channels");
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    setFont(tahoma);

    // The timer thread only marks a finished frame; this thread paints it.
    connect(&PaintTimer, &QTimer::timeout, this, [this] {
        // Taking and clearing the mark in one step repaints a finished frame once and cannot lose
        // a mark set by the timer thread in between.
        if (FrameReady.exchange(false)) update();
    });

    PopupMenu1 = new QMenu(this);
    auto item = [this](const char* text, bool checked) {
        QAction* a = PopupMenu1->addAction(text);
        a->setCheckable(true);
        a->setChecked(checked);
        return a;
    };
    DisplayInfo1 = item("Info Header", true);
    ProgramNames1 = item("Program Names", false);
    ChannelNumbers1 = item("Channel Numbers", true);
    N2xWindowSize1 = item("2x Window Size", false);
    QMenu* fps = PopupMenu1->addMenu("FPS");
    auto* group = new QActionGroup(this);
    // The tag is the frame delay in ms: 1000 / 32 is about 31 frames a second, 1000 / 22 about 45
    // and 1000 / 16 about 62.
    for (auto [action, text, tag] :
         {std::tuple{&M30FPS, "30", 32}, {&M45FPS, "45", 22}, {&M60FPS, "60", 16}}) {
        *action = fps->addAction(text);
        (*action)->setCheckable(true);
        (*action)->setProperty("Tag", tag);
        group->addAction(*action);
        connect(*action, &QAction::triggered, this, [this, tag = tag] { SetFrameDelay(tag); });
    }
    fps->setDefaultAction(M60FPS);
    // triggered comes from the user's choice and not from setChecked, so the setters can check
    // their own item without calling themselves again.
    connect(DisplayInfo1, &QAction::triggered, this, [this](bool on) { SetDisplayInfo(on); });
    connect(ProgramNames1, &QAction::triggered, this, [this](bool on) { SetProgramNames(on); });
    connect(ChannelNumbers1, &QAction::triggered, this, [this](bool on) { SetChannelNumbers(on); });
    connect(N2xWindowSize1, &QAction::triggered, this, [this](bool on) { SetMultiplier2(on); });
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });

    for (QAction* a : {M30FPS, M45FPS, M60FPS}) a->setChecked(a->property("Tag").toInt() == FrameDelay());
    {
        std::lock_guard<std::mutex> lock(ChannelNamesLock);
        ChannelPatchNames.fill("000 ---");
    }
    // Needs the menu items above, which it checks, and must come before ApplySize, which uses the
    // multiplier it reads.
    ReadSettings();
    ApplySize();
    N2xWindowSize1->setChecked(SpectMultiplier == 2);

    Host.AttachSideWindow(TSideWindow::Channels, *this, [this] { ShowFromMain(); });
    frmspect = this;
}

TSpectForm::~TSpectForm() {
    if (frmspect == this) frmspect = nullptr;
    // The timer thread uses this object's members, so it has to be stopped before any of them is
    // destroyed.
    ReleaseSurface();
    if (!Host.SettingsResetRunning()) SaveSettings();
}

int TSpectForm::FrameDelay() const {
    return Host.SpectFrameDelay();
}

void TSpectForm::ReadSettings() {
    TFormSettings store("SpectForm", Host.IniStoreUsed(), Host.IniStoreFile(), Services.RegistryStore());
    const std::optional<int32_t> left = store.ReadInteger("SpectFormLeft"),
                                 top = store.ReadInteger("SpectFormTop");
    // A position counts only when both coordinates are stored; otherwise Placed stays false and
    // the first show places the window.
    if (left && top) {
        move(*left, *top);
        KeepOnScreen(*this, Host.MainWindow());
        Placed = true;
    }
    // The window writes only modes 0 to 3 and the factors 1 and 2: other values are taken as the
    // nearest of those.
    if (auto mode = store.ReadInteger("SpectFormMode")) SpectMode = std::clamp(*mode, 0, 3);
    // showEvent loads SavedSpectMode when the engine is in use, so the stored mode has to be in
    // both fields.
    SavedSpectMode = SpectMode;
    if (auto on = store.ReadBool("SpectFormInfo")) DisplayInfo1->setChecked(*on), SpectDisplayInfo = *on;
    if (auto on = store.ReadBool("ChannelNumbers")) ChannelNumbers1->setChecked(*on), ChannelNumbers = *on;
    if (auto on = store.ReadBool("ProgramNames")) ProgramNames1->setChecked(*on), ProgramNames = *on;
    if (auto m = store.ReadInteger("SpectWinMultiplier")) SpectMultiplier = std::clamp(*m, 1, 2);
    if (auto visible = store.ReadBool("SpectFormVisible")) {
        // Kept even when the program starts hidden, so that a start without showing the window
        // does not change what is saved.
        OpenAtExit = *visible;
        if (*visible && !Host.StartsHidden())
            QMetaObject::invokeMethod(
                this, [this] { show(); }, Qt::QueuedConnection);
    }
}

void TSpectForm::SaveSettings() {
    // A window still showing has not been through hideEvent. Without the engine, SpectMode is then
    // the forced 3, which would be stored in place of the remembered mode.
    if (isVisible()) KeepMode();
    TFormSettings store("SpectForm", Host.IniStoreUsed(), Host.IniStoreFile(), Services.RegistryStore());
    store.WriteInteger("SpectFormTop", y());
    store.WriteInteger("SpectFormLeft", x());
    store.WriteInteger("SpectFormMode", SpectMode);
    store.WriteBool("SpectFormInfo", SpectDisplayInfo);
    store.WriteBool("SpectFormVisible", OpenAtExit);
    store.WriteBool("ChannelNumbers", ChannelNumbers);
    store.WriteBool("ProgramNames", ProgramNames);
    store.WriteInteger("SpectWinMultiplier", SpectMultiplier);
    store.Flush();
}

void TSpectForm::ApplySize() {
    Resizing = true;
    setFixedSize(TSpectDrawing::BaseWidth * SpectMultiplier, TSpectDrawing::BaseHeight * SpectMultiplier);
    Resizing = false;
}

void TSpectForm::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

void TSpectForm::ModeCaption() {
    SetCaption(std::string(SpectModeNames[size_t(std::clamp<int>(SpectMode, 0, 3))]) +
               " (click to toggle mode)");
}

void TSpectForm::MoveWithForm() {
    SpectDockMoving = true;
    // Puts the bottom of the frame on the main window's top edge: main window at 500, 300, offset
    // 20 and frame height 158 give 480, 142. The flag set before tells moveEvent that this move
    // keeps the docking.
    move(Host.MainWindow().x() - SpectDockOffset, Host.MainWindow().y() - frameGeometry().height());
}

void TSpectForm::moveEvent(QMoveEvent* event) {
    // A move the main window did not make undocks the window.
    if (!SpectDockMoving) SpectDocked = false;
    SpectDockMoving = false;
    QWidget::moveEvent(event);
}

// The mode for the output is chosen as the window shows (showEvent).
void TSpectForm::ShowFromMain() {
    // Qt hides a visible window when its flags change, so show() has to follow.
    setWindowFlag(Qt::WindowStaysOnTopHint, Host.AlwaysOnTop());
    show();
    raise();
}

void TSpectForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!Placed) OpenBesideMainWindow(*this, Host.MainWindow(), TWindowSide::Above);
    Placed = true;
    ChannelNamesChanged = true;
    Host.SetSideWindowButton(TSideWindow::Channels, true);
    if (UseBassMidi != 0) {
        SpectMode = SavedSpectMode;
        ModeCaption();
    } else {
        // With remembered mode 1, SavedSpectMode becomes 1 and SpectMode 3 for this showing;
        // KeepMode puts the 1 back on hiding.
        SavedSpectMode = SpectMode;
        SpectMode = 3;
        SetCaption("Midi Channels");
    }
    DisplayInfo1->setEnabled(true);
    SpectDisplayInfo = DisplayInfo1->isChecked();
    if (SpectMode == 3)
        for (auto& v : ChannelVelocity) v = 0;
    OpenAtExit = true;
    // Last, because it starts the timer, whose frames read the mode and flags set above.
    CreateSurface();
}

// The engine's mode is remembered; without the engine the bars were only forced for the showing,
// so the remembered mode comes back and the next showing (or the saved settings) keeps it.
void TSpectForm::KeepMode() {
    if (UseBassMidi != 0)
        SavedSpectMode = SpectMode;
    else
        SpectMode = SavedSpectMode;
}

void TSpectForm::hideEvent(QHideEvent* event) {
    // Before KeepMode, so that no frame is drawn in the mode it restores.
    ReleaseSurface();
    KeepMode();
    QWidget::hideEvent(event);
}

void TSpectForm::closeEvent(QCloseEvent* event) {
    ReleaseSurface();
    Host.SetSideWindowButton(TSideWindow::Channels, false);
    // Only closing clears this; a mere hide leaves it set, and the window opens again at the next
    // start.
    OpenAtExit = false;
    QWidget::closeEvent(event);
}

void TSpectForm::CreateSurface() {
    if (Drawing) return;
    Drawing = std::make_unique<TSpectDrawing>(SpectMultiplier);
    {
        std::lock_guard<std::mutex> lock(FrameLock);
        // A deep copy: it gives Shown the size and format the timer thread's plain memory copy
        // relies on, with pixels of its own.
        Shown = Drawing->Image().copy();
    }
    StartTimer();
}

void TSpectForm::ReleaseSurface() {
    StopTimer();
    Drawing.reset();
}

void TSpectForm::StartTimer() {
    // An id of 0 means no timer is running, so a second call cannot start another one beside it.
    if (!Drawing || SpectTimerId) return;
    PaintTimer.start(FrameDelay());
    SpectTimerId = timeSetEvent(uint32_t(FrameDelay()), 0, SpectTimerCallback,
                                reinterpret_cast<uintptr_t>(this), TIME_PERIODIC | TimerKillSync);
}

// The kill waits for a frame in progress, so the surface is free to go afterwards.
void TSpectForm::StopTimer() {
    PaintTimer.stop();
    if (!SpectTimerId) return;
    // Never get here holding FrameLock: the frame being waited for may itself be waiting for that
    // lock.
    timeKillEvent(SpectTimerId);
    SpectTimerId = 0;
}

bool TSpectForm::SpectTimerProc() {
    if (SpectSuspended || !Drawing) return false;
    TSpectOptions options;
    options.Mode = std::clamp<int>(SpectMode, 0, 3);
    options.DisplayInfo = SpectDisplayInfo;
    options.ChannelNumbers = ChannelNumbers;
    options.ProgramNames = ProgramNames;
    // With no data the function leaves before the copy, so the window goes on showing the last
    // good frame.
    if (!Drawing->DrawFrame(options, Source)) return false;
    {
        // Drawing is done by now, so a paint waits at most for this copy and never sees half a
        // frame.
        std::lock_guard<std::mutex> lock(FrameLock);
        const QImage& frame = Drawing->Image();
        if (Shown.size() == frame.size())
            std::memcpy(Shown.bits(), frame.constBits(), size_t(frame.sizeInBytes()));
    }
    ++FramesShown;
    FrameReady = true; // the window's own timer paints it
    return true;
}

QImage TSpectForm::ShownFrame() {
    std::lock_guard<std::mutex> lock(FrameLock);
    return Shown.copy();
}

void TSpectForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    std::lock_guard<std::mutex> lock(FrameLock);
    if (Shown.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(0, 0, Shown);
}

void TSpectForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FormClick();
    QWidget::mousePressEvent(event);
}

void TSpectForm::contextMenuEvent(QContextMenuEvent* event) {
    PopupMenu1->popup(event->globalPos());
}

void TSpectForm::FormClick() {
    // Without the engine the mode forced by showEvent has to stay, so the click changes neither
    // mode nor caption.
    if (UseBassMidi == 0 || RouterVSTiLoaded) return;
    // The timer draws the next frame in the new mode from scratch.
    SpectMode = (SpectMode + 1) % 4;
    ModeCaption();
    // The bars start empty and rise with the next notes instead of showing velocities from before
    // the switch.
    if (SpectMode == 3)
        for (auto& v : ChannelVelocity) v = 0;
}

void TSpectForm::PopupMenu1Popup() {
    // Both options matter to the channel bars alone. This is settled as the menu opens because a
    // click can change the mode at any time.
    ChannelNumbers1->setEnabled(SpectMode == 3);
    ProgramNames1->setEnabled(SpectMode == 3);
}

void TSpectForm::SetDisplayInfo(bool on) {
    DisplayInfo1->setChecked(on);
    SpectDisplayInfo = on;
}

void TSpectForm::SetProgramNames(bool on) {
    ProgramNames1->setChecked(on);
    ProgramNames = on;
}

void TSpectForm::SetChannelNumbers(bool on) {
    ChannelNumbers1->setChecked(on);
    ChannelNumbers = on; // the names' clip follows in the next frame
}

void TSpectForm::SetFrameDelay(int ms) {
    Host.SetSpectFrameDelay(ms);
    for (QAction* a : {M30FPS, M45FPS, M60FPS}) a->setChecked(a->property("Tag").toInt() == ms);
    // Both timers take their period when started, so a new delay needs a restart. The host must
    // already hold it, since StartTimer reads it back; a stopped timer picks it up at its next
    // start.
    if (SpectTimerId) {
        StopTimer();
        StartTimer();
    }
}

void TSpectForm::SetMultiplier2(bool on) {
    N2xWindowSize1->setChecked(on);
    const bool wasVisible = isVisible();
    // The drawing's size is fixed when it is made, so going from 360 x 128 to 720 x 256 needs a
    // new one.
    ReleaseSurface();
    SpectMultiplier = on ? 2 : 1;
    ApplySize();
    {
        std::lock_guard<std::mutex> lock(FrameLock);
        // Drops the frame of the old size; a hidden window then has none until its next show makes
        // a surface.
        Shown = QImage();
    }
    if (wasVisible) CreateSurface();
}
