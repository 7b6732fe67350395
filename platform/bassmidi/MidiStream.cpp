// The MIDI stream over FluidSynth 2.3: channel state, preset resolution, events, SysEx, render.
#include "platform/bassmidi/MidiStream.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr DWORD MaxBlock = 4096;
// FluidSynth renders in blocks of its own, and an event sounds from the first one that starts
// after the event came.
constexpr uint64_t EngineBlock = 64;
// The planar buffers lie a cache line more than a block apart: at a power-of-two distance the 128
// of them share a handful of cache sets, and every pass over them misses.
constexpr size_t Stride = MaxBlock + 16;
// FluidSynth's own default output level is quiet for a player; this one leaves headroom for
// dense songs.
constexpr double SynthGain = 0.5;
// FluidSynth 2.3's own default levels of its reverb and chorus.
constexpr double DefaultReverbLevel = 0.9, DefaultChorusLevel = 2.0;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsDrumChannelAtReset(int chan) {
    return chan % 16 == 9;
}

// A stream that has not rendered for this long is stopped: notes sent to it would never be heard
// (they would all sound at once when it plays again), so they are dropped.
constexpr int64_t StoppedAfterNs = 500'000'000;

// FluidSynth's messages about the channels' presets while a font is added or taken out: the
// layer selects every channel's preset again right after.
TNoticeMemory QuietNotices(true);

// FluidSynth loads a font's samples in an OpenMP team, whose threads spin for a while once the work
// is done. An SF2 font's part there is small: the loading thread does it alone. An SF3 font's
// samples are decoded there, which is worth the team.
class TOneThreadTeam {
public:
    explicit TOneThreadTeam(bool wanted) {
        void* gomp = wanted ? dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD) : nullptr;
        if (!gomp) return;
        auto get = reinterpret_cast<int (*)()>(dlsym(gomp, "omp_get_max_threads"));
        Set = reinterpret_cast<void (*)(int)>(dlsym(gomp, "omp_set_num_threads"));
        dlclose(gomp); // FluidSynth keeps it loaded
        if (!get || !Set) {
            Set = nullptr;
            return;
        }
        Was = get();
        Set(1); // the calling thread's own setting
    }
    ~TOneThreadTeam() {
        if (Set) Set(Was);
    }
    TOneThreadTeam(const TOneThreadTeam&) = delete;
    TOneThreadTeam& operator=(const TOneThreadTeam&) = delete;

private:
    void (*Set)(int) = nullptr;
    int Was = 1;
};

} // namespace

void* MemFontOpen(const char* name); // BassMidi.cpp: the memory-font file callbacks
int MemFontRead(void* buf, fluid_long_long_t count, void* handle);
int MemFontSeek(void* handle, fluid_long_long_t offset, int origin);
fluid_long_long_t MemFontTell(void* handle);
int MemFontClose(void* handle);

namespace {

// The settings of the engines that only read a font: no voices to speak of, no effects.
fluid_settings_t* NewAsideSettings() {
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings) return nullptr;
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
    fluid_settings_setint(settings, "synth.polyphony", 16);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    return settings;
}

// A font read by an engine of its own, so that the engine that plays it (and its API lock, which
// the senders take) is busy only for the moment the font joins it. Null when FluidSynth refuses.
fluid_sfont_t* ReadAside(fluid_settings_t* settings, const TSoundFont& font) {
    fluid_synth_t* aside = new_fluid_synth(settings);
    if (!aside) return nullptr;
    if (fluid_sfloader_t* loader = new_fluid_defsfloader(settings)) {
        fluid_sfloader_set_callbacks(loader, MemFontOpen, MemFontRead, MemFontSeek, MemFontTell,
                                     MemFontClose);
        fluid_synth_add_sfloader(aside, loader);
    }
    int id = FLUID_FAILED;
    {
        TOneThreadTeam team(font.SampleType == BASS_MIDI_SAMPLE_PCM);
        id = fluid_synth_sfload(aside, font.Path.c_str(), 0);
    }
    fluid_sfont_t* sfont = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(aside, id);
    {
        TNoticeScope quiet(&QuietNotices);
        if (sfont) fluid_synth_remove_sfont(aside, sfont); // ours now: not freed with the engine
        delete_fluid_synth(aside);
    }
    return sfont;
}

// A font read aside and not wanted goes with an engine of its own, which frees it whole
// (delete_fluid_sfont would free only its record).
void DiscardAside(fluid_settings_t* settings, fluid_sfont_t* sfont) {
    TNoticeScope quiet(&QuietNotices);
    if (fluid_synth_t* aside = new_fluid_synth(settings)) {
        fluid_synth_add_sfont(aside, sfont);
        delete_fluid_synth(aside);
    }
}

// The fonts being read ahead of the engine that will play them, by file (its name and identity),
// so that a font opened again from the same file takes the reading; only the font that asked for
// it ends a reading not taken (a font opened for a look at its presets comes and goes beside it).
// Their settings live as long as the library: a font read with them may be played by an engine
// until it goes.
struct TPreparedFont {
    const TSoundFont* Owner = nullptr;
    std::thread Reader;
    fluid_sfont_t* Read = nullptr; // the reader's, until it is joined
    ~TPreparedFont();
};
using TPreparedKey = std::pair<std::string, uint64_t>;
TPreparedKey KeyOf(const TSoundFont& font) {
    return {font.Path, font.Identity};
}
std::mutex PreparedLock;
fluid_settings_t* PrepareSettings = nullptr;
std::map<TPreparedKey, std::unique_ptr<TPreparedFont>> Prepared;

TPreparedFont::~TPreparedFont() {
    if (Reader.joinable()) Reader.join();
    if (Read) DiscardAside(PrepareSettings, Read);
}

// The reading of the font's file, ended (only the owner's when `owned`); null when there was none
// or FluidSynth refused it.
fluid_sfont_t* TakePrepared(const TSoundFont& font, bool owned = false) {
    std::unique_ptr<TPreparedFont> prepared;
    {
        std::lock_guard lock(PreparedLock);
        auto it = Prepared.find(KeyOf(font));
        if (it == Prepared.end() || (owned && it->second->Owner != &font)) return nullptr;
        prepared = std::move(it->second);
        Prepared.erase(it);
    }
    if (prepared->Reader.joinable()) prepared->Reader.join();
    return std::exchange(prepared->Read, nullptr);
}

} // namespace

