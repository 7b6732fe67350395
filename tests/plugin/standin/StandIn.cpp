// A stand-in for the mt32emu library, built as libmt32emu.so.2 for the plug-in's tests: every
// entry point of the library's C interface, a log of the calls with their arguments, and fake ROM
// files told by their first line ("STANDIN-ROM control <id>" or "STANDIN-ROM pcm <id>"), a model of
// the emulated memory (DT1 writes, area 7F resets), a MIDI queue that, as the library's, takes
// short messages and SysEx in and plays them at the render that reaches their time (or at a flush),
// a render that writes a settable level per context (and can be held back, to make a render thread
// late) and notes the floating-point control word it ran under, settable partial states and patch
// names, and the report-handler callbacks fired on the tests' word. With STANDIN_LOG_FILE set, the
// log goes to that file too.
// Variants leave out one entry point (STANDIN_NO_PLAY_SYSEX_AT, STANDIN_NO_RENDER_FLOAT).
#define MT32EMU_TYPES_ONLY
#include "plugin/Dyn_mt32emu.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include <xmmintrin.h>

// A queued message: SysEx bytes, or a short message when Bytes is empty.
struct TQueuedMessage {
    mt32emu_bit32u At;
    mt32emu_bit32u Short;
    std::vector<mt32emu_bit8u> Bytes;
};

struct mt32emu_data {
    int Id = 0;
    bool Open = false;
    std::string ControlId, PcmId;                   // empty: not loaded
    std::string ControlDescription, PcmDescription; // the rest of the ROM file's first line
    std::string Display = "1 2 3 4 5 R |vol:100";
    bool Light = false;
    mt32emu_bit32u PartStates = 0;
    bool ReverbOverridden = false;
    mt32emu_bit32u PartialCount = 32;
    mt32emu_renderer_type Renderer = MT32EMU_RT_BIT16S;
    mt32emu_bit32u Rendered = 0;
    std::vector<mt32emu_bit8u> Memory = std::vector<mt32emu_bit8u>(1 << 19);
    mt32emu_report_handler_i Handler{};
    void* Instance = nullptr;
    float Left = 0, Right = 0;
    mt32emu_bit8u PartialStates[16] = {};
    std::string PatchNames[9];
    bool Held = false;                      // under HoldLock
    std::vector<std::pair<int, int>> Notes; // channel, key: held, under NotesLock
    std::atomic<bool> ReconfigOnRender{false};
    std::mutex QueueLock;
    std::deque<TQueuedMessage> Queue;    // under QueueLock
    std::atomic<uint32_t> RenderWord{0}; // the SSE control word of the last render
};

