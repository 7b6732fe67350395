// libbass.so's core through its entry points and its internal interface: handles, chains with
// priorities, decoding data, the EQ, the FFT, attributes, and the no-sound device's clock.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <vector>

#include "tests/sound/SoundLibraries.h"

namespace {

// A source of a sine at `Hz`, amplitude `Amp`, on both sides.
struct TSine {
    // Phase is in radians and carries over from one Render call to the next, so consecutive blocks
    // join without a jump. Rate has to equal the channel's rate for the tone to come out at Hz.
    double Hz = 1000, Amp = 0.5, Rate = 44100, Phase = 0;
    std::atomic<int> Freed{0};
    // Writes interleaved stereo: frame i goes to out[2 * i] and out[2 * i + 1], so the buffer must
    // hold 2 * frames floats.
    static void Render(void* owner, float* out, DWORD frames) {
        auto* s = static_cast<TSine*>(owner);
        for (DWORD i = 0; i < frames; ++i) {
            out[2 * i] = out[2 * i + 1] = static_cast<float>(s->Amp * std::sin(s->Phase));
            // At 1000 Hz and a rate of 44100 the step is about 0.1425 radians a frame.
            s->Phase += 2 * std::numbers::pi * s->Hz / s->Rate;
        }
    }
    static void Free(void* owner) { ++static_cast<TSine*>(owner)->Freed; }
};

// One table serves every sine, because the source itself comes in through the owner pointer given
// to ChannelCreate. The owner must stay alive until the channel is freed.
const TBassCoreChannelProcs SineProcs = {TSine::Render, TSine::Free, nullptr, nullptr, 0, nullptr};

class BassCore : public NoSoundDevice {};

TEST_F(BassCore, InterfaceAndDecodingStream) {
    const TBassCore* core = Core();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->Version, BASSCORE_VERSION);
    EXPECT_TRUE(core->DeviceReady());
    EXPECT_EQ(core->DeviceRate(), 44100u);
    TSine sine;
    HSTREAM h = core->ChannelCreate(44100, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, BASSCORE_CTYPE_STREAM,
                                    &SineProcs, &sine);
    ASSERT_NE(h, 0u);
    std::vector<float> data(2 * 441);
    // Lengths are in bytes: 441 frames of two 4-byte floats make 3528.
    EXPECT_EQ(BASS_ChannelGetData(h, data.data(), 441 * 8), 441u * 8);
    // Index 2 * 10 is the left sample of frame 10, ten phase steps after the start at zero.
    EXPECT_NEAR(data[2 * 10], 0.5 * std::sin(2 * std::numbers::pi * 1000 * 10 / 44100), 1e-6);
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.flags & BASS_SAMPLE_FLOAT, DWORD(BASS_SAMPLE_FLOAT));
    EXPECT_FALSE(BASS_ChannelPlay(h, FALSE)); // a decoding channel is read, not played
    ASSERT_TRUE(BASS_StreamFree(h));
    // The release callback has run exactly once by the time the free returns.
    EXPECT_EQ(sine.Freed, 1);
    // A dead handle fails cleanly everywhere, and handles are never reused.
    EXPECT_FALSE(BASS_StreamFree(h));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ChannelGetData(h, data.data(), 8), 0xFFFFFFFF);
    EXPECT_FALSE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 1));
    EXPECT_EQ(BASS_ChannelSetDSP(
                  h, [](HDSP, DWORD, void*, DWORD, void*) {}, nullptr, 0),
              0u);
    HSTREAM next = core->ChannelCreate(44100, BASS_STREAM_DECODE, BASSCORE_CTYPE_STREAM, &SineProcs, &sine);
    EXPECT_GT(next, h);
    BASS_StreamFree(next);
}

struct TOrder {
    std::vector<int> Calls;
    // Notes its own number and stamps it over the block's first sample, so both the order of the
    // calls and the last writer can be checked. The user pointer is a pair of the recorder and
    // that number, and the pair has to outlive the DSP.
    static void Proc(HDSP, DWORD, void* buffer, DWORD length, void* user) {
        auto* o = static_cast<std::pair<TOrder*, int>*>(user);
        o->first->Calls.push_back(o->second);
        // int16 blocks: two bytes a sample, four a frame
        EXPECT_EQ(length % 4, 0u);
        static_cast<int16_t*>(buffer)[0] = static_cast<int16_t>(o->second);
    }
};

