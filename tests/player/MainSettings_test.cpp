// The main form's settings: where the values live, and a store that could not be read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <functional>

#include "controls/KnobLogic.h"
#include "core/SettingsStore.h"
#include "dialogs/ScaleForm.h"
#include "dialogs/SecondaryDialogWindows.h"
#include "dialogs/SpectForm.h"
#include "dialogs/SysExSettings.h"
#include "dialogs/TXTForm.h"
#include "platform/windows/Registry.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "sequence/MemIniFile.h"
#include "tests/ScopedValue.h"
#include "tests/player/FormTest.h"

namespace {

// Binary mode keeps line ends and zero bytes as they are, so two reads can be compared byte for
// byte. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// The form with every window that keeps settings, as the program builds them: none of them reads
// the file or writes over it, whether it is too large to read or binary data.
TEST_F(TFormTest, AnIniFileThatCannotBeReadIsSaidKeptByteForByteAndTheSessionSavedBesideIt) {
    const std::string ini = ProgramFolder + "Orvanel.ini";
    // Both run on an ini file that already holds two readable keys, and leave those at its start:
    // one stretches the file to a single byte over the limit, the other appends a mebibyte of
    // mixed bytes.
    const std::function<void()> damages[] = {
        [&] { ASSERT_EQ(::truncate(ini.c_str(), MaxIniFileSize + 1), 0); },
        [&] {
            std::string binary(1 << 20, '\0');
            // Only the low byte of each result is kept: i = 0 gives 0x00, and i = 1 gives 7919 >>
            // 3 = 989 = 0x3DD, stored as 0xDD.
            for (size_t i = 0; i < binary.size(); ++i) binary[i] = char((i * 7919) >> 3);
            std::ofstream(ini, std::ios::binary | std::ios::app) << binary;
        },
    };
    for (const auto& damage : damages) {
        // The loop variable is a reference into the array, so its address tells which case is
        // running; a copy would match neither element.
        SCOPED_TRACE(&damage == &damages[0] ? "too large" : "binary");
        Services.Boxes.clear();
        // A side file left by the first case would let the second one pass without saving
        // anything.
        std::filesystem::remove(IniSaveFileName(ini));
        { std::ofstream(ini) << "[Settings]\nKey Velocity=100\n[CustomSysEx]\nSysExDelay=7\n"; }
        damage();
        const std::string before = ReadBytes(ini);
        // A known value other than the 7 in the file, so that a 7 seen later can only have been
        // read from it.
        SysExDelay = 20;
        {
            // The windows hold references to the form and are destroyed before it. The block ends
            // before the file is compared, so anything written on the way out counts too.
            TOrvanelfmMain form(Services, {});
            TSpectForm spect(form, Services);
            TTXTFormWindow text(form, Services);
            TScaleForm scale(form, Services);
            TSecondaryDialogWindows dialogs(form);
            EXPECT_NE(SysExDelay, 7);
            EXPECT_TRUE(form.UseIniFile);
            EXPECT_EQ(form.KeyVelocity, 120);
            form.show();
            QCoreApplication::processEvents();
            ASSERT_EQ(Services.Boxes.size(), 1u);
            EXPECT_NE(Services.Boxes[0].Text.find(ini + " was not read"), std::string::npos)
                << Services.Boxes[0].Text;
            // 90 is neither the 120 the form started with nor the 100 in the damaged file, so
            // finding it beside that file proves it came from this session.
            form.KeyVelocity = 90;
            EXPECT_TRUE(form.SaveSettings());
        }
        // Compared inside EXPECT_TRUE so that a failure does not print the whole file.
        EXPECT_TRUE(ReadBytes(ini) == before);
        TMemIniFile saved(IniSaveFileName(ini));
        EXPECT_EQ(saved.ReadString("Settings", "Key Velocity", ""), "90");
        EXPECT_TRUE(saved.ValueExists("CustomSysEx", "SysExDelay"))
            << "the windows' own keys go beside it too";
        EXPECT_EQ(Services.Boxes.size(), 1u) << "said once, at start";
    }
}

TEST_F(TFormTest, StoredValuesReachWhatTheFormAndTheSequencerReadAndASaveWritesWhatTheyHold) {
    TScopedValue base(ProgramBase);
    int designed = 0;
    {
        // Nothing is stored yet, so this is the height the form has by itself; the stored one is
        // set 40 above it to be told apart.
        TOrvanelfmMain form(Services, {});
        designed = form.height();
    }
    {
        TRegistry reg(Services.RegistryStore());
        ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
        reg.WriteInteger("Height", designed + 40);
        reg.WriteBool("RepeatOneEnabled", true);
        reg.WriteInteger("Program Base", 1);
        reg.WriteInteger("Key Velocity", 90);
        reg.WriteInteger("LoadFileDelay", 1234);
    }
    TOrvanelfmMain form(Services, {});
    EXPECT_EQ(form.height(), designed + 40);
    EXPECT_EQ(form.FullClientHeight, designed + 40);
    EXPECT_TRUE(form.Engine.Orvanel1.RepeatOne) << "before any Next or Previous";
    EXPECT_TRUE(form.ui->btnRepeatOne->isChecked());
    // With a program base of 1 the first patch, index 0, is listed as 001; the four characters
    // compared are the number and its space.
    EXPECT_EQ(GMPatchNames[0].substr(0, 4), "001 ");
    EXPECT_EQ(DrumKitNames[0].substr(0, 4), "001 ");
    EXPECT_EQ(form.ui->udInst->itemText(0).toStdString(), "001 Acoustic Grand Piano");
    EXPECT_EQ(form.ui->Keys1->KeyVelocity, 90);
    EXPECT_EQ(form.LoadFileDelay, 1234u);

    form.resize(form.width(), designed + 70);
    form.KeyVelocity = 100;
    // Repeat One came up on from the store, so one click turns it off, and the save must write
    // false over the stored true.
    form.RepeatOne1Click();
    EXPECT_FALSE(form.Engine.Orvanel1.RepeatOne);
    ASSERT_TRUE(form.SaveSettings());
    TRegistry reg(Services.RegistryStore());
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, false));
    EXPECT_EQ(reg.ReadInteger("Height"), designed + 70);
    EXPECT_EQ(reg.ReadInteger("Key Velocity"), 100);
    EXPECT_FALSE(reg.ReadBool("RepeatOneEnabled"));
    EXPECT_EQ(reg.ReadInteger("Program Base"), 1);
}

