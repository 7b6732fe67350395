// What the main window and the windows ask of the desktop that a test machine lacks: message boxes,
// the tray icon, the media keys, the taskbar, keeping the system awake and child processes. The
// desktop's side is player/DesktopServices.h; tests hand in the recording stand-in. Time comes from
// the platform's multimedia timer, which tests replace with its virtual clock.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TRegistryStore;
class QMenu;

enum class TBoxKind { Information, Warning, Error, Question };
// OkCancel answers Yes for OK.
enum class TBoxButtons { YesNo, YesNoCancel, OkCancel };
enum class TBoxAnswer { Yes, No, Cancel };

// What a file dialog shows. Filter is "Text|*.a;*.b|Text|*.c"; a saved name without an extension
// takes DefaultExt (without its dot).
struct TFileDialogOptions {
    std::string Title;
    std::string Filter;
    std::string DefaultExt;
    std::string InitialDir;
    std::string FileName;
    bool Multiple = false; // open dialog: several files at once
    int FilterIndex = 1;   // the filter shown first, 1-based
    // When set, receives the 1-based filter the user chose.
    int* ChosenFilter = nullptr;
};

enum class TTrayClick { Left, Right };

// The media keys, by the hot-key numbers the window's message hub knows them by.
inline constexpr int HotKeyPlayPause = 0xA001, HotKeyNext = 0xA002, HotKeyPrevious = 0xA003,
                     HotKeyStop = 0xA004;

// The taskbar button's state: its progress state, its overlay text, the play button's picture
// and tip, the shuffle and repeat-one states and the song's title. Nothing on Linux shows a
// taskbar button; the media keys' service shows this state (playing: the play button's picture 8).
struct TTaskbarList {
    enum TProgress { NoProgress, Normal, Paused, Stopped };
    TProgress Progress = NoProgress;
    std::string Overlay;
    int ThumbBitmap = -1;
    std::string ThumbTip;
    bool Shuffle = false, RepeatOne = false;
    std::string Title;
    // What the desktop's media controls read besides: the song's time and the volume bar's share.
    int64_t PositionMs = 0;
    double Volume = 1.0;
};

// A program started with its arguments, never through a shell.
class TChildProcess {
public:
    virtual ~TChildProcess() = default;
    // True once it has ended, waiting at most the given time for that.
    virtual bool WaitFor(int milliseconds) = 0;
    // Its exit code once it ended by itself; -1 when it did not start, crashed or was stopped.
    virtual int ExitCode() = 0;
    // Ends it and waits for its end.
    virtual void Stop() = 0;
};

class TMainServices {
public:
    virtual ~TMainServices() = default;
    // A modal box captioned "Orvanel" with an OK button.
    virtual void MessageBox(const std::string& text, TBoxKind kind) = 0;
    // A modal question; a box closed without an answer is Cancel, or No without a Cancel button.
    virtual TBoxAnswer QuestionBox(const std::string& text, const std::string& caption, TBoxKind kind,
                                   TBoxButtons buttons) = 0;
    // From now on nobody is there to answer (the player ends on a stop signal): a box's text goes
    // to standard error instead, and a question is answered as a box closed without an answer.
    virtual void EndUnattended() = 0;
    // The chosen files, empty when the dialog was cancelled.
    virtual std::vector<std::string> OpenFileDialog(const TFileDialogOptions& options) = 0;
    // The chosen name, empty when cancelled.
    virtual std::string SaveFileDialog(const TFileDialogOptions& options) = 0;
    // With exportOptions the picker also offers the export's two options and leaves them in
    // ExportFolderOptions (controls/FileCtrl.h).
    virtual std::string BrowseForFolder(const std::string& title, const std::string& start,
                                        bool exportOptions = false) = 0;
    // The chosen colour (0x00BBGGRR), nothing when cancelled.
    virtual std::optional<uint32_t> ColorDialog(uint32_t initial) = 0;
    // The per-user registry store the settings live in when they are not in the ini file.
    virtual TRegistryStore& RegistryStore() = 0;
    // Where libbass.so and its companions are, ending in "/"; empty runs the window without the
    // sound engine (MIDI ports only), as tests of the window do.
    virtual std::string SoundLibraryFolder() = 0;
    // The icon in the notification area, with its tip; shown again it takes the new tip.
    virtual void ShowTrayIcon(const std::string& tip) = 0;
    virtual void RemoveTrayIcon() = 0;
    // Whether the desktop has a notification area to show the icon in.
    virtual bool TrayAvailable() = 0;
    // The icon's clicks go to onClick; its right button opens menu (the form keeps it).
    virtual void SetTrayHandlers(std::function<void(TTrayClick)> onClick, QMenu* menu) = 0;
    // The four media keys go to onKey with their hot-key number, from when the desktop has taken
    // them; False when it offers no way to hear them.
    virtual bool RegisterMediaKeys(std::function<void(int)> onKey) = 0;
    virtual void UnregisterMediaKeys() = 0;
    virtual TTaskbarList& TaskbarList() = 0;
    // While a song plays the system is asked not to sleep when idle; False withdraws the request.
    virtual void KeepAwake(bool awake) = 0;
    // While a recording runs the system is asked not to sleep at all; False withdraws the request.
    virtual void KeepRecordingAwake(bool awake) = 0;
    // resumed runs on the GUI thread each time the system wakes from sleep.
    virtual void WatchSleep(std::function<void()> resumed) = 0;
    virtual std::unique_ptr<TChildProcess> StartProcess(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const std::string& folder) = 0;
    // A program that lives on after this process (the restart of a preset); False when it did
    // not start.
    virtual bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& folder) = 0;
    // A file opened by the desktop's program for its type (a help page in the browser); False when
    // the desktop could not.
    virtual bool OpenDocument(const std::string& path) = 0;
};