TEST_F(BassCore, ChainRunsByPriorityThenOrderAddedAndRemovesByHandle) {
    TSine sine;
    HSTREAM h = Core()->ChannelCreate(44100, BASS_STREAM_DECODE, BASSCORE_CTYPE_STREAM, &SineProcs, &sine);
    TOrder order;
    std::pair<TOrder*, int> a{&order, 1}, b{&order, 2}, c{&order, 5}, d{&order, 22};
    // Added first but with the lowest priority, so it runs last: higher priorities go first, which
    // gives 5, 2, 22, 1.
    HDSP da = BASS_ChannelSetDSP(h, TOrder::Proc, &a, 1);
    BASS_ChannelSetDSP(h, TOrder::Proc, &b, 2);
    BASS_ChannelSetDSP(h, TOrder::Proc, &c, 5);
    BASS_ChannelSetDSP(h, TOrder::Proc, &d, 2); // after b: same priority, added later
    // Without BASS_SAMPLE_FLOAT the channel delivers int16, so 441 frames are read as 441 * 4
    // bytes.
    std::vector<int16_t> data(2 * 441);
    BASS_ChannelGetData(h, data.data(), 441 * 4);
    EXPECT_EQ(order.Calls, (std::vector<int>{5, 2, 22, 1}));
    EXPECT_EQ(data[0], 1); // the last DSP's change is what comes out
    // Both interfaces work on the same handles: once removed through the core, the DSP is unknown
    // to BASS_ChannelRemoveDSP.
    ASSERT_TRUE(Core()->DspRemove(da));
    EXPECT_FALSE(BASS_ChannelRemoveDSP(h, da));
    order.Calls.clear();
    BASS_ChannelGetData(h, data.data(), 441 * 4);
    EXPECT_EQ(order.Calls, (std::vector<int>{5, 2, 22}));
    BASS_StreamFree(h);
}

TEST_F(BassCore, FreeingAChannelDetachesItsDsps) {
    TSine sine;
    HSTREAM h = Core()->ChannelCreate(44100, BASS_STREAM_DECODE, BASSCORE_CTYPE_STREAM, &SineProcs, &sine);
    // Static because the callback below captures nothing, which lets it convert to a plain
    // function pointer. It is cleared first so that a repeated run starts empty.
    static std::vector<HDSP> detached;
    detached.clear();
    HDSP d = Core()->DspAdd(
        h, [](HDSP, DWORD, void*, DWORD, void*) {}, nullptr, 2,
        [](HDSP dsp, void*) { detached.push_back(dsp); });
    BASS_StreamFree(h);
    EXPECT_EQ(detached, std::vector<HDSP>{d});
    EXPECT_FALSE(Core()->DspRemove(d));
}

TEST_F(BassCore, EqBoostsItsBandAndIsNeutralAtZero) {
    struct TCase {
        double Hz;
        float Gain;
        // A gain of g dB scales the amplitude by 10^(g / 20): 15 dB gives 5.62 and -15 dB gives
        // 0.178. The 5000 Hz case lies far from the 110 Hz band and so stays near 1.
        double Ratio; // output RMS over input RMS
        double Tol;
    } cases[] = {{.Hz = 110, .Gain = 0, .Ratio = 1.0, .Tol = 1e-6},
                 {.Hz = 110, .Gain = 15, .Ratio = 5.62, .Tol = 0.3},
                 {.Hz = 110, .Gain = -15, .Ratio = 0.178, .Tol = 0.02},
                 {.Hz = 5000, .Gain = 15, .Ratio = 1.0, .Tol = 0.05}};
    for (const TCase& tc : cases) {
        TSine sine;
        sine.Hz = tc.Hz;
        // Float samples matter here: a 15 dB boost lifts the 0.5 peak to about 2.8, which int16
        // output could not hold.
        HSTREAM h = Core()->ChannelCreate(44100, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE,
                                          BASSCORE_CTYPE_STREAM, &SineProcs, &sine);
        HFX fx = BASS_ChannelSetFX(h, BASS_FX_DX8_PARAMEQ, 5);
        ASSERT_NE(fx, 0u);
        BASS_DX8_PARAMEQ p{110, 12, tc.Gain};
        ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
        std::vector<float> data(2 * 44100);
        BASS_ChannelGetData(h, data.data(), 44100 * 8);
        double sum = 0;
        // The first half second is left out so that the filter's settling does not count. The rest
        // is 22050 left samples, and both test tones fit a whole number of cycles into them, 55 at
        // 110 Hz and 2500 at 5000 Hz.
        for (size_t i = 2 * 22050; i < data.size(); i += 2) sum += data[i] * data[i];
        double rms = std::sqrt(sum / 22050);
        // A sine's RMS is its amplitude over the square root of 2, here about 0.354 for the input.
        EXPECT_NEAR(rms / (0.5 / std::sqrt(2.0)), tc.Ratio, tc.Tol) << tc.Hz << " Hz, " << tc.Gain << " dB";
        BASS_StreamFree(h);
        // The effect goes with its channel, so its handle is dead by now.
        EXPECT_FALSE(BASS_FXSetParameters(fx, &p));
    }
    EXPECT_EQ(BASS_ChannelSetFX(0, 3, 0), 0u);
}

