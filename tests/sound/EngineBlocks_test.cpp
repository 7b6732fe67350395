// FluidSynth renders in blocks of 64 frames and an event sounds from the first block that starts
// after it came, which lets the stream render up to the end of the block an event falls in and
// apply there every event within that block. That holds only if FluidSynth renders the same
// samples for an event anywhere within a block as for one at its end, in pieces of any length.

#include <fluidsynth.h>

#include <algorithm>
#include <vector>

#include "tests/InstalledFiles.h"

namespace {

constexpr int Block = 64, Length = 4096;

// Both channels of the dry and effects output (reverb and chorus on, as the stream has them), with
// a note sent after `lead` + `at` frames; the engine renders `piece` frames a call.
std::vector<float> Render(int lead, int at, int piece) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 44100);
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_synth_sfload(synth, TimGM6mb.c_str(), 1);
    std::vector<float> out(size_t(4) * Length);
    int done = 0;
    auto process = [&](int until) {
        for (; done < until;) {
            int n = std::min(piece, until - done);
            float* dry[2] = {&out[size_t(done)], &out[size_t(Length + done)]};
            float* fx[2] = {&out[size_t(2 * Length + done)], &out[size_t(3 * Length + done)]};
            fluid_synth_process(synth, n, 2, fx, 2, dry);
            done += n;
        }
    };
    process(lead);
    process(lead + at);
    fluid_synth_noteon(synth, 0, 60, 110);
    fluid_synth_cc(synth, 0, 91, 100);
    process(Length);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

TEST(EngineBlocks, AnEventAnywhereWithinABlockSoundsAsOneAtItsEnd) {
    SKIP_WITHOUT(TimGM6mb);
    for (int lead : {0, 21})
        for (int at : {1, 30, 43, 63, 64, 100, 128, 441}) {
            const int end = (lead + at + Block - 1) / Block * Block - lead; // the block's end
            const std::vector<float> atEnd = Render(lead, end, Length);
            for (int piece : {Length, 37, 441})
                EXPECT_EQ(Render(lead, at, piece), atEnd)
                    << "lead " << lead << ", at " << at << ", piece " << piece;
            EXPECT_NE(Render(lead, end + 1, Length), atEnd)
                << "lead " << lead << ", at " << at; // a block later
        }
}

} // namespace
