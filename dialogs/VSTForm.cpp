/*
 * Runs the window of one VST effect slot. The slot's handle, plug-in info, path and options live
 * in global arrays indexed by Tag, so an attached effect goes on when its window is destroyed and
 * a new window picks it up again. CreateForSlot builds the window and FormCreate fills it from the
 * slot; Play then attaches the plug-in or switches its bypass, and Stop detaches it. A non-zero
 * dspHandle in VSTInfo is the sign of a loaded effect throughout, while View handles the editor
 * panel and the general controls.
 */
#include "dialogs/VSTForm.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QStyle>

#include "dialogs/DVstFxStore.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"
#include "ui_VSTForm.h"

// Gives null when FormCreate refused to open; that window has already arranged its own deletion.
// Otherwise the window deletes itself on close, so the returned pointer is good no longer than
// that.
TfrmVST* TfrmVST::CreateForSlot(int slot) {
    auto* window = new TfrmVST(slot);
    window->FormCreate();
    return window->FClosedAtCreation ? nullptr : window;
}

TfrmVST::TfrmVST(int slot) : QDialog(nullptr), ui(new Ui::TfrmVST), Tag(slot) {
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    View.TakeControls(this, *ui, 77);
    // The handle is looked up at each call because attaching and detaching change it. The pointers
    // below stay on the slot's array elements, which are overwritten in place.
    View.Handle = [slot] { return DWORD(VSTHandles[size_t(slot)]); };
    View.Info = &VSTInfo[size_t(slot)];
    View.GeneralUI = &VSTGeneralUI[size_t(slot)];
    View.Color = &VSTWindowColors[size_t(slot)];
    View.GeneralClientHeight = 300;
    // The number each button stands for, written to VSTPluginUserFx when it is chosen and compared
    // with it in FormCreate.
    ui->Rb94->setProperty("Tag", 94);
    ui->Rb93->setProperty("Tag", 93);
    ui->Rb91->setProperty("Tag", 91);
    View.Connect();
    connect(ui->btnPlay, &QToolButton::clicked, this, [this] { Button2Click(); });
    connect(ui->btnStop, &QToolButton::clicked, this, [this] { Button3Click(); });
    connect(ui->Button1, &QPushButton::clicked, this, [this] { View.ChoosePluginFile(); });
    connect(ui->LoadBtn, &QPushButton::clicked, this, [this] { LoadBtnClick(); });
    connect(ui->SaveBtn, &QPushButton::clicked, this, [this] { SaveBtnClick(); });
    // These use clicked, which setChecked does not send, so filling the boxes in FormCreate does
    // not write back to the slot.
    connect(ui->CheckBox1, &QCheckBox::clicked, this,
            [this] { VSTPluginLoadSettings[size_t(Tag)] = ui->CheckBox1->isChecked(); });
    connect(ui->CheckBox2, &QCheckBox::clicked, this,
            [this] { VSTPluginLoadatStartup[size_t(Tag)] = ui->CheckBox2->isChecked(); });
    connect(ui->CheckBox3, &QCheckBox::clicked, this, [this] { CheckBox3Click(); });
    for (QRadioButton* button : {ui->Rb94, ui->Rb93, ui->Rb91})
        connect(button, &QRadioButton::clicked, this,
                [this, button] { VSTPluginUserFx[size_t(Tag)] = uint32_t(button->property("Tag").toInt()); });
    VstUnloadTimer.setInterval(100);
    connect(&VstUnloadTimer, &QTimer::timeout, this, [this] { VstUnloadTimerTimer(); });
    // Runs once, 100 ms after a show, and takes the window colour from the editor unless the
    // general controls are in use.
    startupTimer1.setInterval(100);
    startupTimer1.setSingleShot(true);
    connect(&startupTimer1, &QTimer::timeout, this, [this] {
        if (!VSTGeneralUI[size_t(Tag)]) View.TakeEditorColor();
    });
    View.SetClientSize(468, 300);
    setWindowTitle(QString::fromStdString("Effect" + SlotText()));
}

