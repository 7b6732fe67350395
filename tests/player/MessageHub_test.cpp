// The message hub on the real form: the remote commands, the system menu's entries, the taskbar's
// and the media keys' numbers, and every window's keys.
#include "player/MessageHub.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>

#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/player/FormTest.h"

namespace {

// A format-0 song at 96 ticks a quarter and 500 ms a quarter: a note, then 40 quarters of rest
// closed by a controller (the song's length ignores End of Track).
std::string LongSong() {
    // The length is given because the data holds zero bytes. The delta 9E 00 is 30 * 128 = 3840
    // ticks, or 40 quarters, so the last controller falls at tick 3936. Tick 960, where the tests
    // park the song, lies deep in the rest at 5 seconds, with time left to play on.
    const std::string track("\x00\xFF\x51\x03\x07\xA1\x20"
                            "\x00\x90\x3C\x64"
                            "\x60\x80\x3C\x00"
                            "\x9E\x00\xB0\x07\x64"
                            "\x00\xFF\x2F\x00",
                            24);
    std::string smf("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0", 21);
    // Fills the last byte of the track's four-byte length, whose first three are the zeros above;
    // this holds only for a track under 256 bytes.
    smf += char(track.size());
    return smf + track;
}

struct THubTest : TFormTest {
    THubTest() {
        // Lets a test name the active window without depending on the window system. The pointer
        // is read at each call, so assigning Active is enough to switch.
        Form.Hub->ActiveWindow = [this] { return Active; };
        Form.show();
    }
    // Runs before the Form member is destroyed, so the flag is in place by the time the form goes
    // down.
    ~THubTest() override { Form.SkipSettingsSave = true; }
    // Declared ahead of the form but after the base class, whose folder has to exist before the
    // files are written.
    std::string First = Dir.Write("first.mid", LongSong()), Second = Dir.Write("second.mid", LongSong()),
                Third = Dir.Write("third.mid", LongSong());
    TOrvanelfmMain Form{Services, {}};
    QWidget* Active = &Form;

    // The second of three songs, paused at tick 960 or playing from there.
    void Load(bool playing) {
        ASSERT_EQ(Form.AddFiles(TOrvanelfmMain::TAddSender::Form, {First, Second, Third}), 3);
        // Items count from 1, so this is the middle song and both a step back and a step forward
        // have somewhere to go.
        Form.PlaylistPos = 2;
        ASSERT_TRUE(Form.OpenSong(Second));
        Form.btnPlayClick();
        // Seeks while playing and pauses afterwards, so both variants start from tick 960: exactly
        // there when paused, at or past it when playing.
        Form.Engine.Orvanel1.SetPosition(960);
        if (!playing) Form.btnStopClick(false); // a pause: not playing, the position holds
        ASSERT_EQ(Form.Engine.Orvanel1.Play(), playing);
    }
    // Sends a key as the window system delivers it: to the focus widget of the target's window.
    bool Key(QWidget* target, QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
             bool repeat = false, quint32 scanCode = 0, const QString& text = {}) {
        target->setFocus();
        QKeyEvent event(type, key, mods, scanCode, 0, 0, text, repeat);
        // True only if some handler accepted the key. The event is delivered directly, so its
        // immediate effects can be checked as soon as this returns.
        return QApplication::sendEvent(target, &event) && event.isAccepted();
    }
    // A full stroke; tests of held or repeated keys call Key with the single event instead.
    void Press(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
               const QString& text = {}) {
        Key(target, QEvent::KeyPress, key, mods, false, 0, text);
        Key(target, QEvent::KeyRelease, key, mods, false, 0, text);
    }
};

} // namespace

