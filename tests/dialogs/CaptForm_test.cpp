/*
 * Drives the SysEx capture window on top of a main form, feeding messages in where MIDI input
 * would and checking the label, the saved files and the message boxes. Button1 starts a capture,
 * Button2 ends it and Button3 saves it under the name in Edit1. The label follows the received
 * bytes only through the event loop, so a test has to wait for it. Replies to the overwrite
 * question are queued in Services before the click that asks it.
 */
#include "dialogs/CaptForm.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <iterator>

#include "controls/FileCtrl.h"
#include "dialogs/SysExCapture.h"
#include "platform/rtl/AtomicFile.h"
#include "player/MainForm.h"
#include "tests/player/FormTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Capture : TFormTest {
    // Members are built in the order declared, so the Sysex folder exists before Form and Window
    // are constructed.
    bool Prepared = [this] {
        std::filesystem::create_directories(Dir.Path / "Sysex");
        return true;
    }();
    TOrvanelfmMain Form{Services, {}};
    TfrmCaptDialog Window{Form};
    // This body runs before the members are destroyed, so Form already has the flag when its own
    // destructor runs.
    ~Capture() override { Form.SkipSettingsSave = true; }

    // What MIDI input's thread hands over, and the window's label once the refresh came.
    void Receive(const Bytes& message) { Form.MidiInSysExData(message.data(), uint16_t(message.size())); }
    // Pumps events until the text matches or ten seconds pass; the last comparison decides, so a
    // label that never changes fails the test instead of hanging it.
    bool LabelBecomes(const QString& text) {
        QElapsedTimer clock;
        clock.start();
        while (Window.lbCaptBytes->text() != text && clock.elapsed() < 10000)
            QCoreApplication::processEvents();
        return Window.lbCaptBytes->text() == text;
    }
    Bytes FileBytes(const std::string& name) {
        std::ifstream in(Dir.File("Sysex/" + name), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

} // namespace

TEST_F(Capture, TwoMessagesAreCountedShownAndSavedInArrivalOrder) {
    const Bytes eight = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x01, 0xF7};
    const Bytes eleven = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0x01, 0x02, 0xF7};
    Window.Button1->click();
    EXPECT_FALSE(Window.Button1->isEnabled());
    EXPECT_TRUE(Window.Button2->isEnabled());
    Receive(eight);
    Receive({0xF0, 0x66, 0x04, 0x01, 0xF7}); // a remote command, with SysEx from MIDI input on
    Receive(eleven);
    // 8 + 11 bytes: the five of the remote command are left out, or the label would say 24.
    EXPECT_TRUE(LabelBecomes("Captured bytes: 19"));
    Window.Button2->click();
    EXPECT_TRUE(Window.Button3->isEnabled());
    Window.Edit1->setText("../Dump.txt"); // kept inside the folder, as a ".syx" file
    Window.Button3->click();
    Bytes both = eight;
    both.insert(both.end(), eleven.begin(), eleven.end());
    EXPECT_EQ(FileBytes("Dump.syx"), both);
    EXPECT_FALSE(std::filesystem::exists(Dir.Path / "Dump.syx"));

    // An existing file is written over only after Yes.
    Window.Button1->click();
    // A new capture starts from nothing: the file saved below holds these 8 bytes alone, not the
    // earlier 19 before them.
    Receive(eight);
    Window.Button2->click();
    Window.Edit1->setText("Dump");
    Services.Answers = {TBoxAnswer::No};
    Window.Button3->click();
    EXPECT_EQ(FileBytes("Dump.syx"), both);
    // Answering No keeps the capture, so a second click on save is enough.
    Services.Answers = {TBoxAnswer::Yes};
    Window.Button3->click();
    EXPECT_EQ(FileBytes("Dump.syx"), eight);
}

TEST_F(Capture, AClickOnAListedFileOfTheShownWindowNamesItInTheFilename) {
    std::ofstream(Dir.File("Sysex/Reset.syx")) << "\xF0\x7E\x7F\x09\x01\xF7";
    std::ofstream(Dir.File("Sysex/Drums.syx")) << "\xF0\x7E\x7F\x09\x01\xF7";
    // The files were written after the window was built, so the list has to be read again before
    // it can show them.
    Window.FileListBox1->Update();
    Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    QListWidgetItem* reset = Window.FileListBox1->findItems("Reset.syx", Qt::MatchExactly).value(0);
    ASSERT_NE(reset, nullptr);
    // Item rectangles are in the viewport's coordinates, so the click goes to the viewport and not
    // to the list box.
    QTest::mouseClick(Window.FileListBox1->viewport(), Qt::LeftButton, {},
                      Window.FileListBox1->visualItemRect(reset).center());
    EXPECT_EQ(Window.Edit1->text(), "Reset.syx");
}

TEST_F(Capture, NothingReceivedLeavesSaveDisabledAndAFailedWriteSaysWhereToGiveRights) {
    Window.Button1->click();
    Window.Button2->click();
    EXPECT_FALSE(Window.Button3->isEnabled());

    Window.Button1->click();
    Receive({0xF0, 0x7D, 0x01, 0xF7});
    Window.Button2->click();
    Window.Edit1->setText("Kept.syx");
    // The target must exist already, both to bring up the question and to show that a failed save
    // leaves its bytes alone.
    Dir.Write("Sysex/Kept.syx", Bytes{0xF0, 0x01, 0xF7});
    Services.Answers = {TBoxAnswer::Yes};
    // Throws just before the rename, the step that would replace the old file.
    AtomicWriteBeforeRename = [](const std::string&) { throw EFCreateError("simulated"); };
    Window.Button3->click();
    // The hook outlives this test's objects, so it is cleared or later writes would fail too.
    AtomicWriteBeforeRename = nullptr;
    EXPECT_EQ(FileBytes("Kept.syx"), (Bytes{0xF0, 0x01, 0xF7})) << "the old file is whole";
    ASSERT_EQ(Services.Boxes.size(), 2u); // the question, then the error
    Services.Boxes.erase(Services.Boxes.begin());
    EXPECT_EQ(Services.Boxes[0].Text,
              "Error writing file. This problem is likely permission related.\r\nGive your "
              "user write permission to " +
                  Dir.Path.string() + "/Sysex");
    EXPECT_EQ(SysExCaptureSize(), 4u) << "the capture stays to be saved elsewhere";
}

TEST_F(Capture, TheCommandRefusesWithoutMidiInput) {
    InputActive = false;
    Form.CaptureCustomSysEx1Click();
    // Services records the box, so the refusal can be read back here without a user to close it.
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(
        Services.Boxes[0].Text,
        "Midi Input is not active so capturing is not possible.\r\nActivate Midi Input in Device Settings.");
}