// Lets a test wait for blocks rendered on another thread instead of sleeping for a guessed time.
// Count is read and changed only under Lock. The waits have no timeout, so the channel must be
// playing when they are called.
struct TBlocks {
    std::mutex Lock;
    std::condition_variable Changed;
    int Count = 0;
    static void Proc(HDSP, DWORD, void*, DWORD length, void* user) {
        auto* b = static_cast<TBlocks*>(user);
        EXPECT_EQ(length, 441u * 8); // one 10 ms block of float stereo
        std::lock_guard lock(b->Lock);
        ++b->Count;
        b->Changed.notify_all();
    }
    void WaitFor(int n) {
        std::unique_lock lock(Lock);
        // The condition is tested before sleeping and after each wake-up, so blocks that came
        // before the call count and a spurious wake-up does no harm.
        Changed.wait(lock, [&] { return Count >= n; });
    }
    void WaitForMore(int n) {
        std::unique_lock lock(Lock);
        // The target is taken under the same lock as the wait, so only blocks counted after this
        // point satisfy it. With Count at 8 and n at 3 it waits for 11.
        int target = Count + n;
        Changed.wait(lock, [&] { return Count >= target; });
    }
};

TEST_F(BassCore, NoSoundDeviceRendersPlayingChannelsWithHistoryAndFft) {
    TSine sine;
    // A bin is 44100 / 2048, about 21.5 Hz wide, so this is about 2153 Hz. Exactly 100 cycles fit
    // the window, which puts the peak on bin 100 and not between two bins.
    sine.Hz = 44100.0 / 2048 * 100; // bin 100
    sine.Amp = 1.0;
    HSTREAM h = Core()->ChannelCreate(44100, BASS_SAMPLE_FLOAT, BASSCORE_CTYPE_STREAM, &SineProcs, &sine);
    // A 2048-point FFT yields 1024 floats, hence the 4096 bytes expected below.
    std::vector<float> fft(1024);
    EXPECT_EQ(BASS_ChannelGetData(h, fft.data(), BASS_DATA_FFT2048), 0xFFFFFFFF); // not playing
    TBlocks blocks;
    BASS_ChannelSetDSP(h, TBlocks::Proc, &blocks, 1);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    blocks.WaitFor(6); // 2646 frames: more than one FFT's worth
    ASSERT_EQ(BASS_ChannelGetData(h, fft.data(), BASS_DATA_FFT2048), 4096u);
    EXPECT_NEAR(fft[100], 1.0, 0.02);
    EXPECT_LT(fft[300], 0.01);
    // 2880 bytes are 720 floats, or 360 stereo frames.
    std::vector<float> frames(720);
    EXPECT_EQ(BASS_ChannelGetData(h, frames.data(), 2880 | BASS_DATA_FLOAT), 2880u);
    EXPECT_GE(BASS_GetCPU(), 0.0f);
    ASSERT_TRUE(BASS_ChannelStop(h));
    EXPECT_EQ(BASS_ChannelGetData(h, frames.data(), 2880 | BASS_DATA_FLOAT), 0xFFFFFFFF);
    // The channel is freed before sine and blocks go out of scope, since its callbacks hold
    // pointers to both.
    BASS_StreamFree(h);
}

// A source computed from its frame count alone, so two streams can be made to hold the same frames.
struct TCounted {
    uint64_t Frame = 0;
    static void Render(void* owner, float* out, DWORD frames) {
        auto* s = static_cast<TCounted*>(owner);
        // Frame advances with i and is never reset, so the samples depend on the position alone
        // and not on how the reads are split into blocks.
        for (DWORD i = 0; i < frames; ++i, ++s->Frame) {
            double t = double(s->Frame);
            out[2 * i] = static_cast<float>(0.6 * std::sin(t * 0.37) + 0.3 * std::sin(t * 0.011));
            out[2 * i + 1] = static_cast<float>(0.5 * std::cos(t * 0.05));
        }
    }
};

