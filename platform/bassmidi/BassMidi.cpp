// The 19 entry points of libbassmidi.so: MIDI streams registered with the core of libbass.so, and
// fonts, reference-counted so that a font freed before the stream that plays it stays whole until
// the stream lets it go.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/bassmidi/MidiStream.h"
#include "platform/libnotices/LibraryNotices.h"

#define BASS_EXPORT extern "C" __attribute__((visibility("default")))

#define X(result, name, params) extern "C" result name params;
BASSMIDI_FUNCTIONS(X)
#undef X

const TBassCore* Core = OrvanelBassCore(BASSCORE_VERSION);

namespace {

// FluidSynth's messages go through the one router of the layers, for the stream at work.
void FluidLog(int level, const char* message, void*) {
    LibraryNotice("FluidSynth", level, message);
}
const bool FluidLogRouted = [] {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, FluidLog, nullptr);
    return true;
}();

// The font table is published whole: writers (under FontLock) replace it, readers (preset look-ups
// from the timer and input threads) take the current one without waiting for the font work. Its
// lock is held only to copy or replace the pointer.
using TFontTable = std::unordered_map<HSOUNDFONT, std::shared_ptr<TSoundFont>>;
std::mutex PublishLock;
std::shared_ptr<const TFontTable> PublishedFonts = std::make_shared<const TFontTable>();

std::shared_ptr<const TFontTable> CurrentFonts() {
    std::lock_guard lock(PublishLock);
    return PublishedFonts;
}

std::mutex FontLock; // the writers of the font table, the default list and the set of streams
std::vector<TFontEntry> DefaultList;
std::set<TMidiStream*> Streams;

std::mutex RefusedLock; // fonts FluidSynth refused, by identity
std::set<uint64_t> Refused;

std::mutex MemLock; // pseudo names of memory fonts, for FluidSynth's file callbacks
std::map<std::string, std::shared_ptr<TSoundFont>> MemFonts;
uint64_t MemFontCounter = 0;

template <class R> R Fail(R failure, int code) {
    Core->SetError(code);
    return failure;
}

template <class R> R Ok(R value) {
    Core->SetError(BASS_OK);
    return value;
}

template <class R, class F> R Guard(R failure, F body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        Core->SetError(BASS_ERROR_MEM);
    } catch (...) {
        Core->SetError(BASS_ERROR_UNKNOWN);
    }
    return failure;
}

std::shared_ptr<TSoundFont> FindFont(HSOUNDFONT handle) {
    std::shared_ptr<const TFontTable> fonts = CurrentFonts();
    auto it = fonts->find(handle);
    if (it == fonts->end()) return nullptr;
    return it->second;
}

// Under FontLock.
void PublishFonts(const std::function<void(TFontTable&)>& change) {
    auto fonts = std::make_shared<TFontTable>(*CurrentFonts());
    change(*fonts);
    std::shared_ptr<const TFontTable> old;
    std::lock_guard lock(PublishLock);
    old = std::exchange(PublishedFonts, std::move(fonts)); // freed after the lock, by `old`
}

// FNV-1a over 64-bit words, then the tail.
uint64_t Fingerprint(const uint8_t* p, size_t n, uint64_t h = 14695981039346656037ull) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 1099511628211ull;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h ? h : 1;
}

bool IsRefused(uint64_t identity) {
    std::lock_guard lock(RefusedLock);
    return Refused.count(identity) != 0;
}

// Whether [p, p + n) is mapped memory of the process, as far as whole pages tell.
bool Mapped(const void* p, uint64_t n) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t from = uintptr_t(p) & ~(page - 1);
    uint64_t to = uint64_t(uintptr_t(p)) + n;
    if (to < uintptr_t(p)) return false;
    std::vector<unsigned char> pages(size_t((to - from + page - 1) / page));
    return mincore(reinterpret_cast<void*>(from), size_t(to - from), pages.data()) == 0;
}

// Holds a live MIDI stream for the length of a call.
class TStreamUse {
public:
    explicit TStreamUse(HSTREAM handle)
        : Handle(handle), S(static_cast<TMidiStream*>(Core->ChannelAcquire(handle, BASSCORE_CTYPE_MIDI))) {}
    ~TStreamUse() {
        if (S) Core->ChannelRelease(Handle);
    }
    TStreamUse(const TStreamUse&) = delete;
    TStreamUse& operator=(const TStreamUse&) = delete;
    TMidiStream* operator->() const { return S; }
    explicit operator bool() const { return S != nullptr; }

private:
    HSTREAM Handle;
    TMidiStream* S;
};

