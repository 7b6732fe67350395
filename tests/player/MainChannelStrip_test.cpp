// The channel strip through its controls: the bytes each sends to the loopback synth, the number
// edits that put a bad text back, the song's re-patching, solo and mute, the patch hot keys and
// the default patches of a new song.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <filesystem>

#include "controls/Knob.h"
#include "core/ResetSysEx.h"
#include "dialogs/NumberEdit.h"
#include "tests/SmfBytes.h"
#include "tests/player/LiveMidiForm.h"

namespace {

using namespace smf;
using Bytes = std::vector<uint8_t>;

// Fixture for the strip tests: channel numbers given to Strip count from 1 as on screen, while the
// engine's Channels array and the low half of a status byte count from 0. Strip clears the
// loopback last, so Sent() starts empty, without the messages of the start-up or of the channel
// switch. A test that calls Make() itself selects its own channel.
struct TStripTest : TLiveMidiTest {
    TOrvanelfmMain& Strip(int channel) {
        TOrvanelfmMain& form = Make();
        form.ui->udChannel->SetPosition(channel);
        Loopback->Clear();
        return form;
    }
    // The knob moved as the user moves it: its change event follows the position.
    static void Turn(TKnob* knob, int position) {
        // The position has to be set first, because the handler receives no value, just the knob
        // to read it from.
        knob->SetPosition(position);
        knob->OnChange(knob);
    }
};

// Channel 3 gives the status bytes B2 and E2. Pan is centred on 0 and goes out with 64 added: -64
// becomes 0, 63 becomes 127. Pitch has 8192 added and is split into seven-bit halves, low half
// first: 8191 becomes 16383, sent as 127, 127.
TEST_F(TStripTest, KnobsSendTheirControllerOrPitchBend) {
    TOrvanelfmMain& form = Strip(3);
    Ui::TOrvanelfmMain& u = *form.ui;
    const struct {
        TKnob* Knob;
        int Position;
        Bytes Sent;
    } cases[] = {
        {u.Kbpan, -64, {0xB2, 10, 0}},    {u.Kbpan, 0, {0xB2, 10, 64}},        {u.Kbpan, 63, {0xB2, 10, 127}},
        {u.Kbpitch, -8192, {0xE2, 0, 0}}, {u.Kbpitch, 8191, {0xE2, 127, 127}}, {u.Kbmod, 20, {0xB2, 1, 20}},
        {u.Kbvol, 90, {0xB2, 7, 90}},     {u.Kbrev, 30, {0xB2, 91, 30}},       {u.Kbchor, 31, {0xB2, 93, 31}},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the comparison also proves that one move sends exactly one
        // message.
        Loopback->Clear();
        Turn(c.Knob, c.Position);
        EXPECT_EQ(Sent(), std::vector<Bytes>{c.Sent})
            << c.Knob->objectName().toStdString() << " " << c.Position;
    }
    // These two values are left by the last pitch row and the last row of the table, so reordering
    // the rows changes what is expected here.
    EXPECT_EQ(form.Engine.Orvanel1.Channels[2].PitchBend, 16383);
    EXPECT_EQ(form.Engine.Orvanel1.Channels[2].Controllers[93], 31);
}

TEST_F(TStripTest, TheUserKnobWith121SendsZeroAndResetsTheStrip) {
    TOrvanelfmMain& form = Strip(1);
    Ui::TOrvanelfmMain& u = *form.ui;
    // Sustain, pitch and modulation are moved away from rest first, otherwise the reset below
    // would have nothing visible to undo.
    u.sbsustain->click();
    Turn(u.Kbpitch, 500);
    Turn(u.Kbmod, 40);
    u.uduser->Edit->setText("121");
    Loopback->Clear();
    Turn(u.Kbuser, 90);
    // Controller 121 is MIDI's Reset All Controllers, which carries the value 0, so the knob's 90
    // must not appear in the message.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xB0, 121, 0}}));
    EXPECT_EQ(u.Kbpitch->Position(), 0);
    EXPECT_EQ(u.Kbmod->Position(), 0);
    EXPECT_FALSE(u.sbsustain->isChecked());
    // 8192 is the middle of the 14-bit range 0 to 16383, that is, no bend.
    EXPECT_EQ(form.Engine.Orvanel1.Channels[0].PitchBend, 8192);
    EXPECT_EQ(form.Engine.Orvanel1.Channels[0].Controllers[64], 0);
}

TEST_F(TStripTest, NumberEditsPutABadTextBack) {
    TOrvanelfmMain& form = Strip(5);
    Ui::TOrvanelfmMain& u = *form.ui;
    const struct {
        TNumberEdit* Edit;
        const char* Typed;
        // The text expected afterwards is the value held before the typing: channel 5 from Strip,
        // bank 0, and 74 for the user controller.
        const char* Shown;
    } cases[] = {
        {u.udChannel, "17", "5"}, {u.udChannel, "0", "5"}, {u.udChannel, "x", "5"}, {u.udBank, "128", "0"},
        {u.udBank2, "-1", "0"},   {u.uduser, "200", "74"}, // past the controller table: refused
    };
    for (const auto& c : cases) {
        c.Edit->Edit->setText(c.Typed);
        EXPECT_EQ(c.Edit->Text(), c.Shown) << c.Typed;
    }
    EXPECT_EQ(form.Engine.Orvanel1.SelectedChannel, 4);
    EXPECT_TRUE(Sent().empty());
    // A good text through the same edit must still be taken, and the engine and the strip must
    // agree on it: 12 becomes index 11 in both.
    u.udChannel->Edit->setText("12");
    EXPECT_EQ(form.Engine.Orvanel1.SelectedChannel, 11);
    EXPECT_EQ(form.StripChannel(), 11);
}

TEST_F(TStripTest, ProgramAndBankSendBankSelectThenProgram) {
    NetSend = false;
    TOrvanelfmMain& form = Strip(2);
    Ui::TOrvanelfmMain& u = *form.ui;
    u.udBank->Edit->setText("0"); // the bank the channel has: nothing
    EXPECT_TRUE(Sent().empty());
    u.udBank->Edit->setText("8");
    // A synth applies a bank select at the next program change, so a new bank sends the unchanged
    // program 0 again, after both bank controllers.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xB1, 0, 8}, {0xB1, 32, 0}, {0xC1, 0}}));
    EXPECT_EQ(form.Engine.Orvanel1.Channels[1].BankMSB, 8);
    Loopback->Clear();
    u.udInst->setCurrentIndex(25);
    // Qt emits activated for a user's choice but not for setCurrentIndex, so the test emits it by
    // hand.
    emit u.udInst->activated(25);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xB1, 0, 8}, {0xB1, 32, 0}, {0xC1, 25}}));
    EXPECT_EQ(form.Engine.Orvanel1.Channels[1].Program, 25);
    EXPECT_EQ(form.Engine.Orvanel1.Channels[1].RequestedProgram, 25);
}

