// The equaliser band, loop and patch hot-key dialogs, the number prompt, and the hot keys in the
// main window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <climits>

#include "dialogs/AskNumberDialog.h"
#include "dialogs/EQForm.h"
#include "dialogs/LoopForm.h"
#include "dialogs/NumberEdit.h"
#include "dialogs/PatchChangeForm.h"
#include "player/MainForm.h"
#include "tests/ScopedValue.h"
#include "tests/player/FormTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The destructor's body runs before the member Form is destroyed, so the flag is already set when
// the main window goes down.
struct SmallDialogs : TFormTest {
    TOrvanelfmMain Form{Services, {}};
    ~SmallDialogs() override { Form.SkipSettingsSave = true; }
};

} // namespace

// The second constructor argument picks the band, and the dialog reads that band's stored values
// when it is built. Apply writes the fields back to the form's settings, brought into the band's
// range first.
TEST_F(SmallDialogs, TheEqualiserOffersEachBandsRangeAndApplyBringsTypedValuesIntoIt) {
    TfrmEQ bass(Form, 15);
    EXPECT_EQ(bass.windowTitle(), "Bass - Bass Parametric EQ Settings");
    EXPECT_EQ(std::tuple(bass.UpDown1->Min, bass.UpDown1->Max, bass.UpDown1->Increment),
              std::tuple(80, 500, 10));
    EXPECT_EQ(std::tuple(bass.UpDown2->Min, bass.UpDown2->Max), std::tuple(1, 36));
    EXPECT_EQ(bass.UpDown1->Position(), 110);
    TfrmEQ treble(Form, 20);
    EXPECT_EQ(treble.windowTitle(), "Bass - Treble Parametric EQ Settings");
    EXPECT_EQ(std::tuple(treble.UpDown1->Min, treble.UpDown1->Max, treble.UpDown1->Increment),
              std::tuple(5000, 16000, 500));
    EXPECT_EQ(treble.UpDown1->Position(), 11000);

    const struct {
        const char* Typed;
        int Stored;
    } cases[] = {{"20", 80}, {"99999", 500}, {"250", 250}};
    // Setting the text alone stores nothing; Button3Click does. 20 is raised to the minimum of 80,
    // 99999 is lowered to 500, and 250 is stored as typed. This last value is what the emptied
    // field falls back to below.
    for (const auto& c : cases) {
        bass.UpDown1->Edit->setText(c.Typed);
        bass.Button3Click();
        EXPECT_EQ(Form.Settings.BassBassCenter, c.Stored) << c.Typed;
    }
    bass.UpDown1->Edit->clear();
    EXPECT_EQ(bass.UpDown1->Text(), "250") << "an emptied field shows the position at once";
    bass.UpDown2->Edit->setText("12");
    bass.Button3Click();
    EXPECT_EQ(Form.Settings.BassBassBandwidth, 12);
    // Both buttons are clicked before the check, and together they bring centre and bandwidth to
    // 110 and 30, whatever was applied before.
    bass.Button1->click();
    bass.Button2->click();
    EXPECT_EQ(std::pair(bass.UpDown1->Position(), bass.UpDown2->Position()), std::pair(110, 30));

    Form.Settings.BassTrebCenter = 3000; // stored outside the band: shown clamped
    TfrmEQ low(Form, 20);
    EXPECT_EQ(low.UpDown1->Position(), 5000);
}

