// The channel view window offscreen: its settings in both stores, the mode it shows with and
// without the sound engine, its menu, its release on hide and close, and the frames it is handed.
#include <gtest/gtest.h>

#include <QAction>
#include <QToolButton>
#include <fstream>

#include "core/SettingsStore.h"
#include "dialogs/DetailsForm.h"
#include "dialogs/SpectForm.h"
#include "platform/windows/MMTimer.h"
#include "platform/windows/Registry.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/ScopedValue.h"
#include "tests/player/FormTest.h"

namespace {

// Stands in for the sound engine: it has no FFT or wave data and gives every channel the same
// level, so only channel bars can be drawn from it. 127 * 127 * 127 is the product of three full
// 7-bit values and gives the full bar that the frame test looks for.
struct TLevelsSource : TSpectSource {
    std::atomic<uint32_t> Level{127 * 127 * 127};
    bool Fft(float*) override { return false; }
    bool Wave(float*, uint32_t) override { return false; }
    uint32_t ChannelLevel(int) override { return Level; }
    TSpectHeaderFacts HeaderFacts() override { return {}; }
    void RequestChannelNames() override {}
};

// The ASSERT leaves only this helper when the key cannot be opened. The calling test records the
// failure and runs on.
void WriteValues(TRegistryStore& store, const std::vector<std::pair<std::string, int32_t>>& values) {
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
    for (const auto& [name, value] : values) reg.WriteInteger(name, value);
}

// A missing key and a missing value both give nullopt, so a test can tell "never saved" from a
// stored 0.
std::optional<int32_t> ReadValue(TRegistryStore& store, const std::string& name) {
    TRegistry reg(store);
    if (!reg.OpenKey(SettingsRegistryKey, false) || !reg.ValueExists(name)) return std::nullopt;
    return reg.ReadInteger(name);
}

// The mode variables are globals that outlive a test, so each test starts from the same three
// values. Source is a fixture member and therefore outlives the windows, which are locals of the
// test bodies and keep reading it.
struct SpectForm : TFormTest {
    SpectForm() { SpectMode = 0, SavedSpectMode = 3, SpectSuspended = false; }
    TLevelsSource Source;
    TScopedValue<std::atomic<int32_t>> Engine{UseBassMidi, 0};
};

} // namespace

TEST_F(SpectForm, StoredValuesAreClampedAndSavedBack) {
    // 7 and 3 lie above their ranges and must come back as mode 3 and multiplier 2; the other
    // values are valid and must arrive unchanged.
    WriteValues(Services.RegistryStore(), {{"SpectFormMode", 7},
                                           {"SpectWinMultiplier", 3},
                                           {"SpectFormLeft", 20},
                                           {"SpectFormTop", 30},
                                           {"ChannelNumbers", 0}});
    TOrvanelfmMain main(Services, {});
    {
        // The inner scope matters: the window writes its settings when it is destroyed, so the
        // store is read only after the closing brace.
        TSpectForm spect(main, Services, &Source);
        EXPECT_EQ(SpectMode, 3);
        EXPECT_EQ(SavedSpectMode, 3);
        EXPECT_EQ(spect.Multiplier(), 2);
        // The plain size is 360 x 128, and multiplier 2 doubles both sides.
        EXPECT_EQ(spect.size(), QSize(720, 256));
        EXPECT_TRUE(spect.N2xWindowSize1->isChecked());
        EXPECT_FALSE(spect.ChannelNumbers1->isChecked());
        EXPECT_EQ(spect.pos(), QPoint(20, 30));
        EXPECT_TRUE(main.ui->Spectrum1->isEnabled());
    }
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "SpectFormMode"), 3);
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "SpectWinMultiplier"), 2);
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "ChannelNumbers"), 0);

    // Now the lower ends: multiplier 0 becomes 1 and mode -4 becomes 0. These writes replace what
    // the first window saved.
    WriteValues(Services.RegistryStore(), {{"SpectWinMultiplier", 0}, {"SpectFormMode", -4}});
    TSpectForm spect(main, Services, &Source);
    EXPECT_EQ(spect.Multiplier(), 1);
    EXPECT_EQ(spect.size(), QSize(360, 128));
    EXPECT_EQ(SpectMode, 0);
}

