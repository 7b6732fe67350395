// The playlist as a user works it: the open dialog, drops, folders, archives, dragging, removing,
// the playlist file, the play modes, sorting, the scrolling title and the exports, on the form
// offscreen; archives from Debian's zip and crafted ones, and exports read back by Python.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/MainUtilities.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/FileSizeLimit.h"
#include "tests/SmfBytes.h"
#include "tests/player/FormTest.h"

namespace {

using namespace smf;

// A short playable song: one note on channel 1 with program, a quarter long.
Bytes PlayableSong(int program = 0) {
    // The second NoteOn has velocity 0, which MIDI reads as a note off. Its delta of 96 ticks at a
    // division of 96 makes the note last one quarter. The program is put in as a raw data byte, so
    // it must stay within 0 to 127.
    return Smf(0, 96,
               {Track(Cat({Tempo(0), Bytes{0x00, 0xC0, uint8_t(program)}, NoteOn(0, 0, 60),
                           NoteOn(96, 0, 60, 0), EndOfTrackEvent}))});
}

std::string ReadAll(const std::string& path) {
    // Binary mode keeps CR and LF as they are on disk, which the playlist checks compare byte for
    // byte. A file that cannot be opened gives an empty string, so a comparison with expected text
    // fails instead of throwing.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs a shell command line of the test's own; its standard output and exit status.
std::pair<std::string, int> Shell(const std::string& command) {
    std::string out;
    // The pipe carries standard output alone; what the command writes to standard error goes where
    // the test's own does, unless the command redirects it.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    char buffer[4096];
    // Appending exactly n bytes keeps null bytes and copes with a short last block. The pipe is
    // read to its end before pclose, so a command with much output cannot block on a full pipe.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose gives a wait status, not an exit code. A command ended by a signal, or a failed
    // pclose, therefore comes out as -1, the same as a pipe that could not be opened.
    int status = pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The fixture for the playlist tests. It adds helpers that write playable songs, read the list
// back and turn rows into points. Rows are counted from 0 in these helpers, while the form's
// PlaylistPos counts from 1.
struct TPlaylistTest : TFormTest {
    TPlaylistTest() { Busy = false; }
    ~TPlaylistTest() override {
        // Tests point these globals at fakes on their own stack, which are gone once the test body
        // returns. Clearing them here keeps the next test's form from reaching a destroyed object.
        frmSysex = nullptr;
        frmScale = nullptr;
    }
    std::string Playable(const std::string& name, int program = 0) {
        return Dir.Write(name, PlayableSong(program));
    }
    std::vector<std::string> Titles(TOrvanelfmMain& form) {
        std::vector<std::string> titles;
        // The names come from the stored paths, not from the title column, so the extension shows
        // and a test checks the order of the files themselves.
        for (int i = 0; i < form.PlaylistCount(); ++i)
            titles.push_back(std::filesystem::path(form.PlaylistFile(i)).filename().string());
        return titles;
    }
    // The form's point in the middle of item index.
    QPoint ItemPoint(TOrvanelfmMain& form, int index) {
        // visualItemRect answers in viewport coordinates, while WMDropFiles takes a point on the
        // form, hence the mapping. Tests that call the mouse handlers map the point back to the
        // viewport. The form should be shown first, so that the rows have been laid out.
        QTreeWidget& list = *form.ui->lvPlaylist;
        QRect rect = list.visualItemRect(list.topLevelItem(index));
        return list.viewport()->mapTo(&form, rect.center());
    }
    // The start's duration scan ends; a sort waits for it.
    void WaitForScan(TOrvanelfmMain& form) {
        // The loop has no time limit of its own; it ends when the scan does. Events are pumped
        // meanwhile, for at most about 10 ms a turn, so what the scan posts to the form is
        // delivered. Without a scan thread it returns at once.
        while (form.PlaylistState().DurationThread && form.PlaylistState().DurationThread->Scanning())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QString Caption(TOrvanelfmMain& form, int column = 0) {
        return form.ui->lvPlaylist->headerItem()->text(column);
    }
    void Select(TOrvanelfmMain& form, std::initializer_list<int> items) {
        // Clearing first makes the given rows the whole selection. An empty list of rows leaves
        // nothing selected.
        form.ui->lvPlaylist->clearSelection();
        for (int i : items) form.ui->lvPlaylist->topLevelItem(i)->setSelected(true);
    }
};

// A SysEx window without a window. Button1Click records the file selected at that moment, so a
// test can see which file the form had chosen when it sent, and afterwards whether the earlier
// choice was put back.
struct TFakeSysex : TfrmSysex {
    std::string Selected = "/prog/Sysex/gs.syx";
    std::vector<std::string> Sent;
    std::string FileListBox1FileName() override { return Selected; }
    void SetFileListBox1FileName(const std::string& fileName) override { Selected = fileName; }
    int UpDown1Position() override { return 0; }
    void SetUpDown1Position(int) override {}
    int UpDown3Position() override { return 0; }
    void SetUpDown3Position(int) override {}
    void Button1Click(bool) override { Sent.push_back(Selected); }
    void LoadCustomSysExSettings(const std::string&) override {}
    void SaveCustomSysExSettings(const std::string&) override {}
    void ShowModalSender() override {}
    void StopSending() override {}
};

// Records each state of the repeat-one check that the form passes on, in order, so that a test can
// compare the whole sequence and not just the last state.
struct TFakeScale : TfrmScale {
    std::vector<bool> Checks;
    void ResetToIdentity() override {}
    void SetRepeatOneCheck(bool checked) override { Checks.push_back(checked); }
    void MoveWithForm() override {}
};

} // namespace

TEST_F(TPlaylistTest, WithoutStoredWidthsTheColumnsTakeTheDesignedOnes) {
    TOrvanelfmMain form(Services, {});
    // In column order: title, path, time and mode. The column number is streamed into the failure
    // message, since all four are checked by one line.
    const int designed[] = {200, 170, 110, 136};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(form.ui->lvPlaylist->header()->sectionSize(c), designed[c]) << c;
}

// Walks the two ways to add files in turn: the menu item, which adds without asking, and the
// button, which asks when the list already holds items. The fake services hand out queued answers
// and record each box and dialog.
TEST_F(TPlaylistTest, TheTitleColumnCountsItemsAndTheOpenButtonAsksBeforeClearing) {
    TOrvanelfmMain form(Services, {});
    // The caption uses the singular for 0 as well as for 1; the plural starts at 2.
    EXPECT_EQ(Caption(form), "Title  (0 item)");
    const std::string a = Playable("a.mid"), b = Playable("b.mid"), c = Playable("c.mid");
    // One answer for each open dialog in the order they come: the menu item gets a, the button
    // after No gets b and c, and the button after Yes gets a. The dialogs after these find the
    // queue empty and count as cancelled.
    Services.OpenAnswers = {{a}, {b, c}, {a}};
    form.Addfiles1Click();
    EXPECT_EQ(Caption(form), "Title  (1 item)");
    EXPECT_TRUE(Services.QuestionCaptions.empty()) << "the menu item does not ask";
    EXPECT_TRUE(form.Engine.MidiData1.Active()) << "the first new item is opened";
    EXPECT_FALSE(form.Engine.Orvanel1.Play());
    // No keeps the old item, so 1 + 2 gives 3 items. With Yes further down, the three are removed
    // first and only the newly chosen a.mid is left.
    Services.Answers = {TBoxAnswer::No};
    form.SpeedButton1Click();
    EXPECT_EQ(Caption(form), "Title  (3 items)");
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "There are items on the PlayList.\r\nDo you want to remove them before adding the new items?");
    EXPECT_EQ(Services.QuestionCaptions, std::vector<std::string>{"Orvanel"});
    Services.Answers = {TBoxAnswer::Yes};
    form.SpeedButton1Click();
    EXPECT_EQ(Titles(form), std::vector<std::string>{"a.mid"});
    // A cancelled dialog changes nothing, yet the file type chosen in it is shown first next time.
    Services.FilterAnswers = {2};
    form.SpeedButton1Click();
    EXPECT_EQ(form.PlaylistCount(), 1);
    EXPECT_EQ(Services.FileDialogs.back().Multiple, true);
    EXPECT_EQ(Services.FileDialogs.back().FilterIndex, 0);
    // The button and the menu item share the remembered file type: the type 2 picked in the
    // button's cancelled dialog is what the menu item's dialog starts with.
    form.Addfiles1Click();
    EXPECT_EQ(Services.FileDialogs.back().FilterIndex, 2);
}

// The song playing is s6, at row 6 and therefore number 7. Three files dropped on row 5 take rows
// 5 to 7 and push s5 to row 8 and s6 to row 9, so PlaylistPos and the title must become 10 while
// playback goes on.
TEST_F(TPlaylistTest, FilesDroppedOnItemFiveLandThereInOrderWhileTheCurrentSongPlaysOn) {
    std::vector<std::string> songs;
    for (int i = 0; i < 8; ++i) songs.push_back(Playable("s" + std::to_string(i) + ".mid"));
    TOrvanelfmMain form(Services, songs);
    form.show();
    form.PlaylistPos = 7;
    ASSERT_TRUE(form.OpenSong(songs[6]));
    form.StartPlayer();
    const std::string x = Playable("x.mid"), y = Playable("y.mid"), z = Playable("z.mid");
    form.WMDropFiles({x, y, z}, ItemPoint(form, 5));
    const std::vector<std::string> titles = Titles(form);
    // An ASSERT, because the lines below index up to row 9 and would read past the end of a
    // shorter list.
    ASSERT_EQ(titles.size(), 11u);
    EXPECT_EQ(titles[5], "x.mid");
    EXPECT_EQ(titles[6], "y.mid");
    EXPECT_EQ(titles[7], "z.mid");
    EXPECT_EQ(titles[9], "s6.mid");
    EXPECT_EQ(form.PlaylistPos, 10);
    EXPECT_EQ(form.ui->stSongName->text(), "10. s6   ");
    EXPECT_TRUE(form.Engine.Orvanel1.Play());
    form.StopPlayer();
}

TEST_F(TPlaylistTest, ADropWithTheDetailsHiddenReplacesTheListAndPlaysItsFirstSong) {
    TOrvanelfmMain form(Services, {Playable("old.mid")});
    form.show();
    // With the list out of sight there is no row to drop on, so the drop point does not matter and
    // the files replace the list instead of being inserted.
    form.ui->pnlDetails->hide();
    form.AutoPlayNow = true;
    form.WMDropFiles({Playable("new1.mid"), Playable("new2.mid")}, QPoint(10, 10));
    EXPECT_EQ(Titles(form), (std::vector<std::string>{"new1.mid", "new2.mid"}));
    EXPECT_EQ(form.PlaylistPos, 1);
    EXPECT_TRUE(form.Engine.Orvanel1.Play());
    form.StopPlayer();
}

// One SysEx file among the dropped files decides the whole drop: b.mid, dropped with it, is not
// added. The upper-case extension shows that letter case does not matter.
TEST_F(TPlaylistTest, ADroppedSysExFileIsSentAndTheListStaysAsItWas) {
    // Declared before the form, so it is destroyed after it and the form can use the global
    // pointer for its whole life.
    TFakeSysex sysex;
    frmSysex = &sysex;
    TOrvanelfmMain form(Services, {Playable("a.mid")});
    form.show();
    const std::string syx = Dir.Write("reset.SYX", Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    form.WMDropFiles({syx, Playable("b.mid")}, ItemPoint(form, 0));
    EXPECT_EQ(sysex.Sent, std::vector<std::string>{syx});
    // The dropped file is selected just for the sending; afterwards the window has its former
    // choice again.
    EXPECT_EQ(sysex.Selected, "/prog/Sysex/gs.syx");
    EXPECT_EQ(Titles(form), std::vector<std::string>{"a.mid"});
}

TEST_F(TPlaylistTest, RemovingThePlayingItemOpensTheNextWithoutPlayingAndCropOfNothingEmptiesAll) {
    const std::string a = Playable("a.mid"), b = Playable("b.mid"), c = Playable("c.mid");
    TOrvanelfmMain form(Services, {a, b, c});
    form.PlaylistPos = 2;
    ASSERT_TRUE(form.OpenSong(b));
    form.StartPlayer();
    // Row 1 is b, the playing item with number 2. When it goes, c moves up into row 1, so
    // PlaylistPos stays 2 yet names another song. That song has to be opened but left stopped.
    Select(form, {1});
    form.mnuPlayListDeleteClick(false);
    EXPECT_EQ(Titles(form), (std::vector<std::string>{"a.mid", "c.mid"}));
    EXPECT_EQ(form.PlaylistPos, 2);
    EXPECT_EQ(form.Engine.MidiData1.FileName(), c);
    EXPECT_FALSE(form.Engine.Orvanel1.Play());
    EXPECT_EQ(form.ui->stSongName->text(), "2. c   ");
    EXPECT_EQ(Caption(form), "Title  (2 items)");
    // The keys: Del removes the selection, once; Ctrl+Del crops to it.
    Select(form, {0});
    // Sent to the list as a real key event, so that the key handling is covered too and not just
    // the menu handler called above.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(form.ui->lvPlaylist, &del);
    EXPECT_EQ(Titles(form), std::vector<std::string>{"c.mid"});
    // Filled in beforehand so that the empty string expected below shows that emptying the list
    // clears it. It would prove nothing if it had been empty all along.
    form.LastFileList = "\"" + c + "\"";
    // Cropping keeps the selection and removes the rest. With nothing selected, nothing is kept,
    // so the list ends up empty and the title goes back to Idle.
    form.ui->lvPlaylist->clearSelection();
    QKeyEvent crop(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
    QCoreApplication::sendEvent(form.ui->lvPlaylist, &crop);
    EXPECT_EQ(form.PlaylistCount(), 0);
    EXPECT_EQ(form.LastFileList, "");
    EXPECT_EQ(form.ui->stSongName->text(), "Idle");
    EXPECT_EQ(Caption(form), "Title  (0 item)");
}

// A drag is a press and a release passed straight to the handlers. Rows 3 and 4 move together in
// their own order to row 0; the current song s3, number 4, becomes number 1, and the selection
// moves along with the two items.
TEST_F(TPlaylistTest, TwoSelectedItemsDraggedOntoTheFirstLandAtTheTopAndTheCurrentSongFollows) {
    std::vector<std::string> songs;
    for (int i = 0; i < 6; ++i) songs.push_back(Playable("s" + std::to_string(i) + ".mid"));
    TOrvanelfmMain form(Services, songs);
    form.show();
    form.PlaylistPos = 4;
    ASSERT_TRUE(form.OpenSong(songs[3]));
    form.ShuffleMarks.ClearAll();
    Select(form, {3, 4});
    QWidget* viewport = form.ui->lvPlaylist->viewport();
    // The handlers take viewport coordinates, so the form's point is mapped back. It is worked out
    // anew on each call, because the rows hold other items after the move.
    auto at = [&](int i) { return viewport->mapFrom(&form, ItemPoint(form, i)); };
    EXPECT_TRUE(form.lvPlaylistMouseDown(Qt::LeftButton, at(4), Qt::NoModifier, false))
        << "a press on the selection keeps it";
    // The timer that scrolls the list during a drag starts with the press and has to stop with the
    // release, or the list would go on scrolling with no button held.
    EXPECT_TRUE(form.PlaylistState().scrollTimer.isActive());
    EXPECT_TRUE(form.lvPlaylistMouseUp(Qt::LeftButton, at(0)));
    EXPECT_FALSE(form.PlaylistState().scrollTimer.isActive());
    EXPECT_EQ(Titles(form),
              (std::vector<std::string>{"s3.mid", "s4.mid", "s0.mid", "s1.mid", "s2.mid", "s5.mid"}));
    EXPECT_EQ(form.PlaylistPos, 1);
    EXPECT_EQ(form.ui->stSongName->text(), "1. s3   ");
    EXPECT_TRUE(form.ui->lvPlaylist->topLevelItem(0)->isSelected());
    EXPECT_TRUE(form.ui->lvPlaylist->topLevelItem(1)->isSelected());
    EXPECT_FALSE(form.ui->lvPlaylist->topLevelItem(2)->isSelected());
    // A press and release on one item without a move selects it alone.
    form.lvPlaylistMouseDown(Qt::LeftButton, at(1), Qt::NoModifier, false);
    form.lvPlaylistMouseUp(Qt::LeftButton, at(1));
    EXPECT_FALSE(form.ui->lvPlaylist->topLevelItem(0)->isSelected());
    EXPECT_TRUE(form.ui->lvPlaylist->topLevelItem(1)->isSelected());
    // The right button drags nothing.
    EXPECT_FALSE(form.lvPlaylistMouseDown(Qt::RightButton, at(1), Qt::NoModifier, false));
    // The value the index has while no drag is under way; the press of the right button left it
    // untouched.
    EXPECT_EQ(form.PlaylistState().DragItemIndex, -11);
}

TEST_F(TPlaylistTest, DraggingBelowTheListScrollsFiftyPixelsFarAwayAndSeventeenClose) {
    std::vector<std::string> songs;
    const std::string song = Playable("s.mid");
    // The same file 200 times is enough: the test needs a list long enough to scroll by 50 pixels
    // more than once, not different songs.
    for (int i = 0; i < 200; ++i) songs.push_back(song);
    TOrvanelfmMain form(Services, songs);
    form.show();
    QWidget* viewport = form.ui->lvPlaylist->viewport();
    QScrollBar* bar = form.ui->lvPlaylist->verticalScrollBar();
    const QPoint bottom = viewport->mapToGlobal(QPoint(10, viewport->height() - 1));
    // Below is the distance of the cursor under the last viewport line in pixels, Step the scroll
    // expected from one tick. The negative distance lies inside the list, where a drag must not
    // scroll.
    const struct { int Below, Step; } cases[] = {{150, 50}, {50, 17}, {-20, 0}};
    for (const auto& c : cases) {
        QCursor::setPos(bottom + QPoint(0, c.Below));
        // Some platforms ignore a request to move the cursor. The distances would then mean
        // nothing, so the test is skipped instead of failing.
        if (QCursor::pos() != bottom + QPoint(0, c.Below)) GTEST_SKIP() << "the platform keeps no cursor";
        const int before = bar->value();
        // The handler is called directly, so each case measures exactly one tick and does not
        // depend on the timer's real pace.
        form.scrollTimerTimer();
        EXPECT_EQ(bar->value() - before, c.Step) << c.Below;
    }
}

// File names on Linux are bytes in no promised encoding. The byte FF cannot occur in UTF-8, so a
// path that went through a text conversion on its way in or out would come back changed and name
// no existing file.
TEST_F(TPlaylistTest, ThePlaylistFileKeepsEveryNameAsItsBytes) {
    const std::string a = Playable("a.mid");
    const std::string accented = Playable("\xC3\xA9t\xC3\xA9.mid");
    const std::string raw = Playable("raw\xFF.mid"); // no UTF-8
    TOrvanelfmMain form(Services, {a, accented, raw});
    EXPECT_EQ(form.PlaylistFile(2), raw);
    const std::string mpl = Dir.File("list.mpl");
    Services.SaveAnswers = {mpl};
    form.SavePlaylist1Click();
    // Each entry ends with CR LF, the last one too.
    EXPECT_EQ(ReadAll(mpl), a + "\r\n" + accented + "\r\n" + raw + "\r\n");
    EXPECT_EQ(Services.FileDialogs.back().DefaultExt, "mpl");
    // Read back, also with a mark before it, and by a path relative to the file.
    TOrvanelfmMain again(Services, {});
    // The playlist file is not added as an item itself; its lines are read and become the items,
    // in the order of the file.
    again.AddFiles(TOrvanelfmMain::TAddSender::Form, {mpl});
    EXPECT_EQ(again.PlaylistFile(0), a);
    EXPECT_EQ(again.PlaylistFile(1), accented);
    EXPECT_EQ(again.PlaylistFile(2), raw);
    // The literal is split because a hex escape takes as many hex digits as follow it: written in
    // one piece, the a of a.mid would become part of the last escape. The entry missing.mid has no
    // file and must not reach the list.
    Dir.Write("marked.mpl", std::string("\xEF\xBB\xBF"
                                        "a.mid\r\nmissing.mid\r\n"));
    again.DeleteAll1Click();
    again.AddFiles(TOrvanelfmMain::TAddSender::Form, {Dir.File("marked.mpl")});
    EXPECT_EQ(Titles(again), std::vector<std::string>{"a.mid"});
    // An empty list is an empty file; a cancelled dialog writes nothing.
    again.DeleteAll1Click();
    const std::string empty = Dir.File("empty.mpl");
    Services.SaveAnswers = {empty};
    again.SavePlaylist1Click();
    EXPECT_TRUE(std::filesystem::exists(empty));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    // The one save answer is used up by now, so the next save dialog counts as cancelled, and an
    // unchanged number of folder entries shows that no file was made.
    const size_t entries = Dir.EntryCount();
    again.SavePlaylist1Click();
    EXPECT_EQ(Dir.EntryCount(), entries);
}

// A disk that fills while the file is written: the old file stays whole and the box names the
// file and the reason, for both files the playlist writes.
TEST_F(TPlaylistTest, AFullDiskKeepsTheOldPlaylistFileAndSaysWhichAndWhy) {
    std::vector<std::string> songs;
    // Forty names of at least 27 characters make well over 1000 bytes in either export, so both
    // are sure to pass the 512-byte limit set below.
    for (int i = 0; i < 40; ++i)
        songs.push_back(Playable("song with a long name " + std::to_string(i) + ".mid"));
    TOrvanelfmMain form(Services, songs);
    const struct {
        const char* File;
        // A pointer to the menu handler lets both ways of saving go through the same checks, each
        // with its own file.
        void (TOrvanelfmMain::*Save)();
    } saves[] = {{"list.mpl", &TOrvanelfmMain::SavePlaylist1Click},
                 {"info.csv", &TOrvanelfmMain::ExportPlaylistInfo1Click}};
    for (const auto& save : saves) {
        const std::string file = Dir.Write(save.File, std::string("the old file\r\n"));
        Services.SaveAnswers = {file};
        Services.Boxes.clear();
        {
            // A limit on the file size plays the full disk: a write past 512 bytes fails with the
            // system's reason "File too large". The inner block lifts the limit again before the
            // results are read and anything else is written.
            TScopedFileSizeLimit full(512);
            (form.*save.Save)();
        }
        EXPECT_EQ(ReadAll(file), "the old file\r\n") << save.File;
        ASSERT_EQ(Services.Boxes.size(), 1u) << save.File;
        EXPECT_EQ(Services.Boxes[0].Text, "Cannot create file \"" + file + "\". File too large");
        EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
    }
    // The 40 songs and the two old files make 42 entries; one more would be a leftover of a write
    // that did not finish.
    EXPECT_EQ(Dir.EntryCount(), songs.size() + 2) << "no temporary file is left";
}

// A playlist of one huge line and a binary one: their songs are read, the names too long for the
// system are told in one short box, and the window keeps answering while the list is read.
TEST_F(TPlaylistTest, AHostilePlaylistIsToldInAShortBoxAndKeepsTheWindowAnswering) {
    const std::string a = Playable("a.mid");
    std::string binary;
    // A thousand lines of 5000 to 5999 characters, each longer than the 4096 bytes Linux allows
    // for a path. The characters run from code 48 to 111, so no line contains a line break or a
    // slash.
    for (int i = 0; i < 1000; ++i) binary += std::string(size_t(5000 + i), char('0' + i % 64)) + "\n";
    // The first line is 20 MiB long, and a real song follows it, which must still be found after
    // such a line.
    const std::string huge = Dir.Write("huge.mpl", std::string(20 << 20, 'x') + "\r\n" + a + "\r\n");
    const std::string junk = Dir.Write("junk.mpl", binary + a + "\n");
    TOrvanelfmMain form(Services, {});
    form.show();
    QCoreApplication::processEvents();
    int answered = 0;
    QTimer ping;
    QObject::connect(&ping, &QTimer::timeout, [&] { ++answered; });
    // An interval of 0 makes the timer fire whenever events are processed. The count can therefore
    // rise only if AddFiles itself lets the event loop run.
    ping.start(0);
    form.AddFiles(TOrvanelfmMain::TAddSender::Form, {huge, junk});
    ping.stop();
    EXPECT_EQ(Titles(form), (std::vector<std::string>{"a.mid", "a.mid"}));
    EXPECT_GT(answered, 0) << "the window's events ran while the lines were looked at";
    ASSERT_EQ(Services.Boxes.size(), 1u);
    const std::string& text = Services.Boxes[0].Text;
    EXPECT_LT(text.size(), 2500u);
    // One name from the huge file and 1000 from the binary one make 1001 refused names. Ten are
    // listed in the box and the other 991 are just counted, which keeps the text below 2500 bytes.
    EXPECT_TRUE(text.ends_with("\r\nand 991 more")) << text.substr(text.size() - 40);
    // The line is taken as a path relative to the playlist's folder, so the folder comes first in
    // the message. The whole is then cut to 80 characters, however long the folder's own part is.
    const std::string head = (Dir.Path.string() + "/" + std::string(80, 'x')).substr(0, 80);
    EXPECT_NE(text.find("\r\n\"" + head + "...\"\r\n"), std::string::npos) << "the huge line's head";
}

TEST_F(TPlaylistTest, RepeatOneTurnsShuffleOffEverywhereAndEndsAnEndlessLoop) {
    TFakeScale scale;
    frmScale = &scale;
    TOrvanelfmMain form(Services, {});
    form.Shuffle1Click();
    ASSERT_TRUE(form.ui->Shuffle1->isChecked());
    form.RepeatOne1Click();
    // The same mode shows on two menu items and a button; all three have to change together,
    // whichever of them was used.
    for (QAction* a : {form.ui->Shuffle1, form.ui->Shuffle2}) EXPECT_FALSE(a->isChecked());
    EXPECT_FALSE(form.ui->btnShuffle->isChecked());
    for (QAction* a : {form.ui->RepeatOne1, form.ui->RepeatOne2}) EXPECT_TRUE(a->isChecked());
    EXPECT_TRUE(form.ui->btnRepeatOne->isChecked());
    EXPECT_TRUE(form.Engine.Orvanel1.RepeatOne);
    LoopsLeft = 200;
    form.RepeatOne1Click();
    // Switching repeat off replaces the loop count with the largest signed 32-bit number, whatever
    // was left before.
    EXPECT_EQ(LoopsLeft.load(), 2147483647);
    EXPECT_FALSE(form.ui->Shuffle1->isChecked()) << "shuffle stays off";
    // The two clicks on repeat one account for the last two entries, true and then false; the
    // false before them was reported earlier.
    EXPECT_EQ(scale.Checks, (std::vector<bool>{false, true, false}));
    // The count is a global that outlives this form, so it is set back for the tests that follow.
    LoopsLeft = 0;
}

TEST_F(TPlaylistTest, APauseOfNoItemsValueLeavesTheRadioCheckWhereItWas) {
    TOrvanelfmMain form(Services, {});
    ASSERT_TRUE(form.ui->N2Sec1->isChecked());
    // The setting is in milliseconds, as 5000 checks the five-second item. For 4000 there is no
    // item, so opening the menu leaves the check on the two-second one.
    form.Settings.Pause1Tag = 4000;
    form.pmnuPlayListPopup();
    EXPECT_TRUE(form.ui->N2Sec1->isChecked());
    form.Settings.Pause1Tag = 5000;
    form.pmnuPlayListPopup();
    EXPECT_TRUE(form.ui->N5Sec1->isChecked());
}

TEST_F(TPlaylistTest, RemovingAnUnreadItemKeepsTheTotalAndMovingKeepsItToo) {
    // A one and a two minute song, and between them one the scan cannot read.
    auto minutes = [&](const std::string& name, uint32_t n) {
        return Dir.Write(
            name,
            Smf(0, 96,
                {Track(Cat({Tempo(0), NoteOn(0, 0, 60), NoteOn(n * 11520, 0, 60, 0), EndOfTrackEvent}))}));
    };
    const std::string a = minutes("a.mid", 1), b = Song("b.mid"), c = minutes("c.mid", 2);
    TOrvanelfmMain form(Services, {a, b, c});
    form.show();
    // 1 + 2 minutes; the item that cannot be read adds nothing to the sum and shows question marks
    // in its row.
    ASSERT_TRUE(WaitFor([&] { return Caption(form, 2) == "Time (0:03:00)"; }));
    EXPECT_EQ(form.ui->lvPlaylist->topLevelItem(1)->text(2), "???");
    QWidget* viewport = form.ui->lvPlaylist->viewport();
    Select(form, {0});
    form.lvPlaylistMouseDown(Qt::LeftButton, viewport->mapFrom(&form, ItemPoint(form, 0)), Qt::NoModifier,
                             false);
    form.lvPlaylistMouseUp(Qt::LeftButton, viewport->mapFrom(&form, ItemPoint(form, 2)));
    EXPECT_EQ(Titles(form), (std::vector<std::string>{"b.mid", "c.mid", "a.mid"}));
    // The total is kept in days: three minutes are 3/1440, and multiplying by 1440 gives minutes
    // again. It is a floating-point sum, so it is compared with a tolerance.
    EXPECT_NEAR(form.PlaylistState().TotalDuration * 1440, 3, 1e-9);
    // After the move, row 0 is the unreadable b, and taking it out must subtract nothing. Row 1 is
    // then a with its one minute, and removing that leaves the two minutes of c.
    Select(form, {0});
    form.mnuPlayListDeleteClick(false);
    EXPECT_NEAR(form.PlaylistState().TotalDuration * 1440, 3, 1e-9);
    EXPECT_EQ(Caption(form, 2), "Time (0:03:00)");
    Select(form, {1});
    form.mnuPlayListDeleteClick(false);
    EXPECT_EQ(Caption(form, 2), "Time (0:02:00)");
}

TEST_F(TPlaylistTest, ASecondHeaderClickSortsDescendingAndTheCurrentNumberFollows) {
    const std::string b = Playable("B.mid"), a = Playable("a.mid"), c = Playable("c.mid");
    TOrvanelfmMain form(Services, {b, a, c});
    WaitForScan(form);
    form.PlaylistPos = 1;
    ASSERT_TRUE(form.OpenSong(b));
    form.lvPlaylistColumnClick(0);
    // Sorted without regard to case; by plain byte values the capital B would come before a.
    EXPECT_EQ(Titles(form), (std::vector<std::string>{"a.mid", "B.mid", "c.mid"}));
    EXPECT_EQ(form.PlaylistPos, 2);
    EXPECT_EQ(form.ui->stSongName->text(), "2. B   ");
    EXPECT_EQ(form.ui->lvPlaylist->property("Tag").toInt(), 0);
    form.lvPlaylistColumnClick(0);
    EXPECT_EQ(Titles(form), (std::vector<std::string>{"c.mid", "B.mid", "a.mid"}));
    // The tag holds the sort state: the low digit is the column and 0x10 marks descending order.
    // So 0 is the title ascending, 0x10 the title descending, and 2 further down the time
    // ascending.
    EXPECT_EQ(form.ui->lvPlaylist->property("Tag").toInt(), 0x10);
    // Time compares as text.
    form.ui->lvPlaylist->topLevelItem(0)->setText(2, "10:00:00.00");
    form.ui->lvPlaylist->topLevelItem(1)->setText(2, "9:00:00.00");
    form.ui->lvPlaylist->topLevelItem(2)->setText(2, "0:03:00.00");
    form.lvPlaylistColumnClick(2);
    EXPECT_EQ(Titles(form), (std::vector<std::string>{"a.mid", "c.mid", "B.mid"}));
    // A new item ends the sorted look, not the sort column.
    form.AddToPlaylist(a);
    EXPECT_FALSE(form.PlaylistState().ColumnImagesPending);
    EXPECT_EQ(form.ui->lvPlaylist->property("Tag").toInt(), 2);
}

TEST_F(TPlaylistTest, TheTitleTurnsOneCharacterATickAndRestsElevenTicksAtItsStart) {
    const std::string song = Playable("abc.mid"), next = Playable("xyz.mid");
    TOrvanelfmMain form(Services, {song});
    form.PlaylistPos = 1;
    ASSERT_TRUE(form.OpenSong(song));
    EXPECT_EQ(form.PlaylistState().SongTitle, "1. abc   ");
    std::vector<std::string> shown;
    // The number "1. " stands still and the six characters "abc   " turn. Ticks 0 to 10 rest, tick
    // 11 makes the first turn and tick 16 the sixth, which is the start again. After ticks 16 to
    // 26 at rest, tick 27 turns once more.
    for (int tick = 0; tick < 28; ++tick) {
        form.tmrsngnameTimer();
        shown.push_back(form.ui->stSongName->text().toStdString());
    }
    for (int tick = 0; tick < 11; ++tick) EXPECT_EQ(shown[size_t(tick)], "1. abc   ") << tick;
    EXPECT_EQ(shown[11], "1. bc   a");
    EXPECT_EQ(shown[12], "1. c   ab");
    // Back at the start after six turns, where it rests for eleven ticks again.
    for (int tick = 16; tick < 27; ++tick) EXPECT_EQ(shown[size_t(tick)], "1. abc   ") << tick;
    EXPECT_EQ(shown[27], "1. bc   a");
    // A song loaded while the title turns rests at its start first.
    form.PlaylistPos = 2;
    // The list holds just one item, yet the title says 2: its number comes from PlaylistPos, not
    // from the place of the opened file.
    ASSERT_TRUE(form.OpenSong(next));
    for (int tick = 0; tick < 11; ++tick) {
        form.tmrsngnameTimer();
        EXPECT_EQ(form.ui->stSongName->text().toStdString(), "2. xyz   ") << tick;
    }
    form.tmrsngnameTimer();
    EXPECT_EQ(form.ui->stSongName->text().toStdString(), "2. yz   x");
    // A click stops it.
    form.stSongNameClick();
    form.tmrsngnameTimer();
    EXPECT_EQ(form.ui->stSongName->text().toStdString(), "2. yz   x");
}

// Every layout request the application delivers.
struct TLayoutRequests : QObject {
    int Count = 0;
    // Installed on the application object, the filter sees the events of every object in the main
    // thread. Returning false passes each event on, so counting does not alter the layout.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++Count;
        return false;
    }
};

TEST_F(TPlaylistTest, ATitleStepThatKeepsTheLabelsSizeLaysOutNothing) {
    // Digits neither kern nor vary in width, so a turn keeps the title's width.
    const std::string song = Playable("1234567.mid"), longer = Playable("12345678901234567890.mid");
    TOrvanelfmMain form(Services, {song});
    form.show();
    // Lets the layout from showing the window finish before anything is measured. The filter is
    // likewise installed only after the song's own layout is done, so that just the title steps
    // are counted.
    QApplication::processEvents();
    TLabel& title = *form.ui->stSongName;
    const int laidOutHeight = title.height(); // as the layout gives it the idle text
    form.PlaylistPos = 1;
    ASSERT_TRUE(form.OpenSong(song));
    QApplication::processEvents();
    const QRect before = title.geometry();
    EXPECT_EQ(before.height(), laidOutHeight);
    TLayoutRequests requests;
    qApp->installEventFilter(&requests);
    // Fourteen ticks are the eleven at rest and three turns, so the label's text really changes
    // while requests are being counted.
    for (int tick = 0; tick < 14; ++tick) {
        form.tmrsngnameTimer();
        QApplication::processEvents();
    }
    EXPECT_NE(title.text().toStdString(), "1. 1234567   "); // it turned
    EXPECT_EQ(requests.Count, 0);
    EXPECT_EQ(title.geometry(), before);
    // A longer title still widens the label, and the window lays it out.
    form.PlaylistPos = 2;
    ASSERT_TRUE(form.OpenSong(longer));
    QApplication::processEvents();
    // Also the check on the counter itself: it does see a request when the width changes, so the
    // zero above was no dead filter.
    EXPECT_GT(requests.Count, 0);
    EXPECT_GT(title.width(), before.width());
    EXPECT_EQ(title.geometry().topLeft(), before.topLeft());
    EXPECT_EQ(title.height(), before.height());
    qApp->removeEventFilter(&requests);
}

TEST_F(TPlaylistTest, AFolderTreeGoesInOnceInNameOrderThroughALinkLoop) {
    namespace fs = std::filesystem;
    fs::create_directories(Dir.Path / "tree/sub");
    // Written out of order, b before a, so that the order of creation cannot pass for the order of
    // names.
    Dir.Write("tree/b.mid", PlayableSong());
    Dir.Write("tree/a.mid", PlayableSong());
    Dir.Write("tree/sub/c.mid", PlayableSong());
    Dir.Write("tree/notes.txt", std::string("text"));
    // The link inside sub points back to tree, so a walk that did not remember the folders it had
    // visited would go round until the path became too long.
    fs::create_directory_symlink(Dir.Path / "tree", Dir.Path / "tree/sub/loop");
    TOrvanelfmMain form(Services, {});
    form.AddFiles(TOrvanelfmMain::TAddSender::Form, {Dir.File("tree")});
    EXPECT_EQ(Titles(form), (std::vector<std::string>{"a.mid", "b.mid", "c.mid"}));
    form.AddFiles(TOrvanelfmMain::TAddSender::Form, {Dir.File("tree/sub")});
    // Starting from sub, the walk finds c.mid and reaches a.mid and b.mid through the link, then
    // meets sub again and stops. That adds three items to the first three; items already in the
    // list may be added again.
    EXPECT_EQ(form.PlaylistCount(), 6) << "the loop leads back into the tree once";
    EXPECT_TRUE(form.ui->pnlConvert->isHidden());
}

TEST_F(TPlaylistTest, ArchivesFromZipUnpackEachIntoAFolderOfItsOwn) {
    namespace fs = std::filesystem;
    if (Shell("command -v zip").second != 0) GTEST_SKIP() << "Debian's zip is not installed";
    fs::create_directories(Dir.Path / "one/songs");
    fs::create_directories(Dir.Path / "two/songs");
    fs::create_directories(Dir.Path / "convert");
    Dir.Write("one/songs/x.mid", PlayableSong());
    Dir.Write("two/songs/y.mid", PlayableSong());
    // Both archives are called pack.zip on purpose, so a folder named after the archive alone
    // would be shared. Changing the directory first makes the stored entries start with songs/.
    for (const char* folder : {"one", "two"})
        ASSERT_EQ(Shell("cd '" + Dir.File(folder) + "' && zip -qr pack.zip songs").second, 0);
    TOrvanelfmMain form(Services, {});
    form.Settings.ConvertFolder = Dir.File("convert");
    form.AddFiles(TOrvanelfmMain::TAddSender::Form, {Dir.File("one/pack.zip"), Dir.File("two/pack.zip")});
    EXPECT_EQ(Titles(form), (std::vector<std::string>{"x.mid", "y.mid"}));
    // An unpacked song lies at songs/x.mid inside its archive's folder, so two steps up from the
    // file give that folder, and the two must differ.
    EXPECT_NE(fs::path(form.PlaylistFile(0)).parent_path().parent_path(),
              fs::path(form.PlaylistFile(1)).parent_path().parent_path());
    EXPECT_TRUE(form.PlaylistFile(0).starts_with(Dir.File("convert/pack-")));
}

TEST_F(TPlaylistTest, CraftedArchivesThatReachOutsideAreRefusedAndWriteNothing) {
    namespace fs = std::filesystem;
    fs::create_directories(Dir.Path / "convert");
    // Writes three archives with Python, whose zip writer stores entry names as given: one name
    // that climbs with "..", one that is an absolute path, and one entry marked as a symbolic
    // link. The upper 16 bits of external_attr hold the Unix mode, and a link's content is its
    // target.
    const std::string script = R"py(
import sys, zipfile, stat
folder = sys.argv[1]
for name, entry in (("up", "../../escaped.mid"), ("abs", folder + "/absolute.mid")):
    with zipfile.ZipFile(folder + "/" + name + ".zip", "w") as z:
        z.writestr(entry, b"MThd")
with zipfile.ZipFile(folder + "/link.zip", "w") as z:
    info = zipfile.ZipInfo("link.mid")
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(info, "/etc/passwd")
)py";
    Dir.Write("craft.py", script);
    ASSERT_EQ(Shell("/usr/bin/python3 '" + Dir.File("craft.py") + "' '" + Dir.Path.string() + "'").second, 0);
    TOrvanelfmMain form(Services, {});
    form.show();
    form.Settings.ConvertFolder = Dir.File("convert");
    form.AddFiles(TOrvanelfmMain::TAddSender::Form,
                  {Dir.File("up.zip"), Dir.File("abs.zip"), Dir.File("link.zip")});
    EXPECT_EQ(form.PlaylistCount(), 0);
    EXPECT_EQ(Services.Boxes.size(), 3u);
    for (const auto& box : Services.Boxes) EXPECT_EQ(box.Kind, TBoxKind::Error) << box.Text;
    EXPECT_FALSE(fs::exists(Dir.Path.parent_path() / "escaped.mid"));
    EXPECT_FALSE(fs::exists(Dir.File("absolute.mid")));
    EXPECT_TRUE(fs::is_empty(Dir.File("convert"))) << "a refused archive leaves no folder";
}

// Only the songs of an archive are unpacked; one that holds more than a song can be is refused
// whole, by its name and the reason, and writes nothing.
TEST_F(TPlaylistTest, AnArchiveGivesOnlyItsSongsAndOneTooLargeIsRefusedByNameAndReason) {
    namespace fs = std::filesystem;
    fs::create_directories(Dir.Path / "convert");
    // Builds mixed.zip, with one song among other files, and bomb.zip, whose huge.mid has 4 + 64
    // MiB + 1 bytes. Nearly all of them are zeros, so the archive stays small and its size on disk
    // says nothing about what it unpacks to.
    const std::string script = R"py(
import sys, zipfile
folder, song = sys.argv[1], open(sys.argv[2], "rb").read()
with zipfile.ZipFile(folder + "/mixed.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("songs/tune.mid", song)
    z.writestr("songs/readme.txt", b"not a song")
    z.writestr("cover.jpg", b"\xff\xd8\xff" + bytes(1000))
    z.writestr("more/inner.zip", b"PK\x03\x04" + bytes(100))
with zipfile.ZipFile(folder + "/bomb.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("small.mid", song)
    z.writestr("huge.mid", b"MThd" + bytes((64 << 20) + 1))
)py";
    Dir.Write("craft.py", script);
    const std::string song = Playable("source.mid");
    ASSERT_EQ(
        Shell("/usr/bin/python3 '" + Dir.File("craft.py") + "' '" + Dir.Path.string() + "' '" + song + "'")
            .second,
        0);
    fs::remove(song);
    {
        // The form lives in a block of its own because the last check is about its end: destroying
        // it has to remove the songs it unpacked.
        TOrvanelfmMain form(Services, {});
        form.show();
        form.Settings.ConvertFolder = Dir.File("convert");
        form.AddFiles(TOrvanelfmMain::TAddSender::Form, {Dir.File("mixed.zip"), Dir.File("bomb.zip")});
        // bomb.zip also holds small.mid, a good song, but nothing of a refused archive is taken,
        // so only the tune from mixed.zip is listed.
        EXPECT_EQ(Titles(form), std::vector<std::string>{"tune.mid"});
        std::vector<std::string> written;
        for (const auto& entry : fs::recursive_directory_iterator(Dir.File("convert")))
            if (entry.is_regular_file()) written.push_back(entry.path().filename().string());
        EXPECT_EQ(written, std::vector<std::string>{"tune.mid"});
        ASSERT_EQ(Services.Boxes.size(), 2u);
        EXPECT_EQ(Services.Boxes[0].Text, "The archive " + Dir.File("bomb.zip") +
                                              " was not unpacked: huge.mid is larger than 64 MiB");
        // An archive inside is named, not opened.
        EXPECT_EQ(Services.Boxes[1].Text, "These files were left out:\r\n" + Dir.File("mixed.zip") +
                                              "/inner.zip: an archive inside an archive is not unpacked");
        EXPECT_TRUE(form.ui->pnlConvert->isHidden());
        form.SkipSettingsSave = true;
    }
    EXPECT_TRUE(fs::is_empty(Dir.File("convert"))) << "the unpacked songs outlived the player";
}

// A file the user names that is no song is said once with why; the same files inside a folder
// are passed over.
TEST_F(TPlaylistTest, NamedFilesThatAreNoSongsAreSaidOnceAndFolderEntriesAreNot) {
    // Both names end in .mid, so the extension alone would accept them; the files are judged by
    // their content. The pair in the folder below has the same contents, to show that being named
    // by the user makes the difference.
    const std::string empty = Dir.Write("empty.mid", std::string()),
                      binary = Dir.Write("cover.mid", std::string(64, '\x89'));
    std::filesystem::create_directories(Dir.Path / "folder");
    Dir.Write("folder/empty.mid", std::string());
    Dir.Write("folder/cover.jpg", std::string(64, '\x89'));
    TOrvanelfmMain form(Services, {});
    form.show();
    form.AddFiles(TOrvanelfmMain::TAddSender::Form, {empty, binary, Playable("a.mid"), Dir.File("folder")});
    EXPECT_EQ(Titles(form), std::vector<std::string>{"a.mid"});
    ASSERT_EQ(Services.Boxes.size(), 1u);
    // One box for both files, in the order they were given, each with its own reason.
    EXPECT_EQ(Services.Boxes[0].Text, "These files were left out:\r\n" + empty + ": the file is empty\r\n" +
                                          binary + ": it is no MIDI file");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Warning);
}

TEST_F(TPlaylistTest, AModuleWithoutTheConverterIsSaidAndSkipped) {
    TOrvanelfmMain form(Services, {});
    form.show();
    // The upper-case extension is enough to treat the file as a module. The song given after it
    // must still be added.
    const std::string module = Dir.Write("tune.XM", std::string("Extended Module: "));
    form.AddFiles(TOrvanelfmMain::TAddSender::Form, {module, Playable("a.mid")});
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text, "mod2midi is missing, module playback is not possible!");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_EQ(Titles(form), std::vector<std::string>{"a.mid"});
}

TEST_F(TPlaylistTest, ExportedSongsCarryTheirOriginAndNumberedNamesAndABrokenOneCountsAsFailed) {
    namespace fs = std::filesystem;
    if (Shell("/usr/bin/python3 -c 'import mido'").second != 0)
        GTEST_SKIP() << "python3-mido is not installed";
    fs::create_directories(Dir.Path / "a");
    fs::create_directories(Dir.Path / "b");
    fs::create_directories(Dir.Path / "out");
    // Two songs with the same file name from different folders: in the single output folder the
    // second has to become "x (2).mid" instead of overwriting the first.
    const std::string first = Dir.Write("a/x.mid", PlayableSong()),
                      second = Dir.Write("b/x.mid", PlayableSong());
    const std::string broken =
        Dir.Write("a/broken.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x40", 22));
    const std::string band =
        Dir.Write("band.mid", Smf(1, 96,
                                  {Track(Cat({Bytes{0x00, 0xC0, 0x00}, EndOfTrackEvent})),
                                   Track(Cat({Bytes{0x00, 0xC1, 0x21}, EndOfTrackEvent}))}));
    TOrvanelfmMain form(Services, {first, broken, second, band});
    form.ui->lvPlaylist->selectAll();
    Services.FolderAnswers = {Dir.File("out")};
    form.CopyPlaylistFilestoFolder1Click();
    ASSERT_EQ(Services.Boxes.size(), 1u);
    // Four items were selected and the broken one failed, which leaves three.
    EXPECT_EQ(Services.Boxes[0].Text,
              "Some files cannot be exported. Only 3 files are successfully exported");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_EQ(Services.FolderRequests.back(), ".");
    EXPECT_EQ(form.PlaylistState().ExportFolder, Dir.File("out") + "/");
    // Reads the exports back with an independent MIDI library: the first event of the first track
    // must be a track name at time 0 that holds the path the song came from.
    const std::string check = R"py(
import sys, mido
for name, origin in ((sys.argv[1] + "/x.mid", sys.argv[2]), (sys.argv[1] + "/x (2).mid", sys.argv[3])):
    track = mido.MidiFile(name).tracks[0]
    first = track[0]
    assert first.type == "track_name" and first.time == 0, first
    assert first.name == "Original: " + origin + " ", first.name
print("ok")
)py";
    Dir.Write("check.py", check);
    EXPECT_EQ(Shell("/usr/bin/python3 '" + Dir.File("check.py") + "' '" + Dir.File("out") + "' '" + first +
                    "' '" + second + "'")
                  .first,
              "ok\n");
    // Solos only: the band arrangement is left out and is no failure.
    fs::remove_all(Dir.File("out"));
    fs::create_directories(Dir.Path / "out");
    Services.ExportOptionsAnswer = 1;
    // Rows 0 and 3 are the single-channel song and the arrangement with two channels. Just the
    // first counts as a solo, so one file is exported, and the box is plain information and no
    // warning.
    Select(form, {0, 3});
    Services.FolderAnswers = {Dir.File("out")};
    form.CopyPlaylistFilestoFolder1Click();
    EXPECT_EQ(Services.Boxes.back().Text, "1 files are successfully exported");
    EXPECT_EQ(Services.Boxes.back().Kind, TBoxKind::Information);
    // The second request starts in the folder chosen the first time, passed without the closing
    // slash that ExportFolder keeps.
    EXPECT_EQ(Services.FolderRequests.back(), Dir.File("out"));
}

