// Loopback MIDI devices for tests and benchmarks: output devices that record everything they
// are given, and input devices a test feeds. Chosen explicitly, never what a user gets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winmm/MidiIn.h"
#include "platform/winmm/MidiOut.h"

// ---- Output ------------------------------------------------------------------------------------

enum class TLoopbackKind { Short, Long, Reset, Open, Close };

struct TLoopbackRecord {
    std::chrono::steady_clock::time_point Time;
    TLoopbackKind Kind;
    std::vector<uint8_t> Bytes;
};

// Named devices that record everything they are given, every open and every close.
class TLoopbackMidiOut : public TMidiOutBackend, public std::enable_shared_from_this<TLoopbackMidiOut> {
public:
    explicit TLoopbackMidiOut(std::vector<std::string> names);

    void SetFailOpen(int device, bool fail);
    void SetDefault(int device);
    std::vector<TLoopbackRecord> Records(int device);
    // Only the bytes of the short and long messages, in order.
    std::vector<std::vector<uint8_t>> Messages(int device);
    int OpenCount(int device); // opens so far
    int OpenNow(int device);   // opens not yet closed
    void Clear();

    std::vector<std::string> DeviceNames() override;
    int DefaultDevice(const std::vector<std::string>& names) override;
    std::unique_ptr<TMidiOutDevice> Open(int device, const std::vector<std::string>& names) override;

private:
    class TDevice;
    struct TState {
        std::string Name;
        bool FailOpen = false;
        int Opens = 0;
        int Open = 0;
        std::vector<TLoopbackRecord> Records;
    };
    void Record(int device, TLoopbackKind kind, const uint8_t* bytes, size_t length);

    std::mutex FLock;
    std::vector<TState> FDevices;
    int FDefault = 0;
};

// ---- Input -------------------------------------------------------------------------------------

// Named devices that a test feeds, as if a sender played into them.
class TLoopbackMidiIn : public TMidiInBackend, public std::enable_shared_from_this<TLoopbackMidiIn> {
public:
    explicit TLoopbackMidiIn(std::vector<std::string> names);

    void SetFailOpen(int device, bool fail);
    int OpenCount(int device); // opens so far
    int OpenNow(int device);   // opens not yet closed
    // One message to every open port of the device, arriving now; returns once the callbacks for it
    // have run. False when the device is not open. Not from a callback.
    bool Feed(int device, const std::vector<uint8_t>& bytes);

    std::vector<std::string> DeviceNames() override;
    std::unique_ptr<TMidiInPort> Open(int device, const std::vector<std::string>& names,
                                      TMidiInSink& sink) override;

private:
    class TPort;
    struct TState {
        std::string Name;
        bool FailOpen = false;
        int Opens = 0;
        std::vector<TMidiInSink*> Sinks;
    };

    std::mutex FLock;
    // Held across a feed, so that a port closing waits for the feed to finish with its sink.
    std::mutex FFeedLock;
    std::vector<TState> FDevices;
};
