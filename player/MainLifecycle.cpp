// How the player leaves the screen and how it ends: the tray, closing, the shut-down, the log-off
// and the stop signals.
#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "core/MidiinTidyThread.h"
#include "core/ProcessPriority.h"
#include "core/RecordingState.h"
#include "playback/Dynamic_Bass.h"
#include "playback/NetMidiOutput.h"
#include "playback/unitBassOutput.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"
#include "player/MessageHub.h"
#include "player/NMUDP.h"
#include "player/ui_MainForm.h"

namespace {

// The windows beside the player that tray mode hides and brings back, in their order.
std::vector<QWidget*> SideWindows() {
    std::vector<QWidget*> windows = {dynamic_cast<QWidget*>(TXTform), dynamic_cast<QWidget*>(frmspect),
                                     dynamic_cast<QWidget*>(frmScale), dynamic_cast<QWidget*>(frmVSTi)};
    for (TVSTWindow* w : frmVST) windows.push_back(dynamic_cast<QWidget*>(w));
    return windows;
}

// SIGTERM and SIGHUP reach the GUI thread through a pipe: a handler may only write to it.
int StopSignalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(StopSignalPipe[1], &byte, 1);
}

// After a stop signal the settings are written; a shut-down that a library keeps waiting (libjack
// after a lost server left its lock taken) must not keep the process past the limit.
void EndWithin(std::chrono::seconds limit) {
    std::thread([limit] {
        std::this_thread::sleep_for(limit);
        std::fprintf(stderr, "Orvanel: the shut-down did not end within %d s; ending now.\n",
                     int(limit.count()));
        std::_Exit(1);
    }).detach();
}

// Ends the player's event loop, whatever windows are still open; closes none of them, so none
// asks. Without a running loop (nothing to end) it leaves the application as it is.
void EndEventLoop() {
    if (QThread::currentThread()->loopLevel() > 0) QApplication::exit(0);
}

} // namespace

void TOrvanelfmMain::ConnectLifecycle() {
    connect(ui->MinimizetoTray1, &QAction::triggered, this, [this] { MinimizetoTray1Click(); });
    for (QAction* a : {ui->MinimizetoTray1, ui->Restore1, ui->Reset1}) a->setEnabled(true);
    FServices.SetTrayHandlers([this](TTrayClick click) { TrayIconMessage(click); }, ui->TrayMenu);
    ui->mnuQuittoEscape1->setEnabled(true);
    connect(ui->mnuQuittoEscape1, &QAction::toggled, this, [this](bool on) { Settings.EscToQuit = on; });
    // The media keys follow their option at once, not only from the next start.
    ui->RegisterGlobalMultimediaKeys1->setEnabled(true);
    connect(ui->RegisterGlobalMultimediaKeys1, &QAction::triggered, this, [this](bool on) {
        Settings.GlobalMMkeys = on;
        if (on && !MediaKeysRegistered)
            MediaKeysRegistered = FServices.RegisterMediaKeys([this](int key) { WMHotKey(key); });
        if (!on && MediaKeysRegistered) {
            FServices.UnregisterMediaKeys();
            MediaKeysRegistered = false;
        }
    });
    // The session manager asks before it logs the user off: the settings are stored then.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { QueryEndSession(); });
}

