/*
 * Drives a track bar with keys, wheel, mouse and calls from code, and checks its position and the
 * order of its events. The fixture writes OnChange, OnChangeDetail and OnDblClick into one log, so
 * tests can compare whole sequences. The later tests look at drawing: a new position is handed to
 * the slider at once only if it moves the thumb, so Position and sliderPosition can differ until
 * the next paint.
 */
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "controls/MyTrackBar.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

// The result is not always the middle of the range. With Min above 0 it follows Max: 50..200 gives
// 100, and 1..5 gives 2.5, to the even 2. With Min below 0 both ends count: -3..0 gives -1.5, to
// -2. 3..3 stays at its only value.
TEST(TrackBarLogicTest, DoubleClickReturnsToTheMiddleHalvesToEven) {
    struct Case {
        int Min, Max, Middle;
    };
    const Case cases[] = {{0, 127, 64}, {1, 5, 2}, {50, 200, 100}, {-12, 12, 0}, {0, 100, 50},
                          {-50, 50, 0}, {0, 1, 0}, {-3, 0, -2},    {3, 3, 3},    {0, 16383, 8192}};
    for (const Case& c : cases) {
        TTrackBarLogic logic;
        logic.Min = c.Min;
        logic.Max = c.Max;
        EXPECT_EQ(logic.DoubleClickPosition(), c.Middle) << c.Min << ".." << c.Max;
    }
}

// Where the style puts the thumb.
struct TThumbTrackBar : TMyTrackBar {
    // initStyleOption is protected in the slider, so a derived type is needed to ask the style
    // about the bar's real state.
    QRect Thumb() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }
    QRect ThumbAt(int position) const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.sliderPosition = option.sliderValue = position;
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }
};

class TrackBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        bar = std::make_unique<TThumbTrackBar>();
        bar->resize(200, 30);
        bar->SetMax(127);
        bar->SetPageSize(10);
        bar->OnChange = [this](QWidget*) { log.push_back("change " + std::to_string(bar->Position())); };
        // The codes are those of the Windows track bar: 0 and 1 a line up and down, 2 and 3 a
        // page, 4 thumb released, 5 thumb dragged, 6 and 7 the ends, 8 end of tracking.
        bar->OnChangeDetail = [this](QWidget*, int16_t code) {
            log.push_back("detail " + std::to_string(code));
        };
        bar->OnDblClick = [this](QWidget*) { log.push_back("dblclick"); };
        bar->show();
    }
    void Wheel(int delta, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
        QPointF at(100, 15);
        QWheelEvent event(at, bar->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          phase, false);
        QApplication::sendEvent(bar.get(), &event);
    }
    std::unique_ptr<TThumbTrackBar> bar;
    std::vector<std::string> log;
};

TEST_F(TrackBarTest, WheelStepsByLineSizeAndAlwaysReportsEndOfTracking) {
    bar->SetLineSize(3);
    bar->SetPosition(10);
    EXPECT_TRUE(log.empty()); // a position set from code raises nothing
    // A negative delta raises the position: -120 is one notch and adds one line, 10 + 3 = 13.
    Wheel(-120);
    EXPECT_EQ(bar->Position(), 13);
    Wheel(120);
    Wheel(120);
    EXPECT_EQ(bar->Position(), 7);
    bar->SetPosition(127);
    log.clear();
    Wheel(-120);
    EXPECT_EQ(bar->Position(), 127);
    EXPECT_EQ(log, (std::vector<std::string>{"detail 8"}));
}

