// The "Midi Text" window offscreen: the lyrics memo keeps the lines it shows, the text size follows
// the width, the code page, the colours and what is saved.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include "controls/unitGraphics.h"
#include "core/SettingsStore.h"
#include "dialogs/TXTForm.h"
#include "platform/windows/Registry.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/player/FormTest.h"

namespace {

// Opens the key without creating it. A missing key or value gives nullopt, so a comparison with a
// stored 0 cannot pass by accident.
std::optional<int32_t> ReadValue(TRegistryStore& store, const std::string& name) {
    TRegistry reg(store);
    if (!reg.OpenKey(SettingsRegistryKey, false) || !reg.ValueExists(name)) return std::nullopt;
    return reg.ReadInteger(name);
}

// Creates the key when it is absent, so a test can store a value before any window has run.
void WriteValue(TRegistryStore& store, const std::string& name, int32_t value) {
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
    reg.WriteInteger(name, value);
}

QString FirstLine(QTextEdit* memo) {
    return memo->document()->firstBlock().text();
}

struct TXTForm : TFormTest {
    // The code page is a global that outlives a window; each test starts from 0, whatever the one
    // before it chose.
    TXTForm() { TXTCodePage = 0; }
};

} // namespace

TEST_F(TXTForm, LyricsKeepOnlyTheLinesTheMemoShows) {
    TOrvanelfmMain main(Services, {});
    TTXTFormWindow text(main, Services);
    // The main window's menu entry opens the text window built above, so the link between the two
    // is tested as well.
    main.ui->MidiTextLyrics1->trigger();
    ASSERT_TRUE(text.isVisible());
    EXPECT_TRUE(main.Engine.Orvanel1.TextDisplay);
    const int lines = text.VisibleLines();
    ASSERT_GE(lines, 2);
    // Each piece after the first brings its own line break in front, so the memo never ends in an
    // empty block and exactly fills its visible lines.
    for (int i = 1; i <= lines; ++i) text.AddLyrics((i > 1 ? "\r\nline " : "line ") + std::to_string(i));
    EXPECT_EQ(FirstLine(text.Memo1), "line 1");
    text.AddLyrics("\r\nline " + std::to_string(lines + 1)); // the next line pushes the first out
    EXPECT_EQ(FirstLine(text.Memo1), "line 2");
    EXPECT_EQ(text.Memo1->document()->blockCount(), lines);

    // One block of ten thousand lines is trimmed in one pass.
    std::string block;
    // Here a bare "\n" starts each row, where the pieces above used "\r\n".
    for (int i = 0; i < 10000; ++i) block += "\nrow " + std::to_string(i);
    text.AddLyrics(block);
    EXPECT_EQ(text.Memo1->document()->blockCount(), lines);
    EXPECT_EQ(text.Memo1->document()->lastBlock().text(), "row 9999");

    text.AddOtherText("Copyright");
    EXPECT_EQ(text.Memo2->toPlainText(), "Copyright");
    main.ui->SpeedButton13->click(); // released: closed
    EXPECT_FALSE(text.isVisible());
    EXPECT_FALSE(main.Engine.Orvanel1.TextDisplay);
}

TEST_F(TXTForm, TextSizeFollowsTheWidth) {
    TOrvanelfmMain main(Services, {});
    TTXTFormWindow text(main, Services);
    text.show();
    if (text.logicalDpiX() != 96) GTEST_SKIP() << "the screen is not at 96 dots per inch";
    // The sizes keep the ratio of 14 points to 540 pixels: 720 * 14 / 540 = 18.7 gives 19, and 360
    // gives 9.3, so 9. The order matters, as the line count at 720 is compared with the one left
    // by 540.
    const std::pair<int, int> cases[] = {{540, 14}, {720, 19}, {360, 9}};
    int lastLines = 1000;
    for (auto [width, points] : cases) {
        text.resize(width, 600);
        EXPECT_EQ(text.Memo1->font().pointSize(), points) << width;
        EXPECT_EQ(text.Memo2->font().pointSize(), points) << width;
        if (width == 720) {
            EXPECT_LT(text.VisibleLines(), lastLines); // larger text, fewer lines
        }
        lastLines = text.VisibleLines();
    }
    text.resize(200, 600); // the least width holds
    EXPECT_EQ(text.width(), 360);
}

TEST_F(TXTForm, CodePageChangeEmptiesBothMemosAndStoredValuesAreClamped) {
    // Stored before the windows exist, because the value is taken over while they are built. 40
    // lies past the end of the list and becomes 15, the UTF-8 entry.
    WriteValue(Services.RegistryStore(), "TXTFormCodePage", 40);
    TOrvanelfmMain main(Services, {});
    {
        TTXTFormWindow text(main, Services);
        EXPECT_EQ(TXTCodePage, 15);
        text.show();
        EXPECT_EQ(text.ComboBox1->currentText(), "65001 (UTF-8)");
        text.AddLyrics("ä");
        text.AddOtherText("x");
        // Calls the handler directly with an index; the list's own selection is not moved.
        text.ComboBox1Change(3);
        EXPECT_EQ(TXTCodePage, 3);
        EXPECT_TRUE(text.Memo1->toPlainText().isEmpty());
        EXPECT_TRUE(text.Memo2->toPlainText().isEmpty());
    }
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "TXTFormCodePage"), 3);
    // The same main window serves a second text window, whose constructor reads the registry again
    // and raises -2 to 0.
    WriteValue(Services.RegistryStore(), "TXTFormCodePage", -2);
    TTXTFormWindow text(main, Services);
    EXPECT_EQ(TXTCodePage, 0);
}

TEST_F(TXTForm, SystemColourEntriesAndTheSongsFontAreKeptAsSuch) {
    TOrvanelfmMain main(Services, {});
    {
        TTXTFormWindow text(main, Services);
        // Nearly black stands for the system's text colour and 0xFEFEFE, nearly white, for its
        // window colour. Other values, such as 0x123456, are kept as they are.
        text.SetTextColor(0x010101);
        EXPECT_EQ(text.FontColor, uint32_t(clWindowText));
        text.SetBackgroundColor(0xFEFEFE);
        EXPECT_EQ(text.BGColor, uint32_t(clWindow));
        text.SetBackgroundColor(0x123456);
        EXPECT_EQ(text.BGColor, 0x123456u);

        text.show();
        // Plays the part of a song that changed the font: the old name is set aside and the flag
        // raised. Closing must bring the name back and lower the flag.
        SavedLyricsFontName = text.LyricsFontName();
        text.SetLyricsFontName("Courier");
        LyricsFontChanged = true;
        text.close();
        EXPECT_EQ(text.LyricsFontName(), SavedLyricsFontName);
        EXPECT_FALSE(LyricsFontChanged);
    }
    // The registry holds signed 32-bit numbers, so the colour constant is cast before it is
    // compared.
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "TXTFormFontColor"), int32_t(clWindowText));
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "TXTFormBGColor"), 0x123456);
}

TEST_F(TXTForm, AMaximisedWindowSavesItsNormalBounds) {
    TOrvanelfmMain main(Services, {});
    {
        TTXTFormWindow text(main, Services);
        text.show();
        // These bounds must be set before maximising, for they are the ones expected in the
        // registry. The block then ends with the window still open, which is why its visible flag
        // is stored as 1.
        text.setGeometry(30, 40, 400, 500);
        text.showMaximized();
        ASSERT_TRUE(text.isMaximized());
    }
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "TXTFormWidth"), 400);
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "TXTFormHeight"), 500);
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "TXTFormLeft"), 30);
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "TXTFormTop"), 40);
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "TXTFormVisible"), 1);
}
