// The player's windows as a user works with them on a 1600 x 1000 screen, with no window manager
// and under fluxbox: the windows never shown keep no place and open beside the main window, its
// title stays within reach wherever it is dragged, "Midi Text" docks and follows the main window,
// and a plug-in's editor in the instrument window takes the keys typed into it while the window
// keeps its own.
#include <gtest/gtest.h>

#include <QColor>
#include <regex>
#include <utility>

#include "tests/journeys/Journey.h"

namespace {

using namespace std::chrono_literals;
using journey::Lines;
using journey::Output;
using journey::WaitUntil;

const QRect Desktop(0, 0, 1600, 1000);

// The window's place and size as the X server has them (its client area, without a frame).
QRect Geometry(const std::string& id) {
    const std::string text = Output({"xdotool", "getwindowgeometry", "--shell", id}, 10s);
    auto value = [&](const char* key) {
        const size_t at = text.find(key);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(key));
    };
    return QRect(value("X="), value("Y="), value("WIDTH="), value("HEIGHT="));
}

// The frame a window manager put around a window: left, right, top, bottom (0 without one).
std::array<int, 4> FrameExtents(const std::string& id) {
    const std::string text = Output({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}, 10s);
    std::array<int, 4> e{};
    const size_t at = text.find('=');
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at + 1, " %d, %d, %d, %d", &e[0], &e[1], &e[2], &e[3]);
    return e;
}

QRect Frame(const std::string& id) {
    const auto [left, right, top, bottom] = FrameExtents(id);
    return Geometry(id).adjusted(-left, -top, right, bottom);
}

// A drag with the left button, through a point halfway.
void Drag(QPoint from, QPoint to) {
    const QPoint half = (from + to) / 2;
    auto text = [](int v) { return std::to_string(v); };
    EXPECT_EQ(RunProgram({"xdotool", "mousemove", "--sync", text(from.x()), text(from.y()), "mousedown", "1",
                          "mousemove", text(half.x()), text(half.y()), "mousemove", text(to.x()),
                          text(to.y()), "mouseup", "1"}),
              0);
}

// The ids of the child windows of a window, as xwininfo lists them, in decimal as xdotool gives them.
std::vector<std::string> Children(const std::string& window) {
    std::vector<std::string> ids;
    const std::string text = Output({"xwininfo", "-children", "-id", window}, 10s);
    for (size_t at = text.find("\n     0x"); at != std::string::npos; at = text.find("\n     0x", at + 1))
        ids.push_back(
            std::to_string(std::stoul(text.substr(at + 6, text.find(' ', at + 6) - at - 6), nullptr, 16)));
    return ids;
}

// A plug-in's editor of the given size inside `window`: the window of that size in the panel that
// holds it, which has the same size.
std::string EditorOfSize(const std::string& window, QSize size) {
    for (const std::string& child : Children(window)) {
        if (Geometry(child).size() == size)
            for (const std::string& editor : Children(child))
                if (Geometry(editor).size() == size) return editor;
        if (std::string found = EditorOfSize(child, size); !found.empty()) return found;
    }
    return {};
}

class TWindowsJourney : public journey::TJourney {
protected:
    TWindowsJourney() { Screen = "1600x1000x24"; }
    void Configure(const std::filesystem::path&) override { WriteIni("[Settings]\n"); }
    // The main window's title on the screen now.
    QRect Title() { return Places.Title.translated(Geometry(Window).topLeft()); }
    // Ends the player as a log-off does and waits until it has stored its settings.
    void EndPlayer() {
        Player.Stop();
        ASSERT_TRUE(WaitForExit(60s)) << Log();
    }
    // A key of the ini file set to a value, where the player wrote it.
    void SetIniValue(const std::string& key, const std::string& value) {
        const std::string text =
            std::regex_replace(ReadIni(), std::regex("\n" + key + "=[^\n]*"), "\n" + key + "=" + value);
        WriteIni(text);
    }
};