// A touchpad sends a notch as many small events, and events of size 0 at the start and end of a
// gesture: they add up to whole lines, and only a whole line reports the end of tracking.
TEST_F(TrackBarTest, TouchpadStepsAddUpToWholeLines) {
    bar->SetLineSize(3);
    bar->SetPosition(10);
    Wheel(0, Qt::ScrollBegin);
    // 23 events of -5 make 115, five short of a line, so neither the position nor the log may
    // change yet.
    for (int i = 0; i < 23; ++i) Wheel(-5, Qt::ScrollUpdate);
    EXPECT_EQ(bar->Position(), 10);
    EXPECT_TRUE(log.empty());
    Wheel(-5, Qt::ScrollUpdate); // the 24th completes one line of 120
    Wheel(0, Qt::ScrollEnd);
    EXPECT_EQ(bar->Position(), 13);
    // The position moved from 10 to 13, yet only detail 8 is logged: the wheel raises no OnChange.
    EXPECT_EQ(log, (std::vector<std::string>{"detail 8"}));
    // Turning back first uses up what was kept; a high-resolution notch of 240 is two lines.
    log.clear();
    Wheel(-60);
    Wheel(60);
    EXPECT_TRUE(log.empty());
    // -60 and 60 have cancelled out, so 240 counts from zero: two lines of 3 take 13 to 7, with
    // one report for both.
    Wheel(240);
    EXPECT_EQ(bar->Position(), 7);
    EXPECT_EQ(log, (std::vector<std::string>{"detail 8"}));
}

TEST_F(TrackBarTest, OnlyTheLeftButtonPagesDragsOrEndsATrack) {
    bar->SetPosition(20);
    QPoint thumb = bar->Thumb().center();
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        // One press starts on the thumb, where the left button would drag, the other beside it,
        // where it would page.
        for (QPoint at : {thumb, QPoint(190, thumb.y())}) {
            QTest::mousePress(bar.get(), button, Qt::NoModifier, at);
            QTest::mouseMove(bar.get(), at + QPoint(-60, 0));
            QTest::mouseRelease(bar.get(), button, Qt::NoModifier, at + QPoint(-60, 0));
        }
    }
    EXPECT_EQ(bar->Position(), 20);
    EXPECT_TRUE(log.empty());
}

// Steps near the ends of the widest range stop there instead of wrapping around.
TEST_F(TrackBarTest, StepsAtTheLimitsOfIntStopAtTheEnds) {
    bar->SetMin(INT_MIN);
    bar->SetMax(INT_MAX);
    bar->SetPageSize(INT_MAX);
    bar->SetLineSize(INT_MAX);
    // One below Max with steps of INT_MAX, a plain addition would overflow. Down means towards Max
    // here and up towards Min.
    bar->SetPosition(INT_MAX - 1);
    QTest::keyClick(bar.get(), Qt::Key_PageDown);
    EXPECT_EQ(bar->Position(), INT_MAX);
    Wheel(-120);
    EXPECT_EQ(bar->Position(), INT_MAX);
    bar->SetPosition(INT_MIN + 1);
    QTest::keyClick(bar.get(), Qt::Key_PageUp);
    EXPECT_EQ(bar->Position(), INT_MIN);
    Wheel(120);
    EXPECT_EQ(bar->Position(), INT_MIN);
    TTrackBarLogic logic = bar->Logic();
    EXPECT_EQ(logic.StepFor(TB_LINEDOWN, INT_MAX), INT_MAX);
    EXPECT_EQ(logic.WheelStep(INT_MIN, 1), INT_MIN);
}

TEST_F(TrackBarTest, KeysReportTheirCodesAfterOnChange) {
    struct Case {
        Qt::Key Key;
        int From, To, Code;
    };
    // Page Up lowers the position and Page Down raises it: 50 - 10 = 40, and 120 + 10 stops at
    // 127. Up at 0 moves nothing but is reported all the same.
    const Case cases[] = {{.Key = Qt::Key_Right, .From = 5, .To = 6, .Code = 1},
                          {.Key = Qt::Key_Down, .From = 5, .To = 6, .Code = 1},
                          {.Key = Qt::Key_Left, .From = 5, .To = 4, .Code = 0},
                          {.Key = Qt::Key_Up, .From = 0, .To = 0, .Code = 0},
                          {.Key = Qt::Key_PageUp, .From = 50, .To = 40, .Code = 2},
                          {.Key = Qt::Key_PageDown, .From = 120, .To = 127, .Code = 3},
                          {.Key = Qt::Key_Home, .From = 50, .To = 0, .Code = 6},
                          {.Key = Qt::Key_End, .From = 50, .To = 127, .Code = 7}};
    for (const Case& c : cases) {
        bar->SetPosition(c.From);
        log.clear();
        QTest::keyClick(bar.get(), c.Key);
        std::string to = std::to_string(c.To);
        // One key click logs two pairs, the key's own code and then the end of tracking, each
        // after an OnChange that already sees the new position.
        EXPECT_EQ(log, (std::vector<std::string>{"change " + to, "detail " + std::to_string(c.Code),
                                                 "change " + to, "detail 8"}))
            << c.Key;
    }
}

