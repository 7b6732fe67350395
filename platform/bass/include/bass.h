// libbass.so as the program and the other sound libraries see it: types, constants, records,
// callbacks, and the 36 entry points as one table (BASS_FUNCTIONS), so that the library declares
// functions and the binder declares variables of the same names from one list.
#pragma once

#include <cstdint>

using DWORD = uint32_t;
using QWORD = uint64_t;
using BOOL = int32_t;
using HSTREAM = DWORD;
using HDSP = DWORD;
using HFX = DWORD;
using HPLUGIN = DWORD;

#ifndef TRUE
// Each of the two macros is guarded by itself, so a header included earlier may bring its own TRUE
// or FALSE without a redefinition clash.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Error codes of BASS_ErrorGetCode (our numbering; the program only shows the number).
inline constexpr int BASS_OK = 0;
// BASS_ERROR_MEM is what the VST library's entry points report when std::bad_alloc reaches their
// exception guard; other exceptions become BASS_ERROR_UNKNOWN.
inline constexpr int BASS_ERROR_MEM = 1;
inline constexpr int BASS_ERROR_FILEOPEN = 2;
inline constexpr int BASS_ERROR_FORMAT = 3;
// Set when PortAudio cannot be brought up, or when its stream cannot be opened or started; the
// caller then gets a null device or false.
inline constexpr int BASS_ERROR_DEVICE = 4;
// For the VST calls this covers a handle that was never issued, one already freed, and one of the
// wrong kind, such as an effect's handle given to BASS_VST_ChannelFree.
inline constexpr int BASS_ERROR_HANDLE = 5;
inline constexpr int BASS_ERROR_INIT = 6;
inline constexpr int BASS_ERROR_ALREADY = 7;
inline constexpr int BASS_ERROR_ILLPARAM = 8;
inline constexpr int BASS_ERROR_DEVICENUM = 9;
inline constexpr int BASS_ERROR_NOTAVAIL = 10;
// Besides unexpected exceptions, the VST library uses this code when a plug-in's event queue
// refuses an event.
inline constexpr int BASS_ERROR_UNKNOWN = 11;

// Options of BASS_SetConfig.
inline constexpr DWORD BASS_CONFIG_BUFFER = 0;
inline constexpr DWORD BASS_CONFIG_UPDATEPERIOD = 1;
inline constexpr DWORD BASS_CONFIG_TRUEPLAYPOS = 30;
inline constexpr DWORD BASS_CONFIG_DEV_DEFAULT = 36;
inline constexpr DWORD BASS_CONFIG_MIDI_VOICES = 0x10401;

// Flags of streams and channels.
inline constexpr DWORD BASS_SAMPLE_SOFTWARE = 0x10;
// Decides the sample width that DSP callbacks must assume: a stereo frame is 8 bytes with this
// flag and 4 bytes (two int16) without it, so an 8192-byte block holds 1024 or 2048 frames.
inline constexpr DWORD BASS_SAMPLE_FLOAT = 0x100;
// Flag values are unique only within the call that takes them: 0x10000 is also
// BASS_MIDI_EVENTS_RAW and BASS_MIDI_FONT_MEM in bassmidi.h. A constant meant for one call must
// not be passed to another.
inline constexpr DWORD BASS_MIDI_NOTEOFF1 = 0x10000;
inline constexpr DWORD BASS_STREAM_DECODE = 0x200000;
inline constexpr DWORD BASS_MIDI_ASYNC = 0x400000;
inline constexpr DWORD BASS_MIDI_SINCINTER = 0x800000;
// This is bit 31, which fits because DWORD is unsigned; held in a signed 32-bit integer the flag
// would turn the whole value negative.
inline constexpr DWORD BASS_UNICODE = 0x80000000;

// Attributes.
inline constexpr DWORD BASS_ATTRIB_VOL = 2;
inline constexpr DWORD BASS_ATTRIB_PAN = 3;
inline constexpr DWORD BASS_ATTRIB_BUFFER = 13;
// The attributes from here on belong to the MIDI synthesizer. The attribute callbacks of a VST
// stream refuse whatever reaches them with BASS_ERROR_NOTAVAIL.
inline constexpr DWORD BASS_ATTRIB_MIDI_CPU = 0x12001;
inline constexpr DWORD BASS_ATTRIB_SRC = 0x12006;
inline constexpr DWORD BASS_ATTRIB_MIDI_REVERB = 0x12009;
inline constexpr DWORD BASS_ATTRIB_MIDI_VOICES_ACTIVE = 0x12F01;

// BASS_ChannelGetData: a byte count, or one of these.
inline constexpr DWORD BASS_DATA_AVAILABLE = 0;
// The top bit keeps this request apart from ordinary byte counts, which stay far below 2 GiB.
inline constexpr DWORD BASS_DATA_FFT2048 = 0x80000003;
// A single bit that can be combined with a byte count: 4096 bytes becomes 0x40001000. It works as
// long as the count itself stays below 0x40000000.
inline constexpr DWORD BASS_DATA_FLOAT = 0x40000000;

// FX types of BASS_ChannelSetFX.
inline constexpr DWORD BASS_FX_DX8_PARAMEQ = 7;

// Device flags of BASS_DEVICEINFO.
inline constexpr DWORD BASS_DEVICE_ENABLED = 1;
// The device flags are separate bits and can occur together: an enabled default device that is
// also initialised has 1 + 2 + 4 = 7. Test them with a mask, not by equality.
inline constexpr DWORD BASS_DEVICE_DEFAULT = 2;
inline constexpr DWORD BASS_DEVICE_INIT = 4;

