// The 36 entry points of libbass.so over the core. None lets an exception out: each answers its
// failure value with an error code.
#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "platform/bass/BassInternal.h"
#include "platform/bass/BassState.h"

using namespace bass;

// The definitions below must match the shared table.
#define X(result, name, params) extern "C" result name params;
// Declares every function of the table before its definition, so a definition whose result or
// parameters differ does not compile.
BASS_FUNCTIONS(X)
#undef X

#define BASS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Runs body; an exception becomes `failure` with an error code.
template <class R, class F> R Guard(R failure, F body) {
    // The callers come in through a C interface, which an exception must not cross. On a normal
    // return the error code is left alone: body has to set it, through Ok, Fail or the function it
    // calls.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetError(BASS_ERROR_MEM);
    } catch (...) {
        SetError(BASS_ERROR_UNKNOWN);
    }
    return failure;
}

// Sets the error code and hands back the failure value, so an entry point can do both in one
// return.
template <class R> R Fail(R failure, int code) {
    SetError(code);
    return failure;
}

template <class R> R Ok(R value) {
    SetError(BASS_OK);
    return value;
}

// Holds a live channel for the length of a call. A DSP's call on its own channel (the level
// meter asks for the voice count every block) finds it held by its chain's pass already, and
// takes no lock.
class TChannelUse {
public:
    // The chain is asked first, because taking the lock again on a channel this call already runs
    // under is what must be avoided. Acquired remembers which way the channel was found. When
    // neither finds one the object tests false, and the entry points then return their failure
    // value without setting a code themselves.
    explicit TChannelUse(DWORD handle, DWORD ctype = 0)
        : Ch(RunningChainChannel(handle, ctype)), Acquired(Ch == nullptr) {
        if (!Ch) Ch = AcquireChannel(handle, ctype);
    }
    ~TChannelUse() {
        // Only a hold taken here is given back; the chain's own hold belongs to its pass.
        if (Ch && Acquired) ReleaseChannel(Ch);
    }
    // A copy would release the same hold twice.
    TChannelUse(const TChannelUse&) = delete;
    TChannelUse& operator=(const TChannelUse&) = delete;
    TChannel* operator->() const { return Ch; }
    explicit operator bool() const { return Ch != nullptr; }
    TChannel* Get() const { return Ch; }

private:
    TChannel* Ch;
    bool Acquired;
};

} // namespace

// Numbers out of range are moved to the nearest limit and not refused: a buffer of 5 ms becomes
// 10. BASS_Init passes the buffer length on when it creates an output device, so a value meant for
// that must be set before.
BASS_EXPORT BOOL BASS_SetConfig(DWORD option, DWORD value) {
    TState& s = TState::Get();
    switch (option) {
    case BASS_CONFIG_BUFFER:
        s.BufferMs = std::clamp<DWORD>(value, 10, 5000);
        break;
    case BASS_CONFIG_UPDATEPERIOD:
        s.UpdatePeriod = std::clamp<DWORD>(value, 5, 100);
        break;
    case BASS_CONFIG_TRUEPLAYPOS:
        s.TruePlayPos = value;
        break;
    case BASS_CONFIG_DEV_DEFAULT:
        s.DevDefault = value;
        break;
    case BASS_CONFIG_MIDI_VOICES:
        s.MidiVoices = std::clamp<DWORD>(value, 1, 1000);
        break;
    default:
        return Fail(FALSE, BASS_ERROR_ILLPARAM);
    }
    return Ok(TRUE);
}

BASS_EXPORT DWORD BASS_GetConfig(DWORD option) {
    // All bits set is the answer of Config for an option it does not know.
    DWORD v = TState::Get().Config(option);
    return v == 0xFFFFFFFF ? Fail(v, BASS_ERROR_ILLPARAM) : Ok(v);
}

// Made to be called with 0, 1, 2 and so on until it fails with BASS_ERROR_DEVICENUM. The name and
// driver pointers lead into ShownDevices, so they hold only until the list is made again, which a
// call for device 0 does.
BASS_EXPORT BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info) {
    return Guard<BOOL>(FALSE, [&]() -> BOOL {
        TState& s = TState::Get();
        std::lock_guard lock(s.DeviceLock);
        // Enumerate afresh when the list is asked for from its start.
        if (device == 0 || s.ShownDevices.empty()) s.ShownDevices = EnumerateDevices(!s.DeviceReady());
        if (device >= s.ShownDevices.size()) return Fail(FALSE, BASS_ERROR_DEVICENUM);
        if (!info) return Fail(FALSE, BASS_ERROR_ILLPARAM);
        const TDeviceEntry& e = s.ShownDevices[device];
        info->name = e.Name.c_str();
        info->driver = e.Driver.c_str();
        // Number 1 is the default device, the same one BASS_Init takes for -1.
        info->flags = BASS_DEVICE_ENABLED | (device == 1 ? DWORD(BASS_DEVICE_DEFAULT) : 0u) |
                      (s.DeviceNumber.load() == int(device) ? DWORD(BASS_DEVICE_INIT) : 0u);
        return Ok(TRUE);
    });
}

