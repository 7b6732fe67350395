// The volume, balance and tone bars: their arithmetic, the master volume SysEx on a MIDI port, the
// system mixer, and the synthesizer stream's volume, pan and EQ heard on the built libraries.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>

#include "core/VolumeLogic.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "platform/winmm/Mixer.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/unitBassOutput.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/QtTestApp.h"
#include "tests/RecordingServices.h"
#include "tests/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Volume is the louder side, and balance says how far the quieter side falls behind it, on a scale
// of 50 to each side. For 30000/60000 the volume is 60000 and the left side has half of it, so the
// balance is 50 - 50 * 30000 / 60000 = 25, positive towards the right. The way back gives left =
// 60000 * (50 - 25) / 50 = 30000.
TEST(VolumeLogic, MixerValuesAsVolumeAndBalanceAndBack) {
    struct TCase {
        int32_t Left, Right, Volume, Balance;
    } cases[] = {
        {.Left = 30000, .Right = 60000, .Volume = 60000, .Balance = 25},
        {.Left = 60000, .Right = 30000, .Volume = 60000, .Balance = -25},
        {.Left = 65535, .Right = 65535, .Volume = 65535, .Balance = 0},
        {.Left = 0, .Right = 65535, .Volume = 65535, .Balance = 50},
        // Wide ranges do not overflow the product with the half range.
        {.Left = 0, .Right = INT32_MAX, .Volume = INT32_MAX, .Balance = 50},
    };
    for (const TCase& c : cases) {
        // No case expects -1, so a result that is left unwritten fails the comparison.
        int32_t balance = -1, volume = -1, left = -1, right = -1;
        EXPECT_TRUE(MixerToVolumeBalance(c.Left, c.Right, 50, balance, volume));
        EXPECT_EQ(volume, c.Volume) << c.Left << "/" << c.Right;
        EXPECT_EQ(balance, c.Balance) << c.Left << "/" << c.Right;
        // Takes the computed pair, not the table's, so the two functions have to undo each other
        // without a rounding loss.
        VolumeBalanceToMixer(balance, volume, 50, left, right);
        EXPECT_EQ(left, c.Left);
        EXPECT_EQ(right, c.Right);
    }
    // With both sides at 0 there is no louder side to measure a balance against: the call answers
    // false, and the 7s prove that it still writes both results.
    int32_t balance = 7, volume = 7;
    EXPECT_FALSE(MixerToVolumeBalance(0, 0, 50, balance, volume));
    EXPECT_EQ(balance, 0);
    EXPECT_EQ(volume, 0);
}

// The volume bar is loudest at position 0, so the universal message carries 16383 less the
// position, low seven bits first: position 0 gives 7F 7F. Balance is not turned around: 8192 is 64
// * 128 and goes out as 00 40.
TEST(VolumeLogic, MasterVolumeAndBalanceSysEx) {
    struct TCase {
        const char* What;
        Bytes Message, Expected;
    } cases[] = {
        {.What = "volume at the top",
         .Message = GMMasterVolume(0),
         .Expected = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}},
        {.What = "volume at the bottom",
         .Message = GMMasterVolume(16383),
         .Expected = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x00, 0xF7}},
        {.What = "MT-32 100",
         .Message = MT32MasterVolume(0),
         .Expected = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16, 100, 0x76, 0xF7}},
        {.What = "MT-32 0",
         .Message = MT32MasterVolume(16383),
         .Expected = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16, 0, 0x5A, 0xF7}},
        // 10 00 16 and 90 sum to 128: the checksum is 0, not 128.
        {.What = "MT-32 90",
         .Message = MT32MasterVolume(16383 - (114 << 7)),
         .Expected = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16, 90, 0x00, 0xF7}},
        {.What = "balance centre",
         .Message = GMMasterBalance(8192),
         .Expected = {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x40, 0xF7}},
        {.What = "GS pan 58",
         .Message = GSMasterPan(58 << 7),
         .Expected = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x06, 58, 0x00, 0xF7}},
        {.What = "past the bar's range",
         .Message = GMMasterBalance(99999),
         .Expected = {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x7F, 0x7F, 0xF7}},
    };
    // The messages starting F0 41 end in a checksum that brings address and data to a multiple of
    // 128. For MT-32 100 they sum to 16 + 0 + 22 + 100 = 138, 10 past 128, so the checksum is 118,
    // or 0x76. The position 99999 is held at 16383, which keeps both data bytes within seven bits.
    for (const TCase& c : cases) EXPECT_EQ(c.Message, c.Expected) << c.What;
}