// Program 5 on channel 1 in a track of four events and in one of three: only the first is
// re-patched.
TEST_F(TStripTest, AProgramChoiceRepatchesTheChannelsTracksOfMoreThanThreeEvents) {
    const Bytes program = {0x00, 0xC0, 5};
    const std::string song = Dir.Write(
        "song.mid", Smf(1, 96,
                        {Track(Cat({program, NoteOn(0, 0, 60), NoteOn(10, 0, 60, 0), EndOfTrackEvent})),
                         Track(Cat({program, NoteOn(0, 0, 62), EndOfTrackEvent}))}));
    TOrvanelfmMain& form = Make();
    // Shown, as songs load in the running player: before that, the loader's reset takes the
    // system reset's state at once and sends program 0.
    form.Shown = true;
    ASSERT_TRUE(form.OpenSong(song));
    form.ui->udChannel->SetPosition(1);
    EXPECT_EQ(form.ui->udInst->currentIndex(), 5) << "the strip shows the song's first program";
    form.ui->udInst->setCurrentIndex(9);
    emit form.ui->udInst->activated(9);
    // Gives the program number of the track's first program change on channel 1, or -1 if it has
    // none.
    auto programOf = [&](int track) {
        TMidiTrackStream* t = form.Engine.MidiData1.GetTrack(track);
        for (int i = 0; i < t->Count; ++i)
            if (t->GetEvent(i)->Event.Status == 0xC0) return int(t->GetEvent(i)->Event.Data1);
        return -1;
    };
    EXPECT_EQ(programOf(0), 9);
    EXPECT_EQ(programOf(1), 5);
}

