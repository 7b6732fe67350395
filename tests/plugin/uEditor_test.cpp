// The editor window under Qt's offscreen platform, on an instance of the linked-in units.
#include "plugin/RomSetupForm.h"
#include "plugin/SysExFile.h"
#include "plugin/uEditor.h"
#include "tests/QtTestApp.h"
#include "tests/plugin/PluginInstance.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

// The base opens the instance, and the constructor attaches the window and runs one idle, so a
// test starts with the controls already filled. Window belongs to the derived struct and is
// therefore destroyed before the instance in the base.
struct TEditorFixture : TOpenInstance {
    TPluginEditorWindow Window;
    TEditorFixture() {
        Window.Attach(Plugin);
        Window.Idle();
        // Emptied after attaching, so that what AutomateCalls returns later comes from the test's
        // own steps.
        HostCalls.clear();
    }
};

class Editor : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is constructed; googletest runs this
    // once, ahead of the suite's first test.
    static void SetUpTestSuite() { EnsureApplication(); }
};

TEST_F(Editor, AttachingLoadsEveryControlAndTheIdleRefreshFollowsTheHost) {
    TEditorFixture e;
    EXPECT_EQ(e.Window.lblROMs->text(), "Loaded ROM: 2");
    EXPECT_EQ(e.Window.lblMode->text(), "Mode: MT-32");
    EXPECT_EQ(e.Window.lblProcess->text(), "VST: 32 bit - Roskel: 16 bit - Sample Rate: 44100 Hz ");
    EXPECT_EQ(e.Plugin->EditorWindowHandle, uintptr_t(e.Window.winId()));
    EXPECT_EQ(e.Window.tbGain->Position(), 100);
    // The host moves a parameter: the next idle shows it, and writes nothing back.
    e.Plugin->SetParameterValue(ParamOutputGain, 150, false);
    e.Plugin->SetParameterValue(ParamTranspose, 3, false);
    e.Window.Idle();
    EXPECT_EQ(e.Window.tbGain->Position(), 150);
    // Position 12 stands for no transposition, so a transpose of 3 sits at 12 + 3 = 15.
    EXPECT_EQ(e.Window.par0->value(), 15);
    EXPECT_EQ(e.Window.lbltrans->text(), "Transpose: 3");
    // The list stays empty only if neither the two writes made with false nor the refresh of the
    // controls reports a change. An echo here would send the host its own move back.
    EXPECT_TRUE(AutomateCalls().empty());
    // The user moves the gain bar: the parameter follows, and the host hears of it.
    e.Window.tbGain->setValue(120);
    EXPECT_NEAR(e.Plugin->GetParameterValue(ParamOutputGain), 120, 1e-3);
    ASSERT_EQ(AutomateCalls().size(), 1u);
    EXPECT_EQ(AutomateCalls()[0].Index, ParamOutputGain);
}

TEST_F(Editor, ADoubleClickReturnsTransposeToZeroAndAGainTo100) {
    TEditorFixture e;
    // Position 20 means 20 - 12 = 8. The double click must then bring back the bar, its label and
    // the parameter together.
    e.Window.par0->setValue(20);
    EXPECT_EQ(e.Plugin->GetParameterValue(ParamTranspose), 8);
    QTest::mouseDClick(e.Window.par0, Qt::LeftButton);
    EXPECT_EQ(e.Window.par0->value(), 12);
    EXPECT_EQ(e.Window.lbltrans->text(), "Transpose: 0");
    EXPECT_EQ(e.Plugin->GetParameterValue(ParamTranspose), 0);
    e.Window.tbRevGain->setValue(30);
    QTest::mouseDClick(e.Window.tbRevGain, Qt::LeftButton);
    EXPECT_EQ(e.Window.tbRevGain->Position(), 100);
    EXPECT_NEAR(e.Plugin->GetParameterValue(ParamReverbOutputGain), 100, 1e-3);
}

TEST_F(Editor, TheChannelEditTakesOneTo16AndRestoresAnythingElse) {
    TEditorFixture e;
    // The edit counts channels from 1 and TestChannel from 0, so 5 is stored as 4. The result is
    // read straight after setText, with no event loop in between, so the edit has to act at once.
    e.Window.Edit2->setText("5");
    EXPECT_EQ(e.Plugin->TestChannel, 4);
    EXPECT_EQ(e.Window.udChannel->value(), 5);
    // One value above the range, one below it and one that is no number: the last good text comes
    // back and the stored channel stays at 4.
    for (const char* text : {"17", "0", "x"}) {
        e.Window.Edit2->setText(text);
        EXPECT_EQ(e.Window.Edit2->text(), "5") << text;
        EXPECT_EQ(e.Plugin->TestChannel, 4) << text;
    }
    // A chunk's test channel reaches the edit at the next idle.
    std::vector<uint8_t> chunk = e.Chunk();
    chunk[ChunkTestChannelOffset] = 11;
    ASSERT_EQ(e.SetChunk(chunk), intptr_t(ChunkSize));
    e.Window.Idle();
    EXPECT_EQ(e.Window.Edit2->text(), "12");
}

