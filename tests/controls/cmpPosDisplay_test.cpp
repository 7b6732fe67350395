/*
 * Checks the bar, beat and tick readout: first the box arithmetic of BoxLayout, then the picture
 * TPosDisplay draws into its buffer, then which parts of a shown widget are repainted. The fixture
 * sets up a display of 66 by 14 pixels, and the tests compare cut-out boxes with each other or
 * whole pictures with those of a second, freshly built display. The last test covers several
 * controls of zero size and counts Qt's messages while they are told to draw.
 */
#include <QTest>
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "controls/cmpKeyboard.h"
#include "controls/cmpLedLadder.h"
#include "controls/cmpPosDisplay.h"
#include "controls/cmpTimeDisplay.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

TEST(PosDisplayLogicTest, MainWindowGeometryGivesThreeBoxesOf22) {
    // Spacing -1 makes neighbouring boxes overlap by a pixel: (66 + 2) / 3 = 22 wide, each
    // starting 21 after the last. The 2 pixels left over stay free at the right.
    TBoxLayout layout = BoxLayout(66, 14, -1, 0, 13);
    EXPECT_EQ(layout.BoxWidth, 22);
    EXPECT_EQ(layout.BoxLeft, (std::array<int, 3>{0, 21, 42}));
    EXPECT_EQ(layout.BoxRight(2), 64);
    EXPECT_EQ(layout.TextTop, 1);
    TBoxLayout beveled = BoxLayout(100, 20, 2, 2, 13);
    EXPECT_EQ(beveled.BoxWidth, 28);
    EXPECT_EQ(beveled.BoxHeight, 16);
    // The boxes start 34 apart, 28 of width and a gap of 6: the spacing of 2 plus a margin of 2 on
    // either side.
    EXPECT_EQ(beveled.BoxLeft, (std::array<int, 3>{2, 36, 70}));
    EXPECT_EQ(beveled.TextTop, 4);
}

// Four digits keep the three boxes (the text may spill into the margin right of the last box);
// five digits and more widen the tick box to hold them, the other two giving way.
TEST(PosDisplayLogicTest, ATickTooWideForItsBoxWidensIt) {
    struct Case {
        int TickWidth, BoxWidth, TickBox;
        std::array<int, 3> Lefts;
    };
    // A text of 26 centred on the box from 42 to 64 reaches from 40 to 66, just inside the
    // control, so nothing moves. At 31 the tick box becomes 31 + 2 = 33 and the others share the
    // rest: (68 - 33) / 2 = 17. At 200 the tick box stops at 68 and nothing is left for them.
    const Case cases[] = {{24, 22, 22, {0, 21, 42}},
                          {26, 22, 22, {0, 21, 42}},
                          {31, 17, 33, {0, 16, 32}},
                          {43, 11, 45, {0, 10, 20}},
                          {200, 0, 68, {0, -1, -2}}};
    for (const Case& c : cases) {
        TBoxLayout layout = BoxLayout(66, 14, -1, 0, 13, c.TickWidth);
        EXPECT_EQ(layout.BoxWidth, c.BoxWidth) << c.TickWidth;
        EXPECT_EQ(layout.TickWidth, c.TickBox) << c.TickWidth;
        EXPECT_EQ(layout.BoxLeft, c.Lefts) << c.TickWidth;
    }
    TBoxLayout beveled = BoxLayout(100, 20, 2, 2, 13, 40); // room for 28 + 2 * 2 of margin
    EXPECT_EQ(beveled.TickWidth, 42);
    EXPECT_EQ(beveled.BoxRight(2), 98);
}

class PosDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        display = std::make_unique<TPosDisplay>();
        display->resize(66, 14);
        display->SetSpacing(-1);
        display->SetAlignment(taCenter);
        display->SetColor(clBlack);
        display->SetFontColor(clWhite);
    }
    // Each box is cut at BoxWidth, so the tick box comes out whole only while its text has not
    // widened it.
    QImage Box(int box) const {
        TBoxLayout layout = display->Layout();
        return display->Buffer().copy(layout.BoxLeft[box], 0, layout.BoxWidth, 14);
    }
    std::unique_ptr<TPosDisplay> display;
};

TEST_F(PosDisplayTest, ShowsBarAndBeatFromOneAndTheTickAsItIs) {
    display->SetBarBeatTick(0, 0, 0); // 1, 1, 0
    // Bar 0 and beat 0 both show as 1, so their boxes match pixel for pixel, while tick 0 shows as
    // 0.
    EXPECT_EQ(Box(0), Box(1));
    EXPECT_NE(Box(1), Box(2));
    // Two empty boxes would also be equal, so this makes sure that something was drawn.
    EXPECT_NE(BoundsOfNot(Box(0), QRect(0, 0, 22, 14), clBlack), QRect());
    display->SetBarBeatTick(9, 0, 1); // 10, 1, 1
    EXPECT_NE(Box(0), Box(1));
    EXPECT_EQ(Box(1), Box(2));
}

TEST_F(PosDisplayTest, SetterOfTheSameValueDrawsNothingButSetBarBeatTickAlwaysDraws) {
    display->SetBarBeatTick(3, 1, 0);
    display->SetColor(clNavy);
    display->SetBar(3);
    // The corner pixel lies right of the last box, so it shows the background of the latest
    // drawing. It is still black: neither SetColor nor a setter given the same value draws.
    EXPECT_EQ(PixelAt(display->Buffer(), 65, 13), clBlack);
    display->SetBarBeatTick(3, 1, 0);
    EXPECT_EQ(PixelAt(display->Buffer(), 65, 13), clNavy);
    display->SetColor(clMaroon);
    display->SetTick(7);
    EXPECT_EQ(PixelAt(display->Buffer(), 65, 13), clMaroon);
    EXPECT_EQ(display->Tick(), 7);
}

