// The gallery of the small windows: each with its designed values, the SysEx sender in the middle
// of a send, the number prompt and the About box, saved as PNG files for a person to look at.
//   dialogs_gallery <output folder>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "controls/FileCtrl.h"
#include "core/Reg2Ini.h"
#include "dialogs/AboutBoxForm.h"
#include "dialogs/AskNumberDialog.h"
#include "dialogs/CaptForm.h"
#include "dialogs/EQForm.h"
#include "dialogs/LoopForm.h"
#include "dialogs/PatchChangeForm.h"
#include "dialogs/PresetForm.h"
#include "dialogs/StatsForm.h"
#include "dialogs/SysExSettings.h"
#include "dialogs/SysexForm.h"
#include "platform/capture/SoundCapture.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "platform/winmm/Mixer.h"
#include "player/MainForm.h"
#include "tests/RecordingServices.h"

namespace fs = std::filesystem;

namespace {

// Draws the small dialogs one after another into PNG files in the folder named on the command
// line. main prepares a temporary program folder with sample files and puts loopback, fake and
// scripted devices in place of real ones; then most dialogs go through Save, which shows, grabs
// and hides them. Two pictures are taken from callbacks instead, because the window is busy at
// that moment: the SysEx sender during a send and the modal number prompt. The dialogs live in an
// inner block and are gone before the devices and the folder are removed.
void Save(QWidget& w, const fs::path& file) {
    w.adjustSize();
    w.show();
    QApplication::processEvents();
    if (!w.grab().save(QString::fromStdString(file.string()))) std::cerr << "cannot write " << file << "\n";
    w.hide();
}

// Binary mode keeps the SysEx bytes unchanged. The temporary stream closes within the statement,
// so the file is complete on return; its folder has to exist already.
void WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv) {
    // Checked before QApplication is created, so the usage text appears even without a display.
    if (argc < 2) {
        std::cerr << "usage: dialogs_gallery <output folder>\n";
        return 2;
    }
    QApplication app(argc, argv);
    const fs::path out = argv[1];
    fs::create_directories(out);
    // A program folder of the gallery's own, with a few SysEx files and a preset.
    const fs::path folder =
        fs::temp_directory_path() / ("orvanel-dialogs-gallery-" + std::to_string(getpid()));
    fs::create_directories(folder / "Sysex");
    fs::create_directories(folder / "Preset");
    WriteFile(folder / "Sysex" / "MT32_Reset.syx", std::string("\xF0\x41\x10\x16\x12\x7F\x01\xF7", 8));
    WriteFile(folder / "Sysex" / "GM_On.syx", std::string("\xF0\x7E\x7F\x09\x01\xF7", 6));
    // The length is given because the message contains zero bytes: from the pointer alone the
    // string would stop after the first 4 of its 9 bytes.
    WriteFile(folder / "Sysex" / "Custom1.syx", std::string("\xF0\x43\x10\x4C\x00\x00\x7E\x00\xF7", 9));
    WriteFile(folder / "Preset" / "Default_000.ini", "[Settings]\n");
    WriteFile(folder / "Preset" / "Live_001.ini", "[Settings]\n");
    // Set before the main form exists, so that everything in the block below works with this
    // folder and not with a user's own.
    ProgramFolder = folder.string() + "/";

    auto loopback = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"});
    SetMidiOutBackend(loopback);
    // No mixer device here and one capture device below, whatever hardware the machine has, so the
    // pictures do not vary with it.
    SetMixerBackend(std::make_shared<TFakeMixer>(std::vector<TFakeMixerDevice>{}));
    auto capture = std::make_shared<TScriptedCapture>();
    capture->Devices = {{"Default"}};
    SetCaptureBackend(capture);
    UseBassMidi = 0;
    {
        TRecordingServices services;
        // Declared before the dialogs that are built on it; locals are destroyed in reverse order,
        // so it outlives them.
        TOrvanelfmMain form(services, {});

        TfrmSysexDialog sender(form);
        sender.FormShow();
        Save(sender, out / "sysex-sender.png");
        // Mid-send: a file of many messages, the window drawn at its fourth pause.
        std::string many;
        // Twelve messages of 11 bytes, 132 bytes in all, leave the send well short of its end at
        // the fourth pause.
        for (int i = 0; i < 12; ++i) many += std::string("\xF0\x41\x10\x42\x12\x40\x00\x7F\x00\x41\xF7", 11);
        WriteFile(folder / "Sysex" / "GS_Reset_x12.syx", many);
        sender.show();
        // The file was written after the sender was first shown, so the list is read again before
        // the file is selected by name.
        sender.FileListBox1->Update();
        sender.FileListBox1->SetSelectedFile("GS_Reset_x12.syx");
        int pauses = 0;
        // Stands in for the wait between messages and returns at once, so the send takes no real
        // time. On the fourth call it first lets the window repaint, then grabs it with the send
        // still in progress.
        sender.Pause = [&](uint32_t) {
            if (++pauses == 4) {
                QApplication::processEvents();
                sender.grab().save(QString::fromStdString((out / "sysex-sender-sending.png").string()));
            }
        };
        sender.Button1Click(true);
        sender.hide();
        sender.CheckBox1->setChecked(true);
        // Checking the box from code emits no clicked signal, so the handler is called directly.
        sender.CheckBox1Click();
        Save(sender, out / "sysex-sender-hex.png");

        TfrmCaptDialog capt(form);
        Save(capt, out / "sysex-capture.png");
        capt.Button1Click();
        // The count is set by hand, as no SysEx data is fed in for this picture.
        capt.SetCapturedBytes(19);
        Save(capt, out / "sysex-capture-running.png");

        TfrmEQ bass(form, 15);
        Save(bass, out / "eq-bass.png");
        TfrmEQ treble(form, 20);
        Save(treble, out / "eq-treble.png");

        TfrmLoop loop;
        Save(loop, out / "loop-settings.png");

        // Filled in before the window is built, so that it has an entry to show.
        PatchHotkeys[1] = 0x0A08007F;
        TfrmPatchPresets hotkeys;
        Save(hotkeys, out / "patch-hotkeys.png");

        // The number prompt runs modally: drawn once it shows.
        QTimer::singleShot(0, [&out] {
            // This runs in the event loop of the open prompt, which makes the prompt the active
            // modal widget.
            auto* prompt = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!prompt) return;
            if (!prompt->grab().save(QString::fromStdString((out / "ask-number.png").string())))
                std::cerr << "cannot write ask-number.png\n";
            // Closes the prompt so that AskNumberDialog returns; otherwise the program would wait
            // here for a person.
            prompt->reject();
        });
        // The value the prompt opens with; the answer is not used.
        int controller = 7;
        AskNumberDialog("Event Debugger", "Select Controller (0-127)", 127, controller, &form);

        TfrmPreset presets(form);
        Save(presets, out / "presets.png");

        TfmNTAboutBox about(ProgramFolder);
        Save(about, out / "about.png");

        TfrmStats stats;
        stats.UpdateStatisticsData();
        Save(stats, out / "memory-info.png");
        form.SkipSettingsSave = true;
    }
    SetCaptureBackend(nullptr);
    SetMixerBackend(nullptr);
    SetMidiOutBackend(nullptr);
    fs::remove_all(folder);
    return 0;
}