void TfrmVST::FormCreate() {
    const size_t slot = size_t(Tag);
    View.ApplyColor(VSTWindowColors[slot]);
    if (VSTWindowPlaced[slot]) View.MoveTo(VSTWindowLeft[slot], VSTWindowTop[slot]);
    // Registered before the checks below; CloseAtCreation takes the entry out again when one of
    // them fails.
    frmVST[slot] = this;
    {
        QSignalBlocker block(ui->CheckBox3);
        ui->CheckBox3->setChecked(VSTPluginUserFx[slot] != 0);
    }
    for (QRadioButton* button : {ui->Rb94, ui->Rb93, ui->Rb91}) {
        button->setEnabled(ui->CheckBox3->isChecked());
        if (uint32_t(button->property("Tag").toInt()) == VSTPluginUserFx[slot]) button->setChecked(true);
    }
    ui->PluginEdit->setText(QString::fromStdString(VSTPlugins[slot]));
    ui->UpDown1->setValue(VSTPluginPriority[slot]);
    TMainFormServices& host = Services();
    if (UseBassMidi == 0 || BassStream == 0) {
        CloseAtCreation(
            "VST Plugin " + SlotText() + " cannot be used!\r\n" +
            (host.OutputDevice() != 0 ? "Bass is not initialized." : "Bass output is not active."));
        return;
    }
    // Has to succeed before the BASS_VST calls further down, which come from this library.
    if (!LoadBassVstLibrary(host.ProgramFolder() + "libbass_vst.so")) {
        CloseAtCreation("libbass_vst.so cannot be loaded!");
        return;
    }
    UnloadTicks = 0;
    ui->CheckBox1->setChecked(VSTPluginLoadSettings[slot]);
    ui->CheckBox2->setChecked(VSTPluginLoadatStartup[slot]);
    // With no effect loaded, the path, priority and target controls remain open for editing.
    // Otherwise the window joins the running effect: its editor is embedded again and those
    // controls are locked.
    if (VSTInfo[slot].dspHandle == 0) return;
    View.EmbedOnCreate();
    std::string title = PluginTitle(VSTInfo[slot], VSTPlugins[slot]);
    if (!title.empty()) SetCaption(title);
    ui->LoadBtn->setEnabled(true);
    ui->SaveBtn->setEnabled(true);
    ui->btnUi->setEnabled(VSTInfo[slot].hasEditor != 0);
    EnableSettingsControls(false);
    // The button shows the playing face while the effect is not bypassed.
    View.ShowPlayFace(!BASS_VST_GetBypass(DWORD(VSTHandles[slot])));
}

// A window that was never shown has no place worth keeping, so the slot's stored position is left
// as it is.
void TfrmVST::KeepPlace() {
    if (!FShown) return;
    const size_t slot = size_t(Tag);
    VSTWindowLeft[slot] = x();
    VSTWindowTop[slot] = y();
    VSTWindowPlaced[slot] = true;
}

// Releases the editor but does not detach the effect, which stays in the slot. A window refused at
// creation leaves the stored path and priority untouched.
TfrmVST::~TfrmVST() {
    const size_t slot = size_t(Tag);
    KeepPlace();
    VstUnloadTimer.stop();
    if (!FClosedAtCreation) {
        VSTPlugins[slot] = PluginEdit();
        VSTPluginPriority[slot] = int16_t(ui->UpDown1->value());
    }
    // Another window may have taken the slot by now, and its entry must stay.
    if (frmVST[slot] == this) frmVST[slot] = nullptr;
    if (!FClosedAtCreation && VSTInfo[slot].dspHandle != 0 && BassVstLibHandle)
        BASS_VST_EmbedEditor(DWORD(VSTHandles[slot]), 0);
    delete ui;
}

// Deletion is put off because FormCreate is still running and CreateForSlot reads
// FClosedAtCreation afterwards. Delete-on-close is switched off so that this remains the one
// deletion.
void TfrmVST::CloseAtCreation(const std::string& message) {
    Services().WarningBox(message);
    FClosedAtCreation = true;
    frmVST[size_t(Tag)] = nullptr;
    VSTVisible[size_t(Tag)] = false;
    setAttribute(Qt::WA_DeleteOnClose, false);
    deleteLater();
}

void TfrmVST::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}
void TfrmVST::Show() {
    if (FClosedAtCreation) return;
    show();
    raise();
}