BASS_EXPORT int BASS_ErrorGetCode() {
    return GetError();
}

// Opens device 0 as the null device, or a listed one, and keeps it in the state only once it has
// started. DeviceLock is held throughout, so the shown list cannot change during the lookup.
BASS_EXPORT BOOL BASS_Init(int device, DWORD freq, DWORD flags, void*, const void*) {
    return Guard<BOOL>(FALSE, [&]() -> BOOL {
        TState& s = TState::Get();
        std::lock_guard lock(s.DeviceLock);
        if (s.DeviceReady()) return Fail(FALSE, BASS_ERROR_ALREADY);
        if (device == -1) device = 1;
        if (device < 0) return Fail(FALSE, BASS_ERROR_DEVICENUM);
        if (freq == 0) freq = 44100;
        std::unique_ptr<TDevice> dev;
        if (device == 0) {
            dev = CreateNullDevice(freq);
        } else {
            // The number indexes the list as last shown, so a device found by name stays the one
            // the user picked even when the list has changed since.
            const bool shown = !s.ShownDevices.empty();
            // Without a list shown before, the fresh one serves both as the shown list and as the
            // current one, so devices are enumerated once.
            if (!shown) s.ShownDevices = EnumerateDevices(false);
            if (size_t(device) >= s.ShownDevices.size()) return Fail(FALSE, BASS_ERROR_DEVICENUM);
            TDeviceEntry wanted = s.ShownDevices[device];
            auto now = shown ? EnumerateDevices(false) : s.ShownDevices;
            // Entry 0 is skipped, as it is not an output device. If the user picked number 3 and
            // that name is now at 2, the entry at 2 is opened; a name that has gone fails.
            auto it =
                std::find_if(now.begin() + 1, now.end(), [&](auto& e) { return e.Name == wanted.Name; });
            if (it == now.end()) return Fail(FALSE, BASS_ERROR_DEVICENUM);
            dev = CreateOutputDevice(*it, freq, s.BufferMs);
            if (!dev) return FALSE;
        }
        // The device's own rate is stored, which need not be the one asked for.
        s.DeviceRate = dev->Rate();
        s.InitFlags = flags;
        // The number as the caller knows it, not the place where the name was found, since
        // BASS_GetDeviceInfo compares it with the shown numbers.
        s.DeviceNumber = device;
        if (!dev->Start()) {
            // Number and rate go back to the values that BASS_Free leaves; dev is destroyed on
            // return.
            s.DeviceNumber = -1;
            s.DeviceRate = 0;
            return FALSE;
        }
        s.Device = std::move(dev);
        return Ok(TRUE);
    });
}

BASS_EXPORT BOOL BASS_Free() {
    return Guard<BOOL>(FALSE, [&]() -> BOOL {
        TState& s = TState::Get();
        if (!s.DeviceReady()) return Fail(FALSE, BASS_ERROR_INIT);
        // The channels are freed while the device still exists, and before DeviceLock is taken.
        FreeAllChannels();
        std::lock_guard lock(s.DeviceLock);
        // Stopped before it is destroyed, and the device library is released only after that, when
        // no device object is left.
        if (s.Device) s.Device->Stop();
        s.Device.reset();
        s.DeviceNumber = -1;
        s.DeviceRate = 0;
        ReleaseDeviceLibrary();
        return Ok(TRUE);
    });
}

BASS_EXPORT BOOL BASS_GetInfo(BASS_INFO* info) {
    if (!info) return Fail(FALSE, BASS_ERROR_ILLPARAM);
    TState& s = TState::Get();
    std::lock_guard lock(s.DeviceLock);
    *info = BASS_INFO{};
    // The structure has been zeroed by now, so a caller without a device reads zeros along with
    // the error.
    if (!s.DeviceReady() || !s.Device) return Fail(FALSE, BASS_ERROR_INIT);
    info->freq = s.Device->Rate();
    info->hwfree = 0; // Linux mixes in software only
    info->latency = s.Device->LatencyMs();
    info->minbuf = 10;
    info->speakers = 2;
    info->initflags = s.InitFlags;
    return Ok(TRUE);
}