// The points lie on straight lines: 1 - position / 100 for the volume, 15 - 0.3 * position for the
// gain in dB, and position / 50 for the pan.
TEST(VolumeLogic, EngineBarPositions) {
    struct TCase {
        int32_t Position;
        float Volume, Gain;
    } cases[] = {{.Position = 0, .Volume = 1.0f, .Gain = 15},
                 {.Position = 50, .Volume = 0.5f, .Gain = 0},
                 {.Position = 100, .Volume = 0.0f, .Gain = -15}};
    for (const TCase& c : cases) {
        EXPECT_FLOAT_EQ(StreamVolume(c.Position), c.Volume);
        // An absolute tolerance, because a comparison in float rounding steps leaves almost no
        // room around the expected gain of 0.
        EXPECT_NEAR(EqGain(c.Position), c.Gain, 1e-5);
    }
    EXPECT_FLOAT_EQ(StreamPan(-50), -1.0f);
    EXPECT_FLOAT_EQ(StreamPan(0), 0.0f);
    EXPECT_FLOAT_EQ(StreamPan(50), 1.0f);
}

// Puts a recording MIDI port and a mixer without devices behind the program's globals. The form is
// left to each test, since the globals and backends have to be settled before it is built.
struct TVolumeTest : ::testing::Test {
    TVolumeTest() {
        EnsureApplication();
        ProgramFolder = Dir.Path.string() + "/";
        SetMidiOutBackend(Loopback);
        SetMixerBackend(Mixer);
        // These globals outlive a test, so each one starts from the same mode whatever ran before
        // it.
        UseBassMidi = 0;
        UseSysExVol = false;
    }
    // A form local to the test body is gone by now, so the backends can be taken away before the
    // members that own them are released.
    ~TVolumeTest() override {
        UseSysExVol = false;
        SetMidiOutBackend(nullptr);
        SetMixerBackend(nullptr);
        ProgramFolder.clear();
    }
    // Keeps the long messages of port 0 in the order sent and drops the short ones, so a test can
    // address a bar's messages by index.
    std::vector<Bytes> SysEx() {
        std::vector<Bytes> all;
        for (const TLoopbackRecord& r : Loopback->Records(0))
            if (r.Kind == TLoopbackKind::Long) all.push_back(r.Bytes);
        return all;
    }
    // The user drags a bar to a position and lets go.
    static void Drag(TMyTrackBar* bar, int position) {
        // The handler gets only the bar and a change code, so the position has to be in place
        // before it is called.
        bar->SetPosition(position);
        bar->OnChangeDetail(bar, TB_THUMBPOSITION);
        bar->OnChangeDetail(bar, TB_ENDTRACK);
    }
    TempFolder Dir;
    std::shared_ptr<TLoopbackMidiOut> Loopback =
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"});
    std::shared_ptr<TFakeMixer> Mixer = std::make_shared<TFakeMixer>(std::vector<TFakeMixerDevice>{});
    TRecordingServices Services;
};

