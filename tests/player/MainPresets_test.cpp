// The settings store's switch, the reset to defaults, the configuration presets with their
// restart and the autostart entry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ConfigPresets.h"
#include "core/SettingsStore.h"
#include "dialogs/SysExSettings.h"
#include "platform/windows/Registry.h"
#include "player/MainForm.h"
#include "player/MessageHub.h"
#include "player/ui_MainForm.h"
#include "sequence/MemIniFile.h"
#include "tests/ScopedValue.h"
#include "tests/player/FormTest.h"
#include "tests/player/ProgramForm.h"

namespace {

// A missing or unreadable file comes back as an empty string, so a search in it fails the
// expectation and doesn't throw.
std::string ReadFile(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixture reads and writes the settings store through a fresh TRegistry for each call, so a
// test sees what the store holds at that moment, even while a form is still alive.
struct TPresetTest : TFormTest {
    TPresetTest() { std::filesystem::create_directories(Dir.Path / "Preset"); }
    // Gives -1 both when the key is absent and when the value is. A stored -1 would look the same,
    // so tests should not store that number.
    int32_t Stored(const char* name) {
        TRegistry reg(Services.RegistryStore());
        return reg.OpenKey(SettingsRegistryKey, false) && reg.ValueExists(name) ? reg.ReadInteger(name) : -1;
    }
    // Returns void because ASSERT_TRUE needs it. A failed open leaves this helper alone: the
    // failure is recorded, but the calling test runs on.
    void Store(const char* name, int32_t value) {
        TRegistry reg(Services.RegistryStore());
        ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
        reg.WriteInteger(name, value);
    }
    bool KeyExists(const std::string& key) {
        TRegistry reg(Services.RegistryStore());
        return reg.KeyExists(key);
    }
};

} // namespace

// The three characters before the extension must all be digits, and the extension matches in
// either case. "x+12.ini", "x$12.ini", "x 12.ini" and "x-12.ini" each put a character there that a
// lenient number parser could take as a sign, a hex prefix or a blank; "03.ini" has one digit too
// few.
TEST(PresetFiles, TheNumberIsExactlyThreeDigitsBeforeIni) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"Live_003.ini", 3},
        {"003.ini", 3},
        {"Band 120.INI", 120},
        {"03.ini", std::nullopt},
        {".ini", std::nullopt},
        {"abc.ini", std::nullopt},
        {"x+12.ini", std::nullopt},
        {"x$12.ini", std::nullopt},
        {"x 12.ini", std::nullopt},
        {"x-12.ini", std::nullopt},
        {"x001.ini.bak", std::nullopt},
        {"x001.txt", std::nullopt},
    };
    for (const auto& [name, number] : cases) EXPECT_EQ(PresetFileNumber(name), number) << name;
}

// Two files carry the number 1, so the result depends on the listing. No file for a number and no
// folder at all both give an empty path.
TEST(PresetFiles, TheFirstListedMatchWins) {
    TempFolder dir;
    for (const char* name : {"a001.ini", "b001.ini", "c002.ini", "one.ini"}) dir.Write(name, std::string());
    std::string first;
    // The order of a directory listing is unspecified, so the test finds out for itself which of
    // the two comes first and does not assume "a001.ini".
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path)) {
        const std::string name = entry.path().filename().string();
        if (name == "a001.ini" || name == "b001.ini") {
            first = entry.path().string();
            break;
        }
    }
    EXPECT_EQ(FindPresetFile(dir.Path.string(), 1), first);
    EXPECT_EQ(FindPresetFile(dir.Path.string(), 2), (dir.Path / "c002.ini").string());
    EXPECT_EQ(FindPresetFile(dir.Path.string(), 3), "");
    EXPECT_EQ(FindPresetFile((dir.Path / "missing").string(), 1), "");
}

