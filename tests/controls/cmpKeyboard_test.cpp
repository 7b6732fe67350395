#include <QTest>
#include <gtest/gtest.h>
#include <vector>

#include "controls/cmpKeyboard.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

struct TNoteRecord {
    bool On;
    int Note, Velocity;
    bool operator==(const TNoteRecord&) const = default;
};

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        keys = std::make_unique<TKeys>();
        keys->OnNoteOn = [this](QWidget*, int n, int v) { events.push_back({true, n, v}); };
        keys->OnNoteOff = [this](QWidget*, int n, int v) { events.push_back({false, n, v}); };
    }
    TColor At(int x, int y) const { return PixelAt(keys->Picture(), x, y); }
    std::unique_ptr<TKeys> keys;
    std::vector<TNoteRecord> events;
};

TEST_F(KeyboardTest, DefaultGeometryDrawsBlackKeysSevenWideAndTwentyEightHigh) {
    TKeyGeometry g = TKeyboardLayout().GetGeometry();
    EXPECT_EQ(g.BlackHeight, 28);
    EXPECT_EQ(g.BlackWidth, 7);
    // C sharp: the line after C is at 11, its key starts 1 to the left of 11 - 3.
    EXPECT_EQ(BoundsOfNot(keys->Picture(), QRect(1, 1, 18, 40), clWhite), QRect(7, 1, 7, 40));
    EXPECT_EQ(At(6, 10), clWhite);
    EXPECT_EQ(At(7, 27), clBlack);
    EXPECT_EQ(At(10, 27), clBlack);
    EXPECT_EQ(At(10, 28), clWhite);
    EXPECT_EQ(At(14, 10), clWhite);
    EXPECT_EQ(At(11, 40), clBlack); // the line between C and D
    // 54 white keys: the last line is at 583, the outline closes at 593.
    EXPECT_EQ(At(583, 40), clBlack);
    EXPECT_EQ(At(588, 40), clWhite);
    EXPECT_EQ(At(593, 40), clBlack);
}

TEST_F(KeyboardTest, MiddleCDotSitsInItsBoxAtEveryBaseOctave) {
    for (int octave : {1, 0, 2, 3}) {
        keys->SetBaseOctave(octave);
        int x0 = 11 * 7 * (5 - octave);
        QRect inside(x0 + 1, 29, 9, 17); // the white key of note 60 below the black keys
        EXPECT_EQ(BoundsOfNot(keys->Picture(), inside, clWhite), QRect(x0 + 3, 36, 5, 5))
            << "octave " << octave;
    }
    keys->SetBaseOctave(0);
    EXPECT_EQ(BoundsOfNot(keys->Picture(), QRect(386, 29, 9, 17), clWhite), QRect(388, 36, 5, 5));
}

TEST_F(KeyboardTest, PressedKeysTakeTheirColours) {
    struct Case {
        int Note, Velocity;
        bool Shading;
        int X, Y;
        TColor Pressed;
    };
    const Case cases[] = {
        // A black key, then a white key's upper and lower parts.
        {.Note = 13, .Velocity = 100, .Shading = false, .X = 10, .Y = 10, .Pressed = 0xBFBFBF},
        {.Note = 12, .Velocity = 100, .Shading = false, .X = 3, .Y = 10, .Pressed = 0x4F4F4F},
        {.Note = 12, .Velocity = 100, .Shading = false, .X = 5, .Y = 40, .Pressed = 0x4F4F4F},
        {.Note = 13, .Velocity = 100, .Shading = true, .X = 10, .Y = 10, .Pressed = GreyColor(180)},
        {.Note = 12, .Velocity = 100, .Shading = true, .X = 3, .Y = 40, .Pressed = GreyColor(90)},
        {.Note = 14, .Velocity = 0, .Shading = true, .X = 13, .Y = 40, .Pressed = GreyColor(190)},
        {.Note = 15, .Velocity = 127, .Shading = true, .X = 21, .Y = 10, .Pressed = GreyColor(207)},
    };
    for (const Case& c : cases) {
        keys->VelocityShading = c.Shading;
        TColor released = At(c.X, c.Y);
        keys->NoteOn(c.Note, c.Velocity, false);
        EXPECT_EQ(At(c.X, c.Y), c.Pressed) << "note " << c.Note;
        keys->NoteOff(c.Note, 0, false);
        EXPECT_EQ(At(c.X, c.Y), released) << "note " << c.Note;
    }
    // The outline and one pixel inside each line stay as they were.
    keys->NoteOn(12, 100, false);
    EXPECT_EQ(At(0, 40), clBlack);
    EXPECT_EQ(At(1, 40), clWhite);
    EXPECT_EQ(At(10, 40), clWhite);
    EXPECT_EQ(At(5, 1), clWhite);
    EXPECT_EQ(At(6, 10), clWhite); // beside the black key's outline
}

TEST_F(KeyboardTest, PressingMiddleCKeepsItsDot) {
    keys->NoteOn(60, 100, false);
    EXPECT_EQ(At(313, 38), clBlack);
    EXPECT_EQ(At(310, 44), 0x4F4F4F);
}