// The history is a ring: blocks of 441 cross its end inside a block, and the FFT of the last 2048
// frames must be the same as that of a stream that holds the same frames unwrapped. A decoding
// channel keeps it only from the first read on: before, there is nothing to read.
TEST_F(BassCore, HistoryAcrossTheRingsEndKeepsTheFramesInOrder) {
    // There is no release callback, as both sources live on the stack and outlast their channels.
    const TBassCoreChannelProcs procs = {TCounted::Render, nullptr, nullptr, nullptr, 0, nullptr};
    TCounted wrapped, straight;
    // By the comparison, the first stream has made 2048 + 12 * 441 = 7340 frames, so its last 2048
    // begin at frame 5292. Starting the second stream there makes its single read of 2048 cover
    // the same frames.
    straight.Frame = 2048 + 12 * 441 - 2048; // past the frames decoded before the first read
    const DWORD flags = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE;
    HSTREAM a = Core()->ChannelCreate(44100, flags, BASSCORE_CTYPE_STREAM, &procs, &wrapped);
    HSTREAM b = Core()->ChannelCreate(44100, flags, BASSCORE_CTYPE_STREAM, &procs, &straight);
    std::vector<float> data(2 * 2048), fa(1024), fb(1024);
    ASSERT_EQ(BASS_ChannelGetData(a, data.data(), 2048 * 8), 2048u * 8);
    // These refused reads are needed: they are what makes each channel start keeping its history.
    // Without them the FFTs after the loop would have nothing to work on.
    EXPECT_EQ(BASS_ChannelGetData(a, fa.data(), BASS_DATA_FFT2048), 0xFFFFFFFF);
    EXPECT_EQ(BASS_ChannelGetData(b, fb.data(), BASS_DATA_FFT2048), 0xFFFFFFFF);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(BASS_ChannelGetData(a, data.data(), 441 * 8), 441u * 8);
    ASSERT_EQ(BASS_ChannelGetData(b, data.data(), 2048 * 8), 2048u * 8);
    ASSERT_EQ(BASS_ChannelGetData(a, fa.data(), BASS_DATA_FFT2048), 4096u);
    ASSERT_EQ(BASS_ChannelGetData(b, fb.data(), BASS_DATA_FFT2048), 4096u);
    // Exact equality is fair for these floats, because the same samples in the same order go
    // through the same arithmetic. A wrong order at the ring's end would change the result.
    EXPECT_EQ(fa, fb);
    BASS_StreamFree(a);
    BASS_StreamFree(b);
}

TEST_F(BassCore, VolumeSlideReachesItsTargetAndASetCancelsIt) {
    TSine sine;
    HSTREAM h = Core()->ChannelCreate(44100, BASS_SAMPLE_FLOAT, BASSCORE_CTYPE_STREAM, &SineProcs, &sine);
    TBlocks blocks;
    // The DSP serves only to count blocks, which gives the test the device's own measure of time:
    // 10 ms a block.
    BASS_ChannelSetDSP(h, TBlocks::Proc, &blocks, 1);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 50));
    EXPECT_TRUE(BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL));
    // The slide takes 50 ms, so it has run out after 80 ms and the volume must be exactly at the
    // target.
    blocks.WaitFor(8); // 80 ms of blocks
    float v = -1;
    ASSERT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &v));
    EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL));
    // At ten seconds this slide would still be running when the volume is checked. The three
    // further blocks give a surviving slide the chance to move the volume away from 0.5.
    BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 1.0f, 10000);
    BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f);
    blocks.WaitForMore(3);
    BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &v);
    EXPECT_EQ(v, 0.5f);
    EXPECT_FALSE(BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL));
    // Sliding the pan is refused, unlike sliding the volume.
    EXPECT_FALSE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_PAN, 0.0f, 10));
    BASS_StreamFree(h);
}

TEST_F(BassCore, DeviceListAndConfig) {
    BASS_DEVICEINFO info;
    ASSERT_TRUE(BASS_GetDeviceInfo(0, &info));
    EXPECT_STREQ(info.name, "No sound");
    EXPECT_FALSE(BASS_GetDeviceInfo(999, &info));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICENUM);
    // The device is already up at this point, so a second start is refused with its own error and
    // leaves the running device in place, as BASS_GetInfo shows next.
    EXPECT_FALSE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    BASS_INFO bi;
    ASSERT_TRUE(BASS_GetInfo(&bi));
    EXPECT_EQ(bi.freq, 44100u);
    EXPECT_EQ(bi.hwfree, 0u);
    EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_MIDI_VOICES, 300));
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_MIDI_VOICES), 300u);
    // An option number that is not known is reported as a bad parameter, not silently ignored.
    EXPECT_FALSE(BASS_SetConfig(12345, 1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_EQ(BASS_PluginLoad("/no/such/libbassflac.so", BASS_UNICODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

} // namespace
