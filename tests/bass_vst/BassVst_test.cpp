// libbass_vst.so through the program's binder, over libbass.so's core on the no-sound device:
// instruments as decoding streams, effects as DSPs, refusals, state, threads.
#include "platform/bass_vst/VstHost.h"
#include "playback/Dynamic_Bassvst.h"
#include "tests/TempFolder.h"
#include "tests/bass_vst/VstPlugins.h"
#include "tests/sound/SoundLibraries.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>

namespace {

// Drives VST instruments and effects through the BASS_VST entry points and checks the audio, the
// error codes and the lifetime of handles and modules. Sound is made only when a test pulls it
// from a decoding stream with BASS_ChannelGetData, or when the device plays the stream in the
// thread test. Sines from TSine feed the effects and give the expected input, while the fixture
// plug-ins expose a state that shows which events, time and frames reached them. Error codes are
// read straight after the call they belong to, since a later BASS call may replace them.
class BassVst : public VstHostOnNoSoundDevice {};

// A decoding stream is not played: its samples come out only when asked for, which makes the
// results independent of the clock.
constexpr DWORD Decode = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE;
// In frames: 10 ms at 44100 Hz.
constexpr DWORD Block = 441;

// Pulls interleaved stereo floats, 8 bytes a frame, in pieces of at most one Block: 1000 frames
// are read as 441, 441 and 118. A short or failed read fails the test but does not end it, and
// what was not delivered stays zero. Only for float streams of two channels.
std::vector<float> Read(DWORD stream, DWORD frames) {
    std::vector<float> out(2 * size_t(frames));
    for (DWORD at = 0; at < frames; at += Block) {
        DWORD n = std::min(Block, frames - at);
        EXPECT_EQ(BASS_ChannelGetData(stream, out.data() + 2 * at, n * 8), n * 8);
    }
    return out;
}

// A decoding source of a 440 Hz sine, the same on both sides.
struct TSine {
    // Carried from call to call, so that the sine goes on without a jump where one block ends and
    // the next begins.
    double Phase = 0;
    // Static, with the sine passed as owner, because the core takes plain function pointers. It
    // writes the same value to left and right, with a peak of 0.5.
    static void Render(void* owner, float* out, DWORD frames) {
        auto* s = static_cast<TSine*>(owner);
        for (DWORD i = 0; i < frames; ++i) {
            out[2 * i] = out[2 * i + 1] = float(0.5 * std::sin(s->Phase));
            s->Phase += 2 * std::numbers::pi * 440 / 44100;
        }
    }
};
// One table serves all the sine streams; what differs is the TSine passed with it, which has to
// live for as long as its stream may render.
const TBassCoreChannelProcs SineProcs = {TSine::Render, nullptr, nullptr, nullptr, 0, nullptr};

// Starts at phase 0, so it matches the first frames of a stream made on a new TSine.
std::vector<float> SineFrames(DWORD frames) {
    TSine sine;
    std::vector<float> out(2 * size_t(frames));
    TSine::Render(&sine, out.data(), frames);
    return out;
}

// Goes through silence, a held note and its release on two real instruments, then checks that
// freeing the stream also unloads the module.
TEST_F(BassVst, KarsAndNekobiPlayAPhraseAsStreams) {
    for (const std::string& path : {Kars, Nekobi}) {
        SKIP_WITHOUT(path);
        // The path is a narrow string although BASS_UNICODE is set, and the load has to succeed
        // all the same.
        DWORD stream = BASS_VST_ChannelCreate(44100, 2, path.c_str(), Decode | BASS_UNICODE);
        ASSERT_NE(stream, 0u) << path << " error " << BASS_ErrorGetCode();
        BASS_VST_INFO info;
        ASSERT_TRUE(BASS_VST_GetInfo(stream, &info));
        EXPECT_EQ(info.channelHandle, stream);
        EXPECT_EQ(info.dspHandle, 0u);
        EXPECT_EQ(info.isInstrument, 1u);
        const std::string name = std::filesystem::path(path).stem().string(); // "Kars-vst"
        EXPECT_EQ(std::string(info.effectName), name.substr(0, name.find('-')));
        // The four characters are D, K, r, s for Kars and D, N, e, k for Nekobi.
        EXPECT_EQ(info.uniqueID, DWORD(vst2::FourCC('D', name[0] == 'K' ? 'K' : 'N',
                                                    name[0] == 'K' ? 'r' : 'e', name[0] == 'K' ? 's' : 'k')));

        std::vector<float> before = Read(stream, 4410);
        // Event 1 is a note with the key in the low byte and the velocity in the next: key 57,
        // velocity 110. The next read is 13230 frames, or 0.3 s of it.
        ASSERT_TRUE(BASS_VST_ProcessEvent(stream, 0, 1, 57 + 256 * 110));
        std::vector<float> during = Read(stream, 13230);
        // With length 0 the pointer's value is itself the message, status first: 0x803900 is 80 39
        // 00, the release of key 57 on channel 0.
        ASSERT_TRUE(BASS_VST_ProcessEventRaw(stream, reinterpret_cast<void*>(uintptr_t(0x803900)), 0));
        // Lets 0.3 s of the release pass unchecked. Of the 2 s read next only the last 4200 frames
        // count, and they must be below a hundredth (40 dB) of the held note's level.
        Read(stream, 13230);
        std::vector<float> after = Read(stream, 88200);
        EXPECT_EQ(Rms(before, 0, 4410), 0.0) << path;
        EXPECT_GT(Rms(during, 0, 13230), 0.01) << path;
        EXPECT_LT(Rms(after, 84000, 88200), Rms(during, 0, 13230) / 100) << path;
        // BASS_StreamFree closes an instrument as BASS_VST_ChannelFree does.
        ASSERT_TRUE(path == Kars ? BASS_VST_ChannelFree(stream) : BASS_StreamFree(stream));
        EXPECT_FALSE(BASS_VST_GetInfo(stream, &info));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        EXPECT_FALSE(TVstModule::IsLoaded(path)) << path;
    }
}

// Sends events before anything is rendered, then renders one block and compares what the fixture
// received, byte for byte and in order.
TEST_F(BassVst, EventsProgramsAndTimeReachOurFixture) {
    const std::string path = FixturePath("synth");
    DWORD stream = BASS_VST_ChannelCreate(1, 2, path.c_str(), BASS_STREAM_DECODE); // int16, the device's rate
    ASSERT_NE(stream, 0u);
    TFixtureState* state = FixtureStateOf(path);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->SampleRate, 44100.0f);
    EXPECT_TRUE(BASS_VST_ProcessEvent(stream, 3, 2, 17)); // program change
    EXPECT_TRUE(BASS_VST_ProcessEvent(stream, 3, 1, 60 + 256 * 100));
    EXPECT_TRUE(BASS_VST_ProcessEvent(stream, 3, 3, 90)); // channel pressure
    EXPECT_TRUE(BASS_VST_ProcessEventRaw(stream, reinterpret_cast<void*>(uintptr_t(0xF50200)), 0)); // cable 2
    // Two messages in one buffer, of 6 and 5 bytes. They have to reach the plug-in as two events,
    // split after the first F7.
    const uint8_t sysex[] = {0xF0, 0x41, 0x10, 0x16, 0x12, 0xF7, 0xF0, 0x66, 0x00, 0x00, 0xF7};
    EXPECT_TRUE(BASS_VST_ProcessEventRaw(stream, sysex, sizeof sysex));
    // Channels run from 0 to 15. This call and the one with the unknown event type 9 are refused
    // and must leave no event behind, which the count of six below confirms.
    EXPECT_FALSE(BASS_VST_ProcessEvent(stream, 16, 1, 60));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_FALSE(BASS_VST_ProcessEvent(stream, 0, 9, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);

    // Static because a lambda can become a plain function pointer only if it captures nothing.
    static int calls = 0;
    VSTPROC* proc = [](DWORD, DWORD action, intptr_t, intptr_t, void* data) -> DWORD {
        ++calls;
        if (action != BASS_VST_AUDIO_MASTER_GET_TIME) return 0;
        auto* t = static_cast<vst2::VstTimeInfo*>(data);
        t->tempo = 140;
        t->barStartPos = 8;
        return 1;
    };
    ASSERT_TRUE(BASS_VST_SetCallback(stream, proc, nullptr));
    // This stream was made without the float flag, so a stereo frame is 4 bytes here, not the 8
    // that Read assumes.
    std::vector<int16_t> out(2 * Block);
    ASSERT_EQ(BASS_ChannelGetData(stream, out.data(), Block * 4), Block * 4);
    EXPECT_EQ(out[0], 8192); // 0.25 of full scale while the note is held
    std::lock_guard lock(state->Lock);
    // Three from ProcessEvent, one from the short raw message and two from the SysEx buffer.
    ASSERT_EQ(state->Events.size(), 6u);
    // Channel 3 is merged into the status, and a message with one data byte is filled up to three
    // bytes with a zero.
    EXPECT_EQ(state->Events[0].Bytes, (std::vector<uint8_t>{0xC3, 17, 0}));
    EXPECT_EQ(state->Events[1].Bytes, (std::vector<uint8_t>{0x93, 60, 100}));
    EXPECT_EQ(state->Events[2].Bytes, (std::vector<uint8_t>{0xD3, 90, 0}));
    EXPECT_EQ(state->Events[3].Bytes, (std::vector<uint8_t>{0xF5, 0x02, 0x00}));
    EXPECT_EQ(state->Events[4].Bytes, (std::vector<uint8_t>(sysex, sysex + 6)));
    EXPECT_EQ(state->Events[5].Bytes, (std::vector<uint8_t>(sysex + 6, sysex + 11)));
    EXPECT_EQ(state->Tempo, 140.0);
    EXPECT_EQ(state->PpqPos, 8.0);
    EXPECT_GT(calls, 0);
    // The synthesizer's attributes are not a VST stream's.
    EXPECT_FALSE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_MIDI_CPU, 55.0f));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
}

