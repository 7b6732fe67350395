// The 26 entry points of libbass_vst.so: VST instruments as channels of libbass's core and VST
// effects as DSPs in a channel's chain, over our host (VstHost.h). None lets an exception out.
#include "platform/bass/BassCore.h"
#include "platform/bass/include/bass_vst.h"
#include "platform/bass_vst/VstHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <new>
#include <shared_mutex>

// The definitions below must match the shared table.
#define X(result, name, params) extern "C" result name params;
// Each row becomes a prototype with C linkage. As C functions cannot be overloaded, a definition
// below whose result or parameters differ from the table is a compile error and not a second
// function.
BASS_VST_FUNCTIONS(X)
#undef X

#define BASS_VST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The first call asks for the core and the answer is kept for the life of the process, null
// included, so a refused version is not asked for again. Initialisation of the static is
// thread-safe.
const TBassCore* Core() {
    static const TBassCore* core = OrvanelBassCore(BASSCORE_VERSION);
    return core;
}

// Errors go to the core, so BASS_ErrorGetCode reports them for both libraries. Without a core
// there is nowhere to store the code and the call does nothing.
void SetError(int code) {
    if (const TBassCore* core = Core()) core->SetError(code);
}

// R follows the type of the first argument, so callers returning DWORD or a pointer name it: a
// plain 0 would make R an int, and nullptr would make it nullptr_t.
template <class R> R Fail(R failure, int code) {
    SetError(code);
    return failure;
}

// The argument is evaluated before the code is reset, so an error code set while the value was
// being computed is replaced by BASS_OK.
template <class R> R Ok(R value) {
    SetError(BASS_OK);
    return value;
}

// Wraps the bodies of the entry points, because an exception must not cross the C interface. It
// also checks for the core first, which is why the bodies use Core() without a null test. A code
// set by the body itself is left alone.
template <class R, class F> R Guard(R failure, F body) {
    try {
        if (Core() == nullptr) return Fail(failure, BASS_ERROR_UNKNOWN);
        return body();
    } catch (const std::bad_alloc&) {
        SetError(BASS_ERROR_MEM);
    } catch (...) {
        SetError(BASS_ERROR_UNKNOWN);
    }
    return failure;
}

// BASS_ChannelGetInfo of libbass itself. Calling it by name could reach a function variable of
// the program's binder of the same name, so it is looked up in libbass's own module.
BOOL ChannelInfo(DWORD channel, BASS_CHANNELINFO* info) {
    // Looked up once and then kept, a failed lookup included. RTLD_NOLOAD returns a handle just
    // for a library already in the process, so this never loads a second libbass.
    static auto proc = [] {
        void* bass = ::dlopen("libbass.so", RTLD_NOLOAD | RTLD_LAZY);
        auto p =
            bass ? reinterpret_cast<BOOL (*)(DWORD, BASS_CHANNELINFO*)>(::dlsym(bass, "BASS_ChannelGetInfo"))
                 : nullptr;
        if (bass) ::dlclose(bass); // our DT_NEEDED keeps it mapped
        return p;
    }();
    if (proc == nullptr) return Fail(FALSE, BASS_ERROR_UNKNOWN);
    return proc(channel, info);
}

// One VST handle: an instrument (its stream handle) or an effect (a handle of its own).
struct TVst {
    // The key under which the instance stands in Vsts: the core's stream handle for an instrument,
    // a number from NewHandle for an effect.
    DWORD Handle = 0;
    bool Instrument = false;
    // Owned by this record alone, so the plug-in closes when the last shared_ptr to the TVst goes.
    std::unique_ptr<TVstPlugin> Plugin;
    // Effects: the channel and DSP it was attached with; both stay reported after the channel went.
    DWORD Channel = 0;
    HDSP Dsp = 0;
    // Cleared both by the core's detach callback and by a removal by handle, which may run on
    // different threads. Whoever finds it already false must not remove the DSP again.
    std::atomic<bool> Attached{false};
    // Fixed when the effect is attached and read for each block; it is not looked up again during
    // rendering.
    bool FloatChannel = true;
    std::vector<float> Convert; // int16 blocks as float, VstBlockSize frames
};