TEST_F(TPresetTest, APresetRestartsThePlayerInTheStateItWasIn) {
    Dir.Write("Preset/Live_003.ini", std::string("[Settings]\nPlaylistPause=4\n"));
    enum TState { Normal, Minimised, Tray };
    const struct {
        TState State;
        std::vector<std::string> Args;
    } cases[] = {{Normal, {}}, {Minimised, {"/minimized"}}, {Tray, {"/tray"}}};
    for (const auto& c : cases) {
        // Services outlives each round. The recorded starts are cleared and the pause goes back to
        // 1, or the 4 left by the round before would satisfy the checks below.
        Services.DetachedStarts.clear();
        Store("PlaylistPause", 1);
        // The counter runs on through all rounds, so the checks compare against its value at the
        // start of this one.
        const int removals = Services.TrayRemovals;
        std::optional<int> exitCode;
        {
            TProgramForm program(Services);
            TOrvanelfmMain& form = program.Form;
            // Recording the code in place of ending the process lets the test inspect the old
            // player after its restart. The variable is declared outside the block because the
            // lambda holds a reference to it while the form is destroyed.
            form.EndProcess = [&](int code) { exitCode = code; };
            form.show();
            if (c.State == Minimised) form.showMinimized();
            if (c.State == Tray) form.MinimizetoTray1Click();
            // The low byte of 0x0403 is 3, which selects Live_003.ini. Taken whole, the value
            // would be 1027, a number no file here has, and exitCode would stay empty.
            form.Hub->RemoteCommand(66, 0x0403);
            EXPECT_EQ(exitCode, 0);
            ASSERT_EQ(Services.DetachedStarts.size(), 1u);
            EXPECT_EQ(Services.DetachedStarts[0].Program, ProgramFolder + "Orvanel");
            EXPECT_EQ(Services.DetachedStarts[0].Args, c.Args);
            EXPECT_EQ(Stored("PlaylistPause"), 4);
            // The windows beside it wrote their sections for the new player, and are still there.
            EXPECT_NE(Stored("TXTFormWidth"), -1);
            EXPECT_EQ(Stored("ScaleFormTop"), -1) << "the scale window was never shown: it has no place";
            EXPECT_EQ(TXTform, &program.Text);
            EXPECT_EQ(frmspect, &program.Spect);
            // The old player, ending, saves nothing over the preset and frees nothing twice.
            form.Settings.Pause1Tag = 2000;
            // The first removal belongs to the restart, the second to the form's destruction at
            // the end of the block.
            EXPECT_EQ(Services.TrayRemovals, removals + 1);
        }
        // The pause is held in milliseconds and stored in seconds: a save by the dying form would
        // have turned the 2000 set above into a 2 here.
        EXPECT_EQ(Stored("PlaylistPause"), 4);
        EXPECT_EQ(Services.TrayRemovals, removals + 2) << "the second shut-down only removes the icon";
    }
    // A number no file has does nothing; the hot key takes the same path.
    {
        TOrvanelfmMain form(Services, {});
        bool ended = false;
        form.EndProcess = [&](int) { ended = true; };
        Services.DetachedStarts.clear();
        form.ApplyConfigPreset(4, true, false);
        EXPECT_FALSE(ended);
        EXPECT_TRUE(Services.DetachedStarts.empty());
        form.SkipSettingsSave = true;
    }
}

TEST_F(TPresetTest, APresetRestartGoesOnPastAFailedWriteAndEndsSayingSoWhenTheRelaunchFails) {
    Dir.Write("Preset/Live_005.ini", std::string("[Settings]\nPlaylistPause=4\n"));
    {
        TOrvanelfmMain form(Services, {});
        std::optional<int> exitCode;
        form.EndProcess = [&](int code) { exitCode = code; };
        // The ini file is placed in a folder that does not exist, so the write fails for root too,
        // which a read-only folder would not ensure.
        form.UseIniFile = true;
        form.IniSaveFile = (Dir.Path / "missing" / "Orvanel.ini").string();
        form.ApplyConfigPreset(5, true, false);
        ASSERT_EQ(Services.Boxes.size(), 1u);
        EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
        EXPECT_EQ(Services.DetachedStarts.size(), 1u) << "started again on what the store holds";
        EXPECT_EQ(exitCode, 0);
    }
    // Its engine and ports already gone, a player that did not start again says so and ends,
    // with the preset in the store for the start by hand.
    Services.Boxes.clear();
    // The start is still requested but reported as failed. The exit code stays 0 even so, and the
    // message box is what tells the user.
    Services.DetachedStartAnswer = false;
    TProgramForm program(Services);
    std::optional<int> exitCode;
    program.Form.EndProcess = [&](int code) { exitCode = code; };
    program.Form.ApplyConfigPreset(5, true, false);
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_NE(Services.Boxes[0].Text.find("could not be started again"), std::string::npos);
    EXPECT_EQ(Stored("PlaylistPause"), 4);
}

