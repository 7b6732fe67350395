// The sound-engine set-up on the built sound libraries, the no-sound device, TimGM6mb and the VST
// fixture plug-ins, with a stand-in main form that records what the set-up asks of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "PlaybackFixture.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/cmpMidiOutput.h"
#include "playback/cmpTrackOutputs.h"
#include "playback/unitBassOutput.h"
#include "playback/unitWindowServices.h"
#include "tests/EngineGlobals.h"
#include "tests/InstalledFiles.h"
#include "tests/RiffBytes.h"
#include "tests/StandInMainForm.h"
#include "tests/TempFolder.h"

namespace {

const std::string LibFolder = ORVANEL_BIN_DIR;
const std::string FixtureFolder = VST_FIXTURE_DIR;
const std::string FixtureSynth = FixtureFolder + "/vst_fixture_synth.so";
const std::string FixtureEffect = FixtureFolder + "/vst_fixture_effect.so";

// What the recording DSP has seen, for the test that waits for sound.
std::mutex DspLock;
// Signalled after each block. DspLock guards the two values below, because the engine may call the
// DSP on its own mixing thread while a test waits.
std::condition_variable DspSeen;
int DspCalls = 0;
bool DspHeardSound = false;

// Each block is classed by its channel's sample type, since a stream may carry floats or 16-bit
// integers; length is in bytes, hence the division by 4 or 2. The finding sticks: after one loud
// block DspHeardSound stays true until the fixture's SetUp clears it.
void RecordDsp(HDSP, DWORD channel, void* buffer, DWORD length, void*) {
    // Sound is anything above -60 dB; an idle synthesizer leaves a little noise.
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(channel, &info);
    bool sound = false;
    if (info.flags & BASS_SAMPLE_FLOAT) {
        const auto* f = static_cast<const float*>(buffer);
        sound = std::any_of(f, f + length / 4, [](float x) { return std::fabs(x) > 0.001f; });
    } else {
        const auto* i = static_cast<const int16_t*>(buffer);
        // 32 of 32768 is 0.00098, the same limit as 0.001 for floats. The sample is widened to int
        // first, so -32768 has a valid absolute value.
        sound = std::any_of(i, i + length / 2, [](int16_t x) { return std::abs(x) > 32; });
    }
    // Taken after the scan, so a waiting test holds up the mixing for no longer than the two
    // updates.
    std::lock_guard lock(DspLock);
    ++DspCalls;
    DspHeardSound = DspHeardSound || sound;
    DspSeen.notify_all();
}

// One body serves both kinds of window. The override keyword demands that Base declares each of
// these methods as virtual, so TVSTiBase and TEffectBase below declare further ones to satisfy it.
// The methods store sizes and captions or count calls for the tests to read back.
template <class Base> struct TStandInWindowOf : Base {
    intptr_t Panel2Window() override { return 0; } // offscreen: no X11 window
    void RecreatePanel2() override { ++Recreated; }
    int Panel2Width() override { return PanelWidth; }
    int Panel2Height() override { return PanelHeight; }
    void SetPanel2Size(int w, int h) override { PanelWidth = w, PanelHeight = h; }
    int Panel1Height() override { return 30; }
    int Bevel3Height() override { return 2; }
    void SetClientSize(int w, int h) override { ClientWidth = w, ClientHeight = h; }
    void ShowEditorPanel() override { ++EditorShown; }
    void ShowGeneralUI() override {
        ++GeneralUIs;
        // The call is counted before it throws, so a failed attempt shows in GeneralUIs too.
        if (FailGeneralUI) throw Exception("general view failed");
    }
    std::string Caption() override { return WindowCaption; }
    void SetCaption(const std::string& c) override { WindowCaption = c; }
    void Show() override {}
    // LoadedShown stays 0 until this is called, then tells an instrument without an editor (1)
    // from one with an editor (2).
    void ShowInstrumentLoaded(bool hasEditor) override { LoadedShown = hasEditor ? 2 : 1; }
    void ListBox1Click() override {}
    std::string PluginEdit() override { return ""; }
    void KeepPlace() override {}
    void btnPlayClick() override {}
    void Button2Click() override {}

    int PanelWidth = 0, PanelHeight = 0, ClientWidth = 0, ClientHeight = 0;
    int Recreated = 0, EditorShown = 0, GeneralUIs = 0, LoadedShown = 0;
    bool FailGeneralUI = false;
    std::string WindowCaption = "VST Instrument";
};
struct TVSTiBase : TVSTiWindow {
    virtual void Button2Click() = 0;
};
using TStandInWindow = TStandInWindowOf<TVSTiBase>;
struct TEffectBase : TVSTWindow {
    virtual std::string Caption() = 0;
    virtual void SetCaption(const std::string&) = 0;
    virtual void ShowInstrumentLoaded(bool) = 0;
    virtual void btnPlayClick() = 0;
};
using TStandInEffectWindow = TStandInWindowOf<TEffectBase>;

// The engine settings too, as a fresh start reads them.
void ResetEngineSettings() {
    // These are globals that outlive a test, so the fixture calls this both before and after each
    // one. A setting that a test changes needs a line here or in ResetEngineGlobals, or its value
    // reaches the next test.
    OutputMode = 0x40000;
    Latency = 60;
    OutputFreq = 44100;
    MaxPolyphony = 256;
    HwMix = true;
    Use32bitFloat = true;
    UseSincInt = NoteOff1 = MemMap = Preload = false;
    BassMidiAsyncMode = true;
    CapturePort = 0;
    CaptureDevice = {};
    DsRecFreq = 44100;
    DsRecBps = 16;
    ReverbType = ChorusType = 0;
    ReverbLev = ChorusLev = 64;
    ReverbLevelTouched = ChorusLevelTouched = false;
    BassFonts = {};
    ReloadSoundFonts = true;
    FloatOutputOK = true;
    BassUpdatePeriod = 5;
    CaptureStream.reset();
    ResetEngineGlobals();
    UseBankLSB = false;
    UseSysExVol = false;
    Use1CPU = false;
    Use1CPUEnabled = true;
}

// Runs the set-up on the real libraries with the no-sound device, while the loopback device takes
// the MIDI output and Host takes the main form's place. Tests fill the engine's globals, call
// InitBassOutput and then look at the globals, at what Host recorded and at the library itself.
class SoundEngineSetup : public ::testing::Test {
protected:
    // The settings are reset before anything opens, so nothing starts on values from an earlier
    // test. A failed ASSERT leaves SetUp at once and the test body is skipped, but TearDown still
    // runs.
    void SetUp() override {
        ResetEngineSettings();
        Host.Dsp = RecordDsp;
        ASSERT_TRUE(LoadBassLibrary(LibFolder + "/libbass.so"));
        ASSERT_TRUE(LoadBassMidiLibrary(LibFolder + "/libbassmidi.so"));
        ASSERT_TRUE(LoadBassVstLibrary(LibFolder + "/libbass_vst.so"));
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
        SetMidiOutBackend(Loop);
        UseBassMidi = 1;
        Host.Port.SetPortId(0);
        Host.Port.SetActive(true);
        MainFormServices = &Host;
        {
            std::lock_guard lock(DspLock);
            DspCalls = 0;
            DspHeardSound = false;
        }
    }
    // The order follows who uses what: plug-ins leave their channels first, then the instrument's
    // channel and the device with its streams go, and the fonts those streams played from come
    // after. The settings are reset last because that wipes BassFonts, whose handles are still
    // needed here. MainFormServices points into this object and must not outlive it.
    void TearDown() override {
        // Reached without the library when its load failed in SetUp; the calls below would then
        // have nothing to go to.
        if (!BassLibHandle) return;
        for (uint64_t handle : VSTHandles)
            if (handle) BASS_VST_ChannelRemoveDSP(0, DWORD(handle));
        if (VSTiInfo.channelHandle) BASS_VST_ChannelFree(BassStream);
        BASS_Free();
        for (auto& entry : BassFonts)
            if (entry.font) BASS_MIDI_FontFree(entry.font);
        BASS_VST_CleanUpPlugins();
        Host.Port.SetActive(false);
        MainFormServices = nullptr;
        ResetEngineSettings();
    }