TEST_F(THubTest, RemoteCommandsByTheirTable) {
    struct TCase {
        const char* What;
        bool Playing;
        WPARAM W;
        LPARAM L;
        int PlaysAfter;    // -1: either (an advance plays as "Autoplay" says)
        int Item;          // PlaylistPos after
        bool FromTheStart; // the position went back before 960
    };
    const TCase cases[] = {
        {"MIDI Start while stopped rewinds and plays", false, 0, 0, true, 2, true},
        {"MIDI Start while playing does nothing", true, 0, 0, true, 2, false},
        {"MIDI Continue while stopped plays on", false, 1, 0, true, 2, false},
        {"MIDI Continue while playing does nothing", true, 1, 0, true, 2, false},
        {"MIDI Stop while playing pauses", true, 2, 0, false, 2, false},
        {"MIDI Stop while stopped does nothing", false, 2, 0, false, 2, false},
        {"play/pause plays", false, 66, 0, true, 2, false},
        {"play/pause pauses", true, 66, 0, false, 2, false},
        {"stop rewinds", true, 66, 1, false, 2, true},
        {"previous", false, 66, 2, -1, 1, true},
        {"next", false, 66, 3, -1, 3, true},
        {"an unknown command", true, 66, 0x0905, true, 2, false},
        {"another wParam", false, 3, 0, false, 2, false},
    };
    for (const TCase& c : cases) {
        // Empties the playlist first, so that Load adds the same three songs again and item
        // numbers 1 to 3 keep their meaning.
        Form.DeleteAll1Click();
        Load(c.Playing);
        Form.Hub->RemoteCommand(c.W, c.L);
        // For previous and next the play state is left unchecked; the item and the rewound
        // position still are.
        if (c.PlaysAfter >= 0) {
            EXPECT_EQ(Form.Engine.Orvanel1.Play(), c.PlaysAfter == 1) << c.What;
        }
        EXPECT_EQ(Form.PlaylistPos, c.Item) << c.What;
        // Tells a rewind from a pause or a resume: a paused song stays at exactly 960, which is
        // not below it, and a playing one only moves on.
        EXPECT_EQ(Form.Engine.Orvanel1.Position() < 960, c.FromTheStart) << c.What;
        // A full stop, so that no case hands a running song to the next.
        Form.btnStopClick(true);
    }
}

// The high byte picks button and direction, 5 and 6 for solo down and up, 7 and 8 for mute. The
// low byte is the channel counted from 0, so 0x0502 presses solo on channel 3.
TEST_F(THubTest, SoloAndMuteSelectTheirChannelFirst) {
    const struct {
        LPARAM L;
        int Channel;
        bool Solo, Down;
    } cases[] = {{0x0502, 3, true, true},
                 {0x0602, 3, true, false},
                 {0x070F, 16, false, true},
                 {0x0800, 1, false, false}};
    for (const auto& c : cases) {
        QToolButton* button = c.Solo ? Form.ui->sbsolo : Form.ui->sbmute;
        // Channel 8 is in none of the cases, so the expected channel can only come from the
        // command.
        Form.ui->udChannel->SetPosition(8);
        // Starts from the opposite state, so a command that does nothing fails.
        button->setChecked(!c.Down);
        Form.Hub->RemoteCommand(66, c.L);
        EXPECT_EQ(Form.ui->udChannel->Position(), c.Channel) << c.L;
        EXPECT_EQ(button->isChecked(), c.Down) << c.L;
    }
    // A channel the strip does not have selects nothing.
    Form.Hub->RemoteCommand(66, 0x0512);
    // The low byte 0x12 would mean channel 19; the selection stays at 1, where the last case left
    // it.
    EXPECT_EQ(Form.ui->udChannel->Position(), 1);
}

TEST_F(THubTest, RemoteCommandsFromInputThreadsArrivePosted) {
    Load(false);
    TOrvanelfmMain::PostRemoteCommand(66, 3);
    // Checked before the event loop gets a turn: a direct call would already have moved to item 3.
    EXPECT_EQ(Form.PlaylistPos, 2) << "posted, not called";
    ASSERT_TRUE(WaitFor([&] { return Form.PlaylistPos == 3; }));
}