TEST_F(TPresetTest, APresetAtStartKeepsTheStoresWindowPlaceAndPlaylist) {
    Dir.Write("Preset/Gig_007.ini",
              std::string("[Settings]\nPlaylistPause=3\nLeft=5\nTop=6\nLastListPos=9\n"));
    // The preset names these three keys with other values, 5, 6 and 9, so each check below shows
    // which side won.
    Store("Left", 77);
    Store("Top", 88);
    Store("LastListPos", 2);
    {
        TOrvanelfmMain form(Services, {"/preset", "263"}); // its low byte: 7
        // With saving at the end switched off, the values checked below can only have been written
        // while the form was being constructed.
        form.SkipSettingsSave = true;
    }
    EXPECT_EQ(Stored("PlaylistPause"), 3);
    EXPECT_EQ(Stored("Left"), 77);
    EXPECT_EQ(Stored("Top"), 88);
    EXPECT_EQ(Stored("LastListPos"), 2);
}

TEST_F(TPresetTest, APresetAtStartBesideAnUnreadableIniIsSaidOnceAndTakenIntoTheSessionsFile) {
    const std::string ini = ProgramFolder + "Orvanel.ini";
    { std::ofstream(ini) << "[Settings]\nPlaylistPause=1\n"; }
    // Here truncate makes the file longer: it is filled up with zero bytes to one byte over the
    // limit, so it exists and begins like a good ini file but is refused for its size.
    ASSERT_EQ(::truncate(ini.c_str(), MaxIniFileSize + 1), 0);
    const std::string before = ReadFile(ini);
    Dir.Write("Preset/Gig_004.ini",
              std::string("[Settings]\nPlaylistPause=3\n[CustomSysEx]\nSysExDelay=9\n"));
    // SysExDelay lives outside the form, so the 9 from the preset would outlast it and reach later
    // tests. The guard is declared before the form and therefore goes after it.
    TScopedValue delay(SysExDelay);
    {
        TOrvanelfmMain form(Services, {"/preset", "4"});
        form.SkipSettingsSave = true;
        form.show();
        // Lets work queued by showing the form run first, so a message raised late is counted too.
        QCoreApplication::processEvents();
        std::string said;
        for (const auto& box : Services.Boxes) said += box.Text + "\n";
        ASSERT_EQ(Services.Boxes.size(), 1u) << said;
        EXPECT_NE(Services.Boxes[0].Text.find(ini + " was not read"), std::string::npos)
            << Services.Boxes[0].Text;
        EXPECT_EQ(form.Settings.Pause1Tag, 3000);
        EXPECT_EQ(SysExDelay, 9);
    }
    // Compared inside EXPECT_TRUE so that a failure does not print both oversized files.
    EXPECT_TRUE(ReadFile(ini) == before);
    // The session's settings go to the file IniSaveFileName derives from the unreadable one, whose
    // own bytes must stay as they were.
    TMemIniFile saved(IniSaveFileName(ini));
    EXPECT_EQ(saved.ReadString("Settings", "PlaylistPause", ""), "3");
    EXPECT_EQ(saved.ReadString("CustomSysEx", "SysExDelay", ""), "9");
}