TEST_F(SmallDialogs, LoopSettingsShowTheOptionsAndTakeThemBack) {
    // These options are globals shared with the rest of the program, so the test gives them known
    // values before a dialog reads them.
    TScopedValue loops(UseLoopPoints, true), only(LoopOnly, true);
    TScopedValue count(MaxLoopCount, 1);
    {
        TfrmLoop dialog;
        EXPECT_TRUE(dialog.cbEnableLoops->isChecked());
        EXPECT_TRUE(dialog.cbOverride->isChecked());
        EXPECT_TRUE(dialog.cbLoopOnly->isChecked());
        EXPECT_EQ(dialog.UdMaxLoop->Text(), "1");
        dialog.cbOverride->click();
        // An unticked override is stored as INT32_MAX, meaning no limit of the user's own. The
        // next dialog recognises that value: it shows the box unticked and the field disabled at
        // 127, not the huge number.
        dialog.TakeValues();
        EXPECT_EQ(MaxLoopCount.load(), INT32_MAX);
    }
    TfrmLoop again;
    EXPECT_FALSE(again.cbOverride->isChecked());
    EXPECT_FALSE(again.UdMaxLoop->isEnabled());
    EXPECT_EQ(again.UdMaxLoop->Text(), "127");
    again.cbOverride->click();
    EXPECT_TRUE(again.UdMaxLoop->isEnabled());
    const struct {
        const char* Typed;
        const char* Shown;
    } cases[] = {{"500", "127"}, {"", "127"}, {"0", "127"}, {"12", "12"}, {"abc", "12"}};
    // The order of the cases matters, since each starts from the value the one before left. 500,
    // an empty text and 0 all end at 127; 0 is not raised to the lowest count. 12 is accepted, and
    // "abc" then leaves that 12 in place.
    for (const auto& c : cases) {
        again.UdMaxLoop->Edit->setText(c.Typed);
        EXPECT_EQ(again.UdMaxLoop->Text(), c.Shown) << c.Typed;
    }
    again.cbEnableLoops->click();
    again.TakeValues();
    // The count is stored even though loops were just switched off, so both values have to be
    // looked at after TakeValues.
    EXPECT_EQ(MaxLoopCount.load(), 12);
    EXPECT_FALSE(UseLoopPoints.load());
}

TEST_F(SmallDialogs, HotKeyWordsHoldProgramBanksAndChannel) {
    // From the low byte up, the word holds program, first bank, second bank and channel: 127, 0, 8
    // and 10 give 7F, 00, 08 and 0A. The last argument is the program base and is subtracted, so
    // program 1 with base 1 is stored as 0.
    EXPECT_EQ(PatchHotkeyWord(127, 0, 8, 10, 0), 0x0A08007Fu);
    EXPECT_EQ(PatchHotkeyWord(1, 0, 0, 1, 1), 0x01000000u);

    TScopedValue base(ProgramBase, 1);
    auto keys = PatchHotkeys;
    // An all-zero table makes slot 1 an unused hot key with channel byte 0, the case the dialog
    // has to show as channel 1. The copy taken above is put back at the end.
    PatchHotkeys = {};
    PatchHotkeys[0] = PatchHotkeyWord(0, 0, 127, 3, 0);
    {
        TfrmPatchPresets dialog;
        EXPECT_EQ(dialog.udProgram[0]->Text(), "1") << "a stored program 0 shows as 1";
        EXPECT_EQ(dialog.udBankM[0]->Text(), "0") << "banks show as stored";
        EXPECT_EQ(dialog.udBankL[0]->Text(), "127");
        EXPECT_EQ(dialog.udChannel[1]->Text(), "1") << "a channel byte of 0 shows 1";
        // Program 0 lies below the base of 1, bank 200 above 127 and channel 17 above 16. None is
        // taken over: the fields keep the 1, 0 and 1 they showed before.
        dialog.udProgram[1]->Edit->setText("0");
        EXPECT_EQ(dialog.udProgram[1]->Text(), "1");
        dialog.udBankM[1]->Edit->setText("200");
        EXPECT_EQ(dialog.udBankM[1]->Text(), "0");
        dialog.udChannel[1]->Edit->setText("17");
        EXPECT_EQ(dialog.udChannel[1]->Text(), "1");
        dialog.TakeValues();
    }
    EXPECT_EQ(PatchHotkeys[0], PatchHotkeyWord(0, 0, 127, 3, 0)) << "opening and OK changes nothing";
    // OK writes the channel as shown, so the untouched channel byte 0 becomes 1, while program 1
    // goes back to a stored 0.
    EXPECT_EQ(PatchHotkeys[1], 0x01000000u);
    PatchHotkeys = keys;
}

