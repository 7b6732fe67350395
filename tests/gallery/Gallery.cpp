// Draws the secondary windows in a few states and saves the pictures as PNG files, so a change to
// the look is seen, not guessed. Usage: dialogs_gallery [folder] (default: ./gallery).
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "controls/FileCtrl.h"
#include "core/SettingsKeys.h"
#include "dialogs/DetailsForm.h"
#include "dialogs/InstForm.h"
#include "dialogs/SFOpenDialog.h"
#include "dialogs/SFinfoForm.h"
#include "platform/loopback/Loopback.h"
#include "platform/windows/Registry.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/cmpMidiOutput.h"
#include "playback/cmpOrvanel.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/dialogs/StillDetailsHost.h"
#include "tests/gallery/DebugGallery.h"

// Fontconfig keeps its caches until the process ends; the leak checker would call them leaks.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer reads one rule per line and drops a leak when the pattern matches a module,
    // function or source name in its allocation stack, so leaks from other code still show.
    return "leak:libfontconfig\n";
}

namespace {

const std::string TimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
QString Folder;
// Set by each step that fails and not reset, so the run goes on to the remaining pictures and main
// still ends with status 1.
bool Failed = false;

// Draws the widget with grab, which also works on one that was never shown. The name comes without
// its suffix, and main must have set Folder first.
void Save(QWidget& widget, const QString& name) {
    if (widget.grab().toImage().save(Folder + "/" + name + ".png")) return;
    std::fprintf(stderr, "dialogs_gallery: %s.png could not be saved\n", qPrintable(name));
    Failed = true;
}

// A main window that answers and does nothing.
class TStillHost : public TStillDialogsHost {
public:
    TStillHost() {
        LibraryFolder = ORVANEL_BIN_DIR "/";
        Instrument1 = "Roskel && Co MT-32";
    }
};

void DeviceSettings(TStillHost& host) {
    // The first picture is taken before a sound library is loaded, with the engine switched off.
    UseBassMidi = 0;
    {
        TfmDetails narrow(host);
        narrow.OutputPortId = 0;
        narrow.FormShow();
        Save(narrow, "details-narrow");
    }
    // The second library is tried only after the first has loaded. If either fails, the function
    // ends with UseBassMidi still 0, and main goes on to the instrument window.
    if (!LoadBassLibrary(ORVANEL_BIN_DIR "/libbass.so") ||
        !LoadBassMidiLibrary(ORVANEL_BIN_DIR "/libbassmidi.so")) {
        std::fprintf(stderr, "dialogs_gallery: the sound libraries are not built\n");
        Failed = true;
        return;
    }
    // Device 0 is the no-sound device of BASS, so the pictures need no sound card.
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    UseBassMidi = -1;
    SoundFontSlots[0] = {TimGM6mb, 0, 100, 1};
    SoundFontSlots[1] = {"/usr/share/sounds/sf3/FluidR3Mono_GM.sf3", 1, 80, 1};
    {
        TfmDetails wide(host);
        wide.FormShow();
        Save(wide, "details-wide");
    }
    // A global read by the windows, so it is set for this one picture only and put back before the
    // next windows are made.
    VSTiActive = true;
    {
        TfmDetails vsti(host);
        vsti.FormShow();
        Save(vsti, "details-vsti");
    }
    VSTiActive = false;

    std::unique_ptr<TfrmSF> info(TfrmSF::CreateForFile(nullptr, TimGM6mb));
    info->show();
    Save(*info, "sfinfo-timgm6mb");

    TSFOpenDialog open;
    open.SetFileName(TimGM6mb);
    open.ShowPreview = true;
    // Execute does not return until the dialog closes, so the pictures are taken from inside it:
    // the timer of 0 ms fires once the dialog's event loop runs. The reject at the end of the
    // lambda closes the dialog; without it the run would wait for a person.
    QTimer::singleShot(0, &open, [&open] {
        open.resize(624, 412); // its designed size
        Save(open, "sfopen-designed");
        open.resize(900, 520);
        Save(open, "sfopen-preview");
        open.reject();
    });
    open.Execute();
    // The device is freed while the library is still loaded, as the call goes into that library.
    BASS_Free();
    UnloadSoundLibraries();
    UseBassMidi = 0;
}

void Instruments(TStillHost& host) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "orvanel-gallery-instruments";
    std::filesystem::create_directories(folder / "Instrument");
    // The unnamed stream is destroyed at the end of the statement, which writes and closes the
    // file before the window looks for it.
    std::ofstream(folder / "Instrument" / "gm.ins")
        << ".Patch Names\n[GM Patches]\n0=Acoustic Grand Piano\n.Instrument Definitions\n[General MIDI]\n"
           "Patch[*]=GM Patches\n[General MIDI Drums]\nDrum[*,*]=1\n";
    std::ofstream(folder / "Instrument" / "roland sc-88.txt") << "[Roland SC-88]\n0=Piano 1\n";
    TfrmInstForm window(host, folder.string() + "/");
    window.FileListBox1->SetSelectedFile("gm.ins");
    // Rows count from 0, so this selects the second entry, after the choice of gm.ins above.
    window.ListBox2->setCurrentRow(1);
    window.show();
    Save(window, "instruments");
    std::filesystem::remove_all(folder);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Folder = argc > 1 ? argv[1] : "gallery";
    QDir().mkpath(Folder);
    // Made-up ports with fixed names keep the pictures the same on machines with different MIDI
    // devices; they are set before the first window is made.
    SetMidiOutBackend(
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Roland SC-88 Pro", "JACK: qsynth"}));
    SetMidiInBackend(std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"USB Keyboard"}));
    TStillHost host;
    host.State.OutputDevice = 0;
    DeviceSettings(host);
    Instruments(host);
    SetMidiOutBackend(nullptr);
    SetMidiInBackend(nullptr);
    if (!DebuggerPictures(Folder)) { // its own ports and program folder
        std::fprintf(stderr, "dialogs_gallery: a picture of the event debugger could not be saved\n");
        Failed = true;
    }
    return Failed ? 1 : 0;
}
