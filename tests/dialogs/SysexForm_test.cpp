/*
 * Drives the SysEx sender dialog together with a real main form and reads what arrives at a
 * loopback MIDI port. Bytes come from the selected file, a dropped file or the text box, are cut
 * into chunks and go out with a pause for each and a longer one at the end. The pauses go through
 * a replaceable function, which records them and lets a test cancel, click again or change a
 * setting in the middle of a send. Delays, chunk size and file name are globals shared by dialog,
 * main form and settings store, so the fixture sets the ones a send uses before each test.
 */
#include "dialogs/SysexForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "controls/FileCtrl.h"
#include "core/SettingsStore.h"
#include "dialogs/NumberEdit.h"
#include "dialogs/SysExSettings.h"
#include "platform/windows/Registry.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/ScopedValue.h"
#include "tests/player/FormTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Members are initialised in the order they are declared: Prepared writes the files and globals
// first, then Form is built, then Sender, which refers to Form. Moving Prepared down would let the
// dialogs start without them.
struct SysexSender : TFormTest {
    // The program folder's files, before the form and the sender look for them.
    bool Prepared = [this] {
        std::filesystem::create_directories(Dir.Path / "Sysex");
        Dir.Write("Sysex/MT32_Reset.syx", Bytes{0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x01, 0xF7});
        Bytes three;
        for (uint8_t n = 1; n <= 3; ++n) {
            Bytes m(10, n);
            m.front() = 0xF0;
            m.back() = 0xF7;
            three.insert(three.end(), m.begin(), m.end());
        }
        // Three messages of ten bytes, filled with 1, 2 and 3, so a test can tell which of them
        // arrived.
        Dir.Write("Sysex/Three.syx", three);
        Dir.Write("Sysex/Empty.syx", Bytes{});
        SysExDelay = 20;
        SysExLastDelay = 40;
        SysExChunkSize = 512;
        CustomSysExText = "F0 7E 7F 09 01 F7";
        UseCustomSysExText = false;
        return true;
    }();
    // The long messages the port received, in order.
    std::vector<Bytes> SysEx() {
        std::vector<Bytes> out;
        // The second half of the condition keeps later pieces of a cut message, which have no F0.
        // A piece of three bytes or fewer without an F0 would be missed, so tests should choose
        // their sizes with that in mind.
        for (const Bytes& m : Loopback->Messages(0))
            if (!m.empty() && (m[0] == 0xF0 || m.size() > 3)) out.push_back(m);
        return out;
    }
    // The form and the sender; pauses are recorded, not slept.
    std::unique_ptr<TOrvanelfmMain> Form =
        std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
    std::unique_ptr<TfrmSysexDialog> Sender = [this] {
        // Drops whatever the main form sent while it was built, so that the counts cover the
        // sender alone.
        Loopback->Clear();
        auto s = std::make_unique<TfrmSysexDialog>(*Form);
        s->Pause = [this](uint32_t ms) {
            // Recorded before the hook runs, so inside OnPause a size of 1 means the first pause.
            Pauses.push_back(ms);
            if (OnPause) OnPause();
        };
        return s;
    }();
    // Declared after Sender and so built after it: the pause function may use these two only once
    // the fixture is complete, and no send may start earlier.
    std::vector<uint32_t> Pauses;
    std::function<void()> OnPause;
    ~SysexSender() override {
        // The flag has to be set before either object goes. Sender is released first because it
        // refers to the form, and both go while Pauses and OnPause still exist.
        Form->SkipSettingsSave = true;
        Sender.reset();
        Form.reset();
    }
};

} // namespace

TEST_F(SysexSender, SendsEachMessageOfAFileWithItsPausesInOrder) {
    Sender->FormShow();
    Sender->FileListBox1->SetSelectedFile("Three.syx");
    ASSERT_TRUE(Sender->Button1->isEnabled());
    Sender->Button1Click(true);
    ASSERT_EQ(SysEx().size(), 3u);
    EXPECT_EQ(SysEx()[2], (Bytes{0xF0, 3, 3, 3, 3, 3, 3, 3, 3, 0xF7}));
    // One pause of 20 for each of the three messages, then the last delay of 40.
    EXPECT_EQ(Pauses, (std::vector<uint32_t>{20, 20, 20, 40}));
    EXPECT_TRUE(Sender->Button1->isEnabled());
    EXPECT_FALSE(Sender->Button2->isEnabled());
    EXPECT_FALSE(Busy.load());
}

