// Debian's plug-in editors inside the effect windows on a virtual X display (run by
// dialogs_editors_xcb; elsewhere they skip): the sizing rule, re-embedding, Stop taking the editor
// out, and the window's colour as the X server shows the editor's pixel.
#include "VstWindowsFixture.h"

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/bass_vst/VstPlugins.h"
#include "ui_VSTForm.h"

namespace {

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// The ids of the child windows of a window, as xwininfo lists them.
std::vector<std::string> Children(WId window) {
    std::string text = Shell("xwininfo -children -id " + std::to_string(window) + " 2>/dev/null");
    std::vector<std::string> ids;
    for (size_t at = text.find("\n     0x"); at != std::string::npos; at = text.find("\n     0x", at + 1))
        ids.push_back(text.substr(at + 6, text.find(' ', at + 6) - at - 6));
    return ids;
}

// The pixel (3, 3) of a window as ImageMagick's import reads it from the server.
uint32_t ImportPixel(const std::string& window) {
    if (window.empty()) return 0xFFFFFFFF; // import would wait for a click
    std::string text = Shell("import -window " + window + " -crop 1x1+3+3 -depth 8 txt:- 2>/dev/null");
    size_t at = text.rfind('#');
    return at == std::string::npos ? 0xFFFFFFFF : uint32_t(std::stoul(text.substr(at + 1, 6), nullptr, 16));
}

class VstEditorsXcb : public VstWindows {
protected:
    void SetUp() override {
        EnsureApplication();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
        // OpenGL editors load Mesa's software driver for each context and unload it after.
        KeepMapped("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
        VstWindows::SetUp();
    }
    // Lets the editors draw and the server answer.
    static void Settle(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_F(VstEditorsXcb, EditorsEmbedBySizeReembedAndLeaveWithStop) {
    int slot = 0;
    for (const std::string& plugin : {MVerb, DragonflyRoom}) {
        SCOPED_TRACE(plugin);
        if (!std::filesystem::exists(plugin)) continue;
        KeepMapped(plugin);
        TfrmVST* w = OpenEffectWindow(slot);
        ASSERT_NE(w, nullptr);
        w->show();
        w->ui->PluginEdit->setText(QString::fromStdString(plugin));
        w->Button2Click();
        const BASS_VST_INFO& info = VSTInfo[size_t(slot)];
        ASSERT_NE(info.hasEditor, 0u);
        const int width = int(info.editorWidth), height = int(info.editorHeight);
        EXPECT_EQ(w->Panel2Width(), width);
        EXPECT_EQ(w->Panel2Height(), height);
        EXPECT_EQ(w->width(), std::max(w->View.LeastWidth, width));
        EXPECT_EQ(w->height(), 76 + 1 + height);
        EXPECT_EQ(w->View.Panel2->x(), (w->width() - width) / 2);
        std::vector<std::string> editor = Children(w->View.Panel2->winId());
        ASSERT_EQ(editor.size(), 1u);

        // The window's colour is the editor's pixel as the server shows it.
        Settle(1500);
        w->View.TakeEditorColor();
        EXPECT_EQ(VSTWindowColors[size_t(slot)], ImportPixel(editor[0]));

        // Closed and opened again: the editor is back in the new window's panel.
        w->close();
        DeleteLater();
        w = OpenEffectWindow(slot);
        ASSERT_NE(w, nullptr);
        w->show();
        Settle(200);
        EXPECT_EQ(Children(w->View.Panel2->winId()).size(), 1u);
        EXPECT_EQ(w->Panel2Width(), width);

        // Stop closes the editor before the panel gets its new window.
        const WId old = w->View.Panel2->winId();
        w->Button3Click();
        Settle(200);
        EXPECT_NE(w->View.Panel2->winId(), old);
        EXPECT_TRUE(Children(w->View.Panel2->winId()).empty());
        EXPECT_EQ(Shell("xwininfo -id " + editor[0] + " 2>&1").find("Map State"), std::string::npos);
        EXPECT_EQ(w->width(), w->View.LeastWidth);
        EXPECT_EQ(w->height(), 300);
        ++slot;
    }
}

} // namespace
