/*
 * Opens VST2 plug-ins through TVstPlugin and checks loading, events, programs, parameters, chunks,
 * time and audio. Many tests use small fixture libraries: the host calls the plug-in, the fixture
 * notes what it was told in a state record, and the test reads that record through FixtureStateOf
 * with the same path. Other tests run real plug-ins, where mostly general effects can be expected,
 * such as sound after a note. Events wait in the plug-in's queue until a block is rendered, so a
 * test pushes first, renders next and looks at the state last.
 */
#include "platform/bass_vst/VstHost.h"
#include "tests/TempFolder.h"
#include "tests/bass_vst/VstPlugins.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr double Rate = 44100;
constexpr size_t Block = 441; // 10 ms

// The expectation only records a failure and does not end the test, so the result may be null. The
// error starts at -1 to show that Open wrote it.
std::unique_ptr<TVstPlugin> OpenOrFail(const std::string& path) {
    int error = -1;
    auto plugin = TVstPlugin::Open(path, Rate, error);
    EXPECT_EQ(error, VstErrorNone) << path;
    return plugin;
}

// Renders frames in 10 ms blocks, as the render thread does.
std::vector<float> Render(TVstPlugin& plugin, size_t frames) {
    std::vector<float> out(frames * 2);
    // Offsets count frames while the buffer counts floats, hence the factor 2. The last block may
    // be shorter: 1000 frames are rendered as 441, 441 and 118.
    for (size_t at = 0; at < frames; at += Block)
        plugin.RenderInstrument(out.data() + at * 2, std::min(Block, frames - at));
    return out;
}

std::vector<float> Sine(size_t frames, double hz) {
    std::vector<float> s(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / Rate));
    return s;
}

void Process(TVstPlugin& plugin, std::vector<float>& stereo) {
    for (size_t at = 0; at * 2 < stereo.size(); at += Block)
        plugin.ProcessEffect(stereo.data() + at * 2, std::min(Block, stereo.size() / 2 - at));
}

// Fills only the identifying fields of an ELF header and leaves zeros elsewhere. The machine is
// stored low byte first to match ELFDATA2LSB: EM_AARCH64 is 183, giving B7 at offset 18 and 00 at
// 19. The type at offset 16 fits in one byte.
std::vector<uint8_t> ElfHeader(uint8_t elfClass, uint16_t machine) {
    std::vector<uint8_t> bytes(64, 0);
    std::memcpy(bytes.data(), ELFMAG, SELFMAG);
    bytes[EI_CLASS] = elfClass;
    bytes[EI_DATA] = ELFDATA2LSB;
    bytes[EI_VERSION] = EV_CURRENT;
    bytes[16] = ET_DYN;
    bytes[18] = uint8_t(machine);
    bytes[19] = uint8_t(machine >> 8);
    return bytes;
}

