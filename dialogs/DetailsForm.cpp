#include "dialogs/DetailsForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "controls/MyTrackBar.h"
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
#include "player/SettingsKeys.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr int NarrowWidth = 338;
constexpr int WideWidth = 690;
constexpr int DialogHeight = 684;
constexpr uint32_t DirectSoundMode = 0x40000;
constexpr int MaxMidiInputs = 32;

const char* const RecordFormats[] = {
    "22050 Hz 16 bit", "32000 Hz 16 bit", "44100 Hz 16 bit", "48000 Hz 16 bit", "96000 Hz 16 bit",
    "22050 Hz 32 bit", "32000 Hz 32 bit", "44100 Hz 32 bit", "48000 Hz 32 bit", "96000 Hz 32 bit"};
const char* const Frequencies[] = {"Default", "22050", "32000", "44100", "48000", "49716", "96000"};
const char* const LoadingModes[] = {"Dynamic (No Preload)", "Preload Referenced Instruments",
                                    "Preload Entire Soundfonts", "Map Soundfonts into Memory"};
constexpr const char* RealTimeBankHint = "Midi+SF2 files intended to play on SB hardware and converted MOD "
                                         "files require 1.\r\nNewer midi+SF2 pairs "
                                         "intended for software synths often require 0. \r\nFor "
                                         "other/explicit bank values you can use 3 digit numerix "
                                         "postfix in SF2 file names e.g. xxx_002.sf2";

QString Hint(const char* text) {
    return QString(text).replace("\r\n", "\n");
}

bool ParseInteger(const std::string& text, int32_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A drop-down list becomes one again, or an editable box showing text, keeping its selection.
void SetBoxText(QComboBox* box, bool editable, const QString& text = {}) {
    const int index = box->currentIndex();
    box->setEditable(editable);
    box->setCurrentIndex(index);
    if (editable) box->setEditText(text);
}

void SelectText(QComboBox* box, const QString& text) {
    box->setCurrentIndex(box->findText(text, Qt::MatchExactly));
}

// The frequency and sample size of a recording format text ("44100 Hz 32 bit").
bool ParseRecordFormat(const std::string& text, int32_t& freq, int32_t& bps) {
    if (text.size() < 11) return false;
    return ParseInteger(text.substr(0, 5), freq) && ParseInteger(text.substr(9, 2), bps);
}

QLabel* AddLabel(QWidget* parent, const char* text, int x, int y, int w = 120) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, w, 18);
    return label;
}

} // namespace

// ---- Building the form ------------------------------------------------------------------------------