// Runs programs, parameters and their limits on the fixture, then carries a chunk from one
// instance to another on real plug-ins, and ends with a plug-in that has no chunks.
TEST_F(BassVst, ProgramsParametersAndChunksThroughTheEntryPoints) {
    DWORD fixture = BASS_VST_ChannelCreate(44100, 2, FixturePath("effect").c_str(), Decode);
    ASSERT_NE(fixture, 0u);
    // Valid programs are 0 to 3, so index 4 is the first one refused, below for the name and for
    // the switch.
    ASSERT_EQ(BASS_VST_GetProgramCount(fixture), 4);
    EXPECT_STREQ(BASS_VST_GetProgramName(fixture, 1), "Program 1");
    EXPECT_EQ(BASS_VST_GetProgramName(fixture, 4), nullptr);
    EXPECT_TRUE(BASS_VST_SetProgram(fixture, 2));
    EXPECT_EQ(BASS_VST_GetProgram(fixture), 2);
    EXPECT_FALSE(BASS_VST_SetProgram(fixture, 4));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    for (int p = 0; p < 4; ++p) {
        const float values[3] = {0.2f * float(p), 0.1f, 0.99f}; // one more than the plug-in has
        EXPECT_TRUE(BASS_VST_SetProgramParam(fixture, p, values, 3));
    }
    // The programs were filled with 0, 0.2, 0.4 and 0.6 as first value. Reading them back after
    // all the writes shows that none overwrote another, and the length of 2 shows that the third
    // value was dropped.
    for (int p = 0; p < 4; ++p) {
        DWORD length = 0;
        const float* values = BASS_VST_GetProgramParam(fixture, p, &length);
        ASSERT_EQ(length, 2u);
        EXPECT_FLOAT_EQ(values[0], 0.2f * float(p));
        EXPECT_FLOAT_EQ(values[1], 0.1f);
    }
    // Starts at 9 so that the 0 afterwards can only come from the failed call.
    DWORD length = 9;
    EXPECT_EQ(BASS_VST_GetProgramParam(fixture, 7, &length), nullptr);
    EXPECT_EQ(length, 0u);
    // Writing and reading the parameters of the other programs must leave the selected one as it
    // was.
    EXPECT_EQ(BASS_VST_GetProgram(fixture), 2);
    ASSERT_EQ(BASS_VST_GetParamCount(fixture), 2);
    EXPECT_TRUE(BASS_VST_SetParam(fixture, 0, 0.5f));
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(fixture, 0), 0.5f);
    EXPECT_FALSE(BASS_VST_SetParam(fixture, 2, 0.5f));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    BASS_VST_PARAM_INFO info;
    // Filled with a nonzero pattern, so that a zero found in name[23] was written by the call and
    // not there before.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_TRUE(BASS_VST_GetParamInfo(fixture, 0, &info));
    EXPECT_STREQ(info.name, "Level");
    EXPECT_STREQ(info.unit, "dB");
    EXPECT_STREQ(info.display, "0.50");
    EXPECT_EQ(info.name[23], 0);
    EXPECT_FLOAT_EQ(info.defaultValue, 0.0f);
    EXPECT_TRUE(BASS_VST_SetEditKnobMode(fixture, 2));

    for (const std::string& path : {ZynAddSubFX, DragonflyRoom}) {
        SKIP_WITHOUT(path);
        KeepMapped(path);
        DWORD first = BASS_VST_ChannelCreate(44100, 2, path.c_str(), Decode);
        ASSERT_NE(first, 0u) << path;
        // Changes a parameter before the state is saved, so that the chunk has a setting to carry
        // over.
        BASS_VST_SetParam(first, 1, 0.3f);
        DWORD size = 0;
        const void* data = BASS_VST_GetChunk(first, FALSE, &size);
        ASSERT_NE(data, nullptr) << path;
        ASSERT_GT(size, 0u);
        // Copied at once, because the comparison comes after further calls on the plug-in and the
        // returned pointer need not outlast them.
        std::vector<uint8_t> chunk(static_cast<const uint8_t*>(data),
                                   static_cast<const uint8_t*>(data) + size);
        DWORD fresh = BASS_VST_ChannelCreate(44100, 2, path.c_str(), Decode);
        BASS_VST_SetChunk(fresh, FALSE, chunk.data(), size);
        // Success is judged by the error code here; what SetChunk returns is not looked at.
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
        data = BASS_VST_GetChunk(fresh, FALSE, &size);
        ASSERT_NE(data, nullptr);
        // The second instance must give back the same bytes, which shows that the state was taken
        // over whole.
        EXPECT_EQ(
            std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
            chunk)
            << path;
        BASS_VST_ChannelFree(first);
        BASS_VST_ChannelFree(fresh);
    }
    // Without chunks: nothing to get, and a set is refused.
    SKIP_WITHOUT(Kars);
    DWORD kars = BASS_VST_ChannelCreate(44100, 2, Kars.c_str(), Decode);
    // Preset to 5, so that the 0 below shows the call clears it when there is no chunk.
    DWORD size = 5;
    EXPECT_EQ(BASS_VST_GetChunk(kars, FALSE, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(BASS_VST_SetChunk(kars, FALSE, "x", 1), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
}

// Places the fixture between two probes to see the order of the DSPs, frees the channel under it,
// then compares real effects with an untouched twin stream.
TEST_F(BassVst, EffectsRunAtTheirPriorityPassWhenBypassedAndOutliveTheirChannel) {
    auto makeSine = [](TSine& sine) {
        return Core()->ChannelCreate(44100, Decode, BASSCORE_CTYPE_STREAM, &SineProcs, &sine);
    };
    // What the streams deliver before any effect, as the reference for the probes.
    const std::vector<float> input = SineFrames(22050);

    // Our halving fixture at priority 2: a DSP at 3 runs before it, one at 1 after it.
    TSine sine;
    DWORD stream = makeSine(sine);
    DWORD half = BASS_VST_ChannelSetDSP(stream, FixturePath("effect").c_str(), BASS_UNICODE, 2);
    ASSERT_NE(half, 0u);
    // Static, since the probes are lambdas without captures. Each keeps sample 20, the left side
    // of frame 10: the sine is about 0.293 there and about 0.147 once halved, while frame 0 would
    // be zero either way.
    static float seenBefore, seenAfter;
    BASS_ChannelSetDSP(
        stream, [](HDSP, DWORD, void* b, DWORD, void*) { seenBefore = static_cast<float*>(b)[20]; }, nullptr,
        3);
    BASS_ChannelSetDSP(
        stream, [](HDSP, DWORD, void* b, DWORD, void*) { seenAfter = static_cast<float*>(b)[20]; }, nullptr,
        1);
    // One block is enough to run the whole chain once and fill both probes.
    Read(stream, Block);
    EXPECT_FLOAT_EQ(seenBefore, input[20]);
    EXPECT_FLOAT_EQ(seenAfter, 0.5f * input[20]);
    BASS_VST_INFO info;
    ASSERT_TRUE(BASS_VST_GetInfo(half, &info));
    EXPECT_EQ(info.channelHandle, stream);
    // An effect has a DSP handle of its own, where an instrument reports 0.
    EXPECT_NE(info.dspHandle, 0u);
    EXPECT_EQ(info.isInstrument, 0u);
    EXPECT_EQ(info.vendorVersion, 27u);
    EXPECT_STREQ(info.productName, "Fixture Product");

    // Freed channel: the effect is detached and kept, and removed by its handle alone.
    ASSERT_TRUE(BASS_StreamFree(stream));
    EXPECT_TRUE(BASS_VST_GetInfo(half, &info));
    TSine other;
    DWORD next = makeSine(other);
    // The channel given is not the one the effect was set on, and the removal still works. A
    // second removal finds the handle gone.
    EXPECT_TRUE(BASS_VST_ChannelRemoveDSP(next, half));
    EXPECT_FALSE(BASS_VST_ChannelRemoveDSP(next, half));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // With its only instance removed, the module is unloaded too.
    EXPECT_FALSE(TVstModule::IsLoaded(FixturePath("effect")));

    // Real effects on an int16 stream: changed, and bit-identical while bypassed.
    for (const std::string& path : {MVerb, DragonflyRoom}) {
        SKIP_WITHOUT(path);
        // Two sources that start at the same phase. They stay comparable only while both streams
        // are read by the same amounts, so each read of one is matched by a read of the other.
        TSine s1, s2;
        DWORD wetStream =
            Core()->ChannelCreate(44100, BASS_STREAM_DECODE, BASSCORE_CTYPE_STREAM, &SineProcs, &s1);
        DWORD dryStream =
            Core()->ChannelCreate(44100, BASS_STREAM_DECODE, BASSCORE_CTYPE_STREAM, &SineProcs, &s2);
        DWORD fx = BASS_VST_ChannelSetDSP(wetStream, path.c_str(), 0, 2);
        ASSERT_NE(fx, 0u) << path;
        std::vector<int16_t> wet(2 * 22050), dry(2 * 22050);
        BASS_ChannelGetData(wetStream, wet.data(), 22050 * 4);
        BASS_ChannelGetData(dryStream, dry.data(), 22050 * 4);
        // The whole buffers are compared, so one changed sample is enough here, while the bypassed
        // half second below allows none.
        EXPECT_NE(wet, dry) << path;
        ASSERT_TRUE(BASS_VST_SetBypass(fx, TRUE));
        EXPECT_TRUE(BASS_VST_GetBypass(fx));
        BASS_ChannelGetData(wetStream, wet.data(), 22050 * 4);
        BASS_ChannelGetData(dryStream, dry.data(), 22050 * 4);
        EXPECT_EQ(wet, dry) << path;
        BASS_StreamFree(wetStream);
        BASS_StreamFree(dryStream);
        // Channel 0 will do, as the effect is found by its own handle; its stream is already
        // freed.
        EXPECT_TRUE(BASS_VST_ChannelRemoveDSP(0, fx));
    }
}

// The effect sits on the reverb channel, but it is the MIDI stream that is read: only if the bus
// is rendered along with it do frames reach the fixture.
TEST_F(BassVst, AnEffectOnAMidiStreamsReverbChannel) {
    if (!LoadBassMidiLibrary(SoundLibFolder + "/libbassmidi.so"))
        GTEST_SKIP() << "libbassmidi.so is not built";
    HSTREAM midi = BASS_MIDI_StreamCreate(64, Decode, 44100);
    ASSERT_NE(midi, 0u);
    HSTREAM reverb = BASS_MIDI_StreamGetChannel(midi, DWORD(BASS_MIDI_CHAN_REVERB));
    ASSERT_NE(reverb, 0u);
    const std::string path = FixturePath("effect");
    DWORD fx = BASS_VST_ChannelSetDSP(reverb, path.c_str(), 0, 2);
    ASSERT_NE(fx, 0u);
    BASS_VST_INFO info;
    ASSERT_TRUE(BASS_VST_GetInfo(fx, &info));
    EXPECT_EQ(info.channelHandle, reverb);
    Read(midi, 4410);
    EXPECT_GT(FixtureStateOf(path)->FramesProcessed, 0); // the bus's chain runs inside the stream's block
    // Freeing the stream frees its effect channels; the effect stays until removed.
    ASSERT_TRUE(BASS_StreamFree(midi));
    EXPECT_TRUE(BASS_VST_GetInfo(fx, &info));
    // The reverb channel went with its stream, so this too is a removal by the effect's handle
    // alone.
    EXPECT_TRUE(BASS_VST_ChannelRemoveDSP(reverb, fx));
}

// Tries bad files, dead handles, bad editor parents and a missing device, and expects a particular
// code for each kind of refusal.
TEST_F(BassVst, RefusalsAnswerTheirCodes) {
    TempFolder folder;
    const std::string text = folder.Write("notes.so", std::string("a text file\n"));
    struct TCase {
        std::string Name, Path;
        int Error;
    };
    // A file that is not there answers FILEOPEN; one that is there but yields no usable plug-in
    // answers FORMAT, whichever step of loading it fails at.
    const TCase cases[] = {
        {"missing file", folder.File("missing.so"), BASS_ERROR_FILEOPEN},
        {"text file", text, BASS_ERROR_FORMAT},
        {"no entry", FixturePath("no_entry"), BASS_ERROR_FORMAT},
        {"entry answers null", FixturePath("null"), BASS_ERROR_FORMAT},
        {"wrong magic", FixturePath("bad_magic"), BASS_ERROR_FORMAT},
    };
    TSine sine;
    DWORD stream = Core()->ChannelCreate(44100, Decode, BASSCORE_CTYPE_STREAM, &SineProcs, &sine);
    // Each path goes through both ways of loading, as instrument and as effect, which must agree
    // on the code.
    for (const TCase& c : cases) {
        EXPECT_EQ(BASS_VST_ChannelCreate(44100, 2, c.Path.c_str(), Decode), 0u) << c.Name;
        EXPECT_EQ(BASS_ErrorGetCode(), c.Error) << c.Name;
        EXPECT_EQ(BASS_VST_ChannelSetDSP(stream, c.Path.c_str(), 0, 2), 0u) << c.Name;
        EXPECT_EQ(BASS_ErrorGetCode(), c.Error) << c.Name;
    }
    EXPECT_EQ(BASS_VST_ChannelSetDSP(0, FixturePath("effect").c_str(), 0, 2), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

    // Every call on a dead or unknown handle fails with code 5.
    const DWORD dead = 0x7FFFFFF0;
    BASS_VST_INFO info;
    DWORD length;
    // Each entry is true when its call fails in its own way: FALSE, null, -1 or 0.0. As 0.0 is
    // also a possible parameter value, the error code checked below is what marks that call as
    // failed.
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"ChannelFree", [&] { return BASS_VST_ChannelFree(dead) == FALSE; }},
        {"ChannelFree on a plain stream", [&] { return BASS_VST_ChannelFree(stream) == FALSE; }},
        {"ChannelRemoveDSP", [&] { return BASS_VST_ChannelRemoveDSP(stream, dead) == FALSE; }},
        {"EmbedEditor", [&] { return BASS_VST_EmbedEditor(dead, 0) == FALSE; }},
        {"GetInfo", [&] { return BASS_VST_GetInfo(dead, &info) == FALSE; }},
        {"SetBypass", [&] { return BASS_VST_SetBypass(dead, TRUE) == FALSE; }},
        {"GetChunk", [&] { return BASS_VST_GetChunk(dead, FALSE, &length) == nullptr; }},
        {"ProcessEvent", [&] { return BASS_VST_ProcessEvent(dead, 0, 1, 60) == FALSE; }},
        {"ProcessEventRaw", [&] { return BASS_VST_ProcessEventRaw(dead, nullptr, 0) == FALSE; }},
        {"GetProgram", [&] { return BASS_VST_GetProgram(dead) == -1; }},
        {"GetParam", [&] { return BASS_VST_GetParam(dead, 0) == 0.0f; }},
        {"SetCallback", [&] { return BASS_VST_SetCallback(dead, nullptr, nullptr) == FALSE; }},
        {"GetProgramParam", [&] { return BASS_VST_GetProgramParam(dead, 0, &length) == nullptr; }},
        {"SetEditKnobMode", [&] { return BASS_VST_SetEditKnobMode(dead, 0) == FALSE; }},
    };
    // The code is read right after the call, before another one can replace it.
    for (const auto& [name, call] : calls) {
        EXPECT_TRUE(call()) << name;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE) << name;
    }
    // An editor's parent must be an X11 window (with no display, nothing is).
    DWORD withEditor = BASS_VST_ChannelSetDSP(stream, FixturePath("effect").c_str(), 0, 2);
    EXPECT_FALSE(BASS_VST_EmbedEditor(withEditor, 0x1234));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_TRUE(BASS_VST_EmbedEditor(withEditor, 0)); // closing a closed editor
    // The stream is alive but carries no VST instrument, so the answer is NOTAVAIL and not the
    // code for an unknown handle.
    EXPECT_FALSE(BASS_VST_Resume(stream));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    SKIP_WITHOUT(Kars);
    DWORD kars = BASS_VST_ChannelCreate(44100, 2, Kars.c_str(), Decode);
    EXPECT_FALSE(BASS_VST_EmbedEditor(kars, 0x400001));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL); // Kars has no editor

    // No device, no instrument.
    BASS_Free();
    EXPECT_EQ(BASS_VST_ChannelCreate(44100, 2, Kars.c_str(), Decode), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_FALSE(BASS_VST_GetInfo(kars, &info)); // BASS_Free freed its stream and closed it
    // Device 0 is BASS's no-sound device; it is opened again so that the test ends with a device,
    // as it began.
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
}

