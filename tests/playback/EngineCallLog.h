// A call-log stand-in of the sound libraries' function variables: while it lives, every event the
// output ports send to BASSMIDI or BASS_VST is recorded instead, and BASS_MIDI_FontGetPreset
// answers from a table of presets the test declares.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"

// Redirects five library function variables to lambdas that record each event call as a
// TEngineCall or look up a declared preset. The lambdas capture nothing, so they reach the log
// through the single pointer behind Current(); hence one log at a time, and senders must have
// finished before it is destroyed. Tests build the expected list with Event, Events, VstEvent,
// VstPacked and VstBytes, whose Handle is 0, and compare it with Calls(), which zeroes handles by
// default. One mutex guards the calls, presets and queries, so threads may send at once.
struct TEngineCall {
    std::string Function; // "StreamEvent", "StreamEvents", "ProcessEvent", "ProcessEventRaw"
    DWORD Handle = 0;
    DWORD A = 0; // channel, or mode; the packed message of a raw VST event of length 0
    DWORD B = 0; // event, or length
    DWORD Param = 0;
    std::vector<uint8_t> Bytes;

    // Compares every member, Handle included, so a list taken with keepHandles won't equal one
    // built by the helpers unless the handles are 0.
    bool operator==(const TEngineCall&) const = default;
};

inline TEngineCall Event(DWORD chan, DWORD event, DWORD param) {
    return {"StreamEvent", 0, chan, event, param, {}};
}
// The size is read before the vector is moved from, as braced initializers are evaluated left to
// right.
inline TEngineCall Events(DWORD mode, std::vector<uint8_t> bytes) {
    return {"StreamEvents", 0, mode, DWORD(bytes.size()), 0, std::move(bytes)};
}
inline TEngineCall VstEvent(DWORD chan, DWORD event, DWORD param) {
    return {"ProcessEvent", 0, chan, event, param, {}};
}
// The status sits in bits 16 to 23 and the data bytes below it: B0 07 64 is 0xB00764.
inline TEngineCall VstPacked(DWORD packed) {
    return {"ProcessEventRaw", 0, packed, 0, 0, {}};
}
inline TEngineCall VstBytes(std::vector<uint8_t> bytes) {
    return {"ProcessEventRaw", 0, 0, DWORD(bytes.size()), 0, std::move(bytes)};
}

// Lets GoogleTest print a mismatch readably. A and the bytes are hexadecimal, the rest decimal:
// "StreamEvents(0, 0x10000, 4, 0 ff 21 1 0)".
inline std::ostream& operator<<(std::ostream& os, const TEngineCall& c) {
    os << c.Function << "(" << c.Handle << ", 0x" << std::hex << c.A << ", " << std::dec << c.B << ", "
       << c.Param;
    for (uint8_t b : c.Bytes) os << " " << std::hex << int(b) << std::dec;
    return os << ")";
}