TEST_F(TStripTest, SoloAndMuteReleaseTheNotesTheirRulesSilence) {
    TOrvanelfmMain& form = Strip(1);
    Ui::TOrvanelfmMain& u = *form.ui;
    auto& channels = form.Engine.Orvanel1.Channels;
    // Sounding notes are planted in the engine's state without being played, so the loopback sees
    // nothing but the releases. The entry is a count per key: 2 on key 62 must bring two
    // note-offs.
    channels[0].SoundingNotes[60] = 1;
    channels[1].SoundingNotes[62] = 2;
    channels[2].SoundingNotes[64] = 1;
    u.sbsolo->click(); // the first solo silences every other channel
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x81, 62, 0}, {0x81, 62, 0}, {0x82, 64, 0}}));
    EXPECT_TRUE(form.Engine.Orvanel1.SoloActive);
    u.udChannel->SetPosition(2);
    // Planted again, so that a wrong release by the second solo would show; the same note then
    // serves the unsolo below.
    channels[1].SoundingNotes[62] = 1;
    Loopback->Clear();
    u.sbsolo->click(); // a second solo releases nothing
    EXPECT_TRUE(Sent().empty());
    // Channel 1 is still soloed here, which is why channel 2 falls silent and its note is
    // released.
    u.sbsolo->click(); // unsoloing one of two: that channel is silent now
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x81, 62, 0}}));
    Loopback->Clear();
    u.udChannel->SetPosition(3);
    channels[2].SoundingNotes[64] = 1;
    u.sbmute->click();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x82, 64, 0}}));
    EXPECT_TRUE(channels[2].Mute);
    u.SpeedButton4->click(); // "Reset Solo/Mute"
    for (const TChannelState& c : channels) EXPECT_FALSE(c.Solo || c.Mute);
    EXPECT_FALSE(form.Engine.Orvanel1.SoloActive);
    EXPECT_FALSE(u.sbmute->isChecked());
}

TEST_F(TStripTest, WithAutoTheSoloMovesToTheNewChannel) {
    TOrvanelfmMain& form = Strip(1);
    Ui::TOrvanelfmMain& u = *form.ui;
    // Auto has to be on before the channel changes, since the change is what carries the solo from
    // index 0 to index 3.
    u.sbAutoCh->setChecked(true);
    u.sbsolo->click();
    u.udChannel->SetPosition(4);
    EXPECT_FALSE(form.Engine.Orvanel1.Channels[0].Solo);
    EXPECT_TRUE(form.Engine.Orvanel1.Channels[3].Solo);
    EXPECT_TRUE(u.sbsolo->isChecked());
}

TEST_F(TStripTest, HotKeysServeTheirChannelsAndIgnoreWordsOutOfRange) {
    TOrvanelfmMain& form = Strip(4);
    // These settings are shared by the whole program, so their values are kept here and put back
    // on the last lines.
    const auto kept = PatchHotkeys;
    const bool enabled = PatchHotkeysEnabled, actual = PatchHotkeysActualChannel,
               all = PatchHotkeysAllChannel;
    PatchHotkeysEnabled = true;
    PatchHotkeysActualChannel = false;
    PatchHotkeysAllChannel = true;
    // The word is 0x05020107: program 7 in the lowest byte, then bank bytes 1 and 2, and channel
    // 5, counted from 1, in the top byte.
    PatchHotkeys[1] = 7 | 1 << 8 | 2 << 16 | 5u << 24;
    form.PatchHotkeyPressed(1);
    const std::vector<Bytes> sent = Sent();
    // Fifteen channels with three messages each; the loop below reads in steps of three and relies
    // on this count.
    ASSERT_EQ(sent.size(), 45u);
    std::vector<int> order;
    for (size_t i = 0; i < sent.size(); i += 3) {
        // The status byte is compared with itself, so this checks the data bytes alone; the
        // channel goes into order instead.
        EXPECT_EQ(sent[i], (Bytes{uint8_t(sent[i][0]), 0, 1}));
        EXPECT_EQ(sent[i + 2][1], 7);
        order.push_back(sent[i][0] & 0x0F);
    }
    // Index 9 is left out: channel 10, the drum channel, keeps its patch.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(form.Engine.Orvanel1.Channels[15].Program, 7);
    PatchHotkeysAllChannel = false;
    Loopback->Clear();
    form.PatchHotkeyPressed(1); // the stored channel 5
    EXPECT_EQ(Sent().back(), (Bytes{0xC4, 7}));
    // In turn: channel 0, channel 17, program 200 and bank 128, each just one field out of range
    // in an otherwise valid word.
    for (uint32_t bad : {7u, 7u | 17u << 24, 200u | 5u << 24, 7u | 128u << 8 | 5u << 24}) {
        PatchHotkeys[2] = bad;
        Loopback->Clear();
        form.PatchHotkeyPressed(2);
        EXPECT_TRUE(Sent().empty()) << std::hex << bad;
    }
    PatchHotkeys = kept;
    PatchHotkeysEnabled = enabled;
    PatchHotkeysActualChannel = actual;
    PatchHotkeysAllChannel = all;
}

TEST_F(TStripTest, DefaultPatchesFollowTheResetType) {
    TOrvanelfmMain& form = Make();
    const struct {
        int ResetType;
        int Melodic, Drums;
    } cases[] = {{4, 121, 120}, {5, 32, 38}, {3, 0, 127}, {1, 0, 0}};
    // The same form serves each row, so the banks must be overwritten from whatever the row before
    // left, including back to 0.
    for (const auto& c : cases) {
        ResetType = c.ResetType;
        form.ApplyDefaultPatches();
        EXPECT_EQ(form.Engine.Orvanel1.Channels[0].BankMSB, c.Melodic) << c.ResetType;
        EXPECT_EQ(form.Engine.Orvanel1.Channels[9].BankMSB, c.Drums) << c.ResetType;
        EXPECT_EQ(form.Engine.Orvanel1.Channels[0].Controllers[7], DefaultControllerValues[7]);
    }
}