// The channel fields are enabled only while neither box is ticked. Ticking the all-channels box
// unticks the other one, so the fields stay disabled until that box is cleared too.
TEST_F(SmallDialogs, TheChannelBoxesExcludeEachOtherAndGateTheChannelFields) {
    TScopedValue actual(PatchHotkeysActualChannel, true), all(PatchHotkeysAllChannel, false);
    TfrmPatchPresets dialog;
    EXPECT_FALSE(dialog.udChannel[4]->isEnabled());
    dialog.cbAllChannelMsg->click();
    EXPECT_FALSE(dialog.cbRelativeChannelMsg->isChecked());
    EXPECT_FALSE(dialog.udChannel[4]->isEnabled());
    dialog.cbAllChannelMsg->click();
    EXPECT_TRUE(dialog.udChannel[4]->isEnabled());
    dialog.cbRelativeChannelMsg->click();
    EXPECT_FALSE(dialog.cbAllChannelMsg->isChecked());
    EXPECT_FALSE(dialog.udChannel[4]->isEnabled());
}

TEST_F(SmallDialogs, TheNumberPromptOffersTheValueInRangeAndGivesTheNumberOnlyOnOk) {
    const struct {
        int Value, Shown, Typed;
        const char* Button;
        bool Answer;
        int After;
    } cases[] = {{200, 127, 5, "OK", true, 5}, {-4, 0, 3, "OK", true, 3}, {7, 7, 9, "Cancel", false, 7}};
    for (const auto& c : cases) {
        // AskNumberDialog blocks in its own event loop, so the answer has to be queued before the
        // call; the zero timer fires once that loop runs. The captured case and form outlive the
        // lambda because the call returns only after the prompt has closed.
        QTimer::singleShot(0, &Form, [&] {
            QWidget* prompt = QApplication::activeModalWidget();
            ASSERT_NE(prompt, nullptr);
            auto* number = prompt->findChild<QSpinBox*>();
            EXPECT_EQ(number->value(), c.Shown) << c.Value;
            EXPECT_EQ(std::pair(number->minimum(), number->maximum()), std::pair(0, 127));
            number->setValue(c.Typed);
            for (QPushButton* button : prompt->findChildren<QPushButton*>())
                if (button->text() == c.Button) button->click();
        });
        int value = c.Value;
        // The value is passed by reference and serves as start value and result. 200 is offered as
        // 127 and -4 as 0, but Cancel leaves the caller's 7 alone even though 9 was entered.
        EXPECT_EQ(AskNumberDialog("Event Debugger", "Select Controller (0-127)", 127, value, &Form),
                  c.Answer);
        EXPECT_EQ(value, c.After) << c.Value;
    }
}

TEST_F(SmallDialogs, ADigitKeySendsItsHotKeysBankAndProgram) {
    TScopedValue enabled(PatchHotkeysEnabled, true), actual(PatchHotkeysActualChannel, false),
        all(PatchHotkeysAllChannel, false);
    auto keys = PatchHotkeys;
    PatchHotkeys[7] = PatchHotkeyWord(127, 0, 8, 10, 0);
    Loopback->Clear();
    Form.PatchHotkeyPressed(7);
    // Channel 10 is sent as 9 in the low half of the status byte. Both bank controllers, 0 and 32,
    // go out before the program change because a bank choice takes effect with the next program
    // change.
    EXPECT_EQ(Loopback->Messages(0), (std::vector<Bytes>{{0xB9, 0, 0}, {0xB9, 32, 8}, {0xC9, 127}}));
    PatchHotkeysAllChannel = true;
    Loopback->Clear();
    Form.PatchHotkeyPressed(7);
    // Three messages for each of 15 channels make 45.
    EXPECT_EQ(Loopback->Messages(0).size(), 45u) << "every channel but 10";
    PatchHotkeysEnabled = false;
    Loopback->Clear();
    Form.PatchHotkeyPressed(7);
    EXPECT_TRUE(Loopback->Messages(0).empty());
    PatchHotkeys = keys;
}
