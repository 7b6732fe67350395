// The option items of the main menu: the priority the system granted, the processor set of
// start-up given back, the SoundFont drum fix on the port and the help pages.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <bit>
#include <filesystem>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/ProcessPriority.h"
#include "core/SettingsKeys.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/player/FormTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t CheckedPriority(TOrvanelfmMain& form) {
    QAction* checked = form.ui->grpPriority->checkedAction();
    return checked ? uint32_t(checked->property("Tag").toInt()) : 0;
}

// Root may take every class; an unprivileged user (this test runs once more under setpriv) may
// not lower its nice value below its limit, and the menu shows the class it was granted rather
// than the one it asked for.
TEST_F(TFormTest, ThePriorityMenuShowsTheClassTheSystemGranted) {
    const int start = getpriority(PRIO_PROCESS, 0);
    rlimit limit{};
    getrlimit(RLIMIT_NICE, &limit);
    const int lowest = geteuid() == 0 ? -20 : std::min(start, 20 - int(std::min<rlim_t>(limit.rlim_cur, 40)));
    int expected = 19; // the highest class at or above the lowest allowed nice value
    for (int nice : {5, 0, -5, -10, -20})
        if (nice >= lowest) expected = nice;
    if (start > 5) GTEST_SKIP() << "the test runs below normal priority already";

    TOrvanelfmMain form(Services, {});
    form.ui->Realtime1->trigger();
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), expected);
    EXPECT_EQ(CheckedPriority(form), PriorityClassForNice(expected));
    if (geteuid() == 0) {
        EXPECT_EQ(CheckedPriority(form), uint32_t(REALTIME_PRIORITY_CLASS));
    }
    EXPECT_EQ(form.GetPriorityClass(), CheckedPriority(form)); // what the settings save
    form.ui->Belownormal1->trigger();
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 5);
    EXPECT_EQ(CheckedPriority(form), uint32_t(BELOW_NORMAL_PRIORITY_CLASS));

    // A nice value set by another program: the menu keeps its item.
    if (geteuid() == 0) {
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 3), 0);
        emit form.ui->PopupMenu1->aboutToShow();
        EXPECT_EQ(CheckedPriority(form), uint32_t(BELOW_NORMAL_PRIORITY_CLASS));
        form.ui->Normal1->trigger();
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
    }
}

uint64_t Affinity() {
    return TOrvanelfmMain::ReadAffinity();
}

TEST_F(TFormTest, OneProcessorAndBackToTheWholeSetOfStartUp) {
    const uint64_t start = Affinity();
    if (std::popcount(start) < 2 || !(start & 1)) GTEST_SKIP() << "needs processor 0 and another";
    TOrvanelfmMain form(Services, {});
    ASSERT_TRUE(form.ui->Use1CPU->isEnabled());
    form.ui->Use1CPU->trigger();
    EXPECT_TRUE(form.Settings.Use1CPU);
    EXPECT_EQ(Affinity(), 1u);
    form.ui->Use1CPU->trigger();
    EXPECT_FALSE(form.Settings.Use1CPU);
    EXPECT_EQ(Affinity(), start);
}

// Channel 10's bank select always 127, and its programs only the standard kits, else 0.
TEST_F(TFormTest, TheSoundFontDrumFixRewritesChannel10OnThePort) {
    TOrvanelfmMain form(Services, {});
    auto send = [&](Bytes m) {
        Loopback->Clear();
        form.Engine.MOut1.OutputMidiEvent(m.data(), 0);
        return Loopback->Messages(0).at(0);
    };
    form.ui->FixSFZdrumbug1->trigger();
    ASSERT_TRUE(FixSfz);
    EXPECT_EQ(send({0xB9, 0x00, 0x05}), (Bytes{0xB9, 0x00, 0x7F}));
    EXPECT_EQ(send({0xC9, 0x19, 0x00}), (Bytes{0xC9, 0x19})); // 25: a standard kit
    EXPECT_EQ(send({0xC9, 0x07, 0x00}), (Bytes{0xC9, 0x00}));
    EXPECT_EQ(send({0xB8, 0x00, 0x05}), (Bytes{0xB8, 0x00, 0x05})); // another channel
    form.ui->FixSFZdrumbug1->trigger();
    EXPECT_FALSE(FixSfz);
    EXPECT_EQ(send({0xB9, 0x00, 0x05}), (Bytes{0xB9, 0x00, 0x05}));
}

TEST_F(TFormTest, ToggledOptionsTakeEffectAtOnce) {
    TOrvanelfmMain form(Services, {});
    Ui::TOrvanelfmMain& u = *form.ui;
    u.enablesysex1->trigger();
    EXPECT_FALSE(form.Engine.Orvanel1.SendSysEx);
    u.VelocityonPiano1->trigger();
    EXPECT_FALSE(u.Keys1->VelocityShading);
    u.mnuStartStopRT->trigger();
    EXPECT_TRUE(SendRTStartStop);
    u.mnuStartStopRT->trigger();
    for (QAction* item : {u.CheckBox1, u.SetMissingDef1, u.SoundfontInfo1, u.EnableMultiPort1})
        item->trigger();
    EXPECT_FALSE(form.Settings.Autoload || form.Settings.SetMissingDef1 || form.Settings.SoundfontInfo1 ||
                 form.Settings.EnableMultiPort1);
    u.UseRelativePathsinINIfile1->trigger();
    EXPECT_TRUE(form.Settings.UseRelativePaths);
}

TEST_F(TFormTest, ADoubleClickOnTheDisplayOpensTheChannelWindow) {
    TOrvanelfmMain form(Services, {});
    int opened = 0;
    QObject::connect(form.ui->Spectrum1, &QAction::triggered, [&] { ++opened; });
    auto doubleClick = [](QWidget* w) {
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    };
    form.ui->Spectrum1->setEnabled(false); // no channel window: nothing to open
    doubleClick(form.ui->Panel5);
    EXPECT_EQ(opened, 0);
    form.ui->Spectrum1->setEnabled(true);
    doubleClick(form.ui->Panel5);
    doubleClick(form.ui->Tempotext);
    EXPECT_EQ(opened, 2);
}

TEST_F(TFormTest, TheHelpPagesBesideTheProgramOpenOnTheDesktop) {
    TOrvanelfmMain form(Services, {});
    form.ui->mnuReadMe1->trigger(); // no "Help" folder yet
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text, "The help page " + ProgramFolder + "Help/Readme.html cannot be found.");
    EXPECT_TRUE(Services.Documents.empty());
    std::filesystem::create_directory(Dir.File("Help"));
    Dir.Write("Help/Readme.html", "<html></html>");
    Dir.Write("Help/Howto.html", "<html></html>");
    form.ui->mnuReadMe1->trigger();
    form.ui->mnuFAQHowto1->trigger();
    EXPECT_EQ(Services.Documents, (std::vector<std::string>{ProgramFolder + "Help/Readme.html",
                                                            ProgramFolder + "Help/Howto.html"}));
    EXPECT_EQ(Services.Boxes.size(), 1u);
}

} // namespace