// The path, priority and target are read when a plug-in is attached, so they are locked while one
// is loaded. The target buttons also need CheckBox3 to be ticked.
void TfrmVST::EnableSettingsControls(bool enabled) {
    ui->PluginEdit->setEnabled(enabled);
    ui->Button1->setEnabled(enabled);
    ui->UpDown1->setEnabled(enabled);
    ui->CheckBox3->setEnabled(enabled);
    for (QRadioButton* button : {ui->Rb94, ui->Rb93, ui->Rb91})
        button->setEnabled(enabled && ui->CheckBox3->isChecked());
}

void TfrmVST::CheckBox3Click() {
    const size_t slot = size_t(Tag);
    const bool on = ui->CheckBox3->isChecked();
    for (QRadioButton* button : {ui->Rb94, ui->Rb93, ui->Rb91}) button->setEnabled(on);
    if (!on) {
        VSTPluginUserFx[slot] = 0;
        return;
    }
    // Ticking the box takes the number of the button already chosen, such as 93 for Rb93. If none
    // is chosen, the slot keeps its value until one is clicked.
    for (QRadioButton* button : {ui->Rb94, ui->Rb93, ui->Rb91})
        if (button->isChecked()) {
            VSTPluginUserFx[slot] = uint32_t(button->property("Tag").toInt());
            return;
        }
}

// Play ends a wait for an earlier unload before anything else. Attach does the work; this method
// guards it and turns an exception into a message.
void TfrmVST::Button2Click() {
    UnloadTicks = 0;
    VstUnloadTimer.stop();
    ui->Label1->setText("VST Plugin");
    if (FClosedAtCreation || UseBassMidi == 0 || BassStream == 0 || !BassVstLibHandle) return;
    TMainFormServices& host = Services();
    const bool use1CPU = host.Use1CPUChecked();
    // The process is held to affinity mask 1 while attaching, unless the option already limits it
    // to one CPU. The mask is restored after the catch, so early returns and exceptions in Attach
    // get it back too.
    if (!use1CPU) host.SetAffinityMask(1);
    try {
        Attach();
    } catch (const std::exception& e) {
        host.WarningBox("VST Plugin " + SlotText() + " cannot be loaded!\r\nError: " + e.what());
    }
    if (!use1CPU) host.SetAffinityMask(host.ProcessAffinity());
}

