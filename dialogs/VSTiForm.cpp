/*
 * Wires an instrument's controls to the shared View and moves the sound engine between synthesizer
 * and plug-in. Play and Stop set VSTiActive first and then call InitBassOutput(true), which
 * rebuilds the output to match. A nonzero VSTiInfo.channelHandle marks an instrument as loaded,
 * and the play, stop, save and load handlers branch on it. This state is global, so a window
 * created later picks up an instrument that is still running. The editor has to leave Panel2
 * before that panel is destroyed, whether by Stop, by closing or by the destructor.
 */
#include "dialogs/VSTiForm.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyle>

#include "dialogs/DVstFxStore.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"
#include "ui_VSTiForm.h"

TfrmVSTi::TfrmVSTi() : QDialog(nullptr), ui(new Ui::TfrmVSTi) {
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    View.TakeControls(this, *ui, 53);
    // Handle is a function and not a stored number, so View asks for the current BassStream at
    // each use and follows a rebuilt output.
    View.Handle = [] { return BassStream.load(); };
    View.Info = &VSTiInfo;
    View.GeneralUI = &VSTiGeneralUI;
    View.Color = &VSTiWindowColor;
    View.GeneralClientHeight = 276;
    View.Connect();
    connect(ui->btnPlay, &QToolButton::clicked, this, [this] { btnPlayClick(); });
    connect(ui->btnStop, &QToolButton::clicked, this, [this] { btnStopClick(); });
    connect(ui->Button1, &QPushButton::clicked, this, [this] { View.ChoosePluginFile(); });
    connect(ui->LoadBtn, &QPushButton::clicked, this, [this] { LoadBtnClick(); });
    connect(ui->SaveBtn, &QPushButton::clicked, this, [this] { SaveBtnClick(); });
    connect(ui->CheckBox1, &QCheckBox::clicked, this,
            [this] { VSTiLoadSettings = ui->CheckBox1->isChecked(); });
    connect(ui->CheckBox2, &QCheckBox::clicked, this,
            [this] { VSTiLoadatStartup = ui->CheckBox2->isChecked(); });
    VstUnloadTimer.setInterval(100);
    connect(&VstUnloadTimer, &QTimer::timeout, this, [this] { VstUnloadTimerTimer(); });
    startupTimer1.setInterval(100);
    startupTimer1.setSingleShot(true);
    connect(&startupTimer1, &QTimer::timeout, this, [this] { startupTimer1Timer(); });
    View.SetClientSize(468, 276);

    // FormCreate
    View.ApplyColor(VSTiWindowColor);
    // The stored place is applied after the client size is set, because fitting the window onto a
    // screen depends on its size.
    if (VSTiWindowPlaced) View.MoveTo(VSTiWindowLeft, VSTiWindowTop);
    frmVSTi = this;
    if (UseBassMidi == 0) {
        CloseAtCreation("VST Plugin cannot be used!\r\nBass is not initialized.");
        return;
    }
    if (!LoadBassVstLibrary(Services().ProgramFolder() + "libbass_vst.so")) {
        CloseAtCreation("libbass_vst.so cannot be loaded!");
        return;
    }
    UnloadTicks = 0;
    ui->CheckBox1->setChecked(VSTiLoadSettings);
    ui->CheckBox2->setChecked(VSTiLoadatStartup);
    ui->PluginEdit->setText(QString::fromStdString(VSTInstrument));
    if (VSTiInfo.channelHandle == 0) return;
    View.EmbedOnCreate();
    std::string title = PluginTitle(VSTiInfo, VSTInstrument);
    if (!title.empty()) SetCaption(title);
    ShowInstrumentLoaded(VSTiInfo.hasEditor != 0);
    // ShowInstrumentLoaded has just set the playing face, so the real bypass state is applied
    // after it.
    View.ShowPlayFace(!BASS_VST_GetBypass(BassStream));
}

// A window that closed itself at creation was not shown, and its position must not overwrite the
// stored one.
void TfrmVSTi::KeepPlace() {
    if (!FShown) return;
    VSTiWindowLeft = x();
    VSTiWindowTop = y();
    VSTiWindowPlaced = true;
}

TfrmVSTi::~TfrmVSTi() {
    // FormDestroy
    KeepPlace();
    VstUnloadTimer.stop();
    // After a creation cut short the edit was not filled from VSTInstrument, so writing it back
    // would lose the stored path.
    if (!FClosedAtCreation) VSTInstrument = ui->PluginEdit->text().toStdString();
    if (frmVSTi == this) frmVSTi = nullptr;
    // The editor is released here while Panel2 still exists; the QDialog base destroys the panel
    // after this body.
    if (!FClosedAtCreation && VSTiInfo.channelHandle != 0 && BassVstLibHandle)
        BASS_VST_EmbedEditor(BassStream, 0);
    delete ui;
}