// The same number means different things by source: 42 is the next song from the menu but
// play/pause from the taskbar, so each source needs a table of its own.
TEST_F(THubTest, SystemMenuThumbnailAndHotKeyNumbers) {
    // (source, number, what it does): the system menu's entries, the taskbar's buttons, the media keys.
    enum TEffect { PlayPause, Stop, Next, Previous, Shuffle, RepeatOne, Nothing };
    const struct {
        const char* Source;
        int Number;
        TEffect Effect;
    } cases[] = {
        {"menu", 40, Shuffle},    {"menu", 41, RepeatOne},   {"menu", 42, Next},
        {"menu", 43, Previous},   {"menu", 44, PlayPause},   {"menu", 45, Stop},
        {"menu", 47, Nothing},    {"thumb", 41, Stop},       {"thumb", 42, PlayPause},
        {"thumb", 43, Nothing},   {"thumb", 44, Next},       {"thumb", 45, Previous},
        {"thumb", 46, Shuffle},   {"thumb", 47, RepeatOne},  {"key", 0xA001, PlayPause},
        {"key", 0xA002, Next},    {"key", 0xA003, Previous}, {"key", 0xA004, Stop},
        {"key", 0xA005, Nothing},
    };
    for (const auto& c : cases) {
        Form.DeleteAll1Click();
        // Playing from the start, so that play/pause and stop both show up as a song that no
        // longer plays.
        Load(true);
        // Both options start off, so a single toggle reads as a change and a toggle of the wrong
        // one is caught too.
        Form.Settings.Shuffle1 = Form.Settings.RepeatOne1 = false;
        const bool shuffle = false, repeat = false;
        const std::string source = c.Source;
        if (source == "menu") {
            // Through the entries that head the main popup.
            QAction* entry = Form.findChild<QAction*>(QString("SysCmd%1").arg(c.Number));
            if (c.Effect == Nothing)
                EXPECT_EQ(entry, nullptr);
            else
                entry->trigger();
        } else if (source == "thumb") {
            Form.Hub->ThumbButtonCommand(c.Number);
        } else {
            Services.MediaKey(c.Number); // as MPRIS hands them over
        }
        const std::string what = source + " " + std::to_string(c.Number);
        // An advance leaves the play state to an option, so only the item is checked for those
        // two.
        if (c.Effect != Next && c.Effect != Previous) {
            EXPECT_EQ(Form.Engine.Orvanel1.Play(), c.Effect != PlayPause && c.Effect != Stop) << what;
        }
        EXPECT_EQ(Form.PlaylistPos, c.Effect == Next ? 3 : c.Effect == Previous ? 1 : 2) << what;
        EXPECT_EQ(Form.Settings.Shuffle1 != shuffle, c.Effect == Shuffle) << what;
        EXPECT_EQ(Form.Settings.RepeatOne1 != repeat, c.Effect == RepeatOne) << what;
        Form.btnStopClick(true);
    }
    // The menu's entries in their order, at the head of the main popup, with the playback checks.
    QStringList head;
    // Eleven actions with the separators counted; anything past them belongs to the rest of the
    // popup.
    for (QAction* a : Form.ui->PopupMenu1->actions().mid(0, 11)) head << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(head.join("|").toStdString(),
              "Play/Pause|Stop|-|Prev. Song|Next Song|-|Shuffle|Repeat One|-|Reset|-");
    Form.Settings.Shuffle1 = false;
    // Switches shuffle on by the form's own handler rather than the entry, whose check mark has to
    // follow all the same.
    Form.Shuffle1Click();
    EXPECT_TRUE(Form.findChild<QAction*>("SysCmd40")->isChecked());
}