TEST_F(TVolumeTest, SysExModeSendsMasterVolumeAndBalanceAndOnlyTheUniversalOnesToAnXGPort) {
    // Has to precede the form: the bars' ranges are checked straight after construction, with no
    // event in between.
    UseSysExVol = true;
    TOrvanelfmMain form(Services, {});
    EXPECT_TRUE(form.ui->tbVolume->isEnabled());
    EXPECT_EQ(form.ui->tbVolume->Max(), 16383);
    EXPECT_EQ(form.ui->tbBalance->Position(), 8192); // the stored centre
    // Drops what building the form sent, so that index 0 is the first message of the drag.
    Loopback->Clear();
    Drag(form.ui->tbVolume, 0);
    Drag(form.ui->tbBalance, 58 << 7);
    std::vector<Bytes> sent = SysEx();
    // Each bar sends its pair once per change code.
    ASSERT_EQ(sent.size(), 8u);
    // Two bars, two change codes and two messages give eight: 0 to 3 belong to the volume bar and
    // 4 to 7 to the balance bar, with the universal message ahead of its Roland partner.
    EXPECT_EQ(sent[0], GMMasterVolume(0));
    EXPECT_EQ(sent[1], MT32MasterVolume(0));
    EXPECT_EQ(sent[4], GMMasterBalance(58 << 7));
    EXPECT_EQ(sent[5], GSMasterPan(58 << 7));
    // The settings keep the bar's own position, not the inverted value that goes out.
    EXPECT_EQ(form.Settings.SysExVol, 0);
    EXPECT_EQ(form.Settings.SysExBal, 58 << 7);
    // The same balance on a scale from -1 to 1: (7424 - 8192) / 8192 = -0.09375.
    EXPECT_FLOAT_EQ(form.SysExBalance, float((58 << 7) - 8192) / 8192);

    // In XG mode the Roland partners are left out. Each drag then sends one message per change
    // code, so the balance bar's begin at index 2 instead of 4.
    form.Engine.MOut1.SetMidiMode(mmXG);
    Loopback->Clear();
    Drag(form.ui->tbVolume, 100);
    Drag(form.ui->tbBalance, 8192);
    sent = SysEx();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], GMMasterVolume(100));
    EXPECT_EQ(sent[2], GMMasterBalance(8192));
}

TFakeMixerControl MixerControl(uint32_t type, std::vector<int32_t> values, int32_t max = 65535) {
    TFakeMixerControl c;
    c.Type = type;
    // One value per channel, left first; the default maximum suits the volume controls, while mute
    // and treble pass their own.
    c.Values = std::move(values);
    c.Max = max;
    return c;
}