void TfrmVST::Attach() {
    TMainFormServices& host = Services();
    const size_t slot = size_t(Tag);
    DWORD handle = DWORD(VSTHandles[slot]);
    // With an effect loaded, Play only switches the bypass. If it was bypassed, the face shows
    // playing, the bypass goes off and VSTBypass becomes false.
    if (VSTInfo[slot].dspHandle != 0) {
        const bool bypassed = BASS_VST_GetBypass(handle);
        View.ShowPlayFace(bypassed);
        BASS_VST_SetBypass(handle, bypassed ? FALSE : TRUE);
        VSTBypass[slot] = !bypassed;
        host.Pause(20);
        return;
    }
    const std::string path = PluginEdit();
    if (!PluginFileExists(path)) {
        host.WarningBox("VST Plugin " + SlotText() +
                        " cannot be found!\r\nMake sure the path/file is valid.");
        return;
    }
    // Cleared before the attempt, so after a failure dspHandle is 0 and the slot counts as empty.
    VSTInfo[slot] = BASS_VST_INFO{};
    const std::string file = ProgramFolderPath(path);
    const int priority = ui->UpDown1->value();
    const uint32_t target = EffectTarget(VSTPluginUserFx[slot]);
    VSTHandles[slot] = AttachEffect(target, file, priority);
    // Remembered for Button3Click, because VSTPluginUserFx can name another target by the time the
    // effect is detached.
    VSTAttachedTarget[slot] = target;
    VSTBypass[slot] = false;
    VSTPlugins[slot] = path;
    VSTPluginPriority[slot] = int16_t(priority);
    host.Pause(20);
    handle = DWORD(VSTHandles[slot]);
    if (handle == 0) {
        // Nothing attached: the channel made for it and the synthesizer's own effects go back.
        DetachEffect(target, 0);
        host.WarningBox("VST Plugin " + SlotText() +
                        " cannot be loaded!\r\nMake sure you selected a valid 64 bit VST plugin.\r\n\r\n"
                        "Only native 64-bit Linux VST 2 plug-ins (\".so\") can be loaded.");
        return;
    }
    BASS_VST_SetCallback(handle, host.VstTimeInfoProc(), nullptr);
    BASS_VST_GetInfo(handle, &VSTInfo[slot]);
    BASS_VST_INFO& info = VSTInfo[slot];
    // An editor as wide or as high as the screen has its size dropped, so the panel is not sized
    // for it in advance; the size read after embedding decides.
    if (int(info.editorWidth) >= host.ScreenWidth() || int(info.editorHeight) >= host.ScreenHeight())
        info.editorWidth = info.editorHeight = 0;
    if (info.hasEditor && info.editorWidth > 0 && info.editorHeight > 0) {
        View.SetPanel2Size(int(info.editorWidth), int(info.editorHeight));
        host.Pause(10);
    }
    if (info.hasEditor) {
        View.ShowEditorPanel();
        BASS_VST_EmbedEditor(handle, Panel2Window());
        // The size can change once the editor is open, so it is read again and the panel follows
        // when it differs.
        BASS_VST_GetInfo(handle, &info);
        if (int(info.editorWidth) != View.Panel2->width() ||
            int(info.editorHeight) != View.Panel2->height()) {
            View.SetPanel2Size(int(info.editorWidth), int(info.editorHeight));
            host.Pause(10);
        }
    }
    // A plug-in without an editor gets the general controls whatever the slot's setting.
    if (!info.hasEditor || VSTGeneralUI[slot]) View.ShowGeneralUI();
    BASS_VST_SetEditKnobMode(handle, host.EditKnobMode());
    std::string title = PluginTitle(info, VSTPlugins[slot]);
    if (!title.empty()) {
        SetCaption(title);
        if (VstWindowHost) VstWindowHost->SetEffectCaption(Tag, title);
    }
    View.ShowPlayFace(true);
    ui->LoadBtn->setEnabled(true);
    ui->SaveBtn->setEnabled(true);
    ui->btnUi->setEnabled(info.hasEditor != 0);
    EnableSettingsControls(false);
    host.Pause(20);
    // Stored settings are not loaded here but by the host's timer, and only when the file exists
    // and the slot asks for it.
    if (PluginFileExists(VSTPluginSaveFiles[slot]) && VSTPluginLoadSettings[slot])
        host.EnableVSTSettingsTimer(Tag);
    {
        TBusyScope busy;
        QCoreApplication::processEvents();
    }
    // Handling events may have closed this window or given the slot to another, so the slot's
    // entry is compared before View is touched. The slot number is a local copy for that reason.
    if (frmVST[slot] == this && !VSTGeneralUI[slot]) View.TakeEditorColor();
}

void TfrmVST::Button3Click() {
    const size_t slot = size_t(Tag);
    if (VSTInfo[slot].dspHandle == 0 || !BassVstLibHandle) {
        // The click has already toggled the button: with nothing loaded it is pressed in again,
        // and with an effect loaded but no library it is released.
        ui->btnStop->setChecked(VSTInfo[slot].dspHandle == 0);
        return;
    }
    TMainFormServices& host = Services();
    VSTBypass[slot] = false;
    const bool use1CPU = host.Use1CPUChecked();
    if (!use1CPU) host.SetAffinityMask(1);
    try {
        // The handle is copied first, since the slot's info and handle are cleared before the
        // effect is detached.
        const DWORD handle = DWORD(VSTHandles[slot]);
        ui->GroupBox1->hide();
        View.Panel2->show();
        View.SetClientSize(468, 300);
        ui->LoadBtn->setEnabled(false);
        ui->SaveBtn->setEnabled(false);
        ui->btnUi->setEnabled(false);
        EnableSettingsControls(true);
        // From here on the slot counts as empty, so closing the window makes no further editor
        // call for it.
        VSTInfo[slot] = BASS_VST_INFO{};
        SetCaption("Effect" + SlotText());
        if (VstWindowHost) VstWindowHost->SetEffectCaption(Tag, "Effect" + SlotText());
        View.ShowPlayFace(false);
        ui->btnStop->setChecked(true);
        // The editor has to leave the panel before RecreatePanel2 replaces the window it was
        // embedded in.
        BASS_VST_EmbedEditor(handle, 0);
        host.Pause(5);
        View.RecreatePanel2();
        View.SetPanel2Size(468, 223);
        View.SetClientSize(468, 300);
        host.Pause(5);
        // Detached from where it was attached, whatever the settings say now.
        const uint32_t target = VSTAttachedTarget[slot];
        // The slot is emptied before the detach, which works from the two local copies.
        VSTHandles[slot] = 0;
        VSTAttachedTarget[slot] = 0;
        DetachEffect(target, handle);
        host.Pause(5);
        VstUnloadTimer.start();
        ui->Label1->setText("Unload pending...");
    } catch (const std::exception&) {
        host.WarningBox("VST Plugin " + SlotText() + " cannot be properly unloaded!");
    }
    if (!use1CPU) host.SetAffinityMask(host.ProcessAffinity());
}