// Arrows step by 1 and the page keys by 8, wrapping within 0 to 127: 125 + 8 = 133 becomes 5, and
// 3 - 8 = -5 becomes 123.
TEST_F(THubTest, CtrlArrowsStepTheSelectedChannelsProgramAround) {
    const struct {
        int Key;
        int From, To;
    } cases[] = {{Qt::Key_Up, 127, 0},
                 {Qt::Key_Down, 0, 127},
                 {Qt::Key_PageUp, 125, 5},
                 {Qt::Key_PageDown, 3, 123},
                 {Qt::Key_Up, 10, 11}};
    // Channel 5 on the strip is index 4 in the engine's array.
    Form.ui->udChannel->SetPosition(5);
    for (const auto& c : cases) {
        Form.Engine.Orvanel1.Channels[4].Program = uint8_t(c.From);
        // In any window, repeats included.
        QLineEdit other;
        Active = &other;
        other.show();
        Key(&other, QEvent::KeyPress, c.Key, Qt::ControlModifier, true);
        EXPECT_EQ(Form.Engine.Orvanel1.Channels[4].Program, c.To) << c.From;
        // The edit is destroyed at the end of this turn, so the pointer has to leave it first.
        Active = &Form;
    }
    EXPECT_EQ(Form.Engine.Orvanel1.Channels[0].Program, 0) << "only the selected channel";
}

TEST_F(THubTest, DigitsNeverMoveThePlaylistNorPlayHotKeysInTheStripsEdits) {
    ASSERT_EQ(Form.AddFiles(TOrvanelfmMain::TAddSender::Form, {First, Second, Third}), 3);
    QTreeWidget& list = *Form.ui->lvPlaylist;
    list.setCurrentItem(list.topLevelItem(0));
    // Names that begin with digits are bait: an item view's own keyboard search would jump to "3
    // song" on a 3.
    for (int i = 0; i < 3; ++i) list.topLevelItem(i)->setText(0, QString("%1 song").arg(i + 1));
    Press(&list, Qt::Key_3, Qt::NoModifier, "3");
    EXPECT_EQ(list.currentItem(), list.topLevelItem(0));

    // With the patch hot keys on, a digit in the bank edit is typed, not played.
    PatchHotkeysEnabled = true;
    const size_t sent = Loopback->Messages(0).size();
    QLineEdit& bank = *Form.ui->udBank->Edit;
    bank.setText("0");
    // Selected so that the digit replaces the 0 instead of joining it.
    bank.selectAll();
    Press(&bank, Qt::Key_7, Qt::NoModifier, "7");
    EXPECT_EQ(bank.text().toStdString(), "7");
    // What goes out is the edit's own change (bank 7, then the program), not the hot key's.
    const auto typed = Loopback->Messages(0);
    // Exactly three new messages, the first being controller 0, bank select, with value 7. A hot
    // key fired as well would add to the count.
    ASSERT_EQ(typed.size(), sent + 3);
    EXPECT_EQ(typed[sent][1], 0);
    EXPECT_EQ(typed[sent][2], 7);
    // In the main window elsewhere the digit plays its hot key.
    Press(Form.ui->Panel5, Qt::Key_7, Qt::NoModifier, "7");
    EXPECT_GT(Loopback->Messages(0).size(), typed.size());
    // A global that outlasts the form, so it is switched off for the tests that follow.
    PatchHotkeysEnabled = false;
}

TEST_F(THubTest, TheStripsEditsKeepTheirDigitsAndArrows) {
    Load(false);
    PatchHotkeysEnabled = true;
    PatchHotkeys[7] = 99 | 1u << 24; // program 99
    // Looks for a program change to 99 on any channel in everything recorded so far. Once true it
    // stays true, so the checks that expect silence have to come before the one that expects the
    // hot key.
    auto heardHotKey = [&] {
        for (const auto& m : Loopback->Messages(0))
            if (m.size() >= 2 && (m[0] & 0xF0) == 0xC0 && m[1] == 99) return true;
        return false;
    };
    for (const TNumberEdit* e : {Form.ui->udChannel, Form.ui->udBank, Form.ui->udBank2, Form.ui->uduser}) {
        QLineEdit& edit = *e->Edit;
        edit.selectAll();
        Press(&edit, Qt::Key_7, Qt::NoModifier, "7");
        EXPECT_FALSE(heardHotKey()) << e->objectName().toStdString();
        // Right moves the cursor inside the edit. The song is paused, so its position can be
        // compared exactly and any seek would show.
        Press(&edit, Qt::Key_Right);
        EXPECT_EQ(Form.Engine.Orvanel1.Position(), 960) << "a seek from " << e->objectName().toStdString();
    }
    EXPECT_EQ(Form.ui->uduser->Position(), 7);
    // The counterpart: the same digit outside the edits does play, which proves that the hot key
    // was armed all along.
    Press(Form.ui->Panel5, Qt::Key_7, Qt::NoModifier, "7");
    EXPECT_TRUE(heardHotKey());
    PatchHotkeysEnabled = false;
    PatchHotkeys[7] = 0;
}