TEST_F(TVolumeTest, MixerModeFollowsTheCardAndWritesIt) {
    TFakeMixerLine synth;
    synth.ComponentType = MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER;
    // Unequal sides show which one the volume bar takes, and that the balance bar ignores the
    // difference.
    synth.Controls = {MixerControl(MIXERCONTROL_CONTROLTYPE_VOLUME, {30000, 60000})};
    TFakeMixerLine speakers;
    speakers.ComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    // A decoy: a bar that followed the speakers instead of the synthesizer line would stand at
    // 64535, not 5535.
    speakers.Controls = {MixerControl(MIXERCONTROL_CONTROLTYPE_VOLUME, {1000, 1000}),
                         MixerControl(MIXERCONTROL_CONTROLTYPE_MUTE, {1, 1}, 1),
                         MixerControl(MIXERCONTROL_CONTROLTYPE_TREBLE, {40, 40}, 100)};
    // Stores a copy, so the source line has to be complete by now, as the destination has to be
    // before it goes into the device below.
    speakers.Sources = {synth};
    Mixer = std::make_shared<TFakeMixer>(
        std::vector<TFakeMixerDevice>{{.Name = "Card", .Destinations = {speakers}}});
    // Replaces the fixture's empty mixer before the form looks for a card. The member keeps the
    // fake within reach for reading its writes.
    SetMixerBackend(Mixer);
    TOrvanelfmMain form(Services, {});
    TMyTrackBar *volume = form.ui->tbVolume, *balance = form.ui->tbBalance;
    ASSERT_TRUE(form.Engine.MidiMixer1.Active());
    EXPECT_TRUE(volume->isEnabled());
    EXPECT_EQ(volume->Max(), 65535);
    EXPECT_EQ(volume->Position(), 65535 - 60000); // the louder side, top is loudest
    EXPECT_EQ(balance->Position(), 0);            // the line's balance is not the player's
    EXPECT_FALSE(balance->isEnabled());
    EXPECT_TRUE(form.ui->tbTreble->isEnabled());
    // Turned around like the volume, on the control's own range: 100 - 40.
    EXPECT_EQ(form.ui->tbTreble->Position(), 60);
    EXPECT_FALSE(form.ui->tbBass->isEnabled()); // this card has no bass control

    Drag(volume, 65535 - 50000);
    std::vector<TFakeMixerWrite> writes = Mixer->Writes(0);
    // Two entries are needed before the list can be indexed from its end: the volume write, then
    // the unmute.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.back().Values.at(0), 0); // a finished drag unmutes
    // Both sides get 50000 although they stood at 30000 and 60000, because the balance bar is at
    // its centre.
    EXPECT_EQ(writes[writes.size() - 2].Values, (std::vector<int32_t>{50000, 50000}));
    EXPECT_EQ(form.Engine.MidiMixer1.GetControlValue(mtMidiVolume, 1), 50000);

    // Another program turns the line down: the bar follows.
    Mixer->Change(0, writes[writes.size() - 2].ControlId, {20000, 10000});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The bar moves only once events are processed. The loop ends as soon as it has followed, to
    // the louder side's 20000, and the deadline turns a missed change into a failure instead of a
    // hang.
    while (volume->Position() != 65535 - 20000 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(volume->Position(), 65535 - 20000);
}

// The Goertzel power of one frequency over the left side of interleaved frames, Hann-windowed.
double Power(const std::vector<float>& frames, double hz, double rate) {
    size_t n = frames.size() / 2;
    // The filter needs one coefficient for the wanted frequency and its last two states, s1 being
    // the newer.
    double w = 2 * std::numbers::pi * hz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        // Fades both ends to 0, so a tone that does not fit a whole number of cycles leaks little
        // into the other's reading. Needs at least two frames, or the divisor is 0.
        double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        double s = frames[2 * i] * hann + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Squared magnitude from the last two states, free of phase. It is not scaled by the length,
    // so only readings of equal length can be compared.
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Puts a tone of 110 Hz and 11 kHz in place of what the stream rendered.
struct TTone {
    double Rate = 44100;
    bool Float = true;
    // Runs on across blocks, so the tone has no jump in phase where one block meets the next.
    uint64_t Frame = 0;
    static void Proc(HDSP, DWORD, void* buffer, DWORD length, void* user) {
        auto* t = static_cast<TTone*>(user);
        // A stereo frame is two floats, 8 bytes, or two 16-bit samples, 4 bytes.
        DWORD frames = length / (t->Float ? 8 : 4);
        for (DWORD i = 0; i < frames; ++i, ++t->Frame) {
            double x = 2 * std::numbers::pi * double(t->Frame) / t->Rate;
            // Each tone has an amplitude of 0.1, which leaves headroom: 15 dB more is a factor of
            // about 5.6, so the sum peaks near 0.66 and stays below full scale.
            double v = 0.1 * std::sin(110 * x) + 0.1 * std::sin(11000 * x);
            for (int c = 0; c < 2; ++c)
                if (t->Float)
                    static_cast<float*>(buffer)[2 * i + c] = float(v);
                else
                    static_cast<int16_t*>(buffer)[2 * i + c] = int16_t(std::lround(v * 32767));
        }
    }
};

// Counts the stream's blocks after its effects, so a test waits for fresh sound.
struct TBlockCount {
    std::mutex Lock;
    std::condition_variable Changed;
    uint64_t Count = 0;
    static void Proc(HDSP, DWORD, void*, DWORD, void* user) {
        auto* b = static_cast<TBlockCount*>(user);
        // BASS calls this from its own thread while the test waits on another, so the count
        // changes only under the lock.
        std::lock_guard lock(b->Lock);
        ++b->Count;
        b->Changed.notify_all();
    }
    bool WaitForMore(uint64_t n) {
        std::unique_lock lock(Lock);
        // Counted from the moment of the call and under the same lock, so blocks rendered earlier
        // do not satisfy the wait.
        uint64_t target = Count + n;
        return Changed.wait_for(lock, std::chrono::seconds(30), [&] { return Count >= target; });
    }
};

TEST_F(TVolumeTest, TheSynthesizerBarsSetItsVolumePanAndTone) {
    {
        TOrvanelfmMain form(Services, {});
        form.OutputDevice = 0; // the no-sound device: no card needed
        // This first form exists only to store the device choice; its scope closes before the
        // second form is built and reads it.
        ASSERT_TRUE(form.SaveSettings());
    }
    Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    TOrvanelfmMain form(Services, {});
    ASSERT_NE(UseBassMidi.load(), 0);
    ASSERT_NE(BassStream, 0u);
    ASSERT_TRUE(form.EngineVolumeMode());
    for (auto [position, expected] : {std::pair{0, 1.0f}, {50, 0.5f}, {100, 0.0f}}) {
        Drag(form.ui->tbVolume, position);
        // Read back from BASS itself rather than from the form; -1 is no expected volume, and the
        // pan below starts at -2 because -1 is a valid one.
        float value = -1;
        ASSERT_TRUE(BASS_ChannelGetAttribute(BassStream, BASS_ATTRIB_VOL, &value));
        EXPECT_FLOAT_EQ(value, expected) << position;
        EXPECT_EQ(form.Settings.BassVol, position);
    }
    for (auto [position, expected] : {std::pair{-50, -1.0f}, {0, 0.0f}, {50, 1.0f}}) {
        Drag(form.ui->tbBalance, position);
        float value = -2;
        ASSERT_TRUE(BASS_ChannelGetAttribute(BassStream, BASS_ATTRIB_PAN, &value));
        EXPECT_FLOAT_EQ(value, expected) << position;
    }
    // The loops ended at silence and hard right, while the measurement reads the left side, so
    // both bars go back first.
    Drag(form.ui->tbBalance, 0);
    Drag(form.ui->tbVolume, 0);

    // The tone heard: a tone of 110 Hz and 11 kHz takes the synthesizer's place ahead of the
    // stream's effects, and the stream's own output is measured after them.
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(BassStream, &info));
    TTone tone{.Rate = double(info.freq), .Float = (info.flags & BASS_SAMPLE_FLOAT) != 0};
    // BASS runs higher priorities first: the tone at 1000 goes in ahead of the effects, and the
    // counter at -1000 comes after them.
    ASSERT_NE(BASS_ChannelSetDSP(BassStream, TTone::Proc, &tone, 1000), 0u);
    TBlockCount blocks;
    ASSERT_NE(BASS_ChannelSetDSP(BassStream, TBlockCount::Proc, &blocks, -1000), 0u);
    auto levelAt = [&](TMyTrackBar* bar, int position, double hz) {
        Drag(bar, position);
        // A second of rendering: what the history holds was rendered after the change, past the
        // stream's buffer.
        EXPECT_TRUE(blocks.WaitForMore(100));
        // 4096 stereo frames; the length passed to BASS is in bytes, hence the factor of 4.
        std::vector<float> frames(2 * 4096);
        EXPECT_EQ(BASS_ChannelGetData(BassStream, frames.data(), DWORD(frames.size() * 4) | BASS_DATA_FLOAT),
                  DWORD(frames.size() * 4))
            << BASS_ErrorGetCode() << " float " << tone.Float;
        return 10 * std::log10(Power(frames, hz, tone.Rate));
    };
    for (auto [bar, hz] : {std::pair{form.ui->tbBass, 110.0}, {form.ui->tbTreble, 11000.0}}) {
        // The declarators run left to right, so the flat reading is taken first and serves as
        // reference for the other two; absolute levels carry no meaning here.
        const double middle = levelAt(bar, 50, hz), top = levelAt(bar, 0, hz), bottom = levelAt(bar, 100, hz);
        std::printf("%g Hz: middle %.2f dB, top %+.2f dB, bottom %+.2f dB\n", hz, middle, top - middle,
                    bottom - middle);
        EXPECT_NEAR(top - middle, 15, 0.5) << hz << " Hz";
        EXPECT_NEAR(bottom - middle, -15, 0.5) << hz << " Hz";
        // Flat again, so that a lowered bass does not colour the treble's turn.
        Drag(bar, 50);
    }
    EXPECT_EQ(form.Settings.BassBass, 50);
}

} // namespace
