// The main window as a window: its hand-made move and resize, the docked windows, the details
// toggle, the active look, the close image, the display colours, the popup, always on top, hints
// and the theme switch; the frame's arithmetic without a window.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QWindow>
#include <chrono>
#include <optional>
#include <vector>

#include "core/FrameRules.h"
#include "core/SettingsStore.h"
#include "dialogs/DebugForm.h"
#include "dialogs/ScaleForm.h"
#include "dialogs/SecondaryDialogWindows.h"
#include "dialogs/SpectForm.h"
#include "dialogs/TXTForm.h"
#include "platform/windows/Registry.h"
#include "player/FrameImage.h"
#include "player/MainForm.h"
#include "player/ThemeSwitch.h"
#include "player/ui_MainForm.h"
#include "tests/player/FormTest.h"

namespace {

// A left-button event at a point of the screen, delivered to the widget as Qt would.
void Mouse(QWidget* w, QEvent::Type type, QPoint global) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The mouse over the widget at a point of the screen, no button held.
void Hover(QWidget* w, QPoint global) {
    QMouseEvent event(QEvent::MouseMove, QPointF(w->mapFromGlobal(global)), QPointF(global), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A drag with the left button from one point of the screen to the others, in steps.
void Drag(QWidget* w, QPoint from, const std::vector<QPoint>& to) {
    Mouse(w, QEvent::MouseButtonPress, from);
    for (QPoint p : to) Mouse(w, QEvent::MouseMove, p);
    Mouse(w, QEvent::MouseButtonRelease, to.empty() ? from : to.back());
}

QPoint Centre(QWidget* w) {
    return w->mapToGlobal(w->rect().center());
}

TColor ToColor(const QColor& c) {
    return TColor(uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16);
}

TColor TextColor(QWidget* w) {
    return ToColor(w->palette().color(QPalette::WindowText));
}

} // namespace

TEST(FrameRules, ADragClampsTheMouseEightPixelsInsideTheWorkAreaOnASingleMonitorOnly) {
    const TRect area{0, 0, 1024, 768};
    const struct {
        TFramePoint Mouse;
        int Monitors;
        TFramePoint Expected;
    } cases[] = {
        {{300, 200}, 1, {250, 140}},  // inside: the window moves with the mouse
        {{-40, 200}, 1, {-42, 140}},  // the mouse counts as at x 8
        {{2000, 900}, 1, {966, 700}}, // and at 1016, 760
        {{-40, 900}, 2, {-90, 840}},  // a desktop of two monitors is not clamped
        {{5000, -300}, 3, {4950, -360}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DragWindowPosition(c.Mouse, {100, 100}, {50, 40}, area, c.Monitors), c.Expected)
            << c.Mouse.X << "," << c.Mouse.Y << " on " << c.Monitors;
    // A work area that does not start at the origin (a panel on the left).
    EXPECT_EQ(DragWindowPosition({0, 0}, {0, 0}, {0, 0}, {64, 30, 1024, 768}, 1), (TFramePoint{72, 38}));
}

TEST(FrameRules, ADragKeepsTheWholeTitleHeightAnd64PixelsOfItsWidthOnASingleMonitor) {
    const TRect area{0, 0, 1600, 1000}, title{10, 4, 210, 24};
    const struct {
        TFramePoint StartMouse, Mouse;
        int Monitors;
        TFramePoint Expected;
    } cases[] = {
        // Grabbed far from the title: the title stops at the top and 64 pixels from the left.
        {{900, 500}, {-100, -100}, 1, {-146, -4}},
        // Grabbed on the title: it stops at the bottom and 64 pixels from the right edge.
        {{110, 104}, {5000, 5000}, 1, {1526, 976}},
        {{110, 104}, {700, 500}, 1, {690, 496}}, // inside: the window moves with the mouse
        {{900, 500}, {-100, -100}, 2, {-900, -500}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DragWindowPosition(c.Mouse, c.StartMouse, {100, 100}, area, c.Monitors, title), c.Expected)
            << c.Mouse.X << "," << c.Mouse.Y << " on " << c.Monitors;
    // A title narrower than 64 pixels stays wholly inside.
    EXPECT_EQ(DragWindowPosition({-100, 500}, {900, 500}, {100, 100}, area, 1, {10, 4, 40, 24}),
              (TFramePoint{-10, 100}));
}

TEST(FrameRules, OnlyTheHeightChangesAndNeverBelowTheCreatedHeightLess244) {
    const struct {
        bool Details, Program;
        int NewWidth, NewHeight;
        bool Accepted;
    } cases[] = {
        {false, false, 600, 700, false}, {false, true, 600, 700, false}, // the details hidden: nothing
        {true, true, 400, 100, true},                                    // the program lays it out
        {true, false, 600, 356, true},   {true, false, 600, 355, false}, // 600 - 244
        {true, false, 601, 700, false},  {true, false, 600, 900, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameCanResize(c.Details, c.Program, 600, c.NewWidth, c.NewHeight, 600), c.Accepted)
            << c.Details << c.Program << " " << c.NewWidth << "x" << c.NewHeight;
}

TEST(FrameRules, TheInactiveTitleLightensEachChannelOnItsOwnWithoutCarries) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0x000000, 0x666666},
                                                   {0x00A000, 0x66FF66},
                                                   {0x9A0000, 0xFF6666},
                                                   {0xFFFFFF, 0xFFFFFF},
                                                   {0x123456, 0x789ABC}};
    for (const auto& [text, inactive] : cases)
        EXPECT_EQ(InactiveTitleColor(text), inactive) << std::hex << text;
}

struct TFrameTest : TFormTest {
    TFrameTest() {
        SpectDocked = TXTDocked = ScaleDocked = false;
        Form.show();
    }
    TOrvanelfmMain Form{Services, {}};
    Ui::TOrvanelfmMain& u = *Form.ui;
};

TEST_F(TFrameTest, TheWindowIsBorderlessAndADragOnItsPanelsMovesItUpToEightPixelsInsideTheScreen) {
    EXPECT_TRUE(Form.windowFlags().testFlag(Qt::FramelessWindowHint));
    Form.move(100, 120);
    const QPoint start = Centre(u.pnlTitle);
    Drag(u.pnlTitle, start, {start + QPoint(10, 5), start + QPoint(30, 15)});
    EXPECT_EQ(Form.pos(), QPoint(130, 135));
    EXPECT_FALSE(Form.FrameState().DraggingWindow);

    // Past the screen's edge the mouse counts as 8 pixels inside it, unless the title would leave
    // less than its height and 64 pixels of its width on the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    const QPoint from = Centre(u.pnlControl);
    const QPoint offset = Form.pos() - from;
    Drag(u.pnlControl, from, {QPoint(area.left() - 50, area.top() - 50)});
    const QPoint mouseBound = QPoint(area.left() + 8, area.top() + 8) + offset;
    const QRect title(u.pnlTitle->mapToGlobal(QPoint()), u.pnlTitle->size());
    EXPECT_GE(title.top(), area.top());
    EXPECT_GE(title.right() + 1, area.left() + 64);
    EXPECT_TRUE(Form.pos().x() == mouseBound.x() || title.right() + 1 == area.left() + 64) << Form.pos().x();
    EXPECT_TRUE(Form.pos().y() == mouseBound.y() || title.top() == area.top()) << Form.pos().y();

    // While a playlist drag scrolls the list, the same button leaves the window where it is.
    Form.AddToPlaylist(Song("a.mid"));
    Form.AddToPlaylist(Song("b.mid"));
    const QPoint item = u.lvPlaylist->visualItemRect(u.lvPlaylist->topLevelItem(0)).center();
    Form.lvPlaylistMouseDown(Qt::LeftButton, item, Qt::NoModifier, false);
    ASSERT_TRUE(Form.PlaylistState().scrollTimer.isActive());
    const QPoint here = Form.pos();
    Drag(u.pnlTransport, Centre(u.pnlTransport), {Centre(u.pnlTransport) + QPoint(40, 40)});
    EXPECT_EQ(Form.pos(), here);
    Form.lvPlaylistMouseUp(Qt::LeftButton, item);
    // A press on a control of the panel is the control's.
    Drag(u.btnStop, Centre(u.btnStop), {Centre(u.btnStop) + QPoint(40, 40)});
    EXPECT_EQ(Form.pos(), here);
}

// The window manager's report of an older place comes in just before the press: the drag starts
// from where the press found the window, not from that place.
TEST_F(TFrameTest, ADragStartsFromWhereThePressFoundTheWindow) {
    Form.move(100, 120);
    const QPoint local = u.pnlTitle->rect().center();
    const QPoint at = QPoint(300, 200) + u.pnlTitle->mapTo(&Form, local); // the window at 300,200
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), QPointF(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(u.pnlTitle, &press);
    Mouse(u.pnlTitle, QEvent::MouseMove, at + QPoint(20, 10));
    Mouse(u.pnlTitle, QEvent::MouseButtonRelease, at + QPoint(20, 10));
    EXPECT_EQ(Form.pos(), QPoint(320, 210));
}

TEST_F(TFrameTest, DockedWindowsFollowTheWindowWithTheirOffsetUntilTheyAreMovedAlone) {
    TSpectForm spect(Form, Services);
    TTXTFormWindow lyrics(Form, Services);
    TScaleForm scale(Form, Services);
    for (QWidget* w :
         {static_cast<QWidget*>(&spect), static_cast<QWidget*>(&lyrics), static_cast<QWidget*>(&scale)})
        w->show();
    Form.move(400, 400);
    // The channel view's bottom edge 6 pixels above the window's top, 30 pixels to its left; the
    // lyrics window 20 pixels off the window's left edge, the scale window far away.
    spect.move(370, 394 - spect.frameGeometry().height());
    lyrics.move(380 - lyrics.frameGeometry().width(), 420);
    scale.move(0, 0);
    QCoreApplication::processEvents();

    const QPoint start = Centre(u.pnlTitle);
    Drag(u.pnlTitle, start, {start + QPoint(5, 10)});
    EXPECT_TRUE(SpectDocked);
    EXPECT_FALSE(TXTDocked);
    EXPECT_FALSE(ScaleDocked);
    EXPECT_EQ(spect.frameGeometry().bottomLeft() + QPoint(0, 1), QPoint(375, 410))
        << "flush above, 30 to the left";
    // It keeps its place on; the lyrics window, 25 pixels off, does not dock.
    Drag(u.pnlTitle, Centre(u.pnlTitle), {Centre(u.pnlTitle) + QPoint(-3, 50)});
    EXPECT_EQ(spect.frameGeometry().bottomLeft() + QPoint(0, 1), QPoint(372, 460));
    EXPECT_FALSE(TXTDocked);
    // Where the window is counts: 6 pixels off the lyrics window, the next move docks it, flush to
    // the left and with its offset in height kept.
    Drag(u.pnlTitle, Centre(u.pnlTitle), {Centre(u.pnlTitle) + QPoint(-16, 0)});
    EXPECT_FALSE(TXTDocked);
    Drag(u.pnlTitle, Centre(u.pnlTitle), {Centre(u.pnlTitle) + QPoint(0, 5)});
    EXPECT_TRUE(TXTDocked);
    EXPECT_EQ(lyrics.frameGeometry().topRight() + QPoint(1, 0), QPoint(386, 425));

    // Dragged away by itself, the channel view undocks and stays behind.
    spect.move(spect.pos() + QPoint(0, -100));
    EXPECT_FALSE(SpectDocked);
    const QPoint left = spect.pos();
    Drag(u.pnlTitle, Centre(u.pnlTitle), {Centre(u.pnlTitle) + QPoint(20, 20)});
    EXPECT_EQ(spect.pos(), left);
    EXPECT_TRUE(TXTDocked);
    EXPECT_EQ(lyrics.frameGeometry().topRight() + QPoint(1, 0), QPoint(406, 445));
}

TEST_F(TFrameTest, NothingDocksWhileOneOfTheThreeWindowsIsMissing) {
    TSpectForm spect(Form, Services);
    TTXTFormWindow lyrics(Form, Services);
    { TScaleForm scale(Form, Services); }
    ASSERT_EQ(frmScale, nullptr);
    spect.show();
    Form.move(400, 400);
    spect.move(400, 398 - spect.frameGeometry().height());
    Drag(u.pnlTitle, Centre(u.pnlTitle), {Centre(u.pnlTitle) + QPoint(0, 4)});
    EXPECT_FALSE(SpectDocked);
    EXPECT_EQ(spect.pos().y(), 398 - spect.frameGeometry().height());
}

TEST_F(TFrameTest, TheHeightFollowsTheTopOrBottomEdgeOnlyWhileTheDetailsShowAndNeverBelowTheLeast) {
    ASSERT_TRUE(u.btnShowDetails->isChecked());
    Form.FormActivate(); // the program's own layout is done
    Form.move(50, 40);
    const QRect frame = Form.frameGeometry();
    const int least = Form.FrameState().SavedHeight - 244;
    ASSERT_GT(frame.height(), least + 60);

    const QPoint bottom(frame.center().x(), frame.bottom() - 1);
    EXPECT_EQ(Form.ResizeEdgeAt(bottom), 1);
    Hover(u.pnlDetails, bottom);
    EXPECT_EQ(u.pnlDetails->cursor().shape(), Qt::SizeVerCursor);
    Drag(u.pnlDetails, bottom, {bottom + QPoint(15, -40)});
    EXPECT_EQ(Form.frameGeometry(), frame.adjusted(0, 0, 0, -40)) << "the width and the top stay";
    EXPECT_EQ(Form.FullClientHeight, frame.height() - 40);
    // Far up: the window stays at a height it may take.
    Drag(u.pnlDetails, Form.frameGeometry().bottomLeft() + QPoint(100, -1), {QPoint(150, -2000)});
    EXPECT_GE(Form.height(), least);
    EXPECT_EQ(Form.width(), frame.width());
    // The top edge moves the top and keeps the bottom.
    const QRect before = Form.frameGeometry();
    const QPoint top(before.center().x(), before.top());
    EXPECT_EQ(Form.ResizeEdgeAt(top), -1);
    Drag(u.pnlTitle, top, {top + QPoint(0, -30)});
    EXPECT_EQ(Form.frameGeometry(), before.adjusted(0, -30, 0, 0));

    // Without the details there is no edge to take: a press there moves the window.
    u.btnShowDetails->click();
    ASSERT_TRUE(u.pnlDetails->isHidden());
    const QRect small = Form.frameGeometry();
    const QPoint edge(small.center().x(), small.bottom() - 1);
    EXPECT_EQ(Form.ResizeEdgeAt(edge), 0);
    EXPECT_FALSE(Form.FormCanResize(small.width(), small.height() + 50));
    Hover(u.pnlJukebox, edge);
    EXPECT_NE(u.pnlJukebox->cursor().shape(), Qt::SizeVerCursor);
    Drag(u.pnlJukebox, edge, {edge + QPoint(0, 50)});
    EXPECT_EQ(Form.frameGeometry(), small.translated(0, 50));
}

TEST_F(TFrameTest, TheDetailsToggleShowsTheStripOfTheChannelAndHidingItStopsTheDisplayEvents) {
    TChannelState& ch = Form.Engine.Orvanel1.Channels[0];
    ch.Program = 5;
    ch.Controllers[7] = 77;
    ch.Controllers[10] = 0;
    ch.Controllers[64] = 100;
    ch.PitchBend = 8192 + 300;
    const int width = Form.width(), fullHeight = Form.FullClientHeight;

    u.btnShowDetails->click(); // up
    EXPECT_TRUE(u.pnlDetails->isHidden());
    EXPECT_EQ(Form.height(), u.pnlJukebox->height());
    EXPECT_EQ(Form.width(), width);
    EXPECT_FALSE(Form.Engine.Orvanel1.PostAllEvents);

    u.btnShowDetails->click(); // down
    EXPECT_FALSE(u.pnlDetails->isHidden());
    EXPECT_EQ(Form.size(), QSize(width, fullHeight));
    EXPECT_TRUE(Form.Engine.Orvanel1.PostAllEvents);
    EXPECT_EQ(u.udInst->currentIndex(), 5);
    EXPECT_EQ(u.Kbvol->Position(), 77);
    EXPECT_EQ(u.Kbpan->Position(), -64);
    EXPECT_EQ(u.Kbpitch->Position(), 300);
    EXPECT_TRUE(u.sbsustain->isChecked());

    // Network output still needs every event with the panel hidden.
    NetSend = true;
    u.btnShowDetails->click();
    EXPECT_TRUE(Form.Engine.Orvanel1.PostAllEvents);
    NetSend = false;
}

TEST_F(TFrameTest, TheTitleAndTheCloseImageShowWhetherTheWindowIsActive) {
    const TColor text = ToColor(QApplication::palette().color(QPalette::Active, QPalette::WindowText));
    Form.FormDeactivate();
    EXPECT_EQ(TextColor(u.pnlTitle), TColor(InactiveTitleColor(uint32_t(text))));
    EXPECT_EQ(Form.FrameState().CloseImage->ImageIndex(), 3);
    Form.FormActivate();
    EXPECT_EQ(TextColor(u.pnlTitle), text);
    EXPECT_EQ(Form.FrameState().CloseImage->ImageIndex(), 0);

    // Under the mouse, pressed, and back for a window that is not the active one.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(Form.FrameState().CloseImage, &enter);
    EXPECT_EQ(Form.FrameState().CloseImage->ImageIndex(), 1);
    Mouse(Form.FrameState().CloseImage, QEvent::MouseButtonPress, Centre(Form.FrameState().CloseImage));
    EXPECT_EQ(Form.FrameState().CloseImage->ImageIndex(), 2);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Form.FrameState().CloseImage, &leave);
    EXPECT_EQ(Form.FrameState().CloseImage->ImageIndex(), 3) << "offscreen windows are never active";
    QApplication::sendEvent(Form.FrameState().MinimizeImage, &enter);
    EXPECT_EQ(Form.FrameState().MinimizeImage->ImageIndex(), 5);
    QApplication::sendEvent(Form.FrameState().MinimizeImage, &leave);
    EXPECT_EQ(Form.FrameState().MinimizeImage->ImageIndex(), 4);

    // Its click: in tray mode the window goes behind the tray icon, otherwise it closes.
    Form.StartInTray = true;
    Mouse(Form.FrameState().CloseImage, QEvent::MouseButtonRelease, Centre(Form.FrameState().CloseImage));
    EXPECT_TRUE(Services.TrayShown);
    EXPECT_FALSE(Form.isVisible());
    Services.TrayClick(TTrayClick::Left);
    Form.StartInTray = false;
    Mouse(Form.FrameState().CloseImage, QEvent::MouseButtonPress, Centre(Form.FrameState().CloseImage));
    Mouse(Form.FrameState().CloseImage, QEvent::MouseButtonRelease, Centre(Form.FrameState().CloseImage));
    EXPECT_FALSE(Form.isVisible());
}

TEST_F(TFrameTest, TheDisplayColoursComeFromTheColourDialogAndNoColourIsBlack) {
    Services.ColorAnswers = {0x00FF00, 0xFFFFFFFFu, std::nullopt};
    u.mnuChangeMainDispalyFontColor1->trigger();
    EXPECT_EQ(Services.ColorRequests.back(), 0xE0E0E0u) << "it starts on the font colour";
    EXPECT_EQ(ToColor(QColorDialog::customColor(1)), TColor(0x00FF00));
    EXPECT_EQ(Form.Settings.LedColor, 0x00FF00);
    for (QWidget* w : {static_cast<QWidget*>(u.stSongName), static_cast<QWidget*>(u.Tempotext),
                       static_cast<QWidget*>(u.Shape1)})
        EXPECT_EQ(TextColor(w), TColor(0x00FF00)) << w->objectName().toStdString();

    u.mnuChangeMainDisplayBGColor1->trigger();
    EXPECT_EQ(Services.ColorRequests.back(), 0u) << "and on the background";
    EXPECT_EQ(ToColor(QColorDialog::customColor(5)), TColor(0x04420C));
    EXPECT_EQ(Form.Settings.BGColor, 0);
    EXPECT_EQ(ToColor(u.Panel5->palette().color(QPalette::Window)), TColor(0));

    u.mnuChangeMainDispalyFontColor1->trigger(); // cancelled: nothing changes
    EXPECT_EQ(Form.Settings.LedColor, 0x00FF00);
}

TEST_F(TFrameTest, TheMenuKeyOpensTheMainMenuBesideTheWindowsTopLeftCorner) {
    Form.move(200, 150);
    // A menu of one item fits below the point: the platform leaves it where it was asked for.
    for (QAction* a : u.PopupMenu1->actions()) a->setVisible(a == u.PopupMenu1->actions().front());
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(-1, -1), QPoint(-1, -1));
    QApplication::sendEvent(&Form, &key);
    ASSERT_TRUE(WaitFor([&] { return u.PopupMenu1->isVisible(); }));
    EXPECT_EQ(u.PopupMenu1->pos(), Form.mapToGlobal(QPoint(38, 0)));
    u.PopupMenu1->close();
}

