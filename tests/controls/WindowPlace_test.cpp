// Where a window opens beside the main window on a 1600 x 1000 screen.
#include "controls/WindowPlace.h"

#include <gtest/gtest.h>

namespace {

const QRect Screen(0, 0, 1600, 1000);

} // namespace

TEST(WindowPlace, BesideTheMainWindowOnItsSideElseTheFirstSideWithRoomNeverOverIt) {
    struct {
        QRect Main;
        QSize Frame;
        TWindowSide Side;
        QPoint At;
    } cases[] = {
        {{400, 300, 724, 640}, {360, 128}, TWindowSide::Above, {400, 172}},
        {{400, 300, 724, 640}, {365, 667}, TWindowSide::Left, {35, 300}},
        {{400, 300, 724, 640}, {437, 289}, TWindowSide::Right, {1124, 300}},
        // No room above: below, if there is room there.
        {{400, 40, 724, 400}, {360, 128}, TWindowSide::Above, {400, 440}},
        // No room left: right; the frame slides up along the edge to stay on the screen.
        {{100, 500, 724, 640}, {365, 667}, TWindowSide::Left, {824, 333}},
        // Along the edge the frame slides to stay on the screen.
        {{1300, 300, 300, 400}, {360, 128}, TWindowSide::Above, {1240, 172}},
        // Over the middle, pulled onto the screen.
        {{0, 0, 724, 400}, {912, 555}, TWindowSide::Centre, {0, 0}},
        {{400, 300, 724, 400}, {912, 555}, TWindowSide::Centre, {306, 222}},
    };
    for (const auto& c : cases) {
        const QPoint at = PlaceBeside(c.Frame, c.Main, Screen, c.Side);
        EXPECT_EQ(at, c.At) << c.Main.x() << "," << c.Main.y() << " side " << int(c.Side);
        const QRect frame(at, c.Frame);
        EXPECT_TRUE(Screen.contains(frame));
        if (c.Side != TWindowSide::Centre) {
            EXPECT_FALSE(frame.intersects(c.Main));
        }
    }
}

TEST(WindowPlace, AFrameOffTheScreenIsPulledOnByTheLeastMove) {
    EXPECT_EQ(PullInside({-94, -38, 912, 555}, Screen), QPoint(0, 0));
    EXPECT_EQ(PullInside({1500, 900, 300, 200}, Screen), QPoint(1300, 800));
    EXPECT_EQ(PullInside({200, 100, 300, 200}, Screen), QPoint(200, 100));
    EXPECT_EQ(PullInside({-50, 10, 1800, 200}, Screen), QPoint(0, 10)) << "larger: its corner on the screen";
}

// A docked window hears of the main window's moves late and, under a window manager, more than
// once; a place it was never sent to is the user's move, and forgets the rest.
TEST(DockMoves, OnlyPlacesSentToAreTheMainWindowsMoves) {
    TDockMoves moves;
    moves.Sent({10, 10});
    moves.Sent({20, 15});
    moves.Sent({30, 20});
    EXPECT_TRUE(moves.Made({10, 10}));
    EXPECT_TRUE(moves.Made({10, 10}));  // reported again
    EXPECT_TRUE(moves.Made({30, 20}));  // one skipped: the later move is what it reached
    EXPECT_FALSE(moves.Made({20, 15})); // before the place it reached last
    EXPECT_FALSE(moves.Made({30, 20})); // forgotten with the user's move
}
