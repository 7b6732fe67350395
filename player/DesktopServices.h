// The desktop's side of the services: Qt's dialogs and tray icon, D-Bus for the media keys and
// systemd-logind, QProcess for child processes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/MainServices.h"

// Filter as the Qt file dialog takes it: "Text (*.a *.b);;Text (*.c)".
std::string QtFileFilter(const std::string& filter);

// The desktop's way of starting a program: in folder, with nothing of this process's standard
// input, output or error.
std::unique_ptr<TChildProcess> StartChildProcess(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::string& folder);

class TMprisPlayer;
class TSleepWatch;
class QSystemTrayIcon;
class QDBusUnixFileDescriptor;
class QDBusConnection;
class QObject;

class TDesktopServices : public TMainServices {
public:
    TDesktopServices();
    ~TDesktopServices() override;
    void MessageBox(const std::string& text, TBoxKind kind) override;
    TBoxAnswer QuestionBox(const std::string& text, const std::string& caption, TBoxKind kind,
                           TBoxButtons buttons) override;
    void EndUnattended() override { FUnattended = true; }
    std::vector<std::string> OpenFileDialog(const TFileDialogOptions& options) override;
    std::string SaveFileDialog(const TFileDialogOptions& options) override;
    std::string BrowseForFolder(const std::string& title, const std::string& start,
                                bool exportOptions) override;
    std::optional<uint32_t> ColorDialog(uint32_t initial) override;
    TRegistryStore& RegistryStore() override;
    std::string SoundLibraryFolder() override; // the program folder
    void ShowTrayIcon(const std::string& tip) override;
    void RemoveTrayIcon() override;
    bool TrayAvailable() override;
    void SetTrayHandlers(std::function<void(TTrayClick)> onClick, QMenu* menu) override;
    // Over MPRIS on the D-Bus session bus, where there is one.
    bool RegisterMediaKeys(std::function<void(int)> onKey) override;
    void UnregisterMediaKeys() override;
    TTaskbarList& TaskbarList() override { return FTaskbar; }
    // An idle inhibitor of systemd-logind on the system bus, where there is one.
    void KeepAwake(bool awake) override;
    // A sleep inhibitor of systemd-logind on the system bus, where there is one.
    void KeepRecordingAwake(bool awake) override;
    // logind's PrepareForSleep on the system bus, where there is one.
    void WatchSleep(std::function<void()> resumed) override;
    std::unique_ptr<TChildProcess> StartProcess(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::string& folder) override {
        return StartChildProcess(program, args, folder);
    }
    bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& args,
                              const std::string& folder) override;
    bool OpenDocument(const std::string& path) override; // QDesktopServices

private:
    bool FUnattended = false;
    std::unique_ptr<QSystemTrayIcon> FTray;
    std::function<void(TTrayClick)> FTrayClick;
    QMenu* FTrayMenu = nullptr;
    struct TInhibitor {
        std::unique_ptr<QDBusUnixFileDescriptor> Held; // while the request stands
        bool Wanted = false, Asked = false, Refused = false;
    };
    void Keep(TInhibitor& inhibitor, bool on, const char* what, const char* why);
    TInhibitor FAwake, FRecordingAwake;
    struct TBus {
        enum { NotAsked, Connecting, Connected, Absent } State = NotAsked;
        std::unique_ptr<QDBusConnection> Connection; // once connected
        std::vector<std::function<void()>> Waiting;
        bool SaidSlow = false;
        std::string Late; // the address of a session bus that did not answer at the start
        bool LateFromEnvironment = false;
    };
    void WithBus(TBus& bus, std::function<void()> then);
    TBus FSessionBus, FSystemBus;
    std::function<void()> FResumed;
    std::unique_ptr<TSleepWatch> FSleepWatch;
    std::unique_ptr<TMprisPlayer> FMpris;
    uint64_t FMediaKeysAsked = 0;
    TTaskbarList FTaskbar;
    // Where a bus's connecting thread hands its connection: these services' calls, while they live.
    struct TBusHandOff {
        std::mutex Lock;
        QObject* Receiver = nullptr;
    };
    std::shared_ptr<TBusHandOff> FHandOff;
    std::unique_ptr<QObject> FCalls; // the owner of the buses' pending answers; goes first
};