TfmDetails::TfmDetails(TDetailsHost& host, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      FHost(host) {
    setObjectName("fmDetails");
    setWindowTitle("Orvanel Device Settings");
    // The dialog's own small font, so that its two columns hold their texts as designed.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    BuildLeftColumn();
    BuildEngineColumn();
    OpenDialog1 = new TSFOpenDialog(this);
    SetWide(false);
}

TfmDetails::~TfmDetails() = default;

void TfmDetails::BuildLeftColumn() {
    auto group = [this](const char* caption, const char* name, int y, int h) {
        auto* box = new QGroupBox(caption, this);
        box->setObjectName(name);
        box->setGeometry(8, y, 322, h);
        return box;
    };
    auto combo = [](QWidget* parent, const char* name, int x, int y, int w) {
        auto* box = new QComboBox(parent);
        box->setObjectName(name);
        box->setGeometry(x, y, w, 24);
        return box;
    };
    auto check = [](QWidget* parent, const char* caption, const char* name, int x, int y, int w = 150) {
        auto* box = new QCheckBox(caption, parent);
        box->setObjectName(name);
        box->setGeometry(x, y, w, 20);
        return box;
    };

    auto* out = group("Midi &Out", "GroupBox1", 4, 106);
    cbUseMidiMapper = check(out, " Use Midi Mapper", "cbUseMidiMapper", 10, 20, 124);
    cbUseBassmidi = check(out, " Use Bass (Soundfonts/VSTi)", "cbUseBassmidi", 136, 20, 182);
    AddLabel(out, "Output Port", 10, 46, 100);
    cbOutputPort = combo(out, "cbOutputPort", 110, 44, 202);
    AddLabel(out, "Soundfont Device", 10, 74, 100);
    cbSFDev = combo(out, "cbSFDev", 110, 72, 202);

    auto* in = group("Midi &In", "GroupBox2", 112, 78);
    cbrecactive = check(in, "Active", "cbrecactive", 10, 20, 70);
    AddLabel(in, "Channel", 110, 20, 50);
    cbchanover = combo(in, "cbchanover", 164, 18, 148);
    cbchanover->addItems({"Don't follow", "Override", "Follow"});
    cbchanover->setEnabled(false);
    AddLabel(in, " Input Port", 10, 48, 100);
    cbInputPort = combo(in, "cbInputPort", 110, 46, 202);
    cbInputPort->setEnabled(false);

    auto* fx = group("SysEx Effects (Midi Out/BassMidi/VSTi)", "GroupBox3", 192, 78);
    AddLabel(fx, "Reverb (XG/GS)", 10, 20, 96);
    ComboBox1 = combo(fx, "ComboBox1", 104, 18, 118);
    AddLabel(fx, "Level", 226, 20, 34);
    MyTrackBar6 = new TMyTrackBar(fx);
    MyTrackBar6->setObjectName("MyTrackBar6");
    AddLabel(fx, "Chorus (XG/GS)", 10, 48, 96);
    ComboBox2 = combo(fx, "ComboBox2", 104, 46, 118);
    AddLabel(fx, "Level", 226, 48, 34);
    MyTrackBar7 = new TMyTrackBar(fx);
    MyTrackBar7->setObjectName("MyTrackBar7");
    for (const auto& row : SysExEffectRows) {
        ComboBox1->addItem(row.ReverbName);
        ComboBox2->addItem(row.ChorusName);
    }
    for (auto [bar, y] : {std::pair{MyTrackBar6, 18}, std::pair{MyTrackBar7, 46}}) {
        bar->SetMin(0);
        bar->SetMax(127);
        bar->SetPosition(64);
        bar->setGeometry(258, y, 58, 22);
    }
    MyTrackBar6->OnChangeDetail = [](QWidget*, int16_t code) {
        if (code == 8) ReverbLevelTouched = true;
    };
    MyTrackBar7->OnChangeDetail = [](QWidget*, int16_t code) {
        if (code == 8) ChorusLevelTouched = true;
    };

    auto* mixer = group("&Mixer", "GroupBox4", 272, 72);
    cbUseMixerZero = check(mixer, "Use Mixer &Zero", "cbUseMixerZero", 10, 20, 116);
    cbSysExVol = check(mixer, "Use SysEx for Volume/Balance", "cbSysExVol", 126, 20, 192);
    cbSysExVol->setToolTip(
        Hint("Instead of Windows/Bass Mixer use midi SysEx\r\nmessages for Master Volume/Balance "
             "settings.\r\nEspecially useful for external Synths. "));
    AddLabel(mixer, " Mixer Port", 10, 44, 100);
    cbMixerPort = combo(mixer, "cbMixerPort", 110, 42, 202);

    auto* rec = group("&Recording Source ", "GroupBox5", 346, 78);
    btRecNone = new QPushButton("-", rec);
    btRecNone->setObjectName("btRecNone");
    btRecNone->setGeometry(10, 18, 22, 24);
    QFont bold = btRecNone->font();
    bold.setBold(true);
    btRecNone->setFont(bold);
    btRecNone->setToolTip("Press to select none (disables unwanted Directsound capture warning)");
    AddLabel(rec, " Input Port", 36, 20, 72);
    cbRecPort = combo(rec, "cbRecPort", 110, 18, 202);
    AddLabel(rec, "Directsound Recording Format", 10, 48, 170);
    CbRecFreq = combo(rec, "CbRecFreq", 180, 46, 132);
    for (const char* format : RecordFormats) CbRecFreq->addItem(format);

    auto* net = group("Midi via &Net", "GroupBox6", 426, 106);
    cbsend = check(net, "Send", "cbsend", 10, 20, 70);
    cbreceive = check(net, "Receive", "cbreceive", 90, 20, 80);
    AddLabel(net, "Remote Host", 10, 46, 90);
    remhost = new QLineEdit(QString::fromStdString(DefaultNetRemoteHost()), net);
    remhost->setObjectName("remhost");
    remhost->setGeometry(110, 44, 202, 24);
    AddLabel(net, "Port", 10, 74, 40);
    remport = new QLineEdit("6666", net);
    remport->setObjectName("remport");
    remport->setGeometry(50, 72, 80, 24);
    AddLabel(net, "Local Port", 150, 74, 70);
    locport = new QLineEdit("6666", net);
    locport->setObjectName("locport");
    locport->setGeometry(222, 72, 90, 24);

    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(150, 640, 84, 30);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setGeometry(244, 640, 84, 30);
    btnVstInfo = new QPushButton("VST(i) Info", this);
    btnVstInfo->setObjectName("btnVstInfo");
    btnVstInfo->setGeometry(590, 640, 92, 30);

    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        if (BitBtn1Click()) {
            FormClose();
            accept();
        }
    });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(cbUseMidiMapper, &QCheckBox::clicked, this,
            [this] { cbOutputPort->setEnabled(!cbUseMidiMapper->isChecked()); });
    connect(cbUseMixerZero, &QCheckBox::clicked, this,
            [this] { cbMixerPort->setEnabled(!cbUseMixerZero->isChecked()); });
    connect(cbrecactive, &QCheckBox::clicked, this, [this] {
        cbchanover->setEnabled(cbrecactive->isChecked());
        cbInputPort->setEnabled(cbrecactive->isChecked());
    });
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