TEST_F(TrackBarTest, DoubleClickWithATagResetsToTheMiddle) {
    bar->Tag = 1;
    bar->SetPosition(0);
    QTest::mouseDClick(bar.get(), Qt::LeftButton, Qt::NoModifier, QPoint(190, 15));
    QTest::mouseRelease(bar.get(), Qt::LeftButton, Qt::NoModifier, QPoint(190, 15)); // ends the double click
    EXPECT_EQ(bar->Position(), 64);
    ASSERT_GE(log.size(), 2u);
    // Only the tail of the log is fixed: OnDblClick comes last, after the end of tracking.
    EXPECT_EQ(log[log.size() - 2], "detail 8");
    EXPECT_EQ(log.back(), "dblclick");
}

TEST_F(TrackBarTest, DoubleClickWithTagZeroIsDroppedEntirely) {
    bar->SetPosition(3);
    QPointF at(190, 15);
    // Sent as a bare event, so no press or release around it can page the bar or add to the log.
    QMouseEvent event(QEvent::MouseButtonDblClick, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(bar.get(), &event);
    EXPECT_EQ(bar->Position(), 3);
    EXPECT_TRUE(log.empty());
}

TEST_F(TrackBarTest, MouseClicksPageAndDragsTrack) {
    // The thumb's own height puts the click in the groove; to the right of the thumb it adds one
    // page, 0 + 10.
    QTest::mouseClick(bar.get(), Qt::LeftButton, Qt::NoModifier, QPoint(190, bar->Thumb().center().y()));
    EXPECT_EQ(log, (std::vector<std::string>{"change 10", "detail 3", "change 10", "detail 8"}));
    bar->SetPosition(0);
    log.clear();
    QPoint thumb = bar->Thumb().center();
    QTest::mousePress(bar.get(), Qt::LeftButton, Qt::NoModifier, thumb);
    QTest::mouseMove(bar.get(), thumb + QPoint(100, 0));
    EXPECT_FALSE(QToolTip::isVisible()); // tool tips are off at creation
    QTest::mouseRelease(bar.get(), Qt::LeftButton, Qt::NoModifier, thumb + QPoint(100, 0));
    ASSERT_EQ(log.size(), 6u);
    std::string at = std::to_string(bar->Position());
    EXPECT_GT(bar->Position(), 40);
    // The position is read back because the pixels per step depend on the style. The press on the
    // thumb logs nothing, as an entry from it would still show 0.
    EXPECT_EQ(log, (std::vector<std::string>{"change " + at, "detail 5", "change " + at, "detail 4",
                                             "change " + at, "detail 8"}));
}

TEST_F(TrackBarTest, ToolTipsShowTheValueWhileDragging) {
    bar->SetTooltips(true);
    QPoint thumb = bar->Thumb().center();
    QTest::mousePress(bar.get(), Qt::LeftButton, Qt::NoModifier, thumb);
    QTest::mouseMove(bar.get(), thumb + QPoint(60, 0));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QString::number(bar->Position()));
    QTest::mouseRelease(bar.get(), Qt::LeftButton, Qt::NoModifier, thumb + QPoint(60, 0));
    // The tool tip belongs to the application, not to the bar, and could still be showing in a
    // later test.
    QToolTip::hideText();
}

} // namespace

