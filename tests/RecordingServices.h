// The desktop's services recorded instead of shown, for tests and the galleries.
#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "controls/FileCtrl.h"
#include "platform/windows/Registry.h"
#include "player/DesktopServices.h"

// Records every box instead of showing it (a modal box under the offscreen platform would wait
// for ever), and what the window asked of the tray, the media keys and the taskbar. Processes
// start for real, so a test's stand-in program runs; each start is recorded.
class TRecordingServices : public TMainServices {
public:
    TRecordingServices() : Store(std::make_unique<TRegistryStore>()) {}
    void MessageBox(const std::string& text, TBoxKind kind) override { Boxes.push_back({text, kind}); }
    // Recorded as a box (its caption beside it); answered from Answers in order, then No.
    TBoxAnswer QuestionBox(const std::string& text, const std::string& caption, TBoxKind kind,
                           TBoxButtons buttons) override;
    void EndUnattended() override { Unattended = true; }
    // Each dialog is recorded and answered from its queue, then as cancelled.
    std::vector<std::string> OpenFileDialog(const TFileDialogOptions& options) override;
    std::string SaveFileDialog(const TFileDialogOptions& options) override;
    // With exportOptions ExportFolderOptions becomes ExportOptionsAnswer.
    std::string BrowseForFolder(const std::string& title, const std::string& start,
                                bool exportOptions) override;
    std::optional<uint32_t> ColorDialog(uint32_t initial) override;
    // A store in memory: tests never touch the user's settings.
    TRegistryStore& RegistryStore() override { return *Store; }
    std::string SoundLibraryFolder() override { return LibraryFolder; }
    void ShowTrayIcon(const std::string& tip) override {
        TrayShown = true;
        TrayTip = tip;
    }
    void RemoveTrayIcon() override {
        TrayShown = false;
        ++TrayRemovals;
    }
    bool TrayAvailable() override { return TrayAvailableAnswer; }
    void SetTrayHandlers(std::function<void(TTrayClick)> onClick, QMenu* menu) override {
        TrayClick = std::move(onClick);
        TrayMenu = menu;
    }
    bool RegisterMediaKeys(std::function<void(int)> onKey) override {
        MediaKey = std::move(onKey);
        return true;
    }
    void UnregisterMediaKeys() override {
        MediaKey = nullptr;
        ++MediaKeyUnregisters;
    }
    TTaskbarList& TaskbarList() override { return Taskbar; }
    void KeepAwake(bool awake) override { Awake = awake; }
    void KeepRecordingAwake(bool awake) override { RecordingAwake = awake; }
    void WatchSleep(std::function<void()> resumed) override { Resumed = std::move(resumed); }
    std::function<void()> Resumed; // a test wakes the form through it
    std::unique_ptr<TChildProcess> StartProcess(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::string& folder) override;
    // Recorded in DetachedStarts; nothing starts.
    bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& args,
                              const std::string& folder) override {
        DetachedStarts.push_back({program, args, folder});
        return DetachedStartAnswer;
    }
    // Recorded in Documents; nothing opens.
    bool OpenDocument(const std::string& path) override {
        Documents.push_back(path);
        return true;
    }

    std::string LibraryFolder;
    std::unique_ptr<TRegistryStore> Store;
    struct TBox {
        std::string Text;
        TBoxKind Kind;
    };
    std::vector<TBox> Boxes;
    bool Unattended = false;                   // the boxes after it are recorded still
    std::vector<std::string> QuestionCaptions; // one a question, in the order of Boxes' questions
    std::deque<TBoxAnswer> Answers;
    // Every file dialog (open and save) and folder or colour question, in order, with what each
    // gives back.
    std::vector<TFileDialogOptions> FileDialogs;
    std::deque<std::vector<std::string>> OpenAnswers;
    std::deque<std::string> SaveAnswers, FolderAnswers;
    std::deque<int> FilterAnswers;           // the filter chosen in each file dialog, else its FilterIndex
    std::vector<std::string> FolderRequests; // the start folder of each
    int ExportOptionsAnswer = 2;
    std::vector<uint32_t> ColorRequests; // the initial colour of each
    std::deque<std::optional<uint32_t>> ColorAnswers;
    std::function<void(TTrayClick)> TrayClick; // a test clicks the icon through it
    QMenu* TrayMenu = nullptr;
    bool TrayShown = false, TrayAvailableAnswer = true;
    int TrayRemovals = 0;
    std::string TrayTip;
    std::function<void(int)> MediaKey; // set while the keys are registered
    int MediaKeyUnregisters = 0;
    TTaskbarList Taskbar;
    bool Awake = false, RecordingAwake = false;
    struct TStart {
        std::string Program;
        std::vector<std::string> Args;
        std::string Folder;
    };
    std::vector<TStart> Starts;
    std::vector<TStart> DetachedStarts;
    bool DetachedStartAnswer = true; // what each detached start answers
    std::vector<std::string> Documents;
};

namespace recordingservices {

inline void AnswerFilter(std::deque<int>& answers, const TFileDialogOptions& options) {
    if (!options.ChosenFilter) return;
    *options.ChosenFilter = answers.empty() ? options.FilterIndex : answers.front();
    if (!answers.empty()) answers.pop_front();
}

} // namespace recordingservices

inline std::vector<std::string> TRecordingServices::OpenFileDialog(const TFileDialogOptions& options) {
    FileDialogs.push_back(options);
    recordingservices::AnswerFilter(FilterAnswers, options);
    if (OpenAnswers.empty()) return {};
    std::vector<std::string> files = std::move(OpenAnswers.front());
    OpenAnswers.pop_front();
    return files;
}

inline std::string TRecordingServices::SaveFileDialog(const TFileDialogOptions& options) {
    FileDialogs.push_back(options);
    recordingservices::AnswerFilter(FilterAnswers, options);
    if (SaveAnswers.empty()) return {};
    std::string file = std::move(SaveAnswers.front());
    SaveAnswers.pop_front();
    return file;
}

inline std::string TRecordingServices::BrowseForFolder(const std::string&, const std::string& start,
                                                       bool exportOptions) {
    FolderRequests.push_back(start);
    if (exportOptions) ExportFolderOptions = ExportOptionsAnswer;
    if (FolderAnswers.empty()) return {};
    std::string folder = std::move(FolderAnswers.front());
    FolderAnswers.pop_front();
    return folder;
}

inline std::optional<uint32_t> TRecordingServices::ColorDialog(uint32_t initial) {
    ColorRequests.push_back(initial);
    if (ColorAnswers.empty()) return std::nullopt;
    std::optional<uint32_t> color = ColorAnswers.front();
    ColorAnswers.pop_front();
    return color;
}

inline TBoxAnswer TRecordingServices::QuestionBox(const std::string& text, const std::string& caption,
                                                  TBoxKind kind, TBoxButtons) {
    Boxes.push_back({text, kind});
    QuestionCaptions.push_back(caption);
    if (Answers.empty()) return TBoxAnswer::No;
    TBoxAnswer answer = Answers.front();
    Answers.pop_front();
    return answer;
}

inline std::unique_ptr<TChildProcess> TRecordingServices::StartProcess(const std::string& program,
                                                                       const std::vector<std::string>& args,
                                                                       const std::string& folder) {
    Starts.push_back({program, args, folder});
    return StartChildProcess(program, args, folder);
}
