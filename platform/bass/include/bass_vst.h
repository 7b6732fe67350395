// libbass_vst.so as the program sees it: the VST host's records and callback, and its 26 entry
// points as one table (BASS_VST_FUNCTIONS).
#pragma once

#include <cstdint>

#include "platform/bass/include/bass.h"

// 304 bytes; the channel handle first and the unique ID second are fixed by the program.
struct BASS_VST_INFO {
    // For an instrument this is its own stream handle. For an effect it is the channel it was
    // attached to, and it keeps that value after the channel has gone.
    DWORD channelHandle;
    // The plug-in's ID converted to unsigned, so an ID that is negative as a signed number appears
    // here as a large value with the same bits.
    DWORD uniqueID;
    // The handle of the DSP in the channel's chain, 0 for an instrument. It is not the VST handle
    // that the BASS_VST calls take.
    DWORD dspHandle;
    DWORD effectVersion;
    DWORD vendorVersion;
    DWORD hasEditor;
    // Width and height are never negative: a negative size from the plug-in is reported as 0.
    DWORD editorWidth;
    DWORD editorHeight;
    // Holds what the plug-in says of itself, not which call loaded it.
    DWORD isInstrument;
    DWORD inputs;
    DWORD outputs;
    DWORD programs;
    DWORD parameters;
    DWORD reserved1;
    // The three names are cut to 79 bytes so that a terminating zero fits, and the rest of each
    // array is zero.
    char effectName[80];
    char productName[80];
    char vendorName[80];
    // Left at zero by BASS_VST_GetInfo, which clears the whole record before filling it.
    DWORD reserved2[2];
};
// The sum is 14 DWORDs (56) + three names (240) + 2 reserved DWORDs (8) = 304. The caller passes
// no size, so a changed layout has to stop the build here instead of overwriting the caller's
// memory.
static_assert(sizeof(BASS_VST_INFO) == 304);

// 76 bytes.
struct BASS_VST_PARAM_INFO {
    // Each text holds at most 23 bytes and a terminating zero; longer ones are cut without an
    // error.
    char name[24];
    char unit[24];
    char display[24];
    float defaultValue;
};
// Three texts of 24 bytes make 72, and the float brings 76. As 72 is a multiple of 4, no padding
// comes before the float.
static_assert(sizeof(BASS_VST_PARAM_INFO) == 76);

// Called with action 8 (time info) and the host's time-info record in data; 1 means filled.
inline constexpr DWORD BASS_VST_AUDIO_MASTER_GET_TIME = 8;
using VSTPROC = DWORD(DWORD vstHandle, DWORD action, intptr_t param1, intptr_t param2, void* data);

// Rows carry no separators, so the X a user defines must end its own declaration, as the semicolon
// in BassVst.cpp's version does. X has to be defined before the table is expanded and should be
// undefined afterwards, since the bass.h table uses the same macro name.
#define BASS_VST_FUNCTIONS(X)                                                                                \
    X(DWORD, BASS_VST_ChannelCreate, (DWORD freq, DWORD chans, const void* file, DWORD flags))               \
    X(BOOL, BASS_VST_ChannelFree, (DWORD handle))                                                            \
    X(DWORD, BASS_VST_ChannelSetDSP, (DWORD channel, const void* file, DWORD flags, int priority))           \
    X(BOOL, BASS_VST_ChannelRemoveDSP, (DWORD channel, DWORD vst))                                           \
    X(BOOL, BASS_VST_EmbedEditor, (DWORD vst, intptr_t parent))                                              \
    X(BOOL, BASS_VST_GetInfo, (DWORD vst, BASS_VST_INFO * info))                                             \
    X(BOOL, BASS_VST_SetBypass, (DWORD vst, BOOL state))                                                     \
    X(BOOL, BASS_VST_GetBypass, (DWORD vst))                                                                 \
    X(BOOL, BASS_VST_Resume, (DWORD vst))                                                                    \
    X(const void*, BASS_VST_GetChunk, (DWORD vst, BOOL isPreset, DWORD * length))                            \
    X(DWORD, BASS_VST_SetChunk, (DWORD vst, BOOL isPreset, const void* chunk, DWORD length))                 \
    X(BOOL, BASS_VST_ProcessEvent, (DWORD vst, DWORD chan, DWORD event, DWORD param))                        \
    X(BOOL, BASS_VST_ProcessEventRaw, (DWORD vst, const void* event, DWORD length))                          \
    X(int, BASS_VST_GetProgramCount, (DWORD vst))                                                            \
    X(int, BASS_VST_GetProgram, (DWORD vst))                                                                 \
    X(BOOL, BASS_VST_SetProgram, (DWORD vst, int index))                                                     \
    X(const char*, BASS_VST_GetProgramName, (DWORD vst, int index))                                          \
    X(int, BASS_VST_GetParamCount, (DWORD vst))                                                              \
    X(float, BASS_VST_GetParam, (DWORD vst, int index))                                                      \
    X(BOOL, BASS_VST_SetParam, (DWORD vst, int index, float value))                                          \
    X(BOOL, BASS_VST_GetParamInfo, (DWORD vst, int index, BASS_VST_PARAM_INFO* info))                        \
    X(BOOL, BASS_VST_SetCallback, (DWORD vst, VSTPROC * proc, void* user))                                   \
    X(const float*, BASS_VST_GetProgramParam, (DWORD vst, int program, DWORD* length))                       \
    X(BOOL, BASS_VST_SetProgramParam, (DWORD vst, int program, const float* params, DWORD length))           \
    X(BOOL, BASS_VST_SetEditKnobMode, (DWORD vst, int mode))                                                 \
    X(void, BASS_VST_CleanUpPlugins, ())