// Every live VST handle. Senders of events hold it shared only for one queue insertion; it is
// taken exclusively only to add or drop an entry, never around a plug-in call.
std::shared_mutex VstsLock;
// Shared ownership lets a call in progress keep its instance after another thread has dropped the
// entry. The core gets bare TVst pointers, so the entry must stay for as long as the core may call
// back with one.
std::map<DWORD, std::shared_ptr<TVst>> Vsts;

// The pointer is copied while the lock is held, so the instance cannot vanish between the lookup
// and its use. Null means the handle is unknown or already taken.
std::shared_ptr<TVst> Find(DWORD handle) {
    std::shared_lock lock(VstsLock);
    auto it = Vsts.find(handle);
    return it == Vsts.end() ? nullptr : it->second;
}

// Of several threads taking the same handle, one gets the instance and the others null, which
// makes this the deciding step of a removal.
std::shared_ptr<TVst> Take(DWORD handle) {
    std::unique_lock lock(VstsLock);
    auto it = Vsts.find(handle);
    if (it == Vsts.end()) return nullptr;
    // Moved out before the erase so that the caller holds the instance. Its destructor, which
    // closes the plug-in, then runs after the lock is released.
    std::shared_ptr<TVst> vst = std::move(it->second);
    Vsts.erase(it);
    return vst;
}

// ---- The instrument stream ------------------------------------------------------------------------

void InstrumentRender(void* owner, float* out, DWORD frames) {
    // The owner is the bare pointer given to ChannelCreate; the entry in Vsts keeps it valid until
    // InstrumentFree takes it out.
    static_cast<TVst*>(owner)->Plugin->RenderInstrument(out, frames);
}

// After the core has taken the stream out of the mix and no block runs: the instance is closed
// here, whether BASS_VST_ChannelFree, BASS_StreamFree or BASS_Free freed the stream.
void InstrumentFree(void* owner) {
    // The instance closes with its last holder: here, unless a call on it is still running.
    Take(static_cast<TVst*>(owner)->Handle);
}

// The synthesizer's attributes do not exist on a VST stream.
BOOL NoAttribute(void*, DWORD, float) {
    return Fail(FALSE, BASS_ERROR_NOTAVAIL);
}
BOOL NoAttributeRead(void*, DWORD, float*) {
    return Fail(FALSE, BASS_ERROR_NOTAVAIL);
}

// The fields are filled by position, so their order must follow TBassCoreChannelProcs. The table
// is static because its address is handed to the core with each stream.
const TBassCoreChannelProcs InstrumentProcs = {
    InstrumentRender, InstrumentFree, NoAttribute, NoAttributeRead, 0, nullptr};

// ---- The effect DSP -------------------------------------------------------------------------------

void EffectDsp(HDSP, DWORD, void* buffer, DWORD length, void* user) {
    auto* vst = static_cast<TVst*>(user);
    if (vst->FloatChannel) {
        // Float blocks are processed in place; a stereo frame is two 4-byte floats, so 8192 bytes
        // are 1024 frames.
        vst->Plugin->ProcessEffect(static_cast<float*>(buffer), length / 8);
        return;
    }
    auto* samples = static_cast<int16_t*>(buffer);
    size_t frames = length / 4;
    while (frames > 0) {
        // Convert holds VstBlockSize frames, so a longer int16 block goes through in pieces and
        // the last one may be shorter. No memory is allocated while rendering.
        size_t n = std::min(frames, size_t(VstBlockSize));
        float* f = vst->Convert.data();
        // Maps int16 onto -1.0 up to just below 1.0: -32768 becomes -1.0 and 16384 becomes 0.5.
        for (size_t i = 0; i < 2 * n; ++i) f[i] = float(samples[i]) / 32768.0f;
        vst->Plugin->ProcessEffect(f, n);
        // The clamp is needed because a plug-in may exceed full scale, and even exactly 1.0 gives
        // 32768, one more than int16 holds; it is stored as 32767.
        for (size_t i = 0; i < 2 * n; ++i)
            samples[i] = int16_t(std::lrint(std::clamp(f[i] * 32768.0f, -32768.0f, 32767.0f)));
        samples += 2 * n;
        frames -= n;
    }
}

