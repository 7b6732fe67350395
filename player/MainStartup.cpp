// Start-up: FormCreate brings the player up, step by step in its order.
#include <fenv.h>
#include <xmmintrin.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QTimer>
#include <atomic>
#include <climits>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/CommandLine.h"
#include "core/MainUtilities.h"
#include "core/PatchNames.h"
#include "core/Reg2Ini.h"
#include "core/ResetSysEx.h"
#include "core/SettingsKeys.h"
#include "core/StoredPorts.h"
#include "core/Wave.h"
#include "playback/BassFonts.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/EngineBackends.h"
#include "playback/EngineWarmUp.h"
#include "playback/unitBassOutput.h"
#include "player/MainForm.h"
#include "player/ModuleConverter.h"
#include "player/ui_MainForm.h"

namespace {

// Floating-point exceptions are masked and denormals flushed to zero for every thread the
// process starts from here on (sound libraries and plug-ins included).
void MaskFloatingPointExceptions() {
    _mm_setcsr(0x9F80);
    fedisableexcept(FE_ALL_EXCEPT);
}

} // namespace

void TOrvanelfmMain::FormCreate() {
    MaskFloatingPointExceptions();
    setWindowTitle(QString("Orvanel %1 (64 bit)").arg(ORVANEL_VERSION_TEXT));
    MainFormCaption = windowTitle().toStdString(); // the recordings' tag names it
    SetStartDefaults();
    // A preset named on the command line goes into the store before the settings are read from it.
    if (int preset = PresetSwitch(Args); preset >= 0) {
        Settings.ApplyingStartPreset = true;
        ApplyConfigPreset(preset, false, false);
        Settings.ApplyingStartPreset = false;
    }
    CreateVSTSettingsTimers();
    FFrame.LayoutPending = true;
    FFrame.SavedHeight = height();
    FullClientHeight = height(); // the designed height, unless the settings hold one
    BuildSystemMenu();
    CreateRecorder();
    ProcessAffinity = SystemAffinity = ReadAffinity();
    TakeStoredSettings();
    CreateWindowFurniture();
    FillPatchNameTables();
    FullClientHeight = height();
    FFrame.FullClientWidth = width();
    HideDetailsPanel();
    StartSoundOutputs();
    StartWorkerThreads();
    ProcessStartSwitches();
    const bool listNow = StartList == TStartList::InConstructor;
    if (listNow) FillStartPlaylist();
    if (ui->btnShowDetails->isChecked()) btnShowDetailsClick();
    if (listNow) ChooseStartSong();
    EngineServices.SetupVolumeControls();
    if (listNow) BeginStartUpPlay();
    BeginTrayStart();
    OpenMidiInput();
    CheckAutostart();
    if (!listNow) QTimer::singleShot(0, this, [this] { StartUpList(); });
}

// The start's playlist and its first play, once the window is up: the list may take long, and
// the window answers meanwhile.
void TOrvanelfmMain::StartUpList() {
    FillStartPlaylist();
    ChooseStartSong();
    BeginStartUpPlay();
}

void TOrvanelfmMain::SetStartDefaults() {
    // Long loads keep the window alive, a handed-over song's too (the load holds Busy, so
    // commands and the next hand-off wait); new songs name the player that made them. The form's
    // own song was made before these were set.
    MidiDataHooks.ProcessMessages = [] { ProcessMessagesBesideWork(); };
    MidiDataHooks.MainWindowCaption = [] { return MainFormCaption; };
    Engine.MidiData1.Hooks = MidiDataHooks;
    ShuffleMarks.SetSize(8192);
    ui->Keys1->VelocityShading = true;
    OutputDevice = 1;

    // Number formats: exports separate their fields by what is not the user's decimal separator,
    // and every number the process writes or reads takes '.'.
    CsvSeparator = QLocale::system().decimalPoint() == QStringLiteral(",") ? ';' : ',';
    std::setlocale(LC_NUMERIC, "C");

    KeyVelocity = 120;
    ResetType = 2;
    FirstMissingIndex = -1;
    FPiano.KeyboardOctave = 4;
    PatchNameSource = 1;
    Engine.Orvanel1.KeyMapChannels = 0xFDFF;
    Settings.PianoChMap = 0xFDFF;
    // A new user starts on the synthesizer; a stored "UseBassMidi" decides from then on.
    UseBassMidi = -1;
}

// The stored settings, and what they set up before the window's furniture is made.
void TOrvanelfmMain::TakeStoredSettings() {
    LoadSettings();
    if (Settings.GlobalMMkeys)
        MediaKeysRegistered = FServices.RegisterMediaKeys([this](int key) { WMHotKey(key); });
    CheckMenuItemsFromSettings();
    SyncLiveMidiOptions();
    if (std::thread::hardware_concurrency() < 2) {
        Settings.Use1CPU = true;
        Use1CPUEnabled = false;
    }
    ShowUse1CPUItem();
    ApplyThemeSetting(false);
    if (Settings.Use1CPU) SetAffinityMask(1);
}