TEST_F(TPlaylistTest, TheInfoExportReadsBackWithPythonsCsvModule) {
    // Quotes and a comma in the name would split or end a field that was not quoted, so this title
    // tests the escaping.
    const std::string odd = Playable("say \"hi\", ok.mid");
    TOrvanelfmMain form(Services, {odd, Playable("b.mid")});
    // Times set by hand make the offsets known: the second song starts after the 3:00 of the first
    // and the two-second pause, at 0:03:02.
    form.ui->lvPlaylist->topLevelItem(0)->setText(2, "0:03:00.00");
    form.ui->lvPlaylist->topLevelItem(0)->setText(3, "GS");
    form.ui->lvPlaylist->topLevelItem(1)->setText(2, "0:00:05.00");
    const std::string csv = Dir.File("info.csv");
    Services.SaveAnswers = {csv};
    form.ExportPlaylistInfo1Click();
    EXPECT_EQ(Services.FileDialogs.back().FileName, "PlaylistInfo");
    const std::string check = R"py(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8"), delimiter=sys.argv[2]))
assert rows[0] == ["Item's Title", "Item's Path", "Items's Duration",
                   "Offset from start (including optional pause)", "Mode/Soundfont/SysEx"], rows[0]
assert rows[1] == ['say "hi", ok.mid', sys.argv[3], "~ 0:03:00.00", "~ 0:00:00.00", "GS"], rows[1]
assert rows[2][3] == "~ 0:03:02.00", rows[2]
assert len(rows) == 3
print("ok")
)py";
    Dir.Write("check.py", check);
    // The separator depends on the locale, so the script is told which one the program used. The
    // last argument is the folder alone, because the path column leaves out the file name.
    EXPECT_EQ(Shell("/usr/bin/python3 '" + Dir.File("check.py") + "' '" + csv + "' '" + CsvSeparator + "' '" +
                    Dir.Path.string() + "'")
                  .first,
              "ok\n");
}

