// The main form's answers to the windows above it that need more than a field.
#include <QAction>
#include <QSignalBlocker>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "controls/cmpKeyboard.h"
#include "core/SettingsStore.h"
#include "dialogs/InstForm.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

// The menu item and the tool button that stand for one side window. Looking both up in one place
// lets AttachSideWindow wire them and SetSideWindowButton update the button by the same
// TSideWindow value.
struct TSideWindowControls {
    QAction* Item;
    QToolButton* Button;
};

TSideWindowControls SideWindowControls(Ui::TOrvanelfmMain& u, TSideWindow side) {
    switch (side) {
    case TSideWindow::Channels:
        return {u.Spectrum1, u.SpeedButton18};
    case TSideWindow::Text:
        return {u.MidiTextLyrics1, u.SpeedButton13};
    case TSideWindow::Scale:
        // Scale leaves the switch for the return below it, so every path gives a pair.
        break;
    }
    return {u.ScaleSetings1, u.SpeedButton17};
}

} // namespace

void TOrvanelfmMain::AttachSideWindow(TSideWindow side, QWidget& window, std::function<void()> show) {
    const TSideWindowControls c = SideWindowControls(*ui, side);
    c.Item->setEnabled(true);
    c.Button->setEnabled(true);
    // The window is the connection's context, so Qt drops both connections when it is destroyed
    // and the captured reference is not used afterwards.
    connect(c.Item, &QAction::triggered, &window, [show] { show(); });
    connect(c.Button, &QToolButton::clicked, &window,
            [show, &window](bool down) { down ? show() : (void)window.close(); });
}

void TOrvanelfmMain::SetSideWindowButton(TSideWindow side, bool down) {
    // setChecked does not emit clicked, so this neither shows nor closes the window again.
    SideWindowControls(*ui, side).Button->setChecked(down);
}

void TOrvanelfmMain::ReleaseSoundingNotes() {
    Engine.MOut1.ReleaseSoundingNotes();
    ui->Keys1->AllNotesOff(false);
}

void TOrvanelfmMain::SetResetPauseTag(int tag) {
    // The tag is kept twice, in the settings and as a property of the button; both must change
    // together.
    Settings.Pause1Tag = tag;
    ui->Pause1->setProperty("Tag", tag);
}

void TOrvanelfmMain::SetCustomSysExItemsCaption(const std::string& caption) {
    for (QAction* item : {ui->CustomSysEx1, ui->CustomSysEx2}) item->setText(QString::fromStdString(caption));
}

void TOrvanelfmMain::EnableCustomSysExItems(bool enabled) {
    for (QAction* item : {ui->CustomSysEx1, ui->CustomSysEx2}) item->setEnabled(enabled);
}

const TInstrumentSettings* TOrvanelfmMain::InstrumentSettings() {
    // Null while there is no instrument window; otherwise it points into that window and is valid
    // only as long as the window lives.
    return InstWindow ? &InstWindow->Settings : nullptr;
}

void TOrvanelfmMain::SaveSettingsAs(const std::string& presetFile) {
    // Settings must be gathered first, as the next line writes what the structure holds.
    CollectSettings();
    SaveSettingsToIni(Settings, *this, presetFile, true);
}

void TOrvanelfmMain::MeasureSongLength() {
    FTransport.SongLengthMs = Engine.MeasureSongLength();
    ui->dur2->SetTime(FTransport.SongLengthMs);
    ui->MyTrackBar1->SetMax(int(FTransport.SongLengthMs));
}

bool TOrvanelfmMain::SysExMidiInChecked() {
    return ui->SysExMidiIn1->isChecked();
}

void TOrvanelfmMain::SetDebuggerButton(bool down, bool quiet) {
    // A blocker given null does nothing, so only a quiet change suppresses the button's signals,
    // until the function returns.
    const QSignalBlocker block(quiet ? ui->SpeedButton19 : nullptr);
    ui->SpeedButton19->setChecked(down);
}
