/*
 * Fills the device settings dialog from the stored settings and globals, lets the user edit ports,
 * recording, effects, network MIDI and the BASS engine, and writes the choices back.
 * ShowDeviceSettings sets the two port numbers before FormShow, which needs them to select the
 * list entries, and then runs the dialog. OK runs BitBtn1Click, which checks the fields and
 * commits engine and effects, and then FormClose, which stores the rest. Most edits wait in the
 * controls until then, but the engine switch loads or unloads the libraries at once, so after it
 * Cancel commits too.
 */
#include "dialogs/DetailsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "controls/MyTrackBar.h"
#include "core/SettingsKeys.h"
#include "core/StoredPorts.h"
#include "dialogs/SFOpenDialog.h"
#include "dialogs/SFinfoForm.h"
#include "platform/capture/SoundCapture.h"
#include "platform/rtl/SysUtils.h"
#include "platform/winmm/MidiIn.h"
#include "platform/winmm/MidiOut.h"
#include "platform/winmm/Mixer.h"
#include "playback/BassFonts.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/cmpOrvanel.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr int NarrowWidth = 338;
constexpr int WideWidth = 690;
constexpr int DialogHeight = 684;
// OutputMode holds this value for DirectSound and 0 for the other choice, WASAPI; readers compare
// with this value, so whatever else is stored shows as WASAPI.
constexpr uint32_t DirectSoundMode = 0x40000;
constexpr int MaxMidiInputs = 32;

// The whole text must be the number: blanks, a plus sign or a trailing letter fail, so callers
// trim first. A false result does not mean value is untouched: "12x" stores 12 before the end
// check refuses it.
bool ParseInteger(const std::string& text, int32_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A drop-down list becomes one again, or an editable box showing text, keeping its selection.
void SetBoxText(QComboBox* box, bool editable, const QString& text = {}) {
    // The index is saved and selected again around the change of mode, because FormClose still
    // reads it from boxes that show a fixed text. The text goes in last, since selecting an item
    // writes that item's text into the edit field.
    const int index = box->currentIndex();
    box->setEditable(editable);
    box->setCurrentIndex(index);
    if (editable) box->setEditText(text);
}

// A text that is not in the list gives -1 from findText, which leaves the box without a selection.
void SelectText(QComboBox* box, const QString& text) {
    box->setCurrentIndex(box->findText(text, Qt::MatchExactly));
}

// The frequency and sample size of a recording format text ("44100 Hz 32 bit").
bool ParseRecordFormat(const std::string& text, int32_t& freq, int32_t& bps) {
    // The positions are fixed: in "44100 Hz 32 bit" characters 0 to 4 are the rate and 9 to 10 the
    // sample size, so 11 characters are the least. A rate of four digits fails, because its fifth
    // character is a blank.
    if (text.size() < 11) return false;
    return ParseInteger(text.substr(0, 5), freq) && ParseInteger(text.substr(9, 2), bps);
}

} // namespace

// ---- The form's connections -------------------------------------------------------------------------

TfmDetails::TfmDetails(TDetailsHost& host, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      FHost(host) {
    // The dialog's own small font, so that its two columns hold their texts as designed; set
    // here because a form file gives font sizes in points only.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    setupUi(this);
    remhost->setText(QString::fromStdString(DefaultNetRemoteHost()));
    // The row number is the stored type: FormShow selects by ReverbType and ChorusType, and OK
    // reads the index back. Reordering the rows would change the meaning of stored settings.
    for (const auto& row : SysExEffectRows) {
        ComboBox1->addItem(row.ReverbName);
        ComboBox2->addItem(row.ChorusName);
    }
    ScrollBox1->verticalScrollBar()->setSingleStep(25);
    sf = {sf0, sf1, sf2, sf3, sf4, sf5, sf6, sf7, sf8, sf9};
    FileButton = {Button1, Button2, Button3, Button4, Button5, Button6, Button7, Button8, Button9, Button10};
    tbsfvol = {tbsf0vol, tbsf1vol, tbsf2vol, tbsf3vol, tbsf4vol,
               tbsf5vol, tbsf6vol, tbsf7vol, tbsf8vol, tbsf9vol};
    // Slot 0 has neither a check box nor a bank box, so these two arrays hold null there and loops
    // over the slots must test for it.
    bnkCheckBox = {nullptr,      bnkCheckBox1, bnkCheckBox2, bnkCheckBox3, bnkCheckBox4,
                   bnkCheckBox5, bnkCheckBox6, bnkCheckBox7, bnkCheckBox8, bnkCheckBox9};
    udsfbank = {nullptr,   udsf1bank, udsf2bank, udsf3bank, udsf4bank,
                udsf5bank, udsf6bank, udsf7bank, udsf8bank, udsf9bank};
    // The arrays above must be filled by now: the engine column's connections take their widgets
    // from them by slot number.
    ConnectLeftColumn();
    ConnectEngineColumn();
    OpenDialog1 = new TSFOpenDialog(this);
    SetWide(false);
}

TfmDetails::~TfmDetails() = default;

void TfmDetails::ConnectLeftColumn() {
    // Change code 8 alone marks the level as touched; the other codes a drag may send leave the
    // flag as it is.
    MyTrackBar6->OnChangeDetail = [](QWidget*, int16_t code) {
        if (code == 8) ReverbLevelTouched = true;
    };
    MyTrackBar7->OnChangeDetail = [](QWidget*, int16_t code) {
        if (code == 8) ChorusLevelTouched = true;
    };
    // A refused field keeps the dialog open. FormClose comes before accept, so that the port
    // numbers are final when exec returns to ShowDeviceSettings.
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        if (BitBtn1Click()) {
            FormClose();
            accept();
        }
    });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    // The clicked signal comes from the user, not from setChecked, so filling the lists does not
    // run this; FillDeviceLists sets the enabled state itself.
    connect(cbUseMidiMapper, &QCheckBox::clicked, this,
            [this] { cbOutputPort->setEnabled(!cbUseMidiMapper->isChecked()); });
    connect(cbUseMixerZero, &QCheckBox::clicked, this,
            [this] { cbMixerPort->setEnabled(!cbUseMixerZero->isChecked()); });
    connect(cbrecactive, &QCheckBox::clicked, this, [this] {
        cbchanover->setEnabled(cbrecactive->isChecked());
        cbInputPort->setEnabled(cbrecactive->isChecked());
    });
    // Unlike clicked, toggled also fires on setChecked. Code that sets this box must raise
    // FSuppressSwitch around it, or it would load or unload the engine.
    connect(cbUseBassmidi, &QCheckBox::toggled, this, [this] {
        if (!FSuppressSwitch) cbUseBassmidiClick();
    });
    connect(btRecNone, &QPushButton::clicked, this, [this] { cbRecPort->setCurrentIndex(-1); });
    // Delete in either recording box clears the capture device, never the format.
    for (QComboBox* box : {cbRecPort, CbRecFreq}) box->installEventFilter(this);
    connect(btnVstInfo, &QPushButton::clicked, this, [this] {
        FHost.InformationBox(
            "VST(i) Plugins are available from the Main menu after you enable Bass mode in this "
            "dialog! More info and Howto video can be found in Help.",
            "Orvanel - VST Info");
    });
    for (QComboBox* box : {ComboBox1, ComboBox2})
        connect(box, &QComboBox::currentIndexChanged, this, [this, box] { FitHint(box); });
}