TEST_F(SpectForm, SettingsLiveInTheIniSectionWhenTheMainWindowUsesTheIniFile) {
    // The 9 is clamped to 2 on loading, and SetMultiplier2(false) then makes it 1. Finding 1 in
    // the file proves that the value was written back and not just left there.
    Dir.Write("Orvanel.ini", std::string("[Settings]\n[SpectForm]\nSpectFormMode=2\nSpectWinMultiplier=9\n"));
    TOrvanelfmMain main(Services, {});
    ASSERT_TRUE(main.UseIniFile);
    {
        TSpectForm spect(main, Services, &Source);
        EXPECT_EQ(SpectMode, 2);
        EXPECT_EQ(spect.Multiplier(), 2);
        spect.SetMultiplier2(false);
    }
    std::ifstream in(Dir.File("Orvanel.ini"));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("SpectWinMultiplier=1"), std::string::npos) << text;
    EXPECT_NE(text.find("SpectFormMode=2"), std::string::npos);
    // This tests the optional and not the number: the registry must hold no value at all.
    EXPECT_FALSE(ReadValue(Services.RegistryStore(), "SpectFormMode"));
}

TEST_F(SpectForm, NoSaveLeavesTheStoreAlone) {
    TOrvanelfmMain main(Services, {});
    {
        TSpectForm spect(main, Services, &Source);
        // Set after the window has loaded its settings, because the flag has to count at the
        // moment the window is destroyed.
        main.NoSave = true;
    }
    EXPECT_FALSE(ReadValue(Services.RegistryStore(), "SpectFormMode"));
}

TEST_F(SpectForm, WithoutTheEngineChannelBarsAndTheModeIsRemembered) {
    TOrvanelfmMain main(Services, {});
    TSpectForm spect(main, Services, &Source);
    // Mode 1 needs the engine, which is off here. Showing the window moves the 1 to SavedSpectMode
    // and draws in mode 3 instead.
    SpectMode = 1;
    main.ui->Spectrum1->trigger();
    EXPECT_TRUE(spect.isVisible());
    EXPECT_TRUE(main.ui->SpeedButton18->isChecked());
    EXPECT_EQ(SpectMode, 3);
    EXPECT_EQ(SavedSpectMode, 1);
    EXPECT_EQ(spect.windowTitle(), "Midi Channels");
    spect.FormClick(); // no cycling without the engine
    EXPECT_EQ(SpectMode, 3);
    main.ui->SpeedButton18->click(); // released: the window closes
    EXPECT_FALSE(spect.isVisible());
    EXPECT_FALSE(spect.OpenAtExit);

    // With the engine on, the next show takes mode 1 back from SavedSpectMode, and the title gains
    // the hint about clicking.
    UseBassMidi = 1;
    spect.ShowFromMain();
    EXPECT_EQ(SpectMode, 1);
    EXPECT_EQ(spect.windowTitle(), "Bass Logarithmic FFT (click to toggle mode)");
    // The walk starts from mode 1, so the clicks lead to 2 and 3, wrap to 0 and end at 1 again.
    const std::pair<int, const char*> cycle[] = {
        {2, "Bass Waveform"}, {3, "Midi Channels"}, {0, "Bass Normal FFT"}, {1, "Bass Logarithmic FFT"}};
    for (auto [mode, name] : cycle) {
        spect.FormClick();
        EXPECT_EQ(SpectMode, mode);
        EXPECT_EQ(spect.windowTitle(), QString(name) + " (click to toggle mode)");
    }
    {
        // While this flag is set a click must not cycle: the mode stays 1, where it would
        // otherwise become 2.
        TScopedValue<std::atomic<bool>> router(RouterVSTiLoaded, true);
        spect.FormClick();
        EXPECT_EQ(SpectMode, 1);
    }
    spect.close();
    EXPECT_EQ(SavedSpectMode, 1);
}