    // s counts from 0, while the messages to the user count slots from 1.
    void Slot(int s, const std::string& file, int volume = 100, int bank = 0) {
        SoundFontSlots[s] = {file, int16_t(bank), uint8_t(volume), 1};
    }
    // The library refuses a MIDI event for a handle that is not a live MIDI stream, which makes
    // the call a test of the handle. It has a side effect: channel 0 of a live stream is set to
    // program 0.
    bool IsMidiStream(DWORD stream) {
        return BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_PROGRAM, 0) != FALSE;
    }
    // Waits for three more blocks than were seen at the call, so blocks from an earlier stream do
    // not count. The wait releases DspLock, without which RecordDsp could not add to the count.
    // After five seconds without them the answer is false.
    bool Playing() {
        std::unique_lock lock(DspLock);
        int before = DspCalls;
        return DspSeen.wait_for(lock, std::chrono::seconds(5), [&] { return DspCalls > before + 2; });
    }

    std::shared_ptr<TLoopbackMidiOut> Loop =
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Loop"});
    TStandInMainForm Host;
};

// ---- The sound device --------------------------------------------------------------------------------

TEST_F(SoundEngineSetup, TheDeviceOpensAsWantedElseTheFallbackElseTheNoSoundDevice) {
    // 99 and 98 are used as devices that cannot be opened, so every row ends on device 0, by a
    // different way. In {99, 98, 0} both choices fail and the no-sound device is what remains.
    struct Case {
        int Wanted, Fallback, Opened;
    } cases[] = {
        {0, 99, 0},  // as wanted
        {99, 0, 0},  // the fallback
        {99, 98, 0}, // neither: no sound
        {-1, 99, 0}, // none wanted
        {99, 99, 0}, // a device that failed is not the fallback
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Wanted) + ", " + std::to_string(c.Fallback));
        // The device must be free before it can be opened again. Both options are then set to the
        // opposite of the values checked below, so the checks pass only if OpenSoundDevice sets
        // them itself.
        BASS_Free();
        BASS_SetConfig(BASS_CONFIG_TRUEPLAYPOS, 1);
        BASS_SetConfig(BASS_CONFIG_DEV_DEFAULT, 0);
        const TSoundDevice opened = OpenSoundDevice(c.Wanted, c.Fallback);
        EXPECT_EQ(opened.Device, c.Opened);
        EXPECT_NE(opened.Info.freq, 0u);
        // The engine's options go before the device opens.
        EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_TRUEPLAYPOS), 0u);
        EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_DEV_DEFAULT), 1u);
    }
}

// ---- Fonts -------------------------------------------------------------------------------------------

TEST_F(SoundEngineSetup, SlotFontsFillTheListFromTheHighestSlotDown) {
    Slot(0, TimGM6mb, 100);
    Slot(3, TimGM6mb, 50);
    Slot(7, TimGM6mb, 30);
    BassMidiAsyncMode = false; // the program change below is applied at once
    InitBassOutput(true);
    ASSERT_NE(BassStream, 0u);
    // The three used slots take entries 1 to 3 with the highest slot first, so slot 0 lands in
    // entry 3. All three fonts come from one file, and the volumes 100, 50 and 30 percent are what
    // tells them apart.
    EXPECT_FLOAT_EQ(BASS_MIDI_FontGetVolume(BassFonts[3].font), 1.0f); // slot 0
    EXPECT_FLOAT_EQ(BASS_MIDI_FontGetVolume(BassFonts[2].font), 0.5f); // slot 3
    EXPECT_FLOAT_EQ(BASS_MIDI_FontGetVolume(BassFonts[1].font), 0.3f); // slot 7
    EXPECT_EQ(BassFonts[0].font, 0u);
    for (int e = 4; e <= 10; ++e) EXPECT_EQ(BassFonts[e].font, 0u) << e;
    EXPECT_EQ(BassFonts[1].spreset, -1);
    EXPECT_EQ(Host.PatchLists, 1);

    // The stream took the default list, whose first entry (slot 7) answers first.
    BASS_MIDI_StreamEvent(BassStream, 0, MIDI_EVENT_PROGRAM, 0);
    BASS_MIDI_FONT font{};
    // Asks which font supplies the preset now chosen on channel 0. That is why the program change
    // had to take effect at once.
    ASSERT_TRUE(BASS_MIDI_StreamGetPreset(BassStream, 0, &font));
    EXPECT_EQ(font.font, BassFonts[1].font);
    EXPECT_TRUE(Host.Warnings.empty());
}

TEST_F(SoundEngineSetup, ASlotThatDoesNotOpenIsLeftOutWithALineInTheLog) {
    Slot(0, TimGM6mb, 100);
    Slot(3, "/no/such/font.sf2", 50);
    Slot(7, TimGM6mb, 30);
    testing::internal::CaptureStderr();
    InitBassOutput(true);
    std::string log = testing::internal::GetCapturedStderr();
    // Filling starts at entry 3, the number of slots in use, and goes down. The slot that fails
    // leaves no hole: slot 7 moves up to entry 2, and entry 1 is the one left empty.
    EXPECT_FLOAT_EQ(BASS_MIDI_FontGetVolume(BassFonts[3].font), 1.0f);
    EXPECT_FLOAT_EQ(BASS_MIDI_FontGetVolume(BassFonts[2].font), 0.3f);
    EXPECT_EQ(BassFonts[1].font, 0u);
    // The log counts slots from 1, so index 3 appears as slot 4.
    EXPECT_NE(log.find("SoundFont slot 4 \"/no/such/font.sf2\" cannot be opened"), std::string::npos) << log;
    EXPECT_TRUE(Host.Warnings.empty());
}