void StreamRender(void* owner, float* out, DWORD frames) {
    static_cast<TMidiStream*>(owner)->Render(out, frames);
}
void StreamFree(void* owner) {
    auto* s = static_cast<TMidiStream*>(owner);
    {
        std::lock_guard lock(FontLock);
        Streams.erase(s);
    }
    delete s;
}
BOOL StreamSetAttribute(void* owner, DWORD attrib, float value) {
    return static_cast<TMidiStream*>(owner)->SetAttribute(attrib, value);
}
BOOL StreamGetAttribute(void* owner, DWORD attrib, float* value) {
    return static_cast<TMidiStream*>(owner)->GetAttribute(attrib, value);
}
void StreamFlagsChanged(void* owner, DWORD flags) {
    static_cast<TMidiStream*>(owner)->Flags = flags;
}

const TBassCoreChannelProcs StreamProcs = {StreamRender,
                                           StreamFree,
                                           StreamSetAttribute,
                                           StreamGetAttribute,
                                           BASS_MIDI_NOTEOFF1 | BASS_MIDI_ASYNC,
                                           StreamFlagsChanged};

// A font file as FluidSynth's loader reads it: our memory copy, or an SF2/SF3 file on disk.
struct TMemFile {
    std::shared_ptr<TSoundFont> Font;
    size_t Pos = 0;
    FILE* File = nullptr;
};

// The fonts of a list, with their handles resolved; entries of dead or zero handles are left out.
std::vector<TFontEntry> ResolveList(const void* fonts, DWORD count) {
    std::vector<TFontEntry> list;
    bool ex = count & BASS_MIDI_FONT_EX;
    DWORD n = count & 0xFFFFFF;
    std::shared_ptr<const TFontTable> table = CurrentFonts();
    for (DWORD i = 0; i < n; ++i) {
        TFontEntry e;
        HSOUNDFONT h;
        if (ex) {
            const auto& r = static_cast<const BASS_MIDI_FONTEX*>(fonts)[i];
            h = r.font;
            e.SPreset = r.spreset, e.SBank = r.sbank, e.DPreset = r.dpreset, e.DBank = r.dbank;
            e.DBankLsb = r.dbanklsb;
        } else {
            const auto& r = static_cast<const BASS_MIDI_FONT*>(fonts)[i];
            h = r.font;
            e.SPreset = r.preset, e.SBank = 0, e.DPreset = r.preset, e.DBank = r.bank;
        }
        auto it = table->find(h);
        if (h == 0 || it == table->end()) continue;
        e.Font = it->second;
        list.push_back(e);
    }
    return list;
}

} // namespace

void RememberRefusedFont(const TSoundFont& font) {
    if (!font.Identity) return;
    std::lock_guard lock(RefusedLock);
    Refused.insert(font.Identity);
}

// FluidSynth's file callbacks of the loader that comes first: our memory fonts, and SF2 files on
// disk (so that FluidSynth does not report them as unreadable before its own loader takes them).
// Anything else (DLS) answers null and goes on to the next loader.
void* MemFontOpen(const char* name) {
    if (!name) return nullptr;
    {
        std::lock_guard lock(MemLock);
        auto it = MemFonts.find(name);
        if (it != MemFonts.end()) return new (std::nothrow) TMemFile{it->second, 0, nullptr};
    }
    FILE* f = std::fopen(name, "rb");
    if (!f) return nullptr;
    uint8_t head[12];
    if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) ||
        std::memcmp(head + 8, "sfbk", 4) || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    auto* file = new (std::nothrow) TMemFile{nullptr, 0, f};
    if (!file) std::fclose(f);
    return file;
}
int MemFontRead(void* buf, fluid_long_long_t count, void* handle) {
    auto* f = static_cast<TMemFile*>(handle);
    if (count < 0) return FLUID_FAILED;
    if (f->File) return std::fread(buf, 1, size_t(count), f->File) == size_t(count) ? FLUID_OK : FLUID_FAILED;
    const auto& m = f->Font->Memory;
    if (uint64_t(count) > m.size() - f->Pos) return FLUID_FAILED;
    std::memcpy(buf, m.data() + f->Pos, size_t(count));
    f->Pos += size_t(count);
    return FLUID_OK;
}
int MemFontSeek(void* handle, fluid_long_long_t offset, int origin) {
    auto* f = static_cast<TMemFile*>(handle);
    if (f->File) return fseeko(f->File, off_t(offset), origin) == 0 ? FLUID_OK : FLUID_FAILED;
    int64_t base = origin == SEEK_SET   ? 0
                   : origin == SEEK_CUR ? int64_t(f->Pos)
                                        : int64_t(f->Font->Memory.size());
    int64_t at = base + offset;
    if (at < 0 || at > int64_t(f->Font->Memory.size())) return FLUID_FAILED;
    f->Pos = size_t(at);
    return FLUID_OK;
}
fluid_long_long_t MemFontTell(void* handle) {
    auto* f = static_cast<TMemFile*>(handle);
    return f->File ? fluid_long_long_t(ftello(f->File)) : fluid_long_long_t(f->Pos);
}
int MemFontClose(void* handle) {
    auto* f = static_cast<TMemFile*>(handle);
    if (f->File) std::fclose(f->File);
    delete f;
    return FLUID_OK;
}