BASS_EXPORT BOOL BASS_Update(DWORD) {
    return Fail(FALSE, BASS_ERROR_NOTAVAIL);
}

BASS_EXPORT float BASS_GetCPU() {
    return CpuUsage();
}

// There is no add-on interface: a missing file is "cannot open", any other "not a format we read".
BASS_EXPORT HPLUGIN BASS_PluginLoad(const char* file, DWORD) {
    struct stat st;
    // A null name counts as a missing file.
    if (!file || stat(file, &st) != 0) return Fail(HPLUGIN(0), BASS_ERROR_FILEOPEN);
    return Fail(HPLUGIN(0), BASS_ERROR_FORMAT);
}

BASS_EXPORT BOOL BASS_PluginFree(HPLUGIN) {
    return Fail(FALSE, BASS_ERROR_HANDLE);
}

BASS_EXPORT HSTREAM BASS_StreamCreate(DWORD, DWORD, DWORD, STREAMPROC*, void*) {
    return Fail(HSTREAM(0), BASS_ERROR_NOTAVAIL);
}

BASS_EXPORT BOOL BASS_StreamFree(HSTREAM handle) {
    return Guard<BOOL>(FALSE, [&]() -> BOOL { return ChannelFree(handle); });
}

BASS_EXPORT BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
    TChannelUse ch(handle);
    if (!ch) return FALSE;
    if (!info) return Fail(FALSE, BASS_ERROR_ILLPARAM);
    *info = BASS_CHANNELINFO{};
    info->freq = ch->Freq;
    info->chans = 2;
    info->flags = ch->Flags;
    info->ctype = ch->Ctype;
    return Ok(TRUE);
}

// Changes the flags selected by mask and returns the resulting set, or all bits set on failure. A
// mask of 0 just reads them.
BASS_EXPORT DWORD BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask) {
    TChannelUse ch(handle);
    if (!ch) return 0xFFFFFFFF;
    // Bits that the channel does not let change are dropped silently. With flags 5, changeable
    // bits 6, mask 3 and new value 2, the mask becomes 2 and the result is 7.
    mask &= ch->Procs.ChangeableFlags;
    ch->Flags = (ch->Flags & ~mask) | (flags & mask);
    // Called when a permitted bit was in the mask, even if its value stayed the same.
    if (mask && ch->Procs.FlagsChanged) ch->Procs.FlagsChanged(ch->Owner, ch->Flags);
    return Ok(ch->Flags);
}

BASS_EXPORT const char* BASS_ChannelGetTags(DWORD, DWORD) {
    return Fail(static_cast<const char*>(nullptr), BASS_ERROR_NOTAVAIL);
}

BASS_EXPORT BOOL BASS_ChannelUpdate(DWORD, DWORD) {
    return Fail(FALSE, BASS_ERROR_NOTAVAIL);
}

BASS_EXPORT BOOL BASS_ChannelPlay(DWORD handle, BOOL) {
    // The device is checked before the handle, so without one even a dead handle gives
    // BASS_ERROR_INIT; only handle 0 gives BASS_ERROR_HANDLE.
    if (!TState::Get().DeviceReady()) return Fail(FALSE, handle ? BASS_ERROR_INIT : BASS_ERROR_HANDLE);
    TChannelUse ch(handle);
    if (!ch) return FALSE;
    return Guard<BOOL>(FALSE, [&]() -> BOOL { return ChannelPlay(ch.Get()) ? Ok(TRUE) : FALSE; });
}

BASS_EXPORT BOOL BASS_ChannelStop(DWORD handle) {
    TChannelUse ch(handle);
    if (!ch) return FALSE;
    ChannelStop(ch.Get());
    return Ok(TRUE);
}

BASS_EXPORT BOOL BASS_ChannelPause(DWORD) {
    return Fail(FALSE, BASS_ERROR_NOTAVAIL);
}

BASS_EXPORT BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
    TChannelUse ch(handle);
    if (!ch) return FALSE;
    switch (attrib) {
    case BASS_ATTRIB_VOL:
        // Negative volumes become 0; there is no upper limit, so amplification is possible.
        ch->Volume = std::max(0.0f, value);
        ch->SlideFrames = 0; // a set cancels a slide
        ch->Sliding = false;
        // Raised after the values, with release order: a reader that acquires the new generation
        // also sees the volume and the cancelled slide.
        ch->AttribGen.fetch_add(1, std::memory_order_release);
        break;
    case BASS_ATTRIB_PAN:
        ch->Pan = std::clamp(value, -1.0f, 1.0f);
        break;
    case BASS_ATTRIB_BUFFER:
        ch->Buffer = std::max(0.0f, value);
        break;
    case BASS_ATTRIB_SRC:
        ch->Src = value;
        break;
    default:
        // Attributes not handled above go to the channel's owner, if it takes any. When the owner
        // refuses one, no code is set here.
        if (!ch->Procs.SetAttribute) return Fail(FALSE, BASS_ERROR_NOTAVAIL);
        return ch->Procs.SetAttribute(ch->Owner, attrib, value) ? Ok(TRUE) : FALSE;
    }
    return Ok(TRUE);
}

