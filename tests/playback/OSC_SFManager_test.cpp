/*
 * Checks the sound bank manager against a scripted library that is loaded with dlopen and logs the
 * calls it receives as strings. A test sets result codes or data in the script, calls the manager,
 * then compares its answer, its error text and the logged calls with what is expected. The fixture
 * holds its own handle to the library, sets the library path before the manager is opened, and
 * destroys the manager before giving the handle back.
 */
#include "playback/OSC_SFManager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/playback/sfman/SFManStandIn.h"

namespace {

using Calls = std::vector<std::string>;

// The stand-in stays loaded by the fixture, so its script outlives the manager's own loads.
struct SFManager : ::testing::Test {
    void* Library = nullptr;
    // Points into the loaded library, so it is valid only until the dlclose in TearDown.
    TSFManStandIn* Script = nullptr;
    std::unique_ptr<TOSC_SFManager> Manager;

    void SetUp() override {
        Library = dlopen(SFMAN_STANDIN, RTLD_NOW);
        ASSERT_NE(Library, nullptr) << dlerror();
        auto script = reinterpret_cast<TSFManStandIn* (*)()>(dlsym(Library, "SFManStandIn"));
        ASSERT_NE(script, nullptr);
        Script = script();
        *Script = TSFManStandIn{};
        Script->Devices = {"AWE Synth", "Live Synth"};
        SetSFManLibraryPath(SFMAN_STANDIN);
        Manager = std::make_unique<TOSC_SFManager>();
    }
    void TearDown() override {
        // Goes first because the destructor still calls into the library to close an open device.
        Manager.reset();
        SetSFManLibraryPath("");
        // TearDown also runs after a failed assertion in SetUp, when the handle may still be null.
        if (Library) dlclose(Library);
    }
    // Opens the manager and device 0, then forgets the calls so far.
    void OpenDevice0() {
        ASSERT_EQ(Manager->Open(), 0);
        ASSERT_EQ(Manager->OpenDevice(0), 0);
        Script->Calls.clear();
    }
};

} // namespace

TEST(SFManagerLibrary, TheProductLooksOnlyInTheProgramFolderAndFindsNothing) {
    std::string path = SFManLibraryPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_TRUE(path.ends_with("/libsfman32.so"));
    TOSC_SFManager manager;
    EXPECT_EQ(manager.Open(), 1);
    EXPECT_EQ(manager.GetDeviceCount(), 0);
    EXPECT_EQ(manager.GetErrorText(), "Load Dll Failed");
    std::string name;
    // True means failure here, as with LoadBank and GetDeviceNames; the name is still filled with
    // a placeholder.
    EXPECT_TRUE(manager.GetPresetName(0, 0, name));
    EXPECT_EQ(name, "---");
    EXPECT_EQ(manager.OpenDevice(0), 502);
    EXPECT_TRUE(manager.LoadBank(1, "/x.sf2"));
    EXPECT_EQ(manager.ClearBank(1), 1);
}

TEST_F(SFManager, OpenAsksForTheTablesAndAnswersItsCodes) {
    EXPECT_EQ(Manager->Open(), 0);
    EXPECT_EQ(Script->Calls, (Calls{"table 65537", "table 393216"}));

    Script->Calls.clear();
    Manager->RequestSecondTable = true;
    Script->ExtendedTableResult = 404; // ignored
    EXPECT_EQ(Manager->Open(), 0);
    EXPECT_EQ(Script->Calls, (Calls{"table 65537", "table 327680", "table 393216"}));

    Script->MainTableResult = 404;
    // Open tells its failures apart: 1 when the library does not load, 500 when its entry pointer
    // is null, 501 when the main table is refused.
    EXPECT_EQ(Manager->Open(), 501);
    EXPECT_EQ(Manager->GetDeviceCount(), 0); // nothing is usable

    // The symbol is a variable holding a function pointer, so dlsym yields the address of that
    // variable. Nulling it leaves a library that loads but has no entry function; the saved
    // pointer is put back afterwards.
    auto* entry = static_cast<TSFManQuery*>(dlsym(Library, "SFManager"));
    TSFManQuery query = *entry;
    *entry = nullptr;
    EXPECT_EQ(Manager->Open(), 500);
    *entry = query;

    // A bare name would go through the library search path: never tried.
    SetSFManLibraryPath("libsfman32.so");
    EXPECT_EQ(Manager->Open(), 1);
    SetSFManLibraryPath("/nonexistent/libsfman32.so");
    EXPECT_EQ(Manager->Open(), 1);
}