// The main window's readout while a song plays: a new position sends the screen only the digits
// that changed, and the picture stays the one a fresh display draws for that position.
TEST_F(PosDisplayTest, ANewPositionRepaintsItsChangedDigitsAndLooksAsIfDrawnAfresh) {
    QFont bold("Arial");
    bold.setPixelSize(11);
    bold.setBold(true);
    // Draws the position once in a new display as the reference. Its settings must match those of
    // the fixture, or every step would differ.
    auto fresh = [&](int bar, int beat, int tick) {
        TPosDisplay other;
        other.resize(66, 14);
        other.setFont(bold);
        other.SetSpacing(-1);
        other.SetAlignment(taCenter);
        other.SetColor(clBlack);
        other.SetFontColor(clWhite);
        other.SetBarBeatTick(bar, beat, tick);
        return other.Buffer().copy();
    };
    display->setFont(bold);
    display->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(display.get()));
    TPaintRegions regions(*display);
    const int digit = QFontMetrics(bold).horizontalAdvance('0');
    struct Step {
        int Bar, Beat, Tick;
        int Width; // at most, in digits
    };
    // The steps run in order, and each width is measured against the position before it. The
    // repeated {9, 1, 0} changes nothing and may repaint nothing.
    const Step steps[] = {
        {0, 0, 24, 2},     {0, 0, 48, 2}, {0, 0, 96, 2}, {0, 0, 120, 5}, // a digit more: the tick moves
        {0, 1, 0, 12},                                                   // beat and tick
        {8, 1, 0, 2},      {9, 1, 0, 2},  {9, 1, 0, 0},  {99, 3, 479, 22},
        {0, 0, 14574, 66}, // the tick box widens: everything moves
        {0, 0, 14575, 1},
    };
    for (const Step& step : steps) {
        QImage before = display->Buffer().copy();
        regions.Painted = {};
        display->SetBarBeatTick(step.Bar, step.Beat, step.Tick);
        // Delivers pending paints even when none are expected, so an unwanted repaint in the
        // zero-width step would be seen. Waiting for one there would just time out.
        QApplication::processEvents();
        if (step.Width > 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !regions.Painted.isEmpty(); })) << step.Tick;
        }
        EXPECT_EQ(TPaintRegions::Changed(display->Buffer(), fresh(step.Bar, step.Beat, step.Tick)), QRect())
            << step.Tick;
        const QRect changed = TPaintRegions::Changed(before, display->Buffer());
        EXPECT_TRUE(changed.isEmpty() || regions.Painted.contains(changed)) << step.Tick;
        // The 4 pixels are slack around the digits.
        EXPECT_LE(regions.Painted.boundingRect().width(), step.Width * digit + 4) << step.Tick;
    }
}

// The readout of a song at PPQN 19200 shows the whole tick, as a wide readout would.
TEST_F(PosDisplayTest, AFiveDigitTickIsShownWhole) {
    QFont bold("Arial");
    bold.setPixelSize(11);
    bold.setBold(true);
    display->setFont(bold);
    display->SetBarBeatTick(0, 3, 14574);
    TBoxLayout layout = display->Layout();
    int width = QFontMetrics(bold).horizontalAdvance("14574");
    // Works out where the centred text starts, and the two assertions that follow require it to
    // fit within the 66 pixels of the control.
    int x = AlignedTextLeft(taCenter, layout.BoxLeft[2], layout.BoxRight(2), width);
    ASSERT_GE(x, 0);
    ASSERT_LE(x + width, 66);
    // With 300 pixels the number has ample room, so this picture shows how it looks uncut.
    TPosDisplay wide;
    wide.setFont(bold);
    wide.resize(300, 14);
    wide.SetAlignment(taCenter);
    wide.SetColor(clBlack);
    wide.SetFontColor(clWhite);
    wide.SetBarBeatTick(0, 3, 14574);
    TBoxLayout wideLayout = wide.Layout();
    int wideX = AlignedTextLeft(taCenter, wideLayout.BoxLeft[2], wideLayout.BoxRight(2), width);
    EXPECT_EQ(display->Buffer().copy(x, 0, width, 14), wide.Buffer().copy(wideX, 0, width, 14));
    // The beat keeps clear of it.
    EXPECT_EQ(BoundsOfNot(display->Buffer(), QRect(x - 1, 0, 1, 14), clBlack), QRect());
}

// A control without area draws nothing and warns of nothing, however often it is told to draw.
TEST(ZeroSizeControlsTest, DrawNothingAndWarnNothing) {
    EnsureApplication();
    // A Qt message handler is a plain function pointer, so the lambda can't capture a local and
    // the counter has to be static. It is set to 0 again in case the test runs more than once in a
    // process.
    static int warnings = 0;
    warnings = 0;
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++warnings; });
    {
        // The controls live in an inner block, so their destruction too happens while messages are
        // being counted.
        TPosDisplay position;
        position.resize(0, 14);
        position.SetBarBeatTick(1, 2, 3);
        position.Refresh();
        TTimeDisplay time;
        time.resize(80, 0);
        time.SetTime(1234);
        time.Refresh();
        TLedLadder ladder;
        ladder.resize(0, 0);
        ladder.SetPosition(50);
        ladder.PaintLEDs();
        TKeys keys;
        keys.resize(0, 0);
        keys.Redraw();
        keys.NoteOn(60, 100, false);
        EXPECT_TRUE(position.Buffer().isNull());
        EXPECT_TRUE(ladder.Picture().isNull());
    }
    // The handler is global to the process, so the previous one goes back before the result is
    // checked.
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 0);
}

} // namespace
