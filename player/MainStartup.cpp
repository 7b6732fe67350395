// Start-up: FormCreate brings the player up, step by step in its order.
#include <fenv.h>
#include <xmmintrin.h>

#include <QApplication>
#include <filesystem>

#include "player/CommandLine.h"
#include "player/MainForm.h"
#include "player/MainUtilities.h"
#include "player/PatchNames.h"
#include "player/Reg2Ini.h"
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

    // The patch-name tables the event grid and the channel strip read.
    std::vector<std::string> items;
    for (int i = 0; i < ui->udInst->count(); ++i) items.push_back(ui->udInst->itemText(i).toStdString());
    GMPatchNames = MakeGMPatchNames(items, 0);
    DrumKitNames = MakeDrumKitNames(0);

    FullClientHeight = height();
    FullClientWidth = width();

    // Command line: files are added in order; switches come with song loading.
    for (const std::string& arg : Args) {
        if (arg.empty() || IsCommandLineSwitch(arg)) continue;
        std::error_code ec;
        if (!std::filesystem::exists(arg, ec)) continue;
        AddToPlaylist(std::filesystem::absolute(arg, ec).lexically_normal().string());
        FilesGiven = true;
        PlaylistPos = 0;
    }
    AutoPlayNow = StartUpAutoPlay(ListRestored, AutoPlaySetting, PlaySwitch);
}