TEST_F(SFManager, DeviceNamesWithAndWithoutIndexStopAtAFailedDevice) {
    ASSERT_EQ(Manager->Open(), 0);
    EXPECT_EQ(Manager->GetDeviceCount(), 2);
    std::vector<std::string> names = {"stale"};
    EXPECT_FALSE(Manager->GetDeviceNames(names, true));
    // The old content of the list is replaced, not appended to.
    EXPECT_EQ(names, (Calls{"0 AWE Synth", "1 Live Synth"}));
    EXPECT_FALSE(Manager->GetDeviceNames(names, false));
    EXPECT_EQ(names, (Calls{"AWE Synth", "Live Synth"}));

    Script->Devices[0] = std::string(60, 'N'); // longer than the record's name field
    // Device 1 now fails, so the list ends after device 0, whose 60 characters come back as 39.
    Script->CapsResults[1] = 113;
    EXPECT_TRUE(Manager->GetDeviceNames(names, false));
    EXPECT_EQ(names, Calls{std::string(39, 'N')});
    EXPECT_EQ(Manager->GetErrorText(), "Device Invalid");
}

TEST_F(SFManager, OpenDeviceChecksTheIndexFirstAndMarksOnlyAnOpenThatWorked) {
    ASSERT_EQ(Manager->Open(), 0);
    ASSERT_EQ(Manager->OpenDevice(0), 0);
    EXPECT_EQ(Script->Calls.back(), "xopen 0");
    Script->Calls.clear();

    // A bad index is refused before anything is called, so device 0 stays open.
    EXPECT_EQ(Manager->OpenDevice(2), 502);
    EXPECT_EQ(Manager->OpenDevice(-1), 502);
    EXPECT_TRUE(Script->Calls.empty());
    EXPECT_TRUE(Manager->DeviceOpen());
    EXPECT_EQ(Manager->Device(), 0);

    ASSERT_EQ(Manager->OpenDevice(1), 0);
    EXPECT_EQ(Script->Calls, (Calls{"close 0", "open 1", "xopen 1"}));
    Script->Calls.clear();

    // Device 1 is closed before device 0 is tried, so a refused open leaves no device open. The
    // caller gets 1, while code 202 shows only in the error text.
    Script->OpenResults[0] = 202;
    EXPECT_EQ(Manager->OpenDevice(0), 1);
    EXPECT_FALSE(Manager->DeviceOpen());
    EXPECT_EQ(Manager->Device(), -1);
    EXPECT_EQ(Manager->GetErrorText(), "Device Busy");
    EXPECT_EQ(Script->Calls, (Calls{"close 1", "open 0"}));
}

TEST_F(SFManager, BankZeroThroughTheExtendedTableUnloadsTheFirstFileBeforeTheSecond) {
    OpenDevice0();
    EXPECT_FALSE(Manager->LoadBank(0, "/songs/a.sf2"));
    EXPECT_FALSE(Manager->LoadBank(0, "/songs/b.sf2"));
    // The number after the arrow is the handle of the loaded file. The second load first unloads
    // handle 100, then receives 101, which the later clear passes back.
    EXPECT_EQ(Script->Calls, (Calls{"xload 20480 0 /songs/a.sf2 -> 100", "xunload 20480 100",
                                    "xload 20480 0 /songs/b.sf2 -> 101"}));

    Script->Calls.clear();
    EXPECT_EQ(Manager->ClearBank(0), 0);
    EXPECT_EQ(Manager->ClearBank(0), 1); // nothing left to unload
    EXPECT_EQ(Script->Calls, (Calls{"xunload 20480 101"}));

    Script->ExtendedLoadResult = 108;
    EXPECT_TRUE(Manager->LoadBank(0, "/songs/c.sf2"));
    EXPECT_TRUE(Manager->HasError());
    EXPECT_EQ(Manager->GetErrorText(), "Format Invalid");
    // The failed load left no handle behind, so there is nothing to clear.
    EXPECT_EQ(Manager->ClearBank(0), 1);
}