TEST_F(TFrameTest, AlwaysOnTopTakesTheWindowsBesideItAndHintsFollowTheirItem) {
    TSpectForm spect(Form, Services);
    TTXTFormWindow lyrics(Form, Services);
    TScaleForm scale(Form, Services);
    lyrics.show();
    const std::vector<QWidget*> windows = {&Form, &spect, &lyrics, &scale};
    u.mnuAlwaysOnTop->trigger();
    for (QWidget* w : windows) EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Form.isVisible() && lyrics.isVisible()) << "shown again with the new flag";
    EXPECT_FALSE(spect.isVisible());
    u.mnuAlwaysOnTop->trigger();
    for (QWidget* w : windows) EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(Form.Settings.mnuAlwaysOnTop);

    auto tipShown = [&] {
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), u.btnStop->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(u.btnStop, &help);
        return QToolTip::isVisible();
    };
    ASSERT_TRUE(u.mnuShowHints->isChecked());
    u.mnuShowHints->trigger();
    EXPECT_FALSE(Form.Settings.ShowHints);
    EXPECT_FALSE(tipShown());
    u.mnuShowHints->trigger();
    EXPECT_TRUE(tipShown());
    QToolTip::hideText();
}

// ---- Themes ---------------------------------------------------------------------------------------

namespace {

// The windows in the order they take their rebuild requests.
struct TRecreateLog : QObject {
    TRecreateLog() { qApp->installEventFilter(this); }
    ~TRecreateLog() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == CM_RECREATEWND) {
            Windows.push_back(watched);
            if (OnRebuild) OnRebuild(watched);
        }
        return false;
    }
    std::vector<QObject*> Windows;
    std::function<void(QObject*)> OnRebuild;
};

