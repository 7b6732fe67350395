/*
 * Checks the LED ladder at three levels: the bare colour and lit-count arithmetic, the picture the
 * widget draws into memory, and the paint events a shown widget receives. The fixture builds a
 * fresh ladder for each of its tests. The tests set a level and then read single pixels of
 * Picture(), which needs no window; only the repaint test shows the widget. Because the clip
 * indicator is held for a number of paints, the number of level changes matters in several tests.
 */
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "controls/cmpLedLadder.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

TEST(LedLadderLogicTest, ColoursRunFromGreenThroughYellowToRed) {
    TLedLadderLogic logic;
    EXPECT_EQ(logic.LedColors[0], ColorFromRgb(0, 247, 37));
    EXPECT_EQ(logic.LedColors[12], ColorFromRgb(247, 234, 0));
    EXPECT_EQ(logic.LedColors[19], ColorFromRgb(247, 62, 0));
    for (int i = 1; i < 12; ++i) EXPECT_EQ(logic.LedColors[i] & 0xFF00, 0xF700u) << i; // full green
    // Saturation 0 gives a grey whatever the hue: lightness 120 of 240 is 127.5 of 255, cut to
    // 127.
    EXPECT_EQ(HLSToRGB(100, 120, 0), GreyColor(127));
    EXPECT_EQ(HLSToRGB(0, 240, 240), clWhite);
    EXPECT_EQ(HLSToRGB(0, 120, 240), clRed);
}

TEST(LedLadderLogicTest, LitCountIsAFifthOfTheLevel) {
    // The fifth is rounded to the nearest, not cut: 12 / 5 = 2.4 lights 2, while 13 / 5 = 2.6
    // lights 3. So levels 0 to 2 light nothing.
    const std::pair<int, int> cases[] = {{100, 20}, {12, 2}, {13, 3}, {2, 0}, {0, 0}, {50, 10}, {3, 1}};
    for (auto [position, lit] : cases) EXPECT_EQ(TLedLadderLogic::LitCount(position), lit) << position;
}

class LedLadderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs the application object before any widget, so the ladder is created here and not
        // as a plain member.
        EnsureApplication();
        ladder = std::make_unique<TLedLadder>();
    }
    // The fill colour of LED i (0 at the bottom).
    TColor Led(int i) const { return PixelAt(ladder->Picture(), 10, (ladder->LedCount() - i - 1) * 5 + 2); }
    std::unique_ptr<TLedLadder> ladder;
};

TEST_F(LedLadderTest, LightsTheLevelAndDrawsSunkenFrames) {
    ladder->SetPosition(13);
    // Led(0) reads row (20 - 0 - 1) * 5 + 2 = 97, the middle of the bottom LED's five rows.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Led(i), ladder->LedColors()[i]) << i;
    for (int i = 3; i < 20; ++i) EXPECT_EQ(Led(i), 0x606060u) << i;
    // The bottom LED spans rows 95 to 99: frame rows 95 and 99, its fill 96 to 98 from x 2 to 18.
    const QImage& p = ladder->Picture();
    // These are system colours, so they are resolved through the palette before they can be
    // compared with a pixel.
    TColor shadow = ColorFromQColor(ColorToQColor(clBtnShadow)),
           light = ColorFromQColor(ColorToQColor(clBtnHighlight));
    EXPECT_EQ(PixelAt(p, 1, 95), shadow);
    EXPECT_EQ(PixelAt(p, 1, 98), shadow);
    EXPECT_EQ(PixelAt(p, 19, 95), light);
    EXPECT_EQ(PixelAt(p, 1, 99), light);
    EXPECT_EQ(PixelAt(p, 19, 99), light);
    EXPECT_EQ(PixelAt(p, 2, 96), ladder->LedColors()[0]);
    EXPECT_EQ(PixelAt(p, 18, 98), ladder->LedColors()[0]);
    EXPECT_EQ(PixelAt(p, 10, 100), ColorFromQColor(ColorToQColor(clBtnFace)));
}