TEST_F(KeyboardTest, ShadingRedrawsAHeldKeyOnlyForANewVelocity) {
    keys->VelocityShading = true;
    keys->NoteOn(13, 50, true);
    EXPECT_EQ(At(10, 10), GreyColor(130));
    keys->NoteOn(13, 60, true);
    EXPECT_EQ(At(10, 10), GreyColor(140));
    // Shading off: a held key is not drawn again, but the event still fires.
    keys->VelocityShading = false;
    keys->NoteOn(13, 90, true);
    EXPECT_EQ(At(10, 10), GreyColor(140));
    EXPECT_EQ(events, (std::vector<TNoteRecord>{{true, 13, 50}, {true, 13, 60}, {true, 13, 90}}));
}

TEST_F(KeyboardTest, NoteFromPointFindsKeysAndVelocities) {
    struct Case {
        int X, Y;
        bool VelocityMode;
        int Note, Velocity;
    };
    const Case cases[] = {
        {.X = 9, .Y = 10, .VelocityMode = true, .Note = 13, .Velocity = 45},
        {.X = 2, .Y = 10, .VelocityMode = true, .Note = 12, .Velocity = 26},
        {.X = 12, .Y = 10, .VelocityMode = true, .Note = 13, .Velocity = 45},
        {.X = 2, .Y = 0, .VelocityMode = true, .Note = 12, .Velocity = 0},
        {.X = 9, .Y = 0, .VelocityMode = true, .Note = 13, .Velocity = 0},
        {.X = 2, .Y = 47, .VelocityMode = true, .Note = 12, .Velocity = 124},
        {.X = 2, .Y = 10, .VelocityMode = false, .Note = 12, .Velocity = 127},
        {.X = 9, .Y = 10, .VelocityMode = false, .Note = 13, .Velocity = 127},
        {.X = 30, .Y = 10, .VelocityMode = true, .Note = 16, .Velocity = 26}, // E: no black key to its right
        {.X = 35, .Y = 30, .VelocityMode = true, .Note = 17, .Velocity = 79}, // F below the black keys
        // The last white key is a G whose sharp is never drawn: the point lies on the G.
        {.X = 592, .Y = 10, .VelocityMode = true, .Note = 103, .Velocity = 26},
    };
    for (const Case& c : cases) {
        keys->SetVelocityMode(c.VelocityMode);
        TNoteAtPoint hit = keys->NoteFromPoint(c.X, c.Y);
        EXPECT_EQ(hit.Note, c.Note) << c.X << "," << c.Y;
        EXPECT_EQ(hit.Velocity, c.Velocity) << c.X << "," << c.Y;
    }
    keys->SetBaseOctave(3);
    EXPECT_EQ(keys->NoteFromPoint(590, 40).Note, 127);
}

TEST_F(KeyboardTest, DegenerateSizesNeitherHangNorDivideByZero) {
    keys->SetNoteWidth(0); // the key lines step by the note width
    EXPECT_EQ(keys->NoteWidth(), 1);
    keys->resize(594, 0);
    keys->Redraw();
    EXPECT_EQ(keys->NoteFromPoint(3, 0).Velocity, 0);
}

TEST(KeyboardLayoutTest, VelocityMapLandsBelowTheKeyVelocity) {
    struct Case {
        int Velocity, KeyVelocity, Mapped;
    };
    const Case cases[] = {{0, 120, 20},   {50, 50, 50},    {49, 50, 28}, {62, 120, 119},
                          {63, 120, 120}, {127, 120, 120}, {10, 20, 0},  {120, 120, 120}};
    for (const Case& c : cases)
        EXPECT_EQ(TKeyboardLayout::ScaleVelocity(c.Velocity, c.KeyVelocity), c.Mapped) << c.Velocity;
}

TEST_F(KeyboardTest, LeftButtonPlaysAndGlides) {
    keys->KeyVelocity = 120;
    QTest::mousePress(keys.get(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 0));
    QTest::mouseMove(keys.get(), QPoint(4, 30));  // same key: nothing
    QTest::mouseMove(keys.get(), QPoint(13, 30)); // D
    QTest::mouseRelease(keys.get(), Qt::LeftButton, Qt::NoModifier, QPoint(13, 30));
    int dVelocity = std::min(int(std::nearbyint(30 * 127 / 48 * 1.6)), 100) + 20;
    EXPECT_EQ(events, (std::vector<TNoteRecord>{
                          {true, 12, 20}, {false, 12, 0}, {true, 14, dVelocity}, {false, 14, 0}}));
    EXPECT_EQ(keys->LastNote, 14);
    EXPECT_TRUE(keys->HeldNotes.none());
}