TEST_F(SysexSender, WithTheBoxOnTheButtonSendsTheTextAndADoubleClickOrDropTheFile) {
    Sender->FormShow();
    Sender->FileListBox1->SetSelectedFile("MT32_Reset.syx");
    Sender->CheckBox1->setChecked(true);
    Sender->CheckBox1Click();
    Sender->Edit2->setPlainText("f0 7e 7f 09 01 f7");
    // True stands for the button, which obeys the box and sends the text; false takes the selected
    // file even with the box on.
    Sender->Button1Click(true);  // "Send", and the custom reset
    Sender->Button1Click(false); // a double click
    const std::string other = Dir.Write("elsewhere.syx", Bytes{0xF0, 0x7E, 0x00, 0xF7});
    Sender->DropFile(other);
    // A dropped .txt file is ignored, which is why three messages arrive and not four.
    Sender->DropFile(Dir.Write("notes.txt", std::string("F0 01 F7")));
    const std::vector<Bytes> sent = SysEx();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_EQ(sent[1], (Bytes{0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x01, 0xF7}));
    EXPECT_EQ(sent[2], (Bytes{0xF0, 0x7E, 0x00, 0xF7}));
    EXPECT_EQ(Sender->FileListBox1->ListedFolder(), (Dir.Path / "Sysex").string()) << "the list is back";
    EXPECT_EQ(Sender->FileListBox1->SelectedFile(), "MT32_Reset.syx");
}

TEST_F(SysexSender, CancelStopsBetweenChunksAndTheLastPauseIsStillWaited) {
    Sender->FormShow();
    Sender->FileListBox1->SetSelectedFile("Three.syx");
    // The click comes during the first pause, so the send notices it before the second message
    // goes out.
    OnPause = [this] {
        if (Pauses.size() == 1) Sender->Button2->click();
    };
    Sender->Button1Click(true);
    EXPECT_EQ(SysEx().size(), 1u);
    EXPECT_EQ(Pauses, (std::vector<uint32_t>{20, 40}));
    EXPECT_TRUE(Sender->Button1->isEnabled());
}

// The player ends during a send: nothing more goes out and no pause is waited, not even the
// last; the next send has every pause again.
TEST_F(SysexSender, AnEndingPlayerStopsTheSendWithoutItsPauses) {
    Sender->FormShow();
    Sender->FileListBox1->SetSelectedFile("Three.syx");
    OnPause = [this] {
        if (Pauses.size() == 1) Sender->StopSending();
    };
    Sender->Button1Click(true);
    EXPECT_EQ(SysEx().size(), 1u);
    EXPECT_EQ(Pauses, (std::vector<uint32_t>{20}));
    EXPECT_TRUE(Sender->Button1->isEnabled());
    Sender->StopSending(); // nothing under way: nothing to stop
    OnPause = nullptr;
    Pauses.clear();
    Sender->Button1Click(true);
    EXPECT_EQ(Pauses, (std::vector<uint32_t>{20, 20, 20, 40}));
}

TEST_F(SysexSender, ASecondSendWhileOneRunsIsRefusedAndTheCallersBusyStays) {
    Sender->FormShow();
    Sender->FileListBox1->SetSelectedFile("Three.syx");
    OnPause = [this] {
        if (Pauses.size() == 1) {
            // This nested call must return without sending or switching the button back on. If it
            // ran, more than three messages would arrive.
            Sender->Button1Click(false); // a double click during the send
            EXPECT_FALSE(Sender->Button1->isEnabled()) << "the first send still runs";
        }
    };
    {
        // Busy held by a caller does not block the send: the three messages still go out, and the
        // flag must remain set afterwards.
        TBusyScope outer;
        Sender->Button1Click(false);
        EXPECT_TRUE(Busy.load()) << "the caller's Busy is given back";
    }
    EXPECT_EQ(SysEx().size(), 3u);
    EXPECT_EQ(Pauses, (std::vector<uint32_t>{20, 20, 20, 40}));
}

TEST_F(SysexSender, AnEmptyBufferSaysErrorInSysExMessageAndSendsNothing) {
    Sender->FormShow();
    Sender->FileListBox1->SetSelectedFile("Empty.syx");
    Sender->Button1Click(true);
    Sender->CheckBox1->setChecked(true);
    // Blanks alone give no bytes, so this is an empty buffer too, but the error text has no file
    // name to add.
    Sender->Edit2->setPlainText("  \n ");
    Sender->Button1Click(true);
    EXPECT_TRUE(SysEx().empty());
    ASSERT_EQ(Services.Boxes.size(), 2u);
    EXPECT_EQ(Services.Boxes[0].Text, "Error in SysEx message: Empty.syx is empty");
    EXPECT_EQ(Services.Boxes[1].Text, "Error in SysEx message");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_TRUE(Pauses.empty());
}

TEST_F(SysexSender, DelayEditsPutBackTheArrowsValueAndTheChunkSizeIsReadForEveryChunk) {
    Sender->FormShow();
    // Typed values outside the range, an empty field and letters all fall back to the arrows'
    // value of 20. A typed 0 is refused although the arrows can reach 0.
    for (const char* typed : {"0", "600", "", "x"}) {
        Sender->UpDown1->Edit->setText(typed);
        EXPECT_EQ(Sender->UpDown1->Text(), "20") << typed;
    }
    Sender->UpDown1->SetPosition(5);
    Sender->UpDown1->Down->click();
    EXPECT_EQ(Sender->UpDown1->Position(), 0) << "the arrows reach 0";
    EXPECT_EQ(Sender->UpDown1->Text(), "0");

    // A message longer than the chunk size goes in pieces; a change mid-send applies next.
    Bytes long1(300, 0x22);
    long1.front() = 0xF0;
    long1.back() = 0xF7;
    Dir.Write("Sysex/Long.syx", long1);
    // The file was written after FormShow had filled the list, so the list must be read again
    // before the name can be selected.
    Sender->FileListBox1->Update();
    Sender->FileListBox1->SetSelectedFile("Long.syx");
    Sender->UpDown2->SetPosition(128);
    OnPause = [this] { Sender->UpDown2->SetPosition(64); };
    Sender->Button1Click(true);
    const std::vector<Bytes> sent = SysEx();
    // The first piece still uses 128. The first pause then sets 64, and the 300 bytes go as 128 +
    // 64 + 64 + 44.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].size(), 128u);
    EXPECT_EQ(sent[1].size(), 64u);
    EXPECT_NE(sent[1][0], 0xF0);
}

