// A start of the sound libraries and of the MIDI layer on a machine without a JACK server or a
// sound card says nothing on standard error: ALSA's probes, JACK's search for a server and
// FluidSynth's messages go through the layers' one router. The start runs in a child (this
// program again), whose standard error the test reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/winmm/MidiIn.h"
#include "platform/winmm/MidiOut.h"
#include "tests/ChildProcess.h"
#include "tests/sound/SoundLibraries.h"

namespace {

constexpr const char* ChildVariable = "ORVANEL_QUIET_START_CHILD";

// What the player does at its start, as far as these layers go.
void StartAsThePlayerDoes() {
    ASSERT_TRUE(LoadSoundLibraries());
    BASS_DEVICEINFO info;
    for (DWORD d = 0; BASS_GetDeviceInfo(d, &info); ++d) {
    }
    if (BASS_Init(1, 44100, 0, nullptr, nullptr)) BASS_Free(); // no card: refused, quietly
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    HSOUNDFONT font = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
    BASS_MIDI_FONTEX entry{font, -1, -1, -1, 0, 0};
    BASS_MIDI_StreamSetFonts(0, &entry, 1 | BASS_MIDI_FONT_EX);
    HSTREAM s = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
    const uint8_t song[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F,
                            0x00, 0x41, 0xF7, 0xC0, 5,    0x90, 60,   100};
    BASS_MIDI_StreamEvents(s, BASS_MIDI_EVENTS_RAW, song, sizeof song);
    std::vector<float> out(2 * 4410);
    BASS_ChannelGetData(s, out.data(), DWORD(out.size() * 4) | BASS_DATA_FLOAT);
    BASS_StreamFree(s);
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    BASS_MIDI_FontFree(font);
    BASS_Free();
    midiOutGetNumDevs();
    midiInGetNumDevs();
}

TEST(QuietStart, NothingOnStandardErrorWithoutAJackServerOrASoundCard) {
    SKIP_WITHOUT(TimGM6mb);
    if (std::getenv(ChildVariable)) {
        StartAsThePlayerDoes();
        return;
    }
    // A server name no one runs; the sanitizers' own report of the suppressions they used is not
    // the libraries'.
    setenv(ChildVariable, "1", 1);
    setenv("JACK_DEFAULT_SERVER", ("orvanel-none-" + std::to_string(getpid())).c_str(), 1);
    std::string lsan = std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") : "";
    setenv("LSAN_OPTIONS", (lsan + (lsan.empty() ? "" : ":") + "print_suppressions=0").c_str(), 1);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    TChild child;
    bool started =
        child.Start({"sh", "-c", "exec \"$0\" --gtest_filter=QuietStart.* 2>&1 >/dev/null", self}, true);
    unsetenv(ChildVariable);
    unsetenv("JACK_DEFAULT_SERVER");
    lsan.empty() ? unsetenv("LSAN_OPTIONS") : setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    ASSERT_TRUE(started);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = read(child.Out, buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(err, "");
}

} // namespace
