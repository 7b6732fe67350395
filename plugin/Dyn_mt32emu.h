// The mt32emu emulator library, bound at run time by name: its C types, one function variable per
// entry point (named as the library names it), and the loading that the plug-in instances share.
// "libmt32emu.so.2" is looked for beside the plug-in's file as loaded, then beside what it resolves
// to, then by soname; all required names or nothing. A failure is printed once per instance and
// kept for the editor, never a box inside the host's call.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

extern "C" {

typedef unsigned int mt32emu_bit32u;
typedef signed int mt32emu_bit32s;
typedef signed short mt32emu_bit16s;
typedef unsigned char mt32emu_bit8u;

typedef enum { MT32EMU_BOOL_FALSE = 0, MT32EMU_BOOL_TRUE = 1 } mt32emu_boolean;

typedef enum {
    MT32EMU_RC_OK = 0,
    MT32EMU_RC_ADDED_CONTROL_ROM = 1,
    MT32EMU_RC_ADDED_PCM_ROM = 2,
    MT32EMU_RC_ADDED_PARTIAL_CONTROL_ROM = 3,
    MT32EMU_RC_ADDED_PARTIAL_PCM_ROM = 4,
    MT32EMU_RC_ROM_NOT_IDENTIFIED = -1,
    MT32EMU_RC_FILE_NOT_FOUND = -2,
    MT32EMU_RC_FILE_NOT_LOADED = -3,
    MT32EMU_RC_MISSING_ROMS = -4,
    MT32EMU_RC_NOT_OPENED = -5,
    MT32EMU_RC_QUEUE_FULL = -6,
    MT32EMU_RC_ROMS_NOT_PAIRABLE = -7,
    MT32EMU_RC_MACHINE_NOT_IDENTIFIED = -8,
    MT32EMU_RC_FAILED = -100
} mt32emu_return_code;

typedef enum {
    MT32EMU_AOM_DIGITAL_ONLY = 0,
    MT32EMU_AOM_COARSE = 1,
    MT32EMU_AOM_ACCURATE = 2,
    MT32EMU_AOM_OVERSAMPLED = 3
} mt32emu_analog_output_mode;

typedef enum {
    MT32EMU_DAC_NICE = 0,
    MT32EMU_DAC_PURE = 1,
    MT32EMU_DAC_GENERATION1 = 2,
    MT32EMU_DAC_GENERATION2 = 3
} mt32emu_dac_input_mode;

typedef enum {
    MT32EMU_MDM_IMMEDIATE = 0,
    MT32EMU_MDM_DELAY_SHORT_MESSAGES_ONLY = 1,
    MT32EMU_MDM_DELAY_ALL = 2
} mt32emu_midi_delay_mode;

typedef enum { MT32EMU_RT_BIT16S = 0, MT32EMU_RT_FLOAT = 1 } mt32emu_renderer_type;

typedef enum {
    MT32EMU_REPORT_HANDLER_VERSION_0 = 0,
    MT32EMU_REPORT_HANDLER_VERSION_1 = 1,
    MT32EMU_REPORT_HANDLER_VERSION_2 = 2
} mt32emu_report_handler_version;

struct mt32emu_data;
typedef struct mt32emu_data* mt32emu_context;
typedef const struct mt32emu_data* mt32emu_const_context;

typedef struct {
    const char* control_rom_id;
    const char* control_rom_description;
    const char* control_rom_sha1_digest;
    const char* pcm_rom_id;
    const char* pcm_rom_description;
    const char* pcm_rom_sha1_digest;
} mt32emu_rom_info;

struct mt32emu_report_handler_i_v1;
// Passed by value: one pointer to the callback table.
typedef union {
    const struct mt32emu_report_handler_i_v1* v1;
} mt32emu_report_handler_i;

// Version 1 of the callback table; the library reads no entry past the last one here.
struct mt32emu_report_handler_i_v1 {
    mt32emu_report_handler_version (*getVersionID)(mt32emu_report_handler_i i);
    void (*printDebug)(void* instance_data, const char* fmt, va_list list);
    void (*onErrorControlROM)(void* instance_data);
    void (*onErrorPCMROM)(void* instance_data);
    void (*showLCDMessage)(void* instance_data, const char* message);
    void (*onMIDIMessagePlayed)(void* instance_data);
    mt32emu_boolean (*onMIDIQueueOverflow)(void* instance_data);
    void (*onMIDISystemRealtime)(void* instance_data, mt32emu_bit8u system_realtime);
    void (*onDeviceReset)(void* instance_data);
    void (*onDeviceReconfig)(void* instance_data);
    void (*onNewReverbMode)(void* instance_data, mt32emu_bit8u mode);
    void (*onNewReverbTime)(void* instance_data, mt32emu_bit8u time);
    void (*onNewReverbLevel)(void* instance_data, mt32emu_bit8u level);
    void (*onPolyStateChanged)(void* instance_data, mt32emu_bit8u part_num);
    void (*onProgramChanged)(void* instance_data, mt32emu_bit8u part_num, const char* sound_group_name,
                             const char* patch_name);
    void (*onLCDStateUpdated)(void* instance_data);
    void (*onMidiMessageLEDStateUpdated)(void* instance_data, mt32emu_boolean led_state);
};
static_assert(sizeof(mt32emu_report_handler_i_v1) == 136 && sizeof(mt32emu_rom_info) == 48);

} // extern "C"

