// The instrument window on the real libbass_vst.so with the fixture instrument.
#include "VstWindowsFixture.h"

#include "ui_VSTiForm.h"

namespace {

// Drives the instrument window through its button, timer and key handlers and checks the VSTi
// globals, the counters in Host and the warnings in Services. The loading tests put a path in
// PluginEdit and call btnPlayClick, whose effect depends on the state: with nothing loaded it
// loads, afterwards it switches the bypass on and off. The loaded instrument outlives its window
// and shows up again in the next one, while Stop frees it and puts a synthesizer stream back into
// BassStream.
TEST_F(VstWindows, InstrumentWindowClosesItselfWithoutTheEngineOrTheLibrary) {
    UseBassMidi = 0;
    CreateVSTiWindow();
    EXPECT_EQ(frmVSTi, nullptr);
    UseBassMidi = 1;
    // A library that cannot be bound: the window names it and goes, Play reaches nothing.
    UnloadBassVstLibrary();
    // Points the search for libbass_vst.so at a folder that does not exist, so the library just
    // unloaded cannot simply be bound again.
    Services.Folder = "/nowhere/";
    CreateVSTiWindow();
    EXPECT_EQ(frmVSTi, nullptr);
    DeleteLater();
    EXPECT_EQ(Services.Warnings,
              (std::vector<std::string>{"VST Plugin cannot be used!\r\nBass is not initialized.",
                                        "libbass_vst.so cannot be loaded!"}));
    // Shift+I on the main window finds no window and calls nothing.
    VstWindowKey(-1);
    EXPECT_EQ(frmVSTi, nullptr);
    // One warning more than the two above: this attempt to open the window fails for the missing
    // library as well.
    EXPECT_EQ(Services.Warnings.size(), 3u);
    // Bound again for TearDown, which returns early while BassVstLibHandle is empty and would then
    // leave the BASS device open for the next test.
    ASSERT_TRUE(LoadBassVstLibrary(LibFolder + "libbass_vst.so"));
}

TEST_F(VstWindows, PlayLoadsThenTogglesBypassAndStopBringsTheSynthesizerBack) {
    TfrmVSTi* w = OpenInstrumentWindow();
    ASSERT_NE(w, nullptr);
    w->ui->PluginEdit->setText("");
    w->btnPlayClick();
    EXPECT_EQ(Services.Warnings.back(), "VSTi Plugin cannot be found!\r\nMake sure the path/file is valid.");
    EXPECT_EQ(VSTiInfo.channelHandle, 0u);

    w->ui->PluginEdit->setText(QString::fromStdString(FixtureSynth));
    w->btnPlayClick();
    ASSERT_NE(VSTiInfo.channelHandle, 0u);
    EXPECT_TRUE(VSTiActive);
    EXPECT_EQ(w->Caption(), "Fixture Product");
    EXPECT_EQ(w->ui->btnPlay->toolTip(), "Pause");
    EXPECT_TRUE(w->ui->SaveBtn->isEnabled());
    EXPECT_FALSE(w->ui->PluginEdit->isEnabled());
    // These two counts are the base of the running totals in the table below.
    EXPECT_EQ(Host.CustomNames, 1);
    EXPECT_EQ(Host.Resets, 1);
    // No editor: the general view.
    EXPECT_FALSE(w->ui->GroupBox1->isHidden());
    EXPECT_FALSE(w->ui->btnUi->isEnabled());

    // Resets and NotesOff are totals since the test began, not counts per click. The load left one
    // reset; bypassing adds nothing (1, 0), resuming adds one reset and one notes-off (2, 1), and
    // bypassing again keeps (2, 1).
    struct Step {
        bool Bypassed;
        const char* Face;
        int Resets, NotesOff;
    } steps[] = {{true, "Play", 1, 0}, {false, "Pause", 2, 1}, {true, "Play", 2, 1}};
    for (const Step& s : steps) {
        w->btnPlayClick();
        // While an instrument is loaded, BassStream is its channel, so the bypass is asked of that
        // handle.
        EXPECT_EQ(BASS_VST_GetBypass(BassStream) != 0, s.Bypassed);
        EXPECT_EQ(w->ui->btnPlay->toolTip().toStdString(), s.Face);
        EXPECT_EQ(Host.Resets, s.Resets);
        EXPECT_EQ(Host.NotesOff, s.NotesOff);
    }

    w->btnStopClick();
    EXPECT_FALSE(VSTiActive);
    EXPECT_EQ(VSTiInfo.channelHandle, 0u);
    EXPECT_NE(BassStream, 0u);
    // Only a BASSMIDI stream accepts this event, so success shows that BassStream is no longer the
    // instrument's channel.
    EXPECT_TRUE(BASS_MIDI_StreamEvent(BassStream, 0, MIDI_EVENT_PROGRAM, 0)); // the synthesizer
    EXPECT_EQ(Host.SoundFontNames, 1);
    // The bypass steps ended at 2, so Stop adds exactly one reset.
    EXPECT_EQ(Host.Resets, 3);
    EXPECT_EQ(w->Caption(), "VST Instrument");
    EXPECT_EQ(Services.Instrument1, "VST Instrument");
    EXPECT_TRUE(w->ui->PluginEdit->isEnabled());
    // The fixture's module went with its instance: the wait ends at the next tick.
    EXPECT_EQ(w->ui->Label1->text(), "Unload pending...");
    EXPECT_FALSE(Mapped(FixtureSynth));
    w->VstUnloadTimerTimer();
    EXPECT_EQ(w->ui->Label1->text(), "VSTi Plugin");
    EXPECT_FALSE(w->VstUnloadTimer.isActive());
}

TEST_F(VstWindows, UnloadWaitEndsAfter200TicksWhileTheModuleStaysMapped) {
    TfrmVSTi* w = OpenInstrumentWindow();
    w->ui->PluginEdit->setText(QString::fromStdString(FixtureSynth));
    w->btnPlayClick();
    // A second reference to the module keeps it mapped after Stop has freed the instance. Without
    // it the first tick would end the wait, as in the test before.
    void* keep = ::dlopen(FixtureSynth.c_str(), RTLD_NOW);
    w->btnStopClick();
    // The handler is called directly, so ticks are counted and no time has to pass: 199 leave the
    // pending text and the 200th restores the label.
    for (int i = 0; i < 199; ++i) w->VstUnloadTimerTimer();
    EXPECT_EQ(w->ui->Label1->text(), "Unload pending...");
    w->VstUnloadTimerTimer();
    EXPECT_EQ(w->ui->Label1->text(), "VSTi Plugin");
    ::dlclose(keep);
}

TEST_F(VstWindows, FailedInstrumentLoadOnlyResets) {
    TempFolder dir;
    // The file exists, so Play gets past the check for a missing path and fails in the load
    // itself. The temporary stream closes at the end of this statement, so the text is on disk by
    // then.
    std::ofstream(dir.File("not-a-plugin.so")) << "text";
    TfrmVSTi* w = OpenInstrumentWindow();
    w->ui->PluginEdit->setText(QString::fromStdString(dir.File("not-a-plugin.so")));
    w->btnPlayClick();
    EXPECT_FALSE(VSTiActive);
    EXPECT_EQ(VSTiInfo.channelHandle, 0u);
    EXPECT_EQ(Host.CustomNames, 0);
    EXPECT_EQ(Host.Resets, 1);
    EXPECT_TRUE(w->ui->PluginEdit->isEnabled());
    ASSERT_FALSE(Services.Warnings.empty());
    EXPECT_NE(Services.Warnings.back().find("VSTi Plugin cannot be loaded!"), std::string::npos);
}

TEST_F(VstWindows, ReopenedWindowShowsTheLoadedInstrumentAndItsBypass) {
    TfrmVSTi* w = OpenInstrumentWindow();
    w->ui->PluginEdit->setText(QString::fromStdString(FixtureSynth));
    w->btnPlayClick();
    w->btnPlayClick(); // bypassed
    w->close();
    // The closed window's deletion is still queued; delivering it here destroys the window before
    // the pointer is checked and a second window opens.
    DeleteLater();
    EXPECT_EQ(frmVSTi, nullptr);
    EXPECT_EQ(VSTInstrument, FixtureSynth);
    w = OpenInstrumentWindow();
    ASSERT_NE(w, nullptr);
    // The tip names what the next click does, so "Play" here means bypassed: the new window found
    // the state the instrument had kept.
    EXPECT_EQ(w->ui->btnPlay->toolTip(), "Play");
    EXPECT_EQ(w->Caption(), "Fixture Product");
    EXPECT_FALSE(w->ui->GroupBox1->isHidden());
    EXPECT_EQ(w->ui->ListBox1->count(), 2);
}

TEST_F(VstWindows, KeyTable) {
    TfrmVSTi* w = OpenInstrumentWindow();
    Key(w, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier); // the Ctrl+Alt row takes it
    EXPECT_EQ(Host.Minimized, 0);
    Key(w, Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
    Key(w, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    Key(w, Qt::Key_M, Qt::ControlModifier);
    Key(w, Qt::Key_D, Qt::ControlModifier);
    Key(w, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(Host.Terminated, 0);
    // Host.Esc is what EscToQuit() returns. The Escape before this line came while it was false
    // and ended nothing.
    Host.Esc = true;
    Key(w, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(Host.Presets, std::vector<int>{3});
    EXPECT_EQ(Host.PresetDialogs, 1);
    // Only the plain Ctrl+M counts; had Ctrl+Alt+M been taken as well, this would be 2.
    EXPECT_EQ(Host.Minimized, 1);
    EXPECT_EQ(Host.Debuggers, 1);
    EXPECT_EQ(Host.Terminated, 1);

    // Shift+I with a valid path and nothing loaded loads it; loaded, it only shows the window.
    w->ui->PluginEdit->setText(QString::fromStdString(FixtureSynth));
    Key(w, Qt::Key_I, Qt::ShiftModifier);
    EXPECT_NE(VSTiInfo.channelHandle, 0u);
    Key(w, Qt::Key_I, Qt::ShiftModifier);
    // A second press that ran Play again would have bypassed the instrument and turned the tip to
    // "Play".
    EXPECT_EQ(w->ui->btnPlay->toolTip(), "Pause");
    EXPECT_EQ(Host.InstrumentClicks, 2);
    // Shift+2 (its sign on a US layout) opens slot 2's window, which has no plug-in to load.
    Key(w, Qt::Key_At, Qt::ShiftModifier);
    // Slots count from 0, so the key for 2 fills frmVST[1].
    ASSERT_NE(frmVST[1], nullptr);
    EXPECT_EQ(VSTInfo[1].dspHandle, 0u);
}

} // namespace
