// The instrument definitions window offscreen: an "Instrument" folder of crafted files, the output
// port on a loopback device, the stored choice in a registry of its own.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>

#include "controls/FileCtrl.h"
#include "core/SettingsStore.h"
#include "dialogs/InstForm.h"
#include "platform/loopback/Loopback.h"
#include "platform/windows/Registry.h"
#include "playback/cmpMidiOutput.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/QtTestApp.h"
#include "tests/TempFolder.h"

namespace {

// Runs the definitions window against a real folder of small files, with this host in the main
// window's place. The stored choice is written first, the window is built and reads that file
// beside its own thread, and the event loop must turn before the result reaches the output port.
// Picking another file changes only the window's lists; OK hands the port new objects, and
// destroying the window saves the choice. The tests compare the port's pointers and names with the
// lists and with what the host was told.
class TRecordingInstHost : public TInstHost {
public:
    TMidiOutputPort Port;
    TRegistryStore Store;
    bool Ctf = true;
    std::string CustomCaption;
    bool CustomEnabled = true, CustomChecked = false;
    // Number of the source the patch names come from: 2 after custom definitions are chosen, 0 for
    // the built-in names.
    int Source = 1;
    // Counts the refreshes of the main window's list, so that a missing or doubled one shows.
    int Fills = 0;