class TWindowsJourneyUnderFluxbox : public TWindowsJourney {
protected:
    TWindowsJourneyUnderFluxbox() { WindowManager = true; }
    // The window manager puts the window's frame there.
    static void MoveWithWindowManager(const std::string& id, QPoint frame) {
        EXPECT_EQ(
            RunProgram({"xdotool", "windowmove", id, std::to_string(frame.x()), std::to_string(frame.y())}),
            0);
    }
    // The main window dragged by its title, through a point halfway: each move of the mouse waits
    // until the window has followed the one before, as a user's hand does on a busy machine, and
    // the button comes up where the window is. False when the window did not follow.
    bool DragMainWindowBy(QPoint step) {
        const QPoint from = Geometry(Window).topLeft(), grab = Title().center();
        auto text = [](int v) { return std::to_string(v); };
        EXPECT_EQ(
            RunProgram({"xdotool", "mousemove", "--sync", text(grab.x()), text(grab.y()), "mousedown", "1"}),
            0);
        bool followed = true;
        for (const QPoint part : {step / 2, step}) {
            const QPoint to = grab + part;
            EXPECT_EQ(RunProgram({"xdotool", "mousemove", "--sync", text(to.x()), text(to.y())}), 0);
            followed = followed && WaitUntil([&] { return Geometry(Window).topLeft() == from + part; }, 30s);
        }
        EXPECT_EQ(RunProgram({"xdotool", "mouseup", "1"}), 0);
        if (!followed)
            ADD_FAILURE() << "the main window is at " << Geometry(Window).x() << "," << Geometry(Window).y()
                          << ", dragged from " << from.x() << "," << from.y() << " by " << step.x() << ","
                          << step.y();
        return followed;
    }
};

} // namespace

TEST_F(TWindowsJourney, WindowsNeverShownStoreNoPlaceAndOpenBesideTheMainWindowLater) {
    ASSERT_TRUE(Launch()) << Log();
    EndPlayer();
    const std::string stored = ReadIni();
    for (const char* key :
         {"SpectFormLeft", "ScaleFormLeft", "TXTFormLeft", "VSTInstrumentLeft", "VSTPluginLeft1"})
        EXPECT_EQ(stored.find(key), std::string::npos) << key << " stored\n" << stored;

    for (const char* key : {"SpectFormVisible", "ScaleFormVisible", "TXTFormVisible"}) SetIniValue(key, "1");
    ASSERT_TRUE(Launch()) << Log();
    const QRect main = Geometry(Window);
    for (const char* name :
         {"click to toggle mode|^Midi Channels$", "^Scale Effect Settings", "^Midi Text"}) {
        const std::string id = WaitForWindow(name);
        ASSERT_FALSE(id.empty()) << name << " did not open\n" << Log();
        const QRect frame = Frame(id);
        EXPECT_TRUE(WaitUntil([&] { return !Frame(id).intersects(Geometry(Window)); }, 30s))
            << name << " at " << frame.x() << "," << frame.y() << " over the main window at " << main.x()
            << "," << main.y();
        EXPECT_TRUE(Desktop.contains(Frame(id))) << name;
    }
    // The plug-in windows, opened by their keys, open beside it too.
    Key({"shift+i", "shift+1"});
    for (const char* name : {"^VST Instrument$", "^Effect Slot 1$"}) {
        const std::string id = WaitForWindow(name);
        ASSERT_FALSE(id.empty()) << name << " did not open\n" << Log();
        EXPECT_TRUE(WaitUntil([&] { return !Frame(id).intersects(Geometry(Window)); }, 30s))
            << name << " at " << Frame(id).x() << "," << Frame(id).y() << " over the main window at "
            << main.x() << "," << main.y();
        EXPECT_TRUE(Desktop.contains(Frame(id))) << name;
    }
    // Ended with the windows open: each place is kept as its window would keep it when closed.
    EndPlayer();
    for (const char* key :
         {"SpectFormLeft", "ScaleFormLeft", "TXTFormLeft", "VSTInstrumentLeft", "VSTPluginLeft1"})
        EXPECT_NE(ReadIni().find(key), std::string::npos) << key << " not stored after the window showed";
}

