// The menus of the main window: where each opens, the items whose commands exist, and the check
// marks that follow the settings. The menus themselves are laid out in MainForm.ui; an item whose
// command is not built yet is disabled there.
// Radio items are exclusive QActionGroups, each item's Tag its "Tag" property. The chord keys are
// shown after a tab in the items' texts, not as shortcuts: they play chords on the keyboard piano.
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>

#include "core/ResetSysEx.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

int TagOf(const QObject* o) {
    return o->property("Tag").toInt();
}

// A control's right click opens menu at the click (opens says whether it may open now).
void OpenOnRightClick(QWidget* control, QMenu* menu, std::function<bool()> opens = {}) {
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(control, &QWidget::customContextMenuRequested, control,
                     [control, menu, opens](const QPoint& at) {
                         if (!opens || opens()) menu->popup(control->mapToGlobal(at));
                     });
}

// The radio item of group whose Tag is tag; the others stay as they are when none has it.
void CheckByTag(QActionGroup* group, int tag) {
    for (QAction* a : group->actions())
        if (TagOf(a) == tag) a->setChecked(true);
}

} // namespace

void TOrvanelfmMain::ConnectMenus() {
    Ui::TOrvanelfmMain& u = *ui;
    u.btnMainMenu->setEnabled(true);
    connect(u.btnMainMenu, &QToolButton::clicked, this, [this] { MainMenu1Click(); });
    OpenOnRightClick(u.lvPlaylist, u.pmnuPlayList);
    connect(u.pmnuPlayList, &QMenu::aboutToShow, this, [this] { pmnuPlayListPopup(); });
    OpenOnRightClick(u.sbreset, u.Resetmnu);
    OpenOnRightClick(u.SpeedButton14, u.PmRecord);
    OpenOnRightClick(u.MyTrackBar2, u.PmTempo1);
    // The equalizer is the sound engine's: without it the menu does not open.
    for (TMyTrackBar* band : {u.tbBass, u.tbTreble})
        OpenOnRightClick(band, u.pmEQ, [this, band] {
            EqBandTag = band->Tag;
            return UseBassMidi != 0;
        });
    OpenOnRightClick(u.KeyTrackBar, u.mnuTransChMap);
    OpenOnRightClick(u.SpeedButton17, u.mnuTransChMap);
    OpenOnRightClick(u.Sbshowall, u.mnuPianoChMap);
    OpenOnRightClick(u.Label1, u.Chanmenu);
    OpenOnRightClick(u.udChannel, u.Chanmenu);
    u.Resetmnu->setDefaultAction(u.GS1);
    u.ResetType1->setDefaultAction(u.GS2);
    u.Chanmenu->setDefaultAction(u.mnuChan1);
    connect(u.TrayMenu, &QMenu::aboutToShow, this, [this] { TrayMenuPopup(); });

    connect(u.Shuffle1, &QAction::triggered, this, [this] { Shuffle1Click(); });
    connect(u.RepeatOne1, &QAction::triggered, this, [this] { RepeatOne1Click(); });
    connect(u.RepeatAll1, &QAction::triggered, this, [this](bool on) { Settings.RepeatAll1 = on; });
    connect(u.Autoplay1, &QAction::triggered, this, [this](bool on) { AutoPlayNow = on; });
    connect(u.Firstnote1, &QAction::triggered, this, [this](bool on) { Settings.StartfromFirstNote = on; });
    connect(u.FixedTempo1, &QAction::triggered, this, [this](bool on) { FixedTempo1 = on; });
    connect(u.IgnoreEndofTrack1, &QAction::triggered, this, [this] {
        IgnoreEndofTrack1Click();
        ui->IgnoreEndofTrack1->setChecked(Settings.IgnoreEndofTrack1);
    });
    for (QAction* a : u.grpPause->actions())
        connect(a, &QAction::triggered, this, [this, a] { N3Sec1Click(a); });
    connect(u.mnuPlayListPlay, &QAction::triggered, this, [this] { mnuPlayListPlayClick(); });
    connect(u.DeleteAll1, &QAction::triggered, this, [this] { DeleteAll1Click(); });
    connect(u.Minimize1, &QAction::triggered, this, [this] { showMinimized(); });
    connect(u.EventDebugger1, &QAction::triggered, this, [this] { EventDebugger1Click(); });
    connect(u.SpeedButton19, &QToolButton::toggled, this, [this](bool down) { SpeedButton19Click(down); });
    connect(u.Exit1, &QAction::triggered, this, [this] { close(); });
    for (QAction* a : u.TrayMenu->actions())
        if (!a->isSeparator()) connect(a, &QAction::triggered, this, [this, a] { Exit2Click(a); });
    ConnectDialogCommands();
}

// The "Main Menu" button: the main menu at the mouse.
void TOrvanelfmMain::MainMenu1Click() {
    ui->PopupMenu1->popup(QCursor::pos());
}

// The keyboard's menu key opens the main menu at the top left of the window.
void TOrvanelfmMain::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() != QContextMenuEvent::Keyboard) return QMainWindow::contextMenuEvent(event);
    ui->PopupMenu1->popup(mapToGlobal(QPoint(38, 0)));
}

void TOrvanelfmMain::pmnuPlayListPopup() {
    ui->Autoplay1->setChecked(AutoPlayNow);
    CheckByTag(ui->grpPause, Settings.Pause1Tag);
}

void TOrvanelfmMain::TrayMenuPopup() {
    ShowPlaybackChecks();
}