std::string StyleName() {
    return QApplication::style()->name().toLower().toStdString();
}

} // namespace

TEST_F(TFrameTest, ThemesOffAndOnSetTheirPropertiesAndStyleRebuildTheFiveWindowsInOrderAndAnnounceIt) {
    TScaleForm scale(Form, Services);
    TTXTFormWindow lyrics(Form, Services);
    TSecondaryDialogWindows dialogs(Form);
    ASSERT_TRUE(frmSysex && frmInst);
    const std::vector<QObject*> order = {dynamic_cast<QObject*>(frmSysex), dynamic_cast<QObject*>(frmInst),
                                         &scale, &lyrics, &Form};
    // The notices reach a receiver of the test's own in the main window's place.
    std::vector<WPARAM> notices;
    TMessageReceiver receiver([&](const TMessage& m) {
        if (m.Msg == WM_THEMECHANGED) notices.push_back(m.WParam);
        return 0;
    });
    const HWND main = MainWindowHandle;
    MainWindowHandle = receiver.Handle();

    TRecreateLog log;
    ThemesOff(true);
    EXPECT_EQ(GetThemeAppProperties(), STAP_ALLOW_NONCLIENT);
    EXPECT_EQ(StyleName(), "windows");
    EXPECT_EQ(notices, std::vector<WPARAM>{666}) << "sent: there before the switch returns";
    EXPECT_TRUE(log.Windows.empty()) << "posted";
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Windows, order);

    log.Windows.clear();
    ThemesOn(true);
    EXPECT_EQ(GetThemeAppProperties(), STAP_ALLOW_NONCLIENT | STAP_ALLOW_CONTROLS | STAP_ALLOW_WEBCONTENT);
    EXPECT_EQ(StyleName(), "fusion");
    EXPECT_EQ(notices.size(), 1u) << "posted: not yet";
    EXPECT_EQ(receiver.ProcessMessages(), 1);
    EXPECT_EQ(notices, (std::vector<WPARAM>{666, 666}));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Windows, order);
    MainWindowHandle = main;
}