// VstErrorFileOpen is expected for a path that gives no file to read, VstErrorFormat for one that
// exists but holds no usable plug-in, down to libraries whose entry is absent or answers wrongly.
TEST(VstHost, RefusesWhatIsNotALinuxVst2PluginWithItsCode) {
    TempFolder folder;
    std::ifstream fixture(FixturePath("synth"), std::ios::binary);
    std::vector<char> object((std::istreambuf_iterator<char>(fixture)), {});
    // The truncated case below takes the first 4096 bytes, so the object has to be longer than
    // that.
    ASSERT_GT(object.size(), 4096u);
    std::vector<uint8_t> dll = {'M', 'Z', 0x90, 0};
    dll.resize(512);
    std::filesystem::create_directory(folder.File("folder.so"));
    ASSERT_EQ(::mkfifo(folder.File("fifo.so").c_str(), 0600), 0);
    struct TCase {
        std::string Name, Path;
        int Error;
    };
    const TCase cases[] = {
        {"missing file", folder.File("missing.so"), VstErrorFileOpen},
        {"a folder", folder.File("folder.so"), VstErrorFileOpen},
        {"a FIFO (opening it must not wait for a writer)", folder.File("fifo.so"), VstErrorFormat},
        {"empty file", folder.Write("empty.so", std::string()), VstErrorFormat},
        {"text file", folder.Write("text.so", std::string("not a plug-in\n")), VstErrorFormat},
        {"Windows DLL", folder.Write("plugin.dll", dll), VstErrorFormat},
        {"32-bit object", folder.Write("x86.so", ElfHeader(ELFCLASS32, EM_386)), VstErrorFormat},
        {"64-bit ARM object", folder.Write("arm.so", ElfHeader(ELFCLASS64, EM_AARCH64)), VstErrorFormat},
        // Cut inside the loaded segments: half the file may still hold them all, as debug data fills
        // the rest in some builds.
        {"truncated object", folder.Write("cut.so", std::vector<char>(object.begin(), object.begin() + 4096)),
         VstErrorFormat},
        {"no entry", FixturePath("no_entry"), VstErrorFormat},
        {"entry answers null", FixturePath("null"), VstErrorFormat},
        {"wrong magic", FixturePath("bad_magic"), VstErrorFormat},
        {"absurd pin count", FixturePath("huge_outputs"), VstErrorFormat},
    };
    for (const TCase& c : cases) {
        int error = -1;
        EXPECT_EQ(TVstPlugin::Open(c.Path, Rate, error), nullptr) << c.Name;
        EXPECT_EQ(error, c.Error) << c.Name;
    }
    // The whole copy of the same object loads.
    int error = -1;
    // Shows that the truncated case fails because of the cut and not because of the copying.
    EXPECT_NE(TVstPlugin::Open(folder.Write("whole.so", object), Rate, error), nullptr);
}

TEST(VstHost, OpensTheFixtureAsTheInterfaceSaysAndSharesOneModulePerPath) {
    const std::string path = FixturePath("synth");
    {
        // The scope ends the life of both instances, so that the check after it sees the module
        // without users.
        auto first = OpenOrFail(path);
        ASSERT_NE(first, nullptr);
        TFixtureState* state = FixtureStateOf(path);
        ASSERT_NE(state, nullptr);
        EXPECT_TRUE(state->Opened);
        EXPECT_EQ(state->HostVersion, 2400);
        EXPECT_EQ(state->SampleRate, float(Rate));
        EXPECT_EQ(state->BlockSize, VstBlockSize);
        // The host's answers: during the entry, before the plug-in has a record, and in effOpen.
        EXPECT_EQ(state->EntrySampleRate, 44100);
        EXPECT_EQ(state->EntryCurrentId, 0);
        EXPECT_EQ(state->CurrentId, vst2::FourCC('F', 'i', 'x', 't'));
        EXPECT_EQ(state->CanDoEvents, 1);
        EXPECT_EQ(state->CanDoTime, 1);
        EXPECT_EQ(state->CanDoOther, 0);
        EXPECT_EQ(state->WantMidi, 1);
        EXPECT_EQ(state->HostBlockSize, VstBlockSize);
        EXPECT_EQ(state->OpenProcessLevel, vst2::kVstProcessLevelUser);
        EXPECT_EQ(state->Unknown, 0);
        EXPECT_EQ(state->HostVendor, VstHostVendor);
        EXPECT_EQ(state->HostProduct, VstHostProduct);
        EXPECT_EQ(state->HostVendorVersion, VstHostVersion);
        EXPECT_TRUE(first->IsInstrument());
        EXPECT_EQ(first->UniqueID(), vst2::FourCC('F', 'i', 'x', 't'));
        EXPECT_EQ(first->EffectName(), "Fixture");
        EXPECT_EQ(first->ProductString(), "Fixture Product");
        EXPECT_EQ(first->VendorString(), "Fixture Vendor");
        EXPECT_EQ(first->VendorVersion(), 27);

        // Another spelling of the same path: the same module, the same state.
        auto second = OpenOrFail(std::string(VST_FIXTURE_DIR) + "/./vst_fixture_synth.so");
        // The extra /./ must not give a second module, whose state would be a separate one.
        EXPECT_EQ(FixtureStateOf(path), state);
        first.reset();
        EXPECT_TRUE(TVstModule::IsLoaded(path));
    }
    EXPECT_FALSE(TVstModule::IsLoaded(path));
    // The legacy entry name.
    EXPECT_NE(OpenOrFail(FixturePath("legacy")), nullptr);
}