// The patch-name tables the event grid and the channel strip read, numbered as the settings
// say; the program box with them.
void TOrvanelfmMain::FillPatchNameTables() {
    std::vector<std::string> items = ProgramComboItems(ProgramBase);
    ui->udInst->clear();
    for (const std::string& item : items) ui->udInst->addItem(QString::fromStdString(item));
    GMPatchNames = MakeGMPatchNames(items, ProgramBase);
    DrumKitNames = MakeDrumKitNames(ProgramBase);
}

// The sound engine, or the MIDI ports when it cannot start, and every sender's rules (SysEx,
// programs, the two sound-engine back ends) before the first send.
void TOrvanelfmMain::StartSoundOutputs() {
    AwaitEngineWarmUp();
    MainFormServices = &EngineServices;
    if (UseBassMidi != 0 && (FServices.SoundLibraryFolder().empty() || !StartSoundEngine())) {
        Settings.UseBassMidiChoice = true;
        UseBassMidi = 0;
    }
    // Linux has no hardware SoundFont manager; its names then come from the engine's fonts.
    if (SFManager.Open() != 0 || SFManager.GetDeviceCount() == 0) {
        SFManStatus = -1;
        if (UseBassMidi == 0 && PatchNameSource == 1) PatchNameSource = 0;
    } else {
        FSFManagerOpen = true;
    }
    SFManSongBankLoaded = false;
    InstallEngineOutputs();
    OpenMidiOutput();
    CreateInstrumentWindow();
    if (UseBassMidi == 0) StartCapture();
    EndEngineWarmUp();
}

void TOrvanelfmMain::StartWorkerThreads() {
    // The playlist's duration scan: the thread only wakes the window, which takes the results.
    FPlaylist.DurationThread = std::make_unique<TDurationThread>([this] {
        QMetaObject::invokeMethod(
            this, [this] { DurationComputed(); }, Qt::QueuedConnection);
    });
    StartTidyThread();
    if (NetSend || NetReceive) CreateNetMidiPeer();
}

void TOrvanelfmMain::ProcessStartSwitches() {
    for (const std::string& arg : Args)
        if (!arg.empty() && IsCommandLineSwitch(arg)) ProcessCommandLineSwitch(arg);
}

// The command line's files in order, else the last playlist.
void TOrvanelfmMain::FillStartPlaylist() {
    std::vector<std::string> files;
    for (const std::string& arg : Args)
        if (!arg.empty() && !IsCommandLineSwitch(arg)) files.push_back(arg);
    if (AddFiles(TAddSender::Form, files) > 0) {
        FilesGiven = true;
        PlaylistPos = 0;
    }
    if (!FilesGiven && !LastFileList.empty()) {
        // A relative entry is the program folder's, as it was saved; never the current folder's.
        for (const std::string& entry : SplitLastFileList(LastFileList)) {
            const std::string path = FullSettingsPath(entry);
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) continue;
            AddToPlaylist(path);
            FilesGiven = ListRestored = true;
        }
    }
    if (FilesGiven) RescanDurations();
}

// The next advance plays the saved current item, when it is still there.
void TOrvanelfmMain::ChooseStartSong() {
    AutoPlayNow = StartUpAutoPlay(ListRestored, AutoPlaySetting, PlaySwitch);
    std::error_code ec;
    if (PlaylistPos >= 1 && PlaylistPos <= PlaylistCount() &&
        std::filesystem::exists(PlaylistFile(PlaylistPos - 1), ec))
        --PlaylistPos;
    else
        PlaylistPos = 0;
}

// The start-up play once the window is up: posted from the constructor; from the running loop it
// plays at once, so that the sound does not wait behind the window's first paint (the song's
// facts are then in that paint). Plug-ins to load first post it themselves once loaded.
void TOrvanelfmMain::BeginStartUpPlay() {
    const bool vstStartUp = UseBassMidi != 0 && StartVSTStartupTimer(StartMinimized);
    if (PlaylistCount() == 0)
        sbresetClick(TResetSender::Playlist);
    else if (vstStartUp || StartMinimized)
        return;
    else if (StartList == TStartList::InConstructor)
        PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, 0, AdvanceStartUp);
    else
        WMAdvanceSong(0, AdvanceStartUp);
}

void TOrvanelfmMain::BeginTrayStart() {
    if (StartInTray && !FServices.TrayAvailable()) {
        // Hidden without an icon, the player would be out of reach.
        StartInTray = false;
        StartUpBox(NoTrayText, TBoxKind::Warning);
    }
    if (StartInTray) {
        FServices.ShowTrayIcon(TrayTip());
        InTray = true;
        ApplicationEvents1Minimize();
    }
}