TEST_F(TFrameTest, TheThemeItemSwitchesWithTheDetailsShownForItAndHiddenAgain) {
    Form.ui->EnableThemes1->setEnabled(true);
    Form.ui->EnableThemes1->setChecked(true);
    Form.ui->btnShowDetails->setChecked(false);
    Form.btnShowDetailsClick();
    std::vector<bool> detailsShown;
    TRecreateLog log;
    log.OnRebuild = [&](QObject* w) {
        if (w == &Form) detailsShown.push_back(Form.ui->pnlDetails->isVisibleTo(&Form));
    };
    Form.ui->EnableThemes1->trigger(); // unchecks it
    EXPECT_FALSE(Form.Settings.EnableThemes1);
    EXPECT_EQ(StyleName(), "windows");
    EXPECT_FALSE(Form.ui->btnShowDetails->isChecked());
    EXPECT_FALSE(Form.ui->pnlDetails->isVisibleTo(&Form));
    EXPECT_FALSE(Busy);
    EXPECT_FALSE(detailsShown.empty());
    EXPECT_TRUE(std::all_of(detailsShown.begin(), detailsShown.end(), [](bool b) { return b; }))
        << "the main window is rebuilt while its details show";
    Form.ui->EnableThemes1->trigger();
    EXPECT_TRUE(Form.Settings.EnableThemes1);
    EXPECT_EQ(StyleName(), "fusion");
}