class TEngineCallLog {
public:
    TEngineCallLog() {
        FSaved = {BASS_MIDI_StreamEvent, BASS_MIDI_StreamEvents, BASS_VST_ProcessEvent,
                  BASS_VST_ProcessEventRaw, BASS_MIDI_FontGetPreset};
        // Set before the variables are redirected, since the lambdas dereference it without a
        // check.
        Current() = this;
        BASS_MIDI_StreamEvent = [](DWORD h, DWORD chan, DWORD event, DWORD param) -> BOOL {
            return Current()->Add({"StreamEvent", h, chan, event, param, {}});
        };
        // Copies the bytes, as the caller's buffer need not outlive the call. The answer is 1
        // however many events they hold.
        BASS_MIDI_StreamEvents = [](DWORD h, DWORD mode, const void* events, DWORD length) -> DWORD {
            auto* b = static_cast<const uint8_t*>(events);
            Current()->Add({"StreamEvents", h, mode, length, 0, std::vector<uint8_t>(b, b + length)});
            return 1;
        };
        BASS_VST_ProcessEvent = [](DWORD h, DWORD chan, DWORD event, DWORD param) -> BOOL {
            return Current()->Add({"ProcessEvent", h, chan, event, param, {}});
        };
        BASS_VST_ProcessEventRaw = [](DWORD h, const void* event, DWORD length) -> BOOL {
            // With length 0 the pointer is itself the packed message, not an address, and must not
            // be dereferenced.
            if (length == 0)
                return Current()->Add(
                    {"ProcessEventRaw", h, DWORD(reinterpret_cast<uintptr_t>(event)), 0, 0, {}});
            auto* b = static_cast<const uint8_t*>(event);
            return Current()->Add({"ProcessEventRaw", h, 0, length, 0, std::vector<uint8_t>(b, b + length)});
        };
        // The library passes preset before bank, while the tables here hold bank before preset.
        // The text returned only signals that the preset exists.
        BASS_MIDI_FontGetPreset = [](HSOUNDFONT font, int preset, int bank) -> const char* {
            return Current()->FindPreset(font, preset, bank) ? "preset" : nullptr;
        };
    }
    ~TEngineCallLog() {
        // The variables go back first, so that no redirected call finds the pointer already
        // cleared.
        std::tie(BASS_MIDI_StreamEvent, BASS_MIDI_StreamEvents, BASS_VST_ProcessEvent,
                 BASS_VST_ProcessEventRaw, BASS_MIDI_FontGetPreset) = FSaved;
        Current() = nullptr;
    }
    TEngineCallLog(const TEngineCallLog&) = delete;
    TEngineCallLog& operator=(const TEngineCallLog&) = delete;

    // Every call so far, with the handle left out (0) unless keepHandles.
    std::vector<TEngineCall> Calls(bool keepHandles = false) {
        std::lock_guard lock(FLock);
        std::vector<TEngineCall> calls = FCalls;
        if (!keepHandles)
            for (auto& c : calls) c.Handle = 0;
        return calls;
    }
    // Forgets the calls only; declared presets and recorded queries stay.
    void Clear() {
        std::lock_guard lock(FLock);
        FCalls.clear();
    }
    // A preset the font has, at its own bank (128 for kits).
    void AddPreset(HSOUNDFONT font, int bank, int preset) {
        std::lock_guard lock(FLock);
        FPresets.insert({font, bank, preset});
    }
    // The preset queries made, as (font, bank, preset).
    std::vector<std::tuple<DWORD, int, int>> Queries() {
        std::lock_guard lock(FLock);
        return FQueries;
    }

private:
    static TEngineCallLog*& Current() {
        static TEngineCallLog* current = nullptr;
        return current;
    }
    // Calls are listed in the order they take the lock, which the tests with several threads rely
    // on. The sender is told of success every time.
    BOOL Add(TEngineCall call) {
        std::lock_guard lock(FLock);
        FCalls.push_back(std::move(call));
        return TRUE;
    }
    // Records the query even when the preset is missing.
    bool FindPreset(HSOUNDFONT font, int preset, int bank) {
        std::lock_guard lock(FLock);
        FQueries.emplace_back(font, bank, preset);
        return FPresets.count({font, bank, preset}) > 0;
    }

    std::mutex FLock;
    std::vector<TEngineCall> FCalls;
    std::set<std::tuple<DWORD, int, int>> FPresets;
    std::vector<std::tuple<DWORD, int, int>> FQueries;
    // Must keep the order used in the constructor and destructor: StreamEvent and ProcessEvent
    // take the same parameters, so swapping them might still compile.
    std::tuple<decltype(BASS_MIDI_StreamEvent)::Fn, decltype(BASS_MIDI_StreamEvents)::Fn,
               decltype(BASS_VST_ProcessEvent)::Fn, decltype(BASS_VST_ProcessEventRaw)::Fn,
               decltype(BASS_MIDI_FontGetPreset)::Fn>
        FSaved;
};