namespace {

std::mutex LogLock;
std::string LogText;
std::atomic<int> Contexts{0};

__attribute__((format(printf, 1, 2))) void Log(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard lock(LogLock);
    // The benchmark and the fuzz target call without end and never read the log: keep it bounded.
    if (LogText.size() > (1u << 20)) LogText.clear();
    LogText += line;
    LogText += '\n';
    // A host in another process (Ardour) is read through a file.
    static const char* const file = std::getenv("STANDIN_LOG_FILE");
    if (file != nullptr)
        if (FILE* out = std::fopen(file, "a")) {
            std::fprintf(out, "%s\n", line);
            std::fclose(out);
        }
}

std::string Hex(const mt32emu_bit8u* bytes, mt32emu_bit32u length) {
    std::string text;
    char byte[4];
    for (mt32emu_bit32u i = 0; i < length && i < 64; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", bytes[i]);
        text += byte;
    }
    return text;
}

mt32emu_data* Of(mt32emu_const_context c) {
    return const_cast<mt32emu_data*>(c);
}

std::mutex HoldLock, NotesLock;
// For tests whose host keeps the contexts: each live context and the word of its last render, by
// its number.
std::atomic<mt32emu_data*> ContextsById[256];
std::atomic<uint32_t> RenderWords[256];

// Notes sound on the context whose parts have their channel, from the render that plays them.
void TakeShort(mt32emu_data* c, mt32emu_bit32u message) {
    const int status = int(message & 0xFF), kind = status & 0xF0, channel = status & 0x0F;
    const int key = int(message >> 8 & 0x7F), velocity = int(message >> 16 & 0x7F);
    std::lock_guard lock(NotesLock);
    auto& notes = c->Notes;
    auto off = [&](auto which) {
        notes.erase(std::remove_if(notes.begin(), notes.end(), which), notes.end());
    };
    if (kind == 0x80 || (kind == 0x90 && velocity == 0))
        off([&](const auto& n) { return n.first == channel && n.second == key; });
    else if (kind == 0x90 && notes.size() < 64)
        notes.emplace_back(channel, key);
    else if (kind == 0xB0 && (key == 120 || key == 123))
        off([&](const auto& n) { return n.first == channel; });
}
std::condition_variable HoldChanged;
int RendersWaiting = 0;

// The MT-32's own partial reserve and part channels (system area 10 00 04).
void ResetMemory(mt32emu_data* c) {
    const mt32emu_bit8u reserve[18] = {3, 10, 6, 4, 3, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::memcpy(c->Memory.data() + 0x40004, reserve, sizeof reserve);
}

void WriteMemory(mt32emu_data* c, const mt32emu_bit8u* address, const mt32emu_bit8u* data, size_t length) {
    const size_t at = size_t(address[0]) << 14 | size_t(address[1]) << 7 | address[2];
    for (size_t i = 0; i < length && at + i < c->Memory.size(); ++i) c->Memory[at + i] = data[i];
}

// Every DT1 message to the MT-32 in bytes lands in memory; one to area 7F resets it.
void TakeSysEx(mt32emu_data* c, const mt32emu_bit8u* bytes, size_t length) {
    for (size_t start = 0; start < length; ++start) {
        if (bytes[start] != 0xF0) continue;
        size_t end = start + 1;
        while (end < length && bytes[end] != 0xF7) ++end;
        const mt32emu_bit8u* m = bytes + start;
        const size_t n = end - start; // without the F7
        if (n >= 6 && m[1] == 0x41 && m[3] == 0x16 && m[4] == 0x12) {
            if (m[5] == 0x7F) {
                // A reset of the whole unit: its set-up and every sounding note.
                ResetMemory(c);
                std::lock_guard lock(NotesLock);
                c->Notes.clear();
            } else if (n >= 10)
                WriteMemory(c, m + 5, m + 8, n - 9); // the checksum is not data
        }
        start = end;
    }
}

// The library's default queue holds 1024 events; a full queue drops what comes.
constexpr size_t QueueLimit = 1024;

// Run after each message is queued, where the host's other thread may come in.
std::atomic<void (*)(void*)> QueuedHook{nullptr};
std::atomic<void*> QueuedHookArgument{nullptr};

mt32emu_return_code Enqueue(mt32emu_const_context context, mt32emu_bit32u at, mt32emu_bit32u message,
                            const mt32emu_bit8u* bytes = nullptr, size_t length = 0) {
    mt32emu_data* c = Of(context);
    {
        std::lock_guard lock(c->QueueLock);
        if (c->Queue.size() >= QueueLimit) return MT32EMU_RC_QUEUE_FULL;
        c->Queue.push_back({at, message, std::vector<mt32emu_bit8u>(bytes, bytes + length)});
    }
    if (void (*hook)(void*) = QueuedHook.load()) hook(QueuedHookArgument.load());
    return MT32EMU_RC_OK;
}

// In queue order, every message whose time comes before end (all of them with no end): a message
// not yet due holds back those behind it, as in the library's queue.
void PlayQueued(mt32emu_data* c, const mt32emu_bit32u* end) {
    std::deque<TQueuedMessage> due;
    {
        std::lock_guard lock(c->QueueLock);
        while (!c->Queue.empty() && (end == nullptr || int32_t(c->Queue.front().At - *end) < 0)) {
            due.push_back(std::move(c->Queue.front()));
            c->Queue.pop_front();
        }
    }
    for (const TQueuedMessage& m : due)
        if (m.Bytes.empty())
            TakeShort(c, m.Short);
        else
            TakeSysEx(c, m.Bytes.data(), m.Bytes.size());
}

} // namespace

extern "C" {

// For the tests: every call since the last clear, one line each ("name ctx<n> arguments").
const char* StandInLog() {
    static std::string copy;
    std::lock_guard lock(LogLock);
    copy = LogText;
    return copy.c_str();
}
void StandInClearLog() {
    std::lock_guard lock(LogLock);
    LogText.clear();
}

// The context's number, as the log names it ("ctx<n>").
int StandInContextId(mt32emu_context c) {
    return c->Id;
}
// The SSE control word (MXCSR) the context's last render began under; 0 before its first.
uint32_t StandInRenderControlWord(mt32emu_context c) {
    return c->RenderWord;
}
// The same by the context's number (the log's "ctx<n>").
uint32_t StandInRenderControlWordOf(int id) {
    return id > 0 && id < 256 ? RenderWords[id].load() : 0;
}
// The live context of that number, or null.
mt32emu_context StandInContextOf(int id) {
    return id > 0 && id < 256 ? ContextsById[id].load() : nullptr;
}
// The level every rendered frame gets, per channel.
void StandInSetSignal(mt32emu_context c, float left, float right) {
    c->Left = left;
    c->Right = right;
}
void StandInSetPartialStates(mt32emu_context c, const mt32emu_bit8u states[16]) {
    std::memcpy(c->PartialStates, states, 16);
}
void StandInSetPatchName(mt32emu_context c, mt32emu_bit8u part, const char* name) {
    if (part < 9) c->PatchNames[part] = name;
}
// A held context's render waits until it is let go; StandInWaitForHeldRender returns once one
// such render is waiting.
// The display's text, the MIDI MESSAGE light and the sounding parts (bit 8 the rhythm part).
void StandInSetDisplay(mt32emu_context c, const char* text, bool light, mt32emu_bit32u parts) {
    c->Display = text;
    c->Light = light;
    c->PartStates = parts;
}
void StandInHoldRender(mt32emu_context c, bool held) {
    std::lock_guard lock(HoldLock);
    c->Held = held;
    HoldChanged.notify_all();
}
void StandInWaitForHeldRender() {
    std::unique_lock lock(HoldLock);
    HoldChanged.wait(lock, [] { return RendersWaiting > 0; });
}
// The report handler's callbacks, as the library would call them: "lcd", "control", "pcm",
// "reset", "reconfig".
// The next render of the context reports a reconfiguration from inside itself, as the library
// does when a reset it has queued takes effect.
void StandInReconfigOnNextRender(mt32emu_context c) {
    c->ReconfigOnRender = true;
}
// The hook runs after every message queued from now on; null ends it.
void StandInOnQueued(void (*hook)(void*), void* argument) {
    QueuedHookArgument = argument;
    QueuedHook = hook;
}
void StandInFire(mt32emu_context c, const char* what, const char* text) {
    const mt32emu_report_handler_i_v1* h = c->Handler.v1;
    if (h == nullptr) return;
    const std::string w = what;
    if (w == "lcd" && h->showLCDMessage) h->showLCDMessage(c->Instance, text);
    if (w == "control" && h->onErrorControlROM) h->onErrorControlROM(c->Instance);
    if (w == "pcm" && h->onErrorPCMROM) h->onErrorPCMROM(c->Instance);
    if (w == "reset" && h->onDeviceReset) h->onDeviceReset(c->Instance);
    if (w == "reconfig" && h->onDeviceReconfig) h->onDeviceReconfig(c->Instance);
}
const char* mt32emu_get_library_version_string() {
    return "2.8.0";
}
mt32emu_bit32u mt32emu_get_stereo_output_samplerate(mt32emu_analog_output_mode mode) {
    return mode == MT32EMU_AOM_ACCURATE ? 48000 : mode == MT32EMU_AOM_OVERSAMPLED ? 96000 : 32000;
}
mt32emu_context mt32emu_create_context(mt32emu_report_handler_i handler, void* instance) {
    auto* c = new mt32emu_data;
    c->Id = ++Contexts;
    if (c->Id < 256) ContextsById[c->Id] = c;
    c->Handler = handler;
    c->Instance = instance;
    for (std::string& name : c->PatchNames) name = "Acou Piano1";
    ResetMemory(c);
    Log("create_context ctx%d version %d", c->Id, handler.v1 ? int(handler.v1->getVersionID(handler)) : -1);
    return c;
}
void mt32emu_free_context(mt32emu_context c) {
    Log("free_context ctx%d", c->Id);
    if (c->Id < 256) ContextsById[c->Id] = nullptr;
    delete c;
}
void mt32emu_get_rom_info(mt32emu_const_context c, mt32emu_rom_info* info) {
    *info = {};
    if (!c->ControlId.empty()) info->control_rom_id = c->ControlId.c_str();
    if (!c->PcmId.empty()) info->pcm_rom_id = c->PcmId.c_str();
    if (!c->ControlDescription.empty()) info->control_rom_description = c->ControlDescription.c_str();
    if (!c->PcmDescription.empty()) info->pcm_rom_description = c->PcmDescription.c_str();
}
mt32emu_return_code mt32emu_add_rom_file(mt32emu_context c, const char* name) {
    std::ifstream file(name, std::ios::binary);
    std::string magic, kind, id;
    mt32emu_return_code rc = MT32EMU_RC_FILE_NOT_FOUND;
    if (file && (file >> magic >> kind >> id) && magic == "STANDIN-ROM" &&
        (kind == "control" || kind == "pcm")) {
        (kind == "control" ? c->ControlId : c->PcmId) = id;
        std::string description;
        std::getline(file, description);
        if (!description.empty() && description[0] == ' ') description.erase(0, 1);
        (kind == "control" ? c->ControlDescription : c->PcmDescription) = description;
        rc = kind == "control" ? MT32EMU_RC_ADDED_CONTROL_ROM : MT32EMU_RC_ADDED_PCM_ROM;
    } else if (file || std::ifstream(name)) {
        rc = MT32EMU_RC_ROM_NOT_IDENTIFIED;
    }
    Log("add_rom_file ctx%d %s %d", c->Id, name, int(rc));
    return rc;
}
void mt32emu_set_analog_output_mode(mt32emu_context c, mt32emu_analog_output_mode mode) {
    Log("set_analog_output_mode ctx%d %d", c->Id, int(mode));
}
mt32emu_return_code mt32emu_open_synth(mt32emu_const_context c) {
    Of(c)->Open = !c->ControlId.empty() && !c->PcmId.empty();
    Log("open_synth ctx%d %d", c->Id, c->Open ? 0 : -4);
    return c->Open ? MT32EMU_RC_OK : MT32EMU_RC_MISSING_ROMS;
}
void mt32emu_close_synth(mt32emu_const_context c) {
    Of(c)->Open = false;
    Log("close_synth ctx%d", c->Id);
}
mt32emu_boolean mt32emu_is_open(mt32emu_const_context c) {
    return c->Open ? MT32EMU_BOOL_TRUE : MT32EMU_BOOL_FALSE;
}
mt32emu_bit32u mt32emu_get_actual_stereo_output_samplerate(mt32emu_const_context) {
    return 32000;
}
void mt32emu_parse_stream(mt32emu_const_context c, const mt32emu_bit8u* bytes, mt32emu_bit32u length) {
    Log("parse_stream ctx%d %u %s", c->Id, length, Hex(bytes, length).c_str());
    Enqueue(c, c->Rendered, 0, bytes, length);
}
void mt32emu_parse_stream_at(mt32emu_const_context c, const mt32emu_bit8u* bytes, mt32emu_bit32u length,
                             mt32emu_bit32u at) {
    Log("parse_stream_at ctx%d %u %u %s", c->Id, at, length, Hex(bytes, length).c_str());
    Enqueue(c, at, 0, bytes, length);
}
mt32emu_bit32u mt32emu_get_internal_rendered_sample_count(mt32emu_const_context c) {
    return c->Rendered;
}
void mt32emu_play_short_message(mt32emu_const_context c, mt32emu_bit32u message) {
    Log("play_short_message ctx%d %06X", c->Id, message);
    Enqueue(c, c->Rendered, message);
}
void mt32emu_play_short_message_at(mt32emu_const_context c, mt32emu_bit32u message, mt32emu_bit32u at) {
    Log("play_short_message_at ctx%d %06X %u", c->Id, message, at);
    Enqueue(c, at, message);
}
mt32emu_return_code mt32emu_play_msg(mt32emu_const_context c, mt32emu_bit32u message) {
    Log("play_msg ctx%d %06X", c->Id, message);
    return Enqueue(c, c->Rendered, message);
}
mt32emu_return_code mt32emu_play_sysex(mt32emu_const_context c, const mt32emu_bit8u* bytes,
                                       mt32emu_bit32u length) {
    Log("play_sysex ctx%d %s", c->Id, Hex(bytes, length).c_str());
    return Enqueue(c, c->Rendered, 0, bytes, length);
}
mt32emu_return_code mt32emu_play_msg_at(mt32emu_const_context c, mt32emu_bit32u message, mt32emu_bit32u at) {
    Log("play_msg_at ctx%d %06X %u", c->Id, message, at);
    return Enqueue(c, at, message);
}
#ifndef STANDIN_NO_PLAY_SYSEX_AT
mt32emu_return_code mt32emu_play_sysex_at(mt32emu_const_context c, const mt32emu_bit8u* bytes,
                                          mt32emu_bit32u length, mt32emu_bit32u at) {
    Log("play_sysex_at ctx%d %u %s", c->Id, at, Hex(bytes, length).c_str());
    return Enqueue(c, at, 0, bytes, length);
}
#endif
void mt32emu_write_sysex(mt32emu_const_context c, mt32emu_bit8u channel, const mt32emu_bit8u* bytes,
                         mt32emu_bit32u length) {
    Log("write_sysex ctx%d %u %s", c->Id, unsigned(channel), Hex(bytes, length).c_str());
    // The address is three 7-bit bytes; the data lands in the emulator's memory there.
    if (length >= 3) WriteMemory(Of(c), bytes, bytes + 3, length - 3);
}
void mt32emu_set_reverb_overridden(mt32emu_const_context c, mt32emu_boolean on) {
    Of(c)->ReverbOverridden = on == MT32EMU_BOOL_TRUE;
    Log("set_reverb_overridden ctx%d %d", c->Id, int(on));
}
mt32emu_boolean mt32emu_is_reverb_overridden(mt32emu_const_context c) {
    return c->ReverbOverridden ? MT32EMU_BOOL_TRUE : MT32EMU_BOOL_FALSE;
}
void mt32emu_set_dac_input_mode(mt32emu_const_context c, mt32emu_dac_input_mode mode) {
    Log("set_dac_input_mode ctx%d %d", c->Id, int(mode));
}
mt32emu_dac_input_mode mt32emu_get_dac_input_mode(mt32emu_const_context) {
    return MT32EMU_DAC_NICE;
}
void mt32emu_set_midi_delay_mode(mt32emu_const_context c, mt32emu_midi_delay_mode mode) {
    Log("set_midi_delay_mode ctx%d %d", c->Id, int(mode));
}
mt32emu_midi_delay_mode mt32emu_get_midi_delay_mode(mt32emu_const_context) {
    return MT32EMU_MDM_IMMEDIATE;
}
void mt32emu_set_output_gain(mt32emu_const_context c, float gain) {
    Log("set_output_gain ctx%d %g", c->Id, double(gain));
}
float mt32emu_get_output_gain(mt32emu_const_context) {
    return 1.0f;
}
void mt32emu_set_reverb_output_gain(mt32emu_const_context c, float gain) {
    Log("set_reverb_output_gain ctx%d %g", c->Id, double(gain));
}
float mt32emu_get_reverb_output_gain(mt32emu_const_context) {
    return 1.0f;
}
void mt32emu_set_reversed_stereo_enabled(mt32emu_const_context c, mt32emu_boolean on) {
    Log("set_reversed_stereo_enabled ctx%d %d", c->Id, int(on));
}
mt32emu_boolean mt32emu_is_reversed_stereo_enabled(mt32emu_const_context) {
    return MT32EMU_BOOL_FALSE;
}
#ifndef STANDIN_NO_RENDER_FLOAT
void mt32emu_render_float(mt32emu_const_context c, float* stereo, mt32emu_bit32u frames) {
    Of(c)->RenderWord = _mm_getcsr();
    if (c->Id < 256) RenderWords[c->Id] = c->RenderWord.load();
    {
        std::unique_lock lock(HoldLock);
        if (c->Held) {
            ++RendersWaiting;
            HoldChanged.notify_all();
            HoldChanged.wait(lock, [c] { return !c->Held; });
            --RendersWaiting;
        }
    }
    const mt32emu_bit32u end = c->Rendered + frames;
    PlayQueued(Of(c), &end);
    for (mt32emu_bit32u i = 0; i < frames; ++i) {
        stereo[2 * i] = c->Left;
        stereo[2 * i + 1] = c->Right;
    }
    if (Of(c)->ReconfigOnRender.exchange(false) && c->Handler.v1 != nullptr &&
        c->Handler.v1->onDeviceReconfig)
        c->Handler.v1->onDeviceReconfig(c->Instance);
    // Each held note on a channel of the context's parts: a square wave at the note's pitch.
    const mt32emu_bit8u* channels = c->Memory.data() + 0x4000D;
    std::lock_guard lock(NotesLock);
    for (const auto& [channel, key] : c->Notes) {
        if (std::find(channels, channels + 9, channel) == channels + 9) continue;
        const double period = 32000.0 / (440.0 * std::pow(2.0, (key - 69) / 12.0));
        for (mt32emu_bit32u i = 0; i < frames; ++i) {
            const float v = std::fmod(double(c->Rendered + i), period) < period / 2 ? 0.05f : -0.05f;
            stereo[2 * i] += v;
            stereo[2 * i + 1] += v;
        }
    }
    Of(c)->Rendered += frames;
}
#endif
void mt32emu_set_partial_count(mt32emu_context c, mt32emu_bit32u count) {
    c->PartialCount = count;
    Log("set_partial_count ctx%d %u", c->Id, count);
}
mt32emu_bit32u mt32emu_get_partial_count(mt32emu_const_context c) {
    return c->PartialCount;
}
mt32emu_bit32u mt32emu_get_part_states(mt32emu_const_context c) {
    return c->PartStates;
}
void mt32emu_get_partial_states(mt32emu_const_context c, mt32emu_bit8u* states) {
    std::memcpy(states, c->PartialStates, (c->PartialCount + 3) / 4);
}
// A closed context, as the library's, has no patches and no memory to read.
const char* mt32emu_get_patch_name(mt32emu_const_context c, mt32emu_bit8u part) {
    return c->Open && part < 9 ? c->PatchNames[part].c_str() : nullptr;
}
void mt32emu_read_memory(mt32emu_const_context c, mt32emu_bit32u address, mt32emu_bit32u length,
                         mt32emu_bit8u* data) {
    if (!c->Open) return;
    for (mt32emu_bit32u i = 0; i < length; ++i)
        data[i] = size_t(address) + i < c->Memory.size() ? c->Memory[size_t(address) + i] : 0;
}
mt32emu_analog_output_mode mt32emu_get_best_analog_output_mode(double rate) {
    Log("get_best_analog_output_mode %g", rate);
    return rate > 48000 ? MT32EMU_AOM_OVERSAMPLED : rate > 32000 ? MT32EMU_AOM_ACCURATE : MT32EMU_AOM_COARSE;
}
void mt32emu_set_stereo_output_samplerate(mt32emu_context c, double rate) {
    Log("set_stereo_output_samplerate ctx%d %g", c->Id, rate);
}
void mt32emu_select_renderer_type(mt32emu_context c, mt32emu_renderer_type type) {
    c->Renderer = type;
    Log("select_renderer_type ctx%d %d", c->Id, int(type));
}
mt32emu_renderer_type mt32emu_get_selected_renderer_type(mt32emu_context c) {
    return c->Renderer;
}
void mt32emu_set_nice_amp_ramp_enabled(mt32emu_const_context c, mt32emu_boolean on) {
    Log("set_nice_amp_ramp_enabled ctx%d %d", c->Id, int(on));
}
void mt32emu_set_nice_partial_mixing_enabled(mt32emu_const_context c, mt32emu_boolean on) {
    Log("set_nice_partial_mixing_enabled ctx%d %d", c->Id, int(on));
}
void mt32emu_set_nice_panning_enabled(mt32emu_const_context c, mt32emu_boolean on) {
    Log("set_nice_panning_enabled ctx%d %d", c->Id, int(on));
}
void mt32emu_flush_midi_queue(mt32emu_const_context c) {
    Log("flush_midi_queue ctx%d", c->Id);
    PlayQueued(Of(c), nullptr);
}
mt32emu_boolean mt32emu_get_display_state(mt32emu_const_context c, char* buffer, mt32emu_boolean) {
    std::snprintf(buffer, 21, "%-20s", c->Display.c_str());
    return c->Light ? MT32EMU_BOOL_TRUE : MT32EMU_BOOL_FALSE;
}
void mt32emu_set_main_display_mode(mt32emu_const_context c) {
    Log("set_main_display_mode ctx%d", c->Id);
}

} // extern "C"
