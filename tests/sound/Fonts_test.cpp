// Fonts of libbassmidi.so: from files and from memory (a bank embedded in a RIFF MIDI file),
// SF3 and DLS structure, refused and damaged files, presets and info, freeing a font in use.

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "tests/RiffBytes.h"
#include "tests/TempFolder.h"
#include "tests/sound/SoundLibraries.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), {});
}

void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

using riffbytes::Chunk, riffbytes::List, riffbytes::PresetHeader;

Bytes Str(const char* s) {
    return Bytes(s, s + std::strlen(s) + 1);
}

// The structure of an SF2 (or, with major 3, SF3) without instruments.
Bytes TinySoundFont(int major) {
    Bytes phdr = PresetHeader("Lead", 80, 0), eop = PresetHeader("EOP", 0, 0);
    phdr.insert(phdr.end(), eop.begin(), eop.end());
    return List("RIFF", "sfbk",
                {List("LIST", "INFO",
                      {Chunk("ifil", {uint8_t(major), 0, 1, 0}), Chunk("INAM", Str("Tiny")),
                       Chunk("ICOP", Str("\xA9 us")), Chunk("ICMT", Str("test"))}),
                 List("LIST", "sdta", {Chunk("smpl", Bytes(100, 0))}),
                 List("LIST", "pdta", {Chunk("phdr", phdr)})});
}

Bytes TinyDls() {
    auto ins = [](uint32_t bank, int program, const char* name) {
        Bytes insh(12, 0);
        insh[4] = uint8_t(bank), insh[5] = uint8_t(bank >> 8), insh[7] = uint8_t(bank >> 24);
        insh[8] = uint8_t(program);
        return List("LIST", "ins ", {Chunk("insh", insh), List("LIST", "INFO", {Chunk("INAM", Str(name))})});
    };
    return List("RIFF", "DLS ",
                {Chunk("colh", {2, 0, 0, 0}),
                 List("LIST", "lins", {ins(0x0100, 5, "Piano B1"), ins(0x80000000u, 0, "Kit")}),
                 List("LIST", "wvpl", {Bytes(60, 0)}),
                 List("LIST", "INFO", {Chunk("INAM", Str("Tiny DLS"))})});
}

class Fonts : public NoSoundDevice {
protected:
    void SetUp() override {
        NoSoundDevice::SetUp();
        SKIP_WITHOUT(TimGM6mb);
        ASSERT_TRUE(LoadBassMidiLibrary(SoundLibFolder + "/libbassmidi.so"));
    }
    void TearDown() override {
        BASS_MIDI_StreamSetFonts(0, nullptr, 0);
        NoSoundDevice::TearDown();
    }
    // A decoding stream on one font, a note on `chan`, and the first 200 ms of it.
    std::vector<float> RenderNote(HSOUNDFONT font, int chan = 0, int key = 60) {
        BASS_MIDI_FONTEX entry{font, -1, -1, -1, 0, 0};
        HSTREAM s = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
        EXPECT_NE(s, 0u);
        BASS_MIDI_StreamSetFonts(s, &entry, 1 | BASS_MIDI_FONT_EX);
        BASS_MIDI_StreamEvent(s, chan, MIDI_EVENT_NOTE, key | 100 << 8);
        std::vector<float> out(2 * 8820);
        BASS_ChannelGetData(s, out.data(), 8820 * 8 | BASS_DATA_FLOAT);
        BASS_StreamFree(s);
        return out;
    }
    static double Rms(const std::vector<float>& v) {
        double sum = 0;
        for (float x : v) sum += double(x) * x;
        return std::sqrt(sum / double(v.size()));
    }
    TempFolder Folder;
};