void TfmDetails::BuildEngineColumn() {
    BassGroup = new QGroupBox("&BassMidi Settings", this);
    BassGroup->setObjectName("GroupBox7");
    BassGroup->setGeometry(338, 4, 344, 632);
    QWidget* g = BassGroup;
    const char* fileHint = "Right Click -> Soundfont Info";

    auto fileRow = [this, fileHint](QWidget* parent, int slot, int x, int y, int editWidth) {
        sf[slot] = new QLineEdit(parent);
        sf[slot]->setObjectName(QString("sf%1").arg(slot));
        sf[slot]->setGeometry(x, y, editWidth, 22);
        FileButton[slot] = new QPushButton("File", parent);
        FileButton[slot]->setObjectName(QString("Button%1").arg(slot + 1));
        FileButton[slot]->setGeometry(x + editWidth + 2, y, 34, 22);
        FileButton[slot]->setToolTip(fileHint);
        FileButton[slot]->setContextMenuPolicy(Qt::CustomContextMenu);
        tbsfvol[slot] = new TMyTrackBar(parent);
        tbsfvol[slot]->setObjectName(QString("tbsf%1vol").arg(slot));
        tbsfvol[slot]->SetMin(0);
        tbsfvol[slot]->SetMax(100);
        tbsfvol[slot]->SetPosition(100);
        tbsfvol[slot]->setGeometry(x + editWidth + 38, y, 64, 22);
        connect(FileButton[slot], &QPushButton::clicked, this, [this, slot] { Button1Click(slot); });
        connect(FileButton[slot], &QPushButton::customContextMenuRequested, this,
                [this, slot] { Button1ContextPopup(slot); });
    };

    AddLabel(g, "Default Soundfont", 10, 18, 120);
    AddLabel(g, "Volume", 280, 18, 50);
    fileRow(g, 0, 10, 36, 222);
    sf[0]->setToolTip(
        "Default soundfont is available at Bank 0 and provides fallback for non-existing banks.");
    cbUseLsb = new QCheckBox("Use Bank LSB", g);
    cbUseLsb->setObjectName("cbUseLsb");
    cbUseLsb->setGeometry(10, 62, 200, 20);
    cbUseLsb->setToolTip(
        Hint("Useful if you want to test several full GS soundfonts.\r\nFor normal variation banks "
             "leave this unticked.\r\nBanks can be switched real time by pressing Ctrl + 0..9."));
    connect(cbUseLsb, &QCheckBox::clicked, this, [this] { cbUseLsbClick(); });
    AddLabel(g, "Additional Soundfonts", 10, 84, 140);
    AddLabel(g, "Volume", 280, 84, 50);

    ScrollBox1 = new QScrollArea(g);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setGeometry(6, 102, 332, 128);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->verticalScrollBar()->setSingleStep(25);
    auto* rows = new QWidget;
    rows->setFixedSize(316, 9 * 25 + 2);
    for (int n = 1; n <= 9; ++n) {
        const int y = 1 + (n - 1) * 25;
        bnkCheckBox[n] = new QCheckBox(rows);
        bnkCheckBox[n]->setObjectName(QString("bnkCheckBox%1").arg(n));
        bnkCheckBox[n]->setGeometry(4, y + 2, 18, 18);
        bnkCheckBox[n]->setToolTip("Enable Soundfont");
        udsfbank[n] = new QSpinBox(rows);
        udsfbank[n]->setObjectName(QString("udsf%1bank").arg(n));
        udsfbank[n]->setGeometry(22, y, 52, 22);
        udsfbank[n]->setRange(-128, 255);
        udsfbank[n]->setWrapping(true);
        udsfbank[n]->setToolTip("Bank for SF2 / Preset for SFZ files");
        fileRow(rows, n, 76, y, 138);
        connect(sf[n], &QLineEdit::textChanged, this, [this, n] { sf1Change(n); });
    }
    ScrollBox1->setWidget(rows);

    AddLabel(g, "Real Time Loaded SF2", 10, 236, 130);
    tbsfrtvol = new TMyTrackBar(g);
    tbsfrtvol->setObjectName("tbsfrtvol");
    tbsfrtvol->SetMin(0);
    tbsfrtvol->SetMax(100);
    tbsfrtvol->SetPosition(100);
    tbsfrtvol->setGeometry(132, 234, 80, 22);
    tbsfrtvol->setToolTip(Hint(RealTimeBankHint));
    AddLabel(g, "Default Bank:", 216, 236, 76);
    udsfrtbank = new QSpinBox(g);
    udsfrtbank->setObjectName("udsfrtbank");
    udsfrtbank->setRange(0, 1);
    udsfrtbank->setValue(1);
    udsfrtbank->setWrapping(true);
    udsfrtbank->setGeometry(292, 234, 44, 22);
    udsfrtbank->setToolTip(Hint(RealTimeBankHint));

    AddLabel(g, "Soundfont Loading", 10, 264, 120);
    cbSFLoading = new QComboBox(g);
    cbSFLoading->setObjectName("cbSFLoading");
    cbSFLoading->setGeometry(130, 262, 206, 24);
    for (const char* mode : LoadingModes) cbSFLoading->addItem(mode);
    connect(cbSFLoading, &QComboBox::currentIndexChanged, this, [this] { FitHint(cbSFLoading); });

    auto check = [g](const char* caption, const char* name, int x, int y, int w) {
        auto* box = new QCheckBox(caption, g);
        box->setObjectName(name);
        box->setGeometry(x, y, w, 20);
        return box;
    };
    // One a row: two side by side do not hold their texts at the desktop's font.
    CheckBox9 = check("Only Kill Last Note on a NoteOff   ", "CheckBox9", 10, 290, 326);
    CheckBox8 = check("Use Sinc Interpolation", "CheckBox8", 10, 312, 326);
    CheckBox7 = check("Enable Directsound Acceleration", "CheckBox7", 10, 334, 326);
    CheckBox7->setChecked(true);
    CheckBox10 = check("Use 32 bit Sample Data", "CheckBox10", 10, 356, 326);

    lblConvertFolder =
        new QLabel("<a href=\"#\">Change Folder for Converted MOD/ZIP Files (Default is %TEMP%)</a>", g);
    lblConvertFolder->setObjectName("lblConvertFolder");
    lblConvertFolder->setGeometry(10, 378, 326, 28);
    lblConvertFolder->setWordWrap(true);
    lblConvertFolder->setCursor(Qt::PointingHandCursor);
    connect(lblConvertFolder, &QLabel::linkActivated, this, [this] { lblConvertFolderClick(); });

    lblMaxPoly = AddLabel(g, "Maximum Polyphony", 10, 418, 120);
    udMaxpoly = new QSpinBox(g);
    udMaxpoly->setObjectName("udMaxpoly");
    udMaxpoly->setRange(1, 999);
    udMaxpoly->setValue(256);
    udMaxpoly->setWrapping(true);
    udMaxpoly->setGeometry(130, 416, 60, 22);
    AddLabel(g, "Sample Rate (Freq)", 196, 410, 110);
    cbFreq = new QComboBox(g);
    cbFreq->setObjectName("cbFreq");
    cbFreq->setGeometry(196, 428, 140, 24);
    for (const char* f : Frequencies) cbFreq->addItem(f);
    connect(cbFreq, &QComboBox::currentIndexChanged, this, [this] {
        if (CbRecFreq->isEditable()) CbRecFreq->setEditText("Bass (" + cbFreq->currentText() + " Hz)");
    });

    Panel1 = new QWidget(g);
    Panel1->setObjectName("Panel1");
    // The two choices of each mode one above the other, beside their label.
    Panel1->setGeometry(10, 458, 326, 44);
    AddLabel(Panel1, "Async Mode ", 0, 2, 80);
    rbAsyncON = new QRadioButton("On (Greater Accuracy)", Panel1);
    rbAsyncON->setObjectName("rbAsyncON");
    rbAsyncON->setGeometry(80, 0, 246, 22);
    rbAsyncON->setChecked(true);
    rbAsyncOFF = new QRadioButton("Off (Lower Latency)", Panel1);
    rbAsyncOFF->setObjectName("rbAsyncOFF");
    rbAsyncOFF->setGeometry(80, 22, 246, 22);

    auto* modePanel = new QWidget(g);
    modePanel->setGeometry(10, 502, 326, 44);
    AddLabel(modePanel, "Output Mode ", 0, 2, 80);
    rbDS = new QRadioButton("Directsound", modePanel);
    rbDS->setObjectName("rbDS");
    rbDS->setGeometry(80, 0, 246, 22);
    rbDS->setChecked(true);
    rbWASAPI = new QRadioButton("WASAPI (Vista/7/8/10)", modePanel);
    rbWASAPI->setObjectName("rbWASAPI");
    rbWASAPI->setGeometry(80, 22, 246, 22);
    // Linux has neither output mode: the choice is kept and stored, shown disabled.
    rbDS->setEnabled(false);
    rbWASAPI->setEnabled(false);

    AddLabel(g, "Buffer (Latency)", 10, 554, 100);
    MyTrackBar8 = new TMyTrackBar(g);
    MyTrackBar8->setObjectName("MyTrackBar8");
    MyTrackBar8->SetMin(10);
    MyTrackBar8->SetMax(255);
    MyTrackBar8->SetPosition(60);
    MyTrackBar8->setGeometry(110, 552, 226, 22);
    MyTrackBar8->OnChange = [this](QWidget*) { ApplyLatencyHint(); };

    AddLabel(g, "Output Device", 10, 584, 100);
    cbOutputDev = new QComboBox(g);
    cbOutputDev->setObjectName("cbOutputDev");
    cbOutputDev->setGeometry(110, 582, 226, 24);
    connect(cbOutputDev, &QComboBox::currentIndexChanged, this, [this] { FitHint(cbOutputDev); });

    GbVSTi = new QGroupBox("&Bass VSTi settings", g);
    GbVSTi->setObjectName("GbVSTi");
    GbVSTi->setGeometry(4, 14, 336, 260);
    auto* vstLabel = new QLabel("VSTi Plugin Technology by Steinberg", GbVSTi);
    vstLabel->setObjectName("Label23");
    vstLabel->setAlignment(Qt::AlignCenter);
    vstLabel->setGeometry(10, 110, 316, 40);
    GbVSTi->setAutoFillBackground(true);
    GbVSTi->hide();
}