void TfrmVSTi::CloseAtCreation(const std::string& message) {
    Services().WarningBox(message);
    // The caller still holds the window: it goes once the event loop comes back, and nobody finds
    // it meanwhile.
    FClosedAtCreation = true;
    frmVSTi = nullptr;
    VstiVisible = false;
    // deleteLater alone now owns the deletion, so a close in the meantime must not delete the
    // window too.
    setAttribute(Qt::WA_DeleteOnClose, false);
    deleteLater();
}

std::string TfrmVSTi::Caption() {
    return windowTitle().toStdString();
}
void TfrmVSTi::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}
void TfrmVSTi::Show() {
    if (FClosedAtCreation) return;
    show();
    raise();
}

// The path edit is locked while an instrument is loaded, so the text the destructor stores still
// names the loaded file.
void TfrmVSTi::ShowInstrumentLoaded(bool hasEditor) {
    View.ShowPlayFace(true);
    ui->LoadBtn->setEnabled(true);
    ui->SaveBtn->setEnabled(true);
    ui->btnUi->setEnabled(hasEditor);
    ui->PluginEdit->setEnabled(false);
    ui->Button1->setEnabled(false);
}

void TfrmVSTi::ShowUnloaded() {
    ui->GroupBox1->hide();
    View.Panel2->show();
    View.SetClientSize(468, 276);
    ui->LoadBtn->setEnabled(false);
    ui->SaveBtn->setEnabled(false);
    ui->btnUi->setEnabled(false);
    ui->PluginEdit->setEnabled(true);
    ui->Button1->setEnabled(true);
    SetCaption("VST Instrument");
    Services().SetInstrument1Caption("VST Instrument");
    View.ShowPlayFace(false);
    ui->btnStop->setChecked(true);
}

// With an instrument loaded this toggles its bypass; with none it loads the file in the edit.
// Either way it first ends a pending unload wait.
void TfrmVSTi::btnPlayClick() {
    UnloadTicks = 0;
    VstUnloadTimer.stop();
    ui->Label1->setText("VSTi Plugin");
    // Nothing reaches an unbound library.
    if (FClosedAtCreation || !BassVstLibHandle) return;
    TMainFormServices& host = Services();
    if (VSTiInfo.channelHandle != 0) {
        if (BASS_VST_GetBypass(BassStream)) {
            View.ShowPlayFace(true);
            // The reset is sent while the plug-in is still bypassed, and notes are silenced once
            // it is heard again.
            ChaseSysEx = true;
            if (VstWindowHost) VstWindowHost->sbresetClick();
            ChaseSysEx = false;
            BASS_VST_SetBypass(BassStream, FALSE);
            if (VstWindowHost) VstWindowHost->AllNotesOff();
        } else {
            View.ShowPlayFace(false);
            BASS_VST_SetBypass(BassStream, TRUE);
        }
        host.Pause(20);
        return;
    }
    if (!PluginFileExists(PluginEdit())) {
        host.WarningBox("VSTi Plugin cannot be found!\r\nMake sure the path/file is valid.");
        return;
    }
    // InitBassOutput reads the wish from VSTiActive, so it is set before the call and tested again
    // after it to detect a failed load.
    VSTiActive = true;
    ReloadSoundFonts = false;
    VSTInstrument = PluginEdit();
    InitBassOutput(true);
    // A failed load fell back to the synthesizer: its patch names and knob mode stay as they are.
    if (VSTiActive && VSTiInfo.channelHandle != 0) {
        VSTInstrument = PluginEdit();
        BASS_VST_SetEditKnobMode(BassStream, host.EditKnobMode());
        {
            TBusyScope busy;
            QCoreApplication::processEvents();
        }
        // Running events may have closed the window. frmVSTi, which the destructor clears, is
        // compared before View is touched.
        if (frmVSTi == this && !VSTiGeneralUI) View.TakeEditorColor();
        if (VstWindowHost) VstWindowHost->ChooseCustomPatchNames();
    }
    ChaseSysEx = true;
    if (VstWindowHost) VstWindowHost->sbresetClick();
    ChaseSysEx = false;
}