TEST_F(Fonts, FileFontInfoAndPresets) {
    HSOUNDFONT font = BASS_MIDI_FontInit(TimGM6mb.c_str(), BASS_UNICODE);
    ASSERT_NE(font, 0u);
    BASS_MIDI_FONTINFO info{};
    ASSERT_TRUE(BASS_MIDI_FontGetInfo(font, &info));
    EXPECT_GT(std::strlen(info.name), 0u);
    EXPECT_EQ(info.presets, 136u);
    EXPECT_GT(info.samsize, 1000000u);
    EXPECT_EQ(info.samload, 0); // not in an engine yet
    EXPECT_EQ(info.samtype, BASS_MIDI_SAMPLE_PCM);
    EXPECT_STREQ(BASS_MIDI_FontGetPreset(font, 0, 0), "Piano 1");
    EXPECT_NE(BASS_MIDI_FontGetPreset(font, 0, 128), nullptr); // a drum kit
    EXPECT_EQ(BASS_MIDI_FontGetPreset(font, 0, 5), nullptr);
    EXPECT_EQ(BASS_MIDI_FontGetPreset(font, 0, 129), nullptr);
    std::vector<DWORD> presets(info.presets);
    ASSERT_TRUE(BASS_MIDI_FontGetPresets(font, presets.data()));
    EXPECT_EQ(presets.front(), 0u);        // bank 0 program 0 first
    EXPECT_EQ(presets.back() >> 16, 128u); // the kits last
    BASS_MIDI_FONTEX entry{font, -1, -1, -1, 0, 0};
    HSTREAM s = BASS_MIDI_StreamCreate(64, BASS_STREAM_DECODE, 44100);
    BASS_MIDI_StreamSetFonts(s, &entry, 1 | BASS_MIDI_FONT_EX);
    BASS_MIDI_FontGetInfo(font, &info);
    EXPECT_EQ(DWORD(info.samload), info.samsize);
    EXPECT_TRUE(BASS_MIDI_FontLoad(font, -1, -1));
    EXPECT_TRUE(BASS_MIDI_FontCompact(0));
    EXPECT_TRUE(BASS_MIDI_FontSetVolume(font, 0.5f));
    EXPECT_EQ(BASS_MIDI_FontGetVolume(font), 0.5f);
    BASS_StreamFree(s);
    EXPECT_TRUE(BASS_MIDI_FontFree(font));
    EXPECT_FALSE(BASS_MIDI_FontFree(font));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_MIDI_FontGetVolume(font), -1.0f);
}