void TOrvanelfmMain::ProcessCommandLineSwitch(const std::string& arg) {
    switch (CommandLineSwitch(arg)) {
    case TCommandLineSwitch::Tray:
        if (OtherInstanceWindow &&
            FServices.QuestionBox(
                "An instance of Orvanel is already loaded to system tray.\r\nDo you still want "
                "to load another instance to system tray? ",
                "Orvanel - Warning", TBoxKind::Warning, TBoxButtons::YesNo) != TBoxAnswer::Yes)
            break;
        StartInTray = true;
        break;
    case TCommandLineSwitch::TraySilent:
        StartInTray = true;
        break;
    case TCommandLineSwitch::Play:
        PlaySwitch = true;
        break;
    case TCommandLineSwitch::Close:
        FTransport.CloseAtEnd = true;
        break;
    case TCommandLineSwitch::Minimized:
        StartMinimized = true;
        break;
    default:
        break;
    }
}

// A Qt tip breaks its line at LF alone.
std::string TOrvanelfmMain::TrayTip() const {
    return (windowTitle().toStdString() + "\n" + "Left click restore/Right click menu").substr(0, 127);
}

uint64_t TOrvanelfmMain::ReadAffinity() {
    cpu_set_t set;
    uint64_t mask = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < 64; ++cpu)
            if (CPU_ISSET(cpu, &set)) mask |= uint64_t(1) << cpu;
    return mask;
}

namespace {

// Whether Esc is down, as the key events of the application tell it.
class TEscapeWatch : public QObject {
public:
    bool Down = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) Down = event->type() == QEvent::KeyPress;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// A module on the command line becomes a MIDI file through the converter beside the program;
// without the converter it is skipped (empty). Esc held down stops the converter.
std::string TOrvanelfmMain::ConvertModuleArgument(const std::string& module) {
    const std::string converter = ProgramFolder + ModuleConverterName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(converter, ec)) return {};
    ui->pnlConvert->show();
    TBusyScope busy;
    ProcessMessages();
    TEscapeWatch escape;
    qApp->installEventFilter(&escape);
    QString caption = "  Processing ";
    const std::string midi = ConvertModule(
        FServices, converter, module, GetConvertFolder(PATH_MAX, Settings.ConvertFolder), ProgramFolder, [&] {
            caption = caption.size() >= 27 ? QString("  Processing ") : caption + ".";
            ui->pnlConvert->setText(caption);
            ProcessMessages();
            return !escape.Down;
        });
    qApp->removeEventFilter(&escape);
    ui->pnlConvert->hide();
    return midi;
}

namespace {

// Once a run for each direction: a start, and each OK of the device settings, may find it missing.
void SayPortMissing(bool output, int32_t number, const std::string& name) {
    static std::atomic<bool> said[2] = {false, false};
    if (said[output].exchange(true)) return;
    std::fprintf(stderr, "MIDI: the %s port \"%s\" is not there; the settings keep it.\n",
                 output ? "output" : "input", name.empty() ? std::to_string(number).c_str() : name.c_str());
}

} // namespace

// The configured port, else the mapper, else the port stays closed and the user is told. A
// configured port that is not listed now (its JACK server not up yet) or does not open stays the
// choice: the device settings show it once they list it, and their OK opens it.
void TOrvanelfmMain::OpenMidiOutput() {
    auto open = [this](int32_t port) {
        try {
            Engine.MOut1.SetPortId(port);
            Engine.MOut1.SetActive(true);
            return true;
        } catch (const EMidiOutputPort&) {
            return false;
        }
    };
    // The mapper needs no list, and listing asks the JACK server through a client of its own,
    // whose open takes tens of milliseconds.
    const std::vector<std::string> names =
        Settings.OutputPort >= 0 ? MidiOutPortNames() : std::vector<std::string>();
    const std::optional<int32_t> stored = FindStoredPort(Settings.OutputPort, Settings.OutputPortName, names);
    if (stored && open(*stored)) {
        Settings.OutputPort = *stored;
        if (*stored >= 0) Settings.OutputPortName = PortNameAt(names, *stored);
        return;
    }
    if (!stored) SayPortMissing(true, Settings.OutputPort, Settings.OutputPortName);
    Engine.MOut1.SetActive(false);
    if (!open(-1))
        StartUpBox("Unable to Open MIDI Port. Choose a free Port in the settings.", TBoxKind::Error);
}

