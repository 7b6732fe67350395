// The general view and the texts both VST windows show.
#include "VstWindowsFixture.h"

#include <cstring>

#include "controls/MyTrackBar.h"
#include "dialogs/DVstFxStore.h"
#include "ui_VSTForm.h"

namespace {

TEST(VstPluginViewTexts, ValueTextAndSliderPosition) {
    auto info = [](const char* display, const char* unit) {
        BASS_VST_PARAM_INFO i{};
        std::strcpy(i.display, display);
        std::strcpy(i.unit, unit);
        return i;
    };
    EXPECT_EQ(ParameterValueText(info("-3", "dB"), 0.1f), "-3 dB");
    EXPECT_EQ(ParameterValueText(info("", ""), 0.5f), "0.500");
    EXPECT_EQ(ParameterValueText(info("", "Hz"), 0.12345f), "0.123");
    struct {
        float Value;
        int Position;
    } positions[] = {{1.0f, 0}, {0.0f, 1000}, {0.5f, 500}, {0.1875f, 812}, {0.0625f, 938}, {0.12345f, 877}};
    for (auto p : positions) EXPECT_EQ(ParameterSliderPosition(p.Value), p.Position) << p.Value;
}

TEST_F(VstWindows, GeneralViewListsAndLookingChangesNothing) {
    VSTGeneralUI[0] = true;
    TfrmVST* w = OpenEffectWindow(0);
    w->ui->PluginEdit->setText(QString::fromStdString(FixtureEffect));
    w->Button2Click();
    const DWORD handle = DWORD(VSTHandles[0]);
    ASSERT_NE(handle, 0u);
    EXPECT_FALSE(w->ui->GroupBox1->isHidden());
    EXPECT_TRUE(w->ui->btnUi->isEnabled()); // the fixture has an editor
    ASSERT_EQ(w->ui->ListBox1->count(), 2);
    EXPECT_EQ(w->ui->ListBox1->item(0)->text(), "0. Level");
    EXPECT_EQ(w->ui->ListBox1->item(1)->text(), "1. Tone");
    ASSERT_EQ(w->ui->ListBox2->count(), 4);
    EXPECT_EQ(w->ui->ListBox2->item(3)->text(), "3. Program 3");
    EXPECT_EQ(w->ui->ListBox2->currentRow(), 0);
    EXPECT_EQ(w->ui->ListBox1->currentRow(), 0);
    EXPECT_EQ(w->ui->lblValue->text(), "0.00 dB");

    // A value off the slider's step stays as it is when it is looked at.
    BASS_VST_SetParam(handle, 1, 0.12345f);
    w->ui->ListBox1->setCurrentRow(1);
    EXPECT_EQ(w->ui->tbvalue->Position(), 877);
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(handle, 1), 0.12345f);
    EXPECT_EQ(w->ui->lblValue->text(), "0.12 dB");
    // The user's move writes.
    w->ui->tbvalue->OnChange(w->ui->tbvalue);
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(handle, 1), 0.123f);

    // A program chosen shows its values.
    w->ui->ListBox2->setCurrentRow(2);
    w->View.ListBox2Click();
    EXPECT_EQ(BASS_VST_GetProgram(handle), 2);
    EXPECT_EQ(w->ui->lblValue->text(), "0.62 dB");

    // Saved, changed and loaded back through the window's buttons.
    TempFolder dir;
    ChooseFile = [&](QWidget*, const TFileDialogRequest&) { return dir.File("state.bin"); };
    w->SaveBtnClick();
    EXPECT_EQ(VSTPluginSaveFiles[0], dir.File("state.bin"));
    BASS_VST_SetParam(handle, 1, 0.9f);
    w->LoadBtnClick();
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(handle, 1), 0.625f);
    EXPECT_EQ(w->ui->lblValue->text(), "0.62 dB");
    ChooseFile = nullptr;
    EXPECT_TRUE(Services.Warnings.empty());
}

TEST_F(VstWindows, UiSwitchWithoutAnEditorSizeKeepsTheGeneralView) {
    VSTGeneralUI[1] = true;
    TfrmVST* w = OpenEffectWindow(1);
    w->ui->PluginEdit->setText(QString::fromStdString(FixtureEffect));
    w->Button2Click();
    // Offscreen there is no X11 window to open the editor in, so the library reports no size.
    w->View.btnUiClick();
    EXPECT_FALSE(VSTGeneralUI[1]);
    EXPECT_FALSE(w->ui->GroupBox1->isHidden());
    w->View.btnUiClick();
    EXPECT_TRUE(VSTGeneralUI[1]);
}

} // namespace
