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
#include "ui_VSTForm.h"
#include "ui_VSTiForm.h"

namespace {

DWORD NoTimeInfo(DWORD, DWORD, intptr_t, intptr_t, void*) {
    return 0;
}
// TRUE lets BASSMIDI process the event; FALSE would drop it.
BOOL KeepEvent(HSTREAM, int, BASS_MIDI_EVENT*, BOOL, void*) {
    return TRUE;
}
void NoDsp(HDSP, DWORD, void*, DWORD, void*) {}

// Only what the windows and the set-up ask while they are drawn.
struct TGalleryServices : TMainFormServices {
    VSTPROC* VstTimeInfoProc() override { return NoTimeInfo; }
    MIDIFILTERPROC* BassMidiEventFilter() override { return KeepEvent; }
    DSPPROC* RecordDspProc() override { return NoDsp; }
    void CaptureBufferFilled(const void*, uint32_t) override {}
    void SetupVolumeControls() override {}
    void tbVolumeChange(TVolumeBar, int) override {}
    void FillPatchNameList() override {}
    TMidiOutputPort& MOut1() override { return Port; }
    void RefreshMidiDisplay() override {}
    uint32_t SetAffinityMask(uint64_t) override { return 1; }
    std::string GetProductVersionText(const std::string&) override { return ""; }
    bool Use1CPUChecked() override { return true; }
    bool Use1CPUItemEnabled() override { return true; }
    void SetUse1CPUItem(bool, bool) override {}
    void SetInstrument1Caption(const std::string&) override {}
    void SetToneBarHints(const std::string&) override {}
    void SetReplVUtimerEnabled(bool) override {}
    int32_t EditKnobMode() override { return 0; }
    void SetSpectMode(int) override {}
    void SetChannelWindowCaption(const std::string&) override {}
    void EnableVSTiSettingsTimer() override {}
    void EnableVSTSettingsTimer(int) override {}
    // Device 0 and the rate below match the BASS_Init call in main, so change them together.
    int32_t OutputDevice() override { return 0; }
    uint32_t DeviceOutputRate() override { return 44100; }
    uint64_t ProcessAffinity() override { return 1; }
    std::string ProgramFolder() override { return Folder; }
    int ScreenWidth() override { return 1920; }
    int ScreenHeight() override { return 1080; }
    // Goes to stderr, so no message box waits for a click during the run.
    void WarningBox(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void Pause(uint32_t) override {}

    TMidiOutputPort Port;
    std::string Folder;
};

// Shows the window and writes its picture, so folder "out" and name "vsti-unloaded" give
// out/vsti-unloaded.png. The path is printed only once the file is saved.
bool Save(QWidget* window, const QString& folder, const char* name) {
    window->show();
    // No event loop runs in this program, so the pending show, layout and paint events are handled
    // here before the grab.
    QApplication::processEvents();
    const QString file = folder + "/" + name + ".png";
    if (!window->grab().save(file)) return false;
    std::printf("%s\n", file.toUtf8().constData());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication has already taken Qt's own options out of argc, so five means the program name
    // and four arguments. Wrong usage exits with 2, a failed run with 1.
    if (argc < 5) {
        std::fprintf(stderr, "usage: dialogs_vst_gallery <folder> <library folder> <instrument> <effect>\n");
        return 2;
    }
    const QString folder = argv[1];
    QDir().mkpath(folder);
    TGalleryServices services;
    // The slash is needed because the library names are appended directly: "/opt/lib" becomes
    // "/opt/lib/libbass.so".
    services.Folder = std::string(argv[2]) + "/";
    // Set before the hooks and libraries are used, since the window code reaches the main form
    // through this pointer.
    MainFormServices = &services;
    InstallVstWindows();
    // The order matters: the add-ons build on libbass, and BASS_Init can be called only after its
    // library is loaded. The first failure skips the rest.
    if (!LoadBassLibrary(services.Folder + "libbass.so") ||
        !LoadBassMidiLibrary(services.Folder + "libbassmidi.so") ||
        !LoadBassVstLibrary(services.Folder + "libbass_vst.so") || !BASS_Init(0, 44100, 0, nullptr, nullptr))
        return 1;
    UseBassMidi = 1;
    InitBassOutput(true);

    // A picture that fails to save clears this, but the later ones are still drawn.
    bool ok = true;
    CreateVSTiWindow();
    auto* vsti = dynamic_cast<TfrmVSTi*>(frmVSTi);
    if (vsti == nullptr) return 1;
    ok &= Save(vsti, folder, "vsti-unloaded");
    // The path must be in the edit before the button's handler is called.
    vsti->ui->PluginEdit->setText(argv[3]);
    vsti->btnPlayClick();
    ok &= Save(vsti, folder, "vsti-general-view");

    // Both settings of slot 1 are in place before its window is made.
    VSTPluginUserFx[1] = 91;
    VSTGeneralUI[1] = true;
    CreateVSTWindow(1);
    auto* effect = dynamic_cast<TfrmVST*>(frmVST[1]);
    if (effect == nullptr) return 1;
    effect->ui->PluginEdit->setText(argv[4]);
    effect->Button2Click();
    ok &= Save(effect, folder, "vst-reverb-bus");

    // The windows go first, while BASS is still up and MainFormServices can still take the caption
    // resets.
    FreeVstWindows();
    BASS_Free();
    BASS_VST_CleanUpPlugins();
    // The services object is local to main, so the global must not outlive it.
    MainFormServices = nullptr;
    return ok ? 0 : 1;
}