TEST_F(TFormTest, StartingWithThemesOffRebuildsNothingAndADesktopThemeChangeAppliesTheItemAgain) {
    {
        TRegistry reg(Services.RegistryStore());
        ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
        reg.WriteBool("EnableThemes", false);
    }
    TRecreateLog log;
    TOrvanelfmMain form(Services, {});
    EXPECT_EQ(StyleName(), "windows");
    EXPECT_EQ(GetThemeAppProperties(), STAP_ALLOW_NONCLIENT);
    EXPECT_TRUE(form.ui->EnableThemes1->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.Windows.empty());

    // The player's own notice changes nothing; the desktop's, once settled, switches again.
    form.ui->EnableThemes1->setChecked(true);
    PostMessage(form.Receiver.Handle(), WM_THEMECHANGED, OwnThemeChange, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(StyleName(), "windows");
    QEvent change(QEvent::ThemeChange);
    QApplication::sendEvent(&form, &change);
    ASSERT_TRUE(WaitFor([] { return StyleName() == "fusion"; }));
    EXPECT_TRUE(form.Settings.EnableThemes1);
    ASSERT_TRUE(WaitFor([&] { return !log.Windows.empty(); }));
    EXPECT_EQ(log.Windows.back(), &form);
}

// ---- On a real X server ---------------------------------------------------------------------------

TEST_F(TFrameTest, XcbADragByTheMouseMovesTheWindowTheDockedChannelViewFollowsAndOneScreenClamps) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    TSpectForm spect(Form, Services);
    TTXTFormWindow lyrics(Form, Services);
    TScaleForm scale(Form, Services);
    spect.show();
    Form.move(200, 300);
    ASSERT_TRUE(WaitFor([&] {
        return Form.windowHandle()->isExposed() && spect.windowHandle() && spect.windowHandle()->isExposed();
    }));
    spect.move(160, 295 - spect.frameGeometry().height());
    ASSERT_TRUE(WaitFor([&] { return spect.frameGeometry().bottom() == 294; }));

    auto drag = [&](QPoint from, QPoint to) {
        const QPoint mid = (from + to) / 2;
        const std::string command = "xdotool mousemove " + std::to_string(from.x()) + " " +
                                    std::to_string(from.y()) + " mousedown 1 mousemove " +
                                    std::to_string(mid.x()) + " " + std::to_string(mid.y()) + " mousemove " +
                                    std::to_string(to.x()) + " " + std::to_string(to.y()) + " mouseup 1";
        return std::system(command.c_str()) == 0;
    };
    const QPoint grip = Centre(u.pnlTitle);
    ASSERT_TRUE(drag(grip, grip + QPoint(60, 40)));
    ASSERT_TRUE(WaitFor([&] { return Form.pos() == QPoint(260, 340) && !Form.FrameState().DraggingWindow; }))
        << Form.pos().x() << "," << Form.pos().y();
    EXPECT_TRUE(SpectDocked);
    EXPECT_EQ(spect.frameGeometry().bottomLeft() + QPoint(0, 1), QPoint(220, 340)) << "flush, 40 to the left";

    // Past the left edge of the screen: one screen keeps the mouse 8 pixels inside, two do not.
    if (const char* screens = std::getenv("ORVANEL_EXPECT_SCREENS")) {
        ASSERT_EQ(QGuiApplication::screens().size(), std::atoi(screens));
    }
    const bool oneScreen = QGuiApplication::screens().size() == 1;
    const QPoint from = Centre(u.pnlTitle), start = Form.pos();
    ASSERT_TRUE(drag(from, QPoint(2, from.y())));
    const QPoint expected((oneScreen ? 8 : 2) - from.x() + start.x(), start.y());
    ASSERT_TRUE(WaitFor([&] { return Form.pos() == expected && !Form.FrameState().DraggingWindow; }))
        << QGuiApplication::screens().size() << " screens: " << Form.pos().x();
    EXPECT_EQ(spect.pos().x(), expected.x() - 40);
}