TEST_F(SpectForm, MenuItemsFollowTheModeAndTheFrameRate) {
    TOrvanelfmMain main(Services, {});
    TSpectForm spect(main, Services, &Source);
    EXPECT_TRUE(spect.M60FPS->isChecked());
    UseBassMidi = 1;
    // Set before the show, which takes its mode from here when the engine is on. Mode 0 has no
    // channel bars, so the two items about channels must be off.
    SavedSpectMode = 0;
    spect.show();
    spect.PopupMenu1Popup();
    EXPECT_FALSE(spect.ChannelNumbers1->isEnabled());
    EXPECT_FALSE(spect.ProgramNames1->isEnabled());
    // Changing the mode does not touch the menu by itself; the items are brought up to date when
    // the popup handler runs, hence the second call.
    SpectMode = 3;
    spect.PopupMenu1Popup();
    EXPECT_TRUE(spect.ChannelNumbers1->isEnabled());

    const uint32_t before = spect.TimerId();
    ASSERT_NE(before, 0u);
    spect.M30FPS->trigger();
    EXPECT_EQ(spect.FrameDelay(), 32);
    EXPECT_TRUE(spect.M30FPS->isChecked());
    EXPECT_NE(spect.TimerId(), 0u);
    EXPECT_NE(spect.TimerId(), before); // the running timer was replaced
    // The frame delay is saved by the main window's settings, in milliseconds, and not by the
    // channel view's own save.
    ASSERT_TRUE(main.SaveSettings());
    EXPECT_EQ(ReadValue(Services.RegistryStore(), "FPS div"), 32);
}

TEST_F(SpectForm, HideAndCloseReleaseOnceAndFramesReachTheWindow) {
    // Declared first so that it is destroyed last, after the window has given up its timer. Time
    // moves only through Advance, which makes the frame counts exact.
    TVirtualMMTimerScope clock;
    TOrvanelfmMain main(Services, {});
    TSpectForm spect(main, Services, &Source);
    spect.show();
    ASSERT_TRUE(spect.HasSurface());
    EXPECT_EQ(clock.Timer().ActiveTimers(), 1);
    clock.Timer().Advance(16);
    EXPECT_EQ(spect.FramesShown, 1u);
    const QImage frame = spect.ShownFrame();
    // A full bar over the channel numbers: its top row is 114 + 12 rows up, level 120.
    EXPECT_EQ(frame.pixel(6, 127 - 126) & 0xFFFFFF, TSpectDrawing::RampColor(120) & 0xFFFFFF);
    // The bar ends at row 127 - 126 = 1, so row 0 above it must still be black. The mask leaves
    // the alpha byte out of the comparison.
    EXPECT_EQ(frame.pixel(6, 0) & 0xFFFFFF, 0u);

    // Suspending leaves the window shown, yet a full frame period passes without a new frame.
    SpectSuspended = true;
    clock.Timer().Advance(16);
    EXPECT_EQ(spect.FramesShown, 1u);
    SpectSuspended = false;

    spect.close(); // the close and then the hide: the surface goes once
    EXPECT_FALSE(spect.HasSurface());
    EXPECT_EQ(spect.TimerId(), 0u);
    EXPECT_EQ(clock.Timer().ActiveTimers(), 0);
    // A hide after the close finds nothing left to release, and 50 ms, about three frame periods,
    // must bring no further frame.
    spect.hide();
    clock.Timer().Advance(50);
    EXPECT_EQ(spect.FramesShown, 1u);

    spect.show();
    // Resizing a shown window must end with one active timer; two would mean that the old one was
    // left running.
    spect.SetMultiplier2(true); // a new surface of the new size, the timer again
    EXPECT_EQ(clock.Timer().ActiveTimers(), 1);
    clock.Timer().Advance(16);
    EXPECT_EQ(spect.ShownFrame().size(), QSize(720, 256));
}
