// The sound libraries, loaded through the binder from the build's bin folder: offline render
// throughput of a dense song and of a typical one against Debian's fluidsynth -F on the same song,
// font and settings, and against bare FluidSynth (one audio group) fed the same events in the
// same 10 ms blocks, each with its ratio of paired runs and the limit it must meet; the latency
// of an event on the no-sound device in frames; CPU per second of audio for 32 voices.
#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "tests/JackServer.h"
#include "tests/sound/SongFile.h"

namespace {

const std::string Font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
using Clock = std::chrono::steady_clock;

// The libraries sit in bin/ beside the bench/ folder of this program.
std::string LibFolder() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? size_t(n) : 0);
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/bin";
}

bool Ready(benchmark::State& state) {
    struct stat st;
    if (stat(Font.c_str(), &st) != 0) {
        state.SkipWithError("TimGM6mb.sf2 is not installed");
        return false;
    }
    if (!LoadBassLibrary(LibFolder() + "/libbass.so") ||
        !LoadBassMidiLibrary(LibFolder() + "/libbassmidi.so")) {
        state.SkipWithError("the sound libraries are not built");
        return false;
    }
    return true;
}

// 16 channels, five sustained organ-like notes each, struck again every 500 ms: 75 voices or more
// at once, with reverb and chorus sends on every channel; all released at the end, since
// fluidsynth -F renders on until the last voice has ended.
TSong DenseSong(int seconds) {
    TSong s;
    for (int ch = 0; ch < 16; ++ch) {
        if (ch == 9) continue;
        s.push_back(Pgm(0, ch, 16 + ch));
        s.push_back(Ctl(0, ch, 91, 80));
        s.push_back(Ctl(0, ch, 93, 60));
    }
    for (int t = 0; t <= seconds * 1000; t += 500)
        for (int ch = 0; ch < 16; ++ch)
            for (int k = 0; k < 5; ++k) {
                if (ch == 9) continue;
                int key = 36 + ch * 3 + k * 7;
                if (t) s.push_back(Off(uint32_t(t), ch, key));
                if (t < seconds * 1000) s.push_back(On(uint32_t(t), ch, key, 90));
            }
    return s;
}

// User and system seconds of this process (RUSAGE_SELF: every thread, FluidSynth's own too) or of
// its waited-for children.
double ProcessCpu(int who) {
    rusage u;
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct TRunTime {
    double Wall = -1, Cpu = -1;
};

// Wall and CPU seconds of a program run to its end; -1 when it failed.
TRunTime TimeProgram(const std::vector<std::string>& args) {
    auto start = Clock::now();
    double cpu0 = ProcessCpu(RUSAGE_CHILDREN);
    if (RunProgram(args) != 0) return {};
    return {std::chrono::duration<double>(Clock::now() - start).count(), ProcessCpu(RUSAGE_CHILDREN) - cpu0};
}

double ThreadCpu() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

HSTREAM DecodingStream(HSOUNDFONT& font) {
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    font = BASS_MIDI_FontInit(Font.c_str(), 0);
    BASS_MIDI_FONTEX entry{font, -1, -1, -1, 0, 0};
    BASS_MIDI_StreamSetFonts(0, &entry, 1 | BASS_MIDI_FONT_EX);
    BASS_SetConfig(BASS_CONFIG_MIDI_VOICES, 256);
    return BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
}

void Done(HSTREAM stream, HSOUNDFONT font) {
    BASS_StreamFree(stream);
    BASS_MIDI_FontFree(font);
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    BASS_Free();
}

// Renders the song through the stream in 10 ms blocks, as the device would; answers the seconds.
double RenderSong(HSTREAM stream, const TSong& song, uint32_t endMs) {
    std::vector<float> block(2 * 441);
    size_t next = 0;
    auto start = Clock::now();
    for (uint32_t ms = 0; ms < endMs; ms += 10) {
        for (; next < song.size() && song[next].Ms <= ms; ++next) {
            const uint8_t* m = song[next].Bytes.data();
            int ch = m[0] & 0x0F;
            if ((m[0] & 0xF0) == 0x90)
                BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_NOTE, m[1] | m[2] << 8);
            else if ((m[0] & 0xF0) == 0x80)
                BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_NOTE, m[1]);
            else if ((m[0] & 0xF0) == 0xC0)
                BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_PROGRAM, m[1]);
            else
                BASS_MIDI_StreamEvents(stream, BASS_MIDI_EVENTS_RAW + ch + 1, m,
                                       DWORD(song[next].Bytes.size()));
        }
        BASS_ChannelGetData(stream, block.data(), (441 * 8) | BASS_DATA_FLOAT);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Bare FluidSynth as the stream sets it up, with one audio group, fed the song in the same 10 ms
