// The plug-ins loaded at start-up: their order before the start-up play with stand-in windows,
// and Debian's plug-ins on the built sound libraries given back their saved state by the
// settings-file timers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "dialogs/DVstFxStore.h"
#include "dialogs/VstWindows.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/unitBassOutput.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/EngineGlobals.h"
#include "tests/SmfBytes.h"
#include "tests/bass_vst/VstPlugins.h"
#include "tests/player/FormTest.h"

namespace {

// What the stand-in windows were asked, in order; "play" once the start-up song loaded.
std::vector<std::string> Log;
// Null until a test names its form. While it is null, Note records only what the windows are
// asked.
TOrvanelfmMain* LoggedForm = nullptr;
std::string PluginPath;

// Nothing reports the loading of the song, so each entry first checks whether a song has become
// active. "play" therefore appears just before the first entry made after the load, and at most
// once until the log is cleared.
void Note(const std::string& what) {
    if (LoggedForm && LoggedForm->Engine.MidiData1.Active() &&
        std::find(Log.begin(), Log.end(), "play") == Log.end())
        Log.push_back("play");
    Log.push_back(what);
}

// One body serves both window interfaces. Sizes are zero and most calls do nothing; only creating,
// showing and loading are logged, since their order is what the tests compare.
template <typename TBase> struct TStandInWindow : TBase {
    explicit TStandInWindow(std::string name) : Name(std::move(name)) { Note("create " + Name); }
    intptr_t Panel2Window() override { return 0; }
    void RecreatePanel2() override {}
    int Panel2Width() override { return 0; }
    int Panel2Height() override { return 0; }
    void SetPanel2Size(int, int) override {}
    int Panel1Height() override { return 0; }
    int Bevel3Height() override { return 0; }
    void SetClientSize(int, int) override {}
    void ShowEditorPanel() override {}
    void ShowGeneralUI() override {}
    void ListBox1Click() override {}
    // The plug-in path the window offers the loader. A test can point Path at a missing file to
    // have the slot passed over.
    std::string PluginEdit() override { return Path; }
    void KeepPlace() override {}
    void SetCaption(const std::string& caption) override { Title = caption; }
    void Show() override { Note("show " + Name); }
    std::string Name, Title, Path = PluginPath;
};

struct TStandInInstrument : TStandInWindow<TVSTiWindow> {
    TStandInInstrument() : TStandInWindow("instrument") {}
    std::string Caption() override { return Title; }
    void ShowInstrumentLoaded(bool) override {}
    void btnPlayClick() override { Note("load instrument"); }
};

struct TStandInEffect : TStandInWindow<TVSTWindow> {
    // Slots count from 0 in the code and from 1 in the log, so index 2 is logged as "slot 3".
    explicit TStandInEffect(int slot) : TStandInWindow("slot " + std::to_string(slot + 1)) {}
    void Button2Click() override { Note("load " + Name); }
};

struct TStartupTest : TFormTest {
    TStartupTest() {
        Log.clear();
        // The file has to exist, because the loader does not press the load button for a plug-in
        // that is missing.
        PluginPath = Dir.Write("plugin.so", std::string("stand-in"));
        CreateVSTiWindow = [] { frmVSTi = new TStandInInstrument; };
        // The hooks return nothing: each stores its window in the global pointer or array where
        // the player looks for it.
        CreateVSTWindow = [](int slot) {
            frmVST[size_t(slot)] = new TStandInEffect(slot);
            // The third slot gets a path that does not exist, which covers the case of a window
            // made without its plug-in being loaded.
            if (slot == 2) static_cast<TStandInEffect*>(frmVST[2])->Path = "/nowhere/plugin.so";
        };
        FreeVstWindowsProc = [] {
            // The global is emptied before the window is deleted, so no stale pointer is left
            // behind, and a second call finds null and does nothing.
            delete std::exchange(frmVSTi, nullptr);
            for (TVSTWindow*& w : frmVST) delete std::exchange(w, nullptr);
        };
    }
    ~TStartupTest() override {
        FreeVstWindows();
        CreateVSTiWindow = nullptr;
        CreateVSTWindow = nullptr;
        FreeVstWindowsProc = nullptr;
        // These settings are globals that outlive the fixture; left on, they would make a later
        // test's form load plug-ins at start.
        VSTiLoadatStartup = false;
        VSTPluginLoadatStartup = {};
        // The form was a local of the test body and is already destroyed, so the pointer must not
        // stay.
        LoggedForm = nullptr;
    }
};

TEST_F(TStartupTest, TheInstrumentThenTheSlotsInOrderThenThePlay) {
    using namespace smf;
    const std::string song = Dir.Write("song.mid", Smf(0, 96, {Track(Cat({Tempo(0), EndOfTrackEvent}))}));
    TOrvanelfmMain form(Services, {song});
    LoggedForm = &form;
    VSTiLoadatStartup = true;
    // Marks slots 1, 3, 4 and 8, with gaps, so that the log shows unmarked slots passed over and
    // the order kept.
    VSTPluginLoadatStartup = {true, false, true, true, false, false, false, true};
    // The handler is called directly, so the test does not wait for the timer to fire.
    form.VSTStartupTimerTimer();
    // An extra entry after the loader has returned: without it, a song loaded as the last act
    // would leave no "play" in the log.
    Note("end");
    EXPECT_EQ(Log, (std::vector<std::string>{"create instrument", "load instrument", "create slot 1",
                                             "load slot 1", "create slot 3", "create slot 4", "load slot 4",
                                             "create slot 8", "load slot 8", "play", "end"}))
        << "slot 3's plug-in is missing: its window is made and the others go on";
    EXPECT_EQ(static_cast<TStandInEffect*>(frmVST[0])->Title, "Effect Slot 1");

    // Hidden at start-up while the main window is; the menu shows a window that exists.
    Log.clear();
    // The song is still active and the log is empty again, so with the form still set the next
    // entry would be preceded by another "play".
    LoggedForm = nullptr;
    form.ui->Effect3->setEnabled(true);
    form.ui->Effect3->trigger();
    EXPECT_EQ(Log, std::vector<std::string>{"show slot 3"});
}

// Minimised, the loader runs inside start-up and the play waits for start-up to end.
TEST_F(TStartupTest, StartingMinimisedLoadsAtOnceAndPostsThePlay) {
    using namespace smf;
    const std::string song = Dir.Write("song.mid", Smf(0, 96, {Track(Cat({Tempo(0), EndOfTrackEvent}))}));
    TOrvanelfmMain form(Services, {song, "/minimized"});
    VSTPluginLoadatStartup[1] = true;
    ASSERT_TRUE(form.StartVSTStartupTimer(true));
    // The timer is not left running, because the call above has already done the loading itself.
    EXPECT_FALSE(form.VstWindowsState().VSTStartupTimer.isActive());
    EXPECT_EQ(Log, (std::vector<std::string>{"create slot 2", "load slot 2"}));
    // Only the posted message starts the song, so nothing is active until the message queue is
    // processed below.
    EXPECT_FALSE(form.Engine.MidiData1.Active());
    form.Receiver.ProcessMessages();
    EXPECT_TRUE(form.Engine.MidiData1.Active());
}

// ---- Debian's plug-ins on the built libraries --------------------------------------------------

std::vector<uint8_t> ChunkOf(DWORD handle) {
    // Copies the bytes at once, since the memory belongs to the library and a later call may
    // change it. A plug-in that returns no chunk gives an empty vector, which callers have to rule
    // out before comparing.
    DWORD length = 0;
    const auto* bytes = static_cast<const uint8_t*>(BASS_VST_GetChunk(handle, FALSE, &length));
    return bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>{};
}

struct TRealStartupTest : TFormTest {
    TRealStartupTest() {
        for (const std::string& path : {ZynAddSubFX, DragonflyRoom})
            if (std::filesystem::exists(path)) KeepMapped(path);
        InstallVstWindows();
    }
    ~TRealStartupTest() override {
        CreateVSTiWindow = nullptr;
        CreateVSTWindow = nullptr;
        FreeVstWindowsProc = nullptr;
        ResetEngineGlobals();
        // The start-up window settings, which the engine's reset leaves alone.
        VSTiLoadatStartup = false;
        VSTPluginLoadatStartup = {};
        VstiVisible = true;
        VSTVisible.fill(true);
    }
    // A start of the player on the no-sound device with the plug-ins marked to load at start-up.
    std::unique_ptr<TOrvanelfmMain> Start() {
        auto form = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
        form->show();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Loaded handles alone are not enough: the saved state is given back by the settings
        // timers afterwards, so returning while one still runs would show the plug-ins in their
        // initial state.
        auto settled = [&] {
            return VSTiInfo.channelHandle != 0 && VSTInfo[0].dspHandle != 0 &&
                   !form->VstWindowsState().VSTStartupTimer.isActive() &&
                   !form->VstWindowsState().VSTiSettingsTimer.isActive() &&
                   !form->VstWindowsState().VSTSettingsTimers[0].isActive();
        };
        // The timers fire only while Qt events are processed, so a plain sleep would not do. On a
        // timeout the form is returned all the same, and the callers' checks of the handles report
        // the failure.
        while (!settled() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return form;
    }
};

// The instrument's state as a raw chunk file, the effect's as a chunk bank: both changed and
// saved in one run, and each plug-in holds them again right after the next start.
TEST_F(TRealStartupTest, ChunkStatesSavedRawAndAsABankComeBackAtStart) {
    if (!std::filesystem::exists(ZynAddSubFX) || !std::filesystem::exists(DragonflyRoom))
        GTEST_SKIP() << "needs zynaddsubfx-vst and dragonfly-reverb-vst";
    {
        // The first form only writes the settings that the next start reads. Its block ends before
        // that start, so the two forms do not exist together.
        TOrvanelfmMain form(Services, {});
        form.OutputDevice = 0; // the no-sound device
        VSTInstrument = ZynAddSubFX;
        VSTiLoadatStartup = true;
        VstiVisible = false;
        VSTPlugins[0] = DragonflyRoom;
        VSTPluginLoadatStartup[0] = true;
        VSTVisible[0] = false;
        ASSERT_TRUE(form.SaveSettings());
    }
    Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    std::vector<uint8_t> instrumentChunk, effectChunk;
    {
        auto form = Start();
        ASSERT_NE(VSTiInfo.channelHandle, 0u) << "the instrument loaded at start";
        ASSERT_NE(VSTInfo[0].dspHandle, 0u) << "slot 1's effect loaded at start";
        const DWORD effect = DWORD(VSTHandles[0]);
        for (DWORD handle : {DWORD(BassStream), effect}) {
            const float before = BASS_VST_GetParam(handle, 0);
            // Moves the parameter to the other side of the middle: 0.9 becomes 0.2 and 0.3 becomes
            // 0.8. The change is at least 0.3, so the saved state cannot be mistaken for the one
            // the plug-in starts with.
            BASS_VST_SetParam(handle, 0, before > 0.5f ? 0.2f : 0.8f);
        }
        instrumentChunk = ChunkOf(BassStream);
        effectChunk = ChunkOf(effect);
        // Two empty chunks would compare equal at the end and prove nothing.
        ASSERT_FALSE(instrumentChunk.empty());
        ASSERT_FALSE(effectChunk.empty());
        // The raw file: the ID little-endian, then the chunk.
        std::string raw(4, '\0');
        // The four ID bytes stand in front of the chunk, so a chunk of 100 bytes makes a file of
        // 104.
        std::memcpy(raw.data(), &VSTiInfo.uniqueID, 4);
        raw.append(instrumentChunk.begin(), instrumentChunk.end());
        VSTiSaveFile = Dir.Write("zyn.bin", raw);
        TBassVstFxPlugin plugin(effect);
        VSTPluginSaveFiles[0] = Dir.File("room.fxb");
        WriteVstSettingsFile(plugin, VSTInfo[0], VSTPluginSaveFiles[0]);
        // Loading the plug-in and loading its settings are separate switches; the second start
        // needs both, and both must be on before the settings are saved.
        VSTiLoadSettings = true;
        VSTPluginLoadSettings[0] = true;
        ASSERT_TRUE(form->SaveSettings());
    }
    auto form = Start();
    ASSERT_NE(VSTiInfo.channelHandle, 0u);
    ASSERT_NE(VSTInfo[0].dspHandle, 0u);
    EXPECT_EQ(ChunkOf(BassStream), instrumentChunk);
    EXPECT_EQ(ChunkOf(DWORD(VSTHandles[0])), effectChunk);
    // No message box may have been shown. The text of the first one is read only when the check
    // fails, so an empty list is not indexed.
    EXPECT_TRUE(Services.Boxes.empty()) << Services.Boxes[0].Text;
}

// Files that are not the plug-in's, cut short or not there: the plug-in keeps its state and the
// user is told.
TEST_F(TRealStartupTest, AnotherPluginsFileAShortAndAMissingFileAreSaid) {
    if (!std::filesystem::exists(DragonflyRoom)) GTEST_SKIP() << "needs dragonfly-reverb-vst";
    {
        TOrvanelfmMain form(Services, {});
        form.OutputDevice = 0;
        VSTPlugins[0] = VSTPlugins[1] = DragonflyRoom;
        // Names the first two slots; the remaining elements of the array become false.
        VSTPluginLoadatStartup = {true, true};
        VSTPluginLoadSettings = {true, true};
        VSTVisible = {false, false};
        std::string other(164, '\0'); // a chunk bank of the plug-in with the ID 1
        // The length is given as a number because the literal contains zero bytes, at which a
        // string copy would stop.
        std::memcpy(other.data(), "CcnK\0\0\0\0FBCh\0\0\0\x02\0\0\0\x01", 20);
        VSTPluginSaveFiles[0] = Dir.Write("other.fxb", other);
        VSTPluginSaveFiles[1] = Dir.Write("short.fxb", std::string("x"));
        ASSERT_TRUE(form.SaveSettings());
    }
    Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    // Start() is not used here: it waits for an instrument too, and as this test loads none it
    // would run to its full 60 seconds.
    auto form = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
    form->show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // One message is expected for each of the two files, so the wait ends with the second box.
    while (Services.Boxes.size() < 2 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_NE(VSTInfo[1].dspHandle, 0u);
    VSTPluginSaveFiles[1] = Dir.File("missing.fxb");
    // Called directly with index 1, which is plug-in 2. The missing file brings the third message,
    // with the same text as the short file.
    form->LoadVSTSettingsTimersTimer(1);
    std::vector<std::string> texts;
    for (const auto& box : Services.Boxes) texts.push_back(box.Text);
    // The two slots have timers of their own, so the test does not rely on which message came
    // first.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Cannot load VST Plugin 2 settings!",
                                               "Cannot load VST Plugin 2 settings!",
                                               "The settings file other.fxb is not for VST Plugin 1 !"}));
}

} // namespace
