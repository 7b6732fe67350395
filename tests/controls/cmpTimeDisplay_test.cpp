#include <QTest>
#include <gtest/gtest.h>

#include "controls/cmpTimeDisplay.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

TEST(TimeDisplayLogicTest, SplitsAndFormatsMilliseconds) {
    struct Case {
        uint32_t Ms;
        const char* Text;
    };
    const Case cases[] = {
        {0, "00:00:00.00"},
        {3725432, "01:02:05.43"},
        {1999, "00:00:01.99"}, // hundredths are cut, not rounded
        {205400, "00:03:25.40"},
        {65535u * 60000u + 59999u, "1092:15:59.99"}, // the last exact minute
        {65536u * 60000u, "00:00:00.00"},            // minutes are 16-bit
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTime(SplitTime(c.Ms)), c.Text) << c.Ms;
}

TEST(TimeDisplayLogicTest, TextIsPlacedInsideItsArea) {
    EXPECT_EQ(AlignedTextLeft(taLeftJustify, 0, 80, 50), 1);
    EXPECT_EQ(AlignedTextLeft(taRightJustify, 0, 80, 50), 29); // one free column before the edge
    EXPECT_EQ(AlignedTextLeft(taCenter, 2, 76, 50), 14);
    EXPECT_EQ(AlignedTextLeft(taCenter, 0, 40, 50), -5);
}

class TimeDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        display = std::make_unique<TTimeDisplay>();
        display->resize(80, 16);
        display->SetColor(clBlack);
        display->SetFontColor(0xE0E0E0);
    }
    std::unique_ptr<TTimeDisplay> display;
};

TEST_F(TimeDisplayTest, BevelsNarrowTheTextArea) {
    struct Case {
        TBevelCut Inner, Outer;
        TRect Area;
    };
    const Case cases[] = {{bvNone, bvNone, {0, 0, 80, 16}},
                          {bvNone, bvLowered, {1, 1, 78, 14}},
                          {bvRaised, bvNone, {2, 2, 76, 12}},
                          {bvLowered, bvRaised, {2, 2, 76, 12}}};
    for (const Case& c : cases) {
        display->SetBevelInner(c.Inner);
        display->SetBevelOuter(c.Outer);
        EXPECT_EQ(display->TextArea(), c.Area) << c.Inner << "," << c.Outer;
    }
}

TEST_F(TimeDisplayTest, DrawsOnlyANewTimeAndFollowsColorWhenItDraws) {
    display->SetTime(3725432);
    EXPECT_EQ(display->Hours(), 1);
    EXPECT_EQ(display->Mins(), 2);
    EXPECT_EQ(display->Secs(), 5);
    EXPECT_EQ(display->CS(), 43);
    EXPECT_EQ(PixelAt(display->Buffer(), 79, 15), clBlack);
    EXPECT_NE(BoundsOfNot(display->Buffer(), QRect(0, 0, 80, 16), clBlack), QRect()); // the text
    display->SetColor(clNavy);
    display->SetTime(3725432); // the same value: nothing drawn
    EXPECT_EQ(PixelAt(display->Buffer(), 79, 15), clBlack);
    display->SetTime(1000); // the next draw takes the new colour
    EXPECT_EQ(PixelAt(display->Buffer(), 79, 15), clNavy);
}

// A value is drawn once, when it is set; a repaint for any other reason (here the colour of a
// shown display) draws afresh rather than showing that drawing.
TEST_F(TimeDisplayTest, ARepaintAfterANewValueDrawsWithTheNewColour) {
    display->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(display.get()));
    display->SetTime(1000);
    EXPECT_EQ(PixelAt(display->Buffer(), 79, 15), clBlack);
    display->SetColor(clNavy); // one paint shows both
    QApplication::processEvents();
    EXPECT_EQ(PixelAt(display->Buffer(), 79, 15), clNavy);
}

