// The main window's side of the device settings and instrument definitions windows.
#include <gtest/gtest.h>

#include <QAction>

#include "dialogs/InstForm.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/player/FormTest.h"

TEST_F(TFormTest, TheInputOpenBeforeIsClosedWhateverInputPortNamesNow) {
    auto inputs = std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys 1", "Keys 2"});
    SetMidiInBackend(inputs);
    {
        TOrvanelfmMain form(Services, {});
        form.Min1.SetDeviceOpen(0, true);
        form.Settings.InputPort = 1; // the dialog's OK chose another port
        form.CloseMidiInputs();
        EXPECT_EQ(inputs->OpenNow(0), 0);
        EXPECT_FALSE(form.Min1.DeviceOpen(0));
    }
    SetMidiInBackend(nullptr);
}

TEST_F(TFormTest, TheInstrumentWindowIsMadeAtStartAndItsCommandEnabled) {
    TOrvanelfmMain form(Services, {});
    ASSERT_NE(frmInst, nullptr);
    EXPECT_EQ(frmInst, form.InstWindow.get());
    EXPECT_TRUE(form.ui->mnuPresetnamesSettings1->isEnabled());
    EXPECT_EQ(form.InstWindow->Label1->text(), " Problem reading Instrument folder ! "); // none beside it
}