TEST_F(Editor, OnlyDisplayMessagesAbove21CharactersShowTheOverlayFor5Seconds) {
    TEditorFixture e;
    // The length counts after trimming: 25 characters with the blanks and the line end, but 21
    // without them, which is still one too few.
    e.Window.ShowLcdMessage("  " + std::string(21, 'a') + "\r\n");
    EXPECT_TRUE(e.Window.lblLCD->isHidden());
    e.Window.ShowLcdMessage(std::string(22, 'b'));
    EXPECT_FALSE(e.Window.lblLCD->isHidden());
    EXPECT_EQ(e.Window.lblLCD->text(), QString(22, 'b'));
    EXPECT_TRUE(e.Window.LCDTimer.isActive());
    EXPECT_EQ(e.Window.LCDTimer.interval(), 5000);
    EXPECT_GT(e.Window.LCDTimer.remainingTime(), 4000);
    // The emulator's message arrives through the plug-in's flag, read by the idle refresh.
    Fire(e.Plugin->Synth1, "lcd", "A display message of some length");
    e.Window.Idle();
    // Twenty characters are compared after trimming, so padding around the message does not
    // matter.
    EXPECT_EQ(e.Window.lblLCD->text().trimmed().left(20), "A display message of");
    // Emptied here so that the display-mode calls counted at the end are those made while the
    // overlay runs out.
    ClearStandInLog(StandIn);
    // qWaitFor runs the event loop, without which the timer could not fire. Its limit of 10000 ms
    // is twice the overlay's 5000.
    EXPECT_TRUE(QTest::qWaitFor([&e] { return e.Window.lblLCD->isHidden(); }, 10000));
    EXPECT_TRUE(e.Window.lblLCD->isHidden());
    EXPECT_FALSE(e.Window.LCDTimer.isActive());
    EXPECT_EQ(LinesStarting(StandInLog(StandIn), "set_main_display_mode").size(), 2u);
}

TEST_F(Editor, ASysExFileIsSentAndOtherFilesAreRefused) {
    TEditorFixture e;
    TempFolder folder;
    EXPECT_EQ(e.Window.SendSysExFile(folder.Write("song.mid", std::string("MThd"))),
              "Only SysEx (*.syx) files are supported!");
    const std::string gmOn("\xF0\x7E\x7F\x09\x01\xF7", 6);
    EXPECT_EQ(e.Window.SendSysExFile(folder.Write("GM.SYX", gmOn)), "");
    // This text has 17 characters, so the 21-character threshold of display messages does not
    // apply to it.
    EXPECT_EQ(e.Window.lblLCD->text(), "Sending GM.SYX...");
    // The recognised mode is read after a processed block, and the label after the idle that
    // follows.
    e.Block();
    EXPECT_TRUE(e.Plugin->GmModeRecognised());
    e.Window.Idle();
    EXPECT_EQ(e.Window.lblMode->text(), "Mode: GM");
}

TEST_F(Editor, ResetAndTheChannelMenuActOnBothEmulators) {
    TEditorFixture e;
    e.Window.rbGm->setChecked(true);
    e.Window.sbReset->click();
    e.Block();
    EXPECT_TRUE(e.Plugin->GmModeRecognised());
    EXPECT_EQ(e.Plugin->GetParameterValue(ParamReset), 1);
    ASSERT_FALSE(AutomateCalls().empty());
    EXPECT_EQ(AutomateCalls().back().Index, ParamReset);
    // The reset above chose GM, where Synth1's first part plays channel 1; that is why the name
    // turns up in the menu's first entry.
    SetPatchName(e.Plugin->Synth1, 0, "Acou Piano 1");
    const QStringList texts = e.Window.ChannelMenuTexts();
    ASSERT_EQ(texts.size(), 16);
    EXPECT_EQ(texts[0], "1 - Acou Piano 1");
    EXPECT_TRUE(texts[9].endsWith(" (Drum)"));
}

} // namespace

namespace {

class RomDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
};