TEST_F(TStripTest, TheRightButtonHoldsSustainWhilePressed) {
    TOrvanelfmMain& form = Strip(1);
    QToolButton* b = form.ui->sbsustain;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    // Qt's buttons argument is the state after the event, hence NoButton for the release although
    // the right button caused it.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(b, &press);
    EXPECT_TRUE(b->isChecked());
    QCoreApplication::sendEvent(b, &release);
    EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xB0, 64, 127}, {0xB0, 64, 0}}));
}

// The force-manual buttons set the channel's override; the fixed button of a controller and the
// user controller's button follow each other; the pitch button holds the knob where it is.
TEST_F(TStripTest, OverrideButtonsAndTheTransposeBar) {
    TOrvanelfmMain& form = Strip(2);
    Ui::TOrvanelfmMain& u = *form.ui;
    // The user controller is set to 1 so that its button and the fixed one stand for the same
    // controller and can follow each other.
    u.uduser->Edit->setText("1");
    u.SpeedButton6->click();
    EXPECT_TRUE(form.Engine.Orvanel1.Channels[1].ManualOverride[1]);
    EXPECT_TRUE(u.SpeedButton7->isChecked());
    u.SpeedButton7->click();
    EXPECT_FALSE(u.SpeedButton6->isChecked());
    u.SpeedButton5->click();
    // Entry 128 comes after the controllers 0 to 127 and holds the pitch wheel's override.
    EXPECT_TRUE(form.Engine.Orvanel1.Channels[1].ManualOverride[128]);
    EXPECT_FALSE(u.Kbpitch->SpringLoaded());
    EXPECT_EQ(Sent().back(), (Bytes{0xE1, 0, 64}));

    u.KeyTrackBar->SetPosition(5);
    // The argument is a code for the kind of change, not the position; that both are 5 here is
    // chance. Code 8 below makes the bar's position the transpose.
    form.KeyTrackBarChangeDetail(5); // while dragged: nothing yet
    EXPECT_EQ(form.Engine.Orvanel1.Transpose, 0);
    form.KeyTrackBarChangeDetail(8);
    EXPECT_EQ(form.Engine.Orvanel1.Transpose, 5);
}

// The details panel with the strip on channel 10, a Major chord held on the piano and the channel
// menu open beside it, drawn offscreen into the build's screenshots folder.
TEST_F(TStripTest, PictureOfTheStripWithAChordAndTheChannelMenu) {
    TOrvanelfmMain& form = Make();
    Ui::TOrvanelfmMain& u = *form.ui;
    form.show();
    form.Shown = true;
    form.Engine.Orvanel1.Channels[9].Program = 0;
    form.Engine.Orvanel1.Channels[0].Program = 48;
    u.udChannel->SetPosition(10);
    u.Enablechordmode1->setChecked(true);
    form.SetChordType(1);
    u.Keys1->NoteOn(60, 100, true);
    QCoreApplication::processEvents();
    QImage picture = form.grab().toImage();
    // The menu is never popped up, so its signal is emitted by hand to bring the item texts up to
    // date. This comes before adjustSize, which measures those texts.
    emit u.Chanmenu->aboutToShow();
    u.Chanmenu->ensurePolished();
    u.Chanmenu->adjustSize();
    const QImage menu = u.Chanmenu->grab().toImage();
    // The menu goes to the right of the window, its middle level with the top of the channel edit;
    // the image below is made large enough for both.
    const QPoint at(picture.width(), u.udChannel->mapTo(&form, QPoint(0, 0)).y() - menu.height() / 2);
    QImage whole(std::max(picture.width(), at.x() + menu.width()),
                 std::max(picture.height(), at.y() + menu.height()), QImage::Format_RGB32);
    whole.fill(Qt::white);
    QPainter painter(&whole);
    painter.drawImage(0, 0, picture);
    painter.drawImage(at, menu);
    // Painting is ended before the image is saved below.
    painter.end();
    EXPECT_EQ(u.mnuChan10->text().toStdString(), "10 - " + DrumKitNames[0] + " (Drum)");
    EXPECT_EQ(u.mnuChan1->text().toStdString(), "1 - 048 String Ensemble 1");
    const std::string folder = std::string(ORVANEL_BIN_DIR) + "/../screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(whole.save(QString::fromStdString(folder + "/channel-strip.png")));
    // Releases the key held for the picture.
    u.Keys1->NoteOff(60, 0, true);
}

} // namespace