TEST_F(THubTest, LettersPlayThePianoInThePlayersWindowsAndPassElsewhere) {
    std::vector<int> notes;
    // Records the piano's notes in a list, which is all this test needs to hear.
    Form.ui->Keys1->OnNoteOn = [&](QWidget*, int note, int) { notes.push_back(note); };
    QLineEdit other;
    other.show();
    Active = &other;
    Press(&other, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(other.text().toStdString(), "a");
    EXPECT_TRUE(notes.empty());

    Active = &Form;
    QLineEdit& channel = *Form.ui->udChannel->Edit;
    // The piano goes by the key's place on the keyboard, so the scan code is passed too; X11 key
    // codes lie 8 above the keyboard's own.
    Key(&channel, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, false, 0x1E + 8, "a");
    // The letter leaves the edit: focus moves to the panel, and the key sounds instead of being
    // typed.
    EXPECT_EQ(Form.focusWidget(), Form.ui->Panel5);
    EXPECT_EQ(notes, (std::vector<int>{48})); // octave 4's C
    // F6 moves the piano to octave 6; Z chooses the power chord.
    Key(Form.ui->Panel5, QEvent::KeyPress, Qt::Key_F6);
    Key(Form.ui->Panel5, QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, false, 0x11 + 8, "w");
    // Octave 6 starts at 6 * 12 = 72, and W is the black key just above its C.
    EXPECT_EQ(notes.back(), 73);
    // Set to something other than 0, so that Z's choice is visible as a change.
    Form.SetChordType(3);
    Key(Form.ui->Panel5, QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, false, 0x2C + 8, "z");
    EXPECT_EQ(Form.PianoState().ChordType, 0);
    EXPECT_TRUE(Form.ui->PowerChord1->isChecked());

    // Shift plays them as well; Ctrl and Alt do not.
    Key(Form.ui->Panel5, QEvent::KeyRelease, Qt::Key_W, Qt::NoModifier, false, 0x11 + 8, "w");
    notes.clear();
    Key(Form.ui->Panel5, QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier, false, 0x11 + 8);
    Key(Form.ui->Panel5, QEvent::KeyRelease, Qt::Key_W, Qt::ControlModifier, false, 0x11 + 8);
    Key(Form.ui->Panel5, QEvent::KeyPress, Qt::Key_W, Qt::AltModifier, false, 0x11 + 8);
    Key(Form.ui->Panel5, QEvent::KeyRelease, Qt::Key_W, Qt::AltModifier, false, 0x11 + 8);
    EXPECT_TRUE(notes.empty());
    Key(Form.ui->Panel5, QEvent::KeyPress, Qt::Key_W, Qt::ShiftModifier, false, 0x11 + 8, "W");
    // Still 73: the octave chosen with F6 holds until it is changed.
    EXPECT_EQ(notes, (std::vector<int>{73}));
    Key(Form.ui->Panel5, QEvent::KeyPress, Qt::Key_X, Qt::ShiftModifier, false, 0x2D + 8, "X");
    EXPECT_EQ(Form.PianoState().ChordType, 1);
}

TEST_F(THubTest, CapsLockHoldsSustainInEveryWindowAndItsRepeatsSendNothing) {
    QLineEdit other;
    other.show();
    Active = &other;
    Key(&other, QEvent::KeyPress, Qt::Key_CapsLock);
    EXPECT_TRUE(Form.ui->sbsustain->isChecked());
    // Sustain follows the key being held, not the lock's toggled state, so letting go clears it.
    Key(&other, QEvent::KeyRelease, Qt::Key_CapsLock);
    EXPECT_FALSE(Form.ui->sbsustain->isChecked());
    // A repeat that arrives late must not switch sustain back on, since no release would follow to
    // clear it.
    Key(&other, QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, true);
    EXPECT_FALSE(Form.ui->sbsustain->isChecked()) << "a repeat after the release";
}

TEST_F(THubTest, EscQuitsOnlyWithItsOption) {
    Form.show();
    Form.Settings.EscToQuit = false;
    Press(Form.ui->Panel5, Qt::Key_Escape);
    // Gives a close that was only queued the chance to happen before the window is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form.isVisible());
    // An Escape that closes a popup menu, the main one, a submenu or the playlist's, closes only
    // the menu.
    Form.Settings.EscToQuit = true;
    for (QMenu* menu : {Form.ui->PopupMenu1, Form.ui->mnuInstruments, Form.ui->pmnuPlayList}) {
        menu->popup(Form.mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
        // Sent to the menu itself with the quit option on, the case in which one Escape could
        // close both menu and program.
        Press(menu, Qt::Key_Escape);
        EXPECT_TRUE(WaitFor([&] { return !menu->isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(Form.isVisible()) << menu->objectName().toStdString();
    }
    // With no menu open the same key does quit; it comes last because the window is gone
    // afterwards.
    Press(Form.ui->Panel5, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return !Form.isVisible(); }));
}

TEST_F(THubTest, SpaceCommaAndPeriodDriveTheTransport) {
    // Starts paused on the middle song, so Space has something to resume and the period and comma
    // can go one item forward and back.
    Load(false);
    Press(Form.ui->Panel5, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_TRUE(Form.Engine.Orvanel1.Play());
    Press(Form.ui->Panel5, Qt::Key_Period, Qt::NoModifier, ".");
    EXPECT_EQ(Form.PlaylistPos, 3);
    Press(Form.ui->Panel5, Qt::Key_Comma, Qt::NoModifier, ",");
    EXPECT_EQ(Form.PlaylistPos, 2);
}

TEST_F(THubTest, ShiftIAndShiftDigitsWithoutTheEngineWarnAndOpenNothing) {
    // The warnings depend on the engine being off, so the test stops here if an earlier one left
    // it on.
    ASSERT_EQ(UseBassMidi, 0);
    // As a US keyboard gives them: Shift+8 is '*'.
    Key(Form.ui->Panel5, QEvent::KeyPress, Qt::Key_I, Qt::ShiftModifier, false, 0, "I");
    // The key code carries the symbol, not the digit 8, so the slot has to be worked out from the
    // symbol.
    Key(Form.ui->Panel5, QEvent::KeyPress, Qt::Key_Asterisk, Qt::ShiftModifier, false, 0, "*");
    ASSERT_EQ(Services.Boxes.size(), 2u);
    EXPECT_EQ(Services.Boxes[0].Text, "You have to enable Bass in Device Settings to use VST Instruments!");
    EXPECT_EQ(Services.Boxes[1].Text, "You have to enable Bass in Device Settings to use VST Plugins!");
    EXPECT_EQ(Services.Boxes[1].Kind, TBoxKind::Warning);
    EXPECT_EQ(frmVSTi, nullptr);
    // Slot 8 is index 7; neither window may exist after a refused key.
    EXPECT_EQ(frmVST[7], nullptr);
    // Shift+9 is no slot; in another window the keys are that window's own.
    Key(Form.ui->Panel5, QEvent::KeyPress, Qt::Key_ParenLeft, Qt::ShiftModifier, false, 0, "(");
    QLineEdit other;
    other.show();
    Active = &other;
    Press(&other, Qt::Key_I, Qt::ShiftModifier, "I");
    Press(&other, Qt::Key_Exclam, Qt::ShiftModifier, "!");
    EXPECT_EQ(other.text().toStdString(), "I!");
    // Still two boxes: neither the parenthesis nor the keys typed in the other window raised a
    // warning.
    EXPECT_EQ(Services.Boxes.size(), 2u);
}
