// The core of libbass.so: the handle table, channels, their DSP and FX chains, the render cycle,
// the device stage (volume, pan, slides, resampling), the data history and the CPU figure.
#include "platform/bass/BassCore.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/bass/BassEq.h"
#include "platform/bass/BassInternal.h"
#include "platform/bass/BassState.h"

namespace bass {

namespace {

thread_local int ErrorCode = 0;
thread_local bool RenderThread = false;
// The channel whose chain this thread is running, so that a DSP removing itself does not wait.
thread_local TChannel* ChainChannel = nullptr;

std::atomic<DWORD> HandleCounter{0};

enum TObjectKind { kChannel = 1, kDsp = 2 };
struct TObject {
    TObjectKind Kind;
    void* Ptr;
};

std::mutex TableLock;
std::condition_variable UsesDone;
std::unordered_map<DWORD, TObject> Table;

std::mutex MixLock; // held by the render cycle; taken by the main thread to change the mix
std::vector<TChannel*> Mix;
std::vector<TChannel*> DeferredFrees; // freed from inside a render cycle, released after it

// CPU: busy and audio nanoseconds of the current second.
int64_t CpuBusy = 0, CpuAudio = 0;
std::atomic<float> CpuPercent{0};

constexpr DWORD HistoryFrames = 4096;
// A decoding channel's data is rendered, not read back, so its history serves only the FFT: the
// shorter ring stays in the cache beside the render's own data.
constexpr DWORD DecodeHistoryFrames = 2048;

float Clip16(float v) {
    return std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
}

void ReleaseChannelObject(TChannel* ch) {
    std::vector<std::unique_ptr<TDspEntry>> chain;
    {
        std::lock_guard chainLock(ch->ChainLock);
        chain.swap(ch->Chain);
        ch->ChainSize = 0;
    }
    {
        std::lock_guard lock(TableLock);
        for (auto& e : chain) Table.erase(e->Handle);
        Table.erase(ch->Handle);
    }
    for (auto& e : chain)
        if (!e->Removed && e->Detached) e->Detached(e->Handle, e->User);
    if (ch->Procs.Free) ch->Procs.Free(ch->Owner);
    delete ch;
}

void RunChain(TChannel* ch, void* buffer, DWORD bytes) {
    if (ch->ChainSize.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard lock(ch->ChainLock);
    TChannel* outer = ChainChannel;
    ChainChannel = ch;
    bool removed = false;
    for (size_t i = 0; i < ch->Chain.size(); ++i) {
        TDspEntry& e = *ch->Chain[i];
        if (e.Removed) {
            removed = true;
            continue;
        }
        if (e.Eq)
            e.Eq->Process(buffer, bytes, (ch->Flags & BASS_SAMPLE_FLOAT) != 0);
        else
            e.Proc(e.Handle, ch->Handle, buffer, bytes, e.User);
    }
    ChainChannel = outer;
    if (removed || ch->ChainDirty) {
        ch->ChainDirty = false;
        std::erase_if(ch->Chain, [](auto& e) { return e->Removed; });
        ch->ChainSize = ch->Chain.size();
    }
}

// The ring's copies, apart: a reader's copy may meet the writer's (it is then thrown away), which
// the thread checker cannot know.
void CopyIntoHistory(float* ring, const float* src, size_t n) {
    std::memcpy(ring, src, n * sizeof(float));
}
void CopyFromHistory(float* dst, const float* ring, size_t n) {
    std::memcpy(dst, ring, n * sizeof(float));
}

// Written once per block, in at most two straight runs.
void WriteHistory(TChannel* ch, const float* f, DWORD frames) {
    if (!ch->HistoryKept.load(std::memory_order_relaxed)) return;
    const uint64_t pos = ch->HistoryWritten.load(std::memory_order_relaxed);
    const size_t ring = ch->History.size() / 2;
    const size_t kept = std::min<size_t>(frames, ring); // only the last ring frames can stay
    const float* src = f + 2 * (frames - kept);
    const size_t at = (pos + (frames - kept)) % ring;
    const size_t first = std::min(kept, ring - at);
    // The exchange's acquire keeps the copy after it: a reader that meets the copy sees the count.
    ch->HistoryBegun.exchange(pos + frames, std::memory_order_acq_rel);
    CopyIntoHistory(ch->History.data() + 2 * at, src, 2 * first);
    CopyIntoHistory(ch->History.data(), src + 2 * first, 2 * (kept - first));
    ch->HistoryWritten.store(pos + frames, std::memory_order_release);
}

// One block of the channel: source, format, chain, history. Leaves the result as float in f.
void ProcessBlock(TChannel* ch, float* f, DWORD frames) {
    if (ch->Procs.Render)
        ch->Procs.Render(ch->Owner, f, frames);
    else
        std::fill(f, f + 2 * frames, 0.0f);
    if (ch->Flags & BASS_SAMPLE_FLOAT) {
        RunChain(ch, f, frames * 8);
    } else {
        int16_t* s = ch->Work16.data();
        for (DWORD i = 0; i < 2 * frames; ++i) s[i] = static_cast<int16_t>(std::lrint(Clip16(f[i])));
        RunChain(ch, s, frames * 4);
        for (DWORD i = 0; i < 2 * frames; ++i) f[i] = s[i] / 32768.0f;
    }
    WriteHistory(ch, f, frames);
}

// Fills ch->Fifo with at least `need` frames in blocks of the channel's period, each rendered in
// place behind those waiting. The waiting frames move to the front only when the room behind them
// runs out, not at every take.
void FillFifo(TChannel* ch, DWORD need) {
    while (ch->FifoFrames < need) {
        DWORD periodMs = ch->BlockMs();
        DWORD n = PeriodFrames(ch->Freq, periodMs, ch->BlockCarry);
        n = std::min<DWORD>(std::max<DWORD>(n, 1), TChannel::MaxBlock);
        if ((ch->FifoRead + ch->FifoFrames + n) * 2 > ch->Fifo.size()) {
            float* f = ch->Fifo.data();
            std::copy(f + 2 * ch->FifoRead, f + 2 * (ch->FifoRead + ch->FifoFrames), f);
            ch->FifoRead = 0;
            if ((ch->FifoFrames + n) * 2 > ch->Fifo.size()) ch->Fifo.resize((ch->FifoFrames + n) * 2);
        }
        ProcessBlock(ch, ch->Fifo.data() + 2 * (ch->FifoRead + ch->FifoFrames), n);
        ch->FifoFrames += n;
    }
}

void DropFifo(TChannel* ch, DWORD n) {
    ch->FifoFrames -= n;
    ch->FifoRead = ch->FifoFrames ? ch->FifoRead + n : 0;
}

// Volume with its slide, per frame; pan as a balance. The first channel of a cycle writes out,
// the others add into it.
template <bool Add> void DeviceStage(TChannel* ch, const float* in, const TMixOut& out, DWORD frames) {
    uint32_t gen = ch->AttribGen.load(std::memory_order_acquire);
    if (gen != ch->SeenGen) {
        ch->SeenGen = gen;
        DWORD slide = ch->SlideFrames.load();
        if (slide) {
            ch->RampLeft = slide;
            ch->RampStep = (ch->SlideTarget.load() - ch->CurVolume) / slide;
        } else {
            ch->RampLeft = 0;
            ch->CurVolume = ch->Volume.load();
        }
    }
    float pan = ch->Pan.load(std::memory_order_relaxed);
    float lg = std::min(1.0f, 1.0f - pan), rg = std::min(1.0f, 1.0f + pan);
    // The volume and its ramp in locals: the output's floats could be the channel's, so the
    // channel's own would be read and written again at every frame.
    float volume = ch->CurVolume;
    DWORD rampLeft = ch->RampLeft;
    const float rampStep = ch->RampStep;
    auto put = [&](DWORD i) {
        // 0 + x, not x: the sum a cleared buffer gave, to the sign of a zero.
        float& left = out.Left[i * out.Step];
        float& right = out.Right[i * out.Step];
        left = (Add ? left : 0.0f) + in[2 * i] * volume * lg;
        right = (Add ? right : 0.0f) + in[2 * i + 1] * volume * rg;
    };
    DWORD i = 0;
    for (; i < frames && rampLeft; ++i) {
        volume += rampStep;
        if (--rampLeft == 0) volume = ch->SlideTarget.load();
        put(i);
    }
    for (; i < frames; ++i) put(i);
    ch->CurVolume = volume;
    ch->RampLeft = rampLeft;
    ch->PublishedVolume.store(volume, std::memory_order_relaxed);
    ch->Sliding.store(rampLeft != 0, std::memory_order_relaxed);
}

// Device frames from the channel's rate, linear interpolation across blocks; written into out by
// the cycle's first channel, added by the others.
void RenderChannelInto(TChannel* ch, const TMixOut& out, DWORD frames, DWORD deviceRate, bool first) {
    const float* in;
    DWORD used = frames; // of the channel's frames
    if (ch->Freq == deviceRate) {
        FillFifo(ch, frames);
        in = ch->Fifo.data() + 2 * ch->FifoRead;
    } else {
        float* tmp = ch->DeviceWork.data();
        double ratio = double(ch->Freq) / deviceRate;
        double end = ch->ResamplePos + frames * ratio;
        used = static_cast<DWORD>(end); // positions are never negative: truncation is the floor
        FillFifo(ch, used);
        const float* x = ch->Fifo.data() + 2 * ch->FifoRead;
        for (DWORD j = 0; j < frames; ++j) {
            double p = ch->ResamplePos + j * ratio;
            DWORD i0 = static_cast<DWORD>(p);
            float frac = static_cast<float>(p - i0);
            for (int c = 0; c < 2; ++c) {
                float a = i0 == 0 ? ch->ResamplePrev[c] : x[2 * (i0 - 1) + c];
                float b = x[2 * i0 + c];
                tmp[2 * j + c] = a + (b - a) * frac;
            }
        }
        if (used) {
            ch->ResamplePrev[0] = x[2 * (used - 1)];
            ch->ResamplePrev[1] = x[2 * (used - 1) + 1];
        }
        ch->ResamplePos = end - used;
        in = tmp;
    }
    if (first)
        DeviceStage<false>(ch, in, out, frames);
    else
        DeviceStage<true>(ch, in, out, frames);
    DropFifo(ch, used);
}

} // namespace

void SetError(int code) {
    ErrorCode = code;
}
int GetError() {
    return ErrorCode;
}
void EnterRenderThread() {
    RenderThread = true;
    pthread_setname_np(pthread_self(), "sound-render"); // as profilers and top show it
}
bool IsRenderThread() {
    return RenderThread;
}
DWORD NewHandle() {
    return ++HandleCounter;
}

DWORD PeriodFrames(DWORD rate, DWORD periodMs, double& carry) {
    double exact = double(rate) * periodMs / 1000.0 + carry;
    DWORD n = static_cast<DWORD>(exact);
    carry = exact - n;
    return n;
}

DWORD TChannel::BlockMs() const {
    // A buffered channel is processed in update periods, an unbuffered one in the device's 10 ms.
    if (Buffer.load(std::memory_order_relaxed) > 0)
        return std::max<DWORD>(1, TState::Get().UpdatePeriod.load());
    return 10;
}

void RenderMix(const TMixOut& out, DWORD frames) {
    auto start = std::chrono::steady_clock::now();
    DWORD rate = TState::Get().DeviceRate.load();
    std::vector<TChannel*> deferred;
    {
        std::lock_guard lock(MixLock);
        for (DWORD done = 0; done < frames;) {
            DWORD n = std::min<DWORD>(frames - done, TChannel::MaxBlock / 4);
            bool first = true; // no channel yet: out holds whatever it held
            for (TChannel* ch : Mix)
                if (!ch->Dead.load(std::memory_order_relaxed)) {
                    RenderChannelInto(ch, out.From(done), n, rate, first);
                    first = false;
                }
            for (DWORD i = done; first && i < done + n; ++i)
                out.Left[i * out.Step] = out.Right[i * out.Step] = 0.0f;
            done += n;
        }
        if (!DeferredFrees.empty()) {
            deferred.swap(DeferredFrees);
            for (TChannel* ch : deferred) std::erase(Mix, ch);
        }
    }
    auto busy =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    CpuBusy += busy.count();
    CpuAudio += rate ? int64_t(frames) * 1000000000 / rate : 0;
    if (CpuAudio >= 1000000000) {
        CpuPercent.store(float(100.0 * CpuBusy / CpuAudio));
        CpuBusy = CpuAudio = 0;
    }
    for (TChannel* ch : deferred) {
        std::unique_lock lock(TableLock);
        UsesDone.wait(lock, [&] { return ch->Uses == 0; });
        lock.unlock();
        ReleaseChannelObject(ch);
    }
}

float CpuUsage() {
    return CpuPercent.load();
}

// ---- Channels ------------------------------------------------------------------------------------

HSTREAM ChannelCreate(DWORD freq, DWORD flags, DWORD ctype, const TBassCoreChannelProcs* procs, void* owner) {
    if (!owner) {
        SetError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    if (!TState::Get().DeviceReady()) {
        SetError(BASS_ERROR_INIT);
        return 0;
    }
    auto* ch = new TChannel;
    ch->Handle = NewHandle();
    ch->Freq = freq ? freq : TState::Get().DeviceRate.load();
    ch->Flags = flags;
    ch->Ctype = ctype;
    if (procs) ch->Procs = *procs;
    ch->Owner = owner;
    ch->Work.resize(2 * TChannel::MaxBlock);
    ch->Work16.resize(2 * TChannel::MaxBlock);
    ch->DeviceWork.resize(2 * TChannel::MaxBlock);
    ch->Fifo.resize(4 * TChannel::MaxBlock);
    ch->History.resize(2 * size_t((flags & BASS_STREAM_DECODE) ? DecodeHistoryFrames : HistoryFrames));
    ch->HistoryKept = !(flags & BASS_STREAM_DECODE);
    {
        std::lock_guard lock(TableLock);
        Table[ch->Handle] = {kChannel, ch};
    }
    SetError(BASS_OK);
    return ch->Handle;
}

TChannel* AcquireChannel(DWORD handle, DWORD ctype) {
    std::lock_guard lock(TableLock);
    auto it = Table.find(handle);
    if (it == Table.end() || it->second.Kind != kChannel) {
        SetError(BASS_ERROR_HANDLE);
        return nullptr;
    }
    auto* ch = static_cast<TChannel*>(it->second.Ptr);
    if (ch->Dead || (ctype && ch->Ctype != ctype)) {
        SetError(BASS_ERROR_HANDLE);
        return nullptr;
    }
    ++ch->Uses;
    return ch;
}

void ReleaseChannel(TChannel* ch) {
    std::lock_guard lock(TableLock);
    if (--ch->Uses == 0 && ch->Dead) UsesDone.notify_all();
}

TChannel* RunningChainChannel(DWORD handle, DWORD ctype) {
    TChannel* ch = ChainChannel;
    return ch && ch->Handle == handle && !ch->Dead && (!ctype || ch->Ctype == ctype) ? ch : nullptr;
}

bool ChannelFree(DWORD handle) {
    TChannel* ch;
    {
        std::lock_guard lock(TableLock);
        auto it = Table.find(handle);
        if (it == Table.end() || it->second.Kind != kChannel) {
            SetError(BASS_ERROR_HANDLE);
            return false;
        }
        ch = static_cast<TChannel*>(it->second.Ptr);
        if (ch->Dead) {
            SetError(BASS_ERROR_HANDLE);
            return false;
        }
        ch->Dead = true; // stays in the table, refused by every look-up, until its last use
    }
    if (RenderThread) {
        // Inside a render cycle (a callback freeing a channel): the cycle releases it when done.
        std::lock_guard lock(TableLock);
        DeferredFrees.push_back(ch);
        SetError(BASS_OK);
        return true;
    }
    {
        std::lock_guard lock(MixLock);
        std::erase(Mix, ch);
    }
    {
        std::unique_lock lock(TableLock);
        UsesDone.wait(lock, [&] { return ch->Uses == 0; });
    }
    ReleaseChannelObject(ch);
    SetError(BASS_OK);
    return true;
}

bool ChannelPlay(TChannel* ch) {
    if (ch->Flags & BASS_STREAM_DECODE) {
        SetError(BASS_ERROR_NOTAVAIL);
        return false;
    }
    std::lock_guard lock(MixLock);
    if (std::find(Mix.begin(), Mix.end(), ch) == Mix.end()) Mix.push_back(ch);
    ch->Playing = true;
    return true;
}

void ChannelStop(TChannel* ch) {
    std::lock_guard lock(MixLock);
    std::erase(Mix, ch);
    ch->Playing = false;
    ch->FifoFrames = ch->FifoRead = 0;
}

// Every channel, at BASS_Free.
void FreeAllChannels() {
    std::vector<DWORD> handles;
    {
        std::lock_guard lock(TableLock);
        for (auto& [h, o] : Table)
            if (o.Kind == kChannel && !static_cast<TChannel*>(o.Ptr)->Dead) handles.push_back(h);
    }
    // Effect channels first would not matter: a MIDI stream frees its own, and a second free of
    // a handle already gone is a harmless "bad handle".
    std::sort(handles.begin(), handles.end());
    for (DWORD h : handles) ChannelFree(h);
}

// A decoding channel's data: renders `frames` frames into dst (float or int16 per `asFloat`).
void DecodeInto(TChannel* ch, void* dst, DWORD frames, bool asFloat) {
    std::lock_guard lock(ch->DecodeLock);
    DWORD done = 0;
    while (done < frames) {
        DWORD n = std::min<DWORD>(frames - done, TChannel::MaxBlock);
        if (asFloat) { // straight into the caller's buffer
            ProcessBlock(ch, static_cast<float*>(dst) + 2 * done, n);
        } else {
            const float* f = ch->Work.data();
            ProcessBlock(ch, ch->Work.data(), n);
            int16_t* s = static_cast<int16_t*>(dst) + 2 * done;
            for (DWORD i = 0; i < 2 * n; ++i) s[i] = static_cast<int16_t>(std::lrint(Clip16(f[i])));
        }
        done += n;
    }
}

// The last `frames` frames of the history, oldest first; false when there are fewer (a decoding
// channel keeps them from its first read on), or when the writer keeps lapping the reader.
bool ReadHistory(TChannel* ch, float* dst, DWORD frames) {
    ch->HistoryKept.store(true, std::memory_order_relaxed);
    const size_t ring = ch->History.size() / 2;
    if (frames > ring) return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint64_t end = ch->HistoryWritten.load(std::memory_order_acquire);
        if (end < frames) return false;
        const size_t at = (end - frames) % ring;
        const size_t first = std::min<size_t>(frames, ring - at);
        CopyFromHistory(dst, ch->History.data() + 2 * at, 2 * first);
        CopyFromHistory(dst + 2 * first, ch->History.data(), 2 * (frames - first));
        // The release keeps the copy before this read of the count. Frames begun since overwrite
        // the ring from `end` on; the copy holds when they stop short of it.
        if (ch->HistoryBegun.fetch_add(0, std::memory_order_acq_rel) <= end - frames + ring) return true;
    }
    return false;
}

// ---- Chains --------------------------------------------------------------------------------------

HDSP DspAdd(DWORD channel, DSPPROC* proc, void* user, int priority, BASSCORE_DETACHPROC* detached,
            std::unique_ptr<TEq> eq) {
    TChannel* ch = AcquireChannel(channel, 0);
    if (!ch) return 0;
    auto e = std::make_unique<TDspEntry>();
    e->Handle = NewHandle();
    e->Proc = proc;
    e->User = user;
    e->Priority = priority;
    e->Detached = detached;
    e->Eq = std::move(eq);
    e->Channel = ch;
    if (e->Eq) e->Eq->Rate = ch->Freq;
    HDSP handle = e->Handle;
    {
        std::lock_guard chainLock(ch->ChainLock);
        auto at = std::find_if(ch->Chain.begin(), ch->Chain.end(),
                               [&](auto& x) { return !x->Removed && x->Priority < priority; });
        TDspEntry* raw = e.get();
        ch->Chain.insert(at, std::move(e));
        ch->ChainSize = ch->Chain.size();
        std::lock_guard lock(TableLock);
        Table[handle] = {kDsp, raw};
    }
    ReleaseChannel(ch);
    SetError(BASS_OK);
    return handle;
}

bool DspRemove(HDSP dsp, DWORD channel, bool wantEq) {
    TChannel* ch;
    {
        std::lock_guard lock(TableLock);
        auto it = Table.find(dsp);
        if (it == Table.end() || it->second.Kind != kDsp) {
            SetError(BASS_ERROR_HANDLE);
            return false;
        }
        auto* e = static_cast<TDspEntry*>(it->second.Ptr);
        if ((channel && e->Channel->Handle != channel) || (e->Eq != nullptr) != wantEq) {
            SetError(BASS_ERROR_HANDLE);
            return false;
        }
        ch = e->Channel;
        ++ch->Uses;
    }
    {
        std::lock_guard chainLock(ch->ChainLock); // waits for a running pass on another thread
        std::lock_guard lock(TableLock);
        auto it = Table.find(dsp);
        if (it != Table.end()) {
            auto* e = static_cast<TDspEntry*>(it->second.Ptr);
            Table.erase(it);
            if (ChainChannel == ch) {
                e->Removed = true; // inside this chain's pass: erased when the pass ends
                ch->ChainDirty = true;
            } else {
                std::erase_if(ch->Chain, [&](auto& x) { return x.get() == e; });
                ch->ChainSize = ch->Chain.size();
            }
        }
    }
    ReleaseChannel(ch);
    SetError(BASS_OK);
    return true;
}

// Runs fn on the EQ of an FX handle under its channel's chain lock.
template <class F> bool WithEq(HFX fx, F fn) {
    TChannel* ch;
    TEq* eq;
    {
        std::lock_guard lock(TableLock);
        auto it = Table.find(fx);
        if (it == Table.end() || it->second.Kind != kDsp || !static_cast<TDspEntry*>(it->second.Ptr)->Eq) {
            SetError(BASS_ERROR_HANDLE);
            return false;
        }
        auto* e = static_cast<TDspEntry*>(it->second.Ptr);
        ch = e->Channel;
        eq = e->Eq.get();
        ++ch->Uses;
    }
    // The entry cannot go while the channel is held and we are between table look-ups only if
    // nobody removes it; the FX calls come from the main thread, as do removals.
    fn(*eq);
    ReleaseChannel(ch);
    SetError(BASS_OK);
    return true;
}

bool FxSetParameters(HFX fx, const BASS_DX8_PARAMEQ& p) {
    return WithEq(fx, [&](TEq& eq) { eq.SetParameters(p); });
}
bool FxGetParameters(HFX fx, BASS_DX8_PARAMEQ& p) {
    return WithEq(fx, [&](TEq& eq) { p = eq.Parameters(); });
}
bool FxReset(HFX fx) {
    return WithEq(fx, [&](TEq& eq) { eq.Reset(); });
}

bool ChainRun(DWORD channel, void* buffer, DWORD bytes) {
    TChannel* ch = AcquireChannel(channel, 0);
    if (!ch) return false;
    bool any;
    {
        std::lock_guard chainLock(ch->ChainLock);
        any = std::any_of(ch->Chain.begin(), ch->Chain.end(), [](auto& e) { return !e->Removed; });
    }
    if (any) {
        RunChain(ch, buffer, bytes);
        DWORD frames = bytes / ((ch->Flags & BASS_SAMPLE_FLOAT) ? 8 : 4);
        frames = std::min(frames, TChannel::MaxBlock);
        if (ch->Flags & BASS_SAMPLE_FLOAT) {
            WriteHistory(ch, static_cast<float*>(buffer), frames);
        } else {
            const int16_t* s = static_cast<const int16_t*>(buffer);
            for (DWORD i = 0; i < 2 * frames; ++i) ch->Work[i] = s[i] / 32768.0f;
            WriteHistory(ch, ch->Work.data(), frames);
        }
    }
    ReleaseChannel(ch);
    if (!any) SetError(BASS_ERROR_NOTAVAIL);
    return any;
}

// ---- The interface table -------------------------------------------------------------------------

namespace {

void CoreSetError(int code) {
    SetError(code);
}
DWORD CoreNewHandle() {
    return NewHandle();
}
BOOL CoreDeviceReady() {
    return TState::Get().DeviceReady();
}
DWORD CoreDeviceRate() {
    return TState::Get().DeviceRate.load();
}
BOOL CoreIsRenderThread() {
    return RenderThread;
}
HSTREAM CoreChannelCreate(DWORD freq, DWORD flags, DWORD ctype, const TBassCoreChannelProcs* procs,
                          void* owner) {
    try {
        return ChannelCreate(freq, flags, ctype, procs, owner);
    } catch (...) {
        SetError(BASS_ERROR_MEM);
        return 0;
    }
}
void* CoreChannelAcquire(DWORD handle, DWORD ctype) {
    TChannel* ch = AcquireChannel(handle, ctype);
    return ch ? ch->Owner : nullptr;
}
void CoreChannelRelease(DWORD handle) {
    std::lock_guard lock(TableLock);
    auto it = Table.find(handle);
    if (it == Table.end() || it->second.Kind != kChannel) return;
    auto* ch = static_cast<TChannel*>(it->second.Ptr);
    if (--ch->Uses == 0 && ch->Dead) UsesDone.notify_all();
}
BOOL CoreChannelFree(DWORD handle) {
    return ChannelFree(handle);
}
HDSP CoreDspAdd(DWORD channel, DSPPROC* proc, void* user, int priority, BASSCORE_DETACHPROC* detached) {
    if (!proc) {
        SetError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    try {
        return DspAdd(channel, proc, user, priority, detached, nullptr);
    } catch (...) {
        SetError(BASS_ERROR_MEM);
        return 0;
    }
}
BOOL CoreDspRemove(HDSP dsp) {
    return DspRemove(dsp, 0, false);
}
BOOL CoreChainRun(DWORD channel, void* buffer, DWORD bytes) {
    return ChainRun(channel, buffer, bytes);
}
DWORD CoreGetConfig(DWORD option) {
    return TState::Get().Config(option);
}

const TBassCore Interface = {
    BASSCORE_VERSION,   CoreSetError,      CoreNewHandle,      CoreDeviceReady,    CoreDeviceRate,
    CoreIsRenderThread, CoreChannelCreate, CoreChannelAcquire, CoreChannelRelease, CoreChannelFree,
    CoreDspAdd,         CoreDspRemove,     CoreChainRun,       CoreGetConfig,
};

} // namespace

} // namespace bass

extern "C" __attribute__((visibility("default"))) const TBassCore* OrvanelBassCore(DWORD version) {
    return version <= BASSCORE_VERSION ? &bass::Interface : nullptr;
}
