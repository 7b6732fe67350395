// The single-instance hand-off: another start of the player hands over one file.
#include <QSocketNotifier>

#include "platform/windows/MMTimer.h"
#include "player/MainForm.h"
#include "player/SingleInstance.h"
#include "player/ui_MainForm.h"

bool HandOffActive = false;

void TOrvanelfmMain::ListenForHandOffs(TSingleInstance& instance) {
    FInstance = &instance;
    if (instance.ListenHandle() < 0) return;
    auto* notifier = new QSocketNotifier(instance.ListenHandle(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        // The sender is released as soon as its file is taken; loading it may take long.
        while (auto request = FInstance->Accept()) {
            if (request->Id != HandOffId || request->Path.empty()) continue; // dropped unanswered
            request->Reply(1);
            FHandOffs.push_back(request->Path);
        }
        TakeHandOffs();
    });
    // A hand-off that arrives while a long operation pumps the message loop waits behind it.
    FHandOffRetry.setInterval(50);
    FHandOffRetry.setSingleShot(true);
    connect(&FHandOffRetry, &QTimer::timeout, this, [this] { TakeHandOffs(); });
}

void TOrvanelfmMain::TakeHandOffs() {
    if (Busy || HandOffActive) {
        FHandOffRetry.start();
        return;
    }
    while (!FHandOffs.empty()) {
        std::string path = FHandOffs.front();
        FHandOffs.pop_front();
        CopyDataMessage(path);
    }
}

void TOrvanelfmMain::CopyDataMessage(const std::string& path) {
    HandOffActive = true;
    struct TClear {
        ~TClear() { HandOffActive = false; }
    } clear;
    uint32_t now = timeGetTime();
    // A burst (several files opened at once) replaces the list only with its first file.
    bool emptied = now - LastHandOffTime > LoadFileDelay;
    if (emptied) DeleteAll1Click();
    AddToPlaylist(path);
    RescanDurations();
    if (emptied && Shown && isVisible()) {
        // The new list plays from its first item.
        NextSong(TNextSender::Other);
        if (MidiData1.Active() && !Orvanel1.Play()) StartPlayer();
    }
    LastHandOffTime = timeGetTime();
}