BASS_EXPORT HSTREAM BASS_MIDI_StreamCreate(DWORD channels, DWORD flags, DWORD freq) {
    return Guard<HSTREAM>(0, [&]() -> HSTREAM {
        if (!Core->DeviceReady()) return Fail(HSTREAM(0), BASS_ERROR_INIT);
        if (channels < 1 || channels > 64) return Fail(HSTREAM(0), BASS_ERROR_ILLPARAM);
        DWORD rate = freq < 8000 ? Core->DeviceRate() : freq;
        std::vector<TFontEntry> list;
        {
            std::lock_guard lock(FontLock);
            list = DefaultList;
        }
        TMidiStream* s = TMidiStream::Create(rate, flags, list);
        if (!s) return Fail(HSTREAM(0), BASS_ERROR_UNKNOWN);
        HSTREAM h = Core->ChannelCreate(rate, flags & ~BASS_UNICODE, BASSCORE_CTYPE_MIDI, &StreamProcs, s);
        if (!h) {
            delete s;
            return 0;
        }
        s->Handle = h;
        std::lock_guard lock(FontLock);
        Streams.insert(s);
        return Ok(h);
    });
}

BASS_EXPORT BOOL BASS_MIDI_StreamSetFonts(HSTREAM handle, const void* fonts, DWORD count) {
    return Guard<BOOL>(FALSE, [&]() -> BOOL {
        if (!fonts && (count & 0xFFFFFF)) return Fail(FALSE, BASS_ERROR_ILLPARAM);
        auto list = ResolveList(fonts, count);
        if (handle == 0) {
            std::lock_guard lock(FontLock);
            DefaultList = std::move(list);
            return Ok(TRUE);
        }
        TStreamUse s(handle);
        if (!s) return FALSE;
        s->SetFonts(std::move(list));
        return Ok(TRUE);
    });
}

BASS_EXPORT BOOL BASS_MIDI_StreamGetPreset(HSTREAM handle, DWORD chan, BASS_MIDI_FONT* font) {
    TStreamUse s(handle);
    if (!s) return FALSE;
    if (!font) return Fail(FALSE, BASS_ERROR_ILLPARAM);
    return s->GetPreset(chan, *font) ? Ok(TRUE) : FALSE;
}

BASS_EXPORT BOOL BASS_MIDI_StreamSetFilter(HSTREAM handle, BOOL, MIDIFILTERPROC* proc, void* user) {
    TStreamUse s(handle);
    if (!s) return FALSE;
    s->SetFilter(proc, user);
    return Ok(TRUE);
}

BASS_EXPORT BOOL BASS_MIDI_StreamEvent(HSTREAM handle, DWORD chan, DWORD event, DWORD param) {
    return Guard<BOOL>(FALSE, [&]() -> BOOL {
        TStreamUse s(handle);
        if (!s) return FALSE;
        return s->Event(chan, event, param) ? Ok(TRUE) : FALSE;
    });
}

BASS_EXPORT DWORD BASS_MIDI_StreamEvents(HSTREAM handle, DWORD mode, const void* events, DWORD length) {
    return Guard<DWORD>(0xFFFFFFFF, [&]() -> DWORD {
        TStreamUse s(handle);
        if (!s) return 0xFFFFFFFF;
        if (!events && length) return Fail(DWORD(0xFFFFFFFF), BASS_ERROR_ILLPARAM);
        bool full;
        DWORD done = s->Events(mode, static_cast<const uint8_t*>(events), length, full);
        return full ? Fail(done, BASS_ERROR_UNKNOWN) : Ok(done);
    });
}