TEST_F(TWindowsJourney, TheMainWindowsTitleStaysWithinReachWhereverItIsDragged) {
    ASSERT_TRUE(Launch()) << Log();
    ASSERT_FALSE(Places.Title.isEmpty());
    // Each drag takes the title by the corner farthest from where it goes, to the screen's corner;
    // the next takes it where it shows.
    struct TDrag {
        const char* Where;
        QPoint To;
    } drags[] = {{"top left", {0, 0}},
                 {"bottom right", {1599, 999}},
                 {"top right", {1599, 0}},
                 {"bottom left", {0, 999}}};
    for (const TDrag& d : drags) {
        SCOPED_TRACE(d.Where);
        const QRect shown = Title().intersected(Desktop);
        ASSERT_GE(shown.width(), 8);
        const QPoint grab(d.To.x() == 0 ? shown.right() - 2 : shown.left() + 2,
                          d.To.y() == 0 ? shown.bottom() - 2 : shown.top() + 2);
        const QRect before = Geometry(Window);
        Drag(grab, d.To);
        ASSERT_TRUE(WaitUntil([&] { return Geometry(Window).topLeft() != before.topLeft(); }, 30s));
        // Its whole height and at least 64 pixels of its width stay on the screen.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const QRect t = Title();
                return t.top() >= 0 && t.bottom() < Desktop.height() && t.right() >= 63 && t.left() <= 1536;
            },
            30s))
            << Title().x() << "," << Title().y() << " " << Title().width() << "x" << Title().height();
    }
    // Taken where it shows, it comes back to the middle.
    Drag(Title().intersected(Desktop).center(), {800, 400});
    EXPECT_TRUE(WaitUntil([&] { return Desktop.contains(Geometry(Window)); }, 30s));
}

TEST_F(TWindowsJourneyUnderFluxbox, MidiTextDraggedBesideTheMainWindowDocksAndFollowsIt) {
    // "Midi Text" apart from the main window, which stands in the middle.
    WriteIni("[Settings]\nLeft=700\nTop=250\n[TXTForm]\nTXTFormVisible=1\nTXTFormLeft=40\nTXTFormTop=80\n"
             "TXTFormWidth=365\nTXTFormHeight=600\n");
    ASSERT_TRUE(Launch()) << Log();
    const std::string text = WaitForWindow("^Midi Text");
    ASSERT_FALSE(text.empty()) << Log();
    ASSERT_TRUE(WaitUntil([&] { return FrameExtents(text)[2] > 0; }, 30s)) << "fluxbox framed no window";
    // The user puts it so that its right edge is 1 pixel from the main window (through the window
    // manager, as a drag by its title bar does).
    const QRect frame = Frame(text);
    const QRect main = Geometry(Window);
    MoveWithWindowManager(text, {main.left() - 1 - frame.width(), frame.top() + 40});
    ASSERT_TRUE(WaitUntil([&] { return Frame(text).right() + 1 == main.left() - 1; }, 30s))
        << "Midi Text's frame ends at " << Frame(text).right() + 1 << ", the main window starts at "
        << main.left();
    const int offset = main.top() - Frame(text).top();

    // The main window dragged by its title, twice: the text window follows it, flush at its left.
    for (const QPoint step : {QPoint(120, 60), QPoint(-80, 90)}) {
        ASSERT_TRUE(DragMainWindowBy(step));
        EXPECT_TRUE(WaitUntil(
            [&] {
                const QRect m = Geometry(Window), f = Frame(text);
                return f.right() + 1 == m.left() && m.top() - f.top() == offset;
            },
            30s))
            << "Midi Text at " << Frame(text).x() << "," << Frame(text).y() << ", main at "
            << Geometry(Window).x() << "," << Geometry(Window).y();
    }

    // Moved away by the user, it stays where it was put when the main window moves on.
    // (The window manager puts the frame a border's width or a title bar's height from the asked place.)
    const QPoint away = Frame(text).topLeft() - QPoint(200, 0);
    MoveWithWindowManager(text, away);
    ASSERT_TRUE(WaitUntil([&] { return std::abs(Frame(text).left() - away.x()) <= 4; }, 30s))
        << "Midi Text at " << Frame(text).x() << "," << Frame(text).y();
    QRect apart = Frame(text);
    WaitUntil([&] { return std::exchange(apart, Frame(text)) == apart; }, 5s);
    ASSERT_TRUE(DragMainWindowBy({0, 100}));
    EXPECT_EQ(Frame(text), apart);
}