TEST_F(LedLadderTest, ClipHoldCountsPaints) {
    ladder->SetPosition(100);
    EXPECT_TRUE(ladder->Clipping());
    // The normal colour of the top LED is (247, 62, 0), so pure red can only be the clip
    // indicator.
    EXPECT_EQ(Led(19), clRed);
    EXPECT_EQ(Led(18), ladder->LedColors()[18]);
    ladder->SetPosition(50);
    // Level 50 lights just ten LEDs, yet the top one stays red while the hold lasts.
    EXPECT_EQ(Led(19), clRed);
    // Paints 3 .. 15 keep the indicator; paint 16 drops it.
    for (int level = 51; ladder->PaintCount() < 15; ++level) ladder->SetPosition(level);
    EXPECT_TRUE(ladder->Clipping());
    ladder->SetPosition(40);
    EXPECT_EQ(ladder->PaintCount(), 16);
    EXPECT_FALSE(ladder->Clipping());
    EXPECT_EQ(Led(19), 0x606060u);
    ladder->SetPosition(100);
    ladder->SetPosition(0); // nothing lit: off at once
    EXPECT_FALSE(ladder->Clipping());
    EXPECT_EQ(Led(19), 0x606060u);
}

TEST_F(LedLadderTest, SameLevelPaintsNothingAndLedCountIsAtLeastOne) {
    ladder->SetPosition(30);
    int paints = ladder->PaintCount();
    ladder->SetPosition(30);
    EXPECT_EQ(ladder->PaintCount(), paints);
    ladder->SetLedCount(0);
    EXPECT_EQ(ladder->LedCount(), 1);
    ladder->SetSpacing(2);
    ladder->PaintLEDs();
    // Two rows off the bottom: frame rows 0 and 2 around one row of colour.
    EXPECT_EQ(PixelAt(ladder->Picture(), 10, 1), ladder->LedColors()[0]);
    EXPECT_EQ(PixelAt(ladder->Picture(), 10, 2), ColorFromQColor(ColorToQColor(clBtnHighlight)));
    EXPECT_EQ(PixelAt(ladder->Picture(), 10, 3), ColorFromQColor(ColorToQColor(clBtnFace)));
}

// A new level fills only the LEDs it changes, yet the picture is the one a whole drawing gives;
// a palette change draws the frames afresh.
TEST_F(LedLadderTest, ALevelAfterOthersLooksAsIfDrawnWhole) {
    // Level 100 starts the clip hold partway through, so the picture has a red top LED to get rid
    // of again.
    for (int level : {13, 100, 80, 0, 41}) ladder->SetPosition(level);
    for (int level = 42; ladder->PaintCount() < 16; ++level) ladder->SetPosition(level); // the clip ends
    ladder->SetPosition(40);
    // A hold still running would leave the top LED red here but not in the fresh ladder, and the
    // comparison would fail for the wrong reason.
    ASSERT_FALSE(ladder->Clipping());
    TLedLadder whole;
    whole.SetPosition(40);
    EXPECT_EQ(ladder->Picture(), whole.Picture());

    const QPalette was = QGuiApplication::palette();
    QPalette dark = was;
    dark.setColor(QPalette::Dark, QColor(1, 2, 3));
    QApplication::setPalette(dark);
    QApplication::sendPostedEvents();
    ladder->PaintLEDs();
    EXPECT_EQ(PixelAt(ladder->Picture(), 1, 95), ColorFromRgb(1, 2, 3));
    // The palette belongs to the whole application, so it is put back for the tests that follow.
    QApplication::setPalette(was);
}

// Only the LEDs a level changes go to the screen, and they hold every pixel it changed.
TEST_F(LedLadderTest, ANewLevelRepaintsTheLedsItChanges) {
    ladder->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ladder.get()));
    TPaintRegions regions(*ladder);
    // Each pair is a level and the number of LEDs that differ from the level before: 0 to 40 is 8,
    // 40 to 50 is 2, 50 to 45 goes from 10 lit to 9, and 45 to 100 goes from 9 to 20.
    for (auto [level, leds] : {std::pair{40, 8}, {50, 2}, {45, 1}, {100, 11}}) {
        const QImage before = ladder->Picture().copy();
        regions.Painted = {};
        ladder->SetPosition(level);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !regions.Painted.isEmpty(); })) << level;
        const QRect changed = TPaintRegions::Changed(before, ladder->Picture());
        // The two checks bound the repaint from both sides: it must cover every changed pixel, and
        // be no taller than the changed LEDs, such as 10 rows for level 50.
        EXPECT_TRUE(regions.Painted.contains(changed)) << level;
        EXPECT_LE(regions.Painted.boundingRect().height(), leds * 5) << level;
    }
}

TEST_F(LedLadderTest, ClickReachesOnClick) {
    int clicks = 0;
    ladder->OnClick = [&](QWidget*) { ++clicks; };
    QTest::mouseClick(ladder.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 50));
    EXPECT_EQ(clicks, 1);
}

} // namespace