BASS_EXPORT HSTREAM BASS_MIDI_StreamGetChannel(HSTREAM handle, DWORD chan) {
    return Guard<HSTREAM>(0, [&]() -> HSTREAM {
        TStreamUse s(handle);
        if (!s) return 0;
        int which = chan == DWORD(BASS_MIDI_CHAN_REVERB)   ? 0
                    : chan == DWORD(BASS_MIDI_CHAN_CHORUS) ? 1
                    : chan == DWORD(BASS_MIDI_CHAN_USERFX) ? 2
                                                           : -1;
        if (which < 0) return Fail(HSTREAM(0), BASS_ERROR_ILLPARAM);
        HSTREAM h = s->EffectChannel(which);
        return h ? Ok(h) : 0;
    });
}

BASS_EXPORT HSOUNDFONT BASS_MIDI_FontInit(const void* file, DWORD flags) {
    return Guard<HSOUNDFONT>(0, [&]() -> HSOUNDFONT {
        if (!file) return Fail(HSOUNDFONT(0), BASS_ERROR_ILLPARAM);
        auto font = std::make_shared<TSoundFont>();
        font->Flags = flags;
        if (flags & BASS_MIDI_FONT_MEM) {
            // The song's embedded bank: from its "RIFF" id, as long as its size field says.
            const auto* p = static_cast<const uint8_t*>(file);
            if (std::memcmp(p, "RIFF", 4) != 0) return Fail(HSOUNDFONT(0), BASS_ERROR_FORMAT);
            uint64_t size = uint64_t(p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24) + 8;
            // The block has no length of its own: a size field beyond the caller's memory is refused
            // before anything past the header is read.
            if (!Mapped(p, size)) return Fail(HSOUNDFONT(0), BASS_ERROR_FORMAT);
            font->Identity = Fingerprint(p, size_t(size));
            if (IsRefused(font->Identity)) return Fail(HSOUNDFONT(0), BASS_ERROR_FORMAT);
            font->Memory.assign(p, p + size);
            int rc = ReadSoundFont(font->Memory.data(), font->Memory.size(), *font);
            if (rc != BASS_OK) return Fail(HSOUNDFONT(0), rc);
            if (std::memcmp(p + 8, "DLS ", 4) == 0) return Fail(HSOUNDFONT(0), BASS_ERROR_FORMAT);
            std::lock_guard lock(MemLock);
            // A name never used twice: FluidSynth caches samples by name.
            font->Path = "orvanel-memory-font:" + std::to_string(++MemFontCounter);
            MemFonts[font->Path] = font;
        } else {
            font->Path = static_cast<const char*>(file);
            int fd = open(font->Path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                if (fd >= 0) close(fd);
                return Fail(HSOUNDFONT(0), BASS_ERROR_FILEOPEN);
            }
            // Mapped, so that only the structure is read, never the sample data.
            size_t length = size_t(st.st_size);
            struct {
                uint64_t Size, Seconds, Nanoseconds, Device, Inode;
            } identity{uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec),
                       uint64_t(st.st_dev), uint64_t(st.st_ino)};
            font->Identity = Fingerprint(reinterpret_cast<const uint8_t*>(&identity), sizeof identity);
            if (IsRefused(font->Identity)) {
                close(fd);
                return Fail(HSOUNDFONT(0), BASS_ERROR_FORMAT);
            }
            void* map = length ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
            close(fd);
            if (map == MAP_FAILED)
                return Fail(HSOUNDFONT(0), length ? BASS_ERROR_FILEOPEN : BASS_ERROR_FORMAT);
            int rc = ReadSoundFont(static_cast<const uint8_t*>(map), length, *font);
            munmap(map, length);
            if (rc != BASS_OK) return Fail(HSOUNDFONT(0), rc);
        }
        font->Handle = Core->NewHandle();
        std::lock_guard lock(FontLock);
        PublishFonts([&](TFontTable& fonts) { fonts[font->Handle] = font; });
        return Ok(font->Handle);
    });
}

