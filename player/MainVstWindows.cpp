// The VST windows from the main window: the plug-in menu and its keys, and the windows' settings
// moving between the store and their variables. The start-up loader and the settings-file timers
// are VstStartup.cpp.
#include "playback/unitBassOutput.h"
#include "player/MainForm.h"
#include "player/MainVstHost.h"
#include "player/ui_MainForm.h"

namespace {

// The items are the form's children, not the menu's.
QAction* EffectItem(Ui::TOrvanelfmMain& ui, int slot) {
    // The array is rebuilt from the form's pointers at each call, so slot 0 is Effect1 and slot 7
    // is Effect8.
    QAction* items[] = {ui.Effect1, ui.Effect2, ui.Effect3, ui.Effect4,
                        ui.Effect5, ui.Effect6, ui.Effect7, ui.Effect8};
    // A slot outside 0 to 7 gives null, which callers test before they use the item.
    return slot >= 0 && slot < 8 ? items[slot] : nullptr;
}

// Undoes the doubling done by SetEffectCaption: a menu text "Drum && Bass" comes back as "Drum &
// Bass", fit for a window title. A single ampersand is left as it stands.
std::string MenuCaption(const QAction* item) {
    return item->text().replace("&&", "&").toStdString();
}

} // namespace

TMainVstHost::TMainVstHost(TOrvanelfmMain& form) : Form(form) {}

TMainVstHost::~TMainVstHost() {
    // The windows go first, while VstWindowHost still points to this host.
    FreeVstWindows();
    // The global pointer is cleared only if it still names this object, so a host registered later
    // keeps its place.
    if (VstWindowHost == this) VstWindowHost = nullptr;
}

void TMainVstHost::sbresetClick() {
    Form.sbresetClick(TOrvanelfmMain::TResetSender::Other);
}

void TMainVstHost::AllNotesOff() {
    Form.Engine.Orvanel1.AllNotesOff();
}

void TMainVstHost::ChooseCustomPatchNames() {
    // With the custom names disabled, both the check mark and PatchNameSource keep their earlier
    // values.
    if (!Form.ui->CustomNames->isEnabled()) return;
    Form.ui->CustomNames->setChecked(true);
    // setChecked raises no click, so the number that goes with the checked choice is set here: 2
    // for custom names, 1 for the SoundFont's.
    Form.PatchNameSource = 2;
}

void TMainVstHost::ChooseSoundFontPatchNames() {
    Form.ui->cbSFnames->setChecked(true);
    Form.PatchNameSource = 1;
}

void TMainVstHost::SetEffectCaption(int slot, const std::string& caption) {
    // Qt menus take a single ampersand as the mark of a mnemonic; doubling it shows the character
    // itself. MenuCaption turns it back.
    if (QAction* item = EffectItem(*Form.ui, slot))
        item->setText(QString::fromStdString(caption).replace("&", "&&"));
}

void TMainVstHost::Instrument1Click(bool startUp) {
    Form.Instrument1Click(startUp);
}

void TMainVstHost::Effect4Click(int slot, bool startUp) {
    Form.Effect4Click(slot, startUp);
}

void TMainVstHost::ApplyConfigPreset(int number) {
    Form.ApplyConfigPreset(number, true, false);
}

void TMainVstHost::Presets1Click() {
    // Going through the action means that a disabled menu item does nothing here either.
    Form.ui->mnuPresets1->trigger();
}

void TMainVstHost::EventDebuggerClick() {
    Form.ui->EventDebugger1->trigger();
}

void TMainVstHost::MinimizeApplication() {
    Form.showMinimized();
}

bool TMainVstHost::EscToQuit() {
    return Form.Settings.EscToQuit;
}

void TMainVstHost::TerminateApplication() {
    // close() sends the form a close event, so quitting from a plug-in window takes the same path
    // as closing the main window.
    Form.close();
}

TVstWindowHost::TFrame TMainVstHost::MainWindowFrame() {
    const QRect frame = Form.frameGeometry();
    return {frame.x(), frame.y(), frame.width(), frame.height()};
}

// The timers and the plug-in menu; the menu is enabled once the engine runs.
void TOrvanelfmMain::CreateVSTSettingsTimers() {
    // FVst owns the host; VstWindowHost is only a plain pointer to it, which the host's destructor
    // clears.
    FVst.VstHost = std::make_unique<TMainVstHost>(*this);
    VstWindowHost = FVst.VstHost.get();
    connect(&FVst.VSTiSettingsTimer, &QTimer::timeout, this, [this] { LoadVSTiSettingsTimerTimer(); });
    // Each lambda captures slot by value, so every timer keeps its own number after the loop has
    // moved on.
    for (int slot = 0; slot < 8; ++slot)
        connect(&FVst.VSTSettingsTimers[size_t(slot)], &QTimer::timeout, this,
                [this, slot] { LoadVSTSettingsTimersTimer(slot); });
    connect(&FVst.VSTStartupTimer, &QTimer::timeout, this, [this] { VSTStartupTimerTimer(); });
    connect(ui->Instrument1, &QAction::triggered, this, [this] { Instrument1Click(false); });
    for (int slot = 0; slot < 8; ++slot)
        if (QAction* item = EffectItem(*ui, slot))
            connect(item, &QAction::triggered, this, [this, slot] { Effect4Click(slot, false); });
}

