// The back ends through the real libbassmidi.so: what the output ports send is what sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "playback/BassFonts.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/EngineBackends.h"
#include "playback/ProgramValidation.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/InstalledFiles.h"

namespace {

// Renders short notes through the real synthesizer into memory, so that tests compare sound rather
// than calls. SetUp loads the libraries and makes the font the default; each Render then opens a
// stream, points the global BassStream at it and drives it through an output port. The font, the
// hooks and BassStream are shared state that TearDown takes back.
class EngineRender : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT(TimGM6mb);
        // BASS comes first, since BASSMIDI is an add-on that links against it.
        ASSERT_TRUE(LoadBassLibrary(std::string(ORVANEL_BIN_DIR) + "/libbass.so"));
        ASSERT_TRUE(LoadBassMidiLibrary(std::string(ORVANEL_BIN_DIR) + "/libbassmidi.so"));
        // Device 0 is BASS's "no sound" device, so no audio hardware is needed.
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
        Font = BASS_MIDI_FontInit(TimGM6mb.c_str(), BASS_UNICODE | BASS_MIDI_FONT_NOFX);
        ASSERT_NE(Font, 0u);
        // The -1 values take every preset and bank of the font. Stream 0 in the next call sets the
        // default for streams created later, which is how Render's streams get it.
        BASS_MIDI_FONTEX entry{Font, -1, -1, -1, 0, 0};
        ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &entry, 1 | BASS_MIDI_FONT_EX));
        UseBassMidi = 1;
        VSTiActive = false;
        InstallEngineOutputs();
    }
    void TearDown() override {
        // gtest runs TearDown after a skip too; Font is then still 0 and the library may not be
        // loaded.
        if (!Font) return;
        BassStream = 0;
        UseBassMidi = 0;
        SynthOutput = VstiOutput = nullptr;
        ProgramCheck = nullptr;
        SysExCheck = nullptr;
        BASS_MIDI_FontFree(Font);
        BASS_Free();
    }

    // A fresh stream; `select` picks the sound on channel 2, then one note plays and ends.
    template <class Select> std::vector<float> Render(Select select) {
        HSTREAM stream =
            BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_UNICODE, 44100);
        EXPECT_NE(stream, 0u);
        BassStream = stream;
        TMidiOutputPort port;
        port.SetActive(true);
        select(port);
        std::vector<float> out(2 * 44100);
        uint8_t on[3] = {0x91, 67, 100}, off[3] = {0x81, 67, 0};
        port.OutputMidiEvent(on, 0);
        // Half a second: 22050 frames of two 4-byte floats are 176400 bytes, or 44100 floats,
        // which is where the second half starts.
        BASS_ChannelGetData(stream, out.data(), (22050 * 8) | BASS_DATA_FLOAT);
        port.OutputMidiEvent(off, 0);
        BASS_ChannelGetData(stream, out.data() + 44100, (22050 * 8) | BASS_DATA_FLOAT);
        // Closed before the stream is freed, as closing can still send to it.
        port.SetActive(false);
        BASS_StreamFree(stream);
        return out;
    }

    HSOUNDFONT Font = 0;
};

double Rms(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    return std::sqrt(sum / double(v.size()));
}

// Both must have the same length, because b is indexed by the size of a.
double RmsDifference(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return Rms(d);
}

TEST_F(EngineRender, GSToneNumberSoundsLikeTheProgramChange) {
    // Part 2 (channel 2), bank 0, program 40 (violin); checksum as a GS device computes it.
    const std::vector<uint8_t> gs = {0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x00, 0x00, 40, 0x46, 0xF7};
    auto bySysEx = Render([&](TMidiOutputPort& p) { p.OutputSysex(gs.data(), gs.size(), true, 0); });
    auto byProgram = Render([](TMidiOutputPort& p) {
        uint8_t bank[3] = {0xB1, 0, 0}, program[3] = {0xC1, 40, 0};
        p.OutputMidiEvent(bank, 0);
        p.OutputMidiEvent(program, 0);
    });
    auto piano = Render([](TMidiOutputPort&) {});
    // Without this, two silent renders would count as equal below.
    ASSERT_GT(Rms(byProgram), 1e-3);
    EXPECT_LT(RmsDifference(bySysEx, byProgram), 1e-6 * Rms(byProgram) + 1e-9);
    EXPECT_GT(RmsDifference(piano, byProgram), 0.1 * Rms(byProgram)); // the SysEx did change the sound
}

// The fallback asks the font itself: TimGM6mb has the GM sounds in bank 0 and its kits in 128.
TEST_F(EngineRender, PresetQueriesReachTheLoadedFont) {
    {
        // The block gives the lock back before the queries; the guard further down takes it again.
        std::lock_guard lock(BassFontsLock);
        BassFonts = {};
        BassFonts[1] = {Font, -1, -1, -1, 0, 0};
    }
    EXPECT_TRUE(IsSoundFontPresetAvailable(40, 0, 0, 0));
    EXPECT_TRUE(IsSoundFontPresetAvailable(0, 0, 0, 128));
    EXPECT_FALSE(IsSoundFontPresetAvailable(40, 5, 0, 0));
    EXPECT_FALSE(IsSoundFontPresetAvailable(40, 5, 0, 128));
    // The table must not keep a font handle that TearDown is about to free.
    std::lock_guard lock(BassFontsLock);
    BassFonts = {};
}

} // namespace