// blocks; answers the CPU seconds of the render (the font's loading left out).
double RenderSongBare(const TSong& song, uint32_t endMs) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.midi-channels", 64);
    fluid_settings_setint(settings, "synth.polyphony", 256);
    fluid_settings_setnum(settings, "synth.sample-rate", 44100);
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_synth_sfload(synth, Font.c_str(), 1);
    std::vector<float> block(2 * 441);
    size_t next = 0;
    double cpu0 = ThreadCpu();
    for (uint32_t ms = 0; ms < endMs; ms += 10) {
        for (; next < song.size() && song[next].Ms <= ms; ++next) {
            const uint8_t* m = song[next].Bytes.data();
            int ch = m[0] & 0x0F;
            switch (m[0] & 0xF0) {
            case 0x90:
                fluid_synth_noteon(synth, ch, m[1], m[2]);
                break;
            case 0x80:
                fluid_synth_noteoff(synth, ch, m[1]);
                break;
            case 0xC0:
                fluid_synth_program_change(synth, ch, m[1]);
                break;
            case 0xB0:
                fluid_synth_cc(synth, ch, m[1], m[2]);
                break;
            case 0xE0:
                fluid_synth_pitch_bend(synth, ch, m[1] | m[2] << 7);
                break;
            }
        }
        fluid_synth_write_float(synth, 441, block.data(), 0, 2, block.data(), 1, 2);
    }
    double cpu = ThreadCpu() - cpu0;
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return cpu;
}

