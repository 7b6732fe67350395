// The core's records: the process-wide state, a channel and an entry of its chain.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bass/BassEq.h"
#include "platform/bass/BassInternal.h"

namespace bass {

struct TChannel;

struct TDspEntry {
    HDSP Handle = 0;
    DSPPROC* Proc = nullptr;
    void* User = nullptr;
    int Priority = 0;
    BASSCORE_DETACHPROC* Detached = nullptr;
    std::unique_ptr<TEq> Eq; // set for an FX
    TChannel* Channel = nullptr;
    bool Removed = false; // removed from inside its own chain's pass
};

struct TChannel {
    static constexpr DWORD MaxBlock = 4096; // frames of one processing block at most

    HSTREAM Handle = 0;
    DWORD Freq = 0;
    DWORD Flags = 0;
    DWORD Ctype = 0;
    TBassCoreChannelProcs Procs{};
    void* Owner = nullptr;

    int Uses = 0;                  // acquired uses, under the table lock
    std::atomic<bool> Dead{false}; // written under the table lock
    std::atomic<bool> Playing{false};

    // Attributes, written by any thread without a lock; the render thread follows AttribGen.
    std::atomic<float> Volume{1.0f}, Pan{0.0f}, Buffer{0.0f}, Src{0.0f};
    std::atomic<float> SlideTarget{0.0f};
    std::atomic<DWORD> SlideFrames{0};
    std::atomic<uint32_t> AttribGen{0};
    std::atomic<float> PublishedVolume{1.0f};
    std::atomic<bool> Sliding{false};
    // Render thread's own.
    uint32_t SeenGen = 0;
    float CurVolume = 1.0f, RampStep = 0.0f;
    DWORD RampLeft = 0;

    std::recursive_mutex ChainLock; // held around a pass of the chain
    std::vector<std::unique_ptr<TDspEntry>> Chain;
    // Chain.size(), set under ChainLock: a block of a channel without a chain takes no lock.
    std::atomic<size_t> ChainSize{0};
    bool ChainDirty = false;

    std::mutex DecodeLock; // one reader of a decoding channel at a time

    // Render state.
    std::vector<float> Work, DeviceWork, Fifo;
    std::vector<int16_t> Work16;
    DWORD FifoRead = 0, FifoFrames = 0; // the waiting frames: FifoFrames from frame FifoRead on
    double BlockCarry = 0;
    double ResamplePos = 0;
    float ResamplePrev[2] = {0, 0};

    // The last frames processed (after the chain), float stereo, read by BASS_ChannelGetData on
    // any thread while the render thread writes on. A playing channel keeps them; a decoding one
    // only once something has asked for them, as its caller has its data already. The writer
    // counts the frames it starts (HistoryBegun) and those it has finished (HistoryWritten) around
    // a plain copy; a reader copies, then keeps its copy when no frame of it was begun over since.
    std::vector<float> History;
    std::atomic<bool> HistoryKept{false};
    std::atomic<uint64_t> HistoryBegun{0}, HistoryWritten{0};

    DWORD BlockMs() const;
};

// Process-wide configuration and the device.
struct TState {
    static TState& Get() {
        static TState state;
        return state;
    }
    std::atomic<DWORD> BufferMs{500}, UpdatePeriod{10}, TruePlayPos{1}, DevDefault{0}, MidiVoices{128};
    std::atomic<DWORD> DeviceRate{0};
    std::atomic<int> DeviceNumber{-1}; // -1: not initialised
    DWORD InitFlags = 0;
    std::mutex DeviceLock; // main-thread calls that change the device
    std::unique_ptr<TDevice> Device;
    std::vector<TDeviceEntry> ShownDevices; // the list as last shown, for BASS_Init by number

    bool DeviceReady() const { return DeviceNumber.load() >= 0; }
    DWORD Config(DWORD option) const {
        switch (option) {
        case BASS_CONFIG_BUFFER:
            return BufferMs;
        case BASS_CONFIG_UPDATEPERIOD:
            return UpdatePeriod;
        case BASS_CONFIG_TRUEPLAYPOS:
            return TruePlayPos;
        case BASS_CONFIG_DEV_DEFAULT:
            return DevDefault;
        case BASS_CONFIG_MIDI_VOICES:
            return MidiVoices;
        default:
            return 0xFFFFFFFF;
        }
    }
};

// The core's operations, for the entry points (BassCore.cpp).
int GetError();
bool IsRenderThread();
DWORD NewHandle();
float CpuUsage();
HSTREAM ChannelCreate(DWORD freq, DWORD flags, DWORD ctype, const TBassCoreChannelProcs* procs, void* owner);
TChannel* AcquireChannel(DWORD handle, DWORD ctype); // error code set when null
void ReleaseChannel(TChannel* ch);
// The live channel `handle` when the calling thread is running its chain, which holds it for the
// pass (the mix, or an acquired use); null otherwise, without an error code.
TChannel* RunningChainChannel(DWORD handle, DWORD ctype);
bool ChannelFree(DWORD handle);
bool ChannelPlay(TChannel* ch);
void ChannelStop(TChannel* ch);
void FreeAllChannels();
void DecodeInto(TChannel* ch, void* dst, DWORD frames, bool asFloat);
bool ReadHistory(TChannel* ch, float* dst, DWORD frames);
HDSP DspAdd(DWORD channel, DSPPROC* proc, void* user, int priority, BASSCORE_DETACHPROC* detached,
            std::unique_ptr<TEq> eq);
bool DspRemove(HDSP dsp, DWORD channel, bool wantEq); // channel 0: whatever holds it
bool FxSetParameters(HFX fx, const BASS_DX8_PARAMEQ& p);
bool FxGetParameters(HFX fx, BASS_DX8_PARAMEQ& p);
bool FxReset(HFX fx);
bool ChainRun(DWORD channel, void* buffer, DWORD bytes);
// 1024 magnitudes of a 2048-point FFT of the mono sum of `frames` (2048 stereo frames).
void Fft2048(const float* frames, float* magnitudes);

} // namespace bass
