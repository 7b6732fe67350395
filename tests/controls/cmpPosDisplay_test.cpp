#include <gtest/gtest.h>

#include "controls/cmpPosDisplay.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

TEST(PosDisplayLogicTest, MainWindowGeometryGivesThreeBoxesOf22) {
    TBoxLayout layout = BoxLayout(66, 14, -1, 0, 13);
    EXPECT_EQ(layout.BoxWidth, 22);
    EXPECT_EQ(layout.BoxLeft, (std::array<int, 3>{0, 21, 42}));
    EXPECT_EQ(layout.BoxRight(2), 64);
    EXPECT_EQ(layout.TextTop, 1);
    TBoxLayout beveled = BoxLayout(100, 20, 2, 2, 13);
    EXPECT_EQ(beveled.BoxWidth, 28);
    EXPECT_EQ(beveled.BoxHeight, 16);
    EXPECT_EQ(beveled.BoxLeft, (std::array<int, 3>{2, 36, 70}));
    EXPECT_EQ(beveled.TextTop, 4);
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
    QImage Box(int box) const {
        TBoxLayout layout = display->Layout();
        return display->Buffer().copy(layout.BoxLeft[box], 0, layout.BoxWidth, 14);
    }
    std::unique_ptr<TPosDisplay> display;
};

TEST_F(PosDisplayTest, ShowsBarAndBeatFromOneAndTheTickAsItIs) {
    display->SetBarBeatTick(0, 0, 0); // 1, 1, 0
    EXPECT_EQ(Box(0), Box(1));
    EXPECT_NE(Box(1), Box(2));
    EXPECT_NE(BoundsOfNot(Box(0), QRect(0, 0, 22, 14), clBlack), QRect());
    display->SetBarBeatTick(9, 0, 1); // 10, 1, 1
    EXPECT_NE(Box(0), Box(1));
    EXPECT_EQ(Box(1), Box(2));
}

TEST_F(PosDisplayTest, SetterOfTheSameValueDrawsNothingButSetBarBeatTickAlwaysDraws) {
    display->SetBarBeatTick(3, 1, 0);
    display->SetColor(clNavy);
    display->SetBar(3);
    EXPECT_EQ(PixelAt(display->Buffer(), 65, 13), clBlack);
    display->SetBarBeatTick(3, 1, 0);
    EXPECT_EQ(PixelAt(display->Buffer(), 65, 13), clNavy);
    display->SetColor(clMaroon);
    display->SetTick(7);
    EXPECT_EQ(PixelAt(display->Buffer(), 65, 13), clMaroon);
    EXPECT_EQ(display->Tick(), 7);
}

} // namespace
