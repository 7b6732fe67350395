/*
 * Loads VST 2 plug-ins, runs them block by block and answers the calls they make to the host. Open
 * checks the file, shares its module among instances, vets the effect and switches it on; the
 * destructor undoes this in reverse. Rendering copies audio between interleaved stereo and one
 * buffer per pin, with RunBlock delivering queued events before the audio. ProcessLock keeps
 * program and chunk changes apart from blocks: those changes wait for it, while rendering only
 * tries it and otherwise gives silence or leaves the signal as it was.
 */
#include "platform/bass_vst/VstHost.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The instance whose entry is running: a plug-in may call the host before it has an AEffect.
thread_local TVstPlugin* OpeningPlugin = nullptr;
// Set while this thread processes a block, for audioMasterGetCurrentProcessLevel.
thread_local bool InRenderBlock = false;

// Guards the map below, and is held across dlopen in Acquire.
std::mutex ModulesLock;
// Weak pointers, so that the map finds a loaded module without keeping it loaded.
std::map<std::string, std::weak_ptr<TVstModule>>& Modules() {
    static std::map<std::string, std::weak_ptr<TVstModule>> modules;
    return modules;
}

// pread may deliver less than asked, so this goes on until all bytes are there. The end of the
// file counts as failure, and the buffer may then be partly filled.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t length) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        ssize_t n = ::pread(fd, p, length, off_t(offset));
        if (n <= 0) return false;
        p += n;
        offset += uint64_t(n);
        length -= size_t(n);
    }
    return true;
}