// Shift+I and Shift+1 to 8, from the message hub.
void TOrvanelfmMain::VstWindowShortcut(int slot) {
    if (UseBassMidi == 0)
        FServices.MessageBox(slot < 0 ? "You have to enable Bass in Device Settings to use VST Instruments!"
                                      : "You have to enable Bass in Device Settings to use VST Plugins!",
                             TBoxKind::Warning);
    else
        VstWindowKey(slot);
}

// An existing window is only shown again. Otherwise the CreateVSTiWindow hook makes one and leaves
// it in frmVSTi, which is why that variable is read again after the call.
void TOrvanelfmMain::Instrument1Click(bool startUp) {
    if (frmVSTi) {
        frmVSTi->Show();
        return;
    }
    if (!CreateVSTiWindow) return;
    CreateVSTiWindow();
    // The window may have closed itself while it was made.
    if (TVSTiWindow* window = frmVSTi) {
        window->SetCaption(MenuCaption(ui->Instrument1));
        // A menu click shows the window in any case. At start-up it appears only if it was stored
        // as visible and the main window is showing; otherwise it stays hidden until the next
        // click takes the early path above.
        if (!startUp || (VstiVisible && isVisible())) window->Show();
    }
}

void TOrvanelfmMain::Effect4Click(int slot, bool startUp) {
    // The slot indexes frmVST and VSTVisible below, so it must be within 0 to 7.
    if (slot < 0 || slot > 7) return;
    if (TVSTWindow* window = frmVST[size_t(slot)]) {
        window->Show();
        return;
    }
    // Without a hook to make windows, the click does nothing.
    if (!CreateVSTWindow) return;
    CreateVSTWindow(slot);
    if (TVSTWindow* window = frmVST[size_t(slot)]) {
        if (QAction* item = EffectItem(*ui, slot)) window->SetCaption(MenuCaption(item));
        if (!startUp || (VSTVisible[size_t(slot)] && isVisible())) window->Show();
    }
}

// Copies the store into the working variables. KeepVstSettings is the way back, so a setting added
// to one needs its line in the other, or it is lost between runs.
void TOrvanelfmMain::TakeVstSettings() {
    const TSettingsState& s = Settings;
    VSTInstrument = s.VSTInstrument;
    VSTiSaveFile = s.VSTiSaveFile;
    VSTiLoadSettings = s.VSTiLoadSettings;
    VSTiLoadatStartup = s.VSTiLoadatStartup;
    VstiVisible = s.VstiVisible;
    VSTiWindowLeft = s.VSTiWindowLeft;
    VSTiWindowTop = s.VSTiWindowTop;
    VSTiWindowPlaced = s.VSTiWindowPlaced;
    VSTPlugins = s.VSTPlugins;
    VSTPluginSaveFiles = s.VSTPluginSaveFiles;
    VSTPluginLoadSettings = s.VSTPluginLoadSettings;
    VSTPluginLoadatStartup = s.VSTPluginLoadatStartup;
    VSTVisible = s.VSTVisible;
    VSTPluginPriority = s.VSTPluginPriority;
    VSTPluginUserFx = s.VSTPluginUserFx;
    VSTWindowPlaced = s.VSTWindowPlaced;
    // The store holds each window's Left and Top as a pair, the variables as two separate arrays.
    for (size_t i = 0; i < 8; ++i) {
        VSTWindowLeft[i] = s.VSTWindowPositions[i].Left;
        VSTWindowTop[i] = s.VSTWindowPositions[i].Top;
    }
}

void TOrvanelfmMain::KeepVstSettings() {
    TSettingsState& s = Settings;
    // An open window's path edit and place are what its destruction would keep.
    if (TVSTiWindow* window = frmVSTi) {
        // Open windows are read before the copying below; in the other order the store would get
        // the older path instead of the one now in the edit.
        VSTInstrument = window->PluginEdit();
        window->KeepPlace();
    }
    // Slots without an open window keep the values their variables already hold.
    for (size_t i = 0; i < 8; ++i)
        if (TVSTWindow* window = frmVST[i]) {
            VSTPlugins[i] = window->PluginEdit();
            window->KeepPlace();
        }
    s.VSTInstrument = VSTInstrument;
    s.VSTiSaveFile = VSTiSaveFile;
    s.VSTiLoadSettings = VSTiLoadSettings;
    s.VSTiLoadatStartup = VSTiLoadatStartup;
    s.VstiVisible = VstiVisible;
    s.VSTiWindowLeft = VSTiWindowLeft;
    s.VSTiWindowTop = VSTiWindowTop;
    s.VSTiWindowPlaced = VSTiWindowPlaced;
    s.VSTPlugins = VSTPlugins;
    s.VSTPluginSaveFiles = VSTPluginSaveFiles;
    s.VSTPluginLoadSettings = VSTPluginLoadSettings;
    s.VSTPluginLoadatStartup = VSTPluginLoadatStartup;
    s.VSTVisible = VSTVisible;
    s.VSTPluginPriority = VSTPluginPriority;
    s.VSTPluginUserFx = VSTPluginUserFx;
    s.VSTWindowPlaced = VSTWindowPlaced;
    for (size_t i = 0; i < 8; ++i) s.VSTWindowPositions[i] = {VSTWindowLeft[i], VSTWindowTop[i]};
}
