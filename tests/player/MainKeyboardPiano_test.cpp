// The keyboard piano: notes and chords from the on-screen keys and the computer keyboard's key
// operations, the chord tones of input notes, the velocity keys, and that a key's release ends
// exactly what the key sent.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>
#include <chrono>
#include <cstdlib>

#include "controls/cmpKeyboard.h"
#include "controls/unitHintWindow.h"
#include "tests/player/LiveMidiForm.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TPianoTest : TLiveMidiTest {
    TOrvanelfmMain& Piano(bool chords, int chordType = 0) {
        TOrvanelfmMain& form = Make();
        form.ui->Enablechordmode1->setChecked(chords);
        form.SetChordType(chordType);
        Loopback->Clear();
        return form;
    }
    std::vector<int> NotesOn() {
        std::vector<int> notes;
        for (const Bytes& m : Sent())
            if ((m[0] & 0xF0) == 0x90) notes.push_back(m[1]);
        return notes;
    }
};

TEST_F(TPianoTest, ChordsSendTheirTonesInOrderAndSkipNotesOutsideTheRange) {
    const struct {
        int Chord, Root;
        std::vector<int> Sent;
    } cases[] = {
        {0, 60, {48, 60, 67, 72}}, // Power: the octave below first
        {4, 120, {120, 124, 127}}, // Maj7: 131 is no note
        {0, 5, {5, 12, 17}},       // Power: -7 is none
        {6, 60, {60, 63, 67, 70}}, // Min7
    };
    for (const auto& c : cases) {
        TOrvanelfmMain& form = Piano(true, c.Chord);
        form.ui->Keys1->NoteOn(c.Root, 100, true);
        EXPECT_EQ(NotesOn(), c.Sent) << c.Chord << " on " << c.Root;
        for (int n : c.Sent) EXPECT_TRUE(form.ui->Keys1->HeldNotes[size_t(n)]) << n << " is drawn";
        Loopback->Clear();
        form.ui->Keys1->NoteOff(c.Root, 0, true);
        EXPECT_EQ(Sent().size(), c.Sent.size()) << "each tone ends";
        for (int n : c.Sent) EXPECT_FALSE(form.ui->Keys1->HeldNotes[size_t(n)]);
    }
}

// "Chord Mode to Midi In": input note 60 on channel 3 while channel 1 is selected adds 64 and 67
// on channel 3, drawn nowhere (the input's own 60 goes out through the input handler).
TEST_F(TPianoTest, AnInputNotesChordTonesGoToItsChannelUndrawn) {
    TOrvanelfmMain& form = Piano(true, 1);
    form.ui->ChordtoInput->setChecked(true);
    form.ui->Sbshowall->setChecked(false);
    form.MidiEventMessage(TMessage{0, WM_MIDI_EVENT, WPARAM(60 | 90 << 8), LPARAM(0x92 | 0xFF00), {}});
    EXPECT_EQ(form.ui->Keys1->Tag, 2);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x92, 64, 90}, {0x92, 67, 90}}));
    EXPECT_FALSE(form.ui->Keys1->HeldNotes[64]);
    Loopback->Clear();
    form.MidiEventMessage(TMessage{0, WM_MIDI_EVENT, WPARAM(60), LPARAM(0x82 | 0xFF00), {}});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x82, 64, 0}, {0x82, 67, 0}}));
}

TEST_F(TPianoTest, ComputerKeysPlayInTheirOctave) {
    TOrvanelfmMain& form = Piano(false);
    form.KeyVelocity = 110;
    form.ui->Keys1->KeyVelocity = 110;
    form.OctaveKey(9);
    ASSERT_TRUE(form.PianoKeyDown(0x19)); // P
    form.OctaveKey(1);
    ASSERT_TRUE(form.PianoKeyDown(0x1E)); // A
    EXPECT_EQ(NotesOn(), (std::vector<int>{123, 12}));
    // The octave key ended the note played last.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x90, 123, 110}, {0x80, 123, 0}, {0x90, 12, 110}}));
    EXPECT_FALSE(form.PianoKeyDown(0x2C)) << "Z is a chord key";
}