// The key of the module map: links and relative paths to one file give the same string. Empty when
// the path cannot be resolved.
std::string CanonicalPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Output pins as interleaved stereo.
// Four frames a step from whole-vector loads, which the compilers' own vectorising of the plain
// loop does not choose: it loads half vectors, and this copy is most of the host's cost per block.
void Interleave(const float* __restrict left, const float* __restrict right, float* __restrict out,
                size_t n) {
    using TFloat4 = float __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Copied in and out with memcpy, since the pointers need not be aligned to 16 bytes.
        TFloat4 l, r;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        // Indices 0 to 3 pick from l and 4 to 7 from r, so low is l0 r0 l1 r1 and high is l2 r2 l3
        // r3.
        const TFloat4 low = __builtin_shufflevector(l, r, 0, 4, 1, 5);
        const TFloat4 high = __builtin_shufflevector(l, r, 2, 6, 3, 7);
        std::memcpy(out + 2 * i, &low, sizeof low);
        std::memcpy(out + 2 * i + 4, &high, sizeof high);
    }
    // The frames left over: of 10, the loop above takes 8 and this one 2.
    for (; i < n; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

// size includes the closing zero and must be at least 1; longer text is cut to size - 1 bytes.
void CopyText(char* out, size_t size, const std::string& text) {
    size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

// Judges a file by its ELF headers without running any of its code: a 64-bit little-endian x86-64
// shared object whose segments lie within the file. A segment beyond the end of a truncated file
// could be mapped by the loader and fault when touched.
int CheckVstObject(const std::string& path) {
    // Non-blocking: a FIFO named as a plug-in must not hold the caller until a writer comes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return VstErrorFileOpen;
    struct stat st {};
    int result = VstErrorFormat;
    Elf64_Ehdr header;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A directory is reported as a file that cannot be opened, other special files as a wrong
        // format.
        result = S_ISDIR(st.st_mode) ? VstErrorFileOpen : VstErrorFormat;
    } else if (ReadAt(fd, 0, &header, sizeof header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
               header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
               header.e_type == ET_DYN && header.e_machine == EM_X86_64 &&
               header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum > 0) {
        const uint64_t size = uint64_t(st.st_size);
        const uint64_t table = header.e_phoff;
        const uint64_t tableEnd = table + uint64_t(header.e_phnum) * sizeof(Elf64_Phdr);
        // The first comparison also covers wrapping: the table is under 4 MB (65535 entries of 56
        // bytes), so the sum could wrap only from an offset far beyond any file size.
        if (table < size && tableEnd <= size) {
            result = VstErrorNone;
            bool anyLoad = false;
            for (uint32_t i = 0; i < header.e_phnum && result == VstErrorNone; ++i) {
                Elf64_Phdr ph;
                if (!ReadAt(fd, table + i * sizeof ph, &ph, sizeof ph)) {
                    result = VstErrorFormat;
                } else if (ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC) {
                    // Both kinds are checked for their range, but only PT_LOAD counts as something
                    // to load.
                    anyLoad = anyLoad || ph.p_type == PT_LOAD;
                    // Offsets and sizes are 64-bit: compare without letting the sum wrap.
                    if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset) result = VstErrorFormat;
                }
            }
            if (!anyLoad) result = VstErrorFormat;
        }
    }
    ::close(fd);
    return result;
}

// ---- Modules --------------------------------------------------------------------------------------

std::shared_ptr<TVstModule> TVstModule::Acquire(const std::string& path, int& error) {
    error = CheckVstObject(path);
    if (error != VstErrorNone) return nullptr;
    std::string canonical = CanonicalPath(path);
    if (canonical.empty()) {
        error = VstErrorFileOpen;
        return nullptr;
    }
    // Held from the search to the insertion, so two threads that open one file at once end up with
    // the same module.
    std::lock_guard lock(ModulesLock);
    auto& modules = Modules();
    // An entry whose module has expired is passed over here and overwritten below.
    if (auto it = modules.find(canonical); it != modules.end())
        if (auto module = it->second.lock()) return module;
    // Loaded by the path as named, links kept: a plug-in looks for its own files beside it.
    void* handle = ::dlopen(std::filesystem::absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        ::dlerror(); // read and dropped: the callers show their own texts
        error = VstErrorFormat;
        return nullptr;
    }
    void* entry = ::dlsym(handle, vst2::kEntryName);
    if (entry == nullptr) entry = ::dlsym(handle, vst2::kLegacyEntryName);
    if (entry == nullptr) {
        ::dlerror();
        ::dlclose(handle);
        error = VstErrorFormat;
        return nullptr;
    }
    // From here on the module owns the handle, and its destructor closes it.
    std::shared_ptr<TVstModule> module(new TVstModule(canonical, handle));
    module->Entry = reinterpret_cast<vst2::VstPluginMainProc>(entry);
    modules[canonical] = module;
    return module;
}

// RTLD_NOLOAD finds only what is already in the process, whoever loaded it. Success adds a
// reference, which dlclose gives back.
bool TVstModule::IsLoaded(const std::string& path) {
    std::string canonical = CanonicalPath(path);
    if (canonical.empty()) return false;
    void* handle = ::dlopen(canonical.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

TVstModule::~TVstModule() {
    {
        // The inner scope releases the lock before dlclose, which may run the library's own exit
        // code.
        std::lock_guard lock(ModulesLock);
        auto& modules = Modules();
        // Acquire may have stored a new module under this path since the last owner let go; that
        // entry is not expired and must stay.
        if (auto it = modules.find(Path); it != modules.end() && it->second.expired()) modules.erase(it);
    }
    ::dlclose(Handle);
}

// ---- Opening and closing --------------------------------------------------------------------------

std::unique_ptr<TVstPlugin> TVstPlugin::Open(const std::string& path, double sampleRate, int& error) {
    std::shared_ptr<TVstModule> module = TVstModule::Acquire(path, error);
    if (module == nullptr) return nullptr;
    std::unique_ptr<TVstPlugin> plugin(new TVstPlugin(module, sampleRate));
    vst2::AEffect* effect = nullptr;
    // Lets HostCallback find the instance during the entry, when there is no user field to go by
    // yet.
    OpeningPlugin = plugin.get();
    try {
        effect = module->Entry(&TVstPlugin::HostCallback);
    } catch (...) {
        effect = nullptr;
    }
    OpeningPlugin = nullptr;
    // Refuse what we could not drive safely; such an effect is never called again (and leaks).
    error = VstErrorFormat;
    // Effect is still unset on this return, so the destructor makes no call into a refused effect.
    if (effect == nullptr || effect->magic != vst2::kEffectMagic || effect->dispatcher == nullptr ||
        (effect->processReplacing == nullptr && effect->process == nullptr) ||
        effect->getParameter == nullptr || effect->setParameter == nullptr || effect->numInputs < 0 ||
        effect->numInputs > VstMaxPins || effect->numOutputs < 0 || effect->numOutputs > VstMaxPins ||
        effect->numParams < 0 || effect->numParams > VstMaxParams || effect->numPrograms < 0 ||
        effect->numPrograms > 1 << 20)
        return nullptr;
    error = VstErrorNone;
    // How HostCallback finds the instance once the entry has returned.
    effect->user = plugin.get();
    plugin->Effect = effect;
    plugin->Inputs = effect->numInputs;
    plugin->Outputs = effect->numOutputs;

    // Every pin gets a block buffer; the pointer arrays are padded with a scratch pin, so a plug-in
    // that touches more pins than it declares writes into our memory, not past it.
    const size_t pins = size_t(plugin->Inputs + plugin->Outputs) + 1;
    // Two inputs and two outputs make 5 pins, the fifth being the scratch pin. The pointer arrays
    // point into this vector, so it must not be resized afterwards.
    plugin->Buffers.assign(pins * VstBlockSize, 0.0f);
    float* scratch = plugin->Buffers.data() + (pins - 1) * VstBlockSize;
    plugin->InputPtrs.assign(VstMaxPins, scratch);
    plugin->OutputPtrs.assign(VstMaxPins, scratch);
    for (int32_t i = 0; i < plugin->Inputs; ++i)
        plugin->InputPtrs[i] = plugin->Buffers.data() + i * VstBlockSize;
    for (int32_t i = 0; i < plugin->Outputs; ++i)
        plugin->OutputPtrs[i] = plugin->Buffers.data() + (plugin->Inputs + i) * VstBlockSize;

    // Rate and block size are set before the plug-in is switched on, and processing starts last.
    plugin->Dispatch(vst2::effOpen);
    plugin->Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, float(sampleRate));
    plugin->Dispatch(vst2::effSetBlockSize, 0, VstBlockSize);
    plugin->Dispatch(vst2::effMainsChanged, 0, 1);
    plugin->Dispatch(vst2::effStartProcess);
    // VST 2 has no default-value query: the value at opening stands for it.
    plugin->SyncParamTable();
    // Some editors build their window to know their size and crash without a display: ask only
    // when there is one.
    if (plugin->HasEditor() && X11DisplayReachable()) plugin->ReadEditorRect();
    return plugin;
}

// The editor goes first, which also takes this instance off the idle timer's list. The lock then
// waits for a block still running before the plug-in is stopped, switched off and closed.
TVstPlugin::~TVstPlugin() {
    if (Effect == nullptr) return;
    CloseEditor();
    std::lock_guard lock(ProcessLock);
    Dispatch(vst2::effStopProcess);
    Dispatch(vst2::effMainsChanged, 0, 0);
    Dispatch(vst2::effClose);
    // The AEffect is the plug-in's and gone now; the module goes with the last instance.
}

// An exception from the plug-in becomes 0, the same as an opcode it does not handle, so callers
// need no handling of their own. No lock is taken here: callers that must keep blocks away hold
// ProcessLock.
intptr_t TVstPlugin::Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    try {
        return Effect->dispatcher(Effect, opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

// The cleared buffer gives an empty string when the plug-in writes nothing, and the last byte is
// set to zero in case it left no end.
std::string TVstPlugin::Text(int32_t opcode, int32_t index) {
    // Plug-ins overrun the interface's small sizes often enough: give them room.
    char buffer[256] = {};
    Dispatch(opcode, index, 0, buffer);
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

std::string TVstPlugin::EffectName() {
    return Text(vst2::effGetEffectName);
}
std::string TVstPlugin::ProductString() {
    return Text(vst2::effGetProductString);
}
std::string TVstPlugin::VendorString() {
    return Text(vst2::effGetVendorString);
}
int32_t TVstPlugin::VendorVersion() {
    return int32_t(Dispatch(vst2::effGetVendorVersion));
}

// ---- The host callback ----------------------------------------------------------------------------

intptr_t TVstPlugin::HostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                  void* ptr, float opt) {
    (void)opt;
    // While its entry runs, a plug-in's record (and its user field) may not be filled in yet.
    TVstPlugin* self = OpeningPlugin;
    if (self == nullptr && effect != nullptr) self = static_cast<TVstPlugin*>(effect->user);
    switch (opcode) {
    case vst2::audioMasterVersion:
        return vst2::kVstVersion;
    case vst2::audioMasterCurrentId:
        // uniqueID may not be filled in while the entry runs, so the answer is 0 until then.
        return OpeningPlugin == nullptr && effect != nullptr ? effect->uniqueID : 0;
    case vst2::audioMasterWantMidi:
        return 1;
    case vst2::audioMasterGetTime:
        return self != nullptr ? reinterpret_cast<intptr_t>(self->TimeInfo()) : 0;
    case vst2::audioMasterGetSampleRate:
        return self != nullptr ? intptr_t(self->Rate) : 0;
    case vst2::audioMasterGetBlockSize:
        return VstBlockSize;
    case vst2::audioMasterGetCurrentProcessLevel:
        // The flag is per thread: a call from the GUI thread gets the user level even while
        // another thread renders.
        return InRenderBlock ? vst2::kVstProcessLevelRealtime : vst2::kVstProcessLevelUser;
    case vst2::audioMasterSizeWindow:
        if (self == nullptr) return 0;
        // Only the wanted size is noted; no window is resized here.
        self->EditWidth = int32_t(index);
        self->EditHeight = int32_t(value);
        return 1;
    case vst2::audioMasterGetVendorString:
        if (ptr == nullptr) return 0;
        CopyText(static_cast<char*>(ptr), vst2::kVstMaxVendorStrLen, VstHostVendor);
        return 1;
    case vst2::audioMasterGetProductString:
        if (ptr == nullptr) return 0;
        CopyText(static_cast<char*>(ptr), vst2::kVstMaxProductStrLen, VstHostProduct);
        return 1;
    case vst2::audioMasterGetVendorVersion:
        return VstHostVersion;
    // Left out during a block, since a growing table allocates. ParamInfo compares the sizes and
    // catches up later.
    case vst2::audioMasterIOChanged:
        // Shells and wrappers add parameters after opening.
        if (self != nullptr && self->Effect != nullptr && !InRenderBlock) self->SyncParamTable();
        return 1;
    case vst2::audioMasterCanDo: {
        if (ptr == nullptr) return 0;
        const char* what = static_cast<const char*>(ptr);
        for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "sizeWindow"})
            if (std::strcmp(what, yes) == 0) return 1;
        return 0;
    }
    default:
        return 0; // MIDI a plug-in sends, automation, idle requests: nothing to do
    }
}

// Rendering and other threads have a record each, so a query from the GUI does not overwrite what
// the plug-in reads during a block. The next query on the same side refills the record.
vst2::VstTimeInfo* TVstPlugin::TimeInfo() {
    vst2::VstTimeInfo& t = InRenderBlock ? RenderTime : OtherTime;
    t = {};
    t.samplePos = FramePosition.load(std::memory_order_relaxed);
    t.sampleRate = Rate;
    t.nanoSeconds = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
    t.tempo = 120.0;
    t.timeSigNumerator = 4;
    t.timeSigDenominator = 4;
    t.flags = vst2::kVstNanosValid | vst2::kVstTempoValid | vst2::kVstTimeSigValid;
    // The callback gets the record with 120 BPM and 4/4 already in it, which stand where it
    // changes nothing.
    if (TVstTimeProc proc = TimeProc.load()) {
        if (proc(TimeHandle.load(), VstActionGetTime, 0, 0, &t) == 1) {
            // Plug-ins that read only the quarter-note position follow the song through the bar start.
            t.ppqPos = t.barStartPos;
            t.flags |= vst2::kVstPpqPosValid;
        }
    }
    return &t;
}

void TVstPlugin::SetTimeCallback(TVstTimeProc proc, uint32_t vstHandle) {
    // The handle goes first, so a thread that sees the new callback does not pair it with the
    // handle from before.
    TimeHandle = vstHandle;
    TimeProc = proc;
}

// ---- Processing -----------------------------------------------------------------------------------

// One call of at most VstBlockSize frames: the queued events, then the plug-in's processing from
// the input buffers into the output buffers. False when the plug-in threw.
bool TVstPlugin::RunBlock(size_t frames) {
    InRenderBlock = true;
    if (vst2::VstEvents* events = Events.Take()) Dispatch(vst2::effProcessEvents, 0, 0, events);
    bool ok = true;
    try {
        // Both the pointer and the flag are needed for the replacing call. Without the flag the
        // accumulating call is preferred, and processReplacing serves only if that is missing;
        // Open made sure that one of the two exists.
        if (Effect->processReplacing != nullptr && (Effect->flags & vst2::effFlagsCanReplacing) != 0) {
            Effect->processReplacing(Effect, InputPtrs.data(), OutputPtrs.data(), int32_t(frames));
        } else {
            // The accumulating call adds to what the outputs hold.
            for (int32_t i = 0; i < Outputs; ++i) std::fill_n(OutputPtrs[i], frames, 0.0f);
            if (Effect->process != nullptr)
                Effect->process(Effect, InputPtrs.data(), OutputPtrs.data(), int32_t(frames));
            else
                Effect->processReplacing(Effect, InputPtrs.data(), OutputPtrs.data(), int32_t(frames));
        }
    } catch (...) {
        ok = false;
    }
    InRenderBlock = false;
    // Only after the processing call, because the plug-in may read the events and their SysEx
    // bytes until then.
    Events.Release();
    // A separate load and store suffice, as both callers hold ProcessLock. The position also
    // advances when the plug-in threw.
    FramePosition.store(FramePosition.load(std::memory_order_relaxed) + double(frames),
                        std::memory_order_relaxed);
    return ok;
}

void TVstPlugin::RenderInstrument(float* interleaved, size_t frames) {
    // Rendering never waits: while a program or chunk change holds the lock the whole request is
    // silent, the position stands still and events stay queued.
    std::unique_lock lock(ProcessLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        std::fill_n(interleaved, frames * 2, 0.0f);
        return;
    }
    while (frames > 0) {
        size_t n = std::min(frames, size_t(VstBlockSize));
        for (int32_t i = 0; i < Inputs; ++i) std::fill_n(InputPtrs[i], n, 0.0f);
        bool ok = RunBlock(n);
        // Valid even without outputs, since the pointer then leads to the scratch pin.
        const float* left = OutputPtrs[0];
        const float* right = Outputs > 1 ? OutputPtrs[1] : left; // a single output is doubled
        // A bypassed instrument has still run its block, so its events are consumed and its
        // position moves on.
        if (!ok || Outputs == 0 || Bypass.load(std::memory_order_relaxed)) {
            std::fill_n(interleaved, n * 2, 0.0f);
        } else {
            Interleave(left, right, interleaved, n);
        }
        interleaved += n * 2;
        frames -= n;
    }
}

void TVstPlugin::ProcessEffect(float* interleaved, size_t frames) {
    // The buffer is processed in place, so returning early passes the signal through unchanged.
    // Unlike an instrument, a bypassed effect is not run at all.
    if (Bypass.load(std::memory_order_relaxed) || Outputs == 0) return;
    std::unique_lock lock(ProcessLock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    while (frames > 0) {
        size_t n = std::min(frames, size_t(VstBlockSize));
        // Also silences the inputs past the first two, which get no signal below.
        for (int32_t i = 0; i < Inputs; ++i) std::fill_n(InputPtrs[i], n, 0.0f);
        if (Inputs == 1) {
            // A single input gets the mean of both sides: 0.8 and 0.4 give 0.6.
            for (size_t i = 0; i < n; ++i)
                InputPtrs[0][i] = 0.5f * (interleaved[2 * i] + interleaved[2 * i + 1]);
        } else if (Inputs >= 2) {
            for (size_t i = 0; i < n; ++i) {
                InputPtrs[0][i] = interleaved[2 * i];
                InputPtrs[1][i] = interleaved[2 * i + 1];
            }
        }
        // If the plug-in threw, these frames keep their input signal.
        if (RunBlock(n))
            Interleave(OutputPtrs[0], Outputs > 1 ? OutputPtrs[1] : OutputPtrs[0], interleaved, n);
        interleaved += n * 2;
        frames -= n;
    }
}

// ---- Programs, parameters, chunks -----------------------------------------------------------------

int32_t TVstPlugin::Program() {
    return int32_t(Dispatch(vst2::effGetProgram));
}

// Callers hold ProcessLock, so no block falls between the begin and end calls.
void TVstPlugin::SwitchProgram(int32_t index) {
    Dispatch(vst2::effBeginSetProgram);
    Dispatch(vst2::effSetProgram, 0, index);
    Dispatch(vst2::effEndSetProgram);
}

// Borrows a program under the processing lock, so that no block is processed with it, and gives
// the current one back.
template <class F> void TVstPlugin::WithProgram(int32_t program, F body) {
    std::lock_guard lock(ProcessLock);
    int32_t current = Program();
    // No switch in either direction when the program is already current.
    if (current != program) SwitchProgram(program);
    body();
    if (current != program) SwitchProgram(current);
}

bool TVstPlugin::SetProgram(int32_t index) {
    if (index < 0 || index >= Effect->numPrograms) return false;
    std::lock_guard lock(ProcessLock);
    SwitchProgram(index);
    return true;
}

const char* TVstPlugin::ProgramName(int32_t index) {
    if (index < 0 || index >= Effect->numPrograms) return nullptr;
    char buffer[256] = {};
    // Asked by index first, which needs no switch. An answer of 0 leads to borrowing the program
    // and asking for its name.
    if (Dispatch(vst2::effGetProgramNameIndexed, index, -1, buffer) == 0) {
        // Removes what the failed query may have left behind.
        std::memset(buffer, 0, sizeof buffer);
        WithProgram(index, [&] { Dispatch(vst2::effGetProgramName, 0, 0, buffer); });
    }
    buffer[sizeof buffer - 1] = 0;
    // The returned pointer belongs to this member, so the next call replaces the text.
    TextResult = buffer;
    return TextResult.c_str();
}

// Read anew each time, because a plug-in may change numParams after the check in Open.
int32_t TVstPlugin::LiveParamCount() const {
    return std::clamp<int32_t>(Effect->numParams, 0, VstMaxParams);
}

// Known parameters keep the value first seen; only new ones are read. Growing from 10 to 12 reads
// 10 and 11, and shrinking to 8 forgets the rest, which are read afresh if they return.
void TVstPlugin::SyncParamTable() {
    size_t n = size_t(LiveParamCount());
    for (size_t i = DefaultValues.size(); i < n; ++i)
        DefaultValues.push_back(Effect->getParameter(Effect, int32_t(i)));
    DefaultValues.resize(n);
}

float TVstPlugin::Param(int32_t index) {
    if (index < 0 || index >= Effect->numParams) return 0.0f;
    return Effect->getParameter(Effect, index);
}

bool TVstPlugin::SetParam(int32_t index, float value) {
    if (index < 0 || index >= Effect->numParams) return false;
    Effect->setParameter(Effect, index, value);
    return true;
}

bool TVstPlugin::ParamInfo(int32_t index, TVstParamInfo& info) {
    // Catches a count that changed without audioMasterIOChanged, or during a block.
    if (size_t(LiveParamCount()) != DefaultValues.size()) SyncParamTable();
    if (index < 0 || size_t(index) >= DefaultValues.size()) return false;
    info.Name = Text(vst2::effGetParamName, index);
    info.Unit = Text(vst2::effGetParamLabel, index);
    info.Display = Text(vst2::effGetParamDisplay, index);
    info.DefaultValue = DefaultValues[size_t(index)];
    return true;
}

// The values stay in ParamsResult until the next call. A program without parameters gives a count
// of 0, so count and pointer must be read together.
const float* TVstPlugin::ProgramParams(int32_t program, uint32_t& count) {
    count = 0;
    if (program < 0 || program >= Effect->numPrograms) return nullptr;
    WithProgram(program, [&] {
        ParamsResult.resize(size_t(LiveParamCount()));
        for (int32_t i = 0; i < int32_t(ParamsResult.size()); ++i)
            ParamsResult[size_t(i)] = Effect->getParameter(Effect, i);
    });
    count = uint32_t(ParamsResult.size());
    return ParamsResult.data();
}

bool TVstPlugin::SetProgramParams(int32_t program, const float* values, uint32_t count) {
    if (program < 0 || program >= Effect->numPrograms || (values == nullptr && count > 0)) return false;
    WithProgram(program, [&] {
        // Surplus values are ignored, and parameters beyond count keep what they have.
        uint32_t n = std::min(count, uint32_t(LiveParamCount()));
        for (uint32_t i = 0; i < n; ++i) Effect->setParameter(Effect, int32_t(i), values[i]);
    });
    return true;
}

const void* TVstPlugin::Chunk(bool preset, uint32_t& length) {
    length = 0;
    if (!HasChunks()) return nullptr;
    void* data = nullptr;
    // The plug-in sets data to memory of its own, which is handed on without a copy. Index 1 asks
    // for the current program, 0 for the whole bank.
    intptr_t size = Dispatch(vst2::effGetChunk, preset ? 1 : 0, 0, &data);
    if (data == nullptr || size <= 0 || size > intptr_t(UINT32_MAX)) return nullptr;
    length = uint32_t(size);
    return data;
}

// error reports only what the host refused; the plug-in's own verdict is the return value.
intptr_t TVstPlugin::SetChunk(bool preset, const void* data, uint32_t length, int& error) {
    error = VstErrorNone;
    if (!HasChunks()) {
        error = VstErrorNotAvailable;
        return 0;
    }
    if (data == nullptr && length > 0) {
        error = VstErrorParam;
        return 0;
    }
    // Keeps blocks from running while the plug-in replaces its state.
    std::lock_guard lock(ProcessLock);
    return Dispatch(vst2::effSetChunk, preset ? 1 : 0, intptr_t(length), const_cast<void*>(data));
}

void TVstPlugin::SetEditKnobMode(int32_t mode) {
    Dispatch(vst2::effSetEditKnobMode, 0, mode);
}

// Called at opening and again by EmbedEditor. The rectangle belongs to the plug-in, and if none is
// given the size known so far stays.
void TVstPlugin::ReadEditorRect() {
    if (!HasEditor()) return;
    vst2::ERect* rect = nullptr;
    Dispatch(vst2::effEditGetRect, 0, 0, &rect);
    if (rect != nullptr) {
        EditWidth = rect->right - rect->left;
        EditHeight = rect->bottom - rect->top;
    }
}