void TfmDetails::ConnectEngineColumn() {
    for (int slot = 0; slot < 10; ++slot) {
        connect(FileButton[slot], &QPushButton::clicked, this, [this, slot] { Button1Click(slot); });
        connect(FileButton[slot], &QPushButton::customContextMenuRequested, this,
                [this, slot] { Button1ContextPopup(slot); });
        // Slot 0 is left out because the file name matters here just for the range of the bank
        // box, which that slot lacks.
        if (slot > 0) connect(sf[slot], &QLineEdit::textChanged, this, [this, slot] { sf1Change(slot); });
    }
    connect(cbUseLsb, &QCheckBox::clicked, this, [this] { cbUseLsbClick(); });
    connect(cbSFLoading, &QComboBox::currentIndexChanged, this, [this] { FitHint(cbSFLoading); });
    connect(lblConvertFolder, &QLabel::linkActivated, this, [this] { lblConvertFolderClick(); });
    // The recording format box is editable while it shows the engine's fixed text, so that text
    // follows the chosen rate; as a plain list it is left alone.
    connect(cbFreq, &QComboBox::currentIndexChanged, this, [this] {
        if (CbRecFreq->isEditable()) CbRecFreq->setEditText("Bass (" + cbFreq->currentText() + " Hz)");
    });
    MyTrackBar8->OnChange = [this](QWidget*) { ApplyLatencyHint(); };
    connect(cbOutputDev, &QComboBox::currentIndexChanged, this, [this] { FitHint(cbOutputDev); });
}

void TfmDetails::SetWide(bool wide) {
    // At once: a stepped animation would run the event loop inside the switch. The left edge stays,
    // so the next click lands in the dialog, not on what lay beside it.
    const QPoint place = pos();
    setFixedSize(wide ? WideWidth : NarrowWidth, DialogHeight);
    if (isVisible()) move(place);
    GroupBox7->setVisible(wide);
    btnVstInfo->setVisible(wide && !VSTiActive);
}

