// The display messages on the form: the refresh that answers before it draws, the strip and the
// piano following events, the note-flood guard, the meters, the minimised window's posting, the
// text display and the exception box.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <future>
#include <optional>
#include <thread>

#include "dialogs/SysExCapture.h"
#include "dialogs/TXTForm.h"
#include "platform/windows/MMTimer.h"
#include "player/OrvanelApplication.h"
#include "tests/player/LiveMidiForm.h"

namespace {

// Calls the handler directly rather than through the queue, so the controls have moved by the time
// it returns. The first data byte goes in the low byte of wParam and the second above it: 7 and 99
// give 0x6307. The status is the low byte of lParam, and input events have 0xFF in the byte above,
// so 0xB4 becomes 0xFFB4.
LRESULT Event(TOrvanelfmMain& form, uint8_t status, uint8_t d1, uint8_t d2, bool fromInput = false) {
    return form.MidiEventMessage(
        TMessage{0, WM_MIDI_EVENT, WPARAM(d1 | d2 << 8), LPARAM(status | (fromInput ? 0xFF00 : 0)), {}});
}

// A capture window whose byte count takes long to draw: it waits for the sender, and tells whether
// the sender was let go before it.
struct TSlowCaptureWindow : TfrmCapt {
    // Must be set before the refresh is processed, because waiting on a shared_future without a
    // state is undefined.
    std::shared_future<LRESULT> SenderDone;
    // Stays empty until the first draw, so a refresh that never reaches the capture window also
    // fails the comparison with true.
    std::optional<bool> SenderFreeFirst;
    void SetCapturedBytes(uint32_t) override {
        // Only the first draw waits and decides; later draws keep its verdict.
        if (!SenderFreeFirst)
            SenderFreeFirst = SenderDone.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    void SetCaptureFull() override {}
};

TEST_F(TLiveMidiTest, TheRefreshAnswersItsSenderBeforeItDraws) {
    TOrvanelfmMain& form = Make();
    TSlowCaptureWindow capture;
    frmCapt = &capture;
    StartSysExCapture(); // the refresh draws its count
    std::promise<LRESULT> answered;
    capture.SenderDone = answered.get_future().share();
    // The send blocks until the form's own thread handles it, so it has to come from a second
    // thread while the test thread pumps messages.
    std::thread sender([&] {
        LRESULT result = 0;
        const LRESULT ok = SendMessageTimeout(form.Receiver.Handle(), WM_MIDI_EVENT, WPARAM(-1), LPARAM(-1),
                                              SMTO_NORMAL, 60, &result);
        // A send that times out yields 0, so the future carries 1 only when the handler really
        // answered.
        answered.set_value(ok ? result : 0);
    });
    ASSERT_TRUE(form.Receiver.WaitMessage(20000));
    form.Receiver.ProcessMessages();
    sender.join();
    StopSysExCapture();
    FreeSysExCapture();
    frmCapt = nullptr;
    EXPECT_EQ(capture.SenderFreeFirst, std::optional<bool>(true));
    // Needed beside the check above: a sender let go by its 60 ms timeout would also be free
    // before the wait ends, but with 0 instead of the handler's 1.
    EXPECT_EQ(capture.SenderDone.get(), 1);
}

TEST_F(TLiveMidiTest, TheStripAndThePianoFollowEvents) {
    TOrvanelfmMain& form = Make();
    form.show();
    Ui::TOrvanelfmMain& u = *form.ui;
    u.btnShowDetails->setChecked(true);
    u.pnlDetails->show();
    u.Sbshowall->setChecked(false);
    // The strip counts channels from 1, the status byte from 0: position 1 follows 0xE0 and 0xB0.
    u.udChannel->SetPosition(1);
    // The bend is read from the engine and not from the event. The event below carries 0, 0, the
    // lowest bend, yet the knob shows 8292 - 8192 = 100.
    form.Engine.Orvanel1.Channels[0].PitchBend = 8192 + 100;
    Event(form, 0xE0, 0, 0);
    EXPECT_EQ(u.Kbpitch->Position(), 100);
    Event(form, 0xB0, 1, 50);
    Event(form, 0xB0, 64, 100);
    EXPECT_EQ(u.Kbmod->Position(), 50);
    EXPECT_TRUE(u.sbsustain->isChecked());
    Event(form, 0xB1, 121, 0); // another channel: nothing moves
    EXPECT_EQ(u.Kbmod->Position(), 50);
    // Controller 121 resets the knobs by itself: the bend goes to 0 although the engine's channel
    // still holds 8292.
    Event(form, 0xB0, 121, 0);
    EXPECT_EQ(u.Kbpitch->Position(), 0);
    EXPECT_EQ(u.Kbmod->Position(), 0);
    EXPECT_FALSE(u.sbsustain->isChecked());
    // Pan is shown around its centre, value minus 64, so controller value 0 becomes -64.
    Event(form, 0xB0, 10, 0);
    EXPECT_EQ(u.Kbpan->Position(), -64);
    // The user knob follows whichever controller number uduser holds, here 74.
    u.uduser->SetPosition(74);
    Event(form, 0xB0, 74, 33);
    EXPECT_EQ(u.Kbuser->Position(), 33);

    Event(form, 0x90, 60, 100);
    Event(form, 0xA0, 62, 100); // pressure draws nothing
    EXPECT_TRUE(u.Keys1->HeldNotes[60]);
    EXPECT_FALSE(u.Keys1->HeldNotes[62]);
    Event(form, 0x95, 64, 100); // not the strip's channel
    EXPECT_FALSE(u.Keys1->HeldNotes[64]);
    Event(form, 0xB7, 123, 0); // any channel's all-notes-off clears the piano
    EXPECT_FALSE(u.Keys1->HeldNotes[60]);

    // "Follow": an input event switches the strip to its channel before the knobs follow it.
    form.Settings.ChannelOverrideMode = 2;
    Event(form, 0xB4, 7, 99, true);
    // 0xB4 is channel 4 counted from 0, so the strip shows 5 while the piano's Tag keeps 4. The
    // volume of 99 arrives only because the switch comes first; before it, the event belonged to
    // another channel.
    EXPECT_EQ(u.udChannel->Position(), 5);
    EXPECT_EQ(u.Kbvol->Position(), 99);
    EXPECT_EQ(u.Keys1->Tag, 4);
    form.Engine.Orvanel1.Channels[4].Program = 9;
    form.Engine.Orvanel1.Channels[4].BankMSB = 3;
    Event(form, 0xC4, 9, 0);
    EXPECT_EQ(u.udInst->currentIndex(), 9);
    // A program change carries no bank, so the 3 can only come from the engine's channel state.
    EXPECT_EQ(u.udBank->Position(), 3);
}

TEST_F(TLiveMidiTest, TheFloodGuardDropsQueuedEventsAtThe57thNoteOfOneMillisecond) {
    // With the clock standing still, all events of one inner loop fall in the same millisecond,
    // however slow the machine is.
    TVirtualMMTimerScope clock;
    clock.Timer().Advance(100);
    TOrvanelfmMain& form = Make();
    const bool posting = form.Engine.Orvanel1.PostAllEvents; // on: the details panel shows
    for (int notes : {56, 57}) {
        // Three queued events serve as markers: they stay in the queue unless the guard removes
        // them.
        for (int i = 0; i < 3; ++i) PostMessage(form.Receiver.Handle(), WM_MIDI_EVENT, 60, 0x90);
        // A new millisecond starts the count afresh; otherwise the 56 notes of the first round
        // would add to the second.
        clock.Timer().Advance(1);
        // Note-offs count as well as note-ons: the 57 are 29 ons and 28 offs.
        for (int i = 0; i < notes; ++i) Event(form, i % 2 ? 0x80 : 0x90, 60, 100);
        EXPECT_EQ(form.Receiver.QueuedCount(), notes == 56 ? 3 : 0) << notes;
        form.Receiver.RemovePosted(WM_MIDI_EVENT);
    }
    EXPECT_EQ(form.Engine.Orvanel1.PostAllEvents, posting) << "posting comes back as it was";
}

TEST_F(TLiveMidiTest, LevelMetersTakeOnly999) {
    TOrvanelfmMain& form = Make();
    // One number carries both levels, the high word for LedLadder1 and the low word for
    // LedLadder2.
    form.VUMessage(998, (40 << 16) | 60);
    EXPECT_EQ(form.ui->LedLadder1->Position(), 0);
    form.VUMessage(999, (40 << 16) | 60);
    EXPECT_EQ(form.ui->LedLadder1->Position(), 40);
    EXPECT_EQ(form.ui->LedLadder2->Position(), 60);
}

TEST_F(TLiveMidiTest, MinimisingKeepsPostingOnlyForNetworkOutput) {
    TOrvanelfmMain& form = Make();
    form.Engine.Orvanel1.PostAllEvents = true;
    NetSend = true;
    form.ApplicationEvents1Minimize();
    EXPECT_TRUE(form.Engine.Orvanel1.PostAllEvents);
    NetSend = false;
    form.ApplicationEvents1Minimize();
    EXPECT_FALSE(form.Engine.Orvanel1.PostAllEvents);
    form.ui->btnShowDetails->setChecked(true);
    // Changed in the engine without an event, so the knob can show 77 only if restoring reads the
    // channel state again.
    form.Engine.Orvanel1.Channels[0].Controllers[7] = 77;
    form.ApplicationEvents1Restore();
    EXPECT_TRUE(form.Engine.Orvanel1.PostAllEvents);
    EXPECT_EQ(form.ui->Kbvol->Position(), 77);
}

TEST_F(TLiveMidiTest, TheReplacementTimerRestsBarsAt15And1) {
    struct TChannels : Tfrmspect {
        void SetCaption(const std::string&) override {}
        bool Visible() override { return Shown; }
        void MoveWithForm() override {}
        bool Shown = false;
    } channels;
    frmspect = &channels;
    TOrvanelfmMain& form = Make();
    // Channel 0 has a note held and channel 1 has none, which decides where each bar comes to
    // rest: 20 falls to 15 and 5 falls to 1.
    ChannelVelocity[0] = 20;
    ChannelNoteCount[0] = 1;
    ChannelVelocity[1] = 5;
    ChannelNoteCount[1] = 0;
    form.ReplVUtimerTimer();
    EXPECT_EQ(ChannelVelocity[0], 20) << "hidden: nothing";
    channels.Shown = true;
    for (int i = 0; i < 20; ++i) form.ReplVUtimerTimer();
    EXPECT_EQ(ChannelVelocity[0], 15);
    EXPECT_EQ(ChannelVelocity[1], 1);
    // The window is a local of this test and the arrays are global, so both are put back before
    // another test can meet them.
    frmspect = nullptr;
    ChannelNoteCount[0] = 0;
    ChannelVelocity[0] = ChannelVelocity[1] = 0;
}

LRESULT Text(TOrvanelfmMain& form, WPARAM kind, const std::string& text = {}) {
    return form.TextMessage(TMessage{0, WM_TEXT_EVENT, kind, 0, TextData(text)});
}

// Puts a text in the first free slot, under the lock that guards the slots. Length 0 marks a slot
// as free, so an empty text would leave its slot free, and with no free slot the text is dropped.
void Slot(TOrvanelfmMain& form, int type, const std::string& text, int track = 0) {
    std::lock_guard lock(form.Engine.Orvanel1.TextSlotsLock);
    for (TTextSlot& s : form.Engine.Orvanel1.TextSlots)
        if (s.Length == 0) {
            s = TTextSlot{text, int32_t(text.size()), type, track};
            return;
        }
}

TEST_F(TLiveMidiTest, LyricsTextsAndSynthesizerDisplays) {
    TOrvanelfmMain& form = Make();
    TTXTFormWindow window(form, Services); // as the program makes it
    const std::string userFont = window.LyricsFontName();
    auto memo2 = [&] { return window.Memo2->toPlainText().toStdString(); };
    form.Engine.Orvanel1.TextDisplay = true;
    // The lyrics window closed: the slots stay as they are.
    form.Engine.Orvanel1.TextDisplay = false;
    Slot(form, 5, "Hel");
    Text(form, 0);
    // Taking the slots also empties them; otherwise the lyric below would begin with a second
    // "Hel".
    EXPECT_EQ(form.Engine.Orvanel1.TakeTextSlots().size(), 1u);
    form.Engine.Orvanel1.TextDisplay = true;

    Slot(form, 5, "Hel");
    Slot(form, 5, "lo");
    Slot(form, 5, "/World");
    Text(form, 0);
    // Pieces join without a space. A leading slash is not shown but starts a new line after a line
    // holding one space; a leading backslash, below, clears the text first.
    EXPECT_EQ(window.Memo1Text(), "Hello\r\n \r\nWorld");
    Slot(form, 5, "\\New verse");
    Text(form, 0);
    EXPECT_EQ(window.Memo1Text(), "New verse");

    Slot(form, 3, "Song", 0);
    Slot(form, 3, "Bass", 2);
    Slot(form, 1, "XFln:L1:words");
    Slot(form, 2, "\xA9 1999"); // the copyright sign in the code page chosen
    TXTCodePage = 3;            // 1252
    Text(form, 0);
    TXTCodePage = 0;
    // Type 3 is labelled by its track: track 0 names the sequence, others get their number. The XF
    // text breaks after its first colon only, and the byte A9 becomes C2 A9 in UTF-8.
    EXPECT_EQ(memo2(), "Sequence: Song\nTrack 2: Bass\nXFln:\nL1:words\nCopyright: \xC2\xA9 1999");

    // An MT-32 display text, then a lyric: the lyric restores the font and clears the display.
    Text(form, 7, "Hi MT");
    EXPECT_EQ(window.Memo1Text(), std::string(13, ' ') + "Hi MT");
    EXPECT_EQ(window.LyricsFontName(), "Courier New");
    EXPECT_TRUE(form.XGTextTimer.isActive());
    Slot(form, 5, "Sing");
    Text(form, 0);
    EXPECT_EQ(window.Memo1Text(), "Sing");
    EXPECT_EQ(window.LyricsFontName(), userFont);
    EXPECT_FALSE(form.XGTextTimer.isActive());

    Text(form, 0x60003, "Hello");
    // The indent depends on the kind of display: this five-letter text gets 18 spaces, the one of
    // kind 7 got 13.
    EXPECT_EQ(window.Memo1Text(), std::string(18, ' ') + "Hello");
    EXPECT_FALSE(window.Memo1Centred());
    Text(form, 0x80000 + 4, "GS\x01!");
    // The control byte 0x01 is shown as a space.
    EXPECT_EQ(window.Memo1Text(), "GS !");
    EXPECT_TRUE(window.Memo1Centred());
    // After four seconds the display text goes.
    form.XGTextTimerTimer();
    EXPECT_EQ(window.Memo1Text(), "");
    EXPECT_FALSE(form.XGTextTimer.isActive());
}

TEST_F(TLiveMidiTest, AnExceptionNoHandlerCaughtIsShownInABox) {
    Make();
    // The return type is written out because a lambda that only throws would be deduced as void.
    // Guarded turns the exception into false and a box with its what() text.
    EXPECT_FALSE(TOrvanelApplication::Guarded([]() -> bool { throw std::runtime_error("bad thing"); }));
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text, "bad thing");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_TRUE(TOrvanelApplication::Guarded([] { return true; }));
}

TEST_F(TLiveMidiTest, TheRecordingLevelButtonStartsItsProgramWithArguments) {
    TOrvanelfmMain& form = Make();
    form.RecordingLevelProgram = "true"; // any installed program
    form.RecordingLevelArgs = {"--tab=4"};
    form.SpeedButton3Click();
    ASSERT_EQ(Services.Starts.size(), 1u);
    EXPECT_EQ(Services.Starts[0].Args, std::vector<std::string>{"--tab=4"});
    // The bare name has been resolved to a full path before the start; a name that cannot be
    // resolved, as below, starts nothing.
    EXPECT_TRUE(Services.Starts[0].Program.ends_with("/true"));
    form.RecordingLevelProgram = "no-such-program-here";
    form.SpeedButton3Click();
    EXPECT_EQ(Services.Starts.size(), 1u);
}

} // namespace