// The stand-in library of the tests defines the functions themselves and takes only the types.
#ifndef MT32EMU_TYPES_ONLY

// Every entry point in binding order: X(name, result, arguments).
#define MT32EMU_FUNCTIONS(X)                                                                                 \
    X(mt32emu_get_library_version_string, const char*, ())                                                   \
    X(mt32emu_get_stereo_output_samplerate, mt32emu_bit32u, (mt32emu_analog_output_mode))                    \
    X(mt32emu_create_context, mt32emu_context, (mt32emu_report_handler_i, void*))                            \
    X(mt32emu_free_context, void, (mt32emu_context))                                                         \
    X(mt32emu_get_rom_info, void, (mt32emu_const_context, mt32emu_rom_info*))                                \
    X(mt32emu_add_rom_file, mt32emu_return_code, (mt32emu_context, const char*))                             \
    X(mt32emu_set_analog_output_mode, void, (mt32emu_context, mt32emu_analog_output_mode))                   \
    X(mt32emu_open_synth, mt32emu_return_code, (mt32emu_const_context))                                      \
    X(mt32emu_close_synth, void, (mt32emu_const_context))                                                    \
    X(mt32emu_is_open, mt32emu_boolean, (mt32emu_const_context))                                             \
    X(mt32emu_get_actual_stereo_output_samplerate, mt32emu_bit32u, (mt32emu_const_context))                  \
    X(mt32emu_parse_stream, void, (mt32emu_const_context, const mt32emu_bit8u*, mt32emu_bit32u))             \
    X(mt32emu_parse_stream_at, void,                                                                         \
      (mt32emu_const_context, const mt32emu_bit8u*, mt32emu_bit32u, mt32emu_bit32u))                         \
    X(mt32emu_get_internal_rendered_sample_count, mt32emu_bit32u, (mt32emu_const_context))                   \
    X(mt32emu_play_short_message, void, (mt32emu_const_context, mt32emu_bit32u))                             \
    X(mt32emu_play_short_message_at, void, (mt32emu_const_context, mt32emu_bit32u, mt32emu_bit32u))          \
    X(mt32emu_play_msg, mt32emu_return_code, (mt32emu_const_context, mt32emu_bit32u))                        \
    X(mt32emu_play_sysex, mt32emu_return_code,                                                               \
      (mt32emu_const_context, const mt32emu_bit8u*, mt32emu_bit32u))                                         \
    X(mt32emu_play_msg_at, mt32emu_return_code, (mt32emu_const_context, mt32emu_bit32u, mt32emu_bit32u))     \
    X(mt32emu_play_sysex_at, mt32emu_return_code,                                                            \
      (mt32emu_const_context, const mt32emu_bit8u*, mt32emu_bit32u, mt32emu_bit32u))                         \
    X(mt32emu_write_sysex, void,                                                                             \
      (mt32emu_const_context, mt32emu_bit8u, const mt32emu_bit8u*, mt32emu_bit32u))                          \
    X(mt32emu_set_reverb_overridden, void, (mt32emu_const_context, mt32emu_boolean))                         \
    X(mt32emu_is_reverb_overridden, mt32emu_boolean, (mt32emu_const_context))                                \
    X(mt32emu_set_dac_input_mode, void, (mt32emu_const_context, mt32emu_dac_input_mode))                     \
    X(mt32emu_get_dac_input_mode, mt32emu_dac_input_mode, (mt32emu_const_context))                           \
    X(mt32emu_set_midi_delay_mode, void, (mt32emu_const_context, mt32emu_midi_delay_mode))                   \
    X(mt32emu_get_midi_delay_mode, mt32emu_midi_delay_mode, (mt32emu_const_context))                         \
    X(mt32emu_set_output_gain, void, (mt32emu_const_context, float))                                         \
    X(mt32emu_get_output_gain, float, (mt32emu_const_context))                                               \
    X(mt32emu_set_reverb_output_gain, void, (mt32emu_const_context, float))                                  \
    X(mt32emu_get_reverb_output_gain, float, (mt32emu_const_context))                                        \
    X(mt32emu_set_reversed_stereo_enabled, void, (mt32emu_const_context, mt32emu_boolean))                   \
    X(mt32emu_is_reversed_stereo_enabled, mt32emu_boolean, (mt32emu_const_context))                          \
    X(mt32emu_render_float, void, (mt32emu_const_context, float*, mt32emu_bit32u))                           \
    X(mt32emu_set_partial_count, void, (mt32emu_context, mt32emu_bit32u))                                    \
    X(mt32emu_get_partial_count, mt32emu_bit32u, (mt32emu_const_context))                                    \
    X(mt32emu_get_part_states, mt32emu_bit32u, (mt32emu_const_context))                                      \
    X(mt32emu_get_partial_states, void, (mt32emu_const_context, mt32emu_bit8u*))                             \
    X(mt32emu_get_patch_name, const char*, (mt32emu_const_context, mt32emu_bit8u))                           \
    X(mt32emu_read_memory, void, (mt32emu_const_context, mt32emu_bit32u, mt32emu_bit32u, mt32emu_bit8u*))    \
    X(mt32emu_get_best_analog_output_mode, mt32emu_analog_output_mode, (double))                             \
    X(mt32emu_set_stereo_output_samplerate, void, (mt32emu_context, double))                                 \
    X(mt32emu_select_renderer_type, void, (mt32emu_context, mt32emu_renderer_type))                          \
    X(mt32emu_get_selected_renderer_type, mt32emu_renderer_type, (mt32emu_context))                          \
    X(mt32emu_set_nice_amp_ramp_enabled, void, (mt32emu_const_context, mt32emu_boolean))                     \
    X(mt32emu_set_nice_partial_mixing_enabled, void, (mt32emu_const_context, mt32emu_boolean))               \
    X(mt32emu_set_nice_panning_enabled, void, (mt32emu_const_context, mt32emu_boolean))                      \
    X(mt32emu_flush_midi_queue, void, (mt32emu_const_context))                                               \
    X(mt32emu_get_display_state, mt32emu_boolean, (mt32emu_const_context, char*, mt32emu_boolean))           \
    X(mt32emu_set_main_display_mode, void, (mt32emu_const_context))