BASS_EXPORT BOOL BASS_MIDI_FontFree(HSOUNDFONT handle) {
    return Guard<BOOL>(FALSE, [&]() -> BOOL {
        std::lock_guard lock(FontLock);
        std::shared_ptr<TSoundFont> font = FindFont(handle);
        if (!font) return Fail(FALSE, BASS_ERROR_HANDLE);
        font->Freed = true; // a load under way for a stream leaves it out
        PublishFonts([&](TFontTable& fonts) { fonts.erase(handle); });
        std::erase_if(DefaultList, [&](auto& e) { return e.Font == font; });
        for (TMidiStream* s : Streams) s->RemoveFont(font.get());
        TMidiStream::ForgetPreparedFont(*font); // before its memory font's bytes go
        {
            std::lock_guard mem(MemLock);
            MemFonts.erase(font->Path);
        }
        return Ok(TRUE);
    });
}

BASS_EXPORT BOOL BASS_MIDI_FontGetInfo(HSOUNDFONT handle, BASS_MIDI_FONTINFO* info) {
    auto font = FindFont(handle);
    if (!font) return Fail(FALSE, BASS_ERROR_HANDLE);
    if (!info) return Fail(FALSE, BASS_ERROR_ILLPARAM);
    info->name = font->Name.c_str();
    info->copyright = font->Copyright.c_str();
    info->comment = font->Comment.c_str();
    info->presets = DWORD(font->Presets.size());
    info->samsize = font->SampleSize;
    info->samload = font->Engines.load() > 0 ? int32_t(font->SampleSize) : 0;
    info->samtype = font->SampleType;
    return Ok(TRUE);
}

BASS_EXPORT const char* BASS_MIDI_FontGetPreset(HSOUNDFONT handle, int preset, int bank) {
    auto font = FindFont(handle);
    if (!font) return Fail(static_cast<const char*>(nullptr), BASS_ERROR_HANDLE);
    if (bank < 0 || bank > 128 || preset < 0 || preset > 127)
        return Fail(static_cast<const char*>(nullptr), BASS_ERROR_ILLPARAM);
    auto it = font->Presets.find(bank * 128 + preset);
    if (it == font->Presets.end()) return Fail(static_cast<const char*>(nullptr), BASS_ERROR_NOTAVAIL);
    return Ok(it->second.c_str()); // the font's own text: valid while the font lives
}

BASS_EXPORT BOOL BASS_MIDI_FontGetPresets(HSOUNDFONT handle, DWORD* presets) {
    auto font = FindFont(handle);
    if (!font) return Fail(FALSE, BASS_ERROR_HANDLE);
    if (!presets) return Fail(FALSE, BASS_ERROR_ILLPARAM);
    for (auto& [key, name] : font->Presets) *presets++ = DWORD(key % 128) | DWORD(key / 128) << 16;
    return Ok(TRUE);
}

BASS_EXPORT BOOL BASS_MIDI_FontLoad(HSOUNDFONT handle, int preset, int) {
    // Fonts are loaded whole when they join an engine; a whole font asked for before starts
    // loading beside the caller, for the next engine.
    auto font = FindFont(handle);
    if (!font) return Fail(FALSE, BASS_ERROR_HANDLE);
    if (preset < 0) TMidiStream::PrepareFont(font);
    return Ok(TRUE);
}

BASS_EXPORT BOOL BASS_MIDI_FontUnload(HSOUNDFONT, int, int) {
    return Fail(FALSE, BASS_ERROR_NOTAVAIL);
}
BASS_EXPORT BOOL BASS_MIDI_FontPack(HSOUNDFONT, const void*, const void*, DWORD) {
    return Fail(FALSE, BASS_ERROR_NOTAVAIL);
}
BASS_EXPORT BOOL BASS_MIDI_FontUnpack(HSOUNDFONT, const void*, DWORD) {
    return Fail(FALSE, BASS_ERROR_NOTAVAIL);
}
BASS_EXPORT BOOL BASS_MIDI_FontCompact(HSOUNDFONT handle) {
    return handle == 0 || FindFont(handle) ? Ok(TRUE) : Fail(FALSE, BASS_ERROR_HANDLE);
}

BASS_EXPORT BOOL BASS_MIDI_FontSetVolume(HSOUNDFONT handle, float volume) {
    auto font = FindFont(handle);
    if (!font) return Fail(FALSE, BASS_ERROR_HANDLE);
    font->Volume = std::max(0.0f, volume);
    std::lock_guard lock(FontLock);
    for (TMidiStream* s : Streams) s->UpdateGains();
    return Ok(TRUE);
}

BASS_EXPORT float BASS_MIDI_FontGetVolume(HSOUNDFONT handle) {
    auto font = FindFont(handle);
    return font ? Ok(font->Volume.load()) : Fail(-1.0f, BASS_ERROR_HANDLE);
}