TEST_F(RomDialog, IsFilledFromThePluginAndItsResultsReopenThePair) {
    std::vector<float> real = Defaults();
    // Each value tests a translation into the dialog: DAC mode 1 shares the first item with mode
    // 0, reverb mode 0 is the default item, and 40 partials must survive the refused edits below.
    real[ParamDacInputMode] = 1, real[ParamReverbMode] = 0, real[ParamMaxPartials] = 40;
    TOpenInstance i(real);
    TPluginEditorWindow window;
    window.Attach(i.Plugin);
    TfmRomSetup dialog(&window);
    EXPECT_EQ(TfmRomSetup::Instance(), &dialog);
    dialog.Fill(i.Plugin->RomSetupFromParameters());
    EXPECT_EQ(dialog.sf0->text().toStdString(), i.Plugin->ControlRomPath);
    EXPECT_EQ(dialog.cbDacMode->currentText(), "High quality ");
    EXPECT_EQ(dialog.edtPartials->text(), "40");
    EXPECT_FALSE(dialog.tbReverbTime->isEnabled()); // "Default  " leaves the reverb to the unit
    dialog.cbReverbMode->setCurrentIndex(3);
    EXPECT_TRUE(dialog.tbReverbLevel->isEnabled());
    dialog.cbReverbMode->setCurrentIndex(0);
    for (const char* text : {"65", "x"}) {
        dialog.edtPartials->setText(text);
        EXPECT_EQ(dialog.edtPartials->text(), "40") << text;
    }
    EXPECT_EQ(dialog.sf0->TakeFile("/roms/Control.ROM"), "");
    EXPECT_EQ(dialog.sf0->text(), "/roms/Control.ROM");
    EXPECT_EQ(dialog.sf1->TakeFile("/roms/song.syx"), "Only ROM files are supported!");
    EXPECT_EQ(dialog.sf1->text().toStdString(), i.Plugin->PcmRomPath);
    // The accepted path was just a name for the test. The fixture's own path goes back in, because
    // the re-open below loads what the edits hold.
    dialog.sf0->setText(QString::fromStdString(i.Plugin->ControlRomPath));
    ClearStandInLog(StandIn);
    EXPECT_EQ(window.ApplyRomSetup(dialog.Results()), "");
    EXPECT_EQ(i.Plugin->GetParameterValue(ParamDacInputMode), 0);
    // The line ends in the flag passed to the emulator: with the reverb mode back on its first
    // item, the override is switched off.
    EXPECT_EQ(LinesStarting(StandInLog(StandIn), "set_reverb_overridden").front().back(), '0');
    EXPECT_FALSE(window.lblLCD->isHidden());
    EXPECT_EQ(window.lblLCD->text(),
              "No Control ROM - No PCM ROM"); // the fixture's ROMs have no descriptions
    window.Idle();
    EXPECT_EQ(window.lblROMs->text(), "Loaded ROM: 2");
}

TEST_F(RomDialog, OpensSixtyPixelsAboveTheEditorButWholeOnTheScreen) {
    struct TCase {
        QPoint Origin;
        QRect Screen;
        QPoint Expected;
    };
    const QSize frame(420, 470);
    const QRect desktop(0, 0, 1280, 1024), right(1280, 0, 1920, 1080), low(0, 0, 800, 400);
    // The wanted place is the editor's origin moved up by 60, then kept inside the screen. For
    // (1000, 900) that gives x = 1280 - 420 = 860 and y = 1024 - 470 = 554. In the last case the
    // bottom edge would ask for 400 - 470 = -70, and the top edge wins with 0.
    const TCase cases[] = {
        {{100, 300}, desktop, {100, 240}},  // the offset where it fits
        {{0, 0}, desktop, {0, 0}},          // not above the screen's top
        {{1000, 900}, desktop, {860, 554}}, // nor beyond its right and bottom edges
        {{1300, 30}, right, {1300, 0}},     // on the screen the editor is on
        {{0, 100}, low, {0, 0}},            // taller than the screen: the title stays in view
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RomDialogPosition(c.Origin, frame, c.Screen), c.Expected)
            << c.Origin.x() << "," << c.Origin.y();

    // The button's dialog, the editor at the screen's top-left.
    TOpenInstance i;
    TPluginEditorWindow window;
    window.Attach(i.Plugin);
    window.move(0, 0);
    window.show();
    QRect shown;
    // Queued before the click, because the click does not return until the modal dialog closes.
    // The timer fires inside the dialog's own event loop, notes its place and closes it.
    QTimer::singleShot(0, [&shown] {
        // Without a dialog the rectangle stays null, which no screen contains, so the check after
        // the click fails.
        if (TfmRomSetup* dialog = TfmRomSetup::Instance()) {
            shown = dialog->frameGeometry();
            dialog->reject();
        }
    });
    window.Button2->click();
    EXPECT_TRUE(window.screen()->availableGeometry().contains(shown)) << shown.x() << "," << shown.y();
    // With the editor at the top, moving up by 60 would leave the screen, so the dialog ends at
    // the editor's own corner.
    EXPECT_EQ(shown.topLeft(), window.mapToGlobal(QPoint(0, 0)));
}

TEST_F(RomDialog, TheFileButtonStartsInTheEditsFolderElseInTheUsersDataFolder) {
    TempFolder folder;
    // The file is not created: the folder part of the text is enough.
    const QString inside = QString::fromStdString((folder.Path / "control.rom").string());
    EXPECT_EQ(TfmRomSetup::StartFolder(inside), QString::fromStdString(folder.Path.string()));
    ::setenv("XDG_DATA_HOME", folder.Path.c_str(), 1);
    // An empty edit falls back to the data folder, which follows XDG_DATA_HOME. The variable holds
    // for the whole process, so it is removed again before the temporary folder goes.
    EXPECT_EQ(TfmRomSetup::StartFolder(""), QString::fromStdString((folder.Path / "roskelvsti").string()));
    ::unsetenv("XDG_DATA_HOME");
}

} // namespace