// A preset that names only some keys, at start and on a restart of a player whose engine runs:
// every key it does not name keeps the user's value, the engine switch and the keys with a
// default for a missing value among them.
TEST_F(TPresetTest, APresetKeepsTheUsersValueOfEveryKeyItDoesNotName) {
    Dir.Write("Preset/Part_009.ini", std::string("[Settings]\nPlaylistPause=3\n"));
    {
        // The engine on the no-sound device.
        TOrvanelfmMain first(Services, {});
        first.OutputDevice = 0;
        // Saved explicitly and asserted, because the later forms take the output device from the
        // store; a failed save would leave them on another one.
        ASSERT_TRUE(first.SaveSettings());
    }
    Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    // The same table fills the store and checks it, so a row added here is covered both at start
    // and on a restart.
    const std::pair<const char*, int32_t> kept[] = {
        {"UseBassMidi", 1}, {"Key Offset ChMap", 0x00F0}, {"BassVol", 40}, {"SysExBal", 100}, {"Sf3Vol", 70}};
    auto storeUsersValues = [&] {
        for (const auto& [name, value] : kept) Store(name, value);
        Store("PlaylistPause", 1);
    };
    auto expectKept = [&](const char* when) {
        for (const auto& [name, value] : kept) EXPECT_EQ(Stored(name), value) << when << ": " << name;
        EXPECT_EQ(Stored("PlaylistPause"), 3) << when;
    };

    storeUsersValues();
    {
        TOrvanelfmMain form(Services, {"/preset", "9"});
        EXPECT_NE(UseBassMidi.load(), 0) << "the engine starts as the user chose";
        form.SkipSettingsSave = true;
    }
    expectKept("at start");

    // Needed again: the first half left the pause at 3, and without the reset to 1 the second
    // check would pass even if the restart wrote nothing.
    storeUsersValues();
    TOrvanelfmMain form(Services, {});
    // A precondition: with no engine running, the restart below would not cover the case this half
    // is for.
    ASSERT_NE(UseBassMidi.load(), 0);
    std::optional<int> exitCode;
    form.EndProcess = [&](int code) { exitCode = code; };
    form.ApplyConfigPreset(9, true, false);
    EXPECT_EQ(exitCode, 0);
    expectKept("on a restart");
}

TEST_F(TPresetTest, TheStoreSwitchWritesTheNewStoreBeforeTheOldOneGoes) {
    const std::string ini = ProgramFolder + "Orvanel.ini";
    {
        TRegistry reg(Services.RegistryStore());
        // A second key beside the settings key shows that the switch deletes its own key and not
        // the parent with everything under it.
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\quillmont\\Other", true));
    }
    TOrvanelfmMain form(Services, {});
    // Changed in the form but not saved yet. Finding 4 in the ini file proves the switch writes
    // the live settings and does not copy the old store.
    form.Settings.Pause1Tag = 4000;
    form.ui->mnuINI->trigger();
    EXPECT_TRUE(form.ui->mnuINI->isChecked());
    EXPECT_NE(ReadFile(ini).find("PlaylistPause=4"), std::string::npos) << "written at the switch";
    EXPECT_FALSE(KeyExists(SettingsRegistryKey));
    EXPECT_TRUE(KeyExists("SOFTWARE\\quillmont")) << "the maker's other key stays";
    // Chosen again while chosen: the ini file stays.
    form.ui->mnuINI->trigger();
    EXPECT_TRUE(std::filesystem::exists(ini));

    // The way back works alike: the live 5000 must arrive in the registry as 5, and then the ini
    // file goes.
    form.Settings.Pause1Tag = 5000;
    form.ui->mnuReg->trigger();
    EXPECT_TRUE(form.ui->mnuReg->isChecked());
    EXPECT_EQ(Stored("PlaylistPause"), 5);
    EXPECT_FALSE(std::filesystem::exists(ini));
    EXPECT_TRUE(Services.Boxes.empty());
    form.SkipSettingsSave = true;
}

// Run unprivileged by "player_ini_switch_unprivileged": root writes into a read-only folder.
TEST_F(TPresetTest, TheIniFileIsRefusedInAReadOnlyFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere; player_ini_switch_unprivileged runs this";
    TOrvanelfmMain form(Services, {});
    form.Settings.Pause1Tag = 4000;
    // Choosing the registry writes the live 4000 there as 4, a known starting point. The 5000 set
    // next stays unsaved, so a refused switch that still touched the registry would show as 5, or
    // as -1 if it deleted the key.
    form.ui->mnuReg->trigger();
    ASSERT_EQ(Stored("PlaylistPause"), 4);
    form.Settings.Pause1Tag = 5000;
    chmod(Dir.Path.c_str(), 0555);
    form.ui->mnuINI->trigger();
    // Write permission returns before the first assertion, since a failing ASSERT leaves the test
    // at once and the folder could then not be cleaned up.
    chmod(Dir.Path.c_str(), 0755);
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(
        Services.Boxes[0].Text,
        "Error writing INI file. This problem is likely permission related.\r\nGive Users writing permission "
        "to Orvanel's folder or run Orvanel as Administrator.");
    EXPECT_TRUE(form.ui->mnuReg->isChecked());
    EXPECT_EQ(Stored("PlaylistPause"), 4) << "the registry untouched";
    EXPECT_FALSE(std::filesystem::exists(ProgramFolder + "Orvanel.ini"));
    form.SkipSettingsSave = true;
}