TEST_F(TPlaylistTest, DeadItemsGoAndThePlayingOnesPlaceIsKept) {
    const std::string a = Playable("a.mid"), b = Playable("b.mid"), c = Playable("c.mid"),
                      d = Playable("d.mid");
    TOrvanelfmMain form(Services, {a, b, c, d});
    // The scan's own times first: the removal pumps the message loop, which would take them.
    ASSERT_TRUE(WaitFor([&] { return !form.ui->lvPlaylist->topLevelItem(3)->text(2).isEmpty(); }));
    ASSERT_TRUE(WaitFor([&] { return !form.PlaylistState().DurationThread->Scanning(); }));
    QCoreApplication::processEvents();
    for (int i = 0; i < 4; ++i) form.ui->lvPlaylist->topLevelItem(i)->setText(2, "0:00:01.00");
    // Two kinds of dead item are covered: b is there but marked unreadable, while c keeps a good
    // time and loses its file just below.
    form.ui->lvPlaylist->topLevelItem(1)->setText(2, "???"); // unreadable, though it exists
    std::filesystem::remove(c);
    // Number 3 is c. With b gone before it, its place becomes 2, and once c is removed too, d
    // stands there and is opened.
    form.PlaylistPos = 3;
    ASSERT_TRUE(form.OpenSong(d)); // any song; the current item is c's
    form.RemoveDeadEntries1Click();
    EXPECT_EQ(Titles(form), (std::vector<std::string>{"a.mid", "d.mid"}));
    // The current item was dead: its old place, then on to the next.
    EXPECT_EQ(form.PlaylistPos, 2);
    EXPECT_EQ(form.Engine.MidiData1.FileName(), d);
}