// A pause item: the pause between songs is its Tag.
void TOrvanelfmMain::N3Sec1Click(QAction* sender) {
    Settings.Pause1Tag = TagOf(sender);
    ui->Pause1->setProperty("Tag", Settings.Pause1Tag);
}

// The tray menu's items, told apart by their Tags.
void TOrvanelfmMain::Exit2Click(QAction* sender) {
    switch (TagOf(sender)) {
    case 1:
        btnPlayPauseClick();
        break;
    case 2:
        btnStopClick(true);
        break;
    case 3:
        btnPrevSongClick();
        break;
    case 4:
        btnNextSongClick();
        break;
    case 5:
        Shuffle1Click();
        break;
    case 6:
        RepeatOne1Click();
        break;
    case 7:
        close();
        break;
    case 0:
        QMetaObject::invokeMethod(
            this, [this] { TrayIconMessage(TTrayClick::Left); }, Qt::QueuedConnection);
        break;
    case 8:
        if (!Busy) sbresetClick(TResetSender::Button);
        break;
    default:
        break;
    }
}

void TOrvanelfmMain::ShowPlaybackChecks() {
    ui->btnShuffle->setChecked(Settings.Shuffle1);
    ui->btnRepeatOne->setChecked(Settings.RepeatOne1);
    for (QAction* a : {ui->Shuffle1, ui->Shuffle2}) a->setChecked(Settings.Shuffle1);
    for (QAction* a : {ui->RepeatOne1, ui->RepeatOne2}) a->setChecked(Settings.RepeatOne1);
    if (auto* a = findChild<QAction*>("SysCmd40")) a->setChecked(Settings.Shuffle1);
    if (auto* a = findChild<QAction*>("SysCmd41")) a->setChecked(Settings.RepeatOne1);
    FServices.TaskbarList().Shuffle = Settings.Shuffle1;
    FServices.TaskbarList().RepeatOne = Settings.RepeatOne1;
}

// The menus' check marks and radio items from the settings.
void TOrvanelfmMain::CheckMenuItemsFromSettings() {
    Ui::TOrvanelfmMain& u = *ui;
    const std::pair<QAction*, bool> checks[] = {
        {u.CheckBox1, Settings.Autoload},
        {u.Usectf1, Settings.Usectf1},
        {u.enablesysex1, Settings.enablesysex1},
        {u.Use1CPU, Settings.Use1CPU},
        {u.FixSFZdrumbug1, Settings.FixSFZdrumbug1},
        {u.RegisterGlobalMultimediaKeys1, Settings.GlobalMMkeys},
        {u.MuteAttenuate1, Settings.MuteAttenuate1},
        {u.mnuSetKnobModetoLinear1, Settings.SetKnobModetoLinear1},
        {u.UseRelativePathsinINIfile1, Settings.UseRelativePaths},
        {u.EnableThemes1, Settings.EnableThemes1},
        {u.VelocityonPiano1, Settings.VelocityonPiano1},
        {u.mnuShowHints, Settings.ShowHints},
        {u.mnuAlwaysOnTop, Settings.mnuAlwaysOnTop},
        {u.SysExMidiIn1, Settings.SysExMidiIn1},
        {u.ControlsMidiIn1, Settings.ControlsMidiIn1},
        {u.SetMissingDef1, Settings.SetMissingDef1},
        {u.SoundfontInfo1, Settings.SoundfontInfo1},
        {u.EnableMultiPort1, Settings.EnableMultiPort1},
        {u.mnuStartStopRT, SendRTStartStop},
        {u.mnuQuittoEscape1, Settings.EscToQuit},
        {u.IgnoreEndofTrack1, Settings.IgnoreEndofTrack1},
        {u.RepeatAll1, Settings.RepeatAll1},
        {u.Autoplay1, AutoPlayNow},
        {u.Firstnote1, Settings.StartfromFirstNote},
        {u.FixedTempo1, FixedTempo1},
        {u.PerChannelRecord1, Settings.PerChannelRecordMode},
        {u.Enablechordmode1, Settings.ChordMode},
        {u.ChordtoInput, Settings.ChordtoInput},
    };
    for (const auto& [action, on] : checks) action->setChecked(on);
    CheckByTag(u.grpPatchNames, PatchNameSource);
    CheckByTag(u.grpResetType, ResetType);
    CheckByTag(u.grpReset, ResetType);
    CheckByTag(u.grpPause, Settings.Pause1Tag);
    u.Pause1->setProperty("Tag", Settings.Pause1Tag);
    CheckByTag(u.grpRecordMode, Settings.BatchFileRecordMode ? 2 : Settings.FileRecordMode ? 1 : 0);
    (UseIniFile ? u.mnuINI : u.mnuReg)->setChecked(true);
    CheckByTag(u.grpProgramBase, ProgramBase);
    CheckByTag(u.grpChannels, MSChannels);
    CheckByTag(u.grpOctave, OctaveStartOffset);
    // The channel maps: an item's Tag is its channel's bit.
    for (const auto& [menu, map] : {std::pair{u.mnuTransChMap, uint32_t(Engine.Orvanel1.KeyMapChannels)},
                                    std::pair{u.mnuPianoChMap, uint32_t(Settings.PianoChMap)}})
        for (QAction* a : menu->actions())
            if (a->isCheckable()) a->setChecked((map & uint32_t(TagOf(a))) != 0);
    ShowPlaybackChecks();
}