// Ours against bare FluidSynth on the same song, in pairs run in turn: the CPU ratio must stay at
// or below 1.05.
void RenderAgainstFloor(benchmark::State& state, const TSong& song, uint32_t endMs) {
    std::vector<double> ratios;
    double ours = 0, floor = 0;
    for (auto _ : state) {
        HSOUNDFONT font;
        HSTREAM stream = DecodingStream(font);
        double cpu0 = ThreadCpu();
        RenderSong(stream, song, endMs);
        double a = ThreadCpu() - cpu0;
        Done(stream, font);
        double b = RenderSongBare(song, endMs);
        state.SetIterationTime(a);
        ours += a, floor += b;
        ratios.push_back(a / b);
    }
    size_t runs = ratios.size();
    state.counters["ours_cpu_s"] = ours / double(runs);
    state.counters["floor_cpu_s"] = floor / double(runs);
    state.counters["ours_over_floor"] = Median(ratios);
    state.counters["ours_over_floor_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ours_over_floor_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["limit"] = 1.05;
}

// Renders `song` (ending at endMs) through ours and through Debian's fluidsynth -F, alternately.
void RenderAgainstFluidsynth(benchmark::State& state, const TSong& song, uint32_t endMs) {
    std::string dir = "/tmp/orvanel-sound-bench-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    WriteSmf(dir + "/song.mid", song, endMs);
    WriteSmf(dir + "/empty.mid", {}, 10);
    std::vector<std::string> fluid = {"fluidsynth", "-n",
                                      "-i",         "-q",
                                      "-g",         "0.5",
                                      "-r",         "44100",
                                      "-K",         "64",
                                      "-o",         "synth.polyphony=256",
                                      "-o",         "synth.cpu-cores=1",
                                      "-T",         "raw",
                                      "-F"};
    auto fluidArgs = [&](const std::string& song) {
        auto a = fluid;
        a.insert(a.end(), {dir + "/out.raw", Font, song});
        return a;
    };
    // fluidsynth -F renders on past the song's end until its voices and effects have died away,
    // the empty song too; ours renders the length that the timed difference of the two covers.
    auto renderedMs = [&](const std::string& song) -> int64_t {
        struct stat st;
        if (RunProgram(fluidArgs(song)) != 0 || stat((dir + "/out.raw").c_str(), &st) != 0) return -1;
        return int64_t(st.st_size) / 4 * 1000 / 44100;
    };
    int64_t songMs = renderedMs(dir + "/song.mid"), emptyMs = renderedMs(dir + "/empty.mid");
    if (songMs < 0 || emptyMs < 0) {
        state.SkipWithError("Debian's fluidsynth did not run");
        return;
    }
    uint32_t oursMs = std::max(endMs, uint32_t(songMs - emptyMs) / 10 * 10);
    double voices = 0, wall = 0, cpu = 0, theirWall = 0, theirCpu = 0;
    int runs = 0;
    double processCpu = 0;
    std::vector<double> cpuRatios; // ours over theirs, pair by pair
    for (auto _ : state) {
        HSOUNDFONT font;
        HSTREAM stream = DecodingStream(font);
        // A decoding stream renders on this thread; the process's other time is mostly the
        // no-sound device's clock, which has nothing to play here.
        double cpu0 = ProcessCpu(RUSAGE_SELF), thread0 = ThreadCpu();
        double ours = RenderSong(stream, song, oursMs);
        double oursCpu = ThreadCpu() - thread0;
        processCpu += ProcessCpu(RUSAGE_SELF) - cpu0;
        float v = 0;
        BASS_ChannelGetAttribute(stream, BASS_ATTRIB_MIDI_VOICES_ACTIVE, &v);
        voices = v;
        Done(stream, font);
        // fluidsynth's start-up and font loading are taken out with a run on an empty song. On a
        // shared machine the wall times mostly measure the scheduler; the CPU times do not.
        TRunTime startup = TimeProgram(fluidArgs(dir + "/empty.mid"));
        TRunTime theirs = TimeProgram(fluidArgs(dir + "/song.mid"));
        if (startup.Wall < 0 || theirs.Wall < 0) {
            state.SkipWithError("Debian's fluidsynth did not run");
            break;
        }
        state.SetIterationTime(ours);
        wall += ours;
        cpu += oursCpu;
        theirWall += theirs.Wall - startup.Wall;
        theirCpu += theirs.Cpu - startup.Cpu;
        cpuRatios.push_back(oursCpu / (theirs.Cpu - startup.Cpu));
        ++runs;
    }
    // Means over the iterations; the ratios are fluidsynth's time over ours (above 1: ours is faster).
    if (runs) {
        state.counters["ours_s"] = wall / runs;
        state.counters["fluidsynth_s"] = theirWall / runs;
        state.counters["ratio"] = theirWall / wall;
        state.counters["ours_cpu_s"] = cpu / runs;
        state.counters["ours_process_cpu_s"] = processCpu / runs;
        state.counters["fluidsynth_cpu_s"] = theirCpu / runs;
        state.counters["cpu_ratio"] = theirCpu / cpu;
        state.counters["audio_s"] = oursMs / 1000.0;
        // Ours over theirs, the median of the pairs: at most 0.85.
        state.counters["ours_over_fluidsynth_cpu"] = Median(cpuRatios);
        state.counters["limit"] = 0.85;
    }
    state.counters["voices_at_end"] = voices;
    std::remove((dir + "/song.mid").c_str());
    std::remove((dir + "/empty.mid").c_str());
    std::remove((dir + "/out.raw").c_str());
    rmdir(dir.c_str());
}

void BM_DenseRenderAgainstFluidsynth(benchmark::State& state) {
    if (!Ready(state)) return;
    const int seconds = 20;
    RenderAgainstFluidsynth(state, DenseSong(seconds), seconds * 1000 + 500);
}
BENCHMARK(BM_DenseRenderAgainstFluidsynth)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DenseRenderAgainstFloor(benchmark::State& state) {
    if (!Ready(state)) return;
    const int seconds = 20;
    RenderAgainstFloor(state, DenseSong(seconds), seconds * 1000 + 500);
}
BENCHMARK(BM_DenseRenderAgainstFloor)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// A typical General MIDI song: the first three minutes of a Debian game's music (8 channels,
// about 12 notes a second, programs and controllers as the composer left them), every held note
// ended at the cut.
const std::string TypicalSongFile = "/usr/share/planetblupi/music/music000.mid";

const uint32_t TypicalCutMs = 180000;

bool TypicalSong(benchmark::State& state, TSong& song) {
    struct stat st;
    if (stat(TypicalSongFile.c_str(), &st) != 0) {
        state.SkipWithError("the typical song is missing: install planetblupi-music-midi");
        return false;
    }
    if (!Ready(state)) return false;
    for (TTimed& e : ReadSmf(TypicalSongFile))
        if (e.Ms < TypicalCutMs) song.push_back(std::move(e));
    for (int ch = 0; ch < 16; ++ch) song.push_back(Ctl(TypicalCutMs, ch, 123, 0));
    return true;
}

void BM_TypicalRenderAgainstFluidsynth(benchmark::State& state) {
    TSong song;
    if (TypicalSong(state, song)) RenderAgainstFluidsynth(state, song, TypicalCutMs + 500);
}
BENCHMARK(BM_TypicalRenderAgainstFluidsynth)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TypicalRenderAgainstFloor(benchmark::State& state) {
    TSong song;
    if (TypicalSong(state, song)) RenderAgainstFloor(state, song, TypicalCutMs + 500);
}
BENCHMARK(BM_TypicalRenderAgainstFloor)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Cpu32Voices(benchmark::State& state) {
    if (!Ready(state)) return;
    const int seconds = 30;
    // 32 sustained organ notes: four on each of 8 channels (the voices counter tells how many
    // voices FluidSynth plays for them).
    TSong song;
    for (int ch = 0; ch < 8; ++ch) {
        song.push_back(Pgm(0, ch, 16));
        for (int k = 0; k < 4; ++k) song.push_back(On(0, ch, 40 + ch + 7 * k, 90));
    }
    for (auto _ : state) {
        HSOUNDFONT font;
        HSTREAM stream = DecodingStream(font);
        double cpu0 = ThreadCpu();
        RenderSong(stream, song, seconds * 1000);
        double cpu = ThreadCpu() - cpu0;
        float v = 0;
        BASS_ChannelGetAttribute(stream, BASS_ATTRIB_MIDI_VOICES_ACTIVE, &v);
        state.SetIterationTime(cpu);
        state.counters["cpu_s_per_audio_s"] = cpu / seconds;
        state.counters["voices"] = v;
        Done(stream, font);
    }
}
BENCHMARK(BM_Cpu32Voices)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The frames between an event's send and its first sounding frame, on the no-sound device.
struct TLatency {
    std::mutex Lock;
    std::condition_variable Heard;
    uint64_t Frames = 0; // frames processed so far
    int64_t Onset = -1;  // absolute frame of the first sound, -1 while waiting
    static void Proc(HDSP, DWORD, void* buffer, DWORD length, void* user) {
        auto* l = static_cast<TLatency*>(user);
        auto* f = static_cast<const float*>(buffer);
        std::lock_guard lock(l->Lock);
        DWORD n = length / 8;
        if (l->Onset < 0)
            for (DWORD i = 0; i < n; ++i)
                if (std::fabs(f[2 * i]) > 1e-4f) {
                    l->Onset = int64_t(l->Frames + i);
                    l->Heard.notify_all();
                    break;
                }
        l->Frames += n;
    }
};

// Notes struck one at a time on `device` (BASS_Init already done), each timed from its send to its
// first sounding frame.
void MeasureLatency(benchmark::State& state, bool async) {
    HSOUNDFONT font = BASS_MIDI_FontInit(Font.c_str(), BASS_MIDI_FONT_NOFX);
    BASS_MIDI_FONTEX entry{font, -1, -1, -1, 0, 0};
    BASS_MIDI_StreamSetFonts(0, &entry, 1 | BASS_MIDI_FONT_EX);
    HSTREAM stream = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT, 44100);
    if (async) BASS_ChannelFlags(stream, BASS_MIDI_ASYNC, BASS_MIDI_ASYNC);
    BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_PROGRAM, 115); // a percussive attack
    TLatency latency;
    BASS_ChannelSetDSP(stream, TLatency::Proc, &latency, 0);
    BASS_ChannelPlay(stream, FALSE);
    double worst = 0, sum = 0;
    int n = 0;
    for (auto _ : state) {
        uint64_t sentAt;
        {
            std::lock_guard lock(latency.Lock);
            latency.Onset = -1;
            sentAt = latency.Frames;
        }
        BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_NOTE, 72 | 127 << 8);
        std::unique_lock lock(latency.Lock);
        latency.Heard.wait(lock, [&] { return latency.Onset >= 0; });
        double frames = double(latency.Onset - int64_t(sentAt));
        lock.unlock();
        worst = std::max(worst, frames);
        sum += frames;
        ++n;
        BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_NOTE, 72);
        BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_SYSTEM, 0); // silence before the next note
        BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_PROGRAM, 115);
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // let the reset's blocks pass
    }
    state.counters["mean_frames"] = n ? sum / n : 0;
    state.counters["worst_frames"] = worst;
    state.counters["bound_frames"] = 64 + 441 + (async ? 882 : 0);
    BASS_StreamFree(stream);
    BASS_MIDI_FontFree(font);
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
}

