// One song rendered offline through libbassmidi.so's public entry points and by Debian's
// fluidsynth with the same font, rate, gain and polyphony, reverb and chorus off on both sides.

#include <algorithm>
#include <cstdio>

#include "tests/TempFolder.h"
#include "tests/sound/SongRender.h"

namespace {

class FluidSynthRender : public NoSoundDevice {
protected:
    void SetUp() override {
        NoSoundDevice::SetUp();
        ASSERT_TRUE(LoadBassMidiLibrary(SoundLibFolder + "/libbassmidi.so"));
    }
};

TEST_F(FluidSynthRender, EnvelopeLengthAndOnsetsMatchDebiansFluidsynth) {
    SKIP_WITHOUT(TimGM6mb);
    if (RunProgram({"fluidsynth", "--version"}) != 0) GTEST_SKIP() << "Debian's fluidsynth is not installed";
    TempFolder folder;
    TSong song = GmTestSong();
    std::string smf = folder.File("song.mid"), wav = folder.File("song.wav");
    WriteSmf(smf, song, SongEndMs(song));
    ASSERT_EQ(RunProgram({"fluidsynth", "-n",  "-i",  "-q",  "-R",    "0",  "-C",
                          "0",          "-g",  "0.5", "-r",  "44100", "-o", "synth.polyphony=128",
                          "-T",         "wav", "-O",  "s16", "-F",    wav,  TimGM6mb,
                          smf}),
              0);
    std::vector<float> theirs = ReadWav16(wav);
    ASSERT_FALSE(theirs.empty());

    // No internal effects: every font of the list asks for none.
    HSOUNDFONT font = BASS_MIDI_FontInit(TimGM6mb.c_str(), BASS_UNICODE | BASS_MIDI_FONT_NOFX);
    ASSERT_NE(font, 0u);
    BASS_MIDI_FONTEX entry{font, -1, -1, -1, 0, 0};
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &entry, 1 | BASS_MIDI_FONT_EX));
    BASS_SetConfig(BASS_CONFIG_MIDI_VOICES, 128);
    HSTREAM stream = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_UNICODE, 44100);
    ASSERT_NE(stream, 0u);
    // Rendered on past the song's end, as far as fluidsynth renders.
    uint32_t theirMs = uint32_t(theirs.size() / 2 * 1000 / 44100);
    std::vector<float> ours =
        RenderThroughLibraries(stream, song, theirMs > SongEndMs(song) ? theirMs - SongEndMs(song) : 0);

    // The first onset after silence; the envelopes' correlation in 10 ms windows holds every later
    // note in place.
    constexpr float threshold = 1e-3f;
    long first = FirstAbove(ours, 0, threshold) - FirstAbove(theirs, 0, threshold);
    // The sound's length: up to its last sample above the threshold.
    long endOurs = LastAbove(ours, threshold), endTheirs = LastAbove(theirs, threshold);
    // Envelopes after aligning the start (fluidsynth's player starts events a block later).
    std::vector<float> aligned = Shifted(ours, -first);
    double corr = Correlation(Envelope(aligned), Envelope(theirs));
    double corrRaw = Correlation(Envelope(ours), Envelope(theirs));
    double peakOurs = 0, peakTheirs = 0;
    for (float v : ours) peakOurs = std::max(peakOurs, double(std::fabs(v)));
    for (float v : theirs) peakTheirs = std::max(peakTheirs, double(std::fabs(v)));
    std::printf(
        "render comparison against fluidsynth -F: envelope correlation %.5f aligned, %.5f unaligned, "
        "%zu windows of 10 ms; sound length ours %ld frames, fluidsynth %ld frames (file %zu frames); "
        "first onset ours minus fluidsynth %ld frames; peaks %.4f and %.4f\n",
        corr, corrRaw, std::min(ours.size(), theirs.size()) / 882, endOurs + 1, endTheirs + 1,
        theirs.size() / 2, first, peakOurs, peakTheirs);
    EXPECT_GE(corr, 0.99);
    EXPECT_LE(std::labs(first), 64);
    EXPECT_LE(std::labs((endOurs - first) - endTheirs), 64);
    EXPECT_NEAR(peakOurs / peakTheirs, 1.0, 0.05);
    BASS_StreamFree(stream);
    BASS_MIDI_FontFree(font);
}

} // namespace