// Three senders at once while the stream renders: read by a thread of ours (a decoding stream) or
// played by the no-sound device's own clock thread; then the main thread frees it.
TEST_F(BassVst, ThreeSendersWhileTheStreamRendersAndTheMainThreadFreesIt) {
    SKIP_WITHOUT(Kars);
    // Each way of rendering comes twice, so the second round loads and frees the plug-in again
    // after the first has shut down under load.
    for (bool played : {false, true, false, true}) {
        // The played round needs the fixture, because its state is the only view of what the
        // device's thread has rendered.
        const std::string path = played ? FixturePath("synth") : Kars;
        DWORD stream = BASS_VST_ChannelCreate(44100, 2, path.c_str(), played ? BASS_SAMPLE_FLOAT : Decode);
        ASSERT_NE(stream, 0u);
        std::atomic<int> blocks{0};
        std::thread render;
        if (played) {
            ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
        } else {
            // Stops when the read answers 0xFFFFFFFF, BASS's failure value, which happens once the
            // main thread has freed the stream.
            render = std::thread([&] {
                std::vector<float> out(2 * Block);
                while (BASS_ChannelGetData(stream, out.data(), Block * 8) != 0xFFFFFFFF) ++blocks;
            });
        }
        std::vector<std::thread> senders;
        for (DWORD t = 0; t < 3; ++t)
            senders.emplace_back([stream, t] {
                // Has no end of its own: SysEx goes out at i = 0, 50, 100 and so on, notes on keys
                // 40 to 79 in between, with velocity 100 for even i and 0 for odd.
                for (int i = 0;; ++i) {
                    // BASS keeps the error code per thread, so each sender reads the result of its
                    // own call.
                    bool ok = i % 50 == 0 ? BASS_VST_ProcessEventRaw(stream, "\xF0\x7D\x01\xF7", 4)
                                          : BASS_VST_ProcessEvent(
                                                stream, t, 1, DWORD(40 + i % 40) + 256 * (i % 2 ? 0 : 100));
                    // Until the stream is gone; a full queue (the render thread lags) refuses and goes on.
                    if (!ok && BASS_ErrorGetCode() == BASS_ERROR_HANDLE) break;
                }
            });
        if (played) {
            // The device's clock renders 10 ms blocks in real time: wait for a few of them.
            TFixtureState* state = FixtureStateOf(path);
            while (state->FramesProcessed < 5 * int64_t(Block)) std::this_thread::yield();
            // Rendering on the device's thread must be announced to the plug-in as realtime.
            EXPECT_EQ(state->ProcessLevel, vst2::kVstProcessLevelRealtime);
        } else {
            while (blocks < 20) std::this_thread::yield();
        }
        // Freed while the other threads are still busy. The joins have to come after it, since the
        // senders and the reader leave their loops only once the stream is gone; joining first
        // would wait forever.
        ASSERT_TRUE(BASS_VST_ChannelFree(stream));
        for (auto& s : senders) s.join();
        // There is a reader only in the decoding rounds; in the played ones the thread was never
        // started.
        if (render.joinable()) render.join();
    }
}