TEST_F(SFManager, OtherBanksLoadThroughThePathBufferAndLongPathsAreRefused) {
    // Must come before Open, which is where the tables are requested. Without the extended table
    // bank 0 takes the ordinary load call too.
    Manager->RequestExtendedTable = false;
    OpenDevice0();
    const std::string utf8 = "/home/\xc3\xa9l\xc3\xa8ve/Bank \xe2\x99\xab.sf2";
    const std::string longest = "/" + std::string(258, 'p'); // 259 bytes and the terminator
    EXPECT_FALSE(Manager->LoadBank(3, utf8));
    EXPECT_FALSE(Manager->LoadBank(0, longest));
    EXPECT_EQ(Script->Calls, (Calls{"load 0 3 " + utf8, "load 0 0 " + longest}));

    Script->Calls.clear();
    // One more byte makes 260, which leaves no room for the terminator, so the path is refused
    // before the library is called.
    EXPECT_TRUE(Manager->LoadBank(3, longest + "p"));
    EXPECT_EQ(Manager->GetErrorText(), "Pathname Invalid");
    // The explicit length of 9 keeps the embedded null: 6 bytes, the null, then 2 more. Passed on
    // as a C string, the path would silently end at /a.sf2.
    EXPECT_TRUE(Manager->LoadBank(3, std::string("/a.sf2\0/b", 9)));
    EXPECT_EQ(Manager->GetErrorText(), "Pathname Invalid");
    EXPECT_TRUE(Script->Calls.empty());

    Script->LoadResult = 205;
    EXPECT_TRUE(Manager->LoadBank(3, utf8));
    EXPECT_EQ(Manager->GetErrorText(), "Sound Memory Insufficient");
}

TEST_F(SFManager, ClearBankRepeatsWhileTheBankAnswersButNotWithoutEnd) {
    OpenDevice0();
    struct Case {
        // Replies to the successive queries that follow each clear.
        std::vector<uint16_t> Answers;
        int Clears;
        int Result;
    };
    // Clearing goes on while the query answers the bank's own number. With 3, 3, 5 the first two
    // answers each cause another clear and 5 ends it, making three. A bank that keeps answering 3
    // is given up after 128 clears with result 1.
    const Case cases[] = {
        {{3, 3, 5}, 3, 0},
        {{3, 0xFFFF}, 2, 0},
        {{}, 1, 0},
        {std::vector<uint16_t>(500, 3), 128, 1}, // a bank that cannot be emptied
    };
    for (const auto& c : cases) {
        Script->Calls.clear();
        Script->BankAnswers = c.Answers;
        EXPECT_EQ(Manager->ClearBank(3), c.Result);
        int clears = 0;
        for (const auto& call : Script->Calls) {
            if (call == "clear 0 3")
                ++clears;
            else
                EXPECT_EQ(call, "query 0 3");
        }
        EXPECT_EQ(clears, c.Clears);
    }
    EXPECT_EQ(Manager->GetErrorText(), "Access Not Permitted");

    Script->ClearResult = 106;
    EXPECT_EQ(Manager->ClearBank(3), 1);
    EXPECT_EQ(Manager->GetErrorText(), "Bank Index Invalid");
}

TEST_F(SFManager, PresetNamesFallBackToDashes) {
    OpenDevice0();
    Script->Presets[{1, 5}] = "Grand Piano";
    std::string name;
    EXPECT_FALSE(Manager->GetPresetName(1, 5, name));
    EXPECT_EQ(name, "Grand Piano");
    // The call succeeds but there is no name for preset 6, so dashes replace the earlier text
    // without an error.
    EXPECT_FALSE(Manager->GetPresetName(1, 6, name));
    EXPECT_EQ(name, "---");
    Script->PresetResult = 109;
    EXPECT_TRUE(Manager->GetPresetName(1, 5, name));
    EXPECT_EQ(name, "---");
    EXPECT_EQ(Script->Calls.back(), "preset 0 1 5");
}

TEST_F(SFManager, DestroyClosesTheOpenDevice) {
    OpenDevice0();
    Manager.reset();
    // The log can still be read after the manager is gone because the fixture keeps the library
    // loaded.
    EXPECT_EQ(Script->Calls, Calls{"close 0"});
}

TEST(SFManagerErrors, TextOfEveryCode) {
    // Samples the ends of the code ranges as well as numbers between them that have no text of
    // their own.
    const std::pair<SFMANRESULT, const char*> cases[] = {
        {0, ""},
        {105, "Synth Invalid"},
        {110, "Unknown Error"},
        {117, "Last Invalid"},
        {201, "Dll Busy"},
        {206, "Last Contention"},
        {401, "Load Dll Failed"},
        {405, "Last API"},
        {502, "Unknown Error"},
        {901, "Undefined Error"},
        {0x100000069, "Unknown Error"}, // 105 in the low 32 bits is still another code
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(SFManErrorText(code), text) << code;
}