TEST_F(SoundEngineSetup, TenSlotsOfWhichNoneOpensLeaveTheListEmpty) {
    for (int s = 0; s < 10; ++s) Slot(s, "/no/such/font" + std::to_string(s) + ".sfz");
    testing::internal::CaptureStderr();
    InitBassOutput(true);
    // The text is dropped, but the call is needed to end the capture and give stderr back.
    testing::internal::GetCapturedStderr();
    for (const auto& entry : BassFonts) EXPECT_EQ(entry.font, 0u);
    EXPECT_NE(BassStream, 0u); // a synthesizer without fonts is still an output
}

TEST_F(SoundEngineSetup, RelativeFontAndPluginPathsResolveInTheProgramFolderOnly) {
    Host.Folder = "/usr/share/sounds/sf2/";
    Slot(0, "TimGM6mb.sf2");
    TempFolder elsewhere;
    // Puts the current folder back even when an ASSERT leaves the test early. It is declared after
    // elsewhere and so destroyed before it, which takes the process out of the temporary folder
    // before that object goes.
    struct TCurrentFolder {
        std::filesystem::path Saved = std::filesystem::current_path();
        ~TCurrentFolder() { std::filesystem::current_path(Saved); }
    } restore;
    std::filesystem::current_path(elsewhere.Path);
    std::filesystem::copy_file(FixtureEffect, elsewhere.File("copy.so"));
    InitBassOutput(true);
    EXPECT_NE(BassFonts[1].font, 0u);

    // A plug-in of the same relative name in the current folder is not the one taken.
    Host.Folder = FixtureFolder + "/";
    VSTPlugins[0] = "vst_fixture_effect.so";
    // A handle other than 0 marks the slot as one to attach again; its value is made up here. The
    // set-up puts the handle it gets into VSTHandles.
    VSTInfo[0].dspHandle = 1; // the slot holds an effect
    // Host.Folder now names the plug-in folder, so the relative font path is not to be looked up
    // again.
    ReloadSoundFonts = false;
    InitBassOutput(true);
    EXPECT_NE(VSTHandles[0], 0u);
    // The file exists, but not in Host.Folder. A handle here would mean that the current folder
    // had been searched. Index 1 is reported as Plugin2.
    VSTPlugins[1] = "copy.so"; // only in the current folder
    VSTInfo[1].dspHandle = 1;
    InitBassOutput(true);
    EXPECT_EQ(VSTHandles[1], 0u);
    EXPECT_EQ(Host.Warnings, std::vector<std::string>{"VST Plugin2 cannot be reloaded!"});
}

TEST_F(SoundEngineSetup, OldFontsAreFreedOnlyAfterTheOldStream) {
    Slot(0, TimGM6mb);
    InitBassOutput(true);
    HSOUNDFONT old = BassFonts[1].font;
    ASSERT_NE(old, 0u);
    bool aliveWhileOldStreamStops = false;
    // The 20 ms pause serves as the moment when the old stream is being stopped. The library
    // answers a negative volume for a font that has been freed, so the volume tells whether the
    // old font is still alive.
    Host.OnPause = [&](uint32_t ms) {
        if (ms == 20) aliveWhileOldStreamStops = BASS_MIDI_FontGetVolume(old) >= 0;
    };
    InitBassOutput(true);
    EXPECT_TRUE(aliveWhileOldStreamStops);
    EXPECT_LT(BASS_MIDI_FontGetVolume(old), 0.0f); // dead now
    EXPECT_NE(BassFonts[1].font, old);
    EXPECT_GE(BASS_MIDI_FontGetVolume(BassFonts[1].font), 0.0f);
}

TEST(SlotFontMapping, MappingFieldsBySlotFileAndBank) {
    // In the mapping -1 stands for all presets or banks. An SFZ file holds a single preset, so its
    // slot's number picks the preset it appears as: 5 gives preset 5 in bank 0, while 128 gives
    // preset 0 in the drum bank. Other fonts are mapped whole, with the number as bank, or as bank
    // LSB when that is asked for: 3 becomes dbank 3 or dbanklsb 3. "Kit.SFZ" shows that case is
    // ignored, and "sfz.sf2" that the extension decides.
    struct Case {
        const char* file;
        int16_t bank;
        bool lsb;
        int spreset, sbank, dpreset, dbank, dbanklsb;
    } cases[] = {
        {.file = "Kit.SFZ",
         .bank = 128,
         .lsb = false,
         .spreset = 0,
         .sbank = 0,
         .dpreset = 0,
         .dbank = 128,
         .dbanklsb = 0},
        {.file = "Kit.sfz",
         .bank = 5,
         .lsb = false,
         .spreset = 0,
         .sbank = 0,
         .dpreset = 5,
         .dbank = 0,
         .dbanklsb = 0},
        {.file = "a.sf2",
         .bank = 3,
         .lsb = false,
         .spreset = -1,
         .sbank = -1,
         .dpreset = -1,
         .dbank = 3,
         .dbanklsb = 0},
        {.file = "a.sf2",
         .bank = 3,
         .lsb = true,
         .spreset = -1,
         .sbank = -1,
         .dpreset = -1,
         .dbank = 0,
         .dbanklsb = 3},
        {.file = "sfz.sf2",
         .bank = 128,
         .lsb = false,
         .spreset = -1,
         .sbank = -1,
         .dpreset = -1,
         .dbank = 128,
         .dbanklsb = 0},
    };
    for (const Case& c : cases) {
        BASS_MIDI_FONTEX m = SlotFontMapping(c.file, c.bank, c.lsb);
        EXPECT_EQ(m.spreset, c.spreset) << c.file;
        EXPECT_EQ(m.sbank, c.sbank) << c.file;
        EXPECT_EQ(m.dpreset, c.dpreset) << c.file;
        EXPECT_EQ(m.dbank, c.dbank) << c.file;
        EXPECT_EQ(m.dbanklsb, c.dbanklsb) << c.file;
    }
}

// ---- Streams, buffering and warnings ------------------------------------------------------------------