TEST_F(TFrameTest, XcbTheWindowsAroundItOpenBesideItWhollyOnItsScreenAndAStoredPlaceOffTheScreenComesBack) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The lyrics window's place lies off every screen; the others have none.
    {
        TRegistry reg(Services.RegistryStore());
        ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
        reg.WriteInteger("TXTFormLeft", -900);
        reg.WriteInteger("TXTFormTop", 1500);
    }
    Form.NoSave = true; // each round starts from the same store
    for (const QPoint at : {QPoint(0, 0), QPoint(440, 300)}) {
        DebugBounds = {};
        Form.move(at);
        ASSERT_TRUE(WaitFor([&] { return Form.windowHandle()->isExposed() && Form.pos() == at; }));
        const QRect main = Form.frameGeometry();
        TSpectForm spect(Form, Services);
        TTXTFormWindow lyrics(Form, Services);
        TScaleForm scale(Form, Services);
        TDebugForm debugger(Form);
        for (QWidget* w : std::initializer_list<QWidget*>{&spect, &lyrics, &scale, &debugger}) {
            w->show();
            ASSERT_TRUE(WaitFor([w] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
            const QRect frame = w->frameGeometry();
            EXPECT_TRUE(screen.contains(frame))
                << w->windowTitle().toStdString() << " at " << frame.x() << "," << frame.y() << " "
                << frame.width() << "x" << frame.height();
            if (w != &debugger && w != &lyrics) {
                EXPECT_FALSE(frame.intersects(main))
                    << w->windowTitle().toStdString() << " covers the window";
            }
        }
        EXPECT_EQ(spect.frameGeometry().bottom() + 1 == main.top(),
                  main.top() >= spect.frameGeometry().height())
            << "above when there is room";
        lyrics.hide(), spect.hide(), scale.hide(), debugger.hide();
    }
}

TEST_F(TFrameTest, WithoutTheDetailsTheWindowIsAsTallAsThePanelAboveAndItsControlsStayWhereTheyWere) {
    ASSERT_TRUE(u.btnShowDetails->isChecked());
    QCoreApplication::processEvents();
    struct TPlace {
        QWidget* Control;
        QRect Rect;
    };
    std::vector<TPlace> places;
    for (QWidget* w : u.pnlJukebox->findChildren<QWidget*>())
        if (w->isVisibleTo(&Form)) places.push_back({w, QRect(w->mapTo(&Form, QPoint()), w->size())});
    ASSERT_GT(places.size(), 20u);
    const int bottom = u.pnlJukebox->mapTo(&Form, QPoint(0, u.pnlJukebox->height())).y();
    for (int round = 0; round < 2; ++round) {
        u.btnShowDetails->click(); // up
        QCoreApplication::processEvents();
        EXPECT_EQ(Form.height(), bottom);
        for (const TPlace& p : places) {
            EXPECT_TRUE(p.Control->isVisibleTo(&Form)) << p.Control->objectName().toStdString();
            EXPECT_EQ(QRect(p.Control->mapTo(&Form, QPoint()), p.Control->size()), p.Rect)
                << p.Control->objectName().toStdString();
        }
        u.btnShowDetails->click(); // down again
        QCoreApplication::processEvents();
    }
}
