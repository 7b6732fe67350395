// The player's main window: the form laid out in MainForm.ui, its controls by the names the player
// gives them, and its handlers grouped by concern. Each group's definitions live in a file named
// for it (MainStartup.cpp, MainHandOff.cpp, ...).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "core/DurationThread.h"
#include "core/EngineCallbacks.h"
#include "core/MainServices.h"
#include "core/PlayerEngine.h"
#include "core/SettingsKeys.h"
#include "core/SongSequence.h"
#include "dialogs/DebugForm.h"
#include "dialogs/ScaleForm.h"
#include "dialogs/SecondaryDialogWindows.h"
#include "dialogs/SpectForm.h"
#include "dialogs/TXTForm.h"
#include "platform/bass/include/bass.h"
#include "platform/bass/include/bassmidi.h"
#include "platform/windows/Messages.h"
#include "playback/OSC_SFManager.h"
#include "playback/cmpMidiIterator.h"
#include "player/MainEngineServices.h"
#include "sequence/unitMidiGlobals.h"

namespace Ui {
class TOrvanelfmMain;
}
class QAction;
class QSocketNotifier;
class QTreeWidgetItem;
class QKeyEvent;
class QDragEnterEvent;
class QDropEvent;
class TMainVstHost;
class TMyTrackBar;
class TKnob;
class QToolButton;
class THintWindow;
class TSingleInstance;
class TNMUDP;
class TMidiinTidyThread;
class TDetailsHost;
class TInstHost;
class TfrmInstForm;
class TMessageHub;
class TAcmSavedialog;
class TFrameImage;

// The piano's scan code of a key (the PC set): under X11 the key's own, so the piano stays on its
// physical keys in any layout; elsewhere by the US layout of the key's letter. 0 for none.
int PianoScanCode(const QKeyEvent& key);

// True while a handed-over file is taken: pumps of the message loop from inside an operation
// return at once, so nothing else runs in the middle of it.
extern bool HandOffActive;
// Whether another player held the single-instance lock at start.
extern bool OtherInstanceWindow;