void TfmDetails::SetWide(bool wide) {
    // At once: a stepped animation would run the event loop inside the switch. The left edge stays,
    // so the next click lands in the dialog, not on what lay beside it.
    const QPoint place = pos();
    setFixedSize(wide ? WideWidth : NarrowWidth, DialogHeight);
    if (isVisible()) move(place);
    BassGroup->setVisible(wide);
    btnVstInfo->setVisible(wide && !VSTiActive);
}

bool TfmDetails::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == cbRecPort || watched == CbRecFreq) && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        cbRecPort->setCurrentIndex(-1);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfmDetails::reject() {
    BitBtn2Click();
}

void TfmDetails::FitHint(QComboBox* box) {
    const QString text = box->currentText().left(95);
    box->setToolTip(QFontMetrics(font()).horizontalAdvance(text) > box->width() - 23 ? text : QString());
}

void TfmDetails::ApplyLatencyHint() {
    MyTrackBar8->setToolTip(MyTrackBar8->Position() < 15 && rbWASAPI->isChecked() ? "Special low latency mode"
                                                                                  : QString());
}

// ---- Showing ----------------------------------------------------------------------------------------

void TfmDetails::FillDeviceLists() {
    // MIDI output ports, or the mapper.
    cbOutputPort->clear();
    const uint32_t outputs = midiOutGetNumDevs();
    for (uint32_t i = 0; i < outputs; ++i) {
        MIDIOUTCAPS caps;
        cbOutputPort->addItem(midiOutGetDevCaps(int32_t(i), &caps) == MMSYSERR_NOERROR
                                  ? QString::fromStdString(caps.szPname)
                                  : QString());
    }
    if (outputs > 0) {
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
    InputActive = InputActive && inputs > 0;
    cbInputPort->clear();
    for (int i = 0; i < inputs; ++i) {
        MIDIINCAPS caps;
        cbInputPort->addItem(midiInGetDevCaps(i, &caps) == MMSYSERR_NOERROR
                                 ? QString::fromStdString(caps.szPname)
                                 : QString());
    }
    TSettingsState& s = FHost.Settings();
    cbInputPort->setCurrentIndex(InputActive ? s.InputPort : (inputs > 0 ? 0 : -1));
    cbInputPort->setEnabled(InputActive);
    cbchanover->setEnabled(InputActive);
    cbrecactive->setChecked(InputActive);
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
    SelectText(CbRecFreq, QString("%1 Hz %2 bit").arg(DsRecFreq).arg(DsRecBps));
}

void TfmDetails::FillOutputDevices() {
    cbOutputDev->clear();
    if (BASS_GetDeviceInfo) {
        BASS_DEVICEINFO info{};
        for (DWORD i = 0; BASS_GetDeviceInfo(i, &info); ++i) cbOutputDev->addItem(info.name ? info.name : "");
    }
    cbOutputDev->setCurrentIndex(FHost.Settings().OutputDevice);
}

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
    PendingConvertFolder = s.ConvertFolder;
    cbSysExVol->setChecked(UseSysExVol);
    SetWide(UseBassMidi != 0);
    ComboBox1->setCurrentIndex(ReverbType);
    ComboBox2->setCurrentIndex(ChorusType);
    MyTrackBar6->SetPosition(ReverbLev);
    MyTrackBar7->SetPosition(ChorusLev);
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
            sf1Change(n);
            udsfbank[n]->setValue(SoundFontSlots[n].Bank);
            bnkCheckBox[n]->setChecked(SoundFontSlots[n].Enabled != 0);
        }
    }
    tbsfrtvol->SetPosition(s.SfRTVol);
    udsfrtbank->setValue(s.SfRTBank);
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
    cbFreq->setCurrentIndex(
        OutputFreq == 1 ? 0 : cbFreq->findText(QString::number(OutputFreq), Qt::MatchExactly));
    udMaxpoly->setValue(MaxPolyphony);
    if (UseBassMidi != 0) {
        FillOutputDevices();
        ApplyEngineLook(true);
    }
    ApplyLatencyHint();
    for (QComboBox* box : {ComboBox1, ComboBox2, cbOutputDev}) FitHint(box);
    OutputChanged = false;
    ShownOutputCaption = cbOutputPort->currentText().toStdString();
}