TEST_F(SoundEngineSetup, UpdatePeriodAndBufferingByLatencyAndMode) {
    // Rows two and four differ in the async flag alone: at 120 ms it gives blocks of 10 ms with
    // the flag and 5 ms without. Row three has the flag but just 60 ms, and gets 5. Mode 0 leaves
    // the stream unbuffered. The rows share BassUpdatePeriod, so row three also shows it going
    // back from 10 to 5.
    struct Case {
        uint8_t latency;
        int32_t mode;
        bool async;
        int32_t period;
        float buffering;
    } cases[] = {{.latency = 10, .mode = 0, .async = true, .period = 10, .buffering = 0.0f},
                 {.latency = 120, .mode = 0x40000, .async = true, .period = 10, .buffering = 120.0f},
                 {.latency = 60, .mode = 0x40000, .async = true, .period = 5, .buffering = 60.0f},
                 {.latency = 120, .mode = 0x40000, .async = false, .period = 5, .buffering = 120.0f}};
    for (const Case& c : cases) {
        Latency = c.latency;
        OutputMode = c.mode;
        BassMidiAsyncMode = c.async;
        InitBassOutput(true);
        EXPECT_EQ(BassUpdatePeriod, c.period) << int(c.latency);
        // Starts at a value no row expects, so a failed read cannot pass for the unbuffered row's
        // 0.
        float buffering = -1;
        EXPECT_TRUE(BASS_ChannelGetAttribute(BassStream, BASS_ATTRIB_BUFFER, &buffering));
        EXPECT_FLOAT_EQ(buffering, c.buffering) << int(c.latency);
        BASS_CHANNELINFO info{};
        ASSERT_TRUE(BASS_ChannelGetInfo(BassStream, &info));
        EXPECT_EQ((info.flags & BASS_MIDI_ASYNC) != 0, c.async);
    }
    // An instrument other than the router buffers in 10 ms blocks from 100 ms on.
    EXPECT_EQ(UpdatePeriodFor(100, 0x40000, true, false, false).BassUpdatePeriod, 10);
    EXPECT_EQ(UpdatePeriodFor(100, 0x40000, true, true, true).BassUpdatePeriod, 5);
    // The latency is 14 in both calls; the mode alone decides whether the period is to be set.
    EXPECT_FALSE(UpdatePeriodFor(14, 0, true, false, true).SetUpdatePeriod);
    EXPECT_TRUE(UpdatePeriodFor(14, 0x40000, true, false, true).SetUpdatePeriod);
}

TEST_F(SoundEngineSetup, TheSynthesizerSoundsWithEqualizersAndTheRecordingDsp) {
    InitBassOutput(true);
    // Kept because the second set-up below replaces BassStream, and the old handle is then checked
    // to be dead.
    DWORD stream = BassStream;
    ASSERT_TRUE(IsMidiStream(stream));
    EXPECT_NE(EqBassFx, 0u);
    EXPECT_NE(EqTrebleFx, 0u);
    EXPECT_NE(RecordDspHandle, 0u);
    EXPECT_TRUE(Playing());
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
    EXPECT_NE(info.flags & BASS_SAMPLE_FLOAT, 0u);
    EXPECT_TRUE(FloatOutputOK);
    EXPECT_EQ(Host.ToneHint, "Right Click -> Configure");
    EXPECT_EQ(Host.VolumeSetups, 1);
    EXPECT_EQ(Host.Refreshes, 1);
    // Bound to the first processor for the effect set-up only, then back.
    EXPECT_EQ(Host.Affinity, (std::vector<uint64_t>{1, 0xFF}));
    EXPECT_TRUE(Host.Warnings.empty());

    // Host's records carry on from the first set-up, so Affinity already holds two masks and any
    // further binding would show as a third.
    UseSysExVol = true;
    Host.Use1CPUCheck = true;
    InitBassOutput(true);
    EXPECT_EQ(Host.VolumeChanges, (std::vector<std::pair<TVolumeBar, int>>{{TVolumeBar::tbVolume, 8},
                                                                           {TVolumeBar::tbBalance, 8}}));
    EXPECT_EQ(Host.Affinity.size(), 2u); // the user's own choice binds it already
    EXPECT_FALSE(IsMidiStream(stream));  // the old stream is gone
}

TEST_F(SoundEngineSetup, AnInstrumentAtTheDeviceRateWhenTheOutputRateIsDefault) {
    // An OutputFreq of 1 means the default rate. The instrument then takes Host.Rate, and 32000 is
    // chosen to differ from the 44100 that the device was opened with, so the two sources cannot
    // be confused.
    OutputFreq = 1;
    Host.Rate = 32000;
    VSTiActive = true;
    VSTInstrument = FixtureSynth;
    InitBassOutput(true);
    ASSERT_TRUE(VSTiActive) << (Host.Warnings.empty() ? "" : Host.Warnings[0]);
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(BassStream, &info));
    EXPECT_EQ(info.freq, 32000u);
    EXPECT_EQ(VSTiInfo.channelHandle, BassStream.load());
    // The four characters are packed with the first in the highest byte, giving 0x46697874.
    EXPECT_EQ(VSTiInfo.uniqueID, (uint32_t('F') << 24) | (uint32_t('i') << 16) | (uint32_t('x') << 8) | 't');
    EXPECT_FALSE(RouterVSTiLoaded);
    EXPECT_TRUE(Playing());

    // The synthesizer passes 1 on, and the library takes the device's own rate.
    VSTiActive = false;
    InitBassOutput(true);
    ASSERT_TRUE(BASS_ChannelGetInfo(BassStream, &info));
    EXPECT_EQ(info.freq, 44100u);
}

TEST_F(SoundEngineSetup, TheInstrumentWindowShowsTheLoadedInstrument) {
    TStandInWindow window;
    frmVSTi = &window;
    Host.Version = "1.2";
    VSTiActive = true;
    VSTInstrument = FixtureSynth;
    InitBassOutput(true);
    ASSERT_TRUE(VSTiActive);
    // The caption joins the plug-in's product name with the version text from Host, and the main
    // form is given the same text.
    EXPECT_EQ(window.WindowCaption, "Fixture Product 1.2");
    EXPECT_EQ(Host.Instrument1, "Fixture Product 1.2");
    EXPECT_EQ(window.LoadedShown, 1); // no editor
    EXPECT_EQ(window.GeneralUIs, 1);

    // Taking the instrument out again goes through its window's editor panel.
    VSTiActive = false;
    InitBassOutput(true);
    EXPECT_EQ(window.Recreated, 1);
    EXPECT_EQ(VSTiInfo.channelHandle, 0u);
}

TEST_F(SoundEngineSetup, TheRouterInstrumentKeepsTheUsersOwnCpuChoice) {
    // Capture goes to a scripted backend, so no sound card of the machine is opened. CapturePort
    // is 0 after the reset, which picks the one device listed here.
    auto scripted = std::make_shared<TScriptedCapture>();
    scripted->Devices = {{"Default", false, {}}};
    SetCaptureBackend(scripted);
    Use1CPU = true; // whatever was saved before: the menu's state is what counts
    VSTiActive = true;
    VSTInstrument = VST_ROUTER;
    InitBassOutput(true);
    ASSERT_TRUE(RouterVSTiLoaded) << VSTiInfo.productName;
    EXPECT_EQ(Host.SpectMode, 3);
    EXPECT_EQ(Host.ChannelCaption, "Midi Channels");
    EXPECT_EQ(scripted->Running, 1); // the sound card records what the router's ports play
    EXPECT_EQ(Host.VolumeSetups, 2); // for the router, and again for the new stream
    // The two globals keep the user's own state, not ticked and enabled, while the form's item is
    // ticked and disabled as long as the router is loaded. The saved pair is what can be put back
    // later.
    EXPECT_FALSE(Use1CPU);
    EXPECT_TRUE(Use1CPUEnabled);
    EXPECT_TRUE(Host.Use1CPUCheck);
    EXPECT_FALSE(Host.Use1CPUItem);
    // Only 10 ms blocks for an instrument that renders sound itself.
    EXPECT_EQ(UpdatePeriodFor(120, 0x40000, true, RouterVSTiLoaded, true).BassUpdatePeriod, 5);

    // A second set-up with the router still loaded finds the item forced and keeps the saved state.
    InitBassOutput(true);
    EXPECT_TRUE(RouterVSTiLoaded);
    EXPECT_FALSE(Use1CPU);
    EXPECT_TRUE(Use1CPUEnabled);
    // The stream is dropped while the backend it came from is still in place; null then brings
    // back the default backend.
    CaptureStream.reset();
    SetCaptureBackend(nullptr);
}

