// The playlist's long operations on their real threads: many songs going in from a folder and a
// playlist file, the dead items and the info export. The window answers meanwhile, its commands
// wait, and a close that comes meanwhile is taken once the list is whole. A long list that another
// start hands over goes in the same way.
#include <gtest/gtest.h>

#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/SingleInstance.h"
#include "platform/windows/MMTimer.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/player/FormTest.h"

namespace {

constexpr int Count = 150; // above the length the file checks move to a thread for

struct TPlaylistThreadsTest : TFormTest {
    TPlaylistThreadsTest() {
        Busy = false;
        std::filesystem::create_directories(Dir.Path / "songs");
        for (int i = 0; i < Count; ++i) Songs.push_back(Song("songs/" + Name(i)));
        Dir.Write("songs/notes.txt", std::string("no song"));
    }
    static std::string Name(int i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.mid", i);
        return name;
    }
    static std::string Title(TOrvanelfmMain& form, int i) {
        return form.ui->lvPlaylist->topLevelItem(i)->text(0).toStdString();
    }
    std::vector<std::string> Songs;
};

TEST_F(TPlaylistThreadsTest, ALongListGoesInWholeAndInOneStepWhileTheWindowAnswers) {
    std::string list;
    for (auto it = Songs.rbegin(); it != Songs.rend(); ++it) list += *it + "\r\n";
    const std::string mpl = Dir.Write("all.mpl", list + Dir.File("gone.mid") + "\r\n");
    TOrvanelfmMain form(Services, {});
    int insertions = 0;
    QObject::connect(form.ui->lvPlaylist->model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
    for (const std::string& given : {Dir.File("songs"), mpl}) {
        SCOPED_TRACE(given);
        form.DeleteAll1Click();
        insertions = 0;
        bool answered = false, busyMeanwhile = false;
        QTimer::singleShot(0, [&] {
            answered = true;
            busyMeanwhile = Busy;
        });
        EXPECT_EQ(form.AddFiles(TOrvanelfmMain::TAddSender::Form, {given}), Count);
        EXPECT_TRUE(answered && busyMeanwhile) << "the window answered, its commands waiting";
        EXPECT_FALSE(Busy);
        EXPECT_EQ(insertions, 1);
        ASSERT_EQ(form.PlaylistCount(), Count);
        const bool reversed = given == mpl;
        EXPECT_EQ(Title(form, 0), Name(reversed ? Count - 1 : 0));
        EXPECT_EQ(Title(form, Count - 1), Name(reversed ? 0 : Count - 1));
        EXPECT_EQ(form.PlaylistFile(1), Songs[reversed ? Count - 2 : 1]);
    }
}

// Another start hands over a long playlist file, and a second start of the burst hands a song
// while that list goes in: the window answers meanwhile, and the song waits behind the list.
TEST_F(TPlaylistThreadsTest, AHandedLongListGoesInWhileTheWindowAnswersAndTheNextHandOffWaits) {
    TVirtualMMTimerScope clock;
    std::string list;
    for (const std::string& song : Songs) list += song + "\n";
    const std::string mpl = Dir.Write("handed.mpl", list);
    const std::string next = Song("next.mid");
    TSingleInstance first(Dir.Path.string());
    ASSERT_TRUE(first.Acquire());
    ASSERT_TRUE(first.IsFirst()) << first.Problem();
    TOrvanelfmMain form(Services, {Song("old.mid")});
    form.ListenForHandOffs(first);
    clock.Timer().Advance(5000); // long after the last hand-off: the list is replaced
    std::atomic<int> taken{0};
    const auto handOff = [&](const std::string& path) {
        return std::thread([&taken, &dir = Dir, path] {
            TSingleInstance other(dir.Path.string());
            if (!other.Acquire() && other.HandOff(path)) ++taken;
        });
    };
    std::thread second;
    bool answeredInHandOff = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!HandOffActive || answeredInHandOff) return;
        answeredInHandOff = true;
        second = handOff(next);
    });
    tick.start(0);
    std::thread firstSender = handOff(mpl);
    const bool whole = WaitFor([&] { return taken == 2 && form.PlaylistCount() == Count + 1; });
    firstSender.join();
    if (second.joinable()) second.join();
    ASSERT_TRUE(answeredInHandOff) << "the window held while the handed list went in";
    ASSERT_TRUE(whole) << "handed over: " << taken << ", listed: " << form.PlaylistCount();
    EXPECT_EQ(Title(form, 0), Name(0));
    EXPECT_EQ(Title(form, Count - 1), Name(Count - 1));
    EXPECT_EQ(form.PlaylistFile(Count), next) << "the burst's song comes after the whole list";
}

TEST_F(TPlaylistThreadsTest, ACloseOrARemovalMeanwhileWaitsAndNothingIsLost) {
    TOrvanelfmMain form(Services, {});
    form.show();
    bool closedMeanwhile = true;
    QTimer::singleShot(0, &form, [&] {
        form.RemoveDeadEntries1Click(); // refused while the list goes in
        form.DeleteAll1Click();
        closedMeanwhile = form.close();
    });
    EXPECT_EQ(form.AddFiles(TOrvanelfmMain::TAddSender::Form, {Dir.File("songs")}), Count);
    EXPECT_FALSE(closedMeanwhile);
    EXPECT_EQ(form.PlaylistCount(), Count);
    EXPECT_TRUE(WaitFor([&] { return !form.isVisible(); })) << "the close is taken afterwards";
    form.SkipSettingsSave = true;
}

TEST_F(TPlaylistThreadsTest, DeadItemsGoAndTheInfoExportHasEveryRowOfALongList) {
    TOrvanelfmMain form(Services, {});
    ASSERT_EQ(form.AddFiles(TOrvanelfmMain::TAddSender::Form, {Dir.File("songs")}), Count);
    for (int i = 0; i < Count; ++i) form.ui->lvPlaylist->topLevelItem(i)->setText(2, "0:00:01.00");
    form.PlaylistPos = 2;
    for (int i = 10; i < Count; i += 10) std::filesystem::remove(Songs[size_t(i)]);
    form.ui->lvPlaylist->topLevelItem(5)->setText(2, "???");
    form.RemoveDeadEntries1Click();
    const int dead = (Count - 1) / 10 + 1;
    ASSERT_EQ(form.PlaylistCount(), Count - dead);
    for (int i = 0; i < form.PlaylistCount(); ++i) {
        const std::string title = Title(form, i);
        EXPECT_TRUE(title != Name(5) && std::filesystem::exists(Dir.File("songs/" + title))) << title;
    }
    EXPECT_EQ(form.PlaylistPos, 2) << "the current item stays current";
    const std::string csv = Dir.File("info.csv");
    Services.SaveAnswers = {csv};
    form.ExportPlaylistInfo1Click();
    std::ifstream file(csv);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), size_t(Count - dead + 1));
    EXPECT_EQ(lines.back().substr(0, 9), "\"" + Name(Count - 1) + "\"");
}

} // namespace