void TMidiStream::PrepareFont(const std::shared_ptr<TSoundFont>& font) {
    std::lock_guard lock(PreparedLock);
    // Freed is set before the font's preparation is forgotten: seen here, or the preparation is.
    if (font->Engines > 0 || font->Freed || Prepared.count(KeyOf(*font))) return;
    if (!PrepareSettings && !(PrepareSettings = NewAsideSettings())) return;
    auto prepared = std::make_unique<TPreparedFont>();
    TPreparedFont* record = prepared.get();
    record->Owner = font.get();
    record->Reader = std::thread([record, font] {
        TNoticeScope quiet(&QuietNotices); // the engine that loads the font says what went wrong
        record->Read = ReadAside(PrepareSettings, *font);
    });
    Prepared.emplace(KeyOf(*font), std::move(prepared));
}

void TMidiStream::ForgetPreparedFont(const TSoundFont& font) {
    if (fluid_sfont_t* sfont = TakePrepared(font, true)) DiscardAside(PrepareSettings, sfont);
}

// ---- Creation ------------------------------------------------------------------------------------

// FluidSynth clears and mixes the buffers of every audio group in every block, so an engine has
// one group (all channels in one stereo pair) unless the channels are needed apart.
fluid_synth_t* TMidiStream::NewEngine(int groups) {
    fluid_settings_setint(Settings, "synth.audio-channels", groups);
    fluid_settings_setint(Settings, "synth.audio-groups", groups);
    fluid_synth_t* synth = new_fluid_synth(Settings);
    if (!synth) return nullptr;
    // Memory fonts need the default loader with our file callbacks, added before the first font.
    if (fluid_sfloader_t* loader = new_fluid_defsfloader(Settings)) {
        fluid_sfloader_set_callbacks(loader, MemFontOpen, MemFontRead, MemFontSeek, MemFontTell,
                                     MemFontClose);
        fluid_synth_add_sfloader(synth, loader);
    }
    if (Flags & BASS_MIDI_SINCINTER) fluid_synth_set_interp_method(synth, -1, FLUID_INTERP_HIGHEST);
    return synth;
}

TMidiStream* TMidiStream::Create(DWORD rate, DWORD flags, const std::vector<TFontEntry>& list) {
    std::unique_ptr<TMidiStream> s(new TMidiStream);
    TNoticeScope notices(&s->Notices);
    s->Rate = rate;
    s->Clock = TFrameClock(rate);
    s->Flags = flags;
    s->Settings = new_fluid_settings();
    s->AsideSettings = NewAsideSettings();
    if (!s->Settings || !s->AsideSettings) return nullptr;
    fluid_settings_setint(s->Settings, "synth.midi-channels", Channels);
    fluid_settings_setint(s->Settings, "synth.polyphony",
                          int(std::clamp<DWORD>(Core->GetConfig(0x10401), 1, 65535)));
    fluid_settings_setnum(s->Settings, "synth.sample-rate", rate);
    fluid_settings_setnum(s->Settings, "synth.gain", SynthGain);
    fluid_settings_setint(s->Settings, "synth.cpu-cores", 1);
    fluid_settings_setint(s->Settings, "synth.dynamic-sample-loading", 0);
    s->Synth = s->NewEngine(1);
    if (!s->Synth) return nullptr;
    s->Dry.reset(static_cast<float*>(std::calloc(size_t(2 * Channels) * Stride, sizeof(float))));
    s->Fx.reset(static_cast<float*>(std::calloc(2 * Stride, sizeof(float))));
    if (!s->Dry || !s->Fx) throw std::bad_alloc();
    s->BusBuf.assign(2 * MaxBlock, 0.0f);
    s->Bus16.assign(2 * MaxBlock, 0);
    s->Scratch.assign(size_t(2 * Channels + 4) * 64, 0.0f);
    for (int i = 0; i < 2 * Channels; ++i) s->DryPtr.push_back(s->Dry.get() + size_t(i) * Stride);
    for (int i = 0; i < 2; ++i) s->FxPtr.push_back(s->Fx.get() + size_t(i) * Stride);
    for (int i = 0; i < 2 * Channels; ++i) s->DropOut[size_t(i)] = s->Scratch.data() + size_t(i) * 64;
    for (int i = 0; i < 4; ++i) s->DropFx[size_t(i)] = s->Scratch.data() + size_t(2 * Channels + i) * 64;
    for (auto* q : {&s->Queue, &s->Taken, &s->Pending}) q->reserve(QueueCapacity);
    for (auto* b : {&s->QueueBytes, &s->TakenBytes, &s->PendingBytes}) b->reserve(QueueByteCapacity);
    s->Gain.fill(1.0f);
    {
        std::lock_guard work(s->FontWorkLock);
        s->ApplyFonts(list);
    }
    std::lock_guard lock(s->EventLock);
    s->InitChannels();
    s->ResolveAll();
    return s.release();
}

TMidiStream::~TMidiStream() {
    {
        std::lock_guard lock(JobLock);
        StopWorker = true;
    }
    JobChanged.notify_all();
    if (Worker.joinable()) Worker.join(); // a load under way ends first
    for (auto& b : Bus)
        if (DWORD h = b.load()) Core->ChannelFree(h);
    if (Synth) {
        // Voices still sounding hold the samples of fonts unloaded while they played, whose
        // deletion FluidSynth retries until they end: end them, so that it can (no render runs
        // any more, the stream has left the mix).
        fluid_synth_all_sounds_off(Synth, -1);
        for (int i = 0; i < 4; ++i) DropFrames(64);
        delete_fluid_synth(Synth);
    }
    if (Settings) delete_fluid_settings(Settings);
    if (AsideSettings) delete_fluid_settings(AsideSettings);
    for (auto& [font, entry] : Loaded)
        if (entry.second != FLUID_FAILED) --font->Engines;
}

// ---- Fonts and presets ---------------------------------------------------------------------------

// A font read ahead for the next engine, else read now.
fluid_sfont_t* TMidiStream::LoadAside(const TSoundFont& font) {
    if (fluid_sfont_t* sfont = TakePrepared(font)) return sfont;
    return ReadAside(AsideSettings, font);
}