// ---- The engine switch ------------------------------------------------------------------------------

void TfmDetails::cbUseBassmidiClick() {
    if (cbUseBassmidi->isChecked())
        SwitchOn();
    else
        SwitchOff();
}

void TfmDetails::SwitchOn() {
    const std::string folder = FHost.SoundLibraryFolder();
    if (!LoadBassLibrary(folder + "libbass.so") || !LoadBassMidiLibrary(folder + "libbassmidi.so")) {
        FHost.ErrorBox(
            "Cannot load right version of libbass.so and/or libbassmidi.so, so Bassmidi output cannot "
            "be enabled!");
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
    FillOutputDevices();
    SetWide(true);
    FHost.SetSpectMode(SavedSpectMode);
}

void TfmDetails::FreeEngineStream() {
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
        std::lock_guard lock(BassFontsLock);
        fonts = BassFonts;
        BassFonts = {};
    }
    for (int i = 10; i >= 0; --i)
        if (fonts[i].font) BASS_MIDI_FontFree(fonts[i].font);
}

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
    cbOutputPort->setEnabled(!cbUseMidiMapper->isChecked());
    cbMixerPort->setEnabled(!cbUseMixerZero->isChecked());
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
    if (BassLibHandle) BASS_Free();
    UnloadSoundLibraries();
    FHost.ResetLevelMeters();
}

