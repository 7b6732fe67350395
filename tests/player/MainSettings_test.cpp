// The main form's settings: where the values live, and a store that could not be read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "player/MainForm.h"
#include "player/SettingsStore.h"
#include "player/ui_MainForm.h"
#include "sequence/MemIniFile.h"
#include "tests/player/FormTest.h"

namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(TFormTest, AnIniFileThatCannotBeReadIsSaidKeptByteForByteAndTheSessionSavedBesideIt) {
    const std::string ini = ProgramFolder + "Orvanel.ini";
    { std::ofstream(ini) << "[Settings]\nKey Velocity=100\n"; }
    ASSERT_EQ(::truncate(ini.c_str(), MaxIniFileSize + 1), 0);
    const std::string before = ReadBytes(ini);
    {
        TOrvanelfmMain form(Services, {});
        EXPECT_TRUE(form.UseIniFile);
        EXPECT_EQ(form.KeyVelocity, 120);
        form.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(Services.Boxes.size(), 1u);
        EXPECT_NE(Services.Boxes[0].Text.find(ini + " was not read"), std::string::npos)
            << Services.Boxes[0].Text;
        form.KeyVelocity = 90;
        EXPECT_TRUE(form.SaveSettings());
    }
    EXPECT_TRUE(ReadBytes(ini) == before);
    TMemIniFile saved(IniSaveFileName(ini));
    EXPECT_EQ(saved.ReadString("Settings", "Key Velocity", ""), "90");
    EXPECT_EQ(Services.Boxes.size(), 1u) << "said once, at start";
}