// The record carries bare pointers and no text of its own, so copying it copies the pointers and
// not the strings.
struct BASS_DEVICEINFO {
    const char* name;
    const char* driver; // PortAudio host API, "" for the no-sound device
    DWORD flags;
};

// Six 32-bit fields without padding, 24 bytes in all. The caller supplies the record and
// BASS_GetInfo gets no size with it, so adding a field means rebuilding both sides.
struct BASS_INFO {
    DWORD freq;    // the rate the device runs at
    DWORD hwfree;  // free hardware sample slots: always 0
    DWORD latency; // ms
    DWORD minbuf;  // ms
    DWORD speakers;
    DWORD initflags;
};

// BASS_VST_ChannelSetDSP relies on this record: freq becomes the sample rate the plug-in is opened
// with, and flags decides whether blocks need converting from int16.
struct BASS_CHANNELINFO {
    DWORD freq;
    DWORD chans;
    DWORD flags;
    DWORD ctype;
    // Brings the record to eight DWORDs, 32 bytes; a caller with a shorter record would have
    // memory behind it overwritten if the full record is filled.
    DWORD reserved[4];
};

// Travels through BASS_FXSetParameters and BASS_FXGetParameters as an untyped pointer without a
// length, so the compiler cannot catch a wrong record. Field order and the size of 12 bytes are
// part of the interface.
struct BASS_DX8_PARAMEQ {
    float fCenter;    // Hz
    float fBandwidth; // semitones
    float fGain;      // dB
};

// Called once per block with the block in the channel's format (int16, or float with
// BASS_SAMPLE_FLOAT), interleaved stereo, length in bytes; may change it in place.
using DSPPROC = void(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);
using STREAMPROC = DWORD(HSTREAM handle, void* buffer, DWORD length, void* user);

// X(result, name, parameters), in binding order.
#define BASS_FUNCTIONS(X)                                                                                    \
    X(BOOL, BASS_SetConfig, (DWORD option, DWORD value))                                                     \
    X(DWORD, BASS_GetConfig, (DWORD option))                                                                 \
    X(BOOL, BASS_GetDeviceInfo, (DWORD device, BASS_DEVICEINFO * info))                                      \
    X(int, BASS_ErrorGetCode, ())                                                                            \
    X(BOOL, BASS_Init, (int device, DWORD freq, DWORD flags, void* win, const void* clsid))                  \
    X(BOOL, BASS_Free, ())                                                                                   \
    X(BOOL, BASS_GetInfo, (BASS_INFO * info))                                                                \
    X(BOOL, BASS_Update, (DWORD length))                                                                     \
    X(float, BASS_GetCPU, ())                                                                                \
    X(HPLUGIN, BASS_PluginLoad, (const char* file, DWORD flags))                                             \
    X(BOOL, BASS_PluginFree, (HPLUGIN handle))                                                               \
    X(HSTREAM, BASS_StreamCreate, (DWORD freq, DWORD chans, DWORD flags, STREAMPROC * proc, void* user))     \
    X(BOOL, BASS_StreamFree, (HSTREAM handle))                                                               \
    X(BOOL, BASS_ChannelGetInfo, (DWORD handle, BASS_CHANNELINFO * info))                                    \
    X(DWORD, BASS_ChannelFlags, (DWORD handle, DWORD flags, DWORD mask))                                     \
    X(const char*, BASS_ChannelGetTags, (DWORD handle, DWORD tags))                                          \
    X(BOOL, BASS_ChannelUpdate, (DWORD handle, DWORD length))                                                \
    X(BOOL, BASS_ChannelPlay, (DWORD handle, BOOL restart))                                                  \
    X(BOOL, BASS_ChannelStop, (DWORD handle))                                                                \
    X(BOOL, BASS_ChannelPause, (DWORD handle))                                                               \
    X(BOOL, BASS_ChannelSetAttribute, (DWORD handle, DWORD attrib, float value))                             \
    X(BOOL, BASS_ChannelGetAttribute, (DWORD handle, DWORD attrib, float* value))                            \
    X(BOOL, BASS_ChannelSlideAttribute, (DWORD handle, DWORD attrib, float value, DWORD time))               \
    X(BOOL, BASS_ChannelIsSliding, (DWORD handle, DWORD attrib))                                             \
    X(QWORD, BASS_ChannelGetLength, (DWORD handle, DWORD mode))                                              \
    X(BOOL, BASS_ChannelSetPosition, (DWORD handle, QWORD pos, DWORD mode))                                  \
    X(QWORD, BASS_ChannelGetPosition, (DWORD handle, DWORD mode))                                            \
    X(DWORD, BASS_ChannelGetLevel, (DWORD handle))                                                           \
    X(DWORD, BASS_ChannelGetData, (DWORD handle, void* buffer, DWORD length))                                \
    X(HDSP, BASS_ChannelSetDSP, (DWORD handle, DSPPROC * proc, void* user, int priority))                    \
    X(BOOL, BASS_ChannelRemoveDSP, (DWORD handle, HDSP dsp))                                                 \
    X(HFX, BASS_ChannelSetFX, (DWORD handle, DWORD type, int priority))                                      \
    X(BOOL, BASS_ChannelRemoveFX, (DWORD handle, HFX fx))                                                    \
    X(BOOL, BASS_FXSetParameters, (HFX handle, const void* params))                                          \
    X(BOOL, BASS_FXGetParameters, (HFX handle, void* params))                                                \
    X(BOOL, BASS_FXReset, (HFX handle))
