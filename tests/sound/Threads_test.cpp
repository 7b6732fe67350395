// The libraries on real threads: senders on three threads while the render thread plays and a
// fourth thread frees and recreates the stream; DSP removal and stream freeing against a running
// callback, and a DSP that asks its own channel, then frees it.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/RiffBytes.h"
#include "tests/TempFolder.h"
#include "tests/sound/SoundLibraries.h"

// Stands between libbassmidi.so and FluidSynth's render (the program exports it, and a library
// opened later binds to the program's definition first): counts how many threads are inside it
// for one engine at once.
namespace {
std::mutex InsideLock;
std::map<void*, int> Inside;
std::atomic<long> Overlaps{0}, Renders{0};
} // namespace

extern "C" __attribute__((visibility("default"))) int fluid_synth_process(void* synth, int len, int nfx,
                                                                          float** fx, int nout, float** out) {
    using TProcess = int(void*, int, int, float**, int, float**);
    static auto* real = reinterpret_cast<TProcess*>(
        dlsym(dlopen("libfluidsynth.so.3", RTLD_NOW | RTLD_NOLOAD), "fluid_synth_process"));
    {
        std::lock_guard lock(InsideLock);
        if (++Inside[synth] > 1) ++Overlaps;
    }
    ++Renders;
    int rc = real(synth, len, nfx, fx, nout, out);
    std::lock_guard lock(InsideLock);
    --Inside[synth];
    return rc;
}

