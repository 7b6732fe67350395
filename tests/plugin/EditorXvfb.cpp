// The editor in our host under a virtual display: the module opens it inside a window of ours
// through libbass_vst's host, idles it and closes it. Run by editor_xvfb.sh, which starts Xvfb.
#include "platform/bass_vst/VstHost.h"
#include "tests/plugin/PluginTestSupport.h"

#include <chrono>
#include <glib.h>
#include <gtest/gtest.h>
// Last: Xlib defines macros (None, Bool) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

class EditorInOurHost : public ::testing::Test {
protected:
    void SetUp() override {
        Connection = XOpenDisplay(nullptr);
        ASSERT_NE(Connection, nullptr) << "no display";
        Parent = XCreateSimpleWindow(Connection, DefaultRootWindow(Connection), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow(Connection, Parent);
        XSync(Connection, False);
    }
    void TearDown() override {
        if (Connection == nullptr) return;
        XDestroyWindow(Connection, Parent);
        XCloseDisplay(Connection);
    }
    // The size of the first mapped child of our window, or 0 x 0 while there is none.
    std::pair<int, int> MappedChild() {
        XSync(Connection, False);
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        std::pair<int, int> size{0, 0};
        if (XQueryTree(Connection, Parent, &root, &parent, &children, &count) == 0) return size;
        for (unsigned i = 0; i < count && size.first == 0; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(Connection, children[i], &a) != 0 && a.map_state == IsViewable)
                size = {a.width, a.height};
        }
        if (children != nullptr) XFree(children);
        return size;
    }
    // Lets the host's idle source run until the child is there (or gone).
    bool WaitForChild(bool wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if ((MappedChild().first > 0) == wanted) return true;
            g_main_context_iteration(nullptr, TRUE);
        }
        return false;
    }
    Display* Connection = nullptr;
    Window Parent = 0;
};

TEST_F(EditorInOurHost, OpensInOurWindowAtItsSizeIdlesAndCloses) {
    TempFolder folder;
    const std::string path = InstallPlugin(folder.Path, "complete");
    int error = -1;
    auto plugin = TVstPlugin::Open(path, 44100, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_TRUE(plugin->HasEditor());
    ASSERT_EQ(plugin->EmbedEditor(uintptr_t(Parent)), VstErrorNone);
    EXPECT_EQ(plugin->EditorWidth(), 453);
    EXPECT_EQ(plugin->EditorHeight(), 412);
    ASSERT_TRUE(WaitForChild(true));
    EXPECT_EQ(MappedChild(), (std::pair<int, int>{453, 412}));
    // Opened again in the same window: still one editor, still there.
    ASSERT_EQ(plugin->EmbedEditor(uintptr_t(Parent)), VstErrorNone);
    ASSERT_TRUE(WaitForChild(true));
    ASSERT_EQ(plugin->EmbedEditor(0), VstErrorNone);
    EXPECT_FALSE(plugin->EditorOpen());
    EXPECT_TRUE(WaitForChild(false));
}

} // namespace
