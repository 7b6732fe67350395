// Plays arbitrary bytes loaded as a song: position, seek and dispatch in virtual time into a
// loopback device, with texts, loops and display texts on.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "playback/cmpOrvanel.h"

namespace {
std::string TempName() {
    // Shared memory spares the disk a write for each input; the process id in the name keeps
    // parallel fuzzers apart.
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/orvanel-fuzz-play-" + std::to_string(getpid()) + ".mid";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string name = TempName();
    // Runs on the first input only; the one backend then serves the whole process.
    static auto loop = [] {
        auto l = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Loopback"});
        SetMidiOutBackend(l);
        return l;
    }();
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    TMidiData song;
    song.SetFileName(name);
    try {
        song.SetActive(true);
    } catch (const Exception&) {
        return 0;
    }
    // The last byte of the song doubles as the settings: 10 gives MSChannels 0, MaxLoopCount 2,
    // and below bar 3, beat 1, tick 10.
    uint8_t knobs = size > 0 ? data[size - 1] : 0;
    MSChannels = knobs % 5;
    MaxLoopCount = knobs & 8 ? 2 : INT32_MAX;
    // These globals outlive an input, so they are reset to keep one song's loop out of the next.
    LoopStartTick = -1;
    LoopStartTrack = -1;
    LoopsLeft = 0;

    TMidiPosition position;
    position.SetMidiData(&song);
    position.GotoEnd();
    int32_t end = position.Tick;
    position.SetTime(end * 0.37);
    position.SetBarBeatTick(knobs % 7, knobs % 3, knobs);
    position.GetFirstNotePosition();

    TVirtualMMTimerScope clock;
    TTrackOutputs outputs;
    outputs.SetDefaultOutputPort(0);
    outputs.SetMidiData(&song);
    outputs.SetActive(true);
    {
        // The inner block destroys the player before its outputs are switched off.
        TOrvanel seq;
        seq.TextDisplay = true;
        seq.PostAllEvents = true;
        seq.TempoPercent = 4;
        seq.SetTrackOutputs(&outputs);
        seq.SetPosition(end / 3);
        seq.SetPlay(true);
        for (int step = 0; step < 4 && seq.State != psStopped; ++step) {
            clock.Timer().Advance(250);
            // Seeks to successive fifths, so an end of 1000 gives 200, 400, 600 and 800. The
            // 64-bit product keeps a large end from overflowing.
            seq.SetPosition(int32_t((int64_t(end) * (step + 1)) / 5));
        }
        seq.Stop();
        seq.TakeTextSlots();
    }
    outputs.SetActive(false);
    // Drops what this input sent, as the device is shared by later ones.
    loop->Clear();
    return 0;
}