// Each row's read function fetches its variable when called, so one table serves before, during
// and after the form's life. The int64_t result keeps the -1 of Capture Port apart from the
// 4294967295 an unsigned variable would give.
TEST_F(TFormTest, TheEngineAndTheDisplayReadTheStoredValuesInPlace) {
    struct Row {
        const char* key;
        int32_t stored;
        std::function<int64_t()> read;
    } rows[] = {
        {"OutputFreq", 48000, [] { return OutputFreq; }},
        {"MaxPolyphony", 100, [] { return MaxPolyphony; }},
        {"Latency", 30, [] { return Latency; }},
        {"OutputMode", 0, [] { return OutputMode; }},
        {"NoteOff1", 1, [] { return NoteOff1; }},
        {"MemMap", 1, [] { return MemMap; }},
        {"Preload", 1, [] { return Preload; }},
        {"HwMix", 0, [] { return HwMix; }},
        {"UseSincInt", 1, [] { return UseSincInt; }},
        {"Use32bitFloat", 0, [] { return Use32bitFloat; }},
        {"ReverbType", 3, [] { return ReverbType; }},
        {"ChorusType", 4, [] { return ChorusType; }},
        {"ReverbLev", 10, [] { return ReverbLev; }},
        {"ChorusLev", 11, [] { return ChorusLev; }},
        {"BassMidiAsyncMode", 0, [] { return BassMidiAsyncMode; }},
        {"DsRecFreq", 48000, [] { return DsRecFreq; }},
        {"DsRecBps", 24, [] { return DsRecBps; }},
        {"Capture Port", -1, [] { return CapturePort; }},
        {"EditKnobMode", 2, [] { return EditKnobMode; }},
    };
    {
        TRegistry reg(Services.RegistryStore());
        ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
        for (const Row& row : rows) reg.WriteInteger(row.key, row.stored); // a Boolean is a DWORD too
        reg.WriteInteger("Led Color", 0x00FF00);
        // The low byte is red: 0x000080 must come out as QColor(0x80, 0, 0), where a swapped order
        // would give blue. The green above looks the same either way.
        reg.WriteInteger("BG Color", 0x000080);
    }
    // Taken before the form is built, since its constructor overwrites these variables with the
    // stored values.
    std::vector<int64_t> before;
    for (const Row& row : rows) before.push_back(row.read());
    {
        TOrvanelfmMain form(Services, {});
        for (const Row& row : rows) EXPECT_EQ(row.read(), row.stored) << row.key;
        EXPECT_EQ(form.ui->stSongName->palette().color(QPalette::WindowText), QColor(0, 0xFF, 0));
        EXPECT_EQ(form.ui->Panel5->palette().color(QPalette::Window), QColor(0x80, 0, 0));
    }
    // The engine's variables are process-wide: back to what they were for the next test.
    {
        TRegistry reg(Services.RegistryStore());
        ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
        for (size_t i = 0; i < std::size(rows); ++i) reg.WriteInteger(rows[i].key, int32_t(before[i]));
    }
    // The rows can only read their variables, so the old values go back by way of the registry:
    // building a form loads them, and nothing else is asked of it.
    TOrvanelfmMain restore(Services, {});
}
