// A stand-in for the mt32emu library, built as libmt32emu.so.2 for the plug-in's tests: every
// entry point of the library's C interface, a log of the calls with their arguments, and fake ROM
// files told by their first line ("STANDIN-ROM control <id>" or "STANDIN-ROM pcm <id>"). It makes
// no sound. Variants leave out one entry point (STANDIN_NO_PLAY_SYSEX_AT, STANDIN_NO_RENDER_FLOAT).
#define MT32EMU_TYPES_ONLY
#include "plugin/Dyn_mt32emu.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

struct mt32emu_data {
    int Id = 0;
    bool Open = false;
    std::string ControlId, PcmId; // empty: not loaded
    bool ReverbOverridden = false;
    mt32emu_bit32u PartialCount = 32;
    mt32emu_renderer_type Renderer = MT32EMU_RT_BIT16S;
    mt32emu_bit32u Rendered = 0;
    std::vector<mt32emu_bit8u> Memory = std::vector<mt32emu_bit8u>(1 << 19);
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

const char* mt32emu_get_library_version_string() {
    return "2.8.0";
}
mt32emu_bit32u mt32emu_get_stereo_output_samplerate(mt32emu_analog_output_mode mode) {
    return mode == MT32EMU_AOM_ACCURATE ? 48000 : mode == MT32EMU_AOM_OVERSAMPLED ? 96000 : 32000;
}
mt32emu_context mt32emu_create_context(mt32emu_report_handler_i handler, void*) {
    auto* c = new mt32emu_data;
    c->Id = ++Contexts;
    // The MT-32's own partial reserve and part channels (system area 10 00 04).
    const mt32emu_bit8u reserve[18] = {3, 10, 6, 4, 3, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::memcpy(c->Memory.data() + 0x40004, reserve, sizeof reserve);
    Log("create_context ctx%d version %d", c->Id, handler.v1 ? int(handler.v1->getVersionID(handler)) : -1);
    return c;
}
void mt32emu_free_context(mt32emu_context c) {
    Log("free_context ctx%d", c->Id);
    delete c;
}
void mt32emu_get_rom_info(mt32emu_const_context c, mt32emu_rom_info* info) {
    *info = {};
    if (!c->ControlId.empty()) info->control_rom_id = c->ControlId.c_str();
    if (!c->PcmId.empty()) info->pcm_rom_id = c->PcmId.c_str();
}
mt32emu_return_code mt32emu_add_rom_file(mt32emu_context c, const char* name) {
    std::ifstream file(name, std::ios::binary);
    std::string magic, kind, id;
    mt32emu_return_code rc = MT32EMU_RC_FILE_NOT_FOUND;
    if (file && (file >> magic >> kind >> id) && magic == "STANDIN-ROM" &&
        (kind == "control" || kind == "pcm")) {
        (kind == "control" ? c->ControlId : c->PcmId) = id;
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
}
void mt32emu_parse_stream_at(mt32emu_const_context c, const mt32emu_bit8u* bytes, mt32emu_bit32u length,
                             mt32emu_bit32u at) {
    Log("parse_stream_at ctx%d %u %u %s", c->Id, at, length, Hex(bytes, length).c_str());
}
mt32emu_bit32u mt32emu_get_internal_rendered_sample_count(mt32emu_const_context c) {
    return c->Rendered;
}
void mt32emu_play_short_message(mt32emu_const_context c, mt32emu_bit32u message) {
    Log("play_short_message ctx%d %06X", c->Id, message);
}
void mt32emu_play_short_message_at(mt32emu_const_context c, mt32emu_bit32u message, mt32emu_bit32u at) {
    Log("play_short_message_at ctx%d %06X %u", c->Id, message, at);
}
mt32emu_return_code mt32emu_play_msg(mt32emu_const_context c, mt32emu_bit32u message) {
    Log("play_msg ctx%d %06X", c->Id, message);
    return MT32EMU_RC_OK;
}
mt32emu_return_code mt32emu_play_sysex(mt32emu_const_context c, const mt32emu_bit8u* bytes,
                                       mt32emu_bit32u length) {
    Log("play_sysex ctx%d %s", c->Id, Hex(bytes, length).c_str());
    return MT32EMU_RC_OK;
}
mt32emu_return_code mt32emu_play_msg_at(mt32emu_const_context c, mt32emu_bit32u message, mt32emu_bit32u at) {
    Log("play_msg_at ctx%d %06X %u", c->Id, message, at);
    return MT32EMU_RC_OK;
}
#ifndef STANDIN_NO_PLAY_SYSEX_AT
mt32emu_return_code mt32emu_play_sysex_at(mt32emu_const_context c, const mt32emu_bit8u* bytes,
                                          mt32emu_bit32u length, mt32emu_bit32u at) {
    Log("play_sysex_at ctx%d %u %s", c->Id, at, Hex(bytes, length).c_str());
    return MT32EMU_RC_OK;
}
#endif
void mt32emu_write_sysex(mt32emu_const_context c, mt32emu_bit8u channel, const mt32emu_bit8u* bytes,
                         mt32emu_bit32u length) {
    Log("write_sysex ctx%d %u %s", c->Id, unsigned(channel), Hex(bytes, length).c_str());
    // The address is three 7-bit bytes; the data lands in the emulator's memory there.
    if (length < 3) return;
    const size_t address = size_t(bytes[0]) << 14 | size_t(bytes[1]) << 7 | bytes[2];
    for (mt32emu_bit32u i = 3; i < length && address + i - 3 < c->Memory.size(); ++i)
        Of(c)->Memory[address + i - 3] = bytes[i];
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
    std::memset(stereo, 0, size_t(frames) * 2 * sizeof(float));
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
mt32emu_bit32u mt32emu_get_part_states(mt32emu_const_context) {
    return 0;
}
void mt32emu_get_partial_states(mt32emu_const_context c, mt32emu_bit8u* states) {
    std::memset(states, 0, (c->PartialCount + 3) / 4);
}
const char* mt32emu_get_patch_name(mt32emu_const_context, mt32emu_bit8u) {
    return "Acou Piano1";
}
void mt32emu_read_memory(mt32emu_const_context c, mt32emu_bit32u address, mt32emu_bit32u length,
                         mt32emu_bit8u* data) {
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
}
mt32emu_boolean mt32emu_get_display_state(mt32emu_const_context, char* buffer, mt32emu_boolean) {
    std::snprintf(buffer, 21, "%-20s", "1 2 3 4 5 R |vol:100");
    return MT32EMU_BOOL_FALSE;
}
void mt32emu_set_main_display_mode(mt32emu_const_context c) {
    Log("set_main_display_mode ctx%d", c->Id);
}

} // extern "C"