TEST_F(TPlaylistTest, EachRowShowsItsNumberLeftOfTheTitle) {
    std::vector<std::string> songs;
    for (const char* name : {"Prelude.mid", "Waltz in A.mid", "Étude.mid"}) songs.push_back(Playable(name));
    TOrvanelfmMain form(Services, songs);
    form.resize(form.width(), 700);
    form.show();
    form.PlaylistPos = 2;
    ASSERT_TRUE(form.OpenSong(songs[1]));
    form.MarkCurrentItem(-1, 1);
    QTreeWidget& list = *form.ui->lvPlaylist;
    QCoreApplication::processEvents();
    // Taken from the viewport, so the coordinates in the picture are the same as those of
    // visualItemRect.
    const QImage image = list.viewport()->grab().toImage();
    // With this variable set, a picture of the window is also saved for looking at; the checks do
    // not depend on it.
    if (const char* folder = getenv("ORVANEL_PICTURES"))
        form.grab().save(QString(folder) + "/playlist-numbers.png");
    // The strip left of each title holds its number's ink, in the window-text colour.
    const QRect row = list.visualItemRect(list.topLevelItem(0));
    const QColor text = list.palette().color(QPalette::WindowText);
    int ink = 0;
    for (int x = row.left(); x < row.left() + 20; ++x)
        for (int y = row.top(); y < row.bottom(); ++y) ink += image.pixelColor(x, y) == text;
    EXPECT_GT(ink, 3);
}