BASS_EXPORT BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
    TChannelUse ch(handle);
    if (!ch) return FALSE;
    if (!value) return Fail(FALSE, BASS_ERROR_ILLPARAM);
    switch (attrib) {
    // A slide writes its target to Volume at its start, so reading Volume during one would give
    // the end value and not the current one.
    case BASS_ATTRIB_VOL:
        // A set value holds at once; only a slide's way there is read from the render.
        *value = ch->Sliding.load() ? ch->PublishedVolume.load() : ch->Volume.load();
        break;
    case BASS_ATTRIB_PAN:
        *value = ch->Pan.load();
        break;
    case BASS_ATTRIB_BUFFER:
        *value = ch->Buffer.load();
        break;
    case BASS_ATTRIB_SRC:
        *value = ch->Src.load();
        break;
    default:
        if (!ch->Procs.GetAttribute) return Fail(FALSE, BASS_ERROR_NOTAVAIL);
        return ch->Procs.GetAttribute(ch->Owner, attrib, value) ? Ok(TRUE) : FALSE;
    }
    return Ok(TRUE);
}

BASS_EXPORT BOOL BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time) {
    TChannelUse ch(handle);
    if (!ch) return FALSE;
    if (attrib != BASS_ATTRIB_VOL) return Fail(FALSE, BASS_ERROR_NOTAVAIL);
    // The slide is counted in frames at the device's rate. Without a device the rate is 0, which
    // makes the slide a single frame.
    DWORD rate = TState::Get().DeviceRate.load();
    ch->SlideTarget = std::max(0.0f, value);
    ch->Volume = std::max(0.0f, value);
    // At 48000 Hz, 500 ms are 24000 frames. The product is taken in 64 bits, as 32 would wrap
    // after about 89 seconds at that rate. At least one frame is kept, because 0 is the value that
    // cancels a slide.
    ch->SlideFrames = std::max<DWORD>(1, DWORD(uint64_t(rate) * time / 1000));
    ch->AttribGen.fetch_add(1, std::memory_order_release);
    ch->Sliding = true;
    return Ok(TRUE);
}

BASS_EXPORT BOOL BASS_ChannelIsSliding(DWORD handle, DWORD attrib) {
    TChannelUse ch(handle);
    if (!ch) return FALSE;
    // Attributes that cannot slide answer FALSE with BASS_OK; only the error code tells this from
    // a dead handle.
    return Ok(BOOL(attrib == BASS_ATTRIB_VOL && ch->Sliding.load()));
}

// Lengths and positions are not kept; as 0 would be a valid answer, failure is all bits set.
BASS_EXPORT QWORD BASS_ChannelGetLength(DWORD, DWORD) {
    return Fail(~QWORD(0), BASS_ERROR_NOTAVAIL);
}
BASS_EXPORT BOOL BASS_ChannelSetPosition(DWORD, QWORD, DWORD) {
    return Fail(FALSE, BASS_ERROR_NOTAVAIL);
}
BASS_EXPORT QWORD BASS_ChannelGetPosition(DWORD, DWORD) {
    return Fail(~QWORD(0), BASS_ERROR_NOTAVAIL);
}
BASS_EXPORT DWORD BASS_ChannelGetLevel(DWORD) {
    return Fail(DWORD(0xFFFFFFFF), BASS_ERROR_NOTAVAIL);
}