// Three pushes give five events, as the raw bytes split into F0 41 10 F7, B0 07 64 and F0 43 F7.
TEST(VstHost, EventsReachTheFixtureInOrderAndRawSysexIsSplit) {
    const std::string path = FixturePath("synth");
    auto plugin = OpenOrFail(path);
    ASSERT_NE(plugin, nullptr);
    TFixtureState* state = FixtureStateOf(path);
    const uint8_t program[2] = {0xC0, 0x05};
    const uint8_t note[3] = {0x90, 60, 100};
    const std::vector<uint8_t> raw = {0xF0, 0x41, 0x10, 0xF7, 0xB0, 0x07, 0x64, 0xF0, 0x43, 0xF7};
    plugin->Events.PushShort(program, 2);
    plugin->Events.PushShort(note, 3);
    plugin->Events.PushRaw(raw.data(), raw.size());
    std::vector<float> out = Render(*plugin, Block);
    ASSERT_EQ(state->Events.size(), 5u);
    EXPECT_EQ(state->Events[0].Bytes, (std::vector<uint8_t>{0xC0, 0x05, 0x00}));
    EXPECT_EQ(state->Events[1].Bytes, (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_TRUE(state->Events[2].Sysex);
    EXPECT_EQ(state->Events[2].Bytes, (std::vector<uint8_t>{0xF0, 0x41, 0x10, 0xF7}));
    EXPECT_FALSE(state->Events[3].Sysex);
    EXPECT_EQ(state->Events[4].Bytes, (std::vector<uint8_t>{0xF0, 0x43, 0xF7}));
    // The note sounds from the block it arrived in; bypass mutes but events still arrive.
    EXPECT_FLOAT_EQ(out[10], 0.25f);
    plugin->Bypass = true;
    const uint8_t off[3] = {0x80, 60, 0};
    plugin->Events.PushShort(off, 3);
    out = Render(*plugin, Block);
    EXPECT_EQ(Rms(out, 0, Block), 0.0);
    // Shows that the note-off got through although the output was muted.
    EXPECT_FALSE(state->NoteOn);
    EXPECT_EQ(state->ProcessLevel, vst2::kVstProcessLevelRealtime);
}

TEST(VstHost, ProgramsParametersAndChunksOfTheFixture) {
    const std::string path = FixturePath("effect");
    auto plugin = OpenOrFail(path);
    ASSERT_NE(plugin, nullptr);
    TFixtureState* state = FixtureStateOf(path);
    ASSERT_EQ(plugin->ProgramCount(), 4);
    // No indexed names: the name is read with the program borrowed, and the current one stays.
    EXPECT_STREQ(plugin->ProgramName(2), "Program 2");
    EXPECT_EQ(plugin->Program(), 0);
    EXPECT_EQ(plugin->ProgramName(4), nullptr);
    EXPECT_TRUE(plugin->SetProgram(3));
    EXPECT_EQ(plugin->Program(), 3);
    EXPECT_FALSE(plugin->SetProgram(4));
    EXPECT_FALSE(plugin->SetProgram(-1));

    // Every program's values round-trip, and the current program is back afterwards.
    for (int32_t p = 0; p < plugin->ProgramCount(); ++p) {
        // Each program gets its own pair, such as 0.3 and 0.6 for program 3, so values written to
        // the wrong program would show when read back.
        const float values[2] = {0.1f * float(p), 0.9f - 0.1f * float(p)};
        EXPECT_TRUE(plugin->SetProgramParams(p, values, 2));
    }
    for (int32_t p = 0; p < plugin->ProgramCount(); ++p) {
        uint32_t count = 0;
        const float* values = plugin->ProgramParams(p, count);
        ASSERT_EQ(count, 2u);
        EXPECT_FLOAT_EQ(values[0], 0.1f * float(p));
        EXPECT_FLOAT_EQ(values[1], 0.9f - 0.1f * float(p));
    }
    EXPECT_EQ(plugin->Program(), 3);
    // Starts at 7 so that the refused call is seen to clear it.
    uint32_t count = 7;
    EXPECT_EQ(plugin->ProgramParams(4, count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_GT(state->ProgramSwitches, 8);

    EXPECT_TRUE(plugin->SetParam(1, 0.75f));
    EXPECT_FLOAT_EQ(plugin->Param(1), 0.75f);
    EXPECT_FALSE(plugin->SetParam(2, 0.5f));
    TVstParamInfo info;
    ASSERT_TRUE(plugin->ParamInfo(1, info));
    EXPECT_EQ(info.Name, "Tone");
    EXPECT_EQ(info.Unit, "dB");
    EXPECT_EQ(info.Display, "0.75");
    // Still 0.125 although the parameter has been written several times since, last with 0.75.
    EXPECT_FLOAT_EQ(info.DefaultValue, 0.125f); // the value at opening
    EXPECT_FALSE(plugin->ParamInfo(-1, info));

    uint32_t length = 0;
    const void* chunk = plugin->Chunk(false, length);
    ASSERT_NE(chunk, nullptr);
    // Copied at once, so that later calls to the plug-in cannot alter the bytes to be restored.
    std::vector<uint8_t> saved(static_cast<const uint8_t*>(chunk),
                               static_cast<const uint8_t*>(chunk) + length);
    // Moves the parameter away from the saved value, or the restore would show nothing.
    EXPECT_TRUE(plugin->SetParam(0, 0.0f));
    int error = -1;
    EXPECT_EQ(plugin->SetChunk(false, saved.data(), uint32_t(saved.size()), error), 1);
    EXPECT_EQ(error, VstErrorNone);
    // Program 3 was current when the chunk was taken, and its first value was 0.1 * 3.
    EXPECT_FLOAT_EQ(plugin->Param(0), 0.3f);

    auto synth = OpenOrFail(FixturePath("synth")); // declares no chunks
    EXPECT_EQ(synth->Chunk(false, length), nullptr);
    // The variable still held the size of the effect's chunk, so the refusal has to clear it.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(synth->SetChunk(false, saved.data(), uint32_t(saved.size()), error), 0);
    EXPECT_EQ(error, VstErrorNotAvailable);
}

// Answers the host's question for the song position. The handle is the 77 given to
// SetTimeCallback. Flags are added with |= so that those already set in the record survive; ppqPos
// is left alone.
uint32_t SongTime(uint32_t handle, uint32_t action, intptr_t, intptr_t, void* data) {
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(action, VstActionGetTime);
    auto* t = static_cast<vst2::VstTimeInfo*>(data);
    t->tempo = 93.5;
    t->barStartPos = 12.0;
    t->flags |= vst2::kVstTransportPlaying | vst2::kVstBarsValid;
    return 1;
}

// A shell that loads a plug-in of more parameters after opening: the new ones have their
// information, with their value at that moment as the default, and nothing is read past a table.
TEST(VstHost, ParametersAddedAfterOpeningHaveTheirInformation) {
    auto plugin = OpenOrFail(FixturePath("growing"));
    ASSERT_NE(plugin, nullptr);
    TVstParamInfo info;
    // Before the program change index 5 is out of range; afterwards 0 to 5 are valid and 6 is
    // refused.
    EXPECT_FALSE(plugin->ParamInfo(5, info));
    ASSERT_TRUE(plugin->SetProgram(3)); // the fixture now has 6 parameters and says so
    ASSERT_EQ(plugin->ParamCount(), 6);
    ASSERT_TRUE(plugin->ParamInfo(5, info));
    EXPECT_FLOAT_EQ(info.DefaultValue, plugin->Param(5));
    EXPECT_FALSE(plugin->ParamInfo(6, info));
    uint32_t count = 0;
    ASSERT_NE(plugin->ProgramParams(0, count), nullptr);
    EXPECT_EQ(count, 6u);
}

TEST(VstHost, TimeInfoHasItsDefaultsAndTheProgramsAnswer) {
    const std::string path = FixturePath("effect");
    auto plugin = OpenOrFail(path);
    TFixtureState* state = FixtureStateOf(path);
    std::vector<float> block = Sine(Block, 440);
    Process(*plugin, block);
    EXPECT_EQ(state->Tempo, 120.0);
    EXPECT_EQ(state->SamplePos, 0.0);
    // Compared as a whole, so no transport or position flag may be set without a callback.
    EXPECT_EQ(state->TimeFlags, vst2::kVstNanosValid | vst2::kVstTempoValid | vst2::kVstTimeSigValid);
    plugin->SetTimeCallback(&SongTime, 77);
    Process(*plugin, block);
    EXPECT_EQ(state->Tempo, 93.5);
    // The callback set barStartPos only. The host is expected to supply ppqPos from it and to mark
    // it valid.
    EXPECT_EQ(state->PpqPos, 12.0);
    // The position counts the frames processed before this block: 0 in the first, 441 in the
    // second.
    EXPECT_EQ(state->SamplePos, double(Block));
    EXPECT_TRUE(state->TimeFlags & vst2::kVstPpqPosValid);
    EXPECT_TRUE(state->TimeFlags & vst2::kVstTransportPlaying);
}

TEST(VstHost, EffectPathConvertsPinsAndPassesWhileBypassed) {
    auto plugin = OpenOrFail(FixturePath("effect"));
    std::vector<float> block = Sine(Block, 440);
    for (size_t i = 0; i < Block; ++i) block[2 * i + 1] *= -0.5f; // the channels apart, so a swap shows
    std::vector<float> input = block;
    Process(*plugin, block);
    // The fixture halves its input, so each channel must come back as half of itself.
    for (size_t i = 0; i < block.size(); ++i) ASSERT_FLOAT_EQ(block[i], 0.5f * input[i]);
    plugin->Bypass = true;
    block = input;
    Process(*plugin, block);
    // Exact equality: a bypassed effect must leave the samples untouched, without a rounding step.
    EXPECT_EQ(block, input);

    // A plug-in that writes more outputs than it declared writes into the host's scratch pin.
    auto liar = OpenOrFail(FixturePath("liar"));
    block = input;
    Process(*liar, block);
    // Looks at frame 1, because the sine is 0 in frame 0 and a lost signal would pass there.
    EXPECT_FLOAT_EQ(block[2], 0.5f * input[2]);
}

TEST(VstHost, KarsAndNekobiPlayAPhrase) {
    for (const std::string& path : {Kars, Nekobi}) {
        SKIP_WITHOUT(path);
        auto plugin = OpenOrFail(path);
        ASSERT_NE(plugin, nullptr);
        EXPECT_TRUE(plugin->IsInstrument()) << path;
        // A tenth of a second is 4410 frames. The phrase is 0.1 s of silence, 0.3 s held, 0.3 s of
        // release and 2 s to fade.
        const size_t tenth = size_t(Rate) / 10;
        std::vector<float> before = Render(*plugin, tenth);
        const uint8_t on[3] = {0x90, 57, 110}, off[3] = {0x80, 57, 0};
        plugin->Events.PushShort(on, 3);
        std::vector<float> during = Render(*plugin, 3 * tenth);
        plugin->Events.PushShort(off, 3);
        std::vector<float> release = Render(*plugin, 3 * tenth);
        std::vector<float> after = Render(*plugin, 20 * tenth);
        EXPECT_EQ(Rms(before, 0, tenth), 0.0) << path;
        EXPECT_GT(Rms(during, 0, 3 * tenth), 0.01) << path;
        // The last tenth of the fade, from 1.9 to 2.0 s, must be below a hundredth of the held
        // note's level, so a voice that never ends is noticed.
        EXPECT_LT(Rms(after, 19 * tenth, 20 * tenth), Rms(during, 0, 3 * tenth) / 100) << path;
    }
}

TEST(VstHost, RealEffectsChangeASineAndPassItWhileBypassed) {
    for (const std::string& path : {MVerb, DragonflyRoom, LspCompressor}) {
        SKIP_WITHOUT(path);
        KeepMapped(path);
        auto plugin = OpenOrFail(path);
        ASSERT_NE(plugin, nullptr);
        const std::vector<float> input = Sine(size_t(Rate) / 2, 440);
        std::vector<float> wet = input;
        Process(*plugin, wet);
        EXPECT_NE(wet, input) << path;
        plugin->Bypass = true;
        std::vector<float> dry = input;
        Process(*plugin, dry);
        // The bypass follows a wet run on the same instance, so a tail still sounding in the
        // effect must not leak into the output.
        EXPECT_EQ(dry, input) << path;
    }
}

TEST(VstHost, RealParametersTheirTextsAndChunksRoundTrip) {
    SKIP_WITHOUT(MVerb);
    auto eq = OpenOrFail(MVerb);
    TVstParamInfo before, after;
    ASSERT_TRUE(eq->ParamInfo(0, before));
    EXPECT_EQ(before.Name, "Damping");
    EXPECT_TRUE(eq->SetParam(0, 0.9f));
    EXPECT_NEAR(eq->Param(0), 0.9f, 1e-6);
    ASSERT_TRUE(eq->ParamInfo(0, after));
    // The text follows the new value, while the default stays the one from opening.
    EXPECT_NE(after.Display, before.Display);
    EXPECT_EQ(after.DefaultValue, before.DefaultValue);
    EXPECT_EQ(eq->ProgramCount(), 1);
    EXPECT_STREQ(eq->ProgramName(0), "Default");

    for (const std::string& path : {ZynAddSubFX, DragonflyRoom}) {
        SKIP_WITHOUT(path);
        KeepMapped(path);
        auto first = OpenOrFail(path);
        ASSERT_TRUE(first->HasChunks()) << path;
        first->SetParam(1, 0.3f);
        uint32_t length = 0;
        const void* data = first->Chunk(false, length);
        ASSERT_NE(data, nullptr) << path;
        std::vector<uint8_t> chunk(static_cast<const uint8_t*>(data),
                                   static_cast<const uint8_t*>(data) + length);
        auto fresh = OpenOrFail(path);
        int error = -1;
        // The return value is left unused; success shows in the error and in the chunk read back
        // below, which must equal the first byte for byte.
        fresh->SetChunk(false, chunk.data(), length, error);
        EXPECT_EQ(error, VstErrorNone);
        data = fresh->Chunk(false, length);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                       static_cast<const uint8_t*>(data) + length),
                  chunk)
            << path;
    }
}

TEST(VstHost, ThreeSendersWhileKarsRendersAndIsClosed) {
    SKIP_WITHOUT(Kars);
    // Each round opens and closes its own instance, so the teardown is repeated right after heavy
    // use.
    for (int round = 0; round < 3; ++round) {
        auto plugin = OpenOrFail(Kars);
        ASSERT_NE(plugin, nullptr);
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::thread render([&] {
            std::vector<float> out(Block * 2);
            while (!stop) {
                plugin->RenderInstrument(out.data(), Block);
                ++blocks;
            }
        });
        std::vector<std::thread> senders;
        for (uint8_t t = 0; t < 3; ++t)
            senders.emplace_back([&, t] {
                for (int i = 0; i < 3000; ++i) {
                    // Even steps are note-ons and odd ones note-offs, on the sender's own channel,
                    // with keys from 40 to 79.
                    const uint8_t m[3] = {uint8_t((i % 2 ? 0x80 : 0x90) | t), uint8_t(40 + i % 40), 100};
                    // The answer is ignored: a full queue drops the message, and this test asserts
                    // no count.
                    plugin->Events.PushShort(m, 3);
                    if (i % 100 == 0) {
                        const uint8_t s[4] = {0xF0, 0x7D, t, 0xF7};
                        plugin->Events.PushRaw(s, 4);
                    }
                }
            });
        for (auto& s : senders) s.join();
        while (blocks < 10) std::this_thread::yield();
        // By now at least ten blocks were rendered, so the thread has run even if the senders
        // ended first.
        stop = true;
        render.join();
        // Comes only after the join, as the render thread uses the plug-in until then.
        plugin.reset();
    }
}

} // namespace
