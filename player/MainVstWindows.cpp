// The VST windows from the main window: the plug-in menu and its keys, the start-up loader, the
// settings-file timers, and the windows' settings moving between the store and their variables.
#include <QShortcut>
#include <algorithm>
#include <filesystem>

#include "dialogs/DVstFxStore.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/unitBassOutput.h"
#include "player/MainForm.h"
#include "player/MainVstHost.h"
#include "player/ui_MainForm.h"

namespace {

bool PluginFileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(ProgramFolderPath(path), ec);
}

QAction* EffectItem(Ui::TOrvanelfmMain& ui, int slot) {
    return ui.BassVST1->findChild<QAction*>(QString("Effect%1").arg(slot + 1));
}

std::string MenuCaption(const QAction* item) {
    return item->text().replace("&&", "&").toStdString();
}

} // namespace

TMainVstHost::TMainVstHost(TOrvanelfmMain& form) : Form(form) {}

TMainVstHost::~TMainVstHost() {
    FreeVstWindows();
    if (VstWindowHost == this) VstWindowHost = nullptr;
}

void TMainVstHost::sbresetClick() {
    Form.sbresetClick(TOrvanelfmMain::TResetSender::Other);
}

void TMainVstHost::AllNotesOff() {
    Form.Orvanel1.AllNotesOff();
}

void TMainVstHost::ChooseCustomPatchNames() {
    if (!Form.ui->CustomNames->isEnabled()) return;
    Form.ui->CustomNames->setChecked(true);
    Form.PatchNameSource = 2;
}

void TMainVstHost::ChooseSoundFontPatchNames() {
    Form.ui->cbSFnames->setChecked(true);
    Form.PatchNameSource = 1;
}

void TMainVstHost::SetEffectCaption(int slot, const std::string& caption) {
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
    Form.close();
}

std::pair<int, int> TMainVstHost::MainWindowCentre() {
    QPoint centre = Form.frameGeometry().center();
    return {centre.x(), centre.y()};
}

// The timers, the plug-in menu and its keys; the menu is enabled once the engine runs.
void TOrvanelfmMain::CreateVSTSettingsTimers() {
    VstHost = std::make_unique<TMainVstHost>(*this);
    VstWindowHost = VstHost.get();
    connect(&VSTiSettingsTimer, &QTimer::timeout, this, [this] { LoadVSTiSettingsTimerTimer(); });
    for (int slot = 0; slot < 8; ++slot)
        connect(&VSTSettingsTimers[size_t(slot)], &QTimer::timeout, this,
                [this, slot] { LoadVSTSettingsTimersTimer(slot); });
    connect(&VSTStartupTimer, &QTimer::timeout, this, [this] { VSTStartupTimerTimer(); });
    connect(ui->Instrument1, &QAction::triggered, this, [this] { Instrument1Click(false); });
    for (int slot = 0; slot < 8; ++slot)
        if (QAction* item = EffectItem(*ui, slot))
            connect(item, &QAction::triggered, this, [this, slot] { Effect4Click(slot, false); });
    auto key = [this](QKeySequence keys, int slot) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [slot] { VstWindowKey(slot); });
    };
    key(QKeySequence(Qt::SHIFT | Qt::Key_I), -1);
    for (int slot = 0; slot < 8; ++slot) key(QKeySequence(Qt::SHIFT | Qt::Key(Qt::Key_1 + slot)), slot);
}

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
        if (!startUp || (VstiVisible && isVisible())) window->Show();
    }
}

void TOrvanelfmMain::Effect4Click(int slot, bool startUp) {
    if (slot < 0 || slot > 7) return;
    if (TVSTWindow* window = frmVST[size_t(slot)]) {
        window->Show();
        return;
    }
    if (!CreateVSTWindow) return;
    CreateVSTWindow(slot);
    if (TVSTWindow* window = frmVST[size_t(slot)]) {
        if (QAction* item = EffectItem(*ui, slot)) window->SetCaption(MenuCaption(item));
        if (!startUp || (VSTVisible[size_t(slot)] && isVisible())) window->Show();
    }
}

bool TOrvanelfmMain::StartVSTStartupTimer(bool) {
    ui->Instrument1->setEnabled(true);
    for (int slot = 0; slot < 8; ++slot)
        if (QAction* item = EffectItem(*ui, slot)) item->setEnabled(true);
    const bool any =
        VSTiLoadatStartup ||
        std::any_of(VSTPluginLoadatStartup.begin(), VSTPluginLoadatStartup.end(), [](bool on) { return on; });
    if (!any) return false;
    VSTStartupTimer.start();
    return true;
}

void TOrvanelfmMain::VSTStartupTimerTimer() {
    if (VSTiLoadatStartup) {
        try {
            Instrument1Click(true);
            if (TVSTiWindow* window = frmVSTi;
                window && VSTiInfo.channelHandle == 0 && PluginFileExists(window->PluginEdit()))
                window->btnPlayClick();
        } catch (const std::exception&) {
        }
    }
    for (int slot = 0; slot < 8; ++slot) {
        if (!VSTPluginLoadatStartup[size_t(slot)]) continue;
        try {
            Effect4Click(slot, true);
            if (TVSTWindow* window = frmVST[size_t(slot)];
                window && VSTInfo[size_t(slot)].dspHandle == 0 && PluginFileExists(window->PluginEdit()))
                window->Button2Click();
        } catch (const std::exception&) {
        }
    }
    if (!StartMinimized) PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, 0, 79);
}

void TOrvanelfmMain::LoadVSTiSettingsTimerTimer() {
    if (VSTiInfo.channelHandle == 0 || !BassVstLibHandle) return;
    TBassVstFxPlugin plugin(BassStream);
    if (LoadVstSettingsFile(plugin, VSTiInfo, ProgramFolderPath(VSTiSaveFile), -1,
                            [this](const std::string& text) { EngineServices.WarningBox(text); }))
        if (TVSTiWindow* window = frmVSTi) window->ListBox1Click();
}

void TOrvanelfmMain::LoadVSTSettingsTimersTimer(int slot) {
    const size_t s = size_t(slot);
    if (VSTInfo[s].dspHandle == 0 || !BassVstLibHandle) return;
    TBassVstFxPlugin plugin(DWORD(VSTHandles[s]));
    if (LoadVstSettingsFile(plugin, VSTInfo[s], ProgramFolderPath(VSTPluginSaveFiles[s]), slot,
                            [this](const std::string& text) { EngineServices.WarningBox(text); }))
        if (TVSTWindow* window = frmVST[s]) window->ListBox1Click();
}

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
    for (size_t i = 0; i < 8; ++i) {
        VSTWindowLeft[i] = s.VSTWindowPositions[i].Left;
        VSTWindowTop[i] = s.VSTWindowPositions[i].Top;
    }
}

void TOrvanelfmMain::KeepVstSettings() {
    TSettingsState& s = Settings;
    // An open window's path edit is what its destruction would keep.
    if (TVSTiWindow* window = frmVSTi) VSTInstrument = window->PluginEdit();
    for (size_t i = 0; i < 8; ++i)
        if (TVSTWindow* window = frmVST[i]) VSTPlugins[i] = window->PluginEdit();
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