// F5 while a key is held: the held note ends at once, and the key's release later ends nothing
// more (no note of octave 5 that never sounded, none left hanging).
TEST_F(TPianoTest, AKeyHeldAcrossAnOctaveChangeReleasesWhatItPlayed) {
    TOrvanelfmMain& form = Piano(false);
    form.OctaveKey(4);
    form.PianoKeyDown(0x1E);
    Loopback->Clear();
    form.OctaveKey(5);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x80, 48, 0}}));
    Loopback->Clear();
    form.PianoKeyUp(0x1E);
    EXPECT_TRUE(Sent().empty());
    // A chord change while held: the release still ends the old chord's tones.
    form.ui->Enablechordmode1->setChecked(true);
    form.SetChordType(1);
    form.PianoKeyDown(0x1F); // S: 62, 66, 69
    form.SetChordType(2);
    Loopback->Clear();
    form.PianoKeyUp(0x1F);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x80, 62, 0}, {0x80, 66, 0}, {0x80, 69, 0}}));
}

// With a scale on the channel the key plays the mapped note; a scale changed while the key is
// held still ends the note that sounded.
TEST_F(TPianoTest, AScaleChangedWhileAKeyIsHeldLeavesNoNoteHanging) {
    TOrvanelfmMain& form = Piano(false);
    form.Engine.Min1.ApplyScaleToInput = true;
    form.Engine.Orvanel1.KeyMapChannels = 0xFFFF;
    auto map = IdentityKeyMap;
    map[60] = 61;
    form.Engine.Orvanel1.SetKeyMap(map);
    form.ui->Keys1->NoteOn(60, 100, true);
    form.Engine.Orvanel1.SetKeyMap(IdentityKeyMap);
    form.ui->Keys1->NoteOff(60, 0, true);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x90, 61, 100}, {0x80, 61, 0}}));
    form.Engine.Min1.ApplyScaleToInput = false;
}

TEST_F(TPianoTest, VelocityKeysStayWithin0To127AndShowTheHint) {
    TOrvanelfmMain& form = Piano(false);
    form.KeyVelocity = 127;
    form.VelocityKey(+1, false);
    EXPECT_EQ(form.KeyVelocity, 127);
    ASSERT_NE(form.PianoState().VelocityHint, nullptr);
    EXPECT_EQ(form.PianoState().VelocityHint->text().toStdString(), "Velocity: 127");
    form.KeyVelocity = 0;
    form.VelocityKey(-1, false);
    EXPECT_EQ(form.KeyVelocity, 0);
    EXPECT_EQ(form.ui->Keys1->KeyVelocity, 0);
    EXPECT_FALSE(form.VelocityTimer.isActive());
    form.VelocityKey(-1, true);
    EXPECT_TRUE(form.VelocityTimer.isActive());
}

TEST_F(TPianoTest, ScanCodesOffX11FollowTheUsLayout) {
    if (QGuiApplication::platformName() == "xcb") GTEST_SKIP() << "X11 gives the keys' own scan codes";
    QKeyEvent p(QEvent::KeyPress, Qt::Key_P, Qt::NoModifier), q(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier);
    EXPECT_EQ(PianoScanCode(p), 0x19);
    EXPECT_EQ(PianoScanCode(q), 0);
}

// Keys typed on a real X server reach the piano on their physical keys: xdotool's "a w p" play
// the octave's offsets 0, 1 and 15 (run by player_piano_keys_xcb under Xvfb; elsewhere skipped).
TEST_F(TPianoTest, KeysTypedUnderX11PlayTheirOffsets) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    TOrvanelfmMain& form = Piano(false);
    form.OctaveKey(4);
    struct TKeysToPiano : QObject {
        TOrvanelfmMain& Form;
        explicit TKeysToPiano(TOrvanelfmMain& form) : Form(form) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress)
                return Form.PianoKeyDown(PianoScanCode(*static_cast<QKeyEvent*>(e)));
            if (e->type() == QEvent::KeyRelease)
                return Form.PianoKeyUp(PianoScanCode(*static_cast<QKeyEvent*>(e)));
            return false;
        }
    } hub(form);
    QCoreApplication::instance()->installEventFilter(&hub);
    form.show();
    const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) &&
           std::chrono::steady_clock::now() < shown)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(form.windowHandle()->isExposed());
    const std::string command =
        "xdotool windowfocus --sync " + std::to_string(form.winId()) + " key --delay 50 a w p";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (NotesOn().size() < 3 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(NotesOn(), (std::vector<int>{48, 49, 63}));
    QCoreApplication::instance()->removeEventFilter(&hub);
}

} // namespace