namespace {

// RoskelVsti loaded at start into the instrument window, which shows its editor.
class TVstEditorJourney : public TWindowsJourney {
protected:
    void Configure(const std::filesystem::path&) override {
        WriteIni("[Settings]\nVSTInstrument=" + std::string(ROSKEL_VSTI) + "\nVSTiLoadatStartup=1\n");
    }
    // The test-channel box of the editor, as the user sees it.
    QImage ChannelBox(const std::string& editor) {
        const QImage editorPicture = Picture(editor);
        return editorPicture.isNull() ? QImage() : editorPicture.copy(231, 342, 26, 25);
    }
    // Stops once the picture stays the same across two looks (a caret blinks while it has the keys).
    QImage SteadyChannelBox(const std::string& editor) {
        QImage last = ChannelBox(editor), now;
        WaitUntil([&] {
            now = ChannelBox(editor);
            const bool same = now == last;
            last = now;
            return same && !now.isNull();
        });
        return now;
    }
    // Pixels of a rectangle of a picture that stand out from the colour at (2, 2).
    static int Readable(const QImage& picture, const QRect& area) {
        const int background = qGray(picture.pixel(2, 2));
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (std::abs(qGray(picture.pixel(x, y)) - background) > 100) ++count;
        return count;
    }
    void TypeIntoTheEditor() {
        ASSERT_TRUE(Launch()) << Log();
        const std::string window = WaitForWindow("^RoskelVsti");
        ASSERT_FALSE(window.empty()) << "no instrument window\n" << Log();
        std::string editor;
        ASSERT_TRUE(WaitUntil(
            [&] {
                return !(editor = EditorOfSize(window, {453, 412})).empty();
            },
            60s))
            << "no editor in the window\n"
            << Log();

        // The window has taken the editor's colour; its own texts still show on it.
        ASSERT_TRUE(WaitUntil([&] {
            const QImage p = Picture(window);
            return !p.isNull() && qGray(p.pixel(2, 2)) < 60;
        })) << "the window did not take the editor's dark colour";
        const QImage picture = Picture(window);
        EXPECT_GT(Readable(picture, QRect(8, 6, 100, 16)), 20) << "\"VSTi Plugin\" cannot be read";
        EXPECT_GT(Readable(picture, QRect(130, 4, 190, 18)), 20) << "\"Autoload ...\" cannot be read";
        EXPECT_GT(Readable(picture, QRect(344, 4, 120, 18)), 20) << "\"Autoload at Startup\" cannot be read";

        // The user clicks the window, then types into the box: double click, a digit.
        Click({30, 30}, 1, window);
        const QImage first = SteadyChannelBox(editor);
        auto focused = [] { return journey::FirstLine(Output({"xdotool", "getwindowfocus", "-f"}, 10s)); };
        auto type = [&](const char* digit) {
            // Over the editor, the keyboard is the editor's.
            EXPECT_EQ(RunProgram({"xdotool", "mousemove", "--sync", "--window", editor, "244", "354"}), 0);
            ASSERT_TRUE(WaitUntil([&] { return focused() == editor; }, 30s)) << "the editor has no keyboard";
            EXPECT_EQ(RunProgram({"xdotool", "click", "--repeat", "2", "--delay", "120", "1"}), 0);
            EXPECT_EQ(RunProgram({"xdotool", "key", digit}), 0);
            // The pointer back over the window's own part: the keyboard is the window's again.
            EXPECT_EQ(RunProgram({"xdotool", "mousemove", "--sync", "--window", window, "30", "30"}), 0);
            ASSERT_TRUE(WaitUntil([&] { return focused() != editor; }, 30s))
                << "the editor kept the keyboard";
        };
        // The box shows the plug-in's first test channel, 2.
        type("5");
        EXPECT_TRUE(WaitUntil([&] { return SteadyChannelBox(editor) != first; }, 30s))
            << "5 did not reach the box";
        type("2");
        EXPECT_TRUE(WaitUntil([&] { return SteadyChannelBox(editor) == first; }, 30s))
            << "the box did not come back to 2";

        // Outside the editor the window's own keys work: Shift+1 opens the first effect slot, and
        // Escape, typed into the instrument window again, quits.
        EXPECT_EQ(RunProgram({"xdotool", "key", "shift+1"}), 0);
        EXPECT_FALSE(WaitForWindow("^Effect Slot 1$", 30s).empty()) << "Shift+1 did not reach the window";
        Key({"Escape"}, window);
        EXPECT_TRUE(WaitForExit(60s)) << "Escape did not reach the window";
    }
};

class TVstEditorJourneyUnderFluxbox : public TVstEditorJourney {
protected:
    TVstEditorJourneyUnderFluxbox() { WindowManager = true; }
};

} // namespace

TEST_F(TVstEditorJourney, KeysTypedIntoThePluginsEditorReachItAndTheWindowKeepsItsOwn) {
    TypeIntoTheEditor();
}

TEST_F(TVstEditorJourneyUnderFluxbox, KeysTypedIntoThePluginsEditorReachItAndTheWindowKeepsItsOwn) {
    TypeIntoTheEditor();
}