// The channel went away with the effect on it: the instance stays until it is removed by handle.
void EffectDetached(HDSP, void* user) {
    // Clearing the flag tells a later Detach that the core has already dropped the DSP. The table
    // entry is left in place, so the handle still answers.
    static_cast<TVst*>(user)->Attached = false;
}

// Detaches an effect that has already left the table; it closes with its last holder.
void Detach(const std::shared_ptr<TVst>& vst) {
    // The exchange lets one caller through even if the channel disappears at the same moment. If
    // the core's callback came first, DspRemove is skipped.
    if (vst->Attached.exchange(false)) Core()->DspRemove(vst->Dsp);
}

// ---- Helpers for the calls on a VST handle -------------------------------------------------------

// Runs body(plugin) for a live handle; failure with code 5 otherwise.
template <class R, class F> R WithPlugin(DWORD handle, R failure, F body) {
    return Guard(failure, [&]() -> R {
        // The local copy keeps the plug-in open until body returns, even if the handle is freed
        // meanwhile. VstsLock is already released by then, so a slow plug-in call does not hold up
        // event senders.
        std::shared_ptr<TVst> vst = Find(handle);
        if (!vst || !vst->Plugin) return Fail(failure, BASS_ERROR_HANDLE);
        return body(*vst->Plugin, *vst);
    });
}

// On failure the code is already set when null comes back, so callers return at once without
// setting one of their own.
std::unique_ptr<TVstPlugin> LoadPlugin(const void* file, double rate) {
    if (file == nullptr) return Fail<std::unique_ptr<TVstPlugin>>(nullptr, BASS_ERROR_FILEOPEN);
    int error = VstErrorNone;
    auto plugin = TVstPlugin::Open(static_cast<const char*>(file), rate, error);
    if (!plugin) SetError(error);
    return plugin;
}

// Copies at most size - 1 bytes over a zeroed field: a 30-byte text in a 24-byte field keeps 23
// bytes and a zero. The size must be at least 1, as 0 - 1 would wrap round. The cut counts bytes
// and may split a multi-byte character.
void CopyCut(char* out, size_t size, const std::string& text) {
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(size - 1, text.size()));
}

} // namespace

// ---- Entry points ---------------------------------------------------------------------------------

