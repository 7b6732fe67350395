/*
 * Checks a rotary knob on two levels: the arithmetic that turns positions into angles, pointer
 * ends and drag values, and the widget that feeds mouse and key events into it. Tests that draw or
 * send events call EnsureApplication first. The widget tests share a fixture that records the
 * position at each OnChange, so they can check where the knob ends up and how often it reported.
 * EditKnobMode lives outside the knob and decides how a drag is read, so the fixture sets it to 0
 * before and after each test.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <climits>

#include "controls/Knob.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

// The sweep is 268 degrees, from 224 at Min down to -44 at Max. Position 64 of 0..127 lies 64 *
// 268 / 127 = 135.06 degrees along it, so its angle is 88.94, rounded to 89.
TEST(KnobLogicTest, PositionsAndAnglesMapBothWays) {
    struct Case {
        int Min, Max, Position, Angle;
    };
    const Case cases[] = {{.Min = 0, .Max = 127, .Position = 0, .Angle = 224},
                          {.Min = 0, .Max = 127, .Position = 64, .Angle = 89},
                          {.Min = 0, .Max = 127, .Position = 127, .Angle = -44},
                          {.Min = -8192, .Max = 8191, .Position = 0, .Angle = 90},
                          {.Min = -64, .Max = 63, .Position = 0, .Angle = 89},
                          {.Min = -8192, .Max = 8191, .Position = -8192, .Angle = 224},
                          {.Min = 5, .Max = 5, .Position = 5, .Angle = 224},
                          {.Min = 0, .Max = 127, .Position = 200, .Angle = -44}};
    for (const Case& c : cases) {
        TKnobLogic knob;
        knob.SetParams(c.Position, c.Min, c.Max);
        EXPECT_EQ(knob.Angle(), c.Angle) << c.Min << ".." << c.Max << " at " << c.Position;
        // The way back is skipped for 5..5, whose kind is covered below, and for 200, which was
        // cut to 127 and cannot be recovered from -44.
        if (c.Min != c.Max && c.Position <= c.Max) {
            EXPECT_EQ(knob.ValueFromAngle(c.Angle), c.Position)
                << c.Min << ".." << c.Max << " at " << c.Position;
        }
    }
    TKnobLogic knob;
    EXPECT_EQ(knob.ValueFromAngle(90), 64); // 63.5, to the even neighbour
    knob.SetParams(0, 7, 7);
    // A range of one value must not be divided by: the step is 0, and the angle no longer matters.
    EXPECT_EQ(knob.DegreesPerUnit(), 0.0f);
    for (int angle : {224, 90, -44}) EXPECT_EQ(knob.ValueFromAngle(angle), 7);
}

TEST(KnobLogicTest, ReversedRangeSendsValuesToTheFarEnd) {
    TKnobLogic knob;
    // With Min 10 and Max 0, 15 is above Max and goes to 0, while -5 is below Min and goes to 10.
    // Only one bound may act: applied in turn, Max and then Min would send 15 to 0 and on to 10.
    knob.SetParams(0, 10, 0);
    knob.SetParams(15, 10, 0);
    EXPECT_EQ(knob.Position(), 0);
    knob.SetParams(-5, 10, 0);
    EXPECT_EQ(knob.Position(), 10);
}

// The widest range: differences are taken in 64 bits and rounded values brought back into int.
TEST(KnobLogicTest, TheWidestRangeNeitherOverflowsNorWraps) {
    TKnobLogic knob;
    knob.SetParams(INT_MAX, INT_MIN, INT_MAX);
    EXPECT_GT(knob.DegreesPerUnit(), 0.0f);
    EXPECT_EQ(knob.Angle(), -44);
    EXPECT_EQ(knob.ValueFromAngle(-44), INT_MAX);
    EXPECT_EQ(knob.ValueFromAngle(224), INT_MIN);
    EXPECT_EQ(knob.LinearCandidate(0, 1000), INT_MAX); // dragged far up: stops at Max
    knob.SetParams(INT_MIN, INT_MIN, INT_MAX);
    EXPECT_EQ(knob.Angle(), 224);
    EXPECT_EQ(knob.LinearCandidate(1000, 0), INT_MIN);
    // 0 lies 2147483648 steps above Min out of 4294967295, a hair over half the sweep, so 224 -
    // 134 gives 90.
    knob.SetParams(0, INT_MIN, INT_MAX);
    EXPECT_EQ(knob.Angle(), 90);
}

TEST(KnobLogicTest, MouseAngleSnapsOutOfTheLowerDeadZone) {
    struct Case {
        int X, Y, Angle;
    };
    // Angles are taken from the centre (15, 15). (0, 20) is 15 to the left and 5 below: 180 +
    // 18.4, so 198. No position lies in the gap at the bottom: (5, 30) at 236 goes to 224, (25,
    // 30) at -56 goes to -44, and straight down goes to the Min end.
    const Case cases[] = {{15, 0, 90},  {15, 30, 224}, {5, 30, 224}, {25, 30, -44}, {30, 15, 0},
                          {0, 15, 180}, {0, 0, 135},   {30, 0, 45},  {0, 20, 198}};
    for (const Case& c : cases)
        EXPECT_EQ(TKnobLogic::MouseAngleAt(c.X, c.Y, 31, 31), c.Angle) << c.X << "," << c.Y;
}

TEST(KnobLogicTest, LinearDragMovesOnePixelOneStep) {
    TKnobLogic knob;
    knob.SetParams(64, 0, 127);
    // The first argument is the mouse's y now, the second its y at the press. Since y grows
    // downwards, 15 - 5 = 10 pixels up add 10 to 64.
    EXPECT_EQ(knob.LinearCandidate(5, 15), 74);
    EXPECT_EQ(knob.LinearCandidate(25, 15), 54);
    EXPECT_EQ(knob.LinearCandidate(-200, 15), 127);
    knob.SetParams(0, -8192, 8191);
    EXPECT_EQ(knob.LinearCandidate(14, 15), 129); // 16383 / 127 per pixel
}

TEST(KnobLogicTest, HorizontalPositionsGetRoundedEnds) {
    TKnobLogic knob;
    // 21 * 268 / 127 is 44.3 degrees, and 224 - 44.3 rounds to 180. The pointer then covers 6 to
    // 11 on the centre's row and does not reach the centre at 15.
    knob.SetParams(21, 0, 127); // angle 180: pointing left
    TPointerEnds left = knob.PointerEnds(15);
    EXPECT_EQ(left.X1, 11);
    EXPECT_EQ(left.X2, 6);
    EXPECT_EQ(left.Y1, 15);
    EXPECT_EQ(left.Y2, 15);
    knob.SetParams(64, 0, 127); // angle 89: almost straight up
    TPointerEnds up = knob.PointerEnds(15);
    EXPECT_EQ(up.X1, 15);
    EXPECT_EQ(up.Y1, 11);
    EXPECT_EQ(up.Y2, 6);
}

TEST(KnobDrawingTest, AntialiasedLineBlendsTwoPixelsPerStep) {
    EnsureApplication();
    QImage image(6, 6, QImage::Format_RGB888);
    image.fill(Qt::white);
    TKnob::DrawAntialiasedLine(image, 4, 2, 0, 0, clNavy); // drawn from the left end either way
    auto rgb = [&](int x, int y) {
        const uchar* p = image.constScanLine(y) + 3 * x;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    using A = std::array<int, 3>;
    EXPECT_EQ(rgb(0, 0), (A{0, 0, 128}));
    EXPECT_EQ(rgb(0, 1), (A{255, 255, 255}));
    // Half navy and half white: 255 * 128 >> 8 is 127 for red and green, (128 + 255) * 128 >> 8 is
    // 191 for blue.
    EXPECT_EQ(rgb(1, 0), (A{127, 127, 191})); // half way: both rows share
    EXPECT_EQ(rgb(1, 1), (A{127, 127, 191}));
    EXPECT_EQ(rgb(2, 1), (A{0, 0, 128}));
    EXPECT_EQ(rgb(4, 2), (A{0, 0, 128}));
    EXPECT_EQ(rgb(5, 2), (A{255, 255, 255}));
    // Steep, cut at the bottom row, and a line of one point draws nothing.
    QImage steep(4, 4, QImage::Format_RGB888);
    steep.fill(Qt::white);
    // One column over nine rows is 256 / 9 = 28 parts of 256 per row. The image ends at row 3, so
    // the rest of the line down to row 9 must be dropped, not written past the buffer.
    TKnob::DrawAntialiasedLine(steep, 1, 0, 2, 9, clBlack);
    EXPECT_EQ(QColor(steep.pixel(1, 0)), QColor(0, 0, 0));
    // Three rows down x has moved 3 * 28 / 256 of a pixel to the right.
    EXPECT_EQ(QColor(steep.pixel(1, 3)).red(), 255 * 84 >> 8);
    EXPECT_EQ(QColor(steep.pixel(2, 3)).red(), 255 * 172 >> 8);
    QImage dot(4, 4, QImage::Format_RGB888);
    dot.fill(Qt::white);
    TKnob::DrawAntialiasedLine(dot, 2, 2, 2, 2, clBlack);
    EXPECT_EQ(BoundsOfNot(dot, dot.rect(), clWhite), QRect());
}

// The parent owns the knob, so the plain pointer is valid only as long as parent is. The tests'
// coordinates and values rely on what a new knob starts with: 31 x 31 pixels, the range 0..127 and
// a page of 10.
class KnobTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        EditKnobMode = 0;
        parent = std::make_unique<QWidget>();
        parent->resize(200, 200);
        knob = new TKnob(parent.get());
        // The position is read back while the event fires, so the knob must have stored the new
        // value before it raises OnChange.
        knob->OnChange = [this](QWidget*) { changes.push_back(knob->Position()); };
        parent->show();
    }
    void TearDown() override { EditKnobMode = 0; }
    std::unique_ptr<QWidget> parent;
    TKnob* knob;
    std::vector<int> changes;
};

TEST_F(KnobTest, RotaryDragFollowsTheMouseAngle) {
    QTest::mousePress(knob, Qt::LeftButton, Qt::NoModifier, QPoint(15, 2));
    EXPECT_TRUE(knob->Dragging);
    EXPECT_EQ(knob->Position(), 64);
    QTest::mouseMove(knob, QPoint(29, 15)); // 3 o'clock: 224 / (268 / 127)
    EXPECT_EQ(knob->Position(), 106);
    EXPECT_TRUE(knob->HintWindow->isVisible());
    EXPECT_EQ(knob->HintWindow->text(), "106");
    QTest::mouseRelease(knob, Qt::LeftButton, Qt::NoModifier, QPoint(29, 15));
    EXPECT_FALSE(knob->Dragging);
    EXPECT_FALSE(knob->HintWindow->isVisible());
    EXPECT_EQ(changes, (std::vector<int>{64, 106, 106})); // the release raises it too
}

TEST_F(KnobTest, LinearDragMovesWithTheVerticalDistance) {
    EditKnobMode = 2;
    knob->SetPosition(50);
    // In mode 2 a press does not jump to the mouse's angle: the knob stays at 50, though OnChange
    // is raised.
    QTest::mousePress(knob, Qt::LeftButton, Qt::NoModifier, QPoint(15, 15));
    EXPECT_EQ(knob->Position(), 50);
    QTest::mouseMove(knob, QPoint(15, 5));
    EXPECT_EQ(knob->Position(), 60);
    // The distance counts from the press, not from the last move: 15 - 8 = 7 gives 57. The 5
    // pixels sideways count for nothing.
    QTest::mouseMove(knob, QPoint(20, 8));
    EXPECT_EQ(knob->Position(), 57);
    QTest::mouseRelease(knob, Qt::LeftButton, Qt::NoModifier, QPoint(20, 8));
    EXPECT_EQ(changes, (std::vector<int>{50, 60, 57, 57}));
}

TEST_F(KnobTest, SpringLoadedKnobReturnsToZeroOnRelease) {
    knob->SetParams(0, -8192, 8191);
    knob->SetSpringLoaded(true);
    QTest::mousePress(knob, Qt::LeftButton, Qt::NoModifier, QPoint(29, 15));
    // 3 o'clock is angle 0, and 224 * 16383 / 268 - 8192 is 5501.
    EXPECT_GT(knob->Position(), 5000);
    QTest::mouseRelease(knob, Qt::LeftButton, Qt::NoModifier, QPoint(29, 15));
    EXPECT_EQ(knob->Position(), 0);
    // One event for the press and one for the release: the value held before the return to 0 is
    // not reported again.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back(), 0);
}

TEST_F(KnobTest, RightClickShowsTheValueWithoutDragging) {
    knob->SetPosition(33);
    QTest::mousePress(knob, Qt::RightButton, Qt::NoModifier, QPoint(15, 2));
    EXPECT_FALSE(knob->Dragging);
    EXPECT_TRUE(knob->HintWindow->isVisible());
    EXPECT_EQ(knob->HintWindow->text(), "33");
    QTest::mouseRelease(knob, Qt::RightButton, Qt::NoModifier, QPoint(15, 2));
    EXPECT_FALSE(knob->HintWindow->isVisible());
    EXPECT_EQ(knob->Position(), 33);
    EXPECT_TRUE(changes.empty());
}

TEST_F(KnobTest, KeysStepAndAlwaysRaiseOnChange) {
    struct Case {
        Qt::Key Key;
        int From, To;
    };
    // Page Up raises the value here and Page Down lowers it, both stopping at the ends: 5 - 10
    // gives 0. A key that cannot move the knob, such as Page Up at 127, still raises one event.
    const Case cases[] = {{Qt::Key_PageUp, 127, 127}, {Qt::Key_PageUp, 100, 110}, {Qt::Key_PageDown, 5, 0},
                          {Qt::Key_End, 3, 127},      {Qt::Key_Home, 99, 0},      {Qt::Key_Left, 50, 49},
                          {Qt::Key_Down, 50, 49},     {Qt::Key_Up, 50, 51},       {Qt::Key_Right, 127, 127}};
    for (const Case& c : cases) {
        knob->SetPosition(c.From);
        changes.clear();
        QTest::keyClick(knob, c.Key);
        EXPECT_EQ(knob->Position(), c.To) << c.Key;
        EXPECT_EQ(changes, std::vector<int>{c.To}) << c.Key;
    }
    changes.clear();
    QTest::keyClick(knob, Qt::Key_A);
    EXPECT_TRUE(changes.empty());
}

TEST_F(KnobTest, CodeSetsRaiseNoChangeAndTheLabelMirrorsTheValue) {
    QLabel* label = new QLabel(parent.get());
    knob->SetPositionLabel(label);
    knob->SetCaption("Vol");
    knob->SetPosition(100);
    EXPECT_EQ(label->text(), "100 Vol");
    EXPECT_TRUE(changes.empty());
    // No button: the label previews the value under the mouse (a move without a button moves the
    // cursor, so the first of the two makes sure the second is a move).
    QTest::mouseMove(knob, QPoint(2, 15));
    QTest::mouseMove(knob, QPoint(15, 2));
    EXPECT_EQ(label->text(), "64 Vol");
    EXPECT_EQ(knob->Position(), 100);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(knob, &leave);
    EXPECT_EQ(label->text(), "100 Vol");
    knob->hide();
    EXPECT_TRUE(label->isHidden());
    // The knob must forget a label that is deleted, or the SetPosition below would write to freed
    // memory.
    delete label;
    EXPECT_EQ(knob->PositionLabel(), nullptr);
    knob->SetPosition(5); // no label left to write
}

TEST_F(KnobTest, LineColorRefusesTheButtonFace) {
    EXPECT_EQ(knob->LineColor(), clActiveCaption);
    knob->SetLineColor(clBtnFace);
    EXPECT_EQ(knob->LineColor(), clActiveCaption);
    knob->SetLineColor(clRed);
    EXPECT_EQ(knob->LineColor(), clRed);
}

TEST_F(KnobTest, PageKeysAtTheEndsOfIntStayThere) {
    // INT_MAX - 3 plus a page of 10 does not fit an int, so the step has to stop at Max before it
    // is stored.
    knob->SetParams(INT_MAX - 3, INT_MIN, INT_MAX);
    knob->SetPageSize(10);
    QTest::keyClick(knob, Qt::Key_PageUp);
    EXPECT_EQ(knob->Position(), INT_MAX);
    knob->SetPosition(INT_MIN);
    QTest::keyClick(knob, Qt::Key_Down);
    QTest::keyClick(knob, Qt::Key_PageDown);
    EXPECT_EQ(knob->Position(), INT_MIN);
    EXPECT_EQ(changes, (std::vector<int>{INT_MAX, INT_MIN, INT_MIN}));
}

// In a layout the knob asks for its size and takes what it gets, drawing in the largest square.
TEST_F(KnobTest, ALayoutGivesTheKnobItsSizeHint) {
    EXPECT_EQ(knob->sizeHint(), QSize(31, 31));
    QWidget form;
    auto* row = new QHBoxLayout(&form);
    auto* inLayout = new TKnob;
    row->addWidget(inLayout);
    row->addWidget(new QLabel("Volume"));
    form.show();
    EXPECT_EQ(inLayout->size(), QSize(31, 31));
    form.resize(300, 120); // the layout may stretch the row; the knob keeps to its hint
    QApplication::processEvents();
    EXPECT_EQ(inLayout->size(), QSize(31, 31));
    // A row is as tall as its tallest item, so this holds as long as the label asks for no more
    // than 31.
    EXPECT_EQ(form.sizeHint().height(), row->contentsMargins().top() + 31 + row->contentsMargins().bottom());
}

// The plain face has its own soft edge: on a black parent no pixel outside the disc is lighter
// than the disc itself (a colour key on white leaves a light ring there).
TEST_F(KnobTest, TheFaceLeavesNoLightHaloOnADarkParent) {
    QPalette dark = parent->palette();
    dark.setColor(QPalette::Window, Qt::black);
    parent->setPalette(dark);
    parent->setAutoFillBackground(true);
    knob->SetPicture(TKnob::PlainFace(31));
    knob->SetPosition(64);
    // Grabbing through the parent paints the black background first and the knob over it, so the
    // soft edge is blended as on the screen.
    QImage shown = parent->grab(knob->geometry()).toImage();
    int lightest = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            // Measured from the middle of the pixel to the disc's centre at 15.5; only pixels more
            // than 15 away count.
            double dx = x + 0.5 - 15.5, dy = y + 0.5 - 15.5;
            if (dx * dx + dy * dy > 15.0 * 15.0) lightest = std::max(lightest, qGray(shown.pixel(x, y)));
        }
    EXPECT_LE(lightest, 205);
    EXPECT_EQ(PixelAt(shown, 0, 0), clBlack);
}

TEST_F(KnobTest, StaysSquareWhenResized) {
    EXPECT_EQ(knob->size(), QSize(31, 31));
    EXPECT_EQ(knob->Radius(), 15);
    // In both steps the side that changed more decides: 31 to 40 beats 31 to 30, then 40 to 20
    // beats 40 to 35.
    knob->resize(40, 30);
    EXPECT_EQ(knob->size(), QSize(40, 40));
    knob->resize(35, 20);
    EXPECT_EQ(knob->size(), QSize(20, 20));
    EXPECT_EQ(knob->Radius(), 10);
    EXPECT_EQ(knob->FaceBuffer().size(), QSize(20, 20));
}

TEST_F(KnobTest, PaintsFaceAndNavyPointerOnlyWithAPicture) {
    knob->SetPosition(64);
    // grab paints at once, so the buffer can be read right after it. Without a picture neither
    // face nor pointer is drawn.
    knob->grab();
    EXPECT_EQ(BoundsOfNot(knob->FaceBuffer(), QRect(0, 0, 31, 31), clWhite), QRect());
    QImage face(31, 31, QImage::Format_RGB32);
    face.fill(QColor(200, 200, 200));
    knob->SetPicture(face);
    knob->grab();
    // The pointer runs from 5 to 10 pixels above the centre; rows 5 and 11 are face again.
    QRect pointer = BoundsOfNot(knob->FaceBuffer(), QRect(0, 0, 31, 31), 0xC8C8C8);
    // Rows 6 and 11 are the two ends that PointerEnds(15) gives for position 64.
    EXPECT_EQ(pointer.top(), 6);
    EXPECT_EQ(pointer.bottom(), 11);
    EXPECT_LE(pointer.width(), 2);
    EXPECT_EQ(PixelAt(knob->FaceBuffer(), 15, 8), clNavy);
}

} // namespace