TEST_F(SysexSender, SettingsGoToTheStoreAndAMissingLastDelayDoublesAOneSecondPause) {
    {
        TRegistry reg(Services.RegistryStore());
        ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
        // The last delay is deliberately not written: its absence is what turns the pause of 1000
        // into 2000 on loading. The menu item's Tag has to follow the setting.
        reg.WriteInteger("SysExDelay", 35);
        reg.WriteString("SysExFile", "../Elsewhere/GM_On.syx");
        reg.WriteInteger("SysExChunkSize", 99999);
    }
    Form->Settings.Pause1Tag = 1000;
    Sender->LoadCustomSysExSettings("");
    EXPECT_EQ(Form->Settings.Pause1Tag, 2000);
    EXPECT_EQ(Form->ui->Pause1->property("Tag").toInt(), 2000);
    EXPECT_EQ(SysExDelay, 35);
    EXPECT_EQ(SysExChunkSize, 16384) << "brought into its range";
    EXPECT_EQ(SysExFile, "GM_On.syx") << "a stored name keeps its base name";
    EXPECT_EQ(Form->ui->CustomSysEx1->text(), "GM_On");
    EXPECT_EQ(Form->ui->CustomSysEx2->text(), "GM_On");

    SysExLastDelay = 55;
    Sender->SaveCustomSysExSettings("");
    Form->Settings.Pause1Tag = 1000;
    // Cleared after saving, so that the 55 found below can only come from the store. This time the
    // value exists, and the pause stays 1000.
    SysExLastDelay = 0;
    Sender->LoadCustomSysExSettings("");
    EXPECT_EQ(SysExLastDelay, 55);
    EXPECT_EQ(Form->Settings.Pause1Tag, 1000) << "a stored last delay leaves the pause alone";
}

TEST_F(SysexSender, ClosingTakesTheControlsAndNamesTheCustomResetItems) {
    Sender->FormShow();
    Sender->FileListBox1->SetSelectedFile("Three.syx");
    // The text goes straight into the edit, so closing the dialog must take over what stands
    // there.
    Sender->UpDown3->Edit->setText("125");
    Sender->FormClose();
    EXPECT_EQ(SysExFile, "Three.syx");
    EXPECT_EQ(SysExLastDelay, 125);
    EXPECT_EQ(Form->ui->CustomSysEx1->text(), "Three");
    EXPECT_TRUE(Form->ui->CustomSysEx1->isEnabled());
    // With the box on, the reset items are named after the custom text and no longer after the
    // selected file.
    Sender->CheckBox1->setChecked(true);
    Sender->FormClose();
    EXPECT_EQ(Form->ui->CustomSysEx2->text(), "Custom SysEx");
}

TEST_F(SysexSender, TheSongsSysExFileGoesThroughTheSenderWithTheFastPauses) {
    // The main form reaches the sender through this global, so it must be set before SendSongSysEx
    // is called.
    frmSysex = Sender.get();
    const std::string song = Song("tune.mid");
    // The file has the song's base name and lies beside it, which is how it is found.
    Dir.Write("tune.syx", Bytes{0xF0, 0x43, 0x10, 0xF7, 0xF0, 0x41, 0x10, 0xF7});
    Sender->FileListBox1->SetSelectedFile("MT32_Reset.syx");
    Form->SendSongSysEx(song, true);
    EXPECT_EQ(SysEx(), (std::vector<Bytes>{{0xF0, 0x43, 0x10, 0xF7}, {0xF0, 0x41, 0x10, 0xF7}}));
    // Two messages and the final pause, all at 5 in place of the user's 20 and 40.
    EXPECT_EQ(Pauses, (std::vector<uint32_t>{5, 5, 5}));
    EXPECT_TRUE(Form->TransportState().SysExAutoloaded);
    EXPECT_EQ(Sender->UpDown1Position(), 20) << "the delays are the user's again";
    EXPECT_EQ(Sender->FileListBox1->SelectedFile(), "MT32_Reset.syx");

    // A close while the song loads, before its file went out: the ending player sends nothing.
    Loopback->Clear();
    Pauses.clear();
    // From here on the player counts as ending, so the same call as above must neither send nor
    // pause.
    Form->BeginEnd();
    Form->SendSongSysEx(song, false);
    EXPECT_TRUE(SysEx().empty());
    EXPECT_TRUE(Pauses.empty());
}