    TMidiOutputPort& OutputPort() override { return Port; }
    // Without an ini file the choice lives in Store, which the tests write before the window
    // exists and read after it is gone.
    bool UseIniFile() override { return false; }
    TRegistryStore& RegistryStore() override { return Store; }
    std::string IniFile() override { return {}; }
    bool SkipSettingsSave() override { return false; }
    bool UseCtfChecked() override { return Ctf; }
    void UncheckUseCtf() override { Ctf = false; }
    void SetCustomNamesItem(const std::string& caption, bool enabled, bool checked) override {
        CustomCaption = caption, CustomEnabled = enabled, CustomChecked = checked;
    }
    int PatchNameSource() override { return Source; }
    void SetPatchNameSource(int source) override { Source = source; }
    void FillPatchNameList() override { ++Fills; }
};

class InstForm : public ::testing::Test {
protected:
    // The port gets its id and becomes active before a test uses Physical(), which dereferences
    // the pointer the port returns.
    void SetUp() override {
        EnsureApplication();
        SetMidiOutBackend(std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth"}));
        UseBassMidi = 0;
        Host.Port.SetPortId(0);
        Host.Port.SetActive(true);
        // An output stream does not create folders, and a failed open raises no error by default,
        // so the folder must exist before the first Write.
        std::filesystem::create_directories(Folder.Path / "Instrument");
        // The files cover the layouts: gm.ins has both headers, "rock & roll.txt" has none and so
        // serves as names and definitions alike, and empty.ins has a definitions header followed
        // at once by another dot line, which leaves no definitions.
        Write("gm.ins", ".Patch Names\n[GM Patches]\n0=Piano\n.Instrument Definitions\n[General MIDI]\n"
                        "Patch[*]=GM Patches\n[GM Drums]\nDrum[*,*]=1\n");
        Write("rock & roll.txt", "[R&B]\n0=Organ\n[Drums & Kits]\n0=Kit\n");
        Write("empty.ins", ".Instrument Definitions\n.Patch Names\n[P]\n");
        // Has a section like the others but an extension outside the list's filter, so it must not
        // be listed.
        Write("notes.doc", "[Ignored]\n");
    }
    // The window saves through Host as it is destroyed, so it goes first; the port is closed
    // before its backend is taken away.
    void TearDown() override {
        Window.reset();
        Host.Port.SetActive(false);
        SetMidiOutBackend(nullptr);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(Folder.File("Instrument/" + name)) << text;
    }
    // Has to run before the window is built, since that is when the stored choice is looked up.
    void Store(const std::string& file, const std::string& melodic, const std::string& drum) {
        SaveInstrumentSettings({file, melodic, drum}, Host.Store, false);
    }
    // The window as the user meets it, once its stored file is read: its lists are filled once
    // it shows.
    void Open(bool show = true) {
        Window = std::make_unique<TfrmInstForm>(Host, Folder.Path.string() + "/");
        WaitForTheStoredFile();
        if (show) Window->show();
    }
    // Turns the event loop instead of sleeping, so that work queued for this thread can run while
    // the file is read. Each turn takes events for at most 5 ms before the state is asked again.
    void WaitForTheStoredFile() {
        while (Window->ReadingStoredFile()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Valid only while the port is active, as SetUp leaves it.
    TPhysicalOutputPort& Physical() { return *Host.Port.Physical(); }
    static std::vector<std::string> Items(QListWidget* list) {
        std::vector<std::string> items;
        for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
        return items;
    }

    TempFolder Folder;
    TRecordingInstHost Host;
    std::unique_ptr<TfrmInstForm> Window;
};

} // namespace

// The port gets the definitions once the file is read beside the window's thread, and the main
// window's names follow; the lists, which a large file fills slowly, wait until the window is
// first shown.
TEST_F(InstForm, CreationGivesThePortTheStoredDefinitionsOnceRead) {
    Store("gm.ins", "General MIDI", "GM Drums");
    Host.Source = 2;
    Window = std::make_unique<TfrmInstForm>(Host, Folder.Path.string() + "/");
    // Checked before the event loop has turned, so the port cannot have received anything yet.
    EXPECT_TRUE(Window->ReadingStoredFile()) << "the window's thread does not wait for the file";
    EXPECT_EQ(Physical().DefinitionFile, nullptr);
    WaitForTheStoredFile();
    EXPECT_EQ(Host.Fills, 1) << "the main window's names follow";
    EXPECT_EQ(Window->ListBox1->count(), 0);
    Window->show();
    EXPECT_EQ(Window->windowTitle(), "Select Definitions for Patch Names");
    // Three of the four files written by SetUp; notes.doc is left out.
    EXPECT_EQ(Window->FileListBox1->count(), 3); // "*.ins; *.txt" only
    EXPECT_EQ(Items(Window->ListBox1), (std::vector<std::string>{"General MIDI", "GM Drums"}));
    EXPECT_EQ(Window->ListBox1->currentItem()->text(), "General MIDI") << "the stored choice";
    // The file does not tell melodic from drum definitions, so both lists offer all of them.
    EXPECT_EQ(Items(Window->ListBox2), Items(Window->ListBox1));
    EXPECT_EQ(Physical().InstrumentName, "General MIDI");
    EXPECT_EQ(Physical().DrumInstrumentName, "GM Drums");
    ASSERT_NE(Physical().DefinitionFile, nullptr);
    // Window and port share one object rather than two copies, which is why the window must not
    // change it while the user only looks at other files.
    EXPECT_EQ(Physical().DefinitionFile, Window->DefinitionFile());
    EXPECT_EQ(Physical().PatchNameFile->ReadString("GM Patches", "0", ""), "Piano");
    EXPECT_TRUE(Physical().UseInstrumentDefinition); // as "Use Patch Info ..." is checked
    EXPECT_EQ(Host.CustomCaption, "Custom Patch Names (General MIDI)");
}

// The name goes to the port as stored, without being checked against the file. Only the list shows
// that it is missing, by having no current item.
TEST_F(InstForm, AStoredDefinitionTheFileLacksLeavesNoSelectionButReachesThePort) {
    Store("gm.ins", "Roland SC-88", "GM Drums");
    Open();
    EXPECT_EQ(Window->ListBox1->currentItem(), nullptr);
    EXPECT_EQ(Window->ListBox2->currentItem()->text(), "GM Drums");
    EXPECT_FALSE(Window->Button1->isEnabled()); // OK needs both lists selected
    EXPECT_EQ(Physical().InstrumentName, "Roland SC-88");
}

// empty.ins yields no definitions. The use of definitions and source 2 are switched on beforehand,
// so the test sees each of them taken back instead of finding it off already.
TEST_F(InstForm, WithoutDefinitionsTheCustomNamesGoAndTheSourceFallsBack) {
    Store("empty.ins", "", "");
    Host.Source = 2;
    Physical().UseInstrumentDefinition = true;
    Open();
    EXPECT_EQ(Window->ListBox1->count(), 0);
    EXPECT_FALSE(Window->Button1->isEnabled());
    EXPECT_EQ(Physical().DefinitionFile, nullptr);
    EXPECT_FALSE(Physical().UseInstrumentDefinition);
    EXPECT_FALSE(Host.Ctf);
    EXPECT_FALSE(Host.CustomEnabled);
    EXPECT_EQ(Host.Source, 0); // the engine is off: the built-in names
}

TEST_F(InstForm, ThePortKeepsItsDefinitionsUntilOkAndCancelRestoresTheLists) {
    Store("gm.ins", "General MIDI", "GM Drums");
    Open();
    // Kept to compare identity: the same pointer means the port was left alone, another one that
    // it was given new objects.
    TMemIniFile* live = Physical().DefinitionFile;
    Window->FileListBox1->SetSelectedFile("rock & roll.txt"); // the list's change reads the file
    EXPECT_EQ(Items(Window->ListBox1), (std::vector<std::string>{"R&B", "Drums & Kits"}));
    EXPECT_EQ(Physical().DefinitionFile, live);
    EXPECT_EQ(Physical().InstrumentName, "General MIDI");
    EXPECT_TRUE(live->ValueExists("General MIDI", "Patch[*]"));

    // Cancel: the stored file and its definitions are shown again.
    QTimer::singleShot(0, Window.get(), [this] { Window->Button2->click(); });
    EXPECT_EQ(Window->Execute(), QDialog::Rejected);
    EXPECT_EQ(Window->FileListBox1->SelectedFile(), "gm.ins");
    EXPECT_EQ(Window->ListBox1->currentItem()->text(), "General MIDI");
    EXPECT_EQ(Physical().DefinitionFile, live);

    // OK: the port gets new objects of the chosen file; "&" is doubled in the menu's caption.
    Window->FileListBox1->SetSelectedFile("rock & roll.txt");
    // Only the drum list is set here. OK is enabled only with both lists selected, so the melodic
    // one must already stand on "R&B", as the port's name confirms below.
    Window->ListBox2->setCurrentRow(1);
    ASSERT_TRUE(Window->Button1->isEnabled());
    Window->Button1Click();
    EXPECT_NE(Physical().DefinitionFile, live);
    EXPECT_TRUE(Physical().DefinitionFile->ValueExists("R&B", "0"));
    EXPECT_EQ(Physical().InstrumentName, "R&B");
    EXPECT_EQ(Physical().DrumInstrumentName, "Drums & Kits");
    EXPECT_EQ(Host.CustomCaption, "Custom Patch Names (R&&B)");
    EXPECT_TRUE(Host.CustomChecked);
    EXPECT_EQ(Host.Source, 2);
    EXPECT_EQ(Host.Fills, 2) << "the stored file's arrival and the OK";
    EXPECT_TRUE(
        live->ValueExists("General MIDI", "Patch[*]")); // the old objects live on for a reader in them

    // The choice is saved with the window.
    Window.reset();
    TInstrumentSettings saved;
    LoadInstrumentSettings(saved, Host.Store, false);
    EXPECT_EQ(saved.InstFile, "rock & roll.txt");
    EXPECT_EQ(saved.InstMelodicDef, "R&B");
    EXPECT_EQ(saved.InstDrumDef, "Drums & Kits");
}

// The user's OK before the stored file is read is the newer choice: the stored one, read
// after it, changes neither the port nor the lists.
TEST_F(InstForm, AnOkWhileTheStoredFileIsReadKeepsTheUsersChoice) {
    Store("gm.ins", "General MIDI", "GM Drums");
    Window = std::make_unique<TfrmInstForm>(Host, Folder.Path.string() + "/");
    ASSERT_TRUE(Window->ReadingStoredFile());
    // The test runs no event loop from here to the OK, so the stored file's result is handled
    // after the user's choice and has the chance to overwrite it.
    Window->FileListBox1->SetSelectedFile("rock & roll.txt");
    Window->ListBox1->setCurrentRow(0);
    Window->ListBox2->setCurrentRow(1);
    Window->Button1Click();
    WaitForTheStoredFile();
    EXPECT_EQ(Physical().InstrumentName, "R&B");
    EXPECT_EQ(Physical().DrumInstrumentName, "Drums & Kits");
    EXPECT_TRUE(Physical().DefinitionFile->ValueExists("R&B", "0"));
    EXPECT_EQ(Items(Window->ListBox1), (std::vector<std::string>{"R&B", "Drums & Kits"}));
}

// Uses real mouse events where the other tests set the selection in code. Item views take them on
// their viewport, and visualItemRect gives its coordinates, so the window has to be laid out and
// exposed first.
TEST_F(InstForm, AClickOnAFileOfTheShownWindowReadsItsDefinitions) {
    Open();
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    TFileListBox* files = Window->FileListBox1;
    // value(0) gives a null pointer when nothing matches, where indexing an empty list would be an
    // error.
    QListWidgetItem* gm = files->findItems("gm.ins", Qt::MatchExactly).value(0);
    ASSERT_NE(gm, nullptr);
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(gm).center());
    EXPECT_EQ(files->SelectedFile(), "gm.ins");
    EXPECT_EQ(Items(Window->ListBox1), (std::vector<std::string>{"General MIDI", "GM Drums"}));
    // One click in each list completes the selection that enables OK.
    QTest::mouseClick(Window->ListBox1->viewport(), Qt::LeftButton, {},
                      Window->ListBox1->visualItemRect(Window->ListBox1->item(0)).center());
    QTest::mouseClick(Window->ListBox2->viewport(), Qt::LeftButton, {},
                      Window->ListBox2->visualItemRect(Window->ListBox2->item(1)).center());
    EXPECT_TRUE(Window->Button1->isEnabled());
}

// Removes the folder SetUp made before the window is built. The window must still open, with the
// problem in its label, no files and OK disabled.
TEST_F(InstForm, AMissingFolderIsSaidInTheLabelUntilTheFolderIsMade) {
    std::filesystem::remove_all(Folder.Path / "Instrument");
    Open();
    EXPECT_EQ(Window->Label1->text(), " Problem reading Instrument folder ! ");
    EXPECT_EQ(Window->FileListBox1->count(), 0);
    EXPECT_FALSE(Window->Button1->isEnabled());

    // Made while the player runs: the window's next showing lists it.
    std::filesystem::create_directories(Folder.Path / "Instrument");
    Write("gm.ins", ".Instrument Definitions\n[General MIDI]\n");
    std::vector<std::string> listed;
    // The list is copied while the window is open, before the click on Cancel ends Execute, so it
    // shows what the user would have seen.
    QTimer::singleShot(0, Window.get(), [&] {
        listed = Items(Window->FileListBox1);
        Window->Button2->click();
    });
    EXPECT_EQ(Window->Execute(), QDialog::Rejected);
    EXPECT_EQ(Window->Label1->text(), "Instrument Folder");
    // The text alone would not prove recovery: the warning also coloured the label, and both style
    // and background have to be taken back.
    EXPECT_TRUE(Window->Label1->styleSheet().isEmpty()) << "still red";
    EXPECT_FALSE(Window->Label1->autoFillBackground());
    EXPECT_EQ(listed, std::vector<std::string>{"gm.ins"});
}