TEST_F(SoundEngineSetup, AnInstrumentThatFailsItsSetUpLeavesAPlayingSynthesizer) {
    TStandInWindow window;
    // The exception comes out of a window call after the plug-in has loaded, so the set-up has to
    // take a working instrument down again and make a synthesizer stream in its place.
    window.FailGeneralUI = true;
    frmVSTi = &window;
    VSTiActive = true;
    VSTInstrument = FixtureSynth;
    InitBassOutput(true);
    EXPECT_EQ(Host.Warnings, std::vector<std::string>{"VSTi Plugin cannot be configured!"});
    EXPECT_FALSE(VSTiActive);
    EXPECT_FALSE(RouterVSTiLoaded);
    EXPECT_EQ(VSTiInfo.channelHandle, 0u);
    EXPECT_TRUE(IsMidiStream(BassStream));
    EXPECT_TRUE(Playing());
    // Whatever was bound when the exception came, the last mask asked for must be the full one, or
    // the process would stay on one processor.
    EXPECT_EQ(Host.Affinity.back(), 0xFFu);
    // The instrument's module is gone with its stream.
    void* module = dlopen(FixtureSynth.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    EXPECT_EQ(module, nullptr);
    if (module) dlclose(module);
}

TEST_F(SoundEngineSetup, WarningTextsAndWhenTheyShow) {
    const std::string notLoaded =
        "VSTi Plugin cannot be loaded!\r\nMake sure you selected a valid 64 bit VSTi "
        "plugin.\r\n\r\nOnly native 64-bit Linux VST 2 plug-ins (\".so\") can be loaded.";
    VSTiActive = true;
    VSTInstrument = "/no/such/instrument.so";
    InitBassOutput(true);
    EXPECT_EQ(Host.Warnings, std::vector<std::string>{notLoaded});
    EXPECT_FALSE(VSTiActive);
    EXPECT_TRUE(IsMidiStream(BassStream));

    Host.Warnings.clear();
    // The path is still the missing one, yet the warning is now about the output, so the device
    // decides before the file does. VSTiActive has to be set again because the failed set-up above
    // cleared it.
    Host.Device = 0;
    VSTiActive = true;
    InitBassOutput(true);
    EXPECT_EQ(Host.Warnings,
              std::vector<std::string>{"VSTi Plugin cannot be used!\r\nBass output is not active."});

    // An effect slot that cannot be attached again says so by its number, and the others go on.
    Host.Warnings.clear();
    // Slots 2 and 3 are both marked as in use, so the good one comes after the bad one and shows
    // that the loop goes on. Index 2 is reported as Plugin3.
    VSTPlugins[2] = "/no/such/effect.so";
    VSTInfo[2].dspHandle = 1;
    VSTPlugins[3] = FixtureEffect;
    VSTInfo[3].dspHandle = 1;
    InitBassOutput(true);
    EXPECT_EQ(Host.Warnings, std::vector<std::string>{"VST Plugin3 cannot be reloaded!"});
    EXPECT_NE(VSTHandles[3], 0u);
}

TEST_F(SoundEngineSetup, AStreamThatDoesNotPlayWarnsOnlyWithARealDevice) {
    BASS_Free(); // no device: no stream can be made, and playing handle 0 fails
    InitBassOutput(true);
    ASSERT_EQ(Host.Warnings.size(), 1u);
    const std::string prefix = "Error playing Bass channel. Error code: ";
    EXPECT_EQ(Host.Warnings[0].substr(0, prefix.size()), prefix);
    int code = std::stoi(Host.Warnings[0].substr(prefix.size()));
    // Either code fits: the stream handle is 0 and no device is initialized, and the test does not
    // depend on which of the two the library checks first.
    EXPECT_TRUE(code == BASS_ERROR_HANDLE || code == BASS_ERROR_INIT) << code;
    // An optional without a value means that Host was not asked to switch the timer at all, which
    // differs from being asked for false.
    EXPECT_FALSE(Host.ReplVUtimer.has_value());
    // With a real device chosen, a refused float stream unticks the float option.
    EXPECT_FALSE(Use32bitFloat);
    EXPECT_FALSE(FloatOutputOK);
    Host.Warnings.clear();
    // The library is still without a device, so playing fails again. With device 0 chosen that
    // failure gives no warning, and ReplVUtimer is turned on instead.
    Host.Device = 0;
    InitBassOutput(true);
    EXPECT_TRUE(Host.Warnings.empty());
    EXPECT_EQ(Host.ReplVUtimer, true);
}

// The synthesizer's side of the output ports, until the engine back end is there: raw bytes to
// the stream of the moment.
struct TRawSynthOutput : TEngineOutput {
    void OutputMidiEvent(const uint8_t* msg, int) override {
        // The status byte settles the length: a note-on, 0x90, has two data bytes and is sent as
        // three.
        BASS_MIDI_StreamEvents(BassStream, BASS_MIDI_EVENTS_RAW, msg, DWORD(1 + StatusDataLength(msg[0])));
    }
    void RestoreController(uint8_t channel, uint8_t controller, uint8_t value) override {
        // Controller changes have status 0xB0 with the channel in the low four bits, so channel 9
        // gives 0xB9. The channel must be within 0 to 15, or it would spoil the status.
        uint8_t msg[3] = {uint8_t(0xB0 | channel), controller, value};
        BASS_MIDI_StreamEvents(BassStream, BASS_MIDI_EVENTS_RAW, msg, 3);
    }
    void OutputSysex(const uint8_t* bytes, size_t n, int) override {
        BASS_MIDI_StreamEvents(BassStream, BASS_MIDI_EVENTS_RAW, bytes, DWORD(n));
    }
};

TEST_F(SoundEngineSetup, ASongPlayedThroughTheSequencerReachesTheRecordingDsp) {
    Slot(0, TimGM6mb);
    InitBassOutput(true);
    ASSERT_NE(BassStream, 0u);
    // The blocks waited for here give the silence check something to judge; before the first block
    // DspHeardSound would be false in any case.
    ASSERT_TRUE(Playing());
    {
        std::lock_guard lock(DspLock);
        ASSERT_FALSE(DspHeardSound) << "sound before the song";
    }
    TRawSynthOutput synth;
    SynthOutput = &synth;
    // The sequencer runs on this virtual clock and moves only when the test advances it, while the
    // engine goes on mixing in real time.
    TVirtualMMTimerScope clock;
    TTrackOutputs outputs;
    outputs.SetDefaultOutputPort(0);
    // At 480 ticks to the quarter note and 500000 microseconds each, the note of 960 ticks lasts
    // one second. The clock is advanced by 100 ms, so the note is still held while the test waits
    // to hear it.
    auto song =
        MakeSong(480, {{Tempo(0, 500000)}, {Prog(0, 0, 0), Note(0, 0, 60, 100), NoteOff(960, 0, 60)}});
    outputs.SetMidiData(song.get());
    outputs.SetActive(true);
    auto seq = std::make_unique<TOrvanel>();
    seq->SetTrackOutputs(&outputs);
    seq->SetPlay(true);
    clock.Timer().Advance(100);
    {
        std::unique_lock lock(DspLock);
        EXPECT_TRUE(DspSeen.wait_for(lock, std::chrono::seconds(10), [] { return DspHeardSound; }));
    }
    // Everything here is local, so the order matters: the sequencer goes before the outputs it
    // points to, and SynthOutput is cleared after the outputs are closed, since closing may still
    // send to it.
    seq->SetPlay(false);
    seq.reset();
    outputs.SetActive(false);
    SynthOutput = nullptr;
}

// ---- Sound-card capture ------------------------------------------------------------------------------

class SoundCapture : public SoundEngineSetup {
protected:
    // The base class turns the engine's synthesizer on, so it is turned off after that call; with
    // it on, StartDirectSoundCapture only stops a capture. CapturePort counts through the two
    // devices listed here.
    void SetUp() override {
        SoundEngineSetup::SetUp();
        UseBassMidi = 0;
        Scripted->Devices = {{"Default", false, {}}, {"ALSA: Line In", true, {1, 2, 3}}};
        SetCaptureBackend(Scripted);
    }
    // The stream is released before its backend is taken away, and both before the base class
    // closes the engine.
    void TearDown() override {
        CaptureStream.reset();
        SetCaptureBackend(nullptr);
        SoundEngineSetup::TearDown();
    }
    std::shared_ptr<TScriptedCapture> Scripted = std::make_shared<TScriptedCapture>();
};

TEST_F(SoundCapture, StartsOnTheChosenDeviceAndFormatWhenTheEngineIsSilent) {
    // Port 1 is the second device of the list. It has an identifier, which must turn up in
    // CaptureDevice.
    CapturePort = 1;
    DsRecFreq = 48000;
    DsRecBps = 16;
    StartDirectSoundCapture();
    ASSERT_TRUE(CaptureStream && CaptureStream->Active());
    EXPECT_EQ(Scripted->StartedOn, "ALSA: Line In");
    EXPECT_EQ(Scripted->Started.SamplesPerSec, 48000u);
    EXPECT_EQ(Scripted->Started.BitsPerSample, 16);
    EXPECT_EQ(Scripted->Started.Channels, 2);
    EXPECT_EQ(CaptureDevice, (TCaptureDeviceId{1, 2, 3}));
    EXPECT_EQ(Host.ReplVUtimer, false);
    uint8_t block[64] = {};
    // The block goes in at the backend and has to reach the main form with its full length.
    Scripted->Deliver(block, sizeof block);
    EXPECT_EQ(Host.CapturedBytes, 64u);

    // Again: the old stream goes first, and the default device has no identifier.
    CapturePort = 0;
    // Running stays at 1 and does not rise to 2, which shows that the first stream was stopped.
    StartDirectSoundCapture();
    EXPECT_EQ(Scripted->Running, 1);
    EXPECT_EQ(CaptureDevice, TCaptureDeviceId{});
    EXPECT_TRUE(Host.Warnings.empty());

    // Once the engine sounds, the capture only stops; the meters follow the engine.
    UseBassMidi = 1;
    StartDirectSoundCapture();
    EXPECT_EQ(Scripted->Running, 0);
    EXPECT_NE(CaptureStream, nullptr);
    EXPECT_EQ(Host.ReplVUtimer, false);
}

TEST_F(SoundCapture, FailuresFallBackToTheVelocityMeters) {
    // The rows take the ways to end without a capture in turn: port -1 wants none and gives no
    // warning, port 5 is beyond the two devices, 12345 is a rate that is refused, and the last row
    // has the start itself fail, with the backend's text passed on in the warning.
    struct Case {
        int32_t port;
        int32_t rate;
        const char* fail;
        const char* warning; // null: none
    } cases[] = {
        {.port = -1, .rate = 44100, .fail = "", .warning = nullptr},
        {.port = 5,
         .rate = 44100,
         .fail = "",
         .warning = "Directsound capture error: No capture device\r\nOnly Bass vumeter/recording will work."},
        {.port = 1,
         .rate = 12345,
         .fail = "",
         .warning = "Directsound capture error: Capture format not supported\r\nOnly Bass vumeter/recording "
                    "will work."},
        {.port = 1,
         .rate = 44100,
         .fail = "Device busy",
         .warning = "Directsound capture error: Device busy\r\nOnly Bass vumeter/recording will work."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        Host.Warnings.clear();
        // Reset for each row, as a true left by the row before would hide a missing call.
        Host.ReplVUtimer.reset();
        CapturePort = c.port;
        DsRecFreq = c.rate;
        Scripted->FailStart = c.fail;
        StartDirectSoundCapture();
        EXPECT_EQ(Host.Warnings,
                  c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        EXPECT_EQ(Host.ReplVUtimer, true);
        EXPECT_EQ(CaptureStream, nullptr);
        EXPECT_EQ(Scripted->Running, 0);
    }
}

TEST_F(SoundCapture, PortAudioWithoutAnInputDevice) {
    // Null puts the default backend back, so the result depends on the machine, and the test is
    // skipped where a capture device exists.
    SetCaptureBackend(nullptr);
    if (!CaptureDrivers().empty()) GTEST_SKIP() << "this machine has a capture device";
    CapturePort = 0;
    StartDirectSoundCapture();
    EXPECT_EQ(Host.Warnings, std::vector<std::string>{"Directsound capture error: No capture device\r\nOnly "
                                                      "Bass vumeter/recording will work."});
    EXPECT_EQ(Host.ReplVUtimer, true);
}

// ---- Effect slots ------------------------------------------------------------------------------------

TEST_F(SoundEngineSetup, EffectsSharingTheReverbChannelSurviveASecondSetUp) {
    // Slots 0 and 1 both ask for 91, the reverb channel, so two effects have to share one channel
    // handle; slot 2 goes to the user effect channel with 94.
    for (int s : {0, 1}) {
        VSTPlugins[s] = FixtureEffect;
        VSTPluginUserFx[s] = 91;
        VSTInfo[s].dspHandle = 1;
    }
    VSTPlugins[2] = FixtureEffect;
    VSTPluginUserFx[2] = 94;
    VSTInfo[2].dspHandle = 1;
    VSTBypass[1] = true;
    InitBassOutput(true);
    // Each pass checks the set-up made before it and then makes another, so pass 0 covers the
    // first set-up and pass 1 a repeated one that keeps its fonts.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // The text after << is evaluated only when the check fails, so element 0 is not read from
        // an empty list.
        EXPECT_TRUE(Host.Warnings.empty()) << Host.Warnings[0];
        ASSERT_NE(ReverbChannel, 0u);
        BASS_CHANNELINFO info{};
        EXPECT_TRUE(BASS_ChannelGetInfo(ReverbChannel, &info)); // a live channel of the new stream
        for (int s : {0, 1}) {
            EXPECT_NE(VSTHandles[s], 0u);
            EXPECT_EQ(VSTInfo[s].channelHandle, ReverbChannel.load());
        }
        EXPECT_EQ(VSTInfo[2].channelHandle, UserFxChannel.load());
        EXPECT_TRUE(BASS_VST_GetBypass(DWORD(VSTHandles[1])));
        EXPECT_NE(BassMidiFontInitFlags & BASS_MIDI_FONT_NOFX, 0u);
        ReloadSoundFonts = false;
        InitBassOutput(true);
    }
    // While an instrument renders, every effect sits on its stream.
    VSTiActive = true;
    VSTInstrument = FixtureSynth;
    InitBassOutput(true);
    ASSERT_TRUE(VSTiActive);
    for (int s : {0, 1, 2}) EXPECT_EQ(VSTInfo[s].channelHandle, BassStream.load()) << s;
}

TEST_F(SoundEngineSetup, AnEffectWindowGetsTheEditorOrTheGeneralView) {
    TStandInEffectWindow window;
    frmVST[4] = &window;
    VSTPlugins[4] = FixtureEffect;
    VSTInfo[4].dspHandle = 1;
    VSTGeneralUI[4] = true;
    InitBassOutput(true);
    ASSERT_NE(VSTHandles[4], 0u);
    EXPECT_EQ(window.EditorShown, 1); // the fixture has an editor
    EXPECT_EQ(window.GeneralUIs, 1);  // and the user asked for the general view
    // Every set-up takes the editor out of its panel first.
    int recreated = window.Recreated;
    InitBassOutput(true);
    EXPECT_EQ(window.Recreated, recreated + 1);
    EXPECT_TRUE(Host.Warnings.empty());
}

TEST(EffectSlots, ChannelUseBySlotsWithAHandle) {
    // This test has no fixture, so it clears the shared slot arrays itself, here and again at the
    // end.
    VSTHandles = {};
    VSTPluginUserFx = {};
    EXPECT_FALSE(IsEffectChannelUsed(91));
    EXPECT_TRUE(NoReverbChorusEffectSlot());
    VSTPluginUserFx[4] = 93;
    EXPECT_FALSE(IsEffectChannelUsed(93)); // no handle, not in use
    VSTHandles[4] = 0x100000000ull;        // only the low 32 bits count
    EXPECT_FALSE(IsEffectChannelUsed(93));
    VSTHandles[4] = 7;
    EXPECT_TRUE(IsEffectChannelUsed(93));
    EXPECT_FALSE(NoReverbChorusEffectSlot());
    // 93 counts as a reverb or chorus channel and 94 does not. The same slot with the same handle
    // therefore stays in use while NoReverbChorusEffectSlot turns true.
    VSTPluginUserFx[4] = 94;
    EXPECT_TRUE(NoReverbChorusEffectSlot());
    EXPECT_TRUE(IsEffectChannelUsed(94));
    VSTHandles = {};
    VSTPluginUserFx = {};
}

// ---- Effect SysEx ------------------------------------------------------------------------------------

class EffectSysEx : public SoundEngineSetup {
protected:
    // The base class opened the port with the synthesizer on. It is closed before UseBassMidi
    // changes and opened again after, so that it opens on the loopback device.
    void SetUp() override {
        SoundEngineSetup::SetUp();
        Host.Port.SetActive(false);
        UseBassMidi = 0; // to the MIDI device, where the bytes are seen
        Host.Port.SetActive(true);
    }
    // Short messages are left out, so what the port sends besides SysEx does not disturb the
    // comparison.
    std::vector<TMsg> Sent() {
        std::vector<TMsg> out;
        for (const TLoopbackRecord& r : Loop->Records(0))
            if (r.Kind == TLoopbackKind::Long) out.push_back(r.Bytes);
        return out;
    }
};

TEST_F(EffectSysEx, TypeAndLevelMessagesByRow) {
    struct Settings {
        uint8_t reverb, reverbLevel;
        bool reverbTouched;
        uint8_t chorus, chorusLevel;
    };
    // With type 0 a level goes out in both the XG form (F0 43) and the GS form (F0 41), without a
    // type message; a reverb level of 64 is sent then only if it was touched. Types 1 and 4 send
    // type and level as XG, and 13, 16 and 20 as GS.
    struct Case {
        Settings in;
        std::vector<TMsg> expected;
    } cases[] = {
        {{.reverb = 16, .reverbLevel = 64, .reverbTouched = false, .chorus = 0, .chorusLevel = 64},
         {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x03, 0x0C, 0xF7},
          {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x33, 0x40, 0x4C, 0xF7}}},
        {{.reverb = 0, .reverbLevel = 64, .reverbTouched = false, .chorus = 0, .chorusLevel = 65}, {}},
        {{.reverb = 0, .reverbLevel = 64, .reverbTouched = true, .chorus = 0, .chorusLevel = 64},
         {{0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x0C, 0x40, 0xF7},
          {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x33, 0x40, 0x4C, 0xF7}}},
        {{.reverb = 0, .reverbLevel = 70, .reverbTouched = false, .chorus = 0, .chorusLevel = 100},
         {{0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x0C, 0x46, 0xF7},
          {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x33, 0x46, 0x46, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x2C, 0x64, 0xF7},
          {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x3A, 0x64, 0x21, 0xF7}}},
        {{.reverb = 1, .reverbLevel = 12, .reverbTouched = false, .chorus = 4, .chorusLevel = 5},
         {{0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0x00, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x0C, 0x0C, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x20, 0x41, 0x08, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x2C, 0x05, 0xF7}}},
        {{.reverb = 21, .reverbLevel = 70, .reverbTouched = true, .chorus = 0, .chorusLevel = 64},
         {}}, // a type outside the table sends nothing
        // GS levels whose sums are multiples of 128 have checksum 0.
        {{.reverb = 13, .reverbLevel = 12, .reverbTouched = false, .chorus = 20, .chorusLevel = 5},
         {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7},
          {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x33, 0x0C, 0x00, 0xF7},
          {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x38, 0x07, 0x00, 0xF7},
          {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x3A, 0x05, 0x00, 0xF7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.in.reverb));
        Loop->Clear();
        Host.Pauses.clear();
        ReverbType = c.in.reverb;
        ReverbLev = c.in.reverbLevel;
        ReverbLevelTouched = c.in.reverbTouched;
        ChorusType = c.in.chorus;
        ChorusLev = c.in.chorusLevel;
        ChorusLevelTouched = false;
        SendSysExEffects();
        // In a GS message the byte before F7 brings address and data up to a multiple of 128. For
        // 40 01 33 40 the sum is 180, and 76, or 4C, makes it 256.
        EXPECT_EQ(Sent(), c.expected);
        // 5 ms after every message but the last.
        EXPECT_EQ(Host.Pauses, std::vector<uint32_t>(c.expected.empty() ? 0 : c.expected.size() - 1, 5));
        // The mark is cleared even in the row with type 21, where it was set and nothing was sent.
        EXPECT_FALSE(ReverbLevelTouched);
    }
}

TEST(SysExEffectRows, NamesAndGsChecksumsOfTheTable) {
    EXPECT_STREQ(SysExEffectRows[16].ReverbName, "Hall 1 GS");
    EXPECT_STREQ(SysExEffectRows[20].ChorusName, "Delay (FB) GS");
    EXPECT_STREQ(SysExEffectRows[12].ReverbName, "No Effect XG");
    // Rows 13 to 20 are the GS types and store the value followed by its ready-made checksum. For
    // value 0 of the reverb type the sum 40 01 30 00 is 113, which leaves 15, or 0F.
    for (int row = 13; row <= 20; ++row) {
        uint8_t reverb[4] = {0x40, 0x01, 0x30, SysExEffectRows[row].Reverb[0]};
        uint8_t chorus[4] = {0x40, 0x01, 0x38, SysExEffectRows[row].Chorus[0]};
        EXPECT_EQ(RolandChecksum(reverb, 4), SysExEffectRows[row].Reverb[1]) << row;
        EXPECT_EQ(RolandChecksum(chorus, 4), SysExEffectRows[row].Chorus[1]) << row;
    }
}

// ---- Small routines ---------------------------------------------------------------------------------

TEST(SmallRoutines, FrequencyTextXgNamesByteSwap) {
    // 1 stands for the default rate and is also the answer to any text that is not wholly a number
    // in range: empty, with a unit behind it, or too large for the type.
    EXPECT_EQ(ParseFrequencyText("Default"), 1);
    EXPECT_EQ(ParseFrequencyText("48000"), 48000);
    EXPECT_EQ(ParseFrequencyText(""), 1);
    EXPECT_EQ(ParseFrequencyText("44100 Hz"), 1);
    EXPECT_EQ(ParseFrequencyText("99999999999"), 1);

    // Both names have to fit, in either case of letters and with or without more text after the
    // word. "GS" in either name rules the font out, and so does a missing name.
    EXPECT_TRUE(IsXGDrumNames("Standard Kit", "Room Kit"));
    EXPECT_TRUE(IsXGDrumNames("STANDARD", "ROOM"));
    EXPECT_FALSE(IsXGDrumNames("Standard GS", "Room"));
    EXPECT_FALSE(IsXGDrumNames("Standard", "Room GS"));
    EXPECT_FALSE(IsXGDrumNames("Standard", nullptr));
    EXPECT_FALSE(IsXGDrumNames(nullptr, "Room"));

    EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
}

// A SoundFont's structure with the given presets of bank 127 and no instruments: enough for
// the preset names, which is all the XG test reads.
std::vector<uint8_t> FontWithBank127(const char* preset0, const char* preset8) {
    using Bytes = std::vector<uint8_t>;
    using riffbytes::Chunk, riffbytes::List;
    Bytes phdr;
    auto preset = [&](const char* name, int program, int bank) {
        Bytes r = riffbytes::PresetHeader(name, program, bank);
        phdr.insert(phdr.end(), r.begin(), r.end());
    };
    preset(preset0, 0, 127);
    preset(preset8, 8, 127);
    // The SoundFont format ends its preset headers with a terminal record, so this one closes the
    // list and is not a preset.
    preset("EOP", 0, 0);
    return List("RIFF", "sfbk",
                {List("LIST", "INFO", {Chunk("ifil", {2, 0, 1, 0})}),
                 List("LIST", "sdta", {Chunk("smpl", Bytes(64))}),
                 List("LIST", "pdta", {Chunk("phdr", phdr)})});
}

TEST_F(SoundEngineSetup, XgDrumTestOnFonts) {
    TempFolder folder;
    struct Case {
        const char* preset0;
        const char* preset8;
        bool xg;
    } cases[] = {
        {"Standard Kit", "Room Kit", true}, {"Standard GS", "Room", false}, {"Standard", "Power", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset0 + std::string(" / ") + c.preset8);
        std::string path = folder.Write("kits.sf2", FontWithBank127(c.preset0, c.preset8));
        // The same font is tested by two routes, by its path here and by an open handle below, and
        // both have to agree.
        EXPECT_EQ(XGDrumFlagForFontFile(path), c.xg ? BASS_MIDI_FONT_XGDRUMS : 0u);
        HSOUNDFONT font = BASS_MIDI_FontInit(path.c_str(), BASS_UNICODE);
        ASSERT_NE(font, 0u);
        EXPECT_EQ(IsXGDrumFont(font, 3), c.xg);
        EXPECT_FALSE(IsXGDrumFont(font, 2)); // GS mode: never
        // The next row writes its font under the same file name, so this one is closed first.
        BASS_MIDI_FontFree(font);
    }
    HSOUNDFONT gm = BASS_MIDI_FontInit(TimGM6mb.c_str(), BASS_UNICODE);
    ASSERT_NE(gm, 0u);
    EXPECT_FALSE(IsXGDrumFont(gm, 3)); // a GM font has no bank 127
    BASS_MIDI_FontFree(gm);
    EXPECT_EQ(XGDrumFlagForFontFile("/no/such.sf2"), 0u);
}

TEST(GetFileVersionText, FromTheVersionRecordOfAFile) {
    TempFolder folder;
    auto write = [&](const std::string& name, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
        std::ofstream f(folder.File(name), std::ios::binary);
        // The record is found by its signature 0xFEEF04BD, so the two words before it are filler
        // that has to be passed over. After the signature come the structure version and the file
        // version in two words: 2, 4, 17, 3 is stored as 0x00020004 and 0x00110003.
        uint32_t words[] = {
            0, 0x11111111, 0xFEEF04BD, 0x00010000, uint32_t(a) << 16 | b, uint32_t(c) << 16 | d};
        f.write(reinterpret_cast<const char*>(words), sizeof words);
        return folder.File(name);
    };
    std::string full = write("a.dll", 2, 4, 17, 3), zero = write("b.dll", 2, 4, 0, 0);
    EXPECT_EQ(GetFileVersionText(full, false), "2.4.17.3");
    // The short form leaves out the fourth number. If the third is 0 as well, it stops after two
    // and ends with a blank, as in "2.4 ".
    EXPECT_EQ(GetFileVersionText(full, true), "2.4.17");
    EXPECT_EQ(GetFileVersionText(zero, true), "2.4 ");
    // A Linux library has no such record; it gives an empty text, just like a file that cannot be
    // opened.
    EXPECT_EQ(GetFileVersionText(FixtureSynth, false), "");
    EXPECT_EQ(GetFileVersionText("/no/such/file", true), "");
}

} // namespace