// Leaves an instrument on a live stream and two effects whose channel is gone, then expects one
// call to close them all and unload their modules.
TEST_F(BassVst, CleanUpClosesEveryInstanceAndModule) {
    TSine sine;
    DWORD stream = Core()->ChannelCreate(44100, Decode, BASSCORE_CTYPE_STREAM, &SineProcs, &sine);
    DWORD instrument = BASS_VST_ChannelCreate(44100, 2, FixturePath("synth").c_str(), Decode);
    DWORD effect = BASS_VST_ChannelSetDSP(stream, FixturePath("effect").c_str(), 0, 0);
    DWORD detached = BASS_VST_ChannelSetDSP(stream, FixturePath("legacy").c_str(), 0, 0);
    ASSERT_TRUE(instrument && effect && detached);
    // Takes the channel from both effects, effect as well as detached. Their handles stay valid,
    // so it is the clean-up that has to end them.
    ASSERT_TRUE(BASS_StreamFree(stream));
    BASS_VST_CleanUpPlugins();
    BASS_VST_INFO info;
    // No handle was freed or removed one by one, so a failing GetInfo here is the work of the
    // clean-up.
    for (DWORD h : {instrument, effect, detached}) EXPECT_FALSE(BASS_VST_GetInfo(h, &info));
    for (const char* v : {"synth", "effect", "legacy"})
        EXPECT_FALSE(TVstModule::IsLoaded(FixturePath(v))) << v;
}

} // namespace