// The separator follows the user's decimal separator as the program finds it at its start, so
// the test starts itself anew under each locale.
TEST_F(TPlaylistTest, TheInfoExportSeparatesWithASemicolonWhereDecimalsTakeAComma) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // This branch runs in the child process: it prints the separator it found at its start and
    // ends before it could start further children.
    if (getenv("ORVANEL_SEPARATOR_PROBE")) {
        TOrvanelfmMain form(Services, {});
        std::printf("separator %s\n", CsvSeparator.c_str());
        return;
    }
    auto separator = [&](const std::string& locale) {
        const std::string out =
            Shell("LC_ALL=" + locale + " ORVANEL_SEPARATOR_PROBE=1 QT_QPA_PLATFORM=offscreen " + "/proc/" +
                  std::to_string(getpid()) + "/exe --gtest_filter=TPlaylistTest." + name + " 2>/dev/null")
                .first;
        // The test framework prints lines of its own, so the marker word is searched for. It is
        // ten characters long with its space, and the one character after it is the separator. A
        // child that printed none gives "none", which fails both checks.
        const size_t at = out.find("separator ");
        return at == std::string::npos ? std::string("none") : out.substr(at + 10, 1);
    };
    EXPECT_EQ(separator("de_DE.UTF-8"), ";");
    EXPECT_EQ(separator("en_US.UTF-8"), ",");
}