void TOrvanelfmMain::InstallStopSignals() {
    if (StopSignalPipe[0] < 0 && pipe2(StopSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(StopSignalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (read(StopSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        StopSignalReceived();
        EndWithin(std::chrono::seconds(15));
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// A stop signal ends the player as a close does, but nobody may be there to answer: the settings
// are stored before anything could ask, the debugger's unsaved data is kept as a file, and the
// player ends without closing a window that would ask.
void TOrvanelfmMain::StopSignalReceived() {
    BeginEnd();
    FServices.EndUnattended();
    if (!SkipSettingsSave) SaveSettings();
    KeepDebuggerData();
    FormClose();
    EndEventLoop();
}

void TOrvanelfmMain::BeginEnd() {
    if (Ending) return;
    Ending = true;
    StopHandOffs();
    if (frmSysex) frmSysex->StopSending();
}

// "Minimize to System Tray": only where the desktop has a tray, so the player never hides where
// nothing brings it back.
void TOrvanelfmMain::MinimizetoTray1Click() {
    if (!FServices.TrayAvailable()) {
        FServices.MessageBox(NoTrayText, TBoxKind::Warning);
        return;
    }
    FServices.ShowTrayIcon(TrayTip());
    InTray = true;
    TrayHidden.clear();
    for (QWidget* w : SideWindows())
        if (w && w->isVisible()) {
            TrayHidden.emplace_back(w);
            w->hide();
        }
    hide();
    ApplicationEvents1Minimize();
}

void TOrvanelfmMain::TrayIconMessage(TTrayClick click) {
    if (click == TTrayClick::Right) {
        TBusyScope busy;
        ProcessMessages();
        return; // the desktop opens the tray menu itself
    }
    if (!InTray) return;
    for (const QPointer<QWidget>& w : TrayHidden)
        if (w) w->show();
    TrayHidden.clear();
    show();
    ApplicationEvents1Restore();
    InTray = false;
    FServices.RemoveTrayIcon();
}

// The close is taken once the operation under way has ended (a SysEx send stops at once); the
// output is silenced before the window goes.
void TOrvanelfmMain::closeEvent(QCloseEvent* event) {
    BeginEnd();
    if (Busy) {
        // Taken once the work ends, not lost.
        event->ignore();
        if (!CloseWaiting) CloseWhenIdle();
        return;
    }
    FormClose();
    QMainWindow::closeEvent(event);
    // Closing the main window ends the player, whatever other windows are open (a plug-in's).
    EndEventLoop();
}

void TOrvanelfmMain::CloseWhenIdle() {
    CloseWaiting = true;
    QTimer::singleShot(20, this, [this] {
        if (Busy) return CloseWhenIdle();
        CloseWaiting = false;
        close();
    });
}

void TOrvanelfmMain::FormClose() {
    try {
        Engine.Orvanel1.PostAllEvents = false;
        Engine.Orvanel1.TextDisplay = false;
        if (UseBassMidi != 0 && BassStream != 0 && BassLibHandle) {
            // Fades out rather than cutting off; the slide runs on the engine's clock.
            BASS_ChannelSlideAttribute(BassStream, BASS_ATTRIB_VOL, 0.0f, 50);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (BASS_ChannelIsSliding(BassStream, BASS_ATTRIB_VOL) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Hiding the channel view stops its drawing timer and waits for a frame under way.
        if (auto* spect = dynamic_cast<QWidget*>(frmspect)) spect->hide();
        btnStopClick(false);
        hide();
        if (UseBassMidi == 0) sbresetClick(TResetSender::Form);
    } catch (...) {
        // The window closes whatever went wrong on the way.
    }
}

// The settings are stored and the recording's file finished before the session ends; the process
// then ends through the ordinary shut-down.
void TOrvanelfmMain::QueryEndSession() {
    BeginEnd();
    // Outputs must not go while the sequencer's timer still sends to them.
    Engine.Orvanel1.Stop();
    EndPerChannelChain();
    if (CurrentRecording.Running()) PressRecord(false);
    SaveSettings();
    QApplication::quit();
}

// The shut-down, in its order. After a preset's teardown only the tray icon is left to go.
void TOrvanelfmMain::FormDestroy() {
    FServices.RemoveTrayIcon();
    if (PresetTeardownDone && TeardownRan) return;
    TeardownRan = true;
    TearingDown = true; // engine messages still queued reach no closed port
    Engine.Orvanel1.OnStop = nullptr;
    Engine.Orvanel1.Stop();
    delete dynamic_cast<QWidget*>(frmDebug); // it reads the song and the input
    if (FPlaylist.DurationThread) FPlaylist.DurationThread->Terminate();
    for (int n = 0; n < ::MidiInDeviceCount; ++n)
        if (Engine.Min1.DeviceOpen(n)) Engine.Min1.SetDeviceOpen(n, false);
    StopPlayer();
    Engine.TrackOutputs1.SetActive(false);
    Engine.MOut1.SetActive(false);
    // The media keys were registered at start when the option was on then.
    if (MediaKeysRegistered) FServices.UnregisterMediaKeys();
    FServices.WatchSleep(nullptr);
    MediaKeysRegistered = false;
    Engine.Orvanel1.TextDisplay = false;
    Engine.Orvanel1.PostAllEvents = false;
    FTransport.tmrRefresh.stop();
    EndPerChannelChain(); // a chain cut short leaves the user's own MuteAttenuate
    if (!SkipSettingsSave) SaveSettings();
    FPlaylist.DurationThread.reset();
    FLiveMidi.TidyThread.reset();
    if (SendsToNet()) SendNetAllNotesOff();
    FLiveMidi.NetUdp.reset();
    ClearNetMidiPeer();
    FreeSongSoundFonts();
    Engine.Min1.SetRecording(false, nullptr);
    CurrentRecording.Stop(); // the file finished before the sound it records goes
    FServices.KeepRecordingAwake(false);
    CaptureStream.reset(); // its handler reaches this form
    if (GetPriorityClass() != NORMAL_PRIORITY_CLASS) SetPriorityClass(NORMAL_PRIORITY_CLASS);
    FServices.TaskbarList() = {};
    if (UseBassMidi != 0) {
        try {
            StopSoundEngine();
            UseBassMidi = 0;
        } catch (...) {
            // A library that cannot be unloaded cleanly leaves nothing to save or free.
            if (EndProcess)
                EndProcess(1);
            else
                std::_Exit(1);
        }
    }
}