// The seek bar follows a song's milliseconds: it draws when its thumb moves, not at each value.
TEST_F(TrackBarTest, ANewPositionDrawsOnlyWhenTheThumbMoves) {
    struct TPaints : QObject {
        int Count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++Count;
            // False lets the event go on, so the bar still paints.
            return false;
        }
    } paints;
    bar->SetMax(180000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    QApplication::processEvents();
    bar->installEventFilter(&paints);
    // Taken after the first paints are done, so that only those caused by SetPosition count.
    const int shown = paints.Count;
    const QRect thumb = bar->Thumb();
    int position = 0;
    // 180000 positions share less than 200 pixels, over 900 to a pixel, so many steps of 55 leave
    // the thumb in place. Each is stored at once, but none may paint until the thumb moves, and
    // then just once.
    while (bar->Thumb() == thumb) {
        bar->SetPosition(position += 55);
        QApplication::processEvents();
        EXPECT_EQ(bar->Position(), position);
        if (bar->Thumb() == thumb) {
            EXPECT_EQ(paints.Count, shown) << "at " << position;
        }
    }
    EXPECT_EQ(paints.Count, shown + 1) << "the thumb moved at " << position;
    EXPECT_EQ(bar->Position(), position);
}

// A new position is taken over, and the thumb drawn again, exactly where the style moves the
// thumb: in each style and direction, with ranges long and short, forwards and backwards.
TEST_F(TrackBarTest, APositionMovesTheThumbExactlyWhereTheStyleMovesIt) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    // setStyle does not take ownership and the bar outlives these two, hence the return to the
    // default style at the end.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion")),
        windows(QStyleFactory::create("Windows"));
    for (QStyle* style : {fusion.get(), windows.get()})
        for (bool vertical : {false, true})
            for (int max : {180000, 600001, 127}) {
                SCOPED_TRACE(style->name().toStdString() + (vertical ? " vertical " : " horizontal ") +
                             std::to_string(max));
                bar->setStyle(style);
                bar->SetVertical(vertical);
                bar->resize(vertical ? QSize(30, 200) : QSize(200, 30));
                bar->SetMax(max);
                bar->SetFrequency(std::max(1, max / 10)); // a tick a position would take long to draw
                // For 180000 the base is 60000 and pixel 1200, so the positions run from 56400 to
                // 63600 in steps of 171, below and above the base.
                const int base = max / 3, pixel = std::max(1, max / 150);
                bool drawn = false;
                for (int position = base - 3 * pixel; position <= base + 3 * pixel;
                     position += std::max(1, pixel / 7)) {
                    // The base is set and painted again only after a position that moved the
                    // thumb. Until then the positions follow each other without a paint, all
                    // compared with the same drawn thumb.
                    if (!drawn) {
                        bar->setValue(base);
                        bar->repaint();
                        drawn = true;
                    }
                    const bool moves = bar->ThumbAt(position) != bar->ThumbAt(base);
                    bar->SetPosition(position);
                    // sliderPosition takes the new value only if the thumb moves; Position gives
                    // it either way. The base needs no move, as the slider already holds it: with
                    // 127 the loop meets it at 42.
                    EXPECT_EQ(bar->sliderPosition() == position, moves || position == base) << position;
                    EXPECT_EQ(bar->Position(), position);
                    if (moves) drawn = false;
                }
            }
    bar->setStyle(nullptr);
}

// A position that left the thumb in place is the one a key step, a range change or the next
// paint starts from.
TEST_F(TrackBarTest, APositionThatLeavesTheThumbInPlaceIsTheOneUsed) {
    bar->SetMax(180000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    QApplication::processEvents();
    bar->SetPosition(1000);
    QApplication::processEvents();
    const QRect thumb = bar->Thumb();
    bar->SetPosition(1055); // far less than a pixel
    ASSERT_EQ(bar->Thumb(), thumb);
    EXPECT_EQ(bar->value(), 1055);
    // The step starts from 1055, not from the 1000 last drawn, so it ends at 1056.
    QTest::keyClick(bar.get(), Qt::Key_Right);
    EXPECT_EQ(bar->Position(), 1056);
    bar->SetPosition(1100);
    bar->SetMax(1050);
    EXPECT_EQ(bar->Position(), 1050);
    bar->SetMax(180000);
    bar->SetPosition(1040);
    // This must replace the 1040 set just before, or Position would go on giving the older value.
    bar->setValue(900); // set directly, as the slider's own code does
    EXPECT_EQ(bar->Position(), 900);
    bar->SetPosition(901);
    bar->resize(400, 30); // the thumb moves with the size: drawn where the position now puts it
    QApplication::processEvents();
    // The new width moves the thumb, and the paint that follows hands 901 to the slider.
    EXPECT_EQ(bar->sliderPosition(), 901);
}
