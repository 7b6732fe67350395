// The scale window offscreen and with the player on the loopback port: presets, Apply and Reset on
// the sequencer's key map, scale files, the statistics, and a song heard through the map.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <chrono>

#include "controls/Cologrid.h"
#include "dialogs/ScaleForm.h"
#include "dialogs/ScaleMap.h"
#include "platform/loopback/Loopback.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/SmfBytes.h"
#include "tests/player/FormTest.h"

namespace {

using namespace smf;

// A format-0 song at 96 ticks and 500 ms a quarter: keys one a quarter, each a quarter long.
std::string NotesSong(std::initializer_list<uint8_t> keys) {
    Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00};
    bool first = true;
    for (uint8_t key : keys) {
        if (!first) track.push_back(0x00);
        first = false;
        track.insert(track.end(), {0x90, key, 0x64, 0x60, 0x80, key, 0x00});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    const Bytes file = Smf(0, 96, {Track(track)});
    return std::string(file.begin(), file.end());
}

struct ScaleForm : TFormTest {
    template <typename F> bool WaitFor(F done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    std::vector<uint8_t> NoteOns() {
        std::vector<uint8_t> keys;
        for (const auto& m : Loopback->Messages(0))
            if (m.size() == 3 && m[0] == 0x90 && m[2] > 0) keys.push_back(m[1]);
        return keys;
    }
    void Choose(TScaleForm& scale, const char* preset, int root) {
        scale.SetRoot(root);
        for (int i = 0; i < scale.ComboBox2->count(); ++i)
            if (scale.ComboBox2->itemText(i) == preset) scale.ComboBox2Change(i);
    }
};

} // namespace

TEST_F(ScaleForm, ApplyWritesTheMapAndResetTakesItBack) {
    TOrvanelfmMain main(Services, {});
    TScaleForm scale(main, Services);
    EXPECT_TRUE(main.ui->ScaleSetings1->isEnabled());
    Choose(scale, "Minor Diatonic", 0);
    scale.CheckBox1->setChecked(true);
    scale.Button1Click();
    auto map = main.Engine.Orvanel1.KeyMap();
    EXPECT_EQ(map[64], 63);
    EXPECT_EQ(map[71], 70);
    EXPECT_EQ(map[60], 60);
    EXPECT_TRUE(main.Engine.Min1.ApplyScaleToInput);

    // A new root relabels row 0; the offsets stay.
    scale.SetRoot(2);
    EXPECT_EQ(scale.Mgrid1->Cells(0, 0), "D");
    EXPECT_EQ(scale.Mgrid1->Cells(11, 0), "C#");
    EXPECT_EQ(scale.Offsets()[3], "3");
    // Editing a cell shows "Custom...".
    scale.Mgrid1->item(1, 4)->setText("7");
    EXPECT_EQ(scale.ComboBox2->currentText(), "Custom...");

    scale.Memo1->setPlainText("stats");
    scale.Button4Click();
    EXPECT_EQ(main.Engine.Orvanel1.KeyMap(), IdentityKeyMap);
    EXPECT_EQ(scale.ComboBox2->currentText(), "Default");
    EXPECT_EQ(scale.Root(), 0);
    EXPECT_EQ(scale.Mgrid1->Cells(1, 0), "C#");
    EXPECT_EQ(scale.Offsets()[11], "11");
    EXPECT_TRUE(scale.Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(main.Engine.Min1.ApplyScaleToInput); // the option stays
}

TEST_F(ScaleForm, ScaleFilesRoundTripAndABadOneChangesNothing) {
    TOrvanelfmMain main(Services, {});
    TScaleForm scale(main, Services);
    Choose(scale, "Blues-like", 9);
    const std::string file = Dir.File("Blues in A.scl");
    ASSERT_TRUE(scale.SaveScale(file));
    scale.ResetToIdentity();
    ASSERT_TRUE(scale.LoadScale(file));
    EXPECT_EQ(scale.Root(), 9);
    EXPECT_EQ(scale.Mgrid1->Cells(0, 0), "A");
    std::array<std::string, 12> blues;
    std::vector<std::string> items = SplitCommaText(ScalePresets[5].Offsets);
    std::copy(items.begin(), items.end(), blues.begin());
    EXPECT_EQ(scale.Offsets(), blues);
    EXPECT_EQ(scale.ComboBox2->currentText(), "Blues in A");

    const std::string bad = Dir.Write("bad.scl", std::string("0,0,0,0,0,0,0,0,0,0,0,0\r\n12\r\n"));
    EXPECT_FALSE(scale.LoadScale(bad));
    EXPECT_EQ(scale.Memo1->toPlainText(),
              "bad.scl was not loaded: its second line holds no root note from 0 to 11");
    EXPECT_FALSE(scale.LoadScale(Dir.File("missing.scl")));
    EXPECT_EQ(scale.Memo1->toPlainText(), "missing.scl was not loaded: it cannot be read");
    EXPECT_EQ(scale.Root(), 9);
    EXPECT_EQ(scale.Offsets(), blues);
    EXPECT_EQ(scale.ComboBox2->currentText(), "Blues in A");

    // The buttons go through the file dialogs.
    Services.OpenAnswers.push_back({file});
    scale.ResetToIdentity();
    scale.Button2->click();
    EXPECT_EQ(scale.Root(), 9);
}

TEST_F(ScaleForm, StatisticsProposeTheRootAndASongLoadResets) {
    TOrvanelfmMain main(Services, {});
    TScaleForm scale(main, Services);
    scale.Button5Click(); // no song: nothing
    EXPECT_TRUE(scale.Memo1->toPlainText().isEmpty());
    // G major: G A B C D E F# G.
    const std::string song = Dir.Write("g.mid", NotesSong({67, 69, 71, 72, 74, 76, 78, 79, 67, 74}));
    ASSERT_TRUE(main.OpenSong(song));
    scale.Button5Click();
    EXPECT_EQ(scale.Root(), 7);
    EXPECT_EQ(scale.Mgrid1->Cells(0, 0), "G");
    const QStringList lines = scale.Memo1->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "g.mid");
    EXPECT_EQ(lines[lines.size() - 3], "Best key: G major");

    Choose(scale, "Minor Diatonic", 7);
    scale.Button1Click();
    ASSERT_TRUE(main.OpenSong(song)); // the next song starts with the identity map
    EXPECT_EQ(main.Engine.Orvanel1.KeyMap(), IdentityKeyMap);
    EXPECT_EQ(scale.ComboBox2->currentText(), "Default");
    EXPECT_TRUE(scale.Memo1->toPlainText().isEmpty());
}

// On the loopback port: Apply while the song plays stops it, maps and resumes where it stopped.
TEST_F(ScaleForm, ApplyWhilePlayingIsHeardFromTheSameTick) {
    TOrvanelfmMain main(Services, {});
    TScaleForm scale(main, Services);
    // Long enough (6 s) that a busy machine's Apply still comes while the song plays.
    const std::string song = Dir.Write("e.mid", NotesSong({60, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}));
    ASSERT_TRUE(main.OpenSong(song));
    main.StartPlayer();
    ASSERT_TRUE(WaitFor([&] { return NoteOns().size() >= 2; }));
    Choose(scale, "Minor Diatonic", 0);
    const int32_t before = main.Engine.Orvanel1.Position();
    scale.Button1Click();
    EXPECT_TRUE(main.Engine.Orvanel1.Play());
    EXPECT_GE(main.Engine.Orvanel1.Position(), before);
    ASSERT_TRUE(WaitFor([&] { return main.Engine.Orvanel1.GetFinished(); }));
    const std::vector<uint8_t> keys = NoteOns();
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0], 60);
    EXPECT_EQ(keys.back(), 63);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 60), 1); // not played again from the start
    EXPECT_LE(keys.size(), 13u);                            // at most the note that was sounding, again
}

TEST_F(ScaleForm, ANoteMappedAbove127IsNotSent) {
    TOrvanelfmMain main(Services, {});
    TScaleForm scale(main, Services);
    const std::string song = Dir.Write("top.mid", NotesSong({119, 127, 120}));
    ASSERT_TRUE(main.OpenSong(song));
    Choose(scale, "Major Pentatonic (Japanese)", 11);
    scale.Button1Click();
    EXPECT_EQ(main.Engine.Orvanel1.KeyMap()[127], 128);
    main.StartPlayer();
    ASSERT_TRUE(WaitFor([&] { return main.Engine.Orvanel1.GetFinished(); }));
    const std::vector<uint8_t> keys = NoteOns();
    EXPECT_EQ(keys, (std::vector<uint8_t>{119, 121})); // 119 -> 119, 127 dropped, 120 -> 121
}
