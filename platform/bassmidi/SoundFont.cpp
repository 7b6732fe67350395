// RIFF reading of SF2/SF3 ("sfbk") and DLS ("DLS ") fonts: INFO texts, preset headers, sample
// data size. Every read is bounded by its chunk.
#include "platform/bassmidi/SoundFont.h"

#include <cstring>

namespace {

struct TCursor {
    const uint8_t* P;
    const uint8_t* End;
    size_t Left() const { return size_t(End - P); }
};

uint32_t U32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Windows-1252 text (up to its first zero) as UTF-8.
std::string Text(const uint8_t* p, size_t n) {
    static const uint16_t high[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                      0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
    std::string s;
    for (size_t i = 0; i < n && p[i]; ++i) {
        uint32_t c = p[i];
        if (c >= 0x80 && c < 0xA0) c = high[c - 0x80];
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | c >> 6);
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xE0 | c >> 12);
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// A chunk header that can be one: a printable id and a size within [p, end).
bool IsChunkAt(const uint8_t* p, const uint8_t* end) {
    if (end - p < 8) return false;
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return uint64_t(U32(p + 4)) <= uint64_t(end - p - 8);
}

// Calls fn(id, body, size) for every chunk inside [p, end); false when a chunk overruns. A chunk
// of odd size is followed by its pad byte, except where the writer left it out (Debian's
// FluidR3Mono_GM.sf3): the next chunk's id then starts right after the data.
template <class F> bool Chunks(const uint8_t* p, const uint8_t* end, F fn) {
    while (end - p >= 8) {
        uint32_t size = U32(p + 4);
        if (uint64_t(size) > uint64_t(end - p - 8)) return false;
        fn(p, p + 8, size);
        uint64_t step = 8 + uint64_t(size) + (size & 1);
        if ((size & 1) && step < uint64_t(end - p) && !IsChunkAt(p + step, end) &&
            IsChunkAt(p + step - 1, end))
            --step;
        if (step >= uint64_t(end - p)) break;
        p += step;
    }
    return true;
}

bool Is(const uint8_t* id, const char* name) {
    return std::memcmp(id, name, 4) == 0;
}

void ReadInfo(const uint8_t* body, uint32_t size, TSoundFont& font, int* major) {
    Chunks(body + 4, body + size, [&](const uint8_t* id, const uint8_t* b, uint32_t n) {
        if (Is(id, "INAM"))
            font.Name = Text(b, n);
        else if (Is(id, "ICOP"))
            font.Copyright = Text(b, n);
        else if (Is(id, "ICMT"))
            font.Comment = Text(b, n);
        else if (Is(id, "ifil") && n >= 4 && major)
            *major = U16(b);
    });
}

// The counts a bank claims, against what its chunks hold: FluidSynth builds its preset list in
// time that grows with the square of the presets, so a bank that claims far more than a player
// can address is refused before FluidSynth reads it.
struct TSf2Counts {
    // phdr, pbag, inst, ibag, shdr records (38, 4, 22, 4, 46 bytes), terminals included.
    const uint8_t* Phdr = nullptr;
    uint32_t Presets = 0, PresetBags = 0, Instruments = 0, InstrumentBags = 0, Samples = 0;
    const uint8_t* Inst = nullptr;
    bool Sizes = true; // every record chunk a whole number of records
};

constexpr uint32_t MaxPresets = 129 * 128; // every bank (drum kits in 128) and program once
constexpr uint32_t MaxIndexed = 65536;     // instruments and samples: 16-bit generator amounts

// Bag indices of records of `size` bytes at `offset`: rising and inside the bag records.
bool BagsRise(const uint8_t* records, uint32_t count, uint32_t size, uint32_t offset, uint32_t bags) {
    uint32_t last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t bag = U16(records + size_t(i) * size + offset);
        if (bag < last || bag > bags) return false;
        last = bag;
    }
    return true;
}

bool CountsFit(const TSf2Counts& c, uint64_t sampleBytes) {
    if (!c.Sizes || c.Presets < 2 || c.Presets - 1 > MaxPresets || c.Instruments > MaxIndexed + 1 ||
        c.Samples > MaxIndexed + 1)
        return false;
    // A sample needs at least one 16-bit frame of data (a compressed one at least a byte).
    if (c.Samples > 1 && uint64_t(c.Samples - 1) > sampleBytes) return false;
    return BagsRise(c.Phdr, c.Presets, 38, 24, c.PresetBags ? c.PresetBags - 1 : 0) &&
           (!c.Inst || BagsRise(c.Inst, c.Instruments, 22, 20, c.InstrumentBags ? c.InstrumentBags - 1 : 0));
}

bool ReadSf2(const uint8_t* body, uint32_t size, TSoundFont& font) {
    int major = 2;
    bool hasPhdr = false;
    TSf2Counts counts;
    uint64_t sampleBytes = 0;
    bool ok = Chunks(body + 4, body + size, [&](const uint8_t* id, const uint8_t* b, uint32_t n) {
        if (!Is(id, "LIST") || n < 4) return;
        if (Is(b, "INFO"))
            ReadInfo(b, n, font, &major);
        else if (Is(b, "sdta"))
            Chunks(b + 4, b + n, [&](const uint8_t* cid, const uint8_t*, uint32_t cn) {
                if (Is(cid, "smpl") || Is(cid, "sm24")) font.SampleSize += cn;
                if (Is(cid, "smpl")) sampleBytes += cn;
            });
        else if (Is(b, "pdta"))
            Chunks(b + 4, b + n, [&](const uint8_t* cid, const uint8_t* c, uint32_t cn) {
                auto records = [&](uint32_t size, uint32_t& count) {
                    counts.Sizes = counts.Sizes && cn % size == 0;
                    count = cn / size;
                };
                if (Is(cid, "pbag")) records(4, counts.PresetBags);
                if (Is(cid, "ibag")) records(4, counts.InstrumentBags);
                if (Is(cid, "shdr")) records(46, counts.Samples);
                if (Is(cid, "inst")) {
                    records(22, counts.Instruments);
                    counts.Inst = c;
                }
                if (!Is(cid, "phdr")) return;
                hasPhdr = true;
                records(38, counts.Presets);
                counts.Phdr = c;
                if (counts.Presets - 1 > MaxPresets) return; // refused below, unread
                // 38-byte records; the last one is the terminal "EOP".
                for (uint32_t at = 0; at + 2 * 38 <= cn; at += 38) {
                    const uint8_t* r = c + at;
                    int program = U16(r + 20), bank = U16(r + 22);
                    if (program < 128 && bank <= 128) font.Presets.emplace(bank * 128 + program, Text(r, 20));
                }
            });
    });
    if (major >= 3)
        font.SampleType = BASS_MIDI_SAMPLE_OGG;
    else
        sampleBytes /= 2;
    return ok && hasPhdr && CountsFit(counts, sampleBytes);
}

bool ReadDls(const uint8_t* body, uint32_t size, TSoundFont& font) {
    bool hasIns = false;
    bool ok = Chunks(body + 4, body + size, [&](const uint8_t* id, const uint8_t* b, uint32_t n) {
        if (Is(id, "LIST") && n >= 4 && Is(b, "INFO"))
            ReadInfo(b, n, font, nullptr);
        else if (Is(id, "LIST") && n >= 4 && Is(b, "wvpl"))
            font.SampleSize += n - 4;
        else if (Is(id, "LIST") && n >= 4 && Is(b, "lins"))
            Chunks(b + 4, b + n, [&](const uint8_t* iid, const uint8_t* ib, uint32_t in) {
                if (!Is(iid, "LIST") || in < 4 || !Is(ib, "ins ")) return;
                int bank = -1, program = 0;
                std::string name;
                Chunks(ib + 4, ib + in, [&](const uint8_t* cid, const uint8_t* c, uint32_t cn) {
                    if (Is(cid, "insh") && cn >= 12) {
                        uint32_t locBank = U32(c + 4);
                        program = U32(c + 8) & 0x7F;
                        bank = (locBank & 0x80000000u) ? 128 : (locBank >> 8) & 0x7F;
                    } else if (Is(cid, "LIST") && cn >= 4 && Is(c, "INFO")) {
                        TSoundFont tmp;
                        ReadInfo(c, cn, tmp, nullptr);
                        name = tmp.Name;
                    }
                });
                if (bank >= 0) {
                    font.Presets.emplace(bank * 128 + program, name);
                    hasIns = true;
                }
            });
    });
    return ok && hasIns;
}

} // namespace

int ReadSoundFont(const uint8_t* data, size_t length, TSoundFont& font) {
    if (length < 12 || !Is(data, "RIFF")) return BASS_ERROR_FORMAT;
    uint64_t size = U32(data + 4);
    if (size < 4 || size + 8 > length) return BASS_ERROR_FORMAT;
    const uint8_t* body = data + 8;
    if (Is(body, "sfbk")) return ReadSf2(body, uint32_t(size), font) ? BASS_OK : BASS_ERROR_FORMAT;
    if (Is(body, "DLS ")) return ReadDls(body, uint32_t(size), font) ? BASS_OK : BASS_ERROR_FORMAT;
    return BASS_ERROR_FORMAT; // "sfpk" packed fonts among them
}