BASS_VST_EXPORT DWORD BASS_VST_ChannelCreate(DWORD freq, DWORD chans, const void* file, DWORD flags) {
    (void)chans; // always stereo
    return Guard<DWORD>(0, [&]() -> DWORD {
        const TBassCore* core = Core();
        // Tested before the plug-in is loaded, because DeviceRate below may be needed for the rate
        // the plug-in opens with.
        if (!core->DeviceReady()) return Fail<DWORD>(0, BASS_ERROR_INIT);
        // The whole range below 8000 is treated alike, 0 included; 44100 is taken as given. The
        // plug-in and the stream get the same rate.
        if (freq < 8000) freq = core->DeviceRate(); // 1: the device's own rate
        auto vst = std::make_shared<TVst>();
        vst->Instrument = true;
        vst->Plugin = LoadPlugin(file, freq);
        if (!vst->Plugin) return 0;
        // Other bits are dropped without an error, so an unsupported flag does not make the call
        // fail.
        DWORD kept = flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_SAMPLE_SOFTWARE);
        // The core gets a bare pointer and takes no ownership. If it refuses, the local shared_ptr
        // is the sole holder and closes the plug-in on return.
        HSTREAM stream = core->ChannelCreate(freq, kept, BASSCORE_CTYPE_VST, &InstrumentProcs, vst.get());
        if (stream == 0) return 0; // the core's code stands
        vst->Handle = stream;
        {
            std::unique_lock lock(VstsLock);
            // The entry can be made only now, because its key is the handle the core has just
            // issued. From here the table owns the instance.
            Vsts[stream] = vst;
        }
        return Ok<DWORD>(stream);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_ChannelFree(DWORD handle) {
    return Guard<BOOL>(FALSE, [&]() -> BOOL {
        // Besides checking the kind, this reference holds the instance while the core frees the
        // stream. InstrumentFree drops the table entry during that call, and the plug-in closes
        // when this last reference goes.
        std::shared_ptr<TVst> vst = Find(handle);
        if (!vst || !vst->Instrument) return Fail(FALSE, BASS_ERROR_HANDLE);
        // On refusal the table entry is left alone and the core's error code stands.
        if (!Core()->ChannelFree(handle)) return FALSE;
        return Ok(TRUE);
    });
}

BASS_VST_EXPORT DWORD BASS_VST_ChannelSetDSP(DWORD channel, const void* file, DWORD flags, int priority) {
    (void)flags;
    return Guard<DWORD>(0, [&]() -> DWORD {
        BASS_CHANNELINFO info{};
        // Whatever code ChannelInfo leaves is replaced by BASS_ERROR_HANDLE, so a failed lookup of
        // the function looks like a bad channel to the caller.
        if (channel == 0 || !ChannelInfo(channel, &info)) return Fail<DWORD>(0, BASS_ERROR_HANDLE);
        auto vst = std::make_shared<TVst>();
        vst->Plugin = LoadPlugin(file, info.freq);
        if (!vst->Plugin) return 0;
        vst->FloatChannel = (info.flags & BASS_SAMPLE_FLOAT) != 0;
        // Two samples per frame. Allocated here, before the DSP is attached, so that the audio
        // callback finds the buffer ready.
        if (!vst->FloatChannel) vst->Convert.resize(2 * size_t(VstBlockSize));
        vst->Handle = Core()->NewHandle();
        vst->Channel = channel;
        // Set before DspAdd because the channel may go as soon as the effect is on it. Setting it
        // afterwards could overwrite the false written by EffectDetached.
        vst->Attached = true;
        {
            std::unique_lock lock(VstsLock);
            // Entered before DspAdd, so the table already owns the instance when the core receives
            // the bare pointer.
            Vsts[vst->Handle] = vst;
        }
        vst->Dsp = Core()->DspAdd(channel, &EffectDsp, vst.get(), priority, &EffectDetached);
        if (vst->Dsp == 0) { // the channel went meanwhile; the core's code stands
            vst->Attached = false;
            // Undoes the entry made above. The local reference is then normally the last one, and
            // the plug-in closes on return.
            Take(vst->Handle);
            return 0;
        }
        return Ok<DWORD>(vst->Handle);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_ChannelRemoveDSP(DWORD channel, DWORD handle) {
    (void)channel; // the effect is found by its own handle, wherever it is attached
    return Guard<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<TVst> vst = Find(handle);
        // The kind is checked before anything is taken, so an instrument's handle passed by
        // mistake stays in the table with its stream running.
        if (!vst || vst->Instrument) return Fail(FALSE, BASS_ERROR_HANDLE);
        // Another thread may have removed the effect since Find; just the one that gets it from
        // Take goes on to detach.
        if (!(vst = Take(handle))) return Fail(FALSE, BASS_ERROR_HANDLE);
        Detach(vst);
        return Ok(TRUE);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_EmbedEditor(DWORD handle, intptr_t parent) {
    return WithPlugin<BOOL>(handle, FALSE, [&](TVstPlugin& plugin, TVst&) -> BOOL {
        int error = plugin.EmbedEditor(uintptr_t(parent));
        return error == VstErrorNone ? Ok(TRUE) : Fail(FALSE, error);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_GetInfo(DWORD handle, BASS_VST_INFO* info) {
    return WithPlugin<BOOL>(handle, FALSE, [&](TVstPlugin& plugin, TVst& vst) -> BOOL {
        if (info == nullptr) return Fail(FALSE, BASS_ERROR_ILLPARAM);
        // Clears the reserved fields too, so the caller never reads leftovers of its own memory.
        std::memset(info, 0, sizeof *info);
        // An effect reports the channel stored at attachment, without asking whether it still
        // exists.
        info->channelHandle = vst.Instrument ? vst.Handle : vst.Channel;
        info->uniqueID = DWORD(plugin.UniqueID());
        info->dspHandle = vst.Instrument ? 0 : vst.Dsp;
        info->effectVersion = DWORD(plugin.Version());
        info->vendorVersion = DWORD(plugin.VendorVersion());
        info->hasEditor = plugin.HasEditor() ? 1 : 0;
        info->editorWidth = DWORD(std::max(0, plugin.EditorWidth()));
        info->editorHeight = DWORD(std::max(0, plugin.EditorHeight()));
        info->isInstrument = plugin.IsInstrument() ? 1 : 0;
        info->inputs = DWORD(plugin.NumInputs());
        info->outputs = DWORD(plugin.NumOutputs());
        info->programs = DWORD(plugin.ProgramCount());
        info->parameters = DWORD(plugin.ParamCount());
        CopyCut(info->effectName, sizeof info->effectName, plugin.EffectName());
        CopyCut(info->productName, sizeof info->productName, plugin.ProductString());
        CopyCut(info->vendorName, sizeof info->vendorName, plugin.VendorString());
        return Ok(TRUE);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_SetBypass(DWORD handle, BOOL state) {
    return WithPlugin<BOOL>(handle, FALSE, [&](TVstPlugin& plugin, TVst&) -> BOOL {
        // Any non-zero state counts as on, and BASS_VST_GetBypass reports it back as TRUE.
        plugin.Bypass = state != FALSE;
        return Ok(TRUE);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_GetBypass(DWORD handle) {
    return WithPlugin<BOOL>(handle, FALSE, [&](TVstPlugin& plugin, TVst&) -> BOOL {
        return Ok<BOOL>(plugin.Bypass ? TRUE : FALSE);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_Resume(DWORD) {
    // Fails for any handle, valid or not. It still runs inside Guard so that the caller finds an
    // error code.
    return Guard<BOOL>(FALSE, [] { return Fail(FALSE, BASS_ERROR_NOTAVAIL); });
}

BASS_VST_EXPORT const void* BASS_VST_GetChunk(DWORD handle, BOOL isPreset, DWORD* length) {
    // Cleared before the handle is looked at, so a caller that ignores the null result sees a
    // length of 0 on each failure path.
    if (length != nullptr) *length = 0;
    return WithPlugin<const void*>(handle, nullptr, [&](TVstPlugin& plugin, TVst&) -> const void* {
        uint32_t size = 0;
        const void* data = plugin.Chunk(isPreset != FALSE, size);
        if (data == nullptr) return Fail<const void*>(nullptr, BASS_ERROR_NOTAVAIL);
        if (length != nullptr) *length = size;
        // The data is passed on without a copy, so it is not the caller's to free.
        return Ok(data);
    });
}

BASS_VST_EXPORT DWORD BASS_VST_SetChunk(DWORD handle, BOOL isPreset, const void* chunk, DWORD length) {
    return WithPlugin<DWORD>(handle, 0, [&](TVstPlugin& plugin, TVst&) -> DWORD {
        int error = VstErrorNone;
        // The plug-in's result and the host's error are kept apart: a result of 0 without an error
        // still leaves BASS_OK, and the error code alone tells it from a failure.
        intptr_t result = plugin.SetChunk(isPreset != FALSE, chunk, length, error);
        return error == VstErrorNone ? Ok(DWORD(result)) : Fail<DWORD>(0, error);
    });
}

// Event 1: a note, key + 256 x velocity (velocity 0 ends it); 2: program; 3: channel pressure.
BASS_VST_EXPORT BOOL BASS_VST_ProcessEvent(DWORD handle, DWORD chan, DWORD event, DWORD param) {
    return Guard<BOOL>(FALSE, [&]() -> BOOL {
        // The channel is merged into the low four bits of the status byte; 16 or more would change
        // the message type.
        if (chan > 15) return Fail(FALSE, BASS_ERROR_ILLPARAM);
        uint8_t bytes[3] = {0, uint8_t(param & 0x7F), 0};
        size_t length = 2;
        switch (event) {
        case 1: {
            uint8_t velocity = uint8_t((param >> 8) & 0x7F);
            // Example: param 0x643C on channel 2 is key 60 with velocity 100 and gives the bytes
            // 92 3C 64. With velocity 0 the status becomes 82, an explicit note-off.
            bytes[0] = uint8_t((velocity > 0 ? 0x90 : 0x80) | chan);
            bytes[2] = velocity;
            length = 3;
            break;
        }
        // Program change and channel pressure carry one data byte, so the length stays at 2 and
        // the upper bits of param are ignored.
        case 2:
            bytes[0] = uint8_t(0xC0 | chan);
            break;
        case 3:
            bytes[0] = uint8_t(0xD0 | chan);
            break;
        default:
            return Fail(FALSE, BASS_ERROR_ILLPARAM);
        }
        // The lock is held through the push instead of copying the shared_ptr. A sender thus never
        // becomes the last holder, which would close the plug-in on its thread.
        std::shared_lock lock(VstsLock);
        auto it = Vsts.find(handle);
        if (it == Vsts.end() || !it->second->Plugin) return Fail(FALSE, BASS_ERROR_HANDLE);
        if (!it->second->Plugin->Events.PushShort(bytes, length)) return Fail(FALSE, BASS_ERROR_UNKNOWN);
        return Ok(TRUE);
    });
}

// Length 0: event is a packed message, status x 65536 + data 1 x 256 + data 2, sent as its three
// bytes; otherwise it points to length bytes of SysEx and short messages.
BASS_VST_EXPORT BOOL BASS_VST_ProcessEventRaw(DWORD handle, const void* event, DWORD length) {
    return Guard<BOOL>(FALSE, [&]() -> BOOL {
        // A null event is an error only with a length. With length 0 the pointer is itself the
        // message, so null there is the packed value 0.
        if (length > 0 && event == nullptr) return Fail(FALSE, BASS_ERROR_ILLPARAM);
        std::shared_lock lock(VstsLock);
        auto it = Vsts.find(handle);
        if (it == Vsts.end() || !it->second->Plugin) return Fail(FALSE, BASS_ERROR_HANDLE);
        TVstEventQueue& events = it->second->Plugin->Events;
        bool queued;
        if (length == 0) {
            // The pointer's low 32 bits are the message: 0x903C64 splits into 90, 3C and 64. Bits
            // above the lowest 24 are dropped.
            auto packed = uint32_t(reinterpret_cast<uintptr_t>(event));
            const uint8_t bytes[3] = {uint8_t(packed >> 16), uint8_t(packed >> 8), uint8_t(packed)};
            queued = events.PushShort(bytes, 3);
        } else {
            queued = events.PushRaw(static_cast<const uint8_t*>(event), length);
        }
        return queued ? Ok(TRUE) : Fail(FALSE, BASS_ERROR_UNKNOWN);
    });
}

BASS_VST_EXPORT int BASS_VST_GetProgramCount(DWORD handle) {
    // 0 is both the failure value and a possible count; the error code tells them apart.
    return WithPlugin<int>(handle, 0,
                           [&](TVstPlugin& plugin, TVst&) { return Ok<int>(plugin.ProgramCount()); });
}

BASS_VST_EXPORT int BASS_VST_GetProgram(DWORD handle) {
    // Failure is -1 here, because 0 is the index of the first program.
    return WithPlugin<int>(handle, -1, [&](TVstPlugin& plugin, TVst&) { return Ok<int>(plugin.Program()); });
}

BASS_VST_EXPORT BOOL BASS_VST_SetProgram(DWORD handle, int index) {
    return WithPlugin<BOOL>(handle, FALSE, [&](TVstPlugin& plugin, TVst&) -> BOOL {
        return plugin.SetProgram(index) ? Ok(TRUE) : Fail(FALSE, BASS_ERROR_ILLPARAM);
    });
}

BASS_VST_EXPORT const char* BASS_VST_GetProgramName(DWORD handle, int index) {
    return WithPlugin<const char*>(handle, nullptr, [&](TVstPlugin& plugin, TVst&) -> const char* {
        const char* name = plugin.ProgramName(index);
        return name ? Ok(name) : Fail<const char*>(nullptr, BASS_ERROR_ILLPARAM);
    });
}

BASS_VST_EXPORT int BASS_VST_GetParamCount(DWORD handle) {
    return WithPlugin<int>(handle, 0,
                           [&](TVstPlugin& plugin, TVst&) { return Ok<int>(plugin.ParamCount()); });
}

BASS_VST_EXPORT float BASS_VST_GetParam(DWORD handle, int index) {
    return WithPlugin<float>(handle, 0.0f, [&](TVstPlugin& plugin, TVst&) -> float {
        // Checked here because a float result has no value left to signal a bad index: 0.0 is also
        // a valid setting, so callers must look at the error code.
        if (index < 0 || index >= plugin.ParamCount()) return Fail(0.0f, BASS_ERROR_ILLPARAM);
        return Ok(plugin.Param(index));
    });
}

BASS_VST_EXPORT BOOL BASS_VST_SetParam(DWORD handle, int index, float value) {
    return WithPlugin<BOOL>(handle, FALSE, [&](TVstPlugin& plugin, TVst&) -> BOOL {
        return plugin.SetParam(index, value) ? Ok(TRUE) : Fail(FALSE, BASS_ERROR_ILLPARAM);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_GetParamInfo(DWORD handle, int index, BASS_VST_PARAM_INFO* info) {
    return WithPlugin<BOOL>(handle, FALSE, [&](TVstPlugin& plugin, TVst&) -> BOOL {
        TVstParamInfo p;
        // The null test comes first, so p is not filled for nothing. The caller's record is
        // written only after ParamInfo has accepted the index.
        if (info == nullptr || !plugin.ParamInfo(index, p)) return Fail(FALSE, BASS_ERROR_ILLPARAM);
        CopyCut(info->name, sizeof info->name, p.Name);
        CopyCut(info->unit, sizeof info->unit, p.Unit);
        CopyCut(info->display, sizeof info->display, p.Display);
        info->defaultValue = p.DefaultValue;
        return Ok(TRUE);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_SetCallback(DWORD handle, VSTPROC* proc, void* user) {
    (void)user; // kept by the program as 0, never passed
    return WithPlugin<BOOL>(handle, FALSE, [&](TVstPlugin& plugin, TVst&) -> BOOL {
        // The handle is stored along with the callback, which takes a VST handle as its first
        // argument.
        plugin.SetTimeCallback(proc, handle);
        return Ok(TRUE);
    });
}

BASS_VST_EXPORT const float* BASS_VST_GetProgramParam(DWORD handle, int program, DWORD* length) {
    if (length != nullptr) *length = 0;
    return WithPlugin<const float*>(handle, nullptr, [&](TVstPlugin& plugin, TVst&) -> const float* {
        uint32_t count = 0;
        const float* values = plugin.ProgramParams(program, count);
        if (values == nullptr) return Fail<const float*>(nullptr, BASS_ERROR_ILLPARAM);
        if (length != nullptr) *length = count;
        // The values are handed out without a copy; count says how many floats may be read.
        return Ok(values);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_SetProgramParam(DWORD handle, int program, const float* params, DWORD length) {
    return WithPlugin<BOOL>(handle, FALSE, [&](TVstPlugin& plugin, TVst&) -> BOOL {
        return plugin.SetProgramParams(program, params, length) ? Ok(TRUE) : Fail(FALSE, BASS_ERROR_ILLPARAM);
    });
}

BASS_VST_EXPORT BOOL BASS_VST_SetEditKnobMode(DWORD handle, int mode) {
    return WithPlugin<BOOL>(handle, FALSE, [&](TVstPlugin& plugin, TVst&) -> BOOL {
        plugin.SetEditKnobMode(mode);
        return Ok(TRUE);
    });
}

BASS_VST_EXPORT void BASS_VST_CleanUpPlugins() {
    // Guard has to return something, so the body yields a dummy 0 that is thrown away.
    Guard<int>(0, [] {
        std::vector<DWORD> handles;
        {
            // The handles are copied first because freeing an entry leads to Take, which needs the
            // lock exclusively; doing that while holding it shared would deadlock.
            std::shared_lock lock(VstsLock);
            for (const auto& [handle, vst] : Vsts) handles.push_back(handle);
        }
        for (DWORD handle : handles) {
            std::shared_ptr<TVst> vst = Find(handle);
            // A handle freed by another thread since the list was made is passed over.
            if (!vst) continue;
            if (vst->Instrument) {
                // A successful free removes the entry through InstrumentFree. If the core refuses,
                // that callback cannot be counted on, so the entry is taken out directly.
                if (!Core()->ChannelFree(handle)) Take(handle);
            } else if ((vst = Take(handle))) {
                // Reached just when this thread won the Take, so an effect being removed elsewhere
                // at the same time is not detached twice.
                Detach(vst);
            }
        }
        // Codes left by failed frees in the loop are cleared; the call has no result through which
        // to report them.
        SetError(BASS_OK);
        return 0;
    });
}