// Checks every 100 ms whether the plug-in's file is still mapped into the process. It gives up at
// 200 ticks, about 20 seconds, so a library that stays loaded does not leave the message up for
// good.
void TfrmVST::VstUnloadTimerTimer() {
    ++UnloadTicks;
    if (ModuleMapped(VSTPlugins[size_t(Tag)]) && UnloadTicks < 200) return;
    VstUnloadTimer.stop();
    ui->Label1->setText("VST Plugin");
    UnloadTicks = 0;
}

void TfrmVST::SaveBtnClick() {
    const size_t slot = size_t(Tag);
    if (VSTInfo[slot].dspHandle == 0) return;
    TFileDialogRequest request{"", DialogStart(VSTPluginSaveFiles[slot], "VST"), VstSettingsFilter, "fxb",
                               true};
    std::string file = RunFileDialog(this, request);
    if (file.empty()) return;
    try {
        TBassVstFxPlugin plugin{DWORD(VSTHandles[slot])};
        WriteVstSettingsFile(plugin, VSTInfo[slot], file);
        // Reached only when writing did not throw, so a failed save leaves the earlier file name
        // in place.
        VSTPluginSaveFiles[slot] = file;
    } catch (const std::exception&) {
        Services().WarningBox(VstSaveFailedText(Tag));
    }
}

void TfrmVST::LoadBtnClick() {
    const size_t slot = size_t(Tag);
    if (VSTInfo[slot].dspHandle == 0) return;
    TFileDialogRequest request{"", DialogStart(VSTPluginSaveFiles[slot], "VST"), VstSettingsFilter, "",
                               false};
    std::string file = RunFileDialog(this, request);
    if (file.empty()) return;
    TBassVstFxPlugin plugin{DWORD(VSTHandles[slot])};
    if (LoadVstSettingsFile(plugin, VSTInfo[slot], file, Tag,
                            [](const std::string& t) { Services().WarningBox(t); })) {
        // A file that failed to load is not remembered; Attach would otherwise offer it for the
        // automatic load next time.
        VSTPluginSaveFiles[slot] = file;
        View.ListBox1Click();
    }
}

void TfrmVST::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // FShown is still false at the first show, so a slot without a stored position opens beside
    // the main window once and later shows leave it where it is.
    if (!FShown && !VSTWindowPlaced[size_t(Tag)]) View.OpenBesideMainWindow();
    View.WatchKeyboard();
    startupTimer1.start();
    VSTVisible[size_t(Tag)] = true;
    FShown = true;
}

void TfrmVST::closeEvent(QCloseEvent* event) {
    const size_t slot = size_t(Tag);
    // The editor is released while its parent window still exists. The effect stays attached and
    // can be picked up by the slot's next window.
    if (VSTInfo[slot].dspHandle != 0 && BassVstLibHandle) BASS_VST_EmbedEditor(DWORD(VSTHandles[slot]), 0);
    VSTVisible[slot] = false;
    QDialog::closeEvent(event);
}

void TfrmVST::keyPressEvent(QKeyEvent* event) {
    // The shared VST window keys come first; what they do not take goes to QDialog, including
    // Escape, which closes a dialog.
    if (VstWindowKeyDown(event)) return;
    QDialog::keyPressEvent(event);
}