bool TfmDetails::eventFilter(QObject* watched, QEvent* event) {
    // Returning true swallows the key, so the box itself does not act on Delete. Both boxes clear
    // the device list, whichever of them has the focus.
    if ((watched == cbRecPort || watched == CbRecFreq) && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        cbRecPort->setCurrentIndex(-1);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Escape and the window's close button arrive here, so they follow the rules of the Cancel button.
// BitBtn2Click ends the dialog through done, not reject, which would come back here without end.
void TfmDetails::reject() {
    BitBtn2Click();
}

// The tip appears when the text, cut to 95 characters, is wider than the box less 23 pixels: in a
// box 200 pixels wide, a text of 178 pixels gets a tip and one of 177 has its old tip removed.
void TfmDetails::FitHint(QComboBox* box) {
    const QString text = box->currentText().left(95);
    box->setToolTip(QFontMetrics(font()).horizontalAdvance(text) > box->width() - 23 ? text : QString());
}

// Position 14 with WASAPI chosen shows the hint; 15, or DirectSound, clears it.
void TfmDetails::ApplyLatencyHint() {
    MyTrackBar8->setToolTip(MyTrackBar8->Position() < 15 && rbWASAPI->isChecked() ? "Special low latency mode"
                                                                                  : QString());
}

// ---- Showing ----------------------------------------------------------------------------------------

void TfmDetails::FillDeviceLists() {
    // MIDI output ports, or the mapper.
    cbOutputPort->clear();
    const uint32_t outputs = midiOutGetNumDevs();
    // A port that does not report its name still gets an empty entry. Leaving it out would shift
    // the later ones, and the list index is used as the port number.
    for (uint32_t i = 0; i < outputs; ++i) {
        MIDIOUTCAPS caps;
        cbOutputPort->addItem(midiOutGetDevCaps(int32_t(i), &caps) == MMSYSERR_NOERROR
                                  ? QString::fromStdString(caps.szPname)
                                  : QString());
    }
    if (outputs > 0) {
        // -1 stands for the MIDI mapper, as FormClose writes it. The list then shows its first
        // port, disabled.
        if (OutputPortId == -1) {
            cbOutputPort->setCurrentIndex(0);
            cbOutputPort->setEnabled(false);
            cbUseMidiMapper->setChecked(true);
        } else {
            cbOutputPort->setCurrentIndex(OutputPortId);
            cbOutputPort->setEnabled(!cbUseMidiMapper->isChecked());
        }
    }
    // MIDI input ports: the first 32.
    const int inputs = std::min<int>(int(midiInGetNumDevs()), MaxMidiInputs);
    cbrecactive->setEnabled(inputs > 0);
    TSettingsState& s = FHost.Settings();
    // The wish for MIDI input is kept apart from its state. With InputActive true and no input
    // present, wanted is true, InputActive becomes false and InputActiveChoice true, so the wish
    // survives until a device is back.
    const bool wanted = s.InputActiveChoice || InputActive;
    InputActive = InputActive && inputs > 0;
    if (wanted && !InputActive) s.InputActiveChoice = true;
    cbInputPort->clear();
    std::vector<std::string> inputNames;
    for (int i = 0; i < inputs; ++i) {
        MIDIINCAPS caps;
        inputNames.push_back(midiInGetDevCaps(i, &caps) == MMSYSERR_NOERROR ? caps.szPname : std::string());
        cbInputPort->addItem(QString::fromStdString(inputNames.back()));
    }
    // The stored input shows as the choice wherever the list holds it, also when it was not there
    // at the start.
    const std::optional<int32_t> storedInput = FindStoredPort(s.InputPort, s.InputPortName, inputNames);
    const bool shownActive = wanted && storedInput && *storedInput >= 0;
    // Set when input is wanted but its port cannot be shown. FormClose then takes an unticked box
    // as unchanged, not as the user turning input off.
    FInputChoicePending = wanted && !shownActive;
    // Without the stored port the first one is selected, but disabled along with the channel box;
    // an empty list gets -1.
    cbInputPort->setCurrentIndex(shownActive ? *storedInput : (inputs > 0 ? 0 : -1));
    cbInputPort->setEnabled(shownActive);
    cbchanover->setEnabled(shownActive);
    cbrecactive->setChecked(shownActive);
    cbchanover->setCurrentIndex(s.ChannelOverrideMode);
    // The sound card's SoundFont devices.
    const auto devices = FHost.SoundFontDevices();
    cbSFDev->clear();
    cbSFDev->setEnabled(!devices.empty());
    if (!devices.empty()) {
        for (const auto& name : devices) cbSFDev->addItem(QString::fromStdString(name));
        cbSFDev->setCurrentIndex(s.SoundfontDevice);
    }
    // Mixers, or mixer zero.
    cbMixerPort->clear();
    const uint32_t mixers = mixerGetNumDevs();
    for (uint32_t i = 0; i < mixers; ++i) {
        MIXERCAPS caps;
        HMIXER mixer = nullptr;
        if (mixerOpen(&mixer, i, 0, 0) == MMSYSERR_NOERROR) {
            mixerGetDevCaps(mixer, &caps);
            mixerClose(mixer);
        }
        cbMixerPort->addItem(QString::fromStdString(caps.szPname));
    }
    if (mixers > 0) {
        // -2 stands for mixer zero. It differs from the mapper's -1, which here is what a list
        // without a selection gives.
        if (MixerPortId == -2) {
            cbMixerPort->setCurrentIndex(0);
            cbMixerPort->setEnabled(false);
            cbUseMixerZero->setChecked(true);
        } else {
            cbMixerPort->setCurrentIndex(MixerPortId);
            cbMixerPort->setEnabled(!cbUseMixerZero->isChecked());
        }
    }
    // Capture devices and the recording format.
    cbRecPort->clear();
    for (const auto& driver : CaptureDrivers()) cbRecPort->addItem(QString::fromStdString(driver.Name));
    cbRecPort->setCurrentIndex(CapturePort);
    // The text is built exactly as the list spells its formats; a stored format that is not listed
    // selects nothing, and OK then keeps the stored values.
    SelectText(CbRecFreq, QString("%1 Hz %2 bit").arg(DsRecFreq).arg(DsRecBps));
}

// The stored device shows as the choice wherever the list holds it, also when it was not there when
// the engine opened (a JACK server not up yet); else the device that plays.
void TfmDetails::FillOutputDevices() {
    cbOutputDev->clear();
    FOpenDevice = -1;
    // The BASS functions are pointers that are null while the library is not loaded; the list then
    // stays empty and FOpenDevice -1.
    if (BASS_GetDeviceInfo) {
        BASS_DEVICEINFO info{};
        // The loop ends at the first number BASS refuses, so list index and device number agree.
        // The device marked as initialised is the one that plays.
        for (DWORD i = 0; BASS_GetDeviceInfo(i, &info); ++i) {
            cbOutputDev->addItem(info.name ? info.name : "");
            if (info.flags & BASS_DEVICE_INIT) FOpenDevice = int(i);
        }
    }
    const int stored = FHost.Settings().OutputDevice;
    // With device 5 stored, three devices listed and device 1 playing, 1 is shown and OK without a
    // change keeps the stored 5. With 2 stored and listed while 1 plays, 2 is shown, and OK
    // reopens because it differs from FOpenDevice.
    FShownDevice = stored >= 0 && stored < cbOutputDev->count() ? stored : FOpenDevice;
    cbOutputDev->setCurrentIndex(FShownDevice);
}

// The mixer and recording controls are locked unless the caller allows the exception and a router
// VSTi is loaded. The boxes are made editable to show a text that is no list item; other methods
// take isEditable as the sign that the engine owns the box.
void TfmDetails::ApplyEngineLook(bool routerException) {
    if (!(routerException && RouterVSTiLoaded)) {
        for (QWidget* w :
             std::initializer_list<QWidget*>{cbUseMixerZero, cbMixerPort, cbRecPort, CbRecFreq, btRecNone})
            w->setEnabled(false);
        SetBoxText(cbMixerPort, true, "Bass");
        SetBoxText(cbRecPort, true, "Bass");
        SetBoxText(CbRecFreq, true, "Bass (" + cbFreq->currentText() + " Hz)");
    }
    for (QWidget* w : std::initializer_list<QWidget*>{cbUseMidiMapper, cbOutputPort, cbSFDev})
        w->setEnabled(false);
    if (VSTiActive) {
        SetBoxText(cbOutputPort, true,
                   "BassVST - " + QString::fromStdString(FHost.Instrument1Caption()).replace("&&", "&"));
        SetBoxText(cbSFDev, true, "");
    } else {
        SetBoxText(cbOutputPort, true, "BassMidi");
        SetBoxText(cbSFDev, true, "BassMidi");
    }
}

void TfmDetails::FormShow() {
    TSettingsState& s = FHost.Settings();
    EngineSwitchedInDialog = false;
    if (UseBassMidi != 0) SavedSpectMode = FHost.SpectMode();
    // The link changes this copy; the setting itself is written in FormClose, so Cancel drops a
    // newly chosen folder.
    PendingConvertFolder = s.ConvertFolder;
    cbSysExVol->setChecked(UseSysExVol);
    SetWide(UseBassMidi != 0);
    ComboBox1->setCurrentIndex(ReverbType);
    ComboBox2->setCurrentIndex(ChorusType);
    MyTrackBar6->SetPosition(ReverbLev);
    MyTrackBar7->SetPosition(ChorusLev);
    // Kept so that DefaultEffectChosen can tell a change to type 0 from a type that was 0 all
    // along.
    FShownReverbType = ReverbType;
    FShownChorusType = ChorusType;
    cbsend->setChecked(NetSend);
    cbreceive->setChecked(NetReceive);
    remhost->setText(QString::fromStdString(s.NetRemoteHost));
    remport->setText(QString::number(s.NetRemotePort));
    locport->setText(QString::number(s.NetLocalPort));
    FillDeviceLists();

    // The engine column.
    const bool vsti = VSTiActive;
    GbVSTi->setVisible(vsti);
    lblMaxPoly->setVisible(!vsti);
    udMaxpoly->setVisible(!vsti);
    Panel1->setVisible(!vsti);
    ReloadSoundFonts = false;
    EngineSettingsChanged = false;
    // Without this, ticking the box to match the running engine would call SwitchOn and open the
    // device again.
    FSuppressSwitch = true;
    cbUseBassmidi->setChecked(UseBassMidi != 0);
    FSuppressSwitch = false;
    if (!FloatOutputOK && s.OutputDevice != 0) {
        CheckBox10->setEnabled(false);
        Use32bitFloat = false;
    }
    if (!HwMixAvailable) HwMix = false;
    CheckBox7->setEnabled(false); // no hardware mixing on Linux: kept, stored, shown disabled
    for (int n = 0; n < 10; ++n) {
        sf[n]->setText(QString::fromStdString(SoundFontSlots[n].FileName));
        tbsfvol[n]->SetPosition(SoundFontSlots[n].Volume);
        if (n > 0) {
            // The range comes before the value, because a spin box clamps what it is given. The
            // call is made outright, since setting an unchanged file name sends no textChanged.
            sf1Change(n);
            udsfbank[n]->setValue(SoundFontSlots[n].Bank);
            bnkCheckBox[n]->setChecked(SoundFontSlots[n].Enabled != 0);
        }
    }
    tbsfrtvol->SetPosition(s.SfRTVol);
    udsfrtbank->setValue(s.SfRTBank);
    // Three flags become one list index, the first that is set winning: patches only is 1, preload
    // 2, memory mapping 3, none 0. StoreEngineOptions turns the index back into flags.
    ShownLoadingMode = s.PreloadPatchesOnly ? 1 : Preload ? 2 : MemMap ? 3 : 0;
    cbSFLoading->setCurrentIndex(ShownLoadingMode);
    CheckBox7->setChecked(HwMix);
    CheckBox8->setChecked(UseSincInt);
    CheckBox9->setChecked(NoteOff1);
    CheckBox10->setChecked(Use32bitFloat);
    cbUseLsb->setChecked(UseBankLSB);
    MyTrackBar8->SetPosition(Latency);
    rbDS->setChecked(uint32_t(OutputMode) == DirectSoundMode);
    rbWASAPI->setChecked(uint32_t(OutputMode) != DirectSoundMode);
    rbAsyncON->setChecked(BassMidiAsyncMode);
    rbAsyncOFF->setChecked(!BassMidiAsyncMode);
    // A stored 1 is the first entry, the default rate. A rate that is not listed gives index -1,
    // which CommitEngine also reads as 1.
    cbFreq->setCurrentIndex(
        OutputFreq == 1 ? 0 : cbFreq->findText(QString::number(OutputFreq), Qt::MatchExactly));
    udMaxpoly->setValue(MaxPolyphony);
    // This comes after the rate is selected, because the fixed text of the recording format box
    // quotes it, and after FillDeviceLists, whose selections stay beneath the fixed texts.
    if (UseBassMidi != 0) {
        FillOutputDevices();
        ApplyEngineLook(true);
    }
    ApplyLatencyHint();
    for (QComboBox* box : {ComboBox1, ComboBox2, cbOutputDev}) FitHint(box);
    OutputChanged = false;
    // Taken after the engine's texts are in place. FormClose compares captions, so going from
    // "BassMidi" to a port counts as a changed output even when the port number is the same.
    ShownOutputCaption = cbOutputPort->currentText().toStdString();
}

// ---- The engine switch ------------------------------------------------------------------------------

void TfmDetails::cbUseBassmidiClick() {
    if (cbUseBassmidi->isChecked())
        SwitchOn();
    else
        SwitchOff();
}

// Loads the libraries and opens the device right away, but leaves UseBassMidi alone: CommitEngine
// sets it at OK, after the stream and the fonts are built.
void TfmDetails::SwitchOn() {
    const std::string folder = FHost.SoundLibraryFolder();
    if (!LoadBassLibrary(folder + "libbass.so") || !LoadBassMidiLibrary(folder + "libbassmidi.so")) {
        FHost.ErrorBox(
            "Cannot load right version of libbass.so and/or libbassmidi.so, so Bassmidi output cannot "
            "be enabled!");
        // BASSMIDI goes first because it depends on BASS. Either library may be the one that
        // failed, so both are unloaded.
        UnloadBassMidiLibrary();
        UnloadBassLibrary();
        UseBassMidi = 0;
        FSuppressSwitch = true;
        cbUseBassmidi->setChecked(false);
        FSuppressSwitch = false;
        return; // nothing was switched: Cancel still cancels
    }
    EngineSwitchedInDialog = true;
    BassFlacPlugin = BASS_PluginLoad((folder + "libbassflac.so").c_str(), BASS_UNICODE);
    BassWvPlugin = BASS_PluginLoad((folder + "libbasswv.so").c_str(), BASS_UNICODE);
    // CommitEngine works out EngineSettingsChanged anew, so this flag is what makes OK build the
    // output even when no control was changed.
    ReloadSoundFonts = true;
    EngineSettingsChanged = true;
    const BASS_INFO info = OpenSoundDevice(FHost.Settings().OutputDevice, 1).Info;
    FHost.SetBassInfo(info);
    if (info.hwfree < 1) {
        HwMixAvailable = false;
        CheckBox7->setChecked(false);
        CheckBox7->setEnabled(false);
    }
    GbVSTi->hide();
    lblMaxPoly->show();
    udMaxpoly->show();
    Panel1->show();
    ApplyEngineLook(false);
    // Must follow OpenSoundDevice, since the playing device is found by its initialised flag.
    FillOutputDevices();
    SetWide(true);
    FHost.SetSpectMode(SavedSpectMode);
}

void TfmDetails::FreeEngineStream() {
    // With a VSTi the stream was made by BASS_VST and has to be freed by it; a plain BASSMIDI
    // stream goes through BASS_StreamFree. The function pointers are tested because a library may
    // not be loaded.
    if (VSTiInfo.channelHandle != 0) {
        if (BASS_VST_ChannelFree) BASS_VST_ChannelFree(BassStream);
        VSTiInfo = {};
    } else if (BassStream != 0 && BASS_StreamFree) {
        BASS_StreamFree(BassStream);
    }
    BassStream = 0;
}

void TfmDetails::FreeFonts() {
    if (!BASS_MIDI_FontFree) return;
    std::array<BASS_MIDI_FONTEX, 11> fonts;
    {
        // The table is copied and emptied under the lock and the fonts are freed after it, so code
        // that takes the lock finds no handle that is about to go, and does not wait while fonts
        // are freed.
        std::lock_guard lock(BassFontsLock);
        fonts = BassFonts;
        BassFonts = {};
    }
    for (int i = 10; i >= 0; --i)
        if (fonts[i].font) BASS_MIDI_FontFree(fonts[i].font);
}

// Takes the engine down from the top: VST windows, stream, fonts, plugins, device, then the
// libraries. Each step calls functions of a library that a later step removes.
void TfmDetails::SwitchOff() {
    EngineSwitchedInDialog = true;
    UseBassMidi = 0;
    VSTiActive = false;
    RouterVSTiLoaded = false;
    FHost.RestoreCpuSettings();
    FHost.FreeVstWindows();
    // The left column as for a MIDI port: the lists filled and selected again as showing does.
    for (QComboBox* box : {cbMixerPort, cbRecPort, CbRecFreq, cbOutputPort, cbSFDev}) SetBoxText(box, false);
    for (QWidget* w : std::initializer_list<QWidget*>{cbUseMixerZero, cbMixerPort, cbRecPort, CbRecFreq,
                                                      btRecNone, cbUseMidiMapper})
        w->setEnabled(true);
    FillDeviceLists();
    // FillDeviceLists sets these two states only when it finds devices, and ApplyEngineLook may
    // have left the boxes disabled, so they are set here in either case.
    cbOutputPort->setEnabled(!cbUseMidiMapper->isChecked());
    cbMixerPort->setEnabled(!cbUseMixerZero->isChecked());
    // Saved before the mode is set to 3, so that switching on again in this dialog brings back the
    // mode the user had.
    SavedSpectMode = FHost.SpectMode();
    FHost.SetSpectMode(3);
    for (auto& velocity : ChannelVelocity) velocity = 0;
    SetWide(false);
    FreeEngineStream();
    FreeFonts();
    if (BASS_PluginFree) {
        BASS_PluginFree(BassFlacPlugin);
        BASS_PluginFree(BassWvPlugin);
    }
    BassFlacPlugin = 0;
    BassWvPlugin = 0;
    // Without the library the function pointer is null, so the handle is tested first.
    if (BassLibHandle) BASS_Free();
    UnloadSoundLibraries();
    FHost.ResetLevelMeters();
}

// ---- Slots ----------------------------------------------------------------------------------------

void TfmDetails::sf1Change(int slot) {
    // Slot 0 and numbers outside the arrays are ignored.
    if (slot < 1 || slot > 9) return;
    QSpinBox* bank = udsfbank[slot];
    // Bank numbers run from -128 to 255, for an .sfz file from 0 to 128, and with the LSB option
    // from 0 to 127; the .sfz rule wins over the option. A bank of 200 becomes 127 when the option
    // is ticked and stays 127 when it is unticked again.
    int low = -128, high = 255;
    if (LowerExtension(sf[slot]->text().toStdString()) == ".sfz")
        low = 0, high = 128;
    else if (cbUseLsb->isChecked())
        low = 0, high = 127;
    // Clamped, not wrapped as the box's own range change would.
    const int position = std::clamp(bank->value(), low, high);
    bank->setRange(low, high);
    bank->setValue(position);
}

void TfmDetails::cbUseLsbClick() {
    for (int n = 1; n <= 9; ++n) sf1Change(n);
}

void TfmDetails::Button1Click(int slot) {
    const std::string current = sf[slot]->text().toStdString();
    std::error_code ec;
    // An absolute path is handed over even when its file is gone; another text must name an
    // existing file. Otherwise the dialog, which the ten slots share, keeps the name it last had.
    if (!current.empty() && (current.front() == '/' || std::filesystem::exists(current, ec)))
        OpenDialog1->SetFileName(current);
    OpenDialog1->ShowPreview = FHost.SoundfontInfoChecked();
    OpenDialog1->PreviewFileName = OpenDialog1->FileName();
    if (!OpenDialog1->Execute()) return;
    sf[slot]->setText(QString::fromStdString(OpenDialog1->FileName()));
    if (slot > 0) bnkCheckBox[slot]->setChecked(true);
}

void TfmDetails::Button1ContextPopup(int slot) {
    // The window has this dialog as its parent, but the pointer frees it on return; else each
    // opening would leave one behind until the dialog closes.
    std::unique_ptr<TfrmSF> frmSF(TfrmSF::CreateForFile(this, sf[slot]->text().toStdString()));
    frmSF->exec();
}

void TfmDetails::lblConvertFolderClick() {
    std::error_code ec;
    const std::string start = std::filesystem::is_directory(PendingConvertFolder, ec)
                                  ? PendingConvertFolder
                                  : std::filesystem::temp_directory_path(ec).string();
    // Cleared before asking, so that Cancel in the folder dialog leaves an empty name, which means
    // the default folder. The old folder was read as the starting place above.
    PendingConvertFolder.clear();
    std::string folder;
    if (FHost.BrowseForFolder("Select folder for converted files. Make sure it's writeable!  Press Cancel to "
                              "set default (%TEMP%).",
                              start, folder))
        PendingConvertFolder = folder;
}

// ---- OK, Cancel, closing ------------------------------------------------------------------------------

std::string TfmDetails::CheckEdits() const {
    int32_t value = 0;
    const std::pair<QLineEdit*, const char*> ports[] = {{remport, "Port"}, {locport, "Local Port"}};
    for (const auto& [edit, name] : ports) {
        const std::string text = edit->text().trimmed().toStdString();
        if (!ParseInteger(text, value) || value < 0 || value > 65535)
            return std::string(1, '"').append(edit->text().toStdString()) +
                   "\" is not a valid port number (" + name + ": 0 to 65535).";
    }
    if ((cbsend->isChecked() || cbreceive->isChecked()) && remhost->text().trimmed().isEmpty())
        return "The Remote Host of \"Midi via Net\" is empty.";
    return {};
}

// Applies the engine column. The comparisons with the stored values must come before
// StoreFontSlots and StoreEngineOptions, which overwrite those values; afterwards no difference
// would be found and nothing rebuilt.
void TfmDetails::CommitEngine() {
    TSettingsState& s = FHost.Settings();
    const int device = cbOutputDev->currentIndex();
    // The device opens again when another one is chosen or the output mode changes; other options
    // leave it open.
    if (device != FOpenDevice || (rbDS->isChecked() && uint32_t(OutputMode) != DirectSoundMode) ||
        (rbWASAPI->isChecked() && uint32_t(OutputMode) == DirectSoundMode))
        ReopenSoundDevice(device);
    if (ShownFontsChanged()) ReloadSoundFonts = true;
    const int32_t freq =
        cbFreq->currentIndex() <= 0 ? 1 : ParseFrequencyText(cbFreq->currentText().toStdString());
    EngineSettingsChanged = ReloadSoundFonts || CheckBox7->isChecked() != HwMix ||
                            CheckBox8->isChecked() != UseSincInt || CheckBox9->isChecked() != NoteOff1 ||
                            CheckBox10->isChecked() != Use32bitFloat || udMaxpoly->value() != MaxPolyphony ||
                            freq != OutputFreq || MyTrackBar8->Position() != Latency;
    StoreFontSlots();
    StoreEngineOptions(freq);
    if (EngineSettingsChanged) {
        FHost.RebuildEngineOutput();
        // Raised for this one reset and lowered again, so that later resets do not run with it.
        ChaseSysEx = true;
        FHost.RunReset();
        ChaseSysEx = false;
    }
    // Entry 0 is the song's own font. Its volume is set directly, because that slider is not among
    // the changes that rebuild the output. BASSMIDI takes a factor: a position of 80 becomes 0.8.
    HSOUNDFONT songFont = 0;
    {
        std::lock_guard lock(BassFontsLock);
        songFont = BassFonts[0].font;
    }
    if (songFont && BASS_MIDI_FontSetVolume) BASS_MIDI_FontSetVolume(songFont, s.SfRTVol * 0.01f);
    FHost.Sequencer().AllNotesOff();
    // The rest of the code tests for nonzero; this is the value that marks the engine as on.
    UseBassMidi = -1;
}

// The engine's stream and device go, and the chosen device (else the previous one, else none)
// opens with the chosen output mode; the fonts load again.
void TfmDetails::ReopenSoundDevice(int device) {
    TSettingsState& s = FHost.Settings();
    // Stored before the device opens, since OpenSoundDevice is not given the mode as an argument.
    OutputMode = rbDS->isChecked() ? int32_t(DirectSoundMode) : 0;
    // With no device selected the VST windows are closed for good; otherwise they are just
    // detached, to be used again with the new stream.
    if (device < 0) {
        FHost.FreeVstWindows();
        FreeEngineStream();
    } else {
        DetachEngineStream();
    }
    FreeFonts();
    // DetachEngineStream frees the stream but leaves its handle, so it is cleared here before
    // anything can use it.
    BassStream = 0;
    BASS_Free();
    const TSoundDevice opened = OpenSoundDevice(device, FOpenDevice);
    if (device < 0 || opened.Device != device)
        FHost.ErrorBox("The sound device \"" + cbOutputDev->currentText().toStdString() +
                       "\" could not be opened; " +
                       (opened.Device == FOpenDevice ? "the previous device plays."
                                                     : "the synthesizer plays without sound."));
    else if (device != FShownDevice)
        s.OutputDevice = device; // else the stored one, or the device shown while it is not listed
    FHost.SetBassInfo(opened.Info);
    // The fonts were freed above. This also makes CommitEngine rebuild the output when the device
    // was the one change.
    ReloadSoundFonts = true;
}

// The editors leave their panels before the stream and the device go; the VST windows stay.
void TfmDetails::DetachEngineStream() {
    for (size_t i = 0; i < frmVST.size(); ++i)
        if (frmVST[i] && VSTInfo[i].dspHandle != 0) {
            // Embedding into window 0 takes the editor out of its panel, which is then made anew
            // for the next embedding. Windows without a loaded effect are skipped.
            if (BASS_VST_EmbedEditor) BASS_VST_EmbedEditor(VSTInfo[i].dspHandle, 0);
            frmVST[i]->RecreatePanel2();
        }
    if (BassStream != 0) BASS_ChannelStop(BassStream);
    if (VSTiInfo.channelHandle != 0) {
        if (frmVSTi) {
            if (BASS_VST_EmbedEditor) BASS_VST_EmbedEditor(BassStream, 0);
            frmVSTi->RecreatePanel2();
        }
        if (BASS_VST_ChannelFree) BASS_VST_ChannelFree(BassStream);
        // Just the channel handle is cleared; the rest of VSTiInfo stays, unlike in
        // FreeEngineStream, which empties it.
        VSTiInfo.channelHandle = 0;
    } else if (BassStream != 0) {
        BASS_StreamFree(BassStream);
    }
}

// Anything that changes the fonts reloads them; the rest only rebuilds the output.
bool TfmDetails::ShownFontsChanged() const {
    const TSettingsState& s = FHost.Settings();
    // Slot 0 is compared by file and volume alone, having no bank or check box. The volume of the
    // song's own font is left out on purpose: CommitEngine applies it without a reload.
    for (int n = 0; n < 10; ++n) {
        const Bass_SFRec& slot = SoundFontSlots[n];
        if (sf[n]->text().toStdString() != slot.FileName || tbsfvol[n]->Position() != slot.Volume ||
            (n > 0 &&
             (udsfbank[n]->value() != slot.Bank || bnkCheckBox[n]->isChecked() != (slot.Enabled != 0))))
            return true;
    }
    return cbSFLoading->currentIndex() != ShownLoadingMode || cbUseLsb->isChecked() != UseBankLSB ||
           udsfrtbank->value() != s.SfRTBank || rbAsyncON->isChecked() != BassMidiAsyncMode;
}

// The ten slots as shown; a slot whose file is not there is off.
void TfmDetails::StoreFontSlots() {
    TSettingsState& s = FHost.Settings();
    std::error_code ec;
    for (int n = 0; n < 10; ++n) {
        Bass_SFRec& slot = SoundFontSlots[n];
        slot.FileName = sf[n]->text().toStdString();
        slot.Volume = uint8_t(tbsfvol[n]->Position());
        const bool exists = !slot.FileName.empty() && std::filesystem::exists(slot.FileName, ec);
        if (n > 0) slot.Bank = int16_t(udsfbank[n]->value());
        // Slot 0 is on whenever its file exists; the others also need their tick. A ticked slot
        // with a missing file keeps its name but is stored as off.
        slot.Enabled = (n == 0 ? exists : bnkCheckBox[n]->isChecked() && exists) ? 1 : 0;
    }
    s.SoundFontSlots = SoundFontSlots;
    s.SfRTVol = uint8_t(tbsfrtvol->Position());
    // The durations are scanned again when this bank changes, not at each OK.
    if (udsfrtbank->value() != s.SfRTBank) {
        s.SfRTBank = uint8_t(udsfrtbank->value());
        FHost.RescanDurations();
    }
}

void TfmDetails::StoreEngineOptions(int32_t freq) {
    // An index of 0, or -1 for no selection, clears all three loading flags.
    const int loading = cbSFLoading->currentIndex();
    FHost.Settings().PreloadPatchesOnly = loading == 1;
    Preload = loading == 2;
    MemMap = loading == 3;
    HwMix = CheckBox7->isChecked();
    UseSincInt = CheckBox8->isChecked();
    NoteOff1 = CheckBox9->isChecked();
    Use32bitFloat = CheckBox10->isChecked();
    UseBankLSB = cbUseLsb->isChecked();
    Latency = uint8_t(MyTrackBar8->Position());
    OutputMode = rbDS->isChecked() ? int32_t(DirectSoundMode) : 0;
    BassMidiAsyncMode = rbAsyncON->isChecked();
    // A stored rate that is not in the list keeps the text's rule: no number is "Default".
    OutputFreq = freq;
    MaxPolyphony = udMaxpoly->value();
}

bool TfmDetails::BitBtn1Click() {
    // Checked before anything is stored, so a refusal leaves the settings as they were and the
    // dialog open.
    const std::string refused = CheckEdits();
    if (!refused.empty()) {
        FHost.ErrorBox(refused);
        return false;
    }
    FHost.SetSpectSuspended(true);
    // The spectrum display is resumed on both ways out; an exception is passed on after that.
    try {
        if (FHost.RecordingRunning()) FHost.StopRecording();
        if (cbUseBassmidi->isChecked()) {
            CommitEngine();
        } else {
            FHost.Sequencer().AllNotesOff();
            UseBassMidi = 0;
            FHost.SetToneBarHints("");
        }
        FHost.Settings().UseBassMidiChoice.reset(); // the user's own choice now
        // With the engine on, the format box shows a fixed text unless a router VSTi is loaded, so
        // the stored format is kept. An empty selection fails to parse and keeps it as well.
        if (UseBassMidi == 0 || RouterVSTiLoaded) {
            int32_t freq = 0, bps = 0;
            if (ParseRecordFormat(CbRecFreq->itemText(CbRecFreq->currentIndex()).toStdString(), freq, bps)) {
                DsRecFreq = freq;
                DsRecBps = bps;
            }
        }
        // An empty selection is -1, which would become 255 in a byte; it is stored as type 0.
        ReverbType = uint8_t(std::max(0, ComboBox1->currentIndex()));
        ChorusType = uint8_t(std::max(0, ComboBox2->currentIndex()));
        ReverbLev = uint8_t(MyTrackBar6->Position());
        ChorusLev = uint8_t(MyTrackBar7->Position());
        // Called on a difference only. The test of UseSysExVol below has to come after it, since
        // it needs the new state.
        if (cbSysExVol->isChecked() != UseSysExVol) FHost.ChangeSysExVol();
        FHost.SetupVolumeControls();
        if (UseSysExVol) FHost.ResendVolumeAndBalance();
        FHost.ForgetRecordingFormat();
    } catch (...) {
        FHost.SetSpectSuspended(false);
        throw;
    }
    FHost.SetSpectSuspended(false);
    return true;
}

void TfmDetails::BitBtn2Click() {
    if (!EngineSwitchedInDialog) {
        done(QDialog::Rejected);
        return;
    }
    // The switch cannot be undone: Cancel commits as OK does.
    if (BitBtn1Click()) {
        FormClose();
        done(QDialog::Accepted);
    }
}

// Runs after BitBtn1Click has succeeded: it relies on the ports being checked and on UseBassMidi
// being final.
void TfmDetails::FormClose() {
    TSettingsState& s = FHost.Settings();
    // Stored before the restart, so that capture starts with the new device; -1 means none.
    CapturePort = cbRecPort->currentIndex();
    FHost.RestartCapture();
    NetSend = cbsend->isChecked();
    NetReceive = cbreceive->isChecked();
    s.NetRemoteHost = remhost->text().trimmed().toStdString();
    ParseInteger(remport->text().trimmed().toStdString(), s.NetRemotePort);
    ParseInteger(locport->text().trimmed().toStdString(), s.NetLocalPort);
    TOrvanel& sequencer = FHost.Sequencer();
    // Sending over the network needs the sequencer to post all events. When it is off, posting
    // stops only if the details panel is not shown, because that panel keeps it on.
    if (NetSend)
        sequencer.PostAllEvents = true;
    else if (!FHost.DetailsPanelShown())
        sequencer.PostAllEvents = false;
    FHost.RebuildNetMidiPeer();
    const int sfDevice = cbSFDev->currentIndex();
    // An editable box shows the engine's text, so its index is no choice of the user. The banks
    // are cleared on the old device, which is why this comes before the new number is stored.
    if (cbSFDev->isEnabled() && !cbSFDev->isEditable() && sfDevice != s.SoundfontDevice &&
        SFManSongBankLoaded)
        FHost.ClearSongBanks(s.SoundfontDevice);
    if (!cbSFDev->isEditable() && sfDevice >= 0) s.SoundfontDevice = sfDevice;
    s.ChannelOverrideMode = std::max(0, cbchanover->currentIndex());
    // An unticked box while the wanted port is absent changes nothing, so the stored wish and port
    // outlast this OK. Ticking the box, or unticking one that was shown ticked, is a real choice.
    if (cbrecactive->isChecked() || !FInputChoicePending) {
        InputActive = cbrecactive->isChecked();
        s.InputActiveChoice = false;
        if (cbInputPort->currentIndex() >= 0) {
            // Number and name are stored together, because FindStoredPort looks the port up by
            // both the next time.
            s.InputPort = cbInputPort->currentIndex();
            s.InputPortName = cbInputPort->currentText().toStdString();
        }
    }
    if (UseBassMidi != 0) FHost.SetSpectMode(SavedSpectMode);
    s.ConvertFolder = PendingConvertFolder;
    OutputChanged = cbOutputPort->currentText().toStdString() != ShownOutputCaption;
    // The markers -1 for the mapper and -2 for mixer zero take the place of the list index;
    // FillDeviceLists reads them back.
    OutputPortId = cbUseMidiMapper->isChecked() ? -1 : cbOutputPort->currentIndex();
    MixerPortId = cbUseMixerZero->isChecked() ? -2 : cbMixerPort->currentIndex();
}

// True when reverb or chorus went from another type to 0 in this dialog. A type that was 0 when
// shown does not count: 3 to 0 is true, 0 to 0 is not.
bool TfmDetails::DefaultEffectChosen() const {
    return (ReverbType == 0 && FShownReverbType != 0) || (ChorusType == 0 && FShownChorusType != 0);
}

TDeviceSettingsResult ShowDeviceSettings(TDetailsHost& host, int32_t outputPort, int32_t mixerDevice,
                                         QWidget* owner) {
    TfmDetails fmDetails(host, owner);
    fmDetails.OutputPortId = outputPort;
    fmDetails.MixerPortId = mixerDevice;
    fmDetails.FormShow();
    TDeviceSettingsResult result;
    // Cancel after an engine switch ends as accepted, so Ok is true then and the caller takes over
    // the new ports.
    result.Ok = fmDetails.exec() == QDialog::Accepted;
    if (result.Ok) {
        result.OutputPort = fmDetails.OutputPortId;
        result.MixerDevice = fmDetails.MixerPortId;
        result.OutputPortChanged = fmDetails.OutputChanged;
        result.DefaultEffectChosen = fmDetails.DefaultEffectChosen();
    } else {
        // After a plain Cancel the caller gets back the numbers it passed in.
        result.OutputPort = outputPort;
        result.MixerDevice = mixerDevice;
    }
    return result;
}
