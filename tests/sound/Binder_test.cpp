// The binder against stand-in libraries: all or nothing, idempotent, unload order and calls.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "tests/TempFolder.h"

namespace {

std::string StandIn(const char* target, const char* file) {
    return std::string(STANDIN_DIR) + "/" + target + "/" + file;
}

// The function tables call X once per entry; this one keeps only the bound pointer and drops the
// result type and parameters. The lists are built anew on each call, so they show the bindings of
// that moment.
#define X(result, name, params) name.Get(),
std::vector<void*> BassVariables() {
    return {BASS_FUNCTIONS(X)};
}
std::vector<void*> BassMidiVariables() {
    return {BASSMIDI_FUNCTIONS(X)};
}
std::vector<void*> BassVstVariables() {
    return {BASS_VST_FUNCTIONS(X)};
}
#undef X

int CountNull(const std::vector<void*>& v) {
    int n = 0;
    for (void* p : v) n += p == nullptr;
    return n;
}

// The bindings are global, so each test ends by unloading all three libraries and leaves nothing
// bound for the next. Each test also gets its own folder and call log.
class Binder : public ::testing::Test {
protected:
    void SetUp() override {
        Log = Folder.File("calls.log");
        setenv("STANDIN_LOG", Log.c_str(), 1);
    }
    void TearDown() override {
        UnloadBassMidiLibrary();
        UnloadBassLibrary();
        UnloadBassVstLibrary();
        unsetenv("STANDIN_LOG");
    }
    // Joins the log's lines with a space after each, the last included. A log that was never
    // created reads as an empty string.
    std::string Calls() {
        std::ifstream f(Log);
        std::string all, line;
        while (std::getline(f, line)) all += line + " ";
        return all;
    }
    TempFolder Folder;
    std::string Log;
};

TEST_F(Binder, BindsEveryNameOfEachTable) {
    ASSERT_TRUE(LoadBassLibrary(StandIn("standin_bass", "libbass.so")));
    ASSERT_TRUE(LoadBassMidiLibrary(StandIn("standin_bassmidi", "libbassmidi.so")));
    ASSERT_TRUE(LoadBassVstLibrary(StandIn("standin_bass_vst", "libbass_vst.so")));
    // The sizes are fixed here so that an entry dropped from a table is noticed, which the null
    // counts alone would not show.
    EXPECT_EQ(BassVariables().size(), 36u);
    EXPECT_EQ(BassMidiVariables().size(), 19u);
    EXPECT_EQ(BassVstVariables().size(), 26u);
    EXPECT_EQ(CountNull(BassVariables()), 0);
    EXPECT_EQ(CountNull(BassMidiVariables()), 0);
    EXPECT_EQ(CountNull(BassVstVariables()), 0);
    EXPECT_NE(BassLibHandle, nullptr);
}

TEST_F(Binder, SecondLoadKeepsTheFirstModule) {
    ASSERT_TRUE(LoadBassLibrary(StandIn("standin_bass", "libbass.so")));
    void* first = BassLibHandle;
    auto bound = BassVariables();
    // No file exists at this path, so success can only mean that the loaded module was kept
    // without opening another.
    EXPECT_TRUE(LoadBassLibrary("/no/such/libbass.so"));
    EXPECT_EQ(BassLibHandle, first);
    EXPECT_EQ(BassVariables(), bound);
}

TEST_F(Binder, LibraryShortOfOneUnusedNameDoesNotBind) {
    // BASS_MIDI_FontPack is never called, and still required.
    EXPECT_FALSE(LoadBassMidiLibrary(StandIn("standin_bassmidi_short", "libbassmidi.so")));
    EXPECT_EQ(BassMidiLibHandle, nullptr);
    // All 19 are null, also those the short library does have: a failed load leaves no partial
    // binding.
    EXPECT_EQ(CountNull(BassMidiVariables()), 19);
    // A good library binds afterwards.
    EXPECT_TRUE(LoadBassMidiLibrary(StandIn("standin_bassmidi", "libbassmidi.so")));
}

TEST_F(Binder, MissingOrWrongFileFailsQuietly) {
    EXPECT_FALSE(LoadBassLibrary(Folder.File("libbass.so")));
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the load below tries it.
    std::ofstream(Folder.File("junk.so")) << "not a library";
    EXPECT_FALSE(LoadBassLibrary(Folder.File("junk.so")));
    // A library of another table lacks every name.
    EXPECT_FALSE(LoadBassLibrary(StandIn("standin_bassmidi", "libbassmidi.so")));
    EXPECT_EQ(BassLibHandle, nullptr);
    EXPECT_EQ(CountNull(BassVariables()), 36);
}

TEST_F(Binder, UnloadCallsWhatTheLibraryNeedsAndNullsEverything) {
    ASSERT_TRUE(LoadBassLibrary(StandIn("standin_bass", "libbass.so")));
    ASSERT_TRUE(LoadBassMidiLibrary(StandIn("standin_bassmidi", "libbassmidi.so")));
    ASSERT_TRUE(LoadBassVstLibrary(StandIn("standin_bass_vst", "libbass_vst.so")));
    EXPECT_TRUE(UnloadSoundLibraries());
    // The log has one call for BASS, then one for BASS_VST, and none for BASSMIDI.
    EXPECT_EQ(Calls(), "BASS_Free BASS_VST_CleanUpPlugins ");
    EXPECT_EQ(BassLibHandle, nullptr);
    EXPECT_EQ(BassMidiLibHandle, nullptr);
    EXPECT_EQ(BassVstLibHandle, nullptr);
    // 36 + 19 + 26 = 81, the full size of the three tables.
    EXPECT_EQ(CountNull(BassVariables()) + CountNull(BassMidiVariables()) + CountNull(BassVstVariables()),
              81);
}

TEST_F(Binder, UnloadWithoutLoadMakesNoCall) {
    EXPECT_FALSE(LoadBassLibrary(Folder.File("missing.so")));
    // Unloading counts as a success when nothing is loaded, even after a failed load.
    EXPECT_TRUE(UnloadBassLibrary());
    EXPECT_TRUE(UnloadBassMidiLibrary());
    EXPECT_TRUE(UnloadBassVstLibrary());
    EXPECT_EQ(Calls(), "");
}

} // namespace