TEST_F(Fonts, MemoryFontFromARiffMidiFileSoundsLikeTheFile) {
    Bytes sf2 = ReadAll(TimGM6mb);
    Bytes smf = {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0, 0,    1,    0,
                 96,  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    auto rmid = std::make_unique<Bytes>(List("RIFF", "RMID", {Chunk("data", smf)}));
    size_t bankAt = rmid->size();
    rmid->insert(rmid->end(), sf2.begin(), sf2.end());
    HSOUNDFONT mem = BASS_MIDI_FontInit(rmid->data() + bankAt, BASS_MIDI_FONT_MEM);
    ASSERT_NE(mem, 0u);
    rmid.reset(); // the font keeps its own copy
    HSOUNDFONT file = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
    auto a = RenderNote(mem), b = RenderNote(file);
    EXPECT_GT(Rms(a), 0.01);
    EXPECT_EQ(a, b);
    BASS_MIDI_FONTINFO info{};
    BASS_MIDI_FontGetInfo(mem, &info);
    EXPECT_EQ(info.presets, 136u);
    // A second memory font with silent samples sounds silent beside the first: FluidSynth's
    // sample cache must not hand it the first one's samples.
    Bytes zeroed = sf2;
    for (size_t i = 0; i + 8 < zeroed.size(); ++i)
        if (!std::memcmp(zeroed.data() + i, "smpl", 4)) {
            uint32_t n =
                zeroed[i + 4] | zeroed[i + 5] << 8 | zeroed[i + 6] << 16 | uint32_t(zeroed[i + 7]) << 24;
            std::fill(zeroed.begin() + long(i) + 8, zeroed.begin() + long(i + 8 + n), 0);
            break;
        }
    HSOUNDFONT silent = BASS_MIDI_FontInit(zeroed.data(), BASS_MIDI_FONT_MEM);
    ASSERT_NE(silent, 0u);
    EXPECT_LT(Rms(RenderNote(silent)), 1e-6);
    BASS_MIDI_FontFree(silent);
    BASS_MIDI_FontFree(mem);
    BASS_MIDI_FontFree(file);
}

TEST_F(Fonts, RefusedAndDamagedFilesFailWithTheirCodes) {
    Bytes sf2 = ReadAll(TimGM6mb);
    Bytes packed = sf2;
    std::memcpy(packed.data() + 8, "sfpk", 4);
    WriteAll(Folder.File("cut.sf2"), Bytes(sf2.begin(), sf2.begin() + 5000));
    WriteAll(Folder.File("packed.sf2pack"), packed);
    WriteAll(Folder.File("strings.sfz"), Bytes{'<', 'r', 'e', 'g', 'i', 'o', 'n', '>', '\n'});
    WriteAll(Folder.File("empty.sf2"), {});
    struct TCase {
        std::string Path;
        int Code;
    } cases[] = {
        {Folder.File("missing.sf2"), BASS_ERROR_FILEOPEN}, {Folder.Path.string(), BASS_ERROR_FILEOPEN},
        {Folder.File("cut.sf2"), BASS_ERROR_FORMAT},       {Folder.File("packed.sf2pack"), BASS_ERROR_FORMAT},
        {Folder.File("strings.sfz"), BASS_ERROR_FORMAT},   {Folder.File("empty.sf2"), BASS_ERROR_FORMAT}};
    for (const TCase& c : cases) {
        EXPECT_EQ(BASS_MIDI_FontInit(c.Path.c_str(), BASS_UNICODE), 0u) << c.Path;
        EXPECT_EQ(BASS_ErrorGetCode(), c.Code) << c.Path;
    }
    EXPECT_EQ(BASS_MIDI_FontInit(packed.data(), BASS_MIDI_FONT_MEM), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
    EXPECT_FALSE(BASS_MIDI_FontPack(1, "x", "y", 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
}

TEST_F(Fonts, Sf3AndDlsStructure) {
    WriteAll(Folder.File("tiny.sf3"), TinySoundFont(3));
    WriteAll(Folder.File("tiny.dls"), TinyDls());
    HSOUNDFONT sf3 = BASS_MIDI_FontInit(Folder.File("tiny.sf3").c_str(), 0);
    ASSERT_NE(sf3, 0u);
    BASS_MIDI_FONTINFO info{};
    BASS_MIDI_FontGetInfo(sf3, &info);
    EXPECT_STREQ(info.name, "Tiny");
    EXPECT_STREQ(info.copyright, "\xC2\xA9 us"); // Windows-1252 given as UTF-8
    EXPECT_EQ(info.samtype, BASS_MIDI_SAMPLE_OGG);
    EXPECT_EQ(info.samsize, 100u);
    EXPECT_STREQ(BASS_MIDI_FontGetPreset(sf3, 80, 0), "Lead");
    HSOUNDFONT dls = BASS_MIDI_FontInit(Folder.File("tiny.dls").c_str(), 0);
    ASSERT_NE(dls, 0u);
    BASS_MIDI_FontGetInfo(dls, &info);
    EXPECT_STREQ(info.name, "Tiny DLS");
    EXPECT_EQ(info.presets, 2u);
    EXPECT_EQ(info.samtype, BASS_MIDI_SAMPLE_PCM);
    EXPECT_STREQ(BASS_MIDI_FontGetPreset(dls, 5, 1), "Piano B1");
    EXPECT_STREQ(BASS_MIDI_FontGetPreset(dls, 0, 128), "Kit");
    // A font FluidSynth cannot load (no instruments) gives no presets to a stream.
    BASS_MIDI_FONTEX entry{sf3, -1, -1, -1, 0, 0};
    HSTREAM s = BASS_MIDI_StreamCreate(64, BASS_STREAM_DECODE, 44100);
    BASS_MIDI_StreamSetFonts(s, &entry, 1 | BASS_MIDI_FONT_EX);
    BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_PROGRAM, 80);
    BASS_MIDI_FONT f;
    EXPECT_FALSE(BASS_MIDI_StreamGetPreset(s, 0, &f));
    BASS_StreamFree(s);
    BASS_MIDI_FontFree(sf3);
    BASS_MIDI_FontFree(dls);
}

TEST_F(Fonts, FreeingFontsBeforeTheirStreamIsSafe) {
    // The set-up frees the old fonts before the old stream.
    HSOUNDFONT font = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
    BASS_MIDI_FONTEX entry{font, -1, -1, -1, 0, 0};
    BASS_MIDI_StreamSetFonts(0, &entry, 1 | BASS_MIDI_FONT_EX);
    HSTREAM s = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
    BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 60 | 100 << 8);
    std::vector<float> out(2 * 4410);
    BASS_ChannelGetData(s, out.data(), 4410 * 8 | BASS_DATA_FLOAT);
    ASSERT_TRUE(BASS_MIDI_FontFree(font));
    BASS_MIDI_FONT f;
    EXPECT_FALSE(BASS_MIDI_StreamGetPreset(s, 0, &f));
    EXPECT_EQ(BASS_ChannelGetData(s, out.data(), 4410 * 8 | BASS_DATA_FLOAT), 4410u * 8);
    BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 64 | 100 << 8);
    BASS_ChannelGetData(s, out.data(), 4410 * 8 | BASS_DATA_FLOAT);
    EXPECT_TRUE(BASS_StreamFree(s));
}

// A whole font asked to load before any stream holds it is read beside the caller; the stream
// that then loads it (or a font opened again from the file) sounds as one that read the font
// itself. Fonts freed unread, or while their reading runs (a memory font's bytes among them),
// leave nothing behind.
TEST_F(Fonts, AFontLoadedAheadSoundsAsOneReadByItsStream) {
    HSOUNDFONT plain = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
    const std::vector<float> expected = RenderNote(plain);
    ASSERT_GT(Rms(expected), 0.01);
    ASSERT_TRUE(BASS_MIDI_FontFree(plain));

    HSOUNDFONT ahead = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
    ASSERT_TRUE(BASS_MIDI_FontLoad(ahead, -1, -1));
    EXPECT_TRUE(BASS_MIDI_FontLoad(ahead, -1, -1)); // the reading under way is the one
    EXPECT_TRUE(BASS_MIDI_FontLoad(ahead, 0, 0));   // one preset: nothing to read ahead
    EXPECT_EQ(RenderNote(ahead), expected);
    EXPECT_TRUE(BASS_MIDI_FontLoad(ahead, -1, -1)); // a font an engine held is read by the next
    EXPECT_EQ(RenderNote(ahead), expected);
    ASSERT_TRUE(BASS_MIDI_FontFree(ahead));

    // A font opened again from the file takes the reading; one opened for a look at its presets
    // comes and goes beside it.
    HSOUNDFONT first = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
    ASSERT_TRUE(BASS_MIDI_FontLoad(first, -1, -1));
    ASSERT_TRUE(BASS_MIDI_FontFree(BASS_MIDI_FontInit(TimGM6mb.c_str(), 0)));
    HSOUNDFONT again = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
    EXPECT_EQ(RenderNote(again), expected);
    EXPECT_TRUE(BASS_MIDI_FontFree(again));
    EXPECT_TRUE(BASS_MIDI_FontFree(first));

    Bytes sf2 = ReadAll(TimGM6mb);
    for (bool memory : {false, true}) {
        HSOUNDFONT font = memory ? BASS_MIDI_FontInit(sf2.data(), BASS_MIDI_FONT_MEM)
                                 : BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
        ASSERT_NE(font, 0u);
        ASSERT_TRUE(BASS_MIDI_FontLoad(font, -1, -1));
        EXPECT_TRUE(BASS_MIDI_FontFree(font));
        EXPECT_FALSE(BASS_MIDI_FontLoad(font, -1, -1));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
}

// A song's bank that claims more presets than a player can address (FluidSynth needs seconds
// for such a list) or more samples than its data holds is refused before FluidSynth reads it;
// presets out of order with their zones too.
TEST_F(Fonts, BanksWhoseCountsDoNotFitAreRefusedAtOnce) {
    auto font = [](uint32_t presets, uint32_t samples, uint32_t sampleBytes, int firstBag) {
        Bytes phdr;
        for (uint32_t i = 0; i < presets; ++i) {
            Bytes r = PresetHeader("P", int(i % 128), int(i / 128 % 129));
            r[24] = uint8_t(i == 0 ? firstBag : 0);
            phdr.insert(phdr.end(), r.begin(), r.end());
        }
        Bytes eop = PresetHeader("EOP", 0, 0);
        phdr.insert(phdr.end(), eop.begin(), eop.end());
        return List(
            "RIFF", "sfbk",
            {List("LIST", "INFO", {Chunk("ifil", {2, 0, 1, 0})}),
             List("LIST", "sdta", {Chunk("smpl", Bytes(sampleBytes, 0))}),
             List("LIST", "pdta",
                  {Chunk("phdr", phdr), Chunk("pbag", Bytes(4, 0)), Chunk("shdr", Bytes(46 * samples, 0))})});
    };
    struct {
        const char* What;
        Bytes Font;
        bool Opens;
    } cases[] = {
        {"a small bank", font(3, 2, 100, 0), true},
        {"every bank and program once", font(129 * 128, 1, 100, 0), true},
        {"more presets than banks and programs", font(129 * 128 + 1, 1, 100, 0), false},
        {"more samples than sample data", font(1, 60, 100, 0), false},
        {"a preset's zones past the zone list", font(2, 1, 100, 3), false},
    };
    for (auto& c : cases) {
        HSOUNDFONT h = BASS_MIDI_FontInit(c.Font.data(), BASS_MIDI_FONT_MEM);
        EXPECT_EQ(h != 0, c.Opens) << c.What;
        if (!h) {
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT) << c.What;
        }
        BASS_MIDI_FontFree(h);
    }
}

// A memory font's size field is all there is of its length: one that runs past the caller's
// memory is refused before it is read.
TEST_F(Fonts, AMemoryFontLongerThanItsMemoryIsRefused) {
    long page = sysconf(_SC_PAGESIZE);
    void* block = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    Bytes tiny = TinySoundFont(2);
    ASSERT_LT(tiny.size(), size_t(page));
    std::memcpy(block, tiny.data(), tiny.size());
    auto* p = static_cast<uint8_t*>(block);
    HSOUNDFONT h = BASS_MIDI_FontInit(block, BASS_MIDI_FONT_MEM);
    EXPECT_NE(h, 0u);
    BASS_MIDI_FontFree(h);
    p[4] = 0xF0, p[5] = 0xFF, p[6] = 0xFF, p[7] = 0x7F; // 2 GB
    EXPECT_EQ(BASS_MIDI_FontInit(block, BASS_MIDI_FONT_MEM), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
    munmap(block, size_t(page));
}

// FluidSynth's refusal of a bank is remembered: the same bytes (a song's bank at every replay)
// are refused at once, without loading them again.
TEST_F(Fonts, ABankFluidSynthRefusedIsRefusedAtOnceTheNextTime) {
    Bytes tiny = TinySoundFont(2); // no instruments: FluidSynth cannot load it
    HSOUNDFONT h = BASS_MIDI_FontInit(tiny.data(), BASS_MIDI_FONT_MEM);
    ASSERT_NE(h, 0u);
    BASS_MIDI_FONTEX entry{h, -1, -1, -1, 0, 0};
    HSTREAM s = BASS_MIDI_StreamCreate(64, BASS_STREAM_DECODE, 44100);
    BASS_MIDI_StreamSetFonts(s, &entry, 1 | BASS_MIDI_FONT_EX);
    BASS_StreamFree(s);
    BASS_MIDI_FontFree(h);
    EXPECT_EQ(BASS_MIDI_FontInit(tiny.data(), BASS_MIDI_FONT_MEM), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
    tiny.back() ^= 1; // other bytes are another bank
    h = BASS_MIDI_FontInit(tiny.data(), BASS_MIDI_FONT_MEM);
    EXPECT_NE(h, 0u);
    BASS_MIDI_FontFree(h);
}

TEST_F(Fonts, FontVolumeIsTheGainOfItsChannels) {
    // Without internal effects, whose return the volume does not scale.
    HSOUNDFONT font = BASS_MIDI_FontInit(TimGM6mb.c_str(), BASS_MIDI_FONT_NOFX);
    auto full = RenderNote(font);
    BASS_MIDI_FontSetVolume(font, 0.25f);
    auto quarter = RenderNote(font);
    EXPECT_NEAR(Rms(quarter) / Rms(full), 0.25, 1e-4);
    BASS_MIDI_FontFree(font);
}

// Two fonts of different volumes in one stream, each on its own channel (the second answers bank
// 1): each channel sounds at its own font's volume, whichever is the louder (within FluidSynth's
// steps of 0.1 dB).
TEST_F(Fonts, EachChannelSoundsAtItsOwnFontsVolume) {
    HSOUNDFONT a = BASS_MIDI_FontInit(TimGM6mb.c_str(), BASS_MIDI_FONT_NOFX);
    HSOUNDFONT b = BASS_MIDI_FontInit(TimGM6mb.c_str(), BASS_MIDI_FONT_NOFX);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    auto note = [&](float volA, float volB, DWORD chan) {
        BASS_MIDI_FontSetVolume(a, volA);
        BASS_MIDI_FontSetVolume(b, volB);
        BASS_MIDI_FONTEX list[] = {{b, -1, -1, -1, 1, 0}, {a, -1, -1, -1, 0, 0}};
        HSTREAM s = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
        BASS_MIDI_StreamSetFonts(s, list, 2 | BASS_MIDI_FONT_EX);
        BASS_MIDI_StreamEvent(s, 1, MIDI_EVENT_BANK, 1);
        BASS_MIDI_StreamEvent(s, 1, MIDI_EVENT_PROGRAM, 0);
        BASS_MIDI_StreamEvent(s, chan, MIDI_EVENT_NOTE, 60 | 100 << 8);
        std::vector<float> out(2 * 8820);
        BASS_ChannelGetData(s, out.data(), 8820 * 8 | BASS_DATA_FLOAT);
        BASS_StreamFree(s);
        return Rms(out);
    };
    double full = note(1, 1, 0);
    ASSERT_GT(full, 0.001);
    EXPECT_NEAR(note(1, 1, 1) / full, 1.0, 1e-4); // the same preset from either font
    struct {
        float VolA, VolB;
    } cases[] = {{1, 0.25f}, {0.5f, 0.25f}, {0.25f, 0.5f}, {0, 0.5f}};
    for (auto c : cases) {
        EXPECT_NEAR(note(c.VolA, c.VolB, 0) / full, c.VolA, 0.006 * c.VolA + 1e-6) << c.VolA << " " << c.VolB;
        EXPECT_NEAR(note(c.VolA, c.VolB, 1) / full, c.VolB, 0.006 * c.VolB + 1e-6) << c.VolA << " " << c.VolB;
    }
    BASS_MIDI_FontFree(a);
    BASS_MIDI_FontFree(b);
}

} // namespace