void BM_EventLatencyNoSoundDevice(benchmark::State& state) {
    if (!Ready(state)) return;
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    MeasureLatency(state, state.range(0) != 0);
    BASS_Free();
}
BENCHMARK(BM_EventLatencyNoSoundDevice)->Arg(0)->Arg(1)->Iterations(40);

// The same on a JACK server of our own (dummy driver, 256-frame periods) through PortAudio.
void BM_EventLatencyJack(benchmark::State& state) {
    if (!Ready(state)) return;
    {
        jacktest::TJackServer server;
        if (!server.Start(44100, 256).empty()) {
            state.SkipWithError("the JACK server (dummy driver) did not start");
        } else {
            int device = -1;
            BASS_DEVICEINFO info;
            for (DWORD i = 0; BASS_GetDeviceInfo(i, &info); ++i)
                if (std::string(info.driver).find("JACK") != std::string::npos && device < 0) device = int(i);
            if (device >= 0 && BASS_Init(device, 44100, 0, nullptr, nullptr)) {
                MeasureLatency(state, state.range(0) != 0);
                BASS_Free();
            } else {
                state.SkipWithError("PortAudio cannot open the JACK device");
            }
        }
    }
}
BENCHMARK(BM_EventLatencyJack)->Arg(0)->Arg(1)->Iterations(40);

} // namespace

BENCHMARK_MAIN();
