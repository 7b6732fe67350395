/*
 * Drives the preset window against a real main window, with Services recording the boxes and
 * program starts and a temporary folder holding the files. Saving runs from the typed name to an
 * ini file in the Preset folder, which Python's parser then reads back as an independent check.
 * Applying runs from the selected file to the settings store and a detached start of the program.
 * The delays and plug-in paths are globals shared with the windows, so tests set them before
 * acting, and whatever the fixture does not reset has to be cleared at the end.
 */
#include "dialogs/PresetForm.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "controls/FileCtrl.h"
#include "core/SettingsStore.h"
#include "dialogs/SysExSettings.h"
#include "dialogs/SysexForm.h"
#include "platform/windows/Registry.h"
#include "player/MainForm.h"
#include "tests/player/FormTest.h"

namespace {

// configparser of Python reads the file: the sections it finds, one a line, then the value asked for.
std::string ReadBackWithPython(const std::string& file, const std::string& section, const std::string& key) {
    // With optionxform=str key names must match in case, and without interpolation a percent sign
    // stays literal. Section names are joined by blanks on the first line. A missing file or
    // section still prints that line, then fails, so the value line is absent and the comparison
    // fails.
    const std::string command =
        "python3 -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None); "
        "c.optionxform=str; c.read(sys.argv[1]); print(' '.join(c.sections())); "
        "print(c[sys.argv[2]][sys.argv[3]])\" '" +
        file + "' " + section + " " + key;
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

struct Presets : TFormTest {
    // Members are initialised in declaration order, so this runs before Form is built: the folders
    // exist and the delays are back at 20 and 40 for every test.
    bool Prepared = [this] {
        std::filesystem::create_directories(Dir.Path / "Preset");
        std::filesystem::create_directories(Dir.Path / "Sysex");
        SysExDelay = 20;
        SysExLastDelay = 40;
        return true;
    }();
    // The flag goes up first so that closing the main window writes no settings. Sender is
    // destroyed before Form because it was built on a reference to it.
    ~Presets() override {
        Form->SkipSettingsSave = true;
        Sender.reset();
        Form.reset();
    }
    std::unique_ptr<TOrvanelfmMain> Form =
        std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
    std::unique_ptr<TfrmSysexDialog> Sender = std::make_unique<TfrmSysexDialog>(*Form);
};

} // namespace

TEST_F(Presets, SaveWritesAnIniFileInThePresetFolderWithItsThreeSections) {
    TfrmPreset window(*Form);
    // Set after the window is built, so finding 85 in the file rather than 20 shows that Save
    // reads the current value.
    SysExDelay = 85;
    // A bare name gains .ini, another extension is replaced by it, and a path is cut down to its
    // last part, so the file stays in the Preset folder.
    const struct {
        const char* Typed;
        const char* File;
    } cases[] = {{"My setup", "My setup.ini"}, {"x.txt", "x.ini"}, {"../outside", "outside.ini"}};
    for (const auto& c : cases) {
        window.Edit1->setText(c.Typed);
        window.Button3Click();
        const std::string file = (Dir.Path / "Preset" / c.File).string();
        ASSERT_TRUE(std::filesystem::exists(file)) << c.Typed;
        EXPECT_EQ(ReadBackWithPython(file, "CustomSysEx", "SysExDelay"),
                  "CustomSysEx Instrument Settings\n85\n")
            << c.Typed;
    }
    EXPECT_FALSE(std::filesystem::exists(Dir.Path / "outside.ini"));
    EXPECT_TRUE(Services.Boxes.empty());

    // An existing preset is only written over after Yes.
    SysExDelay = 90;
    window.Edit1->setText("x");
    // After No the file must still hold 85, not the 90 set above.
    Services.Answers = {TBoxAnswer::No};
    window.Button3Click();
    EXPECT_EQ(ReadBackWithPython((Dir.Path / "Preset" / "x.ini").string(), "CustomSysEx", "SysExDelay"),
              "CustomSysEx Instrument Settings\n85\n");
    // The whole list is compared, so this also shows that the three saves under new names asked
    // nothing.
    EXPECT_EQ(Services.QuestionCaptions, (std::vector<std::string>{"Orvanel"}));
}

TEST_F(Presets, ApplyWithNothingSelectedChangesNothing) {
    bool ended = false;
    // Replacing EndProcess keeps the test process alive and records whether the window tried to
    // end it.
    Form->EndProcess = [&](int) { ended = true; };
    TfrmPreset window(*Form);
    window.Button1Click();
    EXPECT_FALSE(ended);
    EXPECT_TRUE(Services.DetachedStarts.empty());
    EXPECT_EQ(frmSysex, Sender.get());
}

TEST_F(Presets, ApplyPutsThePresetIntoTheCurrentStoreAndStartsTheProgramAgain) {
    const std::string preset =
        Dir.Write("Preset/Live_001.ini", std::string("[CustomSysEx]\nSysExDelay=140\n"
                                                     "SysExLastDelay=10\n[Settings]\n"));
    // Left empty until EndProcess runs, so a call that never came is not mistaken for exit code 0.
    std::optional<int> exitCode;
    Form->EndProcess = [&](int code) { exitCode = code; };
    TfrmPreset window(*Form);
    window.FileListBox1->Update();
    window.FileListBox1->SetSelectedFile("Live_001.ini");
    window.Button1Click();
    EXPECT_EQ(frmSysex, Sender.get()) << "the sender stays with its owner";
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(Services.DetachedStarts.size(), 1u);
    EXPECT_EQ(Services.DetachedStarts[0].Program, Dir.Path.string() + "/Orvanel");
    EXPECT_TRUE(Services.DetachedStarts[0].Args.empty());
    // OpenKey with false does not create the key, so the test stops here if Apply stored nothing.
    TRegistry reg(Services.RegistryStore());
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, false));
    EXPECT_EQ(reg.ReadInteger("SysExDelay"), 140) << "the sender saved the preset's value as it went";
    EXPECT_EQ(reg.ReadInteger("SysExLastDelay"), 10);
    // With the flag set, the closing main window cannot write its old settings over the preset's.
    EXPECT_TRUE(Form->SkipSettingsSave);
}

// The VST windows keep their plug-ins in the session's values; Save takes those, as the exit's
// save does, not what the settings held at start.
TEST_F(Presets, SaveWritesThePlugInsLoadedNow) {
    // Empty files are enough, since only the paths are saved and compared.
    const std::string instrument = Dir.Write("synth.so", std::string()),
                      effect = Dir.Write("reverb.so", std::string());
    VSTInstrument = instrument; // as the windows leave them once their plug-ins load
    VSTPlugins[0] = effect;
    TfrmPreset window(*Form);
    window.show();
    window.Edit1->setText("Gig_002");
    window.Button3->click();
    const std::string file = (Dir.Path / "Preset" / "Gig_002.ini").string();
    EXPECT_EQ(ReadBackWithPython(file, "Settings", "VSTInstrument"),
              "CustomSysEx Instrument Settings\n" + instrument + "\n");
    // The array counts from 0 and the keys from 1, so VSTPlugins[0] is saved as VSTPlugin1.
    EXPECT_EQ(ReadBackWithPython(file, "Settings", "VSTPlugin1"),
              "CustomSysEx Instrument Settings\n" + effect + "\n");
    // These globals outlive the fixture; left set, they would hand later tests paths into this
    // test's temporary folder.
    VSTInstrument.clear();
    VSTPlugins[0].clear();
}
