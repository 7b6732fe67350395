// Start-up: FormCreate brings the player up, step by step in its order.
#include <fenv.h>
#include <xmmintrin.h>

#include <QApplication>
#include <filesystem>

#include "playback/EngineBackends.h"
#include "player/CommandLine.h"
#include "player/MainForm.h"
#include "player/MainUtilities.h"
#include "player/PatchNames.h"
#include "player/Reg2Ini.h"
#include "player/SettingsKeys.h"
#include "player/ui_MainForm.h"

namespace {

// Floating-point exceptions are masked and denormals flushed to zero for every thread the
// process starts from here on (sound libraries and plug-ins included).
void MaskFloatingPointExceptions() {
    _mm_setcsr(0x9F80);
    fedisableexcept(FE_ALL_EXCEPT);
}

} // namespace

void TOrvanelfmMain::FormCreate() {
    MaskFloatingPointExceptions();
    setWindowTitle(QString("Orvanel %1 (64 bit)").arg(ORVANEL_VERSION_TEXT));
    ShuffleMarks.SetSize(8192);
    ui->Keys1->VelocityShading = true;
    OutputDevice = 1;
    SavedHeight = height();

    KeyVelocity = 120;
    ui->Keys1->KeyVelocity = 120;
    ResetType = 2;
    FirstMissingIndex = -1;
    KeyboardOctave = 4;
    PatchNameSource = 1;
    Orvanel1.KeyMapChannels = 0xFDFF;
    Settings.PianoChMap = 0xFDFF;

    LoadSettings();

    // The patch-name tables the event grid and the channel strip read.
    std::vector<std::string> items;
    for (int i = 0; i < ui->udInst->count(); ++i) items.push_back(ui->udInst->itemText(i).toStdString());
    GMPatchNames = MakeGMPatchNames(items, 0);
    DrumKitNames = MakeDrumKitNames(0);

    FullClientHeight = height();
    FullClientWidth = width();

    // Every sender's rules (SysEx, programs, the two sound-engine back ends) before the first send.
    InstallEngineOutputs();
    OpenMidiOutput();

    // Command line: files are added in order; switches come with song loading.
    for (const std::string& arg : Args) {
        if (arg.empty() || IsCommandLineSwitch(arg)) continue;
        std::error_code ec;
        if (!std::filesystem::exists(arg, ec)) continue;
        AddToPlaylist(std::filesystem::absolute(arg, ec).lexically_normal().string());
        FilesGiven = true;
        PlaylistPos = 0;
    }
    // The last playlist, when the command line gave no file.
    if (!FilesGiven && !LastFileList.empty()) {
        for (const std::string& path : SplitLastFileList(LastFileList)) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) continue;
            AddToPlaylist(path);
            FilesGiven = ListRestored = true;
        }
    }
    AutoPlayNow = StartUpAutoPlay(ListRestored, AutoPlaySetting, PlaySwitch);
    // The next advance plays the saved current item, when it is still there.
    std::error_code ec;
    if (PlaylistPos >= 1 && PlaylistPos <= PlaylistCount() &&
        std::filesystem::exists(PlaylistFile(PlaylistPos - 1), ec))
        --PlaylistPos;
    else
        PlaylistPos = 0;
}

// The configured port, else the mapper, else the port stays closed and the user is told.
void TOrvanelfmMain::OpenMidiOutput() {
    auto open = [this](int32_t port) {
        try {
            MOut1.SetPortId(port);
            MOut1.SetActive(true);
            return true;
        } catch (const EMidiOutputPort&) {
            return false;
        }
    };
    if (open(Settings.OutputPort)) return;
    Settings.OutputPort = -1;
    MOut1.SetActive(false);
    if (!open(-1))
        StartUpBox("Unable to Open MIDI Port. Choose a free Port in the settings.", TBoxKind::Error);
}

void TOrvanelfmMain::StartUpBox(const std::string& text, TBoxKind kind) {
    if (Shown)
        FServices.MessageBox(text, kind);
    else
        FStartUpBoxes.emplace_back(text, kind);
}