void TMidiStream::ApplyFonts(const std::vector<TFontEntry>& list) {
    TNoticeScope notices(&Notices);
    std::vector<std::shared_ptr<TSoundFont>> missing;
    {
        std::lock_guard lock(EventLock);
        for (auto& e : list)
            if (!Loaded.count(e.Font.get()) &&
                std::none_of(missing.begin(), missing.end(), [&](auto& f) { return f == e.Font; }))
                missing.push_back(e.Font);
    }
    std::vector<std::pair<std::shared_ptr<TSoundFont>, fluid_sfont_t*>> loaded;
    for (auto& f : missing)
        if (!f->Freed) loaded.emplace_back(f, LoadAside(*f));
    std::vector<int> unload;
    std::vector<fluid_sfont_t*> discard;
    {
        std::lock_guard lock(EventLock);
        for (auto& [f, sfont] : loaded) {
            if (f->Freed || Loaded.count(f.get())) { // freed while it loaded
                if (sfont) discard.push_back(sfont);
                continue;
            }
            int id = FLUID_FAILED;
            if (sfont) {
                TNoticeScope quiet(&QuietNotices);
                id = fluid_synth_add_sfont(Synth, sfont);
                if (id == FLUID_FAILED) discard.push_back(sfont);
            } else {
                RememberRefusedFont(*f);
            }
            if (id != FLUID_FAILED) ++f->Engines;
            Loaded[f.get()] = {f, id};
        }
        List.clear();
        for (auto& e : list)
            if (!e.Font->Freed) List.push_back(e);
        // Fonts that left the list leave the engine.
        for (auto it = Loaded.begin(); it != Loaded.end();) {
            if (std::any_of(List.begin(), List.end(), [&](auto& e) { return e.Font.get() == it->first; })) {
                ++it;
                continue;
            }
            if (it->second.second != FLUID_FAILED) {
                unload.push_back(it->second.second);
                --it->first->Engines;
            }
            it = Loaded.erase(it);
        }
        ApplyEffectSwitches();
        ResolveAll();
    }
    // No channel selects them any more; FluidSynth frees them when their last voice ends.
    TNoticeScope quiet(&QuietNotices);
    for (int id : unload) fluid_synth_sfunload(Synth, id, 0);
    for (fluid_sfont_t* sfont : discard) DiscardAside(AsideSettings, sfont);
}

void TMidiStream::ApplyEffectSwitches() {
    // The internal reverb and chorus go off while every font of the list asks for no effects.
    bool allNoFx = !List.empty() && std::all_of(List.begin(), List.end(),
                                                [](auto& e) { return e.Font->Flags & BASS_MIDI_FONT_NOFX; });
    fluid_synth_reverb_on(Synth, -1, !allNoFx);
    fluid_synth_chorus_on(Synth, -1, !allNoFx);
}

void TMidiStream::SetFonts(std::vector<TFontEntry> list) {
    if (Flags & BASS_STREAM_DECODE) {
        std::lock_guard work(FontWorkLock);
        ApplyFonts(list);
        return;
    }
    {
        std::lock_guard lock(JobLock);
        Requested = std::move(list);
        ++RequestGen;
        if (!Worker.joinable()) Worker = std::thread([this] { FontWorker(); });
    }
    JobChanged.notify_all();
}

void TMidiStream::FontWorker() {
    std::unique_lock lock(JobLock);
    for (;;) {
        JobChanged.wait(lock, [&] { return StopWorker || RequestGen != DoneGen; });
        if (StopWorker) return;
        uint64_t gen = RequestGen;
        std::vector<TFontEntry> list = Requested;
        lock.unlock();
        {
            std::lock_guard work(FontWorkLock);
            ApplyFonts(list);
        }
        list.clear(); // its fonts' last references may go here, outside the request's lock
        lock.lock();
        DoneGen = gen;
    }
}

void TMidiStream::RemoveFont(TSoundFont* font) {
    std::lock_guard lock(EventLock); // the engine's fonts move while a bus is first made
    std::erase_if(List, [&](auto& e) { return e.Font.get() == font; });
    auto it = Loaded.find(font);
    int id = FLUID_FAILED;
    if (it != Loaded.end()) {
        id = it->second.second;
        if (id != FLUID_FAILED) --font->Engines;
        Loaded.erase(it);
    }
    ApplyEffectSwitches();
    ResolveAll();
    TNoticeScope quiet(&QuietNotices);
    if (id != FLUID_FAILED) fluid_synth_sfunload(Synth, id, 0);
}

void TMidiStream::UpdateGains() {
    std::lock_guard lock(EventLock);
    for (int c = 0; c < Channels; ++c) Gain[c] = Ch[c].Font ? Ch[c].Font->Volume.load() : 1.0f;
    ApplyGains();
}

// Each channel sounds at its font's volume: the loudest channel's gain scales the dry output (the
// internal reverb and chorus return is not scaled), the others are attenuated against it in the
// engine, their effect sends with them, which also changes their voices already sounding.
void TMidiStream::ApplyGains() {
    float loudest = *std::max_element(Gain.begin(), Gain.end());
    OutGain.store(loudest, std::memory_order_relaxed);
    for (int c = 0; c < Channels; ++c) {
        float cb = 0;
        if (Gain[c] <= 0)
            cb = 1440;              // FluidSynth's largest attenuation
        else if (Gain[c] < loudest) // FluidSynth's steps are whole centibels
            cb = std::min(1440.0f, std::round(-200.0f * std::log10(Gain[c] / loudest)));
        if (cb != Atten[c]) {
            Atten[c] = cb;
            SetAttenuation(c);
        }
    }
}

void TMidiStream::SetAttenuation(int chan) {
    fluid_synth_set_gen(Synth, chan, GEN_ATTENUATION, Atten[chan]);
}

void TMidiStream::Resolve(int chan) {
    TChannelState& st = Ch[chan];
    int m = st.BankMsb, lsb = st.BankLsb, p = st.Program;
    if (Mode == MIDI_SYSTEM_GM1 || (Mode == MIDI_SYSTEM_GM2 && m == 121)) m = 0;
    int md = (Mode == MIDI_SYSTEM_GS || Mode == MIDI_SYSTEM_DEFAULT) ? st.BankMsb : 0;
    struct TFound {
        TSoundFont* Font = nullptr;
        int Bank = 0, Preset = 0;
    } found;
    auto search = [&](int bankWanted, int program, bool drum) {
        for (auto& e : List) {
            TSoundFont* f = e.Font.get();
            auto ld = Loaded.find(f);
            if (ld == Loaded.end() || ld->second.second == FLUID_FAILED) continue;
            if (e.DBankLsb != 0 && e.DBankLsb != lsb) continue;
            if (e.SPreset < 0) {
                int x = (drum && Mode == MIDI_SYSTEM_XG && (f->Flags & BASS_MIDI_FONT_XGDRUMS)) ? 1 : 0;
                int fb = drum ? 128 + bankWanted - e.DBank - x : bankWanted - e.DBank;
                if (fb >= 0 && f->HasPreset(fb, program)) {
                    found = {f, fb, program};
                    return true;
                }
            } else if (program == e.DPreset &&
                       (drum ? 128 + bankWanted == e.DBank : bankWanted - e.DBank == e.SBank)) {
                found = {f, e.SBank, e.SPreset};
                return true;
            }
        }
        return false;
    };
    bool ok = st.Drum ? (search(md, p, true) || search(0, p, true) || search(0, 0, true))
                      : (search(m, p, false) || search(0, p, false));
    if (ok) {
        st.Font = found.Font;
        st.FontBank = found.Bank;
        st.FontPreset = found.Preset;
        fluid_synth_program_select(Synth, chan, Loaded[found.Font].second, found.Bank, found.Preset);
        Gain[chan] = found.Font->Volume.load();
    } else {
        st.Font = nullptr;
        fluid_synth_unset_program(Synth, chan);
        Gain[chan] = 1.0f;
    }
    ApplyGains();
}

