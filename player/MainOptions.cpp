// The option items of the main menu: the toggles and what each one changes at once, the process
// priority and the one-processor switch, the windows kept on top, and the help pages beside the
// program.
// "Use only 1 CPU core" puts every thread on processor 0 and gives back the start-up's set. The
// help pages are "Help/Readme.html" and "Help/Howto.html" beside the program, opened by the
// desktop; a missing page is said.
#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <filesystem>

#include "core/MainUtilities.h"
#include "core/ProcessPriority.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

// A double click on the main display or one of its texts opens the channel window.
class TDisplayDoubleClick : public QObject {
public:
    TDisplayDoubleClick(QAction* command, QObject* parent) : QObject(parent), Command(command) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick && Command->isEnabled()) {
            Command->trigger();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAction* Command;
};

} // namespace

void TOrvanelfmMain::ConnectOptions() {
    Ui::TOrvanelfmMain& u = *ui;
    // Items whose check is the setting; the ones with more to do follow.
    const std::pair<QAction*, bool*> toggles[] = {
        {u.CheckBox1, &Settings.Autoload},
        {u.UseRelativePathsinINIfile1, &Settings.UseRelativePaths},
        {u.SetMissingDef1, &Settings.SetMissingDef1},
        {u.SoundfontInfo1, &Settings.SoundfontInfo1},
        {u.EnableMultiPort1, &Settings.EnableMultiPort1},
    };
    for (const auto& [item, setting] : toggles) {
        item->setEnabled(true);
        connect(item, &QAction::triggered, this, [target = setting](bool on) { *target = on; });
    }
    for (QAction* item : {u.Usectf1, u.enablesysex1, u.FixSFZdrumbug1, u.VelocityonPiano1, u.mnuStartStopRT,
                          u.Use1CPU, u.mnuReadMe1, u.mnuFAQHowto1})
        item->setEnabled(true);
    connect(u.Usectf1, &QAction::triggered, this, [this](bool on) {
        Settings.Usectf1 = on;
        Engine.MOut1.SetUseInstrumentDefinition(on);
    });
    connect(u.enablesysex1, &QAction::triggered, this, [this](bool on) {
        Settings.enablesysex1 = on;
        Engine.Orvanel1.SendSysEx = on;
    });
    connect(u.FixSFZdrumbug1, &QAction::triggered, this,
            [this](bool on) { FixSfz = Settings.FixSFZdrumbug1 = on; });
    connect(u.VelocityonPiano1, &QAction::triggered, this, [this](bool on) {
        Settings.VelocityonPiano1 = on;
        ui->Keys1->VelocityShading = on;
        ui->Keys1->AllNotesOff(false);
    });
    connect(u.mnuStartStopRT, &QAction::triggered, this, [](bool on) { SendRTStartStop = on; });
    connect(u.Use1CPU, &QAction::triggered, this, [this] { Use1CPUClick(); });

    for (QAction* item : u.grpPriority->actions()) {
        item->setEnabled(true);
        connect(item, &QAction::triggered, this, [this, item] { Realtime1Click(item); });
    }
    connect(u.PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
    auto* display = new TDisplayDoubleClick(u.Spectrum1, this);
    for (QWidget* w : std::initializer_list<QWidget*>{u.Panel5, u.stSongName, u.typename_, u.Tempotext,
                                                      u.arrivedtext, u.Label14, u.Lmidimode, u.Lmidimode2,
                                                      u.lbLooped, u.Timesigtext, u.PosDisplay1})
        w->installEventFilter(display);
    connect(u.mnuReadMe1, &QAction::triggered, this, [this] { ReadMe1Click(); });
    connect(u.mnuFAQHowto1, &QAction::triggered, this, [this] { FAQHowto1Click(); });
}

// The check shows the class the system granted, which may be below the one asked for.
void TOrvanelfmMain::Realtime1Click(QAction* sender) {
    SetProcessPriorityClass(uint32_t(sender->property("Tag").toInt()));
    PopupMenu1Popup();
}

// A class outside the six (another program's doing) leaves the radio group as it is.
void TOrvanelfmMain::PopupMenu1Popup() {
    const int current = int(GetProcessPriorityClass());
    for (QAction* item : ui->grpPriority->actions())
        if (item->property("Tag").toInt() == current) item->setChecked(true);
}

// On: every thread on the first processor. Off: the whole set the process had at start-up.
void TOrvanelfmMain::Use1CPUClick() {
    Settings.Use1CPU = ui->Use1CPU->isChecked();
    ::Use1CPU = Settings.Use1CPU;
    EngineServices.SetAffinityMask(Settings.Use1CPU ? 1 : ProcessAffinity);
}

void TOrvanelfmMain::ShowUse1CPUItem() {
    ui->Use1CPU->setChecked(Settings.Use1CPU);
    ui->Use1CPU->setEnabled(Use1CPUEnabled);
}

// Qt keeps a window in the topmost band by its flag; changing the flag hides the window, so a
// shown one is shown again. The windows are raised in their order, the main window last.
void TOrvanelfmMain::ReassertTopmost() {
    for (QWidget* window : {dynamic_cast<QWidget*>(frmScale), dynamic_cast<QWidget*>(TXTform),
                            dynamic_cast<QWidget*>(frmspect), static_cast<QWidget*>(this)}) {
        if (!window) continue;
        const bool shown = window->isVisible();
        if (!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            if (shown) window->show();
        }
        if (shown) window->raise();
    }
}

void TOrvanelfmMain::ReadMe1Click() {
    OpenHelpPage("Readme.html");
}

void TOrvanelfmMain::FAQHowto1Click() {
    OpenHelpPage("Howto.html");
}

// The pages live in "Help" beside the program.
void TOrvanelfmMain::OpenHelpPage(const std::string& name) {
    const std::string path = ProgramFolder + "Help/" + name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        FServices.MessageBox("The help page " + path + " cannot be found.", TBoxKind::Warning);
        return;
    }
    if (!FServices.OpenDocument(path))
        FServices.MessageBox("The help page " + path + " cannot be opened.", TBoxKind::Warning);
}
