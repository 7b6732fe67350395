// The player's main window: the form laid out in MainForm.ui, its controls by the names the player
// gives them, and its handlers grouped by concern. Each group's definitions live in a file named
// for it (MainStartup.cpp, MainHandOff.cpp, ...).
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/Messages.h"
#include "player/MainServices.h"
#include "sequence/unitMidiGlobals.h"

namespace Ui {
class TOrvanelfmMain;
}
class TSingleInstance;

class TOrvanelfmMain : public QMainWindow {
public:
    // services: message boxes and the other seams; they outlive the form.
    TOrvanelfmMain(TMainServices& services, const std::vector<std::string>& args, QWidget* parent = nullptr);
    ~TOrvanelfmMain() override;

    // The controls as MainForm.ui lays them out, by the names the player uses.
    Ui::TOrvanelfmMain* const ui;

    // Start-up: everything FormCreate brings up, in its order.
    void FormCreate();
    std::vector<std::string> Args; // the command line without the program
    TMyBits ShuffleMarks;
    TIntStack History;
    int32_t PlaylistPos = 0; // 1-based current item
    bool AutoPlaySetting = true;
    bool AutoPlayNow = false;
    bool PlaySwitch = false, CloseAtEnd = false, StartMinimized = false, StartInTray = false;
    bool Shown = false;
    bool FilesGiven = false, ListRestored = false;
    std::string LastFileList;
    int32_t SavedHeight = 0, FullClientHeight = 0, FullClientWidth = 0;
    bool LayoutPending = true;
    uint64_t ProcessAffinity = 0, SystemAffinity = 0;
    uint8_t KeyVelocity = 120;
    int32_t ResetType = 2, FirstMissingIndex = -1, KeyboardOctave = 4, PatchNameSource = 1, OutputDevice = 1;

    // Messages from the engine's threads, drained on the GUI thread.
    TMessageReceiver Receiver;
    LRESULT WindowProc(const TMessage& message);

    // The single-instance hand-off: files another start of the player hands over.
    void ListenForHandOffs(TSingleInstance& instance);
    void CopyDataMessage(const std::string& path);
    uint32_t LoadFileDelay = 2000;
    uint32_t LastHandOffTime = 0;

    // The playlist, as far as adding and clearing items goes.
    void AddToPlaylist(const std::string& fileName);
    void DeleteAll1Click();
    int PlaylistCount() const;
    std::string PlaylistFile(int index) const; // 0-based; folder + "/" + title

    // Commands whose behaviour arrives with later work; each does nothing yet (MainLater.cpp).
    void btnPlayClick();
    void sbresetClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ApplyControlDesign();
    void TakeHandOffs();

    TMainServices& FServices;
    TSingleInstance* FInstance = nullptr;
    std::deque<std::string> FHandOffs;
    QTimer FHandOffRetry;
};