#define MT32EMU_DECLARE_VARIABLE(name, result, args) extern result(*name) args;
MT32EMU_FUNCTIONS(MT32EMU_DECLARE_VARIABLE)
#undef MT32EMU_DECLARE_VARIABLE

// The library's file: its soname, the shared-library form of the system's "mt32emu4v.dll".
inline constexpr const char* Mt32emuLibraryName = "libmt32emu.so.2";
// The one entry point a library may lack: nothing calls it.
inline constexpr const char* Mt32emuOptionalFunction = "mt32emu_play_sysex_at";
inline constexpr const char* Mt32emuMissingText =
    "No proper version of libmt32emu.so.2 can be found so this plugin cannot work!";

// Serialises loading, counting and unloading the library among the instances of the process.
extern std::mutex LibraryLoadLock;
// Live instances that hold the library; read without the lock by the audio-thread routines.
extern std::atomic<int32_t> InstanceCount;

// Loads the library of path and binds every entry point; true when it is (or already was) loaded
// and has every required one. A refused library is unloaded again. Under LibraryLoadLock.
bool LoadMt32emuLibrary(const std::string& path);
// Unloads the library and clears every function variable. Under LibraryLoadLock.
void UnloadMt32emuLibrary();
bool Mt32emuLibraryLoaded();
// The plug-in module's own file, resolved (the program's when the code is linked into it).
std::string PluginModulePath();
// The library beside the resolved module file.
std::string Mt32emuLibraryPath();
// Where the library is looked for, in order: beside the module as the host loaded it (a link in
// the host's folder), beside the file that leads to, then by soname through the system's search.
std::vector<std::string> Mt32emuLibraryCandidates();

#endif // MT32EMU_TYPES_ONLY
