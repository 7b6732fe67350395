// The one internal interface of libbass.so: libbassmidi.so and libbass_vst.so register their
// channels, DSPs and handles with the core through this table of function pointers, fetched once
// with OrvanelBassCore(BASSCORE_VERSION). It is the only exported name of libbass.so besides the
// entry points. Change it only by adding members at the end and raising the version.
#pragma once

#include "platform/bass/include/bass.h"

extern "C" {

inline constexpr DWORD BASSCORE_VERSION = 1;

// Channel kinds, reported as BASS_CHANNELINFO.ctype.
inline constexpr DWORD BASSCORE_CTYPE_STREAM = 0x10000;
inline constexpr DWORD BASSCORE_CTYPE_MIDI = 0x10d00;
inline constexpr DWORD BASSCORE_CTYPE_MIDI_BUS = 0x10d01; // an effect channel of a MIDI stream
inline constexpr DWORD BASSCORE_CTYPE_VST = 0x20100;      // a VST instrument stream

// What a kind of channel supplies. Every member may be null.
struct TBassCoreChannelProcs {
    // Fills `frames` interleaved stereo float frames at the channel's rate. Runs on the render
    // thread, or on the caller of BASS_ChannelGetData for a decoding channel; never twice at once.
    // Null: a silent source (effect channels, whose chain the owner runs with ChainRun).
    void (*Render)(void* owner, float* out, DWORD frames);
    // Runs once, after the channel has left the handle table and the mix and no render or
    // acquired use is left: release `owner` here. Never on the render thread of a running block.
    void (*Free)(void* owner);
    // The kind's own attributes (the core keeps volume, pan, buffering and resampling quality).
    // Answer FALSE after SetError for an attribute the kind does not have.
    BOOL (*SetAttribute)(void* owner, DWORD attrib, float value);
    BOOL (*GetAttribute)(void* owner, DWORD attrib, float* value);
    // BASS_ChannelFlags: bits in ChangeableFlags are the kind's; the new flags are reported here.
    DWORD ChangeableFlags;
    void (*FlagsChanged)(void* owner, DWORD flags);
};

// A DSP of the core's chain was detached because its channel was freed: `dsp` is dead, the
// callback will not run again. Runs on the thread that freed the channel.
using BASSCORE_DETACHPROC = void(HDSP dsp, void* user);

struct TBassCore {
    DWORD Version;

    // The calling thread's error code (BASS_OK after a success).
    void (*SetError)(int code);

    // A fresh handle from the one counter of the three libraries (never 0, never reused).
    DWORD (*NewHandle)();

    // The device: TRUE while BASS_Init holds; the rate it runs at (0 when none); TRUE on one of
    // the core's render threads (device callback, null-device clock).
    BOOL (*DeviceReady)();
    DWORD (*DeviceRate)();
    BOOL (*IsRenderThread)();

    // A channel of the given kind; `owner` must not be null. flags: BASS_SAMPLE_FLOAT, BASS_STREAM_DECODE and
    // the kind's own bits (kept and reported). Needs BASS_Init: 0 with BASS_ERROR_INIT otherwise.
    HSTREAM(*ChannelCreate)
    (DWORD freq, DWORD flags, DWORD ctype, const TBassCoreChannelProcs* procs, void* owner);
    // The owner of a live channel, held against ChannelFree until ChannelRelease. ctype 0 accepts
    // any kind. Null with BASS_ERROR_HANDLE for a dead or unknown handle or another kind.
    void* (*ChannelAcquire)(DWORD handle, DWORD ctype);
    void (*ChannelRelease)(DWORD handle);
    // Takes the channel out of the table and the mix, waits for its running block and its
    // acquired uses, detaches its DSPs, then calls its Free. From inside the channel's own render
    // (a DSP freeing its channel) the wait is skipped and the free runs after the block.
    BOOL (*ChannelFree)(DWORD handle);

    // Inserts proc into the channel's chain: higher priority first, equal ones in the order
    // added. `detached` (may be null) is told when the channel goes away with the DSP still on.
    HDSP (*DspAdd)(DWORD channel, DSPPROC* proc, void* user, int priority, BASSCORE_DETACHPROC* detached);
    // Removes a DSP by its handle alone, whatever channel holds it. Waits for a running call of
    // it unless called from inside the chain; no call starts after it returns.
    BOOL (*DspRemove)(HDSP dsp);
    // Runs the chain of `channel` (usually a decoding effect channel) on a block in that
    // channel's format and adds it to the history. FALSE when the chain is empty or the channel
    // is dead, and then the block is left as it was.
    BOOL (*ChainRun)(DWORD channel, void* buffer, DWORD bytes);

    // BASS_GetConfig's value (the MIDI polyphony option among them), without going through the
    // exported name, which the program's binder variables may shadow.
    DWORD (*GetConfig)(DWORD option);
};

// Exported by libbass.so. Null when `version` is newer than the core.
const TBassCore* OrvanelBassCore(DWORD version);
}
