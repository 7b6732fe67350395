// libbassmidi.so as the program sees it: the MIDI stream's events, fonts and records, and its 19
// entry points as one table (BASSMIDI_FUNCTIONS).
#pragma once

#include "platform/bass/include/bass.h"

using HSOUNDFONT = DWORD;

// Events of BASS_MIDI_StreamEvent and of the filter (numbers fixed by the program; ours from 1000).
inline constexpr DWORD MIDI_EVENT_NOTE = 1;
inline constexpr DWORD MIDI_EVENT_PROGRAM = 2;
inline constexpr DWORD MIDI_EVENT_CHANPRES = 3;
inline constexpr DWORD MIDI_EVENT_DRUMS = 6;
inline constexpr DWORD MIDI_EVENT_BANK = 10;
inline constexpr DWORD MIDI_EVENT_SYSTEM = 61;
inline constexpr DWORD MIDI_EVENT_BANK_LSB = 70;
inline constexpr DWORD MIDI_EVENT_VIBRATO_RATE = 80;
inline constexpr DWORD MIDI_EVENT_VIBRATO_DEPTH = 81;
inline constexpr DWORD MIDI_EVENT_VIBRATO_DELAY = 1000;
inline constexpr DWORD MIDI_EVENT_CONTROL = 1001; // parameter: controller + 256 * value
inline constexpr DWORD MIDI_EVENT_PITCH = 1002;   // 0 to 16383
inline constexpr DWORD MIDI_EVENT_KEYPRES = 1003; // key + 256 * pressure
inline constexpr DWORD MIDI_EVENT_DATAENTRY =
    1004; // data entry under an (N)RPN the layer does not read itself

// System modes (parameter of MIDI_EVENT_SYSTEM).
inline constexpr DWORD MIDI_SYSTEM_DEFAULT = 0;
inline constexpr DWORD MIDI_SYSTEM_GM1 = 1;
inline constexpr DWORD MIDI_SYSTEM_GM2 = 2;
inline constexpr DWORD MIDI_SYSTEM_GS = 3;
inline constexpr DWORD MIDI_SYSTEM_XG = 4;

// Modes of BASS_MIDI_StreamEvents.
inline constexpr DWORD BASS_MIDI_EVENTS_RAW = 0x10000;
inline constexpr DWORD BASS_MIDI_EVENTS_FILTER = 0x40000000;
inline constexpr DWORD BASS_MIDI_EVENTS_FLUSH = 0x80000000;

// Font flags of BASS_MIDI_FontInit.
inline constexpr DWORD BASS_MIDI_FONT_MEM = 0x10000;
inline constexpr DWORD BASS_MIDI_FONT_MMAP = 0x20000;
inline constexpr DWORD BASS_MIDI_FONT_XGDRUMS = 0x40000;
inline constexpr DWORD BASS_MIDI_FONT_NOFX = 0x80000;

// Count flag of BASS_MIDI_StreamSetFonts: the array holds BASS_MIDI_FONTEX records.
inline constexpr DWORD BASS_MIDI_FONT_EX = 0x1000000;

// Effect channels of BASS_MIDI_StreamGetChannel.
inline constexpr int BASS_MIDI_CHAN_CHORUS = -1;
inline constexpr int BASS_MIDI_CHAN_REVERB = -2;
inline constexpr int BASS_MIDI_CHAN_USERFX = -3;

// Sample types of BASS_MIDI_FONTINFO.
inline constexpr DWORD BASS_MIDI_SAMPLE_PCM = 0;
inline constexpr DWORD BASS_MIDI_SAMPLE_OGG = 0x10002;

struct BASS_MIDI_FONT {
    HSOUNDFONT font;
    int preset;
    int bank;
};

struct BASS_MIDI_FONTEX {
    HSOUNDFONT font;
    int spreset;
    int sbank;
    int dpreset;
    int dbank;
    int dbanklsb;
};

struct BASS_MIDI_FONTINFO {
    const char* name;
    const char* copyright;
    const char* comment;
    DWORD presets;
    DWORD samsize;
    int32_t samload;
    DWORD samtype;
};

struct BASS_MIDI_EVENT {
    DWORD event;
    DWORD param;
    DWORD chan;
    DWORD tick;
    DWORD pos;
};

// The event filter: FALSE drops the event; it may change event->param.
using MIDIFILTERPROC = BOOL(HSTREAM handle, int track, BASS_MIDI_EVENT* event, BOOL seeking, void* user);

#define BASSMIDI_FUNCTIONS(X)                                                                                \
    X(HSTREAM, BASS_MIDI_StreamCreate, (DWORD channels, DWORD flags, DWORD freq))                            \
    X(BOOL, BASS_MIDI_StreamSetFonts, (HSTREAM handle, const void* fonts, DWORD count))                      \
    X(BOOL, BASS_MIDI_StreamGetPreset, (HSTREAM handle, DWORD chan, BASS_MIDI_FONT * font))                  \
    X(BOOL, BASS_MIDI_StreamSetFilter, (HSTREAM handle, BOOL seeking, MIDIFILTERPROC * proc, void* user))    \
    X(BOOL, BASS_MIDI_StreamEvent, (HSTREAM handle, DWORD chan, DWORD event, DWORD param))                   \
    X(DWORD, BASS_MIDI_StreamEvents, (HSTREAM handle, DWORD mode, const void* events, DWORD length))         \
    X(HSTREAM, BASS_MIDI_StreamGetChannel, (HSTREAM handle, DWORD chan))                                     \
    X(HSOUNDFONT, BASS_MIDI_FontInit, (const void* file, DWORD flags))                                       \
    X(BOOL, BASS_MIDI_FontFree, (HSOUNDFONT handle))                                                         \
    X(BOOL, BASS_MIDI_FontGetInfo, (HSOUNDFONT handle, BASS_MIDI_FONTINFO * info))                           \
    X(const char*, BASS_MIDI_FontGetPreset, (HSOUNDFONT handle, int preset, int bank))                       \
    X(BOOL, BASS_MIDI_FontGetPresets, (HSOUNDFONT handle, DWORD * presets))                                  \
    X(BOOL, BASS_MIDI_FontLoad, (HSOUNDFONT handle, int preset, int bank))                                   \
    X(BOOL, BASS_MIDI_FontUnload, (HSOUNDFONT handle, int preset, int bank))                                 \
    X(BOOL, BASS_MIDI_FontPack, (HSOUNDFONT handle, const void* outfile, const void* encoder, DWORD flags))  \
    X(BOOL, BASS_MIDI_FontUnpack, (HSOUNDFONT handle, const void* outfile, DWORD flags))                     \
    X(BOOL, BASS_MIDI_FontCompact, (HSOUNDFONT handle))                                                      \
    X(BOOL, BASS_MIDI_FontSetVolume, (HSOUNDFONT handle, float volume))                                      \
    X(float, BASS_MIDI_FontGetVolume, (HSOUNDFONT handle))