TEST_F(TPlaylistTest, ARowIsAsTallAsItsFontNeedsAndItsNumberSitsOnTheTitlesBaseline) {
    TOrvanelfmMain form(Services, {});
    form.show();
    QTreeWidget& list = *form.ui->lvPlaylist;
    // Capitals have no strokes below the baseline, and neither does "1.", so the lowest dark pixel
    // of each text marks its baseline. The list owns the item once it has been added.
    auto* item = new QTreeWidgetItem(QStringList{"HELLO", "/usr/share/orvanel/songs", "1:00", "GM"});
    list.addTopLevelItem(item);
    QCoreApplication::processEvents();
    const QRect row = list.visualItemRect(item);
    EXPECT_GE(row.height(), list.fontMetrics().height() + 4);
    // The lowest dark pixel of the number "1." and of the title: both stand on the baseline.
    const QImage picture = list.viewport()->grab().toImage();
    // The width of a four-digit number with its dot and space, taken as the strip kept free before
    // the title. The number is looked for in the left half of this strip and the title to the
    // right of it.
    const int numberRoom = list.fontMetrics().horizontalAdvance("9999. ");
    auto lowestInk = [&](int from, int to) {
        // Searches from the bottom row upwards, so the first dark pixel found is the lowest. -1
        // means that the range holds no ink.
        for (int y = row.bottom(); y >= row.top(); --y)
            for (int x = from; x < to; ++x)
                if (qGray(picture.pixel(x, y)) < 100) return y;
        return -1;
    };
    const int number = lowestInk(row.left(), row.left() + numberRoom / 2);
    const int title = lowestInk(row.left() + numberRoom, list.header()->sectionSize(0));
    // Without this check, two empty ranges would both give -1 and pass as equal. The title needs
    // no check of its own, as it must then equal a real row.
    ASSERT_GE(number, 0);
    EXPECT_EQ(number, title);
}
