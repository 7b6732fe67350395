// Editors embedded into X11 windows of a private Xvfb server started for this test program.
#include "platform/bass_vst/VstHost.h"
#include "playback/Dynamic_Bassvst.h"
#include "tests/XvfbServer.h"
#include "tests/bass_vst/VstPlugins.h"
#include "tests/sound/SoundLibraries.h"

#include <chrono>
#include <cstdlib>
#include <glib.h>
#include <gtest/gtest.h>
// Last: Xlib defines macros (None, Bool) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

class VstEditor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const char* display = std::getenv("DISPLAY")) OuterDisplay = display;
        Server = new TXvfbServer({"-screen", "0", "1280x1024x24"});
        if (!Server->Name.empty()) ::setenv("DISPLAY", Server->Name.c_str(), 1);
        // OpenGL editors load Mesa's software driver for each context and unload it after.
        KeepMapped("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
        // It draws on the calling thread: no worker threads of its own that compete on a small
        // machine, or that LeakSanitizer must stop at the exit while they end.
        ::setenv("LP_NUM_THREADS", "0", 1);
    }
    static void TearDownTestSuite() {
        delete Server;
        if (OuterDisplay.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", OuterDisplay.c_str(), 1);
    }
    void SetUp() override {
        if (Server->Name.empty()) GTEST_SKIP() << "Xvfb cannot be started (package xvfb)";
        Connection = XOpenDisplay(Server->Name.c_str());
        ASSERT_NE(Connection, nullptr);
        Parent = XCreateSimpleWindow(Connection, DefaultRootWindow(Connection), 0, 0, 1000, 800, 0, 0, 0);
        XMapWindow(Connection, Parent);
        XSync(Connection, False);
    }
    void TearDown() override {
        if (Connection != nullptr) {
            XDestroyWindow(Connection, Parent);
            XCloseDisplay(Connection);
        }
    }

    unsigned Children() {
        XSync(Connection, False);
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(Connection, Parent, &root, &parent, &children, &count) == 0) return 0;
        if (children != nullptr) XFree(children);
        return count;
    }
    // Lets the editor idle source run until the parent has the wanted number of children (a plug-in
    // may create its window lazily); false when it never gets there.
    // A plug-in's toolkit may take tens of seconds to map its window on a loaded two-core machine.
    bool WaitForChildren(bool wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if ((Children() > 0) == wanted) return true;
            g_main_context_iteration(nullptr, TRUE); // blocks until the 25 ms idle timeout fires
        }
        return false;
    }

    static TXvfbServer* Server;
    static std::string OuterDisplay;
    Display* Connection = nullptr;
    Window Parent = 0;
};
TXvfbServer* VstEditor::Server = nullptr;
std::string VstEditor::OuterDisplay;

TEST_F(VstEditor, OurFixtureGetsTheWindowItsSizeIsReadAndItIdles) {
    const std::string path = FixturePath("effect");
    int error = -1;
    auto plugin = TVstPlugin::Open(path, 44100, error);
    ASSERT_NE(plugin, nullptr);
    TFixtureState* state = FixtureStateOf(path);
    ASSERT_EQ(plugin->EmbedEditor(Parent), VstErrorNone);
    EXPECT_TRUE(plugin->EditorOpen());
    EXPECT_EQ(state->EditorParent, uintptr_t(Parent));
    EXPECT_EQ(plugin->EditorWidth(), 200);
    EXPECT_EQ(plugin->EditorHeight(), 120);
    while (state->Idles == 0) g_main_context_iteration(nullptr, TRUE);
    // The plug-in resized itself from its idle call: the host records the size.
    EXPECT_EQ(state->SizeAnswer, 1);
    EXPECT_EQ(plugin->EditorWidth(), 320);
    EXPECT_EQ(plugin->EditorHeight(), 240);
    EXPECT_EQ(plugin->EmbedEditor(0), VstErrorNone);
    EXPECT_FALSE(plugin->EditorOpen());
    EXPECT_EQ(state->EditorParent, 0u);

    // Not a window of this display: refused, and the plug-in is not asked.
    for (uintptr_t id : {uintptr_t(Parent) + 0x1000, uintptr_t(0x7FFFFFFF), uintptr_t(0xFFFFFFFFFFFF)})
        EXPECT_EQ(plugin->EmbedEditor(id), VstErrorParam) << id;
    EXPECT_EQ(state->EditorParent, 0u);

    int synthError = -1;
    auto synth = TVstPlugin::Open(FixturePath("synth"), 44100, synthError);
    EXPECT_EQ(synth->EmbedEditor(Parent), VstErrorNotAvailable);
}

TEST_F(VstEditor, RealEditorsCreateTheirWindowInsideOurs) {
    for (const std::string& path : {DragonflyRoom, MVerb}) {
        SKIP_WITHOUT(path);
        KeepMapped(path);
        int error = -1;
        auto plugin = TVstPlugin::Open(path, 44100, error);
        ASSERT_NE(plugin, nullptr) << path;
        ASSERT_TRUE(plugin->HasEditor());
        EXPECT_GT(plugin->EditorWidth(), 0) << path; // known before opening, with a display
        ASSERT_EQ(plugin->EmbedEditor(Parent), VstErrorNone) << path;
        EXPECT_GT(plugin->EditorWidth(), 100) << path;
        EXPECT_GT(plugin->EditorHeight(), 50) << path;
        EXPECT_TRUE(WaitForChildren(true)) << path << ": no child window";
        // Moving to the same window again closes the first editor before opening anew.
        ASSERT_EQ(plugin->EmbedEditor(Parent), VstErrorNone) << path;
        EXPECT_EQ(plugin->EmbedEditor(0), VstErrorNone);
        EXPECT_TRUE(WaitForChildren(false)) << path << ": the editor's window stayed";
        // Closing the instance with its editor open closes the editor first.
        ASSERT_EQ(plugin->EmbedEditor(Parent), VstErrorNone);
        plugin.reset();
        EXPECT_TRUE(WaitForChildren(false)) << path;
    }
}

TEST_F(VstEditor, ThroughTheEntryPoints) {
    SKIP_WITHOUT(DragonflyRoom);
    KeepMapped(DragonflyRoom);
    ASSERT_TRUE(LoadBassLibrary(SoundLibFolder + "/libbass.so"));
    ASSERT_TRUE(LoadBassVstLibrary(SoundLibFolder + "/libbass_vst.so"));
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    // An effect loaded as a stream renders its silent inputs; its editor works all the same.
    DWORD vst = BASS_VST_ChannelCreate(44100, 2, DragonflyRoom.c_str(), BASS_STREAM_DECODE);
    ASSERT_NE(vst, 0u);
    EXPECT_FALSE(BASS_VST_EmbedEditor(vst, intptr_t(Parent) + 0x1000)); // not a window of this display
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    ASSERT_TRUE(BASS_VST_EmbedEditor(vst, intptr_t(Parent)));
    BASS_VST_INFO info;
    ASSERT_TRUE(BASS_VST_GetInfo(vst, &info));
    EXPECT_EQ(info.hasEditor, 1u);
    EXPECT_GT(info.editorWidth, 100u);
    EXPECT_GT(info.editorHeight, 50u);
    EXPECT_TRUE(BASS_VST_SetEditKnobMode(vst, 2));
    EXPECT_TRUE(WaitForChildren(true));
    // Freeing the instrument closes its editor first.
    ASSERT_TRUE(BASS_VST_ChannelFree(vst));
    EXPECT_TRUE(WaitForChildren(false));
    BASS_VST_CleanUpPlugins();
    BASS_Free();
}

} // namespace