void TMidiStream::ResolveAll() {
    for (int c = 0; c < Channels; ++c) Resolve(c);
}

bool TMidiStream::GetPreset(DWORD chan, BASS_MIDI_FONT& out) {
    std::lock_guard lock(EventLock);
    if (chan >= Channels || !Ch[chan].Font) {
        Core->SetError(BASS_ERROR_NOTAVAIL);
        return false;
    }
    out = {Ch[chan].Font->Handle, Ch[chan].FontPreset, Ch[chan].FontBank};
    return true;
}

// ---- Channel set-up and system modes -------------------------------------------------------------

void TMidiStream::SetDrum(int chan, bool drum) {
    Ch[chan].Drum = drum;
    fluid_synth_set_channel_type(Synth, chan, drum ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
}

void TMidiStream::InitChannels() {
    for (int c = 0; c < Channels; ++c) {
        TChannelState& st = Ch[c];
        st = TChannelState{};
        SetDrum(c, IsDrumChannelAtReset(c));
        // FluidSynth starts controller 91 at 0; the stream's default is 40.
        fluid_synth_cc(Synth, c, 91, 40);
        Send[0][c] = 40;
        Send[1][c] = 0;
        Send[2][c] = 0;
        VibratoRate[c] = VibratoDepth[c] = VibratoDelay[c] = 64;
    }
    MasterGain = 1.0f;
    SysExReverb = 1.0f;
    fluid_synth_set_chorus_group_level(Synth, -1, DefaultChorusLevel);
}

void TMidiStream::DropFrames(int frames) {
    std::lock_guard lock(RenderLock);
    fluid_synth_process(Synth, frames, 4, DropFx.data(), 2 * Groups.load(), DropOut.data());
    EngineFrames += uint64_t(frames);
}

void TMidiStream::SystemReset(int mode) {
    // A system reset alone leaves notes in release (its all-notes-off undoes the all-sounds-off):
    // cut them, let a block pass, reset twice around another block to drain the reverb too.
    fluid_synth_all_sounds_off(Synth, -1);
    DropFrames(64);
    fluid_synth_system_reset(Synth);
    DropFrames(64);
    fluid_synth_system_reset(Synth);
    Mode = mode;
    Atten.fill(0); // the reset cleared the engine's
    InitChannels();
    if (Flags & BASS_MIDI_SINCINTER) fluid_synth_set_interp_method(Synth, -1, FLUID_INTERP_HIGHEST);
    fluid_synth_set_gain(Synth, float(SynthGain));
    ApplyEffectSwitches();
    ResolveAll();
}

void TMidiStream::SetVibratoGens(int chan) {
    fluid_synth_set_gen(Synth, chan, GEN_VIBLFOFREQ, float((VibratoRate[chan] - 64) * 10));
    fluid_synth_set_gen(Synth, chan, GEN_VIBLFOTOPITCH, float((VibratoDepth[chan] - 64) * 2));
    fluid_synth_set_gen(Synth, chan, GEN_VIBLFODELAY, float((VibratoDelay[chan] - 64) * 10));
}

// ---- Applying events (under EventLock) -----------------------------------------------------------

void TMidiStream::Apply(DWORD chan, DWORD event, DWORD param) {
    int c = int(chan);
    TChannelState& st = Ch[c];
    switch (event) {
    case MIDI_EVENT_NOTE:
        ApplyNote(c, param);
        break;
    case MIDI_EVENT_PROGRAM:
        ApplyProgram(c, param);
        break;
    case MIDI_EVENT_CHANPRES:
        fluid_synth_channel_pressure(Synth, c, param & 0x7F);
        break;
    case MIDI_EVENT_DRUMS:
        SetDrum(c, param != 0);
        Resolve(c);
        break;
    case MIDI_EVENT_BANK:
        st.BankMsb = param & 0x7F;
        break;
    case MIDI_EVENT_BANK_LSB:
        st.BankLsb = param & 0x7F;
        break;
    case MIDI_EVENT_SYSTEM:
        SystemReset(int(std::min<DWORD>(param, MIDI_SYSTEM_XG)));
        break;
    case MIDI_EVENT_VIBRATO_RATE:
        VibratoRate[c] = param & 0x7F;
        SetVibratoGens(c);
        break;
    case MIDI_EVENT_VIBRATO_DEPTH:
        VibratoDepth[c] = param & 0x7F;
        SetVibratoGens(c);
        break;
    case MIDI_EVENT_VIBRATO_DELAY:
        VibratoDelay[c] = param & 0x7F;
        SetVibratoGens(c);
        break;
    case MIDI_EVENT_PITCH:
        fluid_synth_pitch_bend(Synth, c, param & 0x3FFF);
        break;
    case MIDI_EVENT_KEYPRES:
        fluid_synth_key_pressure(Synth, c, param & 0x7F, (param >> 8) & 0x7F);
        break;
    case MIDI_EVENT_DATAENTRY:
    case MIDI_EVENT_CONTROL:
        ApplyController(c, param & 0x7F, (param >> 8) & 0x7F);
        break;
    }
}

void TMidiStream::ApplyNote(int c, DWORD param) {
    TChannelState& st = Ch[c];
    int key = param & 0x7F, vel = (param >> 8) & 0x7F;
    bool one = Flags & BASS_MIDI_NOTEOFF1;
    if (vel) {
        if (st.KeyCount[key] < 255) ++st.KeyCount[key];
        if (!Sounded[size_t(c)].load(std::memory_order_relaxed)) {
            // The render reads the flag under the render lock: a render call under way when
            // it is set has not taken the note, so none renders the note with its group left out.
            std::lock_guard render(RenderLock);
            Sounded[size_t(c)].store(true, std::memory_order_relaxed);
        }
        fluid_synth_noteon(Synth, c, key, vel);
        return;
    }
    // With the one-instance flag a key sounds until its last note-on is released.
    if (one && st.KeyCount[key] > 1) {
        --st.KeyCount[key];
        return;
    }
    st.KeyCount[key] = 0;
    fluid_synth_noteoff(Synth, c, key);
}

void TMidiStream::ApplyProgram(int c, DWORD param) {
    TChannelState& st = Ch[c];
    st.Program = param & 0x7F;
    if (Mode == MIDI_SYSTEM_XG && st.BankMsb == 127) SetDrum(c, true);
    if (Mode == MIDI_SYSTEM_GM2 && (st.BankMsb == 120 || st.BankMsb == 121)) SetDrum(c, st.BankMsb == 120);
    Resolve(c);
}

void TMidiStream::ApplyController(int c, int cc, int v) {
    TChannelState& st = Ch[c];
    switch (cc) {
    case 0:
        st.BankMsb = v;
        return; // bank selects are the layer's, never FluidSynth's
    case 32:
        st.BankLsb = v;
        return;
    case 76:
        VibratoRate[c] = v, SetVibratoGens(c);
        return;
    case 77:
        VibratoDepth[c] = v, SetVibratoGens(c);
        return;
    case 78:
        VibratoDelay[c] = v, SetVibratoGens(c);
        return;
    case 94:
        Send[2][c] = uint8_t(v);
        return;
    case 91:
        Send[0][c] = uint8_t(v);
        break;
    case 93:
        Send[1][c] = uint8_t(v);
        break;
    case 99:
        st.ParamMsb = v, st.IsNrpn = true;
        break;
    case 98:
        st.ParamLsb = v, st.IsNrpn = true;
        break;
    case 101:
        st.ParamMsb = v, st.IsNrpn = false;
        break;
    case 100:
        st.ParamLsb = v, st.IsNrpn = false;
        break;
    case 120:
    case 123:
        st.KeyCount.fill(0);
        break;
    }
    fluid_synth_cc(Synth, c, cc, v);
    if (cc == 121) { // a controller reset clears the generator offsets
        SetVibratoGens(c);
        SetAttenuation(c);
        fluid_synth_cc(Synth, c, 91, Send[0][c]);
    }
}

bool TMidiStream::PassFilter(DWORD& event, DWORD& param, DWORD chan) {
    if (!Filter) return true;
    BASS_MIDI_EVENT e{event, param, chan, 0, DWORD(BytePos)};
    if (!Filter(Handle, 0, &e, FALSE, FilterUser)) return false;
    param = e.param; // type and channel changes are ignored
    return true;
}

void TMidiStream::ApplyChannelMessage(uint8_t status, uint8_t d1, uint8_t d2, int chan, bool filter) {
    DWORD event, param;
    TChannelState& st = Ch[chan];
    switch (status) {
    case 0x80:
        event = MIDI_EVENT_NOTE, param = d1;
        break;
    case 0x90:
        event = MIDI_EVENT_NOTE, param = d1 | d2 << 8;
        break;
    case 0xA0:
        event = MIDI_EVENT_KEYPRES, param = d1 | d2 << 8;
        break;
    case 0xC0:
        event = MIDI_EVENT_PROGRAM, param = d1;
        break;
    case 0xD0:
        event = MIDI_EVENT_CHANPRES, param = d1;
        break;
    case 0xE0:
        event = MIDI_EVENT_PITCH, param = d1 | d2 << 7;
        break;
    default: // 0xB0
        event = MIDI_EVENT_CONTROL, param = d1 | d2 << 8;
        if (d1 == 76)
            event = MIDI_EVENT_VIBRATO_RATE, param = d2;
        else if (d1 == 77)
            event = MIDI_EVENT_VIBRATO_DEPTH, param = d2;
        else if (d1 == 78)
            event = MIDI_EVENT_VIBRATO_DELAY, param = d2;
        else if (d1 == 6 && st.IsNrpn && st.ParamMsb == 1 && st.ParamLsb >= 8 && st.ParamLsb <= 10) {
            // GS and XG vibrato rate, depth and delay
            static const DWORD events[] = {MIDI_EVENT_VIBRATO_RATE, MIDI_EVENT_VIBRATO_DEPTH,
                                           MIDI_EVENT_VIBRATO_DELAY};
            event = events[st.ParamLsb - 8], param = d2;
        } else if (d1 == 6 || d1 == 38) {
            event = MIDI_EVENT_DATAENTRY;
        }
        break;
    }
    if (filter && !PassFilter(event, param, DWORD(chan))) return;
    Apply(DWORD(chan), event, param);
}

void TMidiStream::ApplySysEx(const uint8_t* d, size_t n, int port, bool filter) {
    TSysExAction a = ParseSysEx(d, n);
    int base = 16 * (port & 3);
    switch (a.Kind) {
    case TSysExAction::SystemMode: {
        // Reported once per reset, on the port's first channel.
        DWORD event = MIDI_EVENT_SYSTEM, param = DWORD(a.Value);
        if (filter && !PassFilter(event, param, DWORD(base))) return;
        SystemReset(a.Value);
        break;
    }
    case TSysExAction::DrumPart:
        SetDrum(base + a.Channel, a.Value != 0);
        Resolve(base + a.Channel);
        break;
    case TSysExAction::MasterVolume:
        MasterGain = float(a.Gain);
        break;
    case TSysExAction::Tuning:
        fluid_synth_sysex(Synth, reinterpret_cast<const char*>(d + 1), int(n - 2), nullptr, nullptr, nullptr,
                          0);
        break;
    case TSysExAction::ReverbLevel:
        SysExReverb = a.Value / 64.0f; // the render applies it with the attribute's factor
        break;
    case TSysExAction::ChorusLevel:
        fluid_synth_set_chorus_group_level(Synth, -1, DefaultChorusLevel * a.Value / 64.0);
        break;
    case TSysExAction::None:
        break;
    }
}

void TMidiStream::ApplyQueued(const TQueued& q, const uint8_t* bytes) {
    switch (q.Kind) {
    case 0:
        Apply(DWORD(q.Chan), q.Event, q.Param);
        break;
    case 1:
        ApplyChannelMessage(q.Status, q.Data1, q.Data2, q.Chan, q.Filter);
        break;
    default:
        ApplySysEx(bytes + q.Offset, q.Length, q.Port, q.Filter);
        break;
    }
}

// ---- Callers' side -------------------------------------------------------------------------------

bool TMidiStream::Event(DWORD chan, DWORD event, DWORD param) {
    static const DWORD known[] = {MIDI_EVENT_NOTE,          MIDI_EVENT_PROGRAM,      MIDI_EVENT_CHANPRES,
                                  MIDI_EVENT_DRUMS,         MIDI_EVENT_BANK,         MIDI_EVENT_SYSTEM,
                                  MIDI_EVENT_BANK_LSB,      MIDI_EVENT_VIBRATO_RATE, MIDI_EVENT_VIBRATO_DEPTH,
                                  MIDI_EVENT_VIBRATO_DELAY, MIDI_EVENT_CONTROL,      MIDI_EVENT_PITCH,
                                  MIDI_EVENT_KEYPRES};
    if (chan >= Channels || std::find(std::begin(known), std::end(known), event) == std::end(known)) {
        Core->SetError(BASS_ERROR_ILLPARAM);
        return false;
    }
    int64_t now = NowNs();
    if (event == MIDI_EVENT_NOTE && (param & 0x7F00) && !Playing(now)) return true;
    if (Flags & BASS_MIDI_ASYNC) {
        if (!Push({0, false, 0, 0, 0, int(chan), 0, event, param, 0, 0, now}, nullptr)) {
            Core->SetError(BASS_ERROR_UNKNOWN);
            return false;
        }
    } else {
        std::lock_guard lock(EventLock);
        TNoticeScope notices(&Notices);
        Apply(chan, event, param);
    }
    return true;
}

bool TMidiStream::Playing(int64_t now) const {
    int64_t last = LastRenderNs.load(std::memory_order_relaxed);
    return (Flags & BASS_STREAM_DECODE) || last == 0 || now - last < StoppedAfterNs;
}

bool TMidiStream::Push(const TQueued& q, const uint8_t* bytes) {
    std::lock_guard lock(QueueLock);
    // The render thread's buffers hold what is queued and what waits for its block together.
    if (Queue.size() + PendingCount.load(std::memory_order_relaxed) >= QueueCapacity ||
        QueueBytes.size() + PendingByteCount.load(std::memory_order_relaxed) + q.Length > QueueByteCapacity)
        return false;
    Queue.push_back(q);
    if (q.Length) {
        Queue.back().Offset = uint32_t(QueueBytes.size());
        QueueBytes.insert(QueueBytes.end(), bytes, bytes + q.Length);
    }
    Queued.store(true, std::memory_order_release);
    return true;
}

class TMidiStream::TSink : public TRawEventSink {
public:
    TSink(TMidiStream& s, bool filter, bool async) : S(s), FilterFlag(filter), Async(async) {}
    bool ChannelMessage(uint8_t status, uint8_t d1, uint8_t d2, int channel) override {
        int64_t now = NowNs();
        if (status == 0x90 && d2 && !S.Playing(now)) return true;
        if (!Async) {
            S.ApplyChannelMessage(status, d1, d2, channel, FilterFlag);
            return true;
        }
        if (S.Push({1, FilterFlag, status, d1, d2, channel, 0, 0, 0, 0, 0, now}, nullptr)) return true;
        Full = true;
        return false;
    }
    bool SysEx(const uint8_t* data, size_t length, int port) override {
        if (!Async) {
            S.ApplySysEx(data, length, port, FilterFlag);
            return true;
        }
        if (length <= QueueByteCapacity &&
            S.Push({2, FilterFlag, 0, 0, 0, 0, port, 0, 0, 0, uint32_t(length), NowNs()}, data))
            return true;
        Full = true;
        return false;
    }
    bool Full = false;

private:
    TMidiStream& S;
    bool FilterFlag, Async;
};

DWORD TMidiStream::Events(DWORD mode, const uint8_t* data, DWORD length, bool& full) {
    full = false;
    if (mode & BASS_MIDI_EVENTS_FLUSH) Flush();
    if (!data || !length) return 0;
    bool filter = mode & BASS_MIDI_EVENTS_FILTER;
    bool async = Flags & BASS_MIDI_ASYNC;
    if (!(mode & BASS_MIDI_EVENTS_RAW)) {
        // An array of event records, `length` of them.
        auto* events = reinterpret_cast<const BASS_MIDI_EVENT*>(data);
        DWORD done = 0;
        for (DWORD i = 0; i < length; ++i) {
            bool ok = Event(events[i].chan, events[i].event, events[i].param);
            done += ok;
            full = full || (!ok && async);
        }
        return done;
    }
    std::lock_guard parse(ParseLock);
    TSink sink(*this, filter, async);
    DWORD done;
    if (async) {
        done = ParseRawEvents(data, length, mode & 0xFFFF, Port, sink);
    } else {
        std::lock_guard lock(EventLock);
        TNoticeScope notices(&Notices);
        done = ParseRawEvents(data, length, mode & 0xFFFF, Port, sink);
    }
    full = sink.Full;
    return done;
}

void TMidiStream::Flush() {
    std::vector<TQueued> q;
    std::vector<uint8_t> bytes;
    {
        // Copied, so that the queue keeps the room it was given.
        std::lock_guard lock(QueueLock);
        q.assign(Queue.begin(), Queue.end());
        bytes.assign(QueueBytes.begin(), QueueBytes.end());
        Queue.clear();
        QueueBytes.clear();
        Queued.store(false, std::memory_order_relaxed);
    }
    std::lock_guard lock(EventLock);
    TNoticeScope notices(&Notices);
    for (auto& e : q) ApplyQueued(e, bytes.data());
}

void TMidiStream::SetFilter(MIDIFILTERPROC* proc, void* user) {
    std::lock_guard lock(EventLock);
    Filter = proc;
    FilterUser = user;
}

HSTREAM TMidiStream::EffectChannel(int which) {
    std::lock_guard work(FontWorkLock);
    std::lock_guard lock(EventLock);
    DWORD h = Bus[which].load();
    if (h && Core->ChannelAcquire(h, BASSCORE_CTYPE_MIDI_BUS) != nullptr) {
        Core->ChannelRelease(h);
        return h;
    }
    static const TBassCoreChannelProcs none{};
    // The stream is the bus's owner: a non-null owner is what ChannelAcquire answers.
    h = Core->ChannelCreate(Rate, (Flags & BASS_SAMPLE_FLOAT) | BASS_STREAM_DECODE, BASSCORE_CTYPE_MIDI_BUS,
                            &none, this);
    if (h && Groups.load() == 1) SplitEngine();
    Bus[which] = h;
    return h;
}

// A bus is built from the channels' dry pairs, which only an engine with a group per channel
// gives. The stream moves to one: its fonts move over, and what the channels had (presets,
// controllers, pitch bend, generator offsets, levels) is set again there. Notes sounding in the
// old engine end.
void TMidiStream::SplitEngine() {
    fluid_synth_t* split = NewEngine(Channels);
    if (!split) return; // stays in one pair: the buses stay silent
    fluid_synth_t* old = Synth;
    fluid_synth_all_sounds_off(old, -1);
    for (int i = 0; i < 4; ++i) DropFrames(64); // the voices let their samples go
    {
        TNoticeScope quiet(&QuietNotices);
        for (auto& [font, entry] : Loaded) {
            if (entry.second == FLUID_FAILED) continue;
            fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(old, entry.second);
            if (!sfont) continue;
            fluid_synth_remove_sfont(old, sfont);
            entry.second = fluid_synth_add_sfont(split, sfont);
            if (entry.second == FLUID_FAILED) {
                --font->Engines;
                DiscardAside(AsideSettings, sfont);
            }
        }
    }
    // Values that are the engine's alone; bank selects, modes and data entry are the layer's or
    // were applied already (their results are generators or the bend range).
    static constexpr int Carried[] = {1,  2,  4,  5,  7,  8,  10, 11, 12, 13, 16, 17, 18, 19,  33, 34, 36,
                                      37, 39, 40, 42, 43, 44, 45, 64, 65, 66, 67, 68, 69, 70,  71, 72, 73,
                                      74, 75, 79, 80, 81, 82, 83, 84, 91, 92, 93, 94, 95, 101, 100};
    for (int c = 0; c < Channels; ++c) {
        fluid_synth_set_channel_type(split, c, Ch[c].Drum ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
        int v = 0;
        for (int cc : Carried)
            if (fluid_synth_get_cc(old, c, cc, &v) == FLUID_OK) fluid_synth_cc(split, c, cc, v);
        if (Ch[c].IsNrpn) { // the parameter selected last stays selected
            fluid_synth_cc(split, c, 99, Ch[c].ParamMsb);
            fluid_synth_cc(split, c, 98, Ch[c].ParamLsb);
        }
        if (fluid_synth_get_pitch_bend(old, c, &v) == FLUID_OK) fluid_synth_pitch_bend(split, c, v);
        if (fluid_synth_get_pitch_wheel_sens(old, c, &v) == FLUID_OK)
            fluid_synth_pitch_wheel_sens(split, c, v);
        for (int g = 0; g < GEN_LAST; ++g)
            if (float x = fluid_synth_get_gen(old, c, g); x != 0) fluid_synth_set_gen(split, c, g, x);
    }
    double chorus = DefaultChorusLevel;
    fluid_synth_get_chorus_group_level(old, 0, &chorus);
    fluid_synth_set_chorus_group_level(split, -1, chorus);
    fluid_synth_set_gain(split, fluid_synth_get_gain(old));
    fluid_synth_set_polyphony(split, fluid_synth_get_polyphony(old));
    {
        std::lock_guard render(RenderLock);
        // FluidSynth renders in blocks of 64 frames and starts an event at the next one: the new
        // engine takes the old one's place in its block, so the events keep their frames.
        if (int phase = int(EngineFrames % EngineBlock))
            fluid_synth_process(split, phase, 4, DropFx.data(), 2 * Channels, DropOut.data());
        Synth = split;
        Groups = Channels;
        AppliedReverbLevel = -1;
    }
    ApplyEffectSwitches();
    ResolveAll();
    TNoticeScope quiet(&QuietNotices);
    delete_fluid_synth(old);
}

bool TMidiStream::SetAttribute(DWORD attrib, float value) {
    switch (attrib) {
    case BASS_ATTRIB_MIDI_CPU:
        CpuLimit = value;
        return true;
    case BASS_ATTRIB_MIDI_REVERB:
        ReverbLevel = std::max(0.0f, value);
        return true;
    default:
        Core->SetError(BASS_ERROR_NOTAVAIL);
        return false;
    }
}

bool TMidiStream::GetAttribute(DWORD attrib, float* value) {
    switch (attrib) {
    case BASS_ATTRIB_MIDI_CPU:
        *value = CpuLimit;
        return true;
    case BASS_ATTRIB_MIDI_REVERB:
        *value = ReverbLevel;
        return true;
    case BASS_ATTRIB_MIDI_VOICES_ACTIVE:
        *value = Voices;
        return true;
    default:
        Core->SetError(BASS_ERROR_NOTAVAIL);
        return false;
    }
}

// ---- Render --------------------------------------------------------------------------------------

void TMidiStream::Render(float* out, DWORD frames) {
    TNoticeScope notices(&Notices);
    frames = std::min(frames, MaxBlock);
    int64_t now = NowNs();
    LastRenderNs.store(now, std::memory_order_relaxed);
    TakeQueued();
    {
        std::lock_guard render(RenderLock); // the engine may be replaced between blocks
        ApplyReverbLevel();
    }
    TBlockMix mix = BeginBlockMix();
    ClearBlock(mix, frames);
    Clock.Advance(now, RenderedFrames, frames);
    size_t applied = RenderEvents(mix, frames);
    DropApplied(applied);
    RenderedFrames += frames;
    MixDry(out, frames, mix);
    MixEffectBuses(out, frames, mix);
    float master = MasterGain.load(std::memory_order_relaxed);
    if (master != 1.0f)
        for (DWORD i = 0; i < 2 * frames; ++i) out[i] *= master;
    BytePos += uint64_t(frames) * ((Flags & BASS_SAMPLE_FLOAT) ? 8 : 4);
}

void TMidiStream::TakeQueued() {
    // Nothing queued: the counts stand as the last block left them.
    if (!Queued.load(std::memory_order_acquire)) return;
    {
        std::lock_guard lock(QueueLock);
        Queued.store(false, std::memory_order_relaxed);
        Taken.swap(Queue);
        TakenBytes.swap(QueueBytes);
        PendingCount.store(Pending.size() + Taken.size(), std::memory_order_relaxed);
        PendingByteCount.store(PendingBytes.size() + TakenBytes.size(), std::memory_order_relaxed);
    }
    // Newly queued events join those still waiting for a later block (within the room reserved:
    // the senders' bound counts both).
    for (TQueued& q : Taken) {
        if (q.Kind == 2) q.Offset += uint32_t(PendingBytes.size());
        Pending.push_back(q);
    }
    PendingBytes.insert(PendingBytes.end(), TakenBytes.begin(), TakenBytes.end());
    Taken.clear();
    TakenBytes.clear();
}

void TMidiStream::ApplyReverbLevel() {
    float level = ReverbLevel.load() * SysExReverb.load();
    if (level != AppliedReverbLevel) {
        fluid_synth_set_reverb_group_level(Synth, -1, DefaultReverbLevel * level);
        AppliedReverbLevel = level;
    }
}

TMidiStream::TBlockMix TMidiStream::BeginBlockMix() const {
    TBlockMix mix;
    mix.Gain = OutGain.load(std::memory_order_relaxed);
    mix.Split = Groups.load() > 1;
    for (int c = 0; c < Channels; ++c) mix.Sounded[c] = Sounded[size_t(c)].load(std::memory_order_relaxed);
    return mix;
}

// The first pair takes the one-pair engine's mix, or channel 0's. Apart, only the groups of
// channels that have had a note can carry dry sound: FluidSynth skips the others (null buffers),
// and so does the mix. A channel's buffers stay zero until its first note, so one that joins
// within this block (or a move to the engine that has them) starts clean.
void TMidiStream::ClearBlock(const TBlockMix& mix, DWORD frames) {
    for (int c = 0; c < (mix.Split ? Channels : 1); ++c)
        if (mix.Sounded[c] || c == 0)
            for (int i = 2 * c; i < 2 * c + 2; ++i) std::fill(DryPtr[i], DryPtr[i] + frames, 0.0f);
    for (int i = 0; i < 2; ++i) std::fill(FxPtr[i], FxPtr[i] + frames, 0.0f);
}

int64_t TMidiStream::FrameInBlock(const TQueued& q) const {
    return Clock.Frame(q.Time) - int64_t(RenderedFrames);
}

size_t TMidiStream::RenderEvents(TBlockMix& mix, DWORD frames) {
    if (frames == 0) return 0;
    size_t next = 0;
    auto applyDue = [&](int64_t frame) { // the events due by this frame of the block, in order
        if (next == Pending.size() || FrameInBlock(Pending[next]) > frame) return;
        std::lock_guard lock(EventLock);
        while (next < Pending.size() && FrameInBlock(Pending[next]) <= frame)
            ApplyQueued(Pending[next++], PendingBytes.data());
    };
    for (DWORD done = 0; done < frames;) {
        applyDue(done);
        float* dry[2 * Channels];
        // The chorus pair wraps around onto the reverb's: FluidSynth sums the two effects.
        float* fx[2] = {FxPtr[0] + done, FxPtr[1] + done};
        std::lock_guard render(RenderLock);
        DWORD until = frames;
        if (next < Pending.size()) until = RenderUntil(next, done, frames);
        int groups = Groups.load();
        if (groups > 1) {
            mix.Split = true;
            for (int c = 0; c < Channels; ++c) {
                if (!mix.Sounded[c]) mix.Sounded[c] = Sounded[size_t(c)].load(std::memory_order_relaxed);
                dry[2 * c] = mix.Sounded[c] ? DryPtr[size_t(2 * c)] + done : nullptr;
                dry[2 * c + 1] = mix.Sounded[c] ? DryPtr[size_t(2 * c + 1)] + done : nullptr;
            }
        } else {
            dry[0] = DryPtr[0] + done;
            dry[1] = DryPtr[1] + done;
        }
        fluid_synth_process(Synth, int(until - done), 2, fx, 2 * groups, dry);
        EngineFrames += until - done;
        done = until;
    }
    // Events after the last engine block's end within this block sound from the next engine block:
    // they are applied now.
    applyDue(int64_t(frames) - 1);
    std::lock_guard render(RenderLock);
    Voices.store(float(fluid_synth_get_active_voice_count(Synth)), std::memory_order_relaxed);
    return next;
}

// An event sounds from the first engine block that starts after it is applied, wherever it came
// within the block before: the render runs on to the end of the next event's engine block, and the
// events within that block are applied there together. A reset lets frames pass in the engine
// where it is applied, so the render stops at its own frame.
DWORD TMidiStream::RenderUntil(size_t next, DWORD done, DWORD frames) const {
    const uint64_t phase = EngineFrames % EngineBlock;
    const int64_t at = std::clamp<int64_t>(FrameInBlock(Pending[next]), done + 1, frames);
    const uint64_t end = (phase + uint64_t(at - done) + EngineBlock - 1) / EngineBlock * EngineBlock;
    DWORD until = DWORD(std::min<uint64_t>(frames, done + end - phase));
    for (size_t i = next; i < Pending.size(); ++i) {
        const TQueued& q = Pending[i];
        const int64_t frame = std::max<int64_t>(FrameInBlock(q), done + 1);
        if (frame >= until) break;
        if (q.Kind == 2 || (q.Kind == 0 && q.Event == MIDI_EVENT_SYSTEM)) return DWORD(frame);
    }
    return until;
}

void TMidiStream::DropApplied(size_t next) {
    Pending.erase(Pending.begin(), Pending.begin() + long(next));
    // The bytes of applied SysEx go; those still waiting move to the front.
    auto firstSysEx = std::find_if(Pending.begin(), Pending.end(), [](auto& q) { return q.Kind == 2; });
    size_t applied = firstSysEx == Pending.end() ? PendingBytes.size() : firstSysEx->Offset;
    if (applied) {
        PendingBytes.erase(PendingBytes.begin(), PendingBytes.begin() + long(applied));
        for (TQueued& q : Pending)
            if (q.Kind == 2) q.Offset -= uint32_t(applied);
    }
    PendingCount.store(Pending.size(), std::memory_order_relaxed);
    PendingByteCount.store(PendingBytes.size(), std::memory_order_relaxed);
}

void TMidiStream::MixDry(float* out, DWORD frames, const TBlockMix& mix) const {
    const float g = mix.Gain;
    for (DWORD i = 0; i < frames; ++i) {
        out[2 * i] = FxPtr[0][i] + DryPtr[0][i] * g;
        out[2 * i + 1] = FxPtr[1][i] + DryPtr[1][i] * g;
    }
    for (int c = 1; mix.Split && c < Channels; ++c) {
        if (!mix.Sounded[c]) continue;
        const float* l = DryPtr[2 * c];
        const float* r = DryPtr[2 * c + 1];
        for (DWORD i = 0; i < frames; ++i) {
            out[2 * i] += l[i] * g;
            out[2 * i + 1] += r[i] * g;
        }
    }
}

// Effect buses: the channels' dry signal by their send levels, through the bus's chain.
void TMidiStream::MixEffectBuses(float* out, DWORD frames, const TBlockMix& mix) {
    bool isFloat = Flags & BASS_SAMPLE_FLOAT;
    for (int k = 0; mix.Split && k < 3; ++k) { // a bus made since the test waits a block
        DWORD bus = Bus[k].load();
        if (!bus) continue;
        std::fill(BusBuf.begin(), BusBuf.begin() + 2 * frames, 0.0f);
        for (int c = 0; c < Channels; ++c) {
            float g = mix.Gain * Send[k][c].load(std::memory_order_relaxed) / 127.0f;
            if (g == 0 || !mix.Sounded[c]) continue;
            const float* l = DryPtr[2 * c];
            const float* r = DryPtr[2 * c + 1];
            for (DWORD i = 0; i < frames; ++i) {
                BusBuf[2 * i] += l[i] * g;
                BusBuf[2 * i + 1] += r[i] * g;
            }
        }
        if (isFloat) {
            if (Core->ChainRun(bus, BusBuf.data(), frames * 8))
                for (DWORD i = 0; i < 2 * frames; ++i) out[i] += BusBuf[i];
        } else {
            for (DWORD i = 0; i < 2 * frames; ++i)
                Bus16[i] = int16_t(std::lrint(std::clamp(BusBuf[i] * 32768.0f, -32768.0f, 32767.0f)));
            if (Core->ChainRun(bus, Bus16.data(), frames * 4))
                for (DWORD i = 0; i < 2 * frames; ++i) out[i] += Bus16[i] / 32768.0f;
        }
    }
}
