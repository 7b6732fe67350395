// The VST windows in a few states, saved as PNG files for a person to look at: the instrument
// window unloaded and with an instrument in the general view, and an effect window on the reverb
// bus. They run on the built sound libraries, the no-sound device and the given plug-ins.
// Arguments: the output folder, the folder of the sound libraries, an instrument and an effect.
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "dialogs/VSTForm.h"
#include "dialogs/VSTiForm.h"
#include "dialogs/VstWindows.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/cmpMidiOutput.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/StandInMainForm.h"
#include "ui_VSTForm.h"
#include "ui_VSTiForm.h"

namespace {

bool Save(QWidget* window, const QString& folder, const char* name) {
    window->show();
    QApplication::processEvents();
    const QString file = folder + "/" + name + ".png";
    if (!window->grab().save(file)) return false;
    std::printf("%s\n", file.toUtf8().constData());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: dialogs_vst_gallery <folder> <library folder> <instrument> <effect>\n");
        return 2;
    }
    const QString folder = argv[1];
    QDir().mkpath(folder);
    TStandInMainForm services;
    services.Folder = std::string(argv[2]) + "/";
    services.Device = 0;
    services.Use1CPUCheck = true;
    MainFormServices = &services;
    InstallVstWindows();
    if (!LoadBassLibrary(services.Folder + "libbass.so") ||
        !LoadBassMidiLibrary(services.Folder + "libbassmidi.so") ||
        !LoadBassVstLibrary(services.Folder + "libbass_vst.so") || !BASS_Init(0, 44100, 0, nullptr, nullptr))
        return 1;
    UseBassMidi = 1;
    InitBassOutput(true);

    bool ok = true;
    CreateVSTiWindow();
    auto* vsti = dynamic_cast<TfrmVSTi*>(frmVSTi);
    if (vsti == nullptr) return 1;
    ok &= Save(vsti, folder, "vsti-unloaded");
    vsti->ui->PluginEdit->setText(argv[3]);
    vsti->btnPlayClick();
    ok &= Save(vsti, folder, "vsti-general-view");

    VSTPluginUserFx[1] = 91;
    VSTGeneralUI[1] = true;
    CreateVSTWindow(1);
    auto* effect = dynamic_cast<TfrmVST*>(frmVST[1]);
    if (effect == nullptr) return 1;
    effect->ui->PluginEdit->setText(argv[4]);
    effect->Button2Click();
    ok &= Save(effect, folder, "vst-reverb-bus");

    FreeVstWindows();
    BASS_Free();
    BASS_VST_CleanUpPlugins();
    MainFormServices = nullptr;
    for (const std::string& text : services.Warnings) std::fprintf(stderr, "%s\n", text.c_str());
    return ok ? 0 : 1;
}
