// The effect slot windows on the real libbass_vst.so with the fixture effect: where an effect goes,
// what its Stop frees, and the window's own closing messages.
#include "VstWindowsFixture.h"

#include <QScreen>
#include <filesystem>

#include "ui_VSTForm.h"

namespace {

TEST_F(VstWindows, EffectWindowClosingMessages) {
    DWORD stream = BassStream;
    BassStream = 0;
    for (int device : {0, 1}) {
        Services.Device = device;
        CreateVSTWindow(2);
        EXPECT_EQ(frmVST[2], nullptr);
    }
    BassStream = stream;
    DeleteLater();
    EXPECT_EQ(Services.Warnings,
              (std::vector<std::string>{"VST Plugin 3 cannot be used!\r\nBass output is not active.",
                                        "VST Plugin 3 cannot be used!\r\nBass is not initialized."}));
}

TEST_F(VstWindows, EffectTargetsAndTheBusesTheyKeep) {
    // Slot 0 on the output, slots 1 and 2 on the chorus bus, slot 3 on the reverb bus.
    // The fixture keeps one effect record per module: each slot gets a module of its own.
    TempFolder dir;
    const uint32_t targets[] = {0, 93, 93, 91};
    std::array<TfrmVST*, 4> w{};
    for (int s = 0; s < 4; ++s) {
        const std::string copy = dir.File("effect" + std::to_string(s) + ".so");
        std::filesystem::copy_file(FixtureEffect, copy);
        VSTPluginUserFx[size_t(s)] = targets[s];
        w[size_t(s)] = OpenEffectWindow(s);
        ASSERT_NE(w[size_t(s)], nullptr);
        w[size_t(s)]->ui->PluginEdit->setText(QString::fromStdString(copy));
        w[size_t(s)]->Button2Click();
        ASSERT_NE(VSTHandles[size_t(s)], 0u) << s;
        EXPECT_EQ(Host.EffectCaptions[size_t(s)], "Fixture Product");
    }
    EXPECT_TRUE(w[1]->ui->CheckBox3->isChecked());
    EXPECT_FALSE(w[1]->ui->CheckBox3->isEnabled());
    EXPECT_NE(ChorusChannel, 0u);
    EXPECT_NE(ReverbChannel, 0u);
    EXPECT_EQ(BassMidiFontInitFlags & BASS_MIDI_FONT_NOFX, BASS_MIDI_FONT_NOFX);

    // Play on a loaded slot only toggles its bypass.
    w[0]->Button2Click();
    EXPECT_TRUE(VSTBypass[0]);
    EXPECT_EQ(w[0]->ui->btnPlay->toolTip(), "Play");
    w[0]->Button2Click();
    EXPECT_FALSE(VSTBypass[0]);
    EXPECT_EQ(Host.Resets + Host.NotesOff, 0);

    // Stopping the first chorus slot keeps the bus; the second frees it. The flag stays while
    // the reverb slot runs, and goes with it.
    const DWORD chorus = ChorusChannel;
    w[1]->Button3Click();
    EXPECT_EQ(ChorusChannel, chorus);
    w[2]->Button3Click();
    EXPECT_EQ(ChorusChannel, 0u);
    EXPECT_EQ(BassMidiFontInitFlags & BASS_MIDI_FONT_NOFX, BASS_MIDI_FONT_NOFX);
    // The setting changed since the slot was attached: it is detached from where it went.
    VSTPluginUserFx[3] = 0;
    w[3]->Button3Click();
    EXPECT_EQ(ReverbChannel, 0u);
    EXPECT_EQ(BassMidiFontInitFlags & BASS_MIDI_FONT_NOFX, 0u);
    EXPECT_EQ(w[3]->windowTitle(), "Effect4");
    EXPECT_EQ(Host.EffectCaptions[3], "Effect4");
    EXPECT_TRUE(w[3]->ui->PluginEdit->isEnabled());
    EXPECT_EQ(w[3]->ui->Label1->text(), "Unload pending...");
}

TEST_F(VstWindows, EffectChannelChoiceIsIgnoredUnderAnInstrument) {
    VSTiActive = true;
    VSTInstrument = FixtureSynth;
    InitBassOutput(true);
    ASSERT_NE(VSTiInfo.channelHandle, 0u);
    VSTPluginUserFx[0] = 91;
    TfrmVST* w = OpenEffectWindow(0);
    w->ui->PluginEdit->setText(QString::fromStdString(FixtureEffect));
    w->Button2Click();
    EXPECT_NE(VSTHandles[0], 0u);
    EXPECT_EQ(ReverbChannel, 0u);
    EXPECT_EQ(BassMidiFontInitFlags, 0u);
}

TEST_F(VstWindows, FailedEffectAttachGivesTheSynthesizerItsEffectsBack) {
    TempFolder dir;
    std::ofstream(dir.File("not-a-plugin.so")) << "text";
    VSTPluginUserFx[4] = 91;
    TfrmVST* w = OpenEffectWindow(4);
    w->ui->PluginEdit->setText(QString::fromStdString(dir.File("not-a-plugin.so")));
    Services.Affinity.clear();
    w->Button2Click();
    EXPECT_EQ(VSTHandles[4], 0u);
    EXPECT_EQ(ReverbChannel, 0u);
    EXPECT_EQ(BassMidiFontInitFlags & BASS_MIDI_FONT_NOFX, 0u);
    ASSERT_FALSE(Services.Warnings.empty());
    EXPECT_EQ(Services.Warnings.back(),
              "VST Plugin 5 cannot be loaded!\r\nMake sure you selected a valid 64 bit VST "
              "plugin.\r\n\r\nOnly native 64-bit Linux VST 2 plug-ins (\".so\") can be loaded.");
    // The affinity was narrowed for the attempt and given back.
    EXPECT_EQ(Services.Affinity, (std::vector<uint64_t>{1, 0xFF}));
}

TEST_F(VstWindows, StoredTargetOpensTheWindowWithItsRadioButton) {
    for (auto [stored, button] : {std::pair{94u, "Rb94"}, {93u, "Rb93"}, {91u, "Rb91"}}) {
        VSTPluginUserFx[5] = stored;
        TfrmVST* w = OpenEffectWindow(5);
        EXPECT_TRUE(w->ui->CheckBox3->isChecked());
        EXPECT_TRUE(w->findChild<QRadioButton*>(button)->isChecked()) << button;
        EXPECT_TRUE(w->ui->Rb91->isEnabled());
        w->ui->CheckBox3->click();
        EXPECT_EQ(VSTPluginUserFx[5], 0u);
        EXPECT_FALSE(w->ui->Rb91->isEnabled());
        w->ui->CheckBox3->click();
        EXPECT_EQ(VSTPluginUserFx[5], stored);
        w->close();
        DeleteLater();
    }
}

TEST_F(VstWindows, AStoredPlaceOffEveryScreenOpensTheWindowWhollyOnTheMainWindowsScreen) {
    VSTWindowPlaced[2] = true;
    VSTWindowLeft[2] = -700;
    VSTWindowTop[2] = 5000;
    TfrmVST* w = OpenEffectWindow(2);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(w->frameGeometry()));
    VSTWindowPlaced[2] = false;
    w->close();
    DeleteLater();
}

} // namespace