TEST_F(TPresetTest, ResetToDefaultsDeletesBothStoresAndStartsAgain) {
    // Both stores are filled, whichever the form uses, because the reset has to clear the two of
    // them.
    Store("PlaylistPause", 4);
    Dir.Write("Orvanel.ini", std::string("[Settings]\nPlaylistPause=3\n"));
    TOrvanelfmMain form(Services, {});
    // The refused question comes first: after Cancel the file must remain and nothing may be
    // started, so that the deletions further down are due to the Yes alone.
    Services.Answers = {TBoxAnswer::Cancel};
    form.ui->mnuResettoDefaults1->trigger();
    EXPECT_TRUE(std::filesystem::exists(ProgramFolder + "Orvanel.ini"));
    EXPECT_TRUE(Services.DetachedStarts.empty());
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "Are you sure?\r\nAll settings will be deleted and Orvanel will restart.");

    Services.Answers = {TBoxAnswer::Yes};
    form.ui->mnuResettoDefaults1->trigger();
    EXPECT_FALSE(std::filesystem::exists(ProgramFolder + "Orvanel.ini"));
    EXPECT_FALSE(KeyExists(SettingsRegistryKey));
    ASSERT_EQ(Services.DetachedStarts.size(), 1u);
    // Unlike a preset's restart, this one passes no window state on.
    EXPECT_TRUE(Services.DetachedStarts[0].Args.empty());
    EXPECT_TRUE(form.SkipSettingsSave) << "the old player saves nothing on its way out";
}

TEST_F(TPresetTest, AutostartIsAnXdgEntryAndTheCheckShowsWhatIsThere) {
    const std::string config = (Dir.Path / "config").string();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned. From
    // then on the pointer serves just to tell a variable that was unset from one that was empty.
    const std::string kept = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string entry = config + "/autostart/orvanel.desktop";
    {
        TOrvanelfmMain form(Services, {});
        EXPECT_FALSE(form.ui->StartwithWindows1->isChecked());
        form.ui->StartwithWindows1->trigger();
        EXPECT_TRUE(form.ui->StartwithWindows1->isChecked());
        EXPECT_NE(ReadFile(entry).find("Exec=\"" + ProgramFolder + "Orvanel\" /tray\n"), std::string::npos);
        // The validator is an optional tool, so its verdict counts only on machines that have it.
        if (system("command -v desktop-file-validate >/dev/null") == 0) {
            EXPECT_EQ(system(("desktop-file-validate '" + entry + "'").c_str()), 0);
        }
        form.SkipSettingsSave = true;
    }
    {
        TOrvanelfmMain form(Services, {});
        EXPECT_TRUE(form.ui->StartwithWindows1->isChecked()) << "a later start finds the entry";
        form.ui->StartwithWindows1->trigger();
        EXPECT_FALSE(std::filesystem::exists(entry));
        EXPECT_FALSE(form.ui->StartwithWindows1->isChecked());
        // Where the entry cannot be written the check stays off, and the user is told.
        std::filesystem::remove_all(config + "/autostart");
        // A plain file where the folder belongs makes creating the entry fail for root as well,
        // with no change of permissions.
        Dir.Write("config/autostart", std::string("a file in the folder's place"));
        form.ui->StartwithWindows1->trigger();
        EXPECT_FALSE(form.ui->StartwithWindows1->isChecked());
        EXPECT_EQ(Services.Boxes.size(), 1u);
        form.SkipSettingsSave = true;
    }
    // Reached on failures too, because the checks above are EXPECTs. An ASSERT added there could
    // leave the changed variable to later tests.
    if (old)
        setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(AutostartEntry, ExecQuotesWhatTheFormatAsks) {
    EXPECT_NE(AutostartEntryText("/opt/My Player/Orvanel").find("Exec=\"/opt/My Player/Orvanel\" /tray\n"),
              std::string::npos);
    // Two layers of escaping add up. Inside the quotes, $ and " each take a backslash, and the
    // string rules of desktop files double that backslash, so /a$b"c%d becomes /a\\$b\\"c%%d in
    // the file. The percent sign is doubled because a single one would begin a field code.
    EXPECT_NE(AutostartEntryText("/a$b\"c%d").find("Exec=\"/a\\\\$b\\\\\"c%%d\" /tray\n"), std::string::npos);
}