// ---- Slots ----------------------------------------------------------------------------------------

void TfmDetails::sf1Change(int slot) {
    if (slot < 1 || slot > 9) return;
    QSpinBox* bank = udsfbank[slot];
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
    if (!current.empty() && (current.front() == '/' || std::filesystem::exists(current, ec)))
        OpenDialog1->SetFileName(current);
    OpenDialog1->ShowPreview = FHost.SoundfontInfoChecked();
    OpenDialog1->PreviewFileName = OpenDialog1->FileName();
    if (!OpenDialog1->Execute()) return;
    sf[slot]->setText(QString::fromStdString(OpenDialog1->FileName()));
    if (slot > 0) bnkCheckBox[slot]->setChecked(true);
}

void TfmDetails::Button1ContextPopup(int slot) {
    std::unique_ptr<TfrmSF> frmSF(TfrmSF::CreateForFile(this, sf[slot]->text().toStdString()));
    frmSF->exec();
}

void TfmDetails::lblConvertFolderClick() {
    std::error_code ec;
    const std::string start = std::filesystem::is_directory(PendingConvertFolder, ec)
                                  ? PendingConvertFolder
                                  : std::filesystem::temp_directory_path(ec).string();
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

void TfmDetails::CommitEngine() {
    TSettingsState& s = FHost.Settings();
    const int device = cbOutputDev->currentIndex();
    if (device != s.OutputDevice || (rbDS->isChecked() && uint32_t(OutputMode) != DirectSoundMode) ||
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
        ChaseSysEx = true;
        FHost.RunReset();
        ChaseSysEx = false;
    }
    HSOUNDFONT songFont = 0;
    {
        std::lock_guard lock(BassFontsLock);
        songFont = BassFonts[0].font;
    }
    if (songFont && BASS_MIDI_FontSetVolume) BASS_MIDI_FontSetVolume(songFont, s.SfRTVol * 0.01f);
    FHost.Sequencer().AllNotesOff();
    UseBassMidi = -1;
}

// The engine's stream and device go, and the chosen device (else the previous one, else none)
// opens with the chosen output mode; the fonts load again.
void TfmDetails::ReopenSoundDevice(int device) {
    TSettingsState& s = FHost.Settings();
    OutputMode = rbDS->isChecked() ? int32_t(DirectSoundMode) : 0;
    if (device < 0) {
        FHost.FreeVstWindows();
        FreeEngineStream();
    } else {
        DetachEngineStream();
    }
    FreeFonts();
    BassStream = 0;
    BASS_Free();
    const TSoundDevice opened = OpenSoundDevice(device, s.OutputDevice);
    if (device >= 0 && opened.Device == device)
        s.OutputDevice = device;
    else
        FHost.ErrorBox("The sound device \"" + cbOutputDev->currentText().toStdString() +
                       "\" could not be opened; " +
                       (opened.Device == s.OutputDevice ? "the previous device plays."
                                                        : "the synthesizer plays without sound."));
    FHost.SetBassInfo(opened.Info);
    ReloadSoundFonts = true;
}

// The editors leave their panels before the stream and the device go; the VST windows stay.
void TfmDetails::DetachEngineStream() {
    for (size_t i = 0; i < frmVST.size(); ++i)
        if (frmVST[i] && VSTInfo[i].dspHandle != 0) {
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
        VSTiInfo.channelHandle = 0;
    } else if (BassStream != 0) {
        BASS_StreamFree(BassStream);
    }
}

// Anything that changes the fonts reloads them; the rest only rebuilds the output.
bool TfmDetails::ShownFontsChanged() const {
    const TSettingsState& s = FHost.Settings();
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
        slot.Enabled = (n == 0 ? exists : bnkCheckBox[n]->isChecked() && exists) ? 1 : 0;
    }
    s.SoundFontSlots = SoundFontSlots;
    s.SfRTVol = uint8_t(tbsfrtvol->Position());
    if (udsfrtbank->value() != s.SfRTBank) {
        s.SfRTBank = uint8_t(udsfrtbank->value());
        FHost.RescanDurations();
    }
}

