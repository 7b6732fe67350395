// Prints where the main window's Stop button and volume bar lie in it, laid out on the display the
// program runs on: "places W H stopX stopY volX volY". The listening test clicks there. A second
// line, "menus menuX menuY listX listY", gives the Main Menu button and the playlist, where the
// menu pictures click; a third, "debugger recX recY", the event debugger's Record button in its
// window; a fourth, "record recX recY", the main window's Record button; a fifth, "meters X Y W H",
// the rectangle of the two level meters; a sixth, "title X Y W H", the title's; a seventh,
// "settings X Y", the tool bar's "Device Settings..." button; an eighth, "displays X Y W H X Y W H",
// the time display's rectangle and the bar/beat/tick display's.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "dialogs/DebugForm.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "platform/winmm/Mixer.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/RecordingServices.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    char folder[] = "/tmp/orvanel-places-XXXXXX"; // no settings of anyone's
    if (!mkdtemp(folder)) return 1;
    ProgramFolder = std::string(folder) + "/";
    SetMidiOutBackend(std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"}));
    SetMixerBackend(std::make_shared<TFakeMixer>(std::vector<TFakeMixerDevice>{}));
    UseBassMidi = 0;
    TRecordingServices services;
    {
        TOrvanelfmMain form(services, {});
        form.show();
        QCoreApplication::processEvents();
        QPoint stop = form.ui->btnStop->mapTo(&form, form.ui->btnStop->rect().center());
        QPoint volume = form.ui->tbVolume->mapTo(&form, form.ui->tbVolume->rect().center());
        std::printf("places %d %d %d %d %d %d\n", form.width(), form.height(), stop.x(), stop.y(), volume.x(),
                    volume.y());
        QPoint menu = form.ui->btnMainMenu->mapTo(&form, form.ui->btnMainMenu->rect().center());
        QPoint list = form.ui->lvPlaylist->mapTo(&form, form.ui->lvPlaylist->rect().center());
        std::printf("menus %d %d %d %d\n", menu.x(), menu.y(), list.x(), list.y());
        QPoint rec = form.ui->SpeedButton14->mapTo(&form, form.ui->SpeedButton14->rect().center());
        std::printf("record %d %d\n", rec.x(), rec.y());
        QPoint settings = form.ui->SpeedButton2->mapTo(&form, form.ui->SpeedButton2->rect().center());
        std::printf("settings %d %d\n", settings.x(), settings.y());
        const QRect meters =
            QRect(form.ui->LedLadder1->mapTo(&form, QPoint()), form.ui->LedLadder1->size())
                .united(QRect(form.ui->LedLadder2->mapTo(&form, QPoint()), form.ui->LedLadder2->size()));
        std::printf("meters %d %d %d %d\n", meters.x(), meters.y(), meters.width(), meters.height());
        const QRect title(form.ui->pnlTitle->mapTo(&form, QPoint()), form.ui->pnlTitle->size());
        std::printf("title %d %d %d %d\n", title.x(), title.y(), title.width(), title.height());
        const QRect time(form.ui->TimeDisplay->mapTo(&form, QPoint()), form.ui->TimeDisplay->size());
        const QRect position(form.ui->PosDisplay1->mapTo(&form, QPoint()), form.ui->PosDisplay1->size());
        std::printf("displays %d %d %d %d %d %d %d %d\n", time.x(), time.y(), time.width(), time.height(),
                    position.x(), position.y(), position.width(), position.height());
        TDebugForm& debugger = TDebugForm::Instance(form);
        debugger.show();
        QCoreApplication::processEvents();
        QPoint record = debugger.SpeedButton1->mapTo(&debugger, debugger.SpeedButton1->rect().center());
        std::printf("debugger %d %d\n", record.x(), record.y());
        std::fflush(stdout);
    }
    SetMidiOutBackend(nullptr);
    SetMixerBackend(nullptr);
    ProgramFolder.clear();
    std::filesystem::remove_all(folder);
    return 0;
}
