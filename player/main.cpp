// The program entry: one player per user. A start with one path while a player runs hands that
// path over and ends; every other start is a player of its own.
#include <cstdlib>
#include <filesystem>

#include "core/Reg2Ini.h"
#include "core/SingleInstance.h"
#include "dialogs/ScaleForm.h"
#include "dialogs/SecondaryDialogWindows.h"
#include "dialogs/SpectForm.h"
#include "dialogs/TXTForm.h"
#include "dialogs/VstWindows.h"
#include "playback/EngineWarmUp.h"
#include "player/DesktopServices.h"
#include "player/MainForm.h"
#include "player/OrvanelApplication.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    TSingleInstance instance;
    if (!instance.Acquire()) {
        // No reply in time means the running player did not take the file: start as our own. A
        // player that has begun to end has freed the lock: then this start is the first.
        if (auto file = HandOffArgument(args); file && instance.HandOff(*file)) return 0;
        if (!instance.Acquire()) OtherInstanceWindow = true;
    }
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    ProgramFolder = exe.parent_path().string() + "/";
    // The displays repaint small parts of the window many times a second. Through the X server's
    // shared memory each repaint of a part shown before waits on a round trip to the server;
    // through the connection it does not.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    // The sound library's device list sets these two on the warm-up thread while this one reads
    // the environment. Made here, before any thread runs, each later change replaces a value: a
    // variable added then would move the environment away under a reader. The values are what
    // the list leaves: no JACK server started by a listing, and JACK's own default server.
    setenv("JACK_NO_START_SERVER", "1", 0);
    setenv("JACK_DEFAULT_SERVER", "default", 0);
    BeginEngineWarmUp(ProgramFolder); // the sound libraries' folder
    TOrvanelApplication app(argc, argv);
    QApplication::setApplicationName("Orvanel");
    InstallVstWindows();
    TDesktopServices services;
    TOrvanelfmMain form(services, args, nullptr, TOrvanelfmMain::TStartList::AfterShow);
    // The windows beside the main window, in their order; they go before it.
    TSpectForm spect(form, services);
    TTXTFormWindow text(form, services);
    TScaleForm scale(form, services);
    TSecondaryDialogWindows dialogs(form);
    form.ListenForHandOffs(instance);
    form.InstallStopSignals();
    if (!form.StartInTray) form.show(); // a tray start shows only its icon
    return QApplication::exec();
}