namespace {

class Threads : public NoSoundDevice {
protected:
    void SetUp() override {
        NoSoundDevice::SetUp();
        SKIP_WITHOUT(TimGM6mb);
        ASSERT_TRUE(LoadBassMidiLibrary(SoundLibFolder + "/libbassmidi.so"));
        Font = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
        BASS_MIDI_FONTEX entry{Font, -1, -1, -1, 0, 0};
        BASS_MIDI_StreamSetFonts(0, &entry, 1 | BASS_MIDI_FONT_EX);
    }
    void TearDown() override {
        BASS_MIDI_StreamSetFonts(0, nullptr, 0);
        if (Font) BASS_MIDI_FontFree(Font);
        NoSoundDevice::TearDown();
    }
    HSOUNDFONT Font = 0;
};

// Counts blocks; lets a test wait for more of them.
struct TBlockCounter {
    std::mutex Lock;
    std::condition_variable More;
    long Count = 0;
    static void Proc(HDSP, DWORD, void*, DWORD, void* user) {
        auto* c = static_cast<TBlockCounter*>(user);
        std::lock_guard lock(c->Lock);
        ++c->Count;
        c->More.notify_all();
    }
    void WaitForMore(long n) {
        std::unique_lock lock(Lock);
        long target = Count + n;
        More.wait(lock, [&] { return Count >= target; });
    }
};

TEST_F(Threads, SendersRenderAndStreamReplacement) {
    std::atomic<HSTREAM> current{0}, previous{0};
    auto make = [&](int i) {
        DWORD flags = BASS_SAMPLE_FLOAT | (i % 2 ? BASS_MIDI_NOTEOFF1 : 0);
        HSTREAM s = BASS_MIDI_StreamCreate(64, flags, 44100);
        EXPECT_NE(s, 0u);
        if (i % 3 == 0) BASS_ChannelFlags(s, BASS_MIDI_ASYNC, BASS_MIDI_ASYNC);
        BASS_ChannelSetFX(s, BASS_FX_DX8_PARAMEQ, 5);
        BASS_ChannelSetDSP(
            s, [](HDSP, DWORD, void*, DWORD, void*) {}, nullptr, 1);
        EXPECT_TRUE(BASS_ChannelPlay(s, FALSE));
        return s;
    };
    current = make(0);
    TBlockCounter blocks;
    BASS_ChannelSetDSP(current, TBlockCounter::Proc, &blocks, 0);
    blocks.WaitForMore(2);

    std::atomic<bool> done{false};
    std::atomic<long> landed{0}, refused{0}, full{0}, wrongCode{0};
    auto sender = [&](int id) {
        for (int n = 0; !done.load(); ++n) {
            // Every other message goes to the stream replaced last, which may be dead by now.
            HSTREAM s = n % 2 ? previous.load() : current.load();
            int ch = (id * 16 + n) % 64;
            uint8_t cc[3] = {uint8_t(0xB0 | (ch & 15)), 7, uint8_t(n & 127)};
            uint8_t sysex[] = {0xFF, 0x21, 0x01, uint8_t(id), 0xF0, 0x43, 0x10,
                               0x4C, 0x08, 0x02, 0x07,        0x01, 0xF7};
            auto count = [&](bool ok) {
                int code = BASS_ErrorGetCode(); // of this call: the next one sets its own
                if (ok)
                    ++landed;
                else if (code == BASS_ERROR_HANDLE)
                    ++refused;
                else if (code == BASS_ERROR_UNKNOWN)
                    ++full; // an asynchronous stream's queue, faster filled than rendered
                else
                    ++wrongCode;
            };
            count(BASS_MIDI_StreamEvent(s, ch, MIDI_EVENT_NOTE, (60 + n % 12) | (n % 2 ? 0 : 90 << 8)));
            count(BASS_MIDI_StreamEvents(s, BASS_MIDI_EVENTS_RAW + ch + 1, cc, 3) != 0xFFFFFFFF);
            count(BASS_MIDI_StreamEvents(s, BASS_MIDI_EVENTS_RAW | BASS_MIDI_EVENTS_FILTER, sysex,
                                         sizeof sysex) != 0xFFFFFFFF);
            BASS_MIDI_FontGetPreset(Font, n % 128, 0); // from the senders' threads too
        }
    };
    auto viewer = [&] { // the channel view's drawing timer
        std::vector<float> fft(1024);
        float voices;
        while (!done.load()) {
            HSTREAM s = current.load();
            BASS_ChannelGetData(s, fft.data(), BASS_DATA_FFT2048);
            BASS_ChannelGetAttribute(s, BASS_ATTRIB_MIDI_VOICES_ACTIVE, &voices);
            BASS_GetCPU();
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 3; ++id) threads.emplace_back(sender, id);
    threads.emplace_back(viewer);
    std::thread replacer([&] {
        for (int i = 1; i <= 8; ++i) {
            HSTREAM old = current.load();
            previous = old;
            current = make(i);
            EXPECT_TRUE(BASS_StreamFree(old));
        }
        done = true;
    });
    replacer.join();
    for (auto& t : threads) t.join();
    EXPECT_GT(landed.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(wrongCode.load(), 0) << "landed " << landed << ", refused " << refused << ", full " << full;
    EXPECT_TRUE(BASS_StreamFree(current));
}

// Standard error into a file for the length of a scope.
class TCapturedStderr {
public:
    TCapturedStderr() : Saved(dup(2)) {
        std::fflush(stderr);
        int fd = open(Folder.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~TCapturedStderr() { Restore(); }
    std::string Text() {
        Restore();
        std::ifstream in(Folder.File("stderr"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Restore() {
        if (Saved < 0) return;
        std::fflush(stderr);
        dup2(Saved, 2);
        close(Saved);
        Saved = -1;
    }
    TempFolder Folder;
    int Saved;
};

// The loudest sample of each block since the last reset, per stream.
struct TLevel {
    std::mutex Lock;
    std::condition_variable Changed;
    float Peak = 0;
    static void Proc(HDSP, DWORD, void* buffer, DWORD length, void* user) {
        auto* l = static_cast<TLevel*>(user);
        const float* f = static_cast<const float*>(buffer);
        float peak = 0;
        for (DWORD i = 0; i < length / 4; ++i) peak = std::max(peak, std::fabs(f[i]));
        std::lock_guard lock(l->Lock);
        l->Peak = std::max(l->Peak, peak);
        l->Changed.notify_all();
    }
    void Clear() {
        std::lock_guard lock(Lock);
        Peak = 0;
    }
    bool WaitForSound() {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Peak > 0.001f; });
    }
};

// Most GS songs start with a reset, and "Lower Latency" applies it on the sender's thread: the
// frames it lets pass must never be rendered beside the render thread's own.
TEST_F(Threads, ResetsOnSynchronousAndAsynchronousStreamsWhileFontsChange) {
    TCapturedStderr err;
    HSTREAM streams[2];
    TLevel levels[2];
    for (int i = 0; i < 2; ++i) {
        streams[i] = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT, 44100);
        ASSERT_NE(streams[i], 0u);
        if (i == 1) BASS_ChannelFlags(streams[i], BASS_MIDI_ASYNC, BASS_MIDI_ASYNC);
        BASS_ChannelSetDSP(streams[i], TLevel::Proc, &levels[i], 0);
        ASSERT_TRUE(BASS_ChannelPlay(streams[i], FALSE));
    }
    Overlaps = 0;
    long rendersBefore = Renders;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const uint8_t gsReset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
        const uint8_t notes[] = {0xC0, 19, 0x90, 60, 100, 0x91, 64, 100};
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
            for (HSTREAM s : streams) {
                BASS_MIDI_StreamEvents(s, BASS_MIDI_EVENTS_RAW | BASS_MIDI_EVENTS_FILTER, gsReset,
                                       sizeof gsReset);
                BASS_MIDI_StreamEvents(s, BASS_MIDI_EVENTS_RAW, notes, sizeof notes);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the pace of the resets
        }
        done = true;
    });
    // The main thread's font work meanwhile: a second font joins both streams and is freed.
    while (!done) {
        HSOUNDFONT second = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
        BASS_MIDI_FONTEX list[] = {{second, -1, -1, -1, 0, 0}, {Font, -1, -1, -1, 0, 0}};
        for (HSTREAM s : streams) BASS_MIDI_StreamSetFonts(s, list, 2 | BASS_MIDI_FONT_EX);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the fonts play a while
        BASS_MIDI_FontFree(second);
    }
    sender.join();
    // Sound after the last reset.
    const uint8_t gsReset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    const uint8_t note[] = {0xC0, 19, 0x90, 67, 100};
    for (int i = 0; i < 2; ++i) {
        BASS_MIDI_StreamEvents(streams[i], BASS_MIDI_EVENTS_RAW, gsReset, sizeof gsReset);
        levels[i].Clear();
        BASS_MIDI_StreamEvents(streams[i], BASS_MIDI_EVENTS_RAW, note, sizeof note);
        EXPECT_TRUE(levels[i].WaitForSound()) << "stream " << i;
    }
    for (HSTREAM s : streams) EXPECT_TRUE(BASS_StreamFree(s));
    EXPECT_GT(Renders - rendersBefore, 100);
    EXPECT_EQ(Overlaps.load(), 0);
    std::string text = err.Text();
    EXPECT_EQ(text.find("error"), std::string::npos) << text.substr(0, 2000);
}

// Preset look-ups come from the timer and input threads for every program change on port 0: a
// font freed on the main thread meanwhile must not hold them up.
TEST_F(Threads, PresetLookUpsDoNotWaitForTheFontWork) {
    std::vector<HSTREAM> streams;
    for (int i = 0; i < 2; ++i) streams.push_back(BASS_MIDI_StreamCreate(64, BASS_STREAM_DECODE, 44100));
    std::atomic<bool> done{false};
    std::atomic<long> answers{0}, longestUs{0};
    std::thread asker([&] {
        while (!done) {
            auto start = std::chrono::steady_clock::now();
            if (BASS_MIDI_FontGetPreset(Font, int(answers % 128), 0)) ++answers;
            long us = long(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
            if (us > longestUs) longestUs = us;
        }
    });
    auto workStart = std::chrono::steady_clock::now();
    for (int round = 0; round < 3; ++round) {
        HSOUNDFONT other = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
        BASS_MIDI_FONTEX entry{other, -1, -1, -1, 0, 0};
        for (HSTREAM s : streams) BASS_MIDI_StreamSetFonts(s, &entry, 1 | BASS_MIDI_FONT_EX);
        BASS_MIDI_FontSetVolume(other, 0.5f);
        EXPECT_TRUE(BASS_MIDI_FontFree(other)); // every stream lets it go under the font lock
    }
    long workUs = long(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - workStart)
            .count());
    done = true;
    asker.join();
    for (HSTREAM s : streams) BASS_StreamFree(s);
    EXPECT_GT(answers.load(), 0);
    // A look-up that waited for the font work would wait as long as one free: a tenth of it all.
    EXPECT_LT(longestUs.load(), workUs / 10) << "font work took " << workUs << " us";
}

// A whole SF2 of one preset, one instrument and one sample of `frames` silent frames.
std::vector<uint8_t> SilentSoundFont(uint32_t frames) {
    using namespace riffbytes;
    auto u16 = [](Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](Bytes& b, uint32_t v) { u16(b, v & 0xFFFF), u16(b, v >> 16); };
    auto name = [](Bytes& b, const char* n, size_t size) {
        Bytes field(size, 0);
        std::memcpy(field.data(), n, std::strlen(n));
        b.insert(b.end(), field.begin(), field.end());
    };
    Bytes phdr = PresetHeader("Silence", 0, 0), eop = PresetHeader("EOP", 0, 0);
    eop[24] = 1; // the terminal's bag index
    phdr.insert(phdr.end(), eop.begin(), eop.end());
    Bytes pbag, pgen, inst, ibag, igen, shdr;
    u16(pbag, 0), u16(pbag, 0), u16(pbag, 1), u16(pbag, 0); // one zone, then the terminal
    u16(pgen, 41), u16(pgen, 0), u32(pgen, 0);              // instrument 0, terminal
    name(inst, "Silence", 20), u16(inst, 0), name(inst, "EOI", 20), u16(inst, 1);
    u16(ibag, 0), u16(ibag, 0), u16(ibag, 1), u16(ibag, 0);
    u16(igen, 53), u16(igen, 0), u32(igen, 0); // sample 0, terminal
    auto sample = [&](const char* n, uint32_t end, uint16_t type) {
        name(shdr, n, 20);
        u32(shdr, 0), u32(shdr, end), u32(shdr, 8), u32(shdr, end > 8 ? end - 8 : 0), u32(shdr, 44100);
        shdr.insert(shdr.end(), {60, 0});
        u16(shdr, 0), u16(shdr, type);
    };
    sample("Silence", frames, 1);
    sample("EOS", 0, 0);
    return List("RIFF", "sfbk",
                {List("LIST", "INFO", {Chunk("ifil", {2, 0, 1, 0}), Chunk("INAM", {'B', 'i', 'g', 0})}),
                 List("LIST", "sdta", {Chunk("smpl", Bytes(size_t(frames + 46) * 2, 0))}),
                 List("LIST", "pdta",
                      {Chunk("phdr", phdr), Chunk("pbag", pbag), Chunk("pmod", Bytes(10, 0)),
                       Chunk("pgen", pgen), Chunk("inst", inst), Chunk("ibag", ibag),
                       Chunk("imod", Bytes(10, 0)), Chunk("igen", igen), Chunk("shdr", shdr)})});
}

// Block times of the render thread.
struct TBlockTimes {
    std::mutex Lock;
    std::chrono::steady_clock::time_point Last{};
    std::chrono::steady_clock::duration LongestGap{};
    static void Proc(HDSP, DWORD, void*, DWORD, void* user) {
        auto* t = static_cast<TBlockTimes*>(user);
        auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(t->Lock);
        if (t->Last != std::chrono::steady_clock::time_point{})
            t->LongestGap = std::max(t->LongestGap, now - t->Last);
        t->Last = now;
    }
    void Restart() {
        std::lock_guard lock(Lock);
        Last = {};
        LongestGap = {};
    }
};

// A song's font joins a playing stream while its events keep coming: the font is read aside, so
// the render, which applies those events, never waits for the load.
TEST_F(Threads, ALargeFontJoinsAPlayingStreamWithoutAGap) {
    TempFolder folder;
    std::string path = folder.File("big.sf2");
    {
        auto bytes = SilentSoundFont(16u << 20);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    HSOUNDFONT big = BASS_MIDI_FontInit(path.c_str(), 0);
    ASSERT_NE(big, 0u);
    HSTREAM s = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT, 44100);
    BASS_ChannelFlags(s, BASS_MIDI_ASYNC, BASS_MIDI_ASYNC);
    TBlockTimes times;
    BASS_ChannelSetDSP(s, TBlockTimes::Proc, &times, 0);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    std::atomic<bool> done{false};
    std::thread sender([&] { // the song goes on
        for (int n = 0; !done; ++n) {
            BASS_MIDI_StreamEvent(s, n % 16, MIDI_EVENT_NOTE, 60 | (n % 2 ? 0 : 90 << 8));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    times.Restart();
    auto start = std::chrono::steady_clock::now();
    BASS_MIDI_FONTEX list[] = {{big, -1, -1, -1, 0, 0}, {Font, -1, -1, -1, 0, 0}};
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(s, list, 2 | BASS_MIDI_FONT_EX));
    auto returned = std::chrono::steady_clock::now() - start;
    BASS_MIDI_FONTINFO info{};
    while (BASS_MIDI_FontGetInfo(big, &info) && info.samload == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the load's own time
    auto loaded = std::chrono::steady_clock::now() - start;
    done = true;
    sender.join();
    EXPECT_GT(info.samload, 0) << "the font never joined";
    auto gap = [&] {
        std::lock_guard lock(times.Lock);
        return times.LongestGap;
    }();
    using ms = std::chrono::milliseconds;
    // The call returns at once; blocks keep their pace for all of a load of some length.
    EXPECT_LT(returned, loaded / 4);
    auto loadMs = std::chrono::duration_cast<ms>(loaded).count(),
         gapMs = std::chrono::duration_cast<ms>(gap).count();
    // A load under the event lock stops the blocks for all of it; parallel tests cost some.
    EXPECT_TRUE(loaded <= ms(400) || gap < loaded / 2)
        << "load " << loadMs << " ms, longest gap " << gapMs << " ms";
    std::cout << "load " << loadMs << " ms, longest gap " << gapMs << " ms\n";
    BASS_StreamFree(s);
    BASS_MIDI_FontFree(big);
}

// A DSP that stays busy for a while inside each call, so a removal usually meets it running.
struct TSlowDsp {
    std::atomic<bool> Inside{false};
    std::atomic<long> Calls{0};
    static void Proc(HDSP, DWORD, void*, DWORD, void* user) {
        auto* d = static_cast<TSlowDsp*>(user);
        d->Inside = true;
        ++d->Calls;
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        d->Inside = false;
    }
};

TEST_F(Threads, NoCallbackRunsAfterRemovalOrFreeReturns) {
    HSTREAM s = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT, 44100);
    TBlockCounter blocks;
    TSlowDsp slow;
    BASS_ChannelSetDSP(s, TBlockCounter::Proc, &blocks, 0);
    HDSP dsp = BASS_ChannelSetDSP(s, TSlowDsp::Proc, &slow, 1);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    blocks.WaitForMore(3);
    ASSERT_TRUE(BASS_ChannelRemoveDSP(s, dsp));
    EXPECT_FALSE(slow.Inside.load());
    long calls = slow.Calls;
    blocks.WaitForMore(3);
    EXPECT_EQ(slow.Calls.load(), calls);

    // Freeing the stream waits for its running block the same way.
    TSlowDsp second;
    BASS_ChannelSetDSP(s, TSlowDsp::Proc, &second, 2);
    blocks.WaitForMore(2);
    ASSERT_TRUE(BASS_StreamFree(s));
    EXPECT_FALSE(second.Inside.load());
    long after = second.Calls;
    HSTREAM other = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT, 44100);
    TBlockCounter otherBlocks;
    BASS_ChannelSetDSP(other, TBlockCounter::Proc, &otherBlocks, 0);
    BASS_ChannelPlay(other, FALSE);
    otherBlocks.WaitForMore(3);
    EXPECT_EQ(second.Calls.load(), after);
    BASS_StreamFree(other);
}

// A DSP that removes itself from inside its call does not wait for itself.
TEST_F(Threads, DspRemovingItselfFromInside) {
    HSTREAM s = BASS_MIDI_StreamCreate(64, 0, 44100);
    TBlockCounter blocks;
    BASS_ChannelSetDSP(s, TBlockCounter::Proc, &blocks, 0);
    struct TSelf {
        HSTREAM Stream;
        HDSP Dsp = 0;
        std::atomic<int> Calls{0};
        std::atomic<BOOL> Removed{FALSE};
    } self{s};
    self.Dsp = BASS_ChannelSetDSP(
        s,
        [](HDSP h, DWORD channel, void*, DWORD, void* user) {
            auto* me = static_cast<TSelf*>(user);
            ++me->Calls;
            me->Removed = BASS_ChannelRemoveDSP(channel, h);
        },
        &self, 3);
    BASS_ChannelPlay(s, FALSE);
    blocks.WaitForMore(4);
    EXPECT_EQ(self.Calls.load(), 1);
    EXPECT_TRUE(self.Removed.load());
    BASS_StreamFree(s);
}

// A DSP that asks its own channel's volume and another's, and may free its own channel, then asks
// again.
struct TSelfAsking {
    HSTREAM Other = 0;
    std::atomic<bool> FreeOwn{false};
    std::mutex Lock;
    std::condition_variable Changed;
    float Own = -1, OthersVolume = -1;
    bool Freed = false, AnsweredAfterFree = true;
    int ErrorAfterFree = 0;
    static void Proc(HDSP, DWORD channel, void*, DWORD, void* user) {
        auto* s = static_cast<TSelfAsking*>(user);
        float own = -1, other = -1, after = -1;
        BASS_ChannelGetAttribute(channel, BASS_ATTRIB_VOL, &own);
        BASS_ChannelGetAttribute(s->Other, BASS_ATTRIB_VOL, &other);
        const bool freeing = s->FreeOwn && BASS_StreamFree(channel);
        const bool answered = freeing && BASS_ChannelGetAttribute(channel, BASS_ATTRIB_VOL, &after);
        const int error = BASS_ErrorGetCode();
        std::lock_guard lock(s->Lock);
        s->Own = own;
        s->OthersVolume = other;
        if (freeing) {
            s->Freed = true;
            s->AnsweredAfterFree = answered;
            s->ErrorAfterFree = error;
        }
        s->Changed.notify_all();
    }
    template <class P> void WaitUntil(P done) {
        std::unique_lock lock(Lock);
        Changed.wait(lock, done);
    }
};

// A DSP's calls on its own channel, from the render thread or a decoding read, answer as any
// caller's do; once the DSP freed the channel, they fail as for any dead handle.
TEST_F(Threads, ADspsCallsOnItsOwnChannelAnswerUntilItFreesIt) {
    HSTREAM playing = BASS_MIDI_StreamCreate(16, BASS_SAMPLE_FLOAT, 44100);
    HSTREAM decoded = BASS_MIDI_StreamCreate(16, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
    ASSERT_TRUE(BASS_ChannelSetAttribute(playing, BASS_ATTRIB_VOL, 0.5f));
    ASSERT_TRUE(BASS_ChannelSetAttribute(decoded, BASS_ATTRIB_VOL, 0.25f));
    TSelfAsking onPlaying, onDecoded;
    onPlaying.Other = decoded;
    onDecoded.Other = playing;
    BASS_ChannelSetDSP(playing, TSelfAsking::Proc, &onPlaying, 1);
    BASS_ChannelSetDSP(decoded, TSelfAsking::Proc, &onDecoded, 1);

    std::vector<float> data(2 * 441);
    ASSERT_EQ(BASS_ChannelGetData(decoded, data.data(), 441 * 8), 441u * 8);
    EXPECT_EQ(onDecoded.Own, 0.25f);
    EXPECT_EQ(onDecoded.OthersVolume, 0.5f);

    ASSERT_TRUE(BASS_ChannelPlay(playing, FALSE));
    onPlaying.WaitUntil([&] { return onPlaying.Own == 0.5f; });
    EXPECT_EQ(onPlaying.OthersVolume, 0.25f);
    onPlaying.FreeOwn = true;
    onPlaying.WaitUntil([&] { return onPlaying.Freed; });
    EXPECT_FALSE(onPlaying.AnsweredAfterFree);
    EXPECT_EQ(onPlaying.ErrorAfterFree, BASS_ERROR_HANDLE);
    float v = -1;
    EXPECT_FALSE(BASS_ChannelGetAttribute(playing, BASS_ATTRIB_VOL, &v));
    BASS_StreamFree(decoded);
}

} // namespace