TEST_F(TimeDisplayTest, RightAlignedTextKeepsClearOfTheRightEdge) {
    QFont font = display->font();
    font.setPixelSize(11);
    font.setBold(true);
    display->setFont(font);
    display->SetTime(123456);
    QRect left = BoundsOfNot(display->Buffer(), QRect(0, 0, 80, 16), clBlack);
    display->SetAlignment(taRightJustify);
    display->SetTime(123457);
    QRect right = BoundsOfNot(display->Buffer(), QRect(0, 0, 80, 16), clBlack);
    ASSERT_NE(right, QRect());
    // Left-justified text starts at 1, right-justified text ends one column before the edge.
    int width = QFontMetrics(font).horizontalAdvance("00:02:03.45");
    EXPECT_EQ(right.left() - left.left(), 80 - width - 1 - 1);
    EXPECT_LE(right.right(), 78);
}

// The main window's readout while a song plays: each new time sends the screen only the characters
// that changed, and the picture stays the one a fresh display draws for that time.
TEST_F(TimeDisplayTest, ANewTimeRepaintsItsChangedCharactersAndLooksAsIfDrawnAfresh) {
    QFont bold("Arial");
    bold.setPixelSize(11);
    bold.setBold(true);
    auto fresh = [&](uint32_t ms) {
        TTimeDisplay other;
        other.SetTime(1); // so that 0 is a new time too; the settings below make the next draw whole
        other.resize(80, 16);
        other.setFont(bold);
        other.SetAlignment(taRightJustify);
        other.SetColor(clBlack);
        other.SetFontColor(0xE0E0E0);
        other.SetTime(ms);
        return other.Buffer().copy();
    };
    display->setFont(bold);
    display->SetAlignment(taRightJustify);
    display->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(display.get()));
    TPaintRegions regions(*display);
    const int digit = QFontMetrics(bold).horizontalAdvance('0');
    struct Step {
        uint32_t Ms;
        int Characters; // from the first to the last that changes
    };
    const Step steps[] = {{55, 1},        {110, 2},        {990, 2},     {1045, 4},
                          {59990, 5},     {60045, 7},      {3599990, 8}, {3600045, 10},
                          {3600100, 2},   {360000000, 12}, // a third hour digit: the whole text moves
                          {360000055, 1}, {0, 12}};
    for (const Step& step : steps) {
        QImage before = display->Buffer().copy();
        regions.Painted = {};
        display->SetTime(step.Ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !regions.Painted.isEmpty(); })) << step.Ms;
        EXPECT_EQ(TPaintRegions::Changed(display->Buffer(), fresh(step.Ms)), QRect()) << step.Ms;
        EXPECT_TRUE(regions.Painted.contains(TPaintRegions::Changed(before, display->Buffer()))) << step.Ms;
        // The separators are narrower than a digit; two columns either side for the glyphs' ink.
        EXPECT_LE(regions.Painted.boundingRect().width(), step.Characters * digit + 4) << step.Ms;
    }
}

TEST_F(TimeDisplayTest, ParentColorShowsTheParentsBackground) {
    QWidget parent;
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(0, 0x80, 0));
    parent.setPalette(palette);
    TTimeDisplay* child = new TTimeDisplay(&parent);
    EXPECT_TRUE(child->ParentColor());
    child->SetTime(5);
    EXPECT_EQ(PixelAt(child->Buffer(), 99, 19), clGreen);
}

TEST_F(TimeDisplayTest, ClicksReachTheEvents) {
    int clicks = 0, doubles = 0;
    display->OnClick = [&](QWidget*) { ++clicks; };
    display->OnDblClick = [&](QWidget*) { ++doubles; };
    QTest::mouseClick(display.get(), Qt::LeftButton);
    QTest::mouseDClick(display.get(), Qt::LeftButton);
    QTest::mouseRelease(display.get(), Qt::LeftButton); // ends the double click
    EXPECT_GE(clicks, 1);
    EXPECT_EQ(doubles, 1);
}

} // namespace
