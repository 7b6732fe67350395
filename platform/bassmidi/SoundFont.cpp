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

// Calls fn(id, body, size) for every chunk inside [p, end); false when a chunk overruns.
template <class F> bool Chunks(const uint8_t* p, const uint8_t* end, F fn) {
    while (end - p >= 8) {
        uint32_t size = U32(p + 4);
        if (uint64_t(size) > uint64_t(end - p - 8)) return false;
        fn(p, p + 8, size);
        uint64_t step = 8 + uint64_t(size) + (size & 1);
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

bool ReadSf2(const uint8_t* body, uint32_t size, TSoundFont& font) {
    int major = 2;
    bool hasPhdr = false;
    bool ok = Chunks(body + 4, body + size, [&](const uint8_t* id, const uint8_t* b, uint32_t n) {
        if (!Is(id, "LIST") || n < 4) return;
        if (Is(b, "INFO"))
            ReadInfo(b, n, font, &major);
        else if (Is(b, "sdta"))
            Chunks(b + 4, b + n, [&](const uint8_t* cid, const uint8_t*, uint32_t cn) {
                if (Is(cid, "smpl") || Is(cid, "sm24")) font.SampleSize += cn;
            });
        else if (Is(b, "pdta"))
            Chunks(b + 4, b + n, [&](const uint8_t* cid, const uint8_t* c, uint32_t cn) {
                if (!Is(cid, "phdr")) return;
                hasPhdr = true;
                // 38-byte records; the last one is the terminal "EOP".
                for (uint32_t at = 0; at + 2 * 38 <= cn; at += 38) {
                    const uint8_t* r = c + at;
                    int program = U16(r + 20), bank = U16(r + 22);
                    if (program < 128 && bank <= 128) font.Presets.emplace(bank * 128 + program, Text(r, 20));
                }
            });
    });
    if (major >= 3) font.SampleType = BASS_MIDI_SAMPLE_OGG;
    return ok && hasPhdr;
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
