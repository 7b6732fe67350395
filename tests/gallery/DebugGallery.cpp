// The event debugger on the demo song with a filter and a reflected event, and after a
// recording from the (loopback) MIDI input.
#include <QAction>
#include <QCoreApplication>
#include <QSpinBox>
#include <QToolButton>
#include <filesystem>

#include "controls/cmpMidiGrid.h"
#include "core/MainServices.h"
#include "core/Reg2Ini.h"
#include "dialogs/DebugForm.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiIn.h"
#include "platform/winmm/MidiOut.h"
#include "player/MainForm.h"
#include "tests/RecordingServices.h"
#include "tests/gallery/DebugGallery.h"

// Saves two pictures of the event debugger: one of the demo song with a filter triggered and row
// 12 chosen, and one after notes were recorded from a loopback input. The loopback devices and the
// temporary program folder are global settings, so the inner block destroys the debugger's main
// form before they are taken back. The result is false if either picture could not be saved.
bool DebuggerPictures(const QString& folder) {
    // The process ID in the name keeps runs at the same time out of each other's folder.
    const std::string home =
        std::filesystem::temp_directory_path() / ("orvanel-gallery-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    ProgramFolder = home + "/"; // no settings of the user's are read or written
    auto out = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"});
    auto in = std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys"});
    SetMidiOutBackend(out);
    SetMidiInBackend(in);
    UseBassMidi = 0;
    bool ok = true;
    {
        TRecordingServices services;
        TOrvanelfmMain main(services, {});
        main.PlaylistPos = 1;
        main.OpenSong(ORVANEL_DEMO_SONG);
        TDebugForm& debugger = TDebugForm::Instance(main);
        debugger.show();
        debugger.UpDown1->setValue(std::min(2, debugger.UpDown1->maximum()));
        debugger.findChild<QAction*>("AllNoteMessages1")->trigger();
        debugger.MidiGrid1->SetRow(12);
        QCoreApplication::processEvents(); // the layout settles
        // The &= keeps an earlier failure and still lets the second picture be taken.
        ok &= debugger.grab().save(folder + "/debugger.png");

        // Opens input 0, the port that Feed names below.
        main.Engine.Min1.SetDeviceOpen(0, true);
        InputActive = true;
        debugger.SpeedButton1->click();
        // Notes 60 to 67, each a note-on with velocity 100 and its note-off: 16 messages in all.
        for (int i = 0; i < 8; ++i) {
            in->Feed(0, {0x90, uint8_t(60 + i), 100});
            in->Feed(0, {0x80, uint8_t(60 + i), 0});
        }
        // The same button that started the recording ends it.
        debugger.SpeedButton1->click();
        debugger.UpDown1->setValue(1);
        QCoreApplication::processEvents();
        ok &= debugger.grab().save(folder + "/debugger-recorded.png");
        debugger.MidiData1.ClearModified(); // closes without asking
    }
    InputActive = false;
    SetMidiInBackend(nullptr);
    SetMidiOutBackend(nullptr);
    ProgramFolder.clear();
    std::filesystem::remove_all(home);
    return ok;
}