class TOrvanelfmMain : public QMainWindow,
                       public TSettingsHost,
                       public TSpectHost,
                       public TTXTHost,
                       public TScaleHost,
                       public TSecondaryHost,
                       public TDebugHost,
                       public TEngineNotices {
public:
    // Who asks for the reset command, which chooses how thorough it is.
    using TResetSender = ::TResetSender;
    // When the start's playlist fills: in the constructor, or once the window is up and answers
    // (the program's, as a list of a million lines takes seconds).
    enum class TStartList { InConstructor, AfterShow };
    // services: message boxes and the other seams; they outlive the form.
    TOrvanelfmMain(TMainServices& services, const std::vector<std::string>& args, QWidget* parent = nullptr,
                   TStartList startList = TStartList::InConstructor);
    ~TOrvanelfmMain() override;

    // The controls as MainForm.ui lays them out, by the names the player uses.
    Ui::TOrvanelfmMain* const ui;
    // The settings' values: the load writes them here and the save reads them from here. The
    // form's own names for some of them (PlaylistPos, KeyVelocity, ...) below are references
    // into it, so each value lives in one place.
    TSettingsState Settings;

    // Start-up: everything FormCreate brings up, in its order.
    void FormCreate();
    // A box of start-up: shown once the window is up, so the user sees which program speaks.
    void StartUpBox(const std::string& text, TBoxKind kind);
    void OpenMidiOutput();
    void OpenMidiInput();
    void StartCapture();
    // The sound libraries and the synthesizer output; False leaves the MIDI ports.
    bool StartSoundEngine();
    void StopSoundEngine();
    std::string ConvertModuleArgument(const std::string& module);
    std::string TrayTip() const;
    static uint64_t ReadAffinity();
    TOSC_SFManager SFManager;
    BASS_INFO BassInfo{};
    TMainEngineServices EngineServices{*this};
    std::vector<std::string> Args; // the command line without the program
    TMyBits ShuffleMarks;
    TIntStack History;
    int32_t& PlaylistPos = Settings.PlaylistPos; // 1-based current item
    bool& AutoPlaySetting = Settings.AutoPlaySetting;
    bool& AutoPlayNow = Settings.AutoPlayNow; // the menu "Autoplay"; start-up sets it for its play
    bool PlaySwitch = false, StartMinimized = false, StartInTray = false;
    bool Shown = false;
    // A reset to defaults or a preset restart is under way: the windows beside this one save nothing.
    bool NoSave = false;
    bool FilesGiven = false, ListRestored = false;
    TStartList StartList = TStartList::InConstructor;
    std::string& LastFileList = Settings.LastFileList;
    int32_t& FullClientHeight = Settings.FullClientHeight; // client height with the details panel
    uint64_t ProcessAffinity = 0, SystemAffinity = 0;
    int32_t& KeyVelocity = Settings.KeyVelocity;
    int32_t& PatchNameSource = Settings.PatchNameSource;
    int32_t& OutputDevice = Settings.OutputDevice;
    int32_t FirstMissingIndex = -1;

    // The engine: the song, the sequencer and what it plays through, the MIDI input, and the
    // rules that drive them (core/PlayerEngine.h). The form hears of it as its TEngineNotices.
    TPlayerEngine Engine;

    // Settings: read at start-up, written when the window closes (MainSettings.cpp).
    bool UseIniFile = false; // "Store Settings in INI File": "Orvanel.ini" beside the program
    std::string IniSaveFile; // where saves go while "Orvanel.ini" could not be read; else empty
    void LoadSettings();
    // False when the store could not be written; the user is told once.
    bool SaveSettings();
    // The live values into Settings (window, VST windows), as every save takes them.
    void CollectSettings();
    TOrvanel& Sequencer() override { return Engine.Orvanel1; }
    void RepeatOne1Click() override;
    void Shuffle1Click() override;
    bool SetMixerDevice(int32_t device) override;
    int32_t MidiInDeviceCount() override;
    uint32_t GetPriorityClass() override;
    void SetPriorityClass(uint32_t priorityClass) override;
    TRect VirtualDesktop() override;
    std::vector<TPlaylistEntry> PlaylistEntries() override;
    int32_t& EditKnobMode() override;

    // Messages from the engine's threads, drained on the GUI thread.
    TMessageReceiver Receiver;
    std::atomic<bool> ReceiverWakeQueued{false}; // a drain is on its way to the event loop
    LRESULT WindowProc(const TMessage& message);

    // The single-instance hand-off: files another start of the player hands over.
    void ListenForHandOffs(TSingleInstance& instance);
    void CopyDataMessage(const std::string& path);
    // The application's pump of the message loop for an operation in progress; nothing while a
    // hand-off runs.
    static void ProcessMessages();
    // The pump while work runs on a thread: it dispatches during a hand-off too.
    static void ProcessMessagesBesideWork();
    uint32_t& LoadFileDelay = Settings.LoadFileDelay;
    uint32_t LastHandOffTime = 0;

    // The playlist's items: added from dialogs, drops, folders, archives, modules and playlist
    // files, dragged, removed and counted, and its duration scan (MainPlaylist.cpp).
    // Form: the given files, no dialog (start-up, a second start); with clearFirst the list is
    // emptied first, but only when something will be added. OpenButton: the open dialog, then
    // the question whether to clear the list; Other: the dialog alone. The count of items added.
    enum class TAddSender { Form, OpenButton, Other };
    int AddFiles(TAddSender sender, const std::vector<std::string>& files = {}, bool clearFirst = false);
    // The one gate into the playlist: existing MIDI-family files only, at most MaxPlaylistItems;
    // index < 0 adds at the end.
    void AddToPlaylist(const std::string& fileName, int index = -1);
    // The gate's two halves for many files: the songs that pass as absolute paths (a long list is
    // looked at beside the message loop), then those songs put in at index in one step; the count.
    std::vector<std::string> AdmitSongs(const std::vector<std::string>& files);
    int InsertSongs(const std::vector<std::string>& songs, int index = -1);
    static constexpr int MaxPlaylistItems = 9999;
    void SpeedButton1Click();
    void Addfiles1Click();
    // Paths dropped at point (the form's coordinates), as the file system names them.
    void WMDropFiles(const std::vector<std::string>& paths, QPoint point);
    // The list's mouse (viewport coordinates) and keys; true when the event was used.
    bool lvPlaylistMouseDown(Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers,
                             bool doubleClick);
    bool lvPlaylistMouseUp(Qt::MouseButton button, QPoint at);
    bool lvPlaylistKeyDown(const QKeyEvent& key);
    void MoveSelectedItems(int from, int target);
    // Remove Item(s), or with crop Crop Item(s).
    void mnuPlayListDeleteClick(bool crop);
    void DeleteAll1Click();
    void lvPlaylistGetImageIndex(); // the title column's item count
    void lvPlaylistInsert();
    void RemoveItem(int index);
    // The items without their columns, or with rescanAll every item anew.
    void RescanDurations(bool rescanAll = false);
    void DurationComputed();
    int PlaylistCount() const;
    std::string PlaylistFile(int index) const; // 0-based; the path's bytes
    // An item's path as the bytes the file system knows it by; the columns only show it.
    static constexpr int PlaylistPathRole = Qt::UserRole + 1;
    void ReportLeftOutFiles();

    // The playlist file, the play modes and the list's small events (MainPlaylistModes.cpp).
    void SavePlaylist1Click();
    void lvPlaylistDeletion(const QTreeWidgetItem& item);
    void scrollTimerTimer();
    void RestoreZOrder();
    // The title label's text, fitted, and kept as the scrolling title's start.
    void ShowSongTitle(const std::string& text);
    bool WriteWholeFile(const std::string& fileName, const std::string& text);

    // Sorting, row numbers and the scrolling title (MainPlaylistSort.cpp); exports and dead
    // items (MainPlaylistExport.cpp).
    void lvPlaylistColumnClick(int column);
    void stSongNameClick();
    void tmrsngnameTimer();
    void CopyPlaylistFilestoFolder1Click();
    void SaveMidi1Click();
    void ExportPlaylistInfo1Click();
    void RemoveDeadEntries1Click();

    // The playlist's state, changed by the form alone.
    struct TPlaylistState {
        QTimer scrollTimer; // scrolls the list while items are dragged
        QTimer tmrsngname;  // scrolls the title ("Title Scroll")
        std::unique_ptr<TDurationThread> DurationThread;
        double TotalDuration = 0; // days
        TPlaylistItemId NextItemId = 1;
        // The items by their id, so that each scan result finds its item at once.
        std::unordered_map<TPlaylistItemId, QTreeWidgetItem*> ItemsById;
        int DragItemIndex = -11; // the item a drag began on; -11 without a drag
        bool DragKeptSelection = false, ReorderRunning = false, ColumnImagesPending = false;
        bool TooManyShown = false;                // the too-many box was shown and nothing was added since
        int OpenFilterIndex = 0;                  // the open dialog's file type the user chose last
        std::vector<std::string> LeftOutFiles;    // paths too long to open, told after the add
        std::vector<std::string> UnpackedFolders; // the archives' folders, removed at the end
        // Files the user named that are no songs, and archives' entries not taken: with why.
        std::vector<std::pair<std::string, std::string>> RefusedFiles;
        std::string SongTitle;    // the title as a load or a reorder set it: where its scroll starts
        int TitleTicks = 0;       // the scroll's ticks since the title stood at its start
        std::string ExportFolder; // the last export's folder, with its "/"
    };
    const TPlaylistState& PlaylistState() const { return FPlaylist; }

private:
    TPlaylistState FPlaylist;

public:
    // Song loading, the player's start and stop, and the order of songs (MainSongLoading.cpp).
    // fastSysEx: the start-up play, with short pauses while the song's SysEx file goes out.
    bool OpenSong(const std::string& fileName, bool fastSysEx = false);
    void StartPlayer();
    void StopPlayer();
    void PlayingStateMessage(); // WM_PLAYING_STATE
    void UpdatePositionDisplay() override;
    // Takes the engine's queued messages. A position refresh due within RefreshAlongMs is done with
    // them: one wake-up and one frame to the screen, the position a few ms early, never late
    // (MainTransport.cpp).
    void DrainMessages();
    static constexpr int RefreshAlongMs = 10;
    void btnPlayPauseClick() override;
    void btnPlayClick();
    // A full stop rewinds and resets the output; otherwise a pause that keeps the position.
    void btnStopClick(bool fullStop);
    void btnNextSongClick();
    void btnPrevSongClick();
    void SuspendRepeat(const std::function<void()>& command);
    void mnuPlayListPlayClick();
    // The reset command of a load, a full stop or the idle state; ResetCount counts them.
    void RunReset(TResetSender sender);
    bool OutputIsMidiPort() const { return Engine.OutputIsMidiPort(); }
    uint32_t& ResetCount = Engine.ResetCount;
    void NextSong(TNextSender sender);
    void PreviousSong();
    void WMSongEnded();
    void WMAdvanceSong(WPARAM wParam, LPARAM lParam);
    TShuffleRandom ShuffleRandom;
    bool FixedTempo1 = false; // "Tempo Percent Fixed"
    void PauseTimerTimer();
    void EnterIdle();
    void IgnoreEndofTrack1Click();
    void MarkCurrentItem(int losesImage, int item); // 0-based; -1 for none
    // The engine's notices of a start and a stop.
    void Orvanel1Play() override;
    void Orvanel1Stop() override;
    void StartFailed(const std::string& message) override;
    void PlayerStarting() override;
    // The seek bar moved by the arrow keys, from where the song is (MainSeek.cpp).
    void ArrowSeek(int deltaMs);
    // The transport's state, changed by the form alone.
    struct TTransportState {
        QTimer tmrRefresh; // the position display while a song plays
        QTimer PauseTimer; // the pause between songs
        uint32_t SongLengthMs = 0;
        // The tempo the tempo text was last made from: the text changes with the tempo only.
        double ShownBpm = -1;
        QString ShownTempoText;
        bool CloseAtEnd = false;      // "/close": the window closes once the playlist has run out
        bool SysExAutoloaded = false; // the song's SysEx file went out with its load
    };
    const TTransportState& TransportState() const { return FTransport; }

private:
    TTransportState FTransport;

public:
    void ProcessCommandLineSwitch(const std::string& arg);
    // The event debugger (MainDebugger.cpp): the menu item and the toolbar button open it, and a
    // shown debugger takes each new song.
    void EventDebugger1Click();
    void SpeedButton19Click(bool down);
    void DebuggerSongLoaded();
    void SaveSongTexts() override;
    // A stop signal: the debugger's unsaved data kept as a file; the next start says where.
    void KeepDebuggerData();
    void TellKeptDebuggerData();
    TMainServices& DesktopServices() override { return FServices; }

    // The song's companions (MainSongCompanions.cpp).
    std::array<bool, 128> SongBankLoaded{};
    bool HardwareManagerAvailable();
    void FreeSongSoundFonts();
    void LoadSongSoundFont(const std::string& path);
    void SendSongSysEx(const std::string& path, bool fastSysEx);
    void PreloadSongPatches();
    void SetSynthFonts();
    void UseSongFont(HSOUNDFONT font, int bank);
    bool LoadHardwareBank(int bank, const std::string& path);
    // Runs the message loop for ms milliseconds; the caller holds Busy.
    void PumpMessages(uint32_t ms);

    // The volume, balance, bass and treble bars (MainVolume.cpp): the synthesizer stream, the
    // system mixer or master volume SysEx, chosen anew whenever the output changes.
    void SetupVolumeControls();
    void TellDesktopVolume();
    void tbVolumeChange(TMyTrackBar* sender, int scrollCode); // the volume and the balance bar
    void tbBassChange(int scrollCode) override;
    void tbTrebleChange(int scrollCode) override;
    void MidiMixer1ControlChange(TMixerControlType control);
    void tbVolumeKeyDown(TMyTrackBar* bar);
    bool EngineVolumeMode() const;
    std::atomic<float>& SysExBalance = ::SysExBalance; // -1..1: the master balance the engine's DSP applies

    // What plays is shown: the engine's and the input's display messages, the level meters, the
    // note-flood and feedback guards, the minimised window's posting (MainDisplay.cpp).
    LRESULT MidiEventMessage(const TMessage& message);
    void VUMessage(WPARAM wParam, LPARAM lParam);
    void FeedbackLoopMessage();
    void ReplVUtimerTimer();
    void ApplicationEvents1Restore();
    // The selected channel's controls from the sequencer's state of it.
    void LoadStripFromChannel();
    // An exception no handler caught, with its text: the error box.
    void ApplicationEvents1Exception(const std::string& text);
    // The recording level control: RecordingLevelProgram with its arguments, when installed.
    void SpeedButton3Click();
    void ShowInputCounters();
    void ShowChannelEvent(uint8_t kind, uint8_t ch, uint8_t d1, uint8_t d2);
    void CheckMidiMode();
    std::string RecordingLevelProgram = "pavucontrol";
    std::vector<std::string> RecordingLevelArgs = {"--tab=4"}; // its input devices
    std::unique_ptr<TChildProcess> RecordingLevelProcess;
    int32_t NoteFloodCount = 0;
    uint32_t NoteFloodTime = 0; // timeGetTime of the last note message handled
    uint8_t ShownMidiMode = 0;
    bool FeedbackAlertShown = false;

    // Live MIDI: the input's short messages and SysEx, network MIDI both ways, the tidy thread
    // (MainLiveMidi.cpp, MainInputSysEx.cpp).
    void Min1StepData(const TEventData& event);                 // the input's thread
    void MidiInSysExData(const uint8_t* data, uint16_t length); // the input's thread
    void ForwardInputSysEx(const uint8_t* data, uint16_t length);
    void NetDataReceived(const uint8_t* data, int numberBytes, const std::string& fromIP, uint16_t port);
    void NetSendShortMessage(uint8_t status, uint8_t data1, uint8_t data2);
    // "Net Send" is on and the peer is set: what the player sends goes to the peer too.
    bool SendsToNet() const { return Engine.SendsToNet(); }
    void SendNetAllNotesOff();
    // The UDP peer from "Remote Host", "Remote Port" and "Local Port", while NetSend or NetReceive
    // is on; none otherwise. The device settings call it after OK. False when a socket is wanted
    // and could not be made (the user is told).
    bool CreateNetMidiPeer();
    // The option items the input's thread reads, copied from their check marks.
    void SyncLiveMidiOptions();
    // Live MIDI's state, changed by the form alone. The atomics are shared with the input's
    // threads; the join buffer is theirs alone, under its lock.
    struct TLiveMidiState {
        std::atomic<int32_t> MidiInCount{0}, MidiInSysExCount{0}, NetCount{0};
        // Every SysEx buffer the input handed over, remote commands too: the tidy thread's wake-ups.
        std::atomic<uint32_t> TidyWakeCount{0};
        std::string NetPeer; // the sender of the last datagram taken
        std::atomic<uint32_t> FeedbackWindowStart{0};
        std::atomic<int32_t> FeedbackCount{0};
        std::atomic<bool> SysExFromMidiIn{true}, ControlsToMidiIn{false}, ChordModeOn{false},
            ChordToInput{false};
        std::unique_ptr<TNMUDP> NetUdp;
        std::unique_ptr<TMidiinTidyThread> TidyThread;
        static constexpr size_t MaxInputSysEx = 1 << 20; // a longer message is dropped
        std::mutex InputSysExLock;
        std::vector<uint8_t> InputSysEx; // a SysEx of several buffers, joined until its F7
    };
    const TLiveMidiState& LiveMidiState() const { return FLiveMidi; }

private:
    TLiveMidiState FLiveMidi;

public:
    // Texts and lyrics into the "Midi Text" window (MainTextDisplay.cpp).
    LRESULT TextMessage(const TMessage& message);
    void XGTextTimerTimer();
    // Both memos emptied while the window shows: a song, a pass or a start from the beginning
    // begins without the texts of the one before.
    void ClearShownMidiText();

    // Any thread, never waits: a remote command posted to the window's message hub.
    static void PostRemoteCommand(WPARAM wParam, LPARAM lParam);

    // Recording to a file (MainRecording.cpp): the Record button's start and stop, the record
    // modes, the per-channel passes after a song, the sound card's deliveries and the write
    // error. The file, the codec and the formats are CurrentRecording's (RecordingState.h).
    // Who releases the button: the user (a batch or a chain of passes ends), the player's own
    // start and stop, or the write error.
    enum class TRecordSender { Button, Form, WriteError };
    void CreateRecorder();
    void SpeedButton14Click(TRecordSender sender);
    void FileMode1Click(QAction* sender);
    void PmRecordPopup();
    void PerChannelRecord1Click();
    void WMRecordWriteError(WPARAM wParam);
    void CaptureBufferFilled(const void* buffer, uint32_t length); // the capture's thread
    // The Record button put up or down by the player, then the recorder run.
    void PressRecord(bool down);
    // WMAdvanceSong's first step: True when a pass of the next channel started.
    bool RunPerChannelPass();
    // Ends a chain of passes, finished or not: MuteAttenuate back, the channels unsoloed.
    void EndPerChannelChain();
    void ShowRecordLabel(const char* text); // "Waiting", "Recording", or hidden for null
    // The recorder's state, changed by the form alone.
    struct TRecorderState {
        std::unique_ptr<TAcmSavedialog> RecordSaveDialog; // made at the first ask: RecordSaveDialog()
        bool BatchRecordingActive = false;
        int PerChannelIndex = -1; // the channel of the running pass, -1 when none
        bool PerChannelPassRunning = false, SavedMuteAttenuate = false;
        std::string PerChannelBaseName;
    };
    const TRecorderState& RecorderState() const { return FRecorder; }
    // The recordings' save dialog, made at the first call.
    TAcmSavedialog& RecordSaveDialog();

private:
    TRecorderState FRecorder;

public:
    // Start-up steps: the menus' check marks from the settings (MainMenus.cpp), the tidy thread
    // (MainInputSysEx.cpp), the display posting of a minimised window (MainDisplay.cpp).
    void CheckMenuItemsFromSettings();
    void StartTidyThread();
    void ApplicationEvents1Minimize();

    // The window as a window (MainFrame.cpp): borderless, moved by hand on its panels and
    // resized by its top and bottom edges while the details show, with the channel view, "Midi
    // Text" and the scale window docked to it; the details toggle, the active look, the close and
    // minimise images, the display colours, hints and always on top.
    void CreateWindowFurniture();
    void btnShowDetailsClick();
    // The details panel hidden and the window as tall as the panel above it.
    void HideDetailsPanel();
    // "Enable Themes" put into effect: at start-up only classic controls when unchecked; after a
    // change of the desktop's theme (recreate) the item's state, then the switch either way.
    void ApplyThemeSetting(bool recreate);
    void EnableThemes1Click();
    // A left press on a panel at a point of the screen, and at that point of the window: the
    // window's move or resize begins.
    void FormMouseDown(QPoint globalPos, QPoint windowPos);
    void FormMouseMove(QPoint globalPos);
    void FormMouseUp();
    // The top or bottom edge a point of the screen is on while the window may be resized: -1,
    // 1, or 0 for neither.
    int ResizeEdgeAt(QPoint globalPos) const;
    // The window's own moves and resizes: the docked windows come along.
    void SetFormGeometry(const QRect& frame);
    bool FormCanResize(int newWidth, int newHeight);
    void FormActivate();
    void FormDeactivate();
    void btnOnOffClick();
    void closeimageMouseDown();
    void mnuShowHintsClick();
    void mnuAlwaysOnTopClick();
    void ChangeMainDispalyFontColor1Click(int tag); // Tag 0 the font, else the background
    // The frame's state, changed by the form alone. SavedHeight is the height the window was
    // created with, LayoutPending set while the program itself lays it out.
    struct TFrameState {
        int32_t SavedHeight = 0, FullClientWidth = 0;
        bool LayoutPending = true;
        bool DraggingWindow = false, ShowingDetails = false;
        QPoint DragStartMouse, DragStartForm; // screen points
        int ResizeEdge = 0;                   // while an edge is dragged: -1 top, 1 bottom
        QRect ResizeStartFrame;
        TFrameImage* CloseImage = nullptr; // children of pnlControl2
        TFrameImage* MinimizeImage = nullptr;
        QObject* FrameFilters = nullptr; // the frame's event filters are its children
    };
    const TFrameState& FrameState() const { return FFrame; }

private:
    TFrameState FFrame;

public:
    // The message hub (MessageHub.cpp): every window's keys, remote commands, media keys, the
    // system menu's entries at the head of the main popup.
    TMessageHub* Hub = nullptr; // a child of the form
    void BuildSystemMenu();
    void WMHotKey(int key);
    bool MediaKeysRegistered = false;
    // Tray mode, closing, shut-down, log-off and stop signals (MainLifecycle.cpp).
    void ConnectLifecycle();
    // SIGTERM and SIGHUP end the player as a close does; the program installs them once.
    void InstallStopSignals();
    void StopSignalReceived();
    // A close, Exit, a stop signal or the log-off: from now on the player takes no hand-off (the
    // next start is a player of its own), starts no playback, and a SysEx send under way stops.
    void BeginEnd();
    bool Ending = false;
    void MinimizetoTray1Click();
    void TrayIconMessage(TTrayClick click);
    void FormClose();
    // A close refused while Busy: tried again until the work has ended.
    void CloseWhenIdle();
    bool CloseWaiting = false;
    void QueryEndSession();
    void FormDestroy();
    bool InTray = false; // hidden behind the tray icon
    static constexpr const char* NoTrayText =
        "There is no system tray on this desktop, so Orvanel stays in view.";
    std::vector<QPointer<QWidget>> TrayHidden; // the windows tray mode hid, to bring back
    bool TeardownRan = false, TearingDown = false;
    // The settings store, reset, presets and autostart (MainPresets.cpp).
    void ConnectPresetCommands();
    void mnuINIClick(bool ini);
    void ResettoDefaults1Click();
    void ApplyConfigPreset(int number, bool restart, bool removeTrayIcon);
    void ApplyConfigPresetFile(const std::string& path, bool restart, bool keepWindowState = true);
    void StartwithWindows1Click();
    void CheckAutostart();

    // The reset command (MainReset.cpp). Who calls chooses how thorough it is: the loader's light
    // reset (bank, program and pitch-bend range), the button's full reset that also releases the
    // override buttons, the empty playlist's without the custom SysEx and the master volume, and
    // the form's own with short waits. A reset asked for while one runs is refused.
    // (TResetSender: at the top of the class.)
    void sbresetClick(TResetSender sender = TResetSender::Button);
    void GM1Click(int tag); // the reset-type items: the type for the next reset
    bool& ResetRunning = Engine.ResetRunning;
    // The reset's steps with a control, as the engine's notices.
    bool WindowShown() override { return Shown; }
    void ResendVolume() override;
    void SendCustomResetSysEx() override;
    void ResetSysExSent(bool refreshAll) override;
    void ResetLiveControls(bool releaseOverrides) override;
    void ClearTexts() override;
    void ResetDone() override;
    void LedLadder1Click(); // either meter: the level meters on or off

    // The seek bar and the tempo bar (MainSeek.cpp), by the scroll code of each change: 8 ends a
    // drag, and only then does the song move (the arrow keys come through the hub).
    void MyTrackBar1ChangeDetail(int scrollCode);
    void MyTrackBar2ChangeDetail(int scrollCode);

    // The MIDI system shown, and the channels put back after a system reset (MainSynthMode.cpp).
    void SyxChange() override;
    void SyxReset();
    // The engine's notices (MainEngineNotices.cpp). The loop query's answer: 11 when the song
    // jumped back to the loop start, 7 when it did not (the song then stops).
    LRESULT SysExVolumeMessage(WPARAM wParam, LPARAM lParam);
    LRESULT ProgramStateMessage(WPARAM wParam, LPARAM lParam);
    LRESULT LoopQueryMessage();
    void EngineChannelsMessage(); // vibrato rate 40 on every channel after the synthesizer's reset
    void WatchSleep();
    void PowerResumed(); // the channel view closed and opened again after sleep
    void ChangeSysExVol();

    // The secondary windows' commands (MainDialogs.cpp), through SecondaryDialogs and frmSysex.
    void ConfigureEQ1Click(int tag);
    void LoopPointSettings1Click();
    void PatchChangeHotkeys1Click();
    void Presets1Click();
    void SendCustomSysEx1Click();
    void CaptureCustomSysEx1Click();
    void About1Click();
    // A digit key 0 to 9: the patch of that hot key, while the hot keys are on.
    void PatchHotkeyPressed(int digit);
    // The capture window's count, with the SysEx counters' refresh.
    void WMMidiEvent();
    int EqBandTag = 15; // the Tag of the tone bar whose menu opened last
    // Applying a preset: the current store takes the preset's settings, then the program starts
    // again without arguments and this process ends with exit code 0 (MainPresets.cpp).
    void ApplyPresetAndRestart(const std::string& presetFile) override;
    // How the process ends after a preset restart; tests record instead.
    std::function<void(int exitCode)> EndProcess;
    // While set, neither the form nor the windows with their own settings save anything.
    bool SkipSettingsSave = false;
    bool PresetTeardownDone = false;
    // The device settings dialog and the instrument definitions window (MainDeviceSettings.cpp).
    // "Device Settings...": the dialog through SecondaryDialogs, then the ports, the mixer and
    // the input opened again as it chose.
    void ConnectDeviceSettings();
    void mnuSettingsClick();
    // The patch-name source before the SoundFont names were forced on.
    int32_t FormerPatchNameSource = 0;
    TDeviceSettingsResult ShowDeviceSettingsDialog(int32_t outputPort, int32_t mixerDevice) override;
    void CreateInstrumentWindow();
    void PresetnamesSettings1Click();
    void CloseMidiInputs(); // every open input device, whichever InputPort names now
    std::unique_ptr<TDetailsHost> DetailsHost;
    std::unique_ptr<TInstHost> InstHost;
    std::unique_ptr<TfrmInstForm> InstWindow; // after InstHost: it goes first
    friend class TMainDetailsHost;
    friend class TMainInstHost;
    // The VST windows (MainVstWindows.cpp): the plug-in menu and its keys, the start-up loader,
    // the settings-file timers and the windows' settings.
    void CreateVSTSettingsTimers();
    // The plug-in menu enabled; the loader started when plug-ins load at start-up (False: none).
    bool StartVSTStartupTimer(bool loadNow);
    void Instrument1Click(bool startUp);
    void VstWindowShortcut(int slot);
    void Effect4Click(int slot, bool startUp);
    void VSTStartupTimerTimer();
    void LoadVSTiSettingsTimerTimer();
    void LoadVSTSettingsTimersTimer(int slot);
    void TakeVstSettings(); // the store's values into the windows' variables
    void KeepVstSettings(); // and back, for the save
    // The VST windows' host and the timers of the start-up loader and the settings files,
    // changed by the form and its engine services alone.
    struct TVstWindowsState {
        std::unique_ptr<TMainVstHost> VstHost;
        QTimer VSTStartupTimer;                  // loads the start-up plug-ins, then the start-up play
        std::array<QTimer, 8> VSTSettingsTimers; // an effect slot's settings file, slot in the index
        QTimer VSTiSettingsTimer;                // the instrument's settings file
    };
    const TVstWindowsState& VstWindowsState() const { return FVst; }

private:
    TVstWindowsState FVst;
    friend class TMainEngineServices; // starts the settings files' timers

public:
    // The option items that toggle a setting, the priority and CPU items, the windows kept on
    // top, and the help pages (MainOptions.cpp).
    void ConnectOptions();
    void Realtime1Click(QAction* sender); // the priority items: the class of the item's Tag
    void PopupMenu1Popup();
    void Use1CPUClick();
    void ShowUse1CPUItem();
    // The scale, "Midi Text" and channel windows and the main window, in that order, on top.
    void ReassertTopmost();
    void ReadMe1Click();
    void FAQHowto1Click();
    void OpenHelpPage(const std::string& name);

    // The menus (MainMenus.cpp): the popups of the window and its controls, and the tray's.
    void MainMenu1Click();
    void pmnuPlayListPopup();
    void TrayMenuPopup();
    void Exit2Click(QAction* sender);
    void N3Sec1Click(QAction* sender);
    // The check marks that mirror Shuffle and Repeat One: the buttons and every menu.
    void ShowPlaybackChecks();

    // The channel strip (MainChannelStrip.cpp): the selected channel's program, banks, knobs,
    // sustain, solo and mute, each change sent at once to the output (and the network) and kept
    // in the sequencer's channel state. Edit1Change also refreshes the strip from that state.
    void ConnectChannelStrip();
    uint8_t StripChannel() const; // 0-based
    void Edit1Change();
    void Edit2Change();
    void Edit3Change();
    void Editb2Change();
    void BankEditChange(bool lsb);
    void KbmodChange(TKnob* sender); // modulation, volume, reverb, chorus: the knob's Tag
    void KbpanChange();
    void KbpitchChange();
    void KbuserChange();
    void edtuserChange();
    void sbsustainClick();
    void sbsoloClick();
    void sbmuteClick();
    void ClearSoloMute();
    void ApplyDefaultPatches();
    void SendBankProgram(uint8_t msb, uint8_t lsb, uint8_t program, uint8_t channel, bool programOnly);
    // A channel message from the strip: to the output on port 0, then to the network.
    void SendStripMessage(uint8_t status, uint8_t data1, uint8_t data2);
    void ReleaseChannelNotes(uint8_t channel);
    void SpeedButton5Click(QToolButton* sender); // the force-manual buttons
    void KeyTrackBarChangeDetail(int scrollCode);
    void MuteAttenuate1Click();
    void MSBasic1Click(QAction* sender);
    void SetKnobModetoLinear1Click();
    void CheckBox2Click();

    // Patch names (MainPatchNames.cpp) from the chosen source: instrument definitions, the
    // synthesizer's fonts, the sound card's manager or the built-in lists.
    std::string GetPatchName(uint8_t channel, bool drums, bool doubleAmpersands);
    void FillPatchNameList();
    void ChannelNamesMessage();
    // The channel menus' captions "n - name" with " (Drum)" by the mode's drum rule.
    bool MenuDrumChannel(uint8_t channel);
    void BuildChannelCaptions(const std::array<QAction*, 16>& items);
    void ConnectChannelMenus();
    void ConnectStripChannelMenu(const std::array<QAction*, 16>& chan);
    void ConnectChannelMap(bool isPiano, const std::array<QAction*, 16>& items);
    void ChannelMapClick(bool piano, int command); // 0 select all but drums, 1 all, 2 clear
    void N1Based1Click(QAction* sender);           // program numbering from 0 or 1
    void CustomNamesClick(QAction* sender);        // the patch-name source
    void SetChannelMap(bool piano, uint16_t mask);

    // The keyboard piano and chords (MainKeyboardPiano.cpp).
    void Keys1NoteOn(QWidget* sender, int note, int velocity);
    void Keys1NoteOff(QWidget* sender, int note, int velocity);
    // The computer keyboard's piano keys by scan code: true when the key is one of them.
    bool PianoKeyDown(int scanCode);
    bool PianoKeyUp(int scanCode);
    bool ChordKeyDown(int scanCode);
    void ChordKey(int chordType);
    void ReleaseLastKeyboardNote();
    void ConnectKeyboardPiano();
    void ShiftKey();
    void OctaveKey(int octave); // F1 to F9
    void VelocityKey(int step, bool release);
    void SetChordType(int chordType);
    // What each piano key (and each input note's chord) sent, released exactly on its release.
    struct TSentNote {
        uint8_t Channel, Note;
        bool Drawn;
    };
    // The piano's state, changed by the form alone.
    struct TPianoState {
        int32_t KeyboardOctave = 4, ChordType = 0, LastKeyboardNote = -1;
        std::array<std::vector<TSentNote>, 128> PianoSentNotes, InputChordNotes;
        // The note each held computer key plays, by scan code; -1 while up.
        std::array<int, 128> HeldKeyNotes = [] {
            std::array<int, 128> a{};
            a.fill(-1);
            return a;
        }();
        THintWindow* VelocityHint = nullptr; // a child of the form
    };
    const TPianoState& PianoState() const { return FPiano; }

private:
    TPianoState FPiano;

public:
    // What the windows above the form ask of it (MainWindowHosts.cpp).
    QWidget& MainWindow() override { return *this; }
    bool IniStoreUsed() override { return UseIniFile; }
    std::string IniStoreFile() override { return IniSaveFile; }
    void AttachSideWindow(TSideWindow side, QWidget& window, std::function<void()> show) override;
    void SetSideWindowButton(TSideWindow side, bool down) override;
    bool SettingsResetRunning() override { return NoSave; }
    bool StartsHidden() override { return StartInTray || StartMinimized; }
    bool AlwaysOnTop() override { return Settings.mnuAlwaysOnTop; }
    int32_t SpectFrameDelay() override { return Settings.SpectFrameDelay; }
    void SetSpectFrameDelay(int32_t ms) override { Settings.SpectFrameDelay = ms; }
    TMidiData& Song() override { return Engine.MidiData1; }
    TMidiInput& MidiInput() override { return Engine.Min1; }
    bool RepeatOneChecked() override { return Settings.RepeatOne1; }
    void ReleaseSoundingNotes() override;
    TMidiOutputPort& OutputPort() override { return Engine.MOut1; }
    void ShowSentSysEx() override { WindowProc({0, WM_MIDI_EVENT, 0, 0xF0, {}}); }
    void PumpEvents() override { ProcessMessages(); }
    bool SettingsSaveSkipped() override { return SkipSettingsSave; }
    int ResetPauseTag() override { return Settings.Pause1Tag; }
    void SetResetPauseTag(int tag) override;
    void SetCustomSysExItemsCaption(const std::string& caption) override;
    void EnableCustomSysExItems(bool enabled) override;
    TSettingsState& SettingsState() override { return Settings; }
    const TInstrumentSettings* InstrumentSettings() override;
    void SaveSettingsAs(const std::string& presetFile) override;
    int PlaylistPosition() override { return PlaylistPos; }
    void MeasureSongLength() override;
    bool SysExMidiInChecked() override;
    void SetDebuggerButton(bool down, bool quiet) override;

    // The form's timers; each is started where its behaviour needs it.
    QTimer ReplVUtimer;   // channel-bar decay without an audio level source
    QTimer VelocityTimer; // hides the velocity hint
    QTimer XGTextTimer;   // clears the synthesizer text of the lyrics window

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ApplyControlDesign();
    void ApplyDisplayColors();
    void ConnectTransport();
    void ConnectVolumeControls();
    void ConnectMenus();
    void ConnectReset();
    void SendVstiColours();
    // The steps of a song's loading.
    void ShowLoadFailure(const std::string& message);
    void ShowSongFacts(const std::string& fileName);
    void ResetSongControls();
    void InsertSongBankSelects();
    // The steps of a preset's application.
    void TakePresetWindowSections(const std::string& path);
    void TearDownForPreset(const std::string& path);
    void StorePresetSettings(const std::string& path, bool restart);
    void StartAgainWithPreset(bool keepWindowState);
    // The device settings' steps after the dialog.
    void FollowEngineInPatchNameItems();
    void ChangeMixerDevice(int32_t device);
    bool OpenOutputPort(int32_t port);
    void ChangeOutputPort(int32_t port, int32_t oldPort);
    void StoreOutputPortChoice(int32_t port); // its number and name, as the list holds them now
    // Start-up's steps, in FormCreate's order.
    void SetStartDefaults();
    void TakeStoredSettings();
    void FillPatchNameTables();
    void StartSoundOutputs();
    void StartWorkerThreads();
    void ProcessStartSwitches();
    void FillStartPlaylist();
    void ChooseStartSong();
    void BeginStartUpPlay();
    void BeginTrayStart();
    void StartUpList();
    void ConnectSeek();
    void ConnectDisplay();
    void ConnectLiveMidi();
    void ConnectDialogCommands();
    void ConnectPlaylist();
    void ConnectPlaylistDisplay();
    void CollectSongs(const std::string& path, bool deep, std::vector<std::string>& songs);
    // A folder's songs as added (only songs), and as dropped (modules converted and playlist files
    // read inside it too); both scan through ScanFolder.
    void AddFolderRecursive(const std::string& folder, std::vector<std::string>& songs);
    void WMDropFilesScanFolder(const std::string& folder, std::vector<std::string>& songs);
    void ScanFolder(const std::string& folder, bool deep, std::vector<std::string>& songs);
    void ShowProgress(bool restart);
    void SetUpTimers();
    TMixerControlType MixerVolumeControl() const;
    void ApplyEqBand(uint32_t fx, int32_t position, int32_t center, int32_t bandwidth);
    void SendVolumeSysEx(const std::vector<uint8_t>& message);
    void ToneBarChange(TMyTrackBar* sender);
    void ApplySettings();
    void TakeHandOffs();
    void StopHandOffs();
    class THandOffReader;
    std::set<THandOffReader*> FHandOffReaders;

    TMainServices& FServices;
    TSingleInstance* FInstance = nullptr;
    QSocketNotifier* FHandOffListener = nullptr;
    std::deque<std::string> FHandOffs;
    std::vector<std::pair<std::string, TBoxKind>> FStartUpBoxes;
    QTimer FHandOffRetry;
    bool FSFManagerOpen = false;
};