// A decoding channel renders what is asked for; any other answers from its history.
BASS_EXPORT DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    return Guard<DWORD>(0xFFFFFFFF, [&]() -> DWORD {
        TChannelUse ch(handle);
        if (!ch) return 0xFFFFFFFF;
        if (!buffer) return Fail(DWORD(0xFFFFFFFF), BASS_ERROR_ILLPARAM);
        bool decode = ch->Flags & BASS_STREAM_DECODE;
        // Compared as a whole value, before the test of the top bit below, and the only transform
        // offered. It reads the history even on a decoding channel, so it renders nothing and
        // moves nothing on. Any other channel has to be playing.
        if (length == BASS_DATA_FFT2048) {
            // 2048 stereo frames, two floats each.
            std::vector<float> frames(2 * 2048);
            if ((!decode && !ch->Playing) || !ReadHistory(ch.Get(), frames.data(), 2048))
                return Fail(DWORD(0xFFFFFFFF), BASS_ERROR_NOTAVAIL);
            Fft2048(frames.data(), static_cast<float*>(buffer));
            return Ok(DWORD(4096));
        }
        if (length & 0x80000000) return Fail(DWORD(0xFFFFFFFF), BASS_ERROR_ILLPARAM);
        // Either the request or the channel's own flag is enough for float samples.
        bool asFloat = (length & BASS_DATA_FLOAT) || (ch->Flags & BASS_SAMPLE_FLOAT);
        // The upper four bits are flags, the rest is the length in bytes.
        DWORD bytes = length & 0x0FFFFFFF;
        // A stereo frame takes 8 bytes as float and 4 as 16-bit. The remainder is dropped: 1003
        // bytes of 16-bit are 250 frames, and 1000 is returned.
        DWORD frames = bytes / (asFloat ? 8 : 4);
        if (decode) {
            DecodeInto(ch.Get(), buffer, frames, asFloat);
            return Ok(frames * (asFloat ? 8 : 4));
        }
        // The history is read as float whatever the caller wants, and converted afterwards.
        std::vector<float> f(2 * size_t(frames));
        if (!ch->Playing || !ReadHistory(ch.Get(), f.data(), frames))
            return Fail(DWORD(0xFFFFFFFF), BASS_ERROR_NOTAVAIL);
        if (asFloat) {
            std::memcpy(buffer, f.data(), size_t(frames) * 8);
        } else {
            // Full scale is 32768, so 1.0 would be one too many for 16 bits and is clamped to
            // 32767, while -1.0 gives -32768 exactly.
            auto* s = static_cast<int16_t*>(buffer);
            for (size_t i = 0; i < f.size(); ++i)
                s[i] = static_cast<int16_t>(std::clamp(f[i] * 32768.0f, -32768.0f, 32767.0f));
        }
        return Ok(frames * (asFloat ? 8 : 4));
    });
}

BASS_EXPORT HDSP BASS_ChannelSetDSP(DWORD handle, DSPPROC* proc, void* user, int priority) {
    if (!proc) return Fail(HDSP(0), BASS_ERROR_ILLPARAM);
    // The handle goes to DspAdd as it is, without a TChannelUse here.
    return Guard<HDSP>(0, [&] { return DspAdd(handle, proc, user, priority, nullptr, nullptr); });
}

BASS_EXPORT BOOL BASS_ChannelRemoveDSP(DWORD handle, HDSP dsp) {
    // The last argument separates the two kinds: false for a DSP, true in BASS_ChannelRemoveFX.
    return Guard<BOOL>(FALSE, [&]() -> BOOL { return DspRemove(dsp, handle, false); });
}

BASS_EXPORT HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority) {
    // The parametric equaliser is the only effect. For other types the channel is still looked up,
    // so that BASS_ERROR_NOTAVAIL is reported only for a live one.
    if (type != BASS_FX_DX8_PARAMEQ) {
        TChannelUse ch(handle);
        return ch ? Fail(HFX(0), BASS_ERROR_NOTAVAIL) : HFX(0);
    }
    // An effect is a DSP entry without a callback that owns a TEq. It is created inside Guard, so
    // running out of memory becomes BASS_ERROR_MEM.
    return Guard<HFX>(
        0, [&] { return DspAdd(handle, nullptr, nullptr, priority, nullptr, std::make_unique<TEq>()); });
}

BASS_EXPORT BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx) {
    return Guard<BOOL>(FALSE, [&]() -> BOOL { return DspRemove(fx, handle, true); });
}

BASS_EXPORT BOOL BASS_FXSetParameters(HFX handle, const void* params) {
    if (!params) return Fail(FALSE, BASS_ERROR_ILLPARAM);
    // The untyped pointer must lead to a BASS_DX8_PARAMEQ, the parameters of the one effect type
    // BASS_ChannelSetFX creates.
    return FxSetParameters(handle, *static_cast<const BASS_DX8_PARAMEQ*>(params));
}

BASS_EXPORT BOOL BASS_FXGetParameters(HFX handle, void* params) {
    if (!params) return Fail(FALSE, BASS_ERROR_ILLPARAM);
    return FxGetParameters(handle, *static_cast<BASS_DX8_PARAMEQ*>(params));
}

BASS_EXPORT BOOL BASS_FXReset(HFX handle) {
    return FxReset(handle);
}