void TfmDetails::StoreEngineOptions(int32_t freq) {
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
    const std::string refused = CheckEdits();
    if (!refused.empty()) {
        FHost.ErrorBox(refused);
        return false;
    }
    FHost.SetSpectSuspended(true);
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
        if (UseBassMidi == 0 || RouterVSTiLoaded) {
            int32_t freq = 0, bps = 0;
            if (ParseRecordFormat(CbRecFreq->itemText(CbRecFreq->currentIndex()).toStdString(), freq, bps)) {
                DsRecFreq = freq;
                DsRecBps = bps;
            }
        }
        ReverbType = uint8_t(std::max(0, ComboBox1->currentIndex()));
        ChorusType = uint8_t(std::max(0, ComboBox2->currentIndex()));
        ReverbLev = uint8_t(MyTrackBar6->Position());
        ChorusLev = uint8_t(MyTrackBar7->Position());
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

void TfmDetails::FormClose() {
    TSettingsState& s = FHost.Settings();
    CapturePort = cbRecPort->currentIndex();
    FHost.RestartCapture();
    NetSend = cbsend->isChecked();
    NetReceive = cbreceive->isChecked();
    s.NetRemoteHost = remhost->text().trimmed().toStdString();
    ParseInteger(remport->text().trimmed().toStdString(), s.NetRemotePort);
    ParseInteger(locport->text().trimmed().toStdString(), s.NetLocalPort);
    TOrvanel& sequencer = FHost.Sequencer();
    if (NetSend)
        sequencer.PostAllEvents = true;
    else if (!FHost.DetailsPanelShown())
        sequencer.PostAllEvents = false;
    FHost.RebuildNetMidiPeer();
    const int sfDevice = cbSFDev->currentIndex();
    if (cbSFDev->isEnabled() && !cbSFDev->isEditable() && sfDevice != s.SoundfontDevice &&
        SFManSongBankLoaded)
        FHost.ClearSongBanks(s.SoundfontDevice);
    if (!cbSFDev->isEditable() && sfDevice >= 0) s.SoundfontDevice = sfDevice;
    s.ChannelOverrideMode = std::max(0, cbchanover->currentIndex());
    InputActive = cbrecactive->isChecked();
    if (cbInputPort->currentIndex() >= 0) s.InputPort = cbInputPort->currentIndex();
    if (UseBassMidi != 0) FHost.SetSpectMode(SavedSpectMode);
    s.ConvertFolder = PendingConvertFolder;
    OutputChanged = cbOutputPort->currentText().toStdString() != ShownOutputCaption;
    OutputPortId = cbUseMidiMapper->isChecked() ? -1 : cbOutputPort->currentIndex();
    MixerPortId = cbUseMixerZero->isChecked() ? -2 : cbMixerPort->currentIndex();
}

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
    result.Ok = fmDetails.exec() == QDialog::Accepted;
    if (result.Ok) {
        result.OutputPort = fmDetails.OutputPortId;
        result.MixerDevice = fmDetails.MixerPortId;
        result.OutputPortChanged = fmDetails.OutputChanged;
        result.DefaultEffectChosen = fmDetails.DefaultEffectChosen();
    } else {
        result.OutputPort = outputPort;
        result.MixerDevice = mixerDevice;
    }
    return result;
}