void TfrmVSTi::btnStopClick() {
    if (VSTiInfo.channelHandle == 0 || !BassVstLibHandle) {
        // The click may have changed the button, so its checked state is put back to match:
        // checked with no instrument, unchecked with one.
        ui->btnStop->setChecked(VSTiInfo.channelHandle == 0);
        return;
    }
    TMainFormServices& host = Services();
    const bool use1CPU = host.Use1CPUChecked();
    // The teardown runs with affinity mask 1, the first CPU, unless the user already chose one
    // CPU. The mask is restored after the try block, so a caught exception gets there too.
    if (!use1CPU) host.SetAffinityMask(1);
    try {
        ShowUnloaded();
        // The editor is detached before RecreatePanel2 deletes the native window it was embedded
        // in.
        BASS_VST_EmbedEditor(BassStream, 0);
        host.Pause(5);
        View.RecreatePanel2();
        View.SetPanel2Size(468, 223);
        View.SetClientSize(468, 276);
        host.Pause(5);
        VstUnloadTimer.start();
        ui->Label1->setText("Unload pending...");
    } catch (const std::exception&) {
        host.WarningBox("VSTi plugin cannot be properly unloaded!");
    }
    if (!use1CPU) host.SetAffinityMask(host.ProcessAffinity());
    VSTiActive = false;
    if (RouterVSTiLoaded) {
        RouterVSTiLoaded = false;
        StartDirectSoundCapture();
        if (!RunningOnWine) host.SetupVolumeControls();
        host.SetUse1CPUItem(Use1CPU, Use1CPUEnabled);
        host.SetAffinityMask(host.ProcessAffinity());
    }
    ReloadSoundFonts = false;
    InitBassOutput(true);
    // The record is zeroed after the output is rebuilt; from then on channelHandle is 0 and Play
    // takes its loading path.
    VSTiInfo = BASS_VST_INFO{};
    if (VstWindowHost) VstWindowHost->ChooseSoundFontPatchNames();
    ChaseSysEx = true;
    if (VstWindowHost) VstWindowHost->sbresetClick();
    ChaseSysEx = false;
}

// Polls until the plug-in's module has left the process. At 100 ms a tick it gives up on tick 200,
// after about 20 seconds, and restores the label in both cases.
void TfrmVSTi::VstUnloadTimerTimer() {
    ++UnloadTicks;
    if (ModuleMapped(VSTInstrument) && UnloadTicks < 200) return;
    VstUnloadTimer.stop();
    ui->Label1->setText("VSTi Plugin");
    UnloadTicks = 0;
}

void TfrmVSTi::SaveBtnClick() {
    if (VSTiInfo.channelHandle == 0) return;
    TFileDialogRequest request{"", DialogStart(VSTiSaveFile, "VST"), VstSettingsFilter, "fxb", true};
    std::string file = RunFileDialog(this, request);
    if (file.empty()) return;
    try {
        TBassVstFxPlugin plugin(BassStream);
        WriteVstSettingsFile(plugin, VSTiInfo, file);
        // The path is remembered only once the write has succeeded; an exception skips this line.
        VSTiSaveFile = file;
    } catch (const std::exception&) {
        Services().WarningBox(VstSaveFailedText(-1));
    }
}

void TfrmVSTi::LoadBtnClick() {
    if (VSTiInfo.channelHandle == 0) return;
    TFileDialogRequest request{"", DialogStart(VSTiSaveFile, "VST"), VstSettingsFilter, "", false};
    std::string file = RunFileDialog(this, request);
    if (file.empty()) return;
    TBassVstFxPlugin plugin(BassStream);
    if (LoadVstSettingsFile(plugin, VSTiInfo, file, -1,
                            [](const std::string& t) { Services().WarningBox(t); })) {
        VSTiSaveFile = file;
        // The loaded settings may have changed the selected parameter, so the slider and label are
        // read again.
        View.ListBox1Click();
    }
}

// Runs once, 100 ms after the window is shown, which gives the editor time to draw the pixel whose
// colour is taken.
void TfrmVSTi::startupTimer1Timer() {
    if (!VSTiGeneralUI) View.TakeEditorColor();
}

void TfrmVSTi::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // FShown is still false on the first show only, so later shows leave the window where the user
    // moved it.
    if (!FShown && !VSTiWindowPlaced) View.OpenBesideMainWindow();
    View.WatchKeyboard();
    startupTimer1.start();
    VstiVisible = true;
    FShown = true;
}

void TfrmVSTi::closeEvent(QCloseEvent* event) {
    if (VSTiInfo.channelHandle != 0 && BassVstLibHandle) BASS_VST_EmbedEditor(BassStream, 0);
    VstiVisible = false;
    QDialog::closeEvent(event);
}

// With a host set, the shared keys take Escape, so QDialog's own closing on Escape is not reached.
void TfrmVSTi::keyPressEvent(QKeyEvent* event) {
    if (VstWindowKeyDown(event)) return;
    QDialog::keyPressEvent(event);
}