TEST_F(KeyboardTest, MiddleButtonLatchesEveryKeyItCrosses) {
    keys->KeyVelocity = 120;
    QTest::mousePress(keys.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(2, 40));
    for (int x : {13, 24, 35, 46}) QTest::mouseMove(keys.get(), QPoint(x, 40));
    QTest::mouseRelease(keys.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(46, 40));
    ASSERT_EQ(events.size(), 5u);
    for (const TNoteRecord& e : events) EXPECT_TRUE(e.On);
    EXPECT_EQ(keys->HeldNotes.count(), 5u);
    EXPECT_EQ(At(5, 40), 0x4F4F4F);
}

TEST_F(KeyboardTest, RightButtonNamesTheNote) {
    keys->show();
    QTest::mousePress(keys.get(), Qt::RightButton, Qt::NoModifier, QPoint(9, 10));
    EXPECT_TRUE(keys->HintWindow->isVisible());
    EXPECT_EQ(keys->HintWindow->text(), "C#1 (13)");
    QTest::mouseMove(keys.get(), QPoint(13, 40));
    EXPECT_EQ(keys->HintWindow->text(), "D1 (14)");
    QTest::mouseRelease(keys.get(), Qt::RightButton, Qt::NoModifier, QPoint(13, 40));
    EXPECT_FALSE(keys->HintWindow->isVisible());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(keys->LastNote, 14);
}

// A played note sends the screen its key alone, and that holds every pixel the note changed, at
// the ends of the keyboard, on black and white keys and on middle C's dot.
TEST_F(KeyboardTest, APlayedNoteRepaintsItsKeyAndNothingElse) {
    keys->VelocityShading = true;
    keys->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(keys.get()));
    TPaintRegions regions(*keys);
    for (int note : {12, 13, 16, 17, 23, 59, 60, 61, 76, 77}) {
        for (bool on : {true, false}) {
            QImage before = keys->Picture().copy();
            regions.Painted = {};
            if (on)
                keys->NoteOn(note, 100, false);
            else
                keys->NoteOff(note, 0, false);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !regions.Painted.isEmpty(); })) << "note " << note;
            const QRect changed = TPaintRegions::Changed(before, keys->Picture());
            EXPECT_FALSE(changed.isEmpty()) << "note " << note;
            EXPECT_TRUE(regions.Painted.contains(changed)) << "note " << note << (on ? " on" : " off");
            EXPECT_LE(regions.Painted.boundingRect().width(), 2 * keys->NoteWidth()) << "note " << note;
        }
    }
}

TEST_F(KeyboardTest, RedrawKeepsHeldKeysPressed) {
    keys->NoteOn(13, 100, false);
    keys->NoteOn(10, 100, false); // below the shown range: held, not drawn
    EXPECT_EQ(At(10, 10), 0xBFBFBF);
    keys->SetWhiteBrush(TBrush{clWhite});
    EXPECT_EQ(At(10, 10), 0xBFBFBF);
    keys->SetBaseOctave(0); // note 13 now one octave to the right, note 10 shown
    EXPECT_EQ(At(77 + 10, 10), 0xBFBFBF);
    EXPECT_EQ(At(10, 10), clBlack);
    EXPECT_EQ(At(66, 10), 0xBFBFBF); // A sharp of the first octave: its fill starts at 65
    EXPECT_TRUE(keys->HeldNotes[10] && keys->HeldNotes[13]);
}

TEST_F(KeyboardTest, ReleasesAndAllNotesOff) {
    keys->NoteOff(40, 0, true); // not held: no drawing, the event still fires
    keys->AllNotesOff(true);    // nothing held: nothing at all
    EXPECT_EQ(events, (std::vector<TNoteRecord>{{false, 40, 0}}));
    events.clear();
    for (int note : {40, 12, 13}) keys->NoteOn(note, 100, false);
    keys->AllNotesOff(true);
    EXPECT_EQ(events, (std::vector<TNoteRecord>{{false, 12, 0}, {false, 13, 0}, {false, 40, 0}}));
    EXPECT_TRUE(keys->HeldNotes.none());
    EXPECT_EQ(At(10, 10), clBlack);
    EXPECT_EQ(At(3, 40), clWhite);
}

} // namespace

namespace {

// Octaves beyond 0..3 would put keys below note 0 or above 127: the octave stops at the ends, and
// no note outside 0..127 ever leaves the keyboard, from the mouse or from a caller.
TEST_F(KeyboardTest, OctavesStayWithinZeroToThreeAndNoNoteLeavesTheMidiRange) {
    keys->SetBaseOctave(7);
    EXPECT_EQ(keys->BaseOctave(), 3);
    keys->SetBaseOctave(-2);
    EXPECT_EQ(keys->BaseOctave(), 0);
    keys->SetBaseOctave(3);
    keys->resize(900, 48); // wider than the 92 keys: the keys right of note 127 play nothing
    keys->Redraw();
    QTest::mouseClick(keys.get(), Qt::LeftButton, Qt::NoModifier, QPoint(880, 40));
    QTest::mouseClick(keys.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(880, 40));
    for (int note : {-1, 128, 300}) {
        keys->NoteOn(note, 100, true);
        keys->NoteOff(note, 0, true);
    }
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(keys->HeldNotes.none());
}

} // namespace
