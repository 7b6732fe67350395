// The editor in our host under a virtual display: the module opens it inside a window of ours
// through libbass_vst's host, idles it and closes it. Run by editor_xvfb.sh, which starts Xvfb
// (and a window manager, when ORVANEL_TEST_WM names one).
#include "platform/bass_vst/VstHost.h"
#include "tests/ChildProcess.h"
#include "tests/plugin/PluginTestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <glib.h>
#include <gtest/gtest.h>
// Last: Xlib defines macros (None, Bool) that clash with names in the headers above.
#include <X11/Xatom.h>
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
    // The left and top of the frame a window manager has put around our window (0, 0 without).
    std::pair<int, int> FrameExtents() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::pair<int, int> extents{0, 0};
        if (XGetWindowProperty(Connection, Parent, XInternAtom(Connection, "_NET_FRAME_EXTENTS", False), 0, 4,
                               False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data != nullptr && count == 4 && format == 32) {
            const auto* values = reinterpret_cast<const long*>(data);
            extents = {int(values[0]), int(values[2])};
        }
        if (data != nullptr) XFree(data);
        return extents;
    }
    QPoint ParentOrigin() {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(Connection, Parent, DefaultRootWindow(Connection), 0, 0, &x, &y, &child);
        return {x, y};
    }
    // Moves our window (its frame, under a window manager) and waits until it is there.
    bool MoveParent(int x, int y) {
        XMoveWindow(Connection, Parent, x, y);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // Under a window manager: once it has framed our window, the frame where asked.
            const QPoint at = ParentOrigin();
            const auto [left, top] = FrameExtents();
            if (Framed ? (left != 0 || top != 0) && at == QPoint(x + left, y + top) : at == QPoint(x, y))
                return true;
            g_main_context_iteration(nullptr, FALSE);
        }
        return false;
    }
    Display* Connection = nullptr;
    Window Parent = 0;
    const bool Framed = std::getenv("ORVANEL_TEST_WM") != nullptr;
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

// The user clicks "Roskel/ROM Setup" (xdotool, a real pointer) in the editor in our window at
// three places on the screen. The dialog's frame, once a window manager has framed it, is whole
// on the screen, and 60 pixels above the editor where there is room for it.
TEST_F(EditorInOurHost, TheRomDialogIsWholeOnTheScreenAboveTheEditor) {
    if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    TempFolder folder;
    int error = -1;
    auto plugin = TVstPlugin::Open(InstallPlugin(folder.Path, "complete"), 44100, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_EQ(plugin->EmbedEditor(uintptr_t(Parent)), VstErrorNone);
    ASSERT_TRUE(WaitForChild(true));
    // The module's widgets live in this process's Qt.
    QPushButton* button = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* b = qobject_cast<QPushButton*>(w); b != nullptr && b->text() == "Roskel/ROM Setup")
            button = b;
    ASSERT_NE(button, nullptr);
    enum TRoom { OffsetKept, AtTheTop, InTheCorner };
    struct TCase {
        int X, Y;
        TRoom Room;
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // In the corner the editor's button is still on the screen, the dialog's place above it not.
    const int cornerY = screen.bottom() + 1 - 400 - FrameExtents().second;
    for (const TCase& c : {TCase{screen.left(), screen.top(), AtTheTop}, TCase{100, 150, OffsetKept},
                           TCase{650, cornerY, InTheCorner}}) {
        ASSERT_TRUE(MoveParent(c.X, c.Y)) << c.X << "," << c.Y;
        // The editor sits at our window's origin; where that is on the screen the display says.
        // The user clicks once the editor's Qt sees it there too.
        const QPoint origin = ParentOrigin();
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (button->window()->mapToGlobal(QPoint(0, 0)) != origin &&
               std::chrono::steady_clock::now() < settled)
            g_main_context_iteration(nullptr, FALSE);
        ASSERT_EQ(button->window()->mapToGlobal(QPoint(0, 0)), origin) << c.X << "," << c.Y;
        // Where the dialog's frame belongs, for a frame of its size.
        const auto expectedFor = [&](const QRect& frame) {
            return c.Room == OffsetKept ? origin - QPoint(0, 60)
                   : c.Room == AtTheTop
                       ? QPoint(origin.x(), screen.top())
                       : screen.bottomRight() - QPoint(frame.width() - 1, frame.height() - 1);
        };
        QRect frame;
        bool seen = false;
        QTimer watch;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (dialog == nullptr || !dialog->isVisible()) return;
            frame = dialog->frameGeometry();
            // Under a window manager the frame counts once it is known, and the dialog moves to
            // its place once it knows its frame: the place is seen once it has settled.
            const bool known = !Framed || frame.size() != dialog->size();
            if ((known && screen.contains(frame) && frame.topLeft() == expectedFor(frame)) ||
                std::chrono::steady_clock::now() > deadline) {
                seen = true;
                dialog->close();
            }
        });
        watch.start(20);
        const QPoint at = origin + button->mapTo(button->window(), button->rect().center());
        TChild click;
        ASSERT_TRUE(click.Start({"xdotool", "mousemove", "--sync", std::to_string(at.x()),
                                 std::to_string(at.y()), "click", "1"}));
        while (!seen && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5))
            g_main_context_iteration(nullptr, TRUE);
        ASSERT_TRUE(seen) << "no dialog at " << c.X << "," << c.Y;
        const std::string where = std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " " +
                                  std::to_string(frame.width()) + "x" + std::to_string(frame.height());
        EXPECT_TRUE(screen.contains(frame)) << where;
        EXPECT_EQ(frame.topLeft(), expectedFor(frame)) << where;
    }
    ASSERT_EQ(plugin->EmbedEditor(0), VstErrorNone);
}

} // namespace