// Without the engine's own sound the level meters follow the sound card's capture: the stored
// device, else the default one (the stored one then forgotten).
void TOrvanelfmMain::StartCapture() {
    if (CapturePort == -1) {
        EngineServices.SetReplVUtimerEnabled(true);
        return;
    }
    try {
        std::unique_ptr<TSoundCaptureStream> stream;
        if (CaptureDevice != TGuid{}) {
            try {
                stream = std::make_unique<TSoundCaptureStream>(&CaptureDevice);
            } catch (const ESoundCapture&) {
                CaptureDevice = TGuid{};
            }
        }
        if (!stream) stream = std::make_unique<TSoundCaptureStream>(nullptr);
        stream->OnBufferFilled = [this](const void* buffer, uint32_t length) {
            EngineServices.CaptureBufferFilled(buffer, length);
        };
        stream->OnLost = [this] { EngineServices.CaptureLost(); };
        stream->SetCaptureFormat(stream->Formats().IndexOf(uint32_t(DsRecFreq), uint16_t(DsRecBps), 2));
        stream->Start();
        CaptureStream = std::move(stream);
    } catch (const Exception& e) {
        StartUpBox(CaptureErrorText + e.Message() + CaptureFallbackText, TBoxKind::Warning);
        EngineServices.SetReplVUtimerEnabled(true);
    }
}

void TOrvanelfmMain::StartUpBox(const std::string& text, TBoxKind kind) {
    if (Shown)
        FServices.MessageBox(text, kind);
    else
        FStartUpBoxes.emplace_back(text, kind);
}

// Last of start-up, and after the device settings. An input that does not open is said, and
// start-up goes on without it; one that is not listed now stays the choice until it is.
void TOrvanelfmMain::OpenMidiInput() {
    Engine.Min1.SetChannelOverride(Settings.ChannelOverrideMode == 1 ? ui->udChannel->Position() - 1 : -1);
    FLiveMidi.SysExFromMidiIn = Settings.SysExMidiIn1;
    std::vector<std::string> names;
    std::optional<int32_t> stored;
    if (InputActive) {
        names = MidiInPortNames();
        stored = FindStoredPort(Settings.InputPort, Settings.InputPortName, names);
        if (!stored || *stored < 0) {
            InputActive = false;
            Settings.InputActiveChoice = true;
        }
    }
    if (!InputActive) {
        if (Settings.InputActiveChoice) SayPortMissing(false, Settings.InputPort, Settings.InputPortName);
        return;
    }
    Settings.InputPort = *stored;
    Settings.InputPortName = PortNameAt(names, *stored);
    try {
        Engine.Min1.SetDeviceOpen(Settings.InputPort, true);
    } catch (const Exception& e) {
        StartUpBox(e.Message(), TBoxKind::Warning);
    }
}

bool TOrvanelfmMain::StartSoundEngine() {
    const std::string folder = FServices.SoundLibraryFolder();
    if (!LoadBassLibrary(folder + "libbass.so") || !LoadBassMidiLibrary(folder + "libbassmidi.so")) {
        UnloadBassMidiLibrary();
        UnloadBassLibrary();
        StartUpBox("Missing libbass.so and/or libbassmidi.so, so Bassmidi output cannot be enabled!",
                   TBoxKind::Warning);
        return false;
    }
    LoadBassVstLibrary(folder + "libbass_vst.so"); // plug-ins only; the synthesizer works without
    SoundFontSlots = Settings.SoundFontSlots;
    std::error_code ec;
    if (SoundFontSlots[0].FileName.empty() && std::filesystem::exists(DefaultSoundFont, ec)) {
        SoundFontSlots[0].FileName = DefaultSoundFont;
        SoundFontSlots[0].Enabled = 1;
    }
    try {
        OpenSlotFontsAhead();
        // The configured device, else the default one; the settings keep the user's choice, and
        // a fallback is said.
        const int configured = OutputDevice;
        const TSoundDevice opened = OpenSoundDevice(configured, 1);
        if (opened.Device < 0) throw Exception("no output device");
        if (opened.Device == 0 && configured != 0)
            StartUpBox("No sound device could be opened: the synthesizer plays without sound.",
                       TBoxKind::Warning);
        else if (opened.Device != configured)
            StartUpBox("The sound device of the settings could not be opened; the default device plays.",
                       TBoxKind::Warning);
        BassInfo = opened.Info;
        InitBassOutput(true);
        ReloadSoundFonts = true; // the next rebuild reads the slots again
        return true;
    } catch (const std::exception&) {
        StartUpBox("Bassmidi initialization failed!", TBoxKind::Error);
        StopSoundEngine();
        return false;
    }
}

void TOrvanelfmMain::StopSoundEngine() {
    if (BassLibHandle) BASS_Free();
    BassStream = 0;
    UnloadSoundLibraries();
    std::lock_guard lock(BassFontsLock); // the slot fonts went with the library
    BassFonts = {};
}
