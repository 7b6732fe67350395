// Sound-card capture: the capture devices, the formats a capture stream offers, and a stream
// that hands every filled buffer to its handler on the capture thread. PortAudio input streams,
// and a JACK server's clients through JACK's own library, until a test chooses the scripted back
// end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

ORVANEL_EXCEPTION(ESoundCapture, Exception);

using TCaptureDeviceId = std::array<uint8_t, 16>;

// One capture device; the default device (entry 0) has no identifier.
struct TCaptureDriver {
    std::string Name;
    bool HasId = false;
    TCaptureDeviceId Id{};
};

struct TSoundCaptureFormat {
    uint32_t SamplesPerSec;
    uint16_t BitsPerSample; // 8 (unsigned) or 16
    uint16_t Channels;
};

class TSoundCaptureFormats {
public:
    // The index of that format, -1 when the stream does not offer it.
    int IndexOf(uint32_t samplesPerSec, uint16_t bitsPerSample, uint16_t channels) const;
    int Count() const { return static_cast<int>(Items.size()); }
    const TSoundCaptureFormat& operator[](int index) const { return Items.at(index); }

    std::vector<TSoundCaptureFormat> Items;
};

using TBufferFilled = std::function<void(const void* buffer, uint32_t length)>;
// The device went away (a JACK server that ended): called once on the capture thread, after the
// last buffer; nothing is delivered after it.
using TCaptureLost = std::function<void()>;

// What a back end does for the stream: list devices and run one capture.
class TCaptureSession {
public:
    virtual ~TCaptureSession() = default; // stops and waits for a running handler
};
class TCaptureBackend {
public:
    virtual ~TCaptureBackend() = default;
    virtual std::vector<TCaptureDriver> Drivers() = 0;
    // Raises ESoundCapture with the reason when the device cannot capture in that format.
    virtual std::unique_ptr<TCaptureSession> Start(const TCaptureDriver& driver,
                                                   const TSoundCaptureFormat& format, TBufferFilled handler,
                                                   TCaptureLost lost) = 0;
};
// PortAudio until a test sets another; null puts PortAudio back.
void SetCaptureBackend(std::shared_ptr<TCaptureBackend> backend);
std::shared_ptr<TCaptureBackend> CaptureBackend();

// The device list; entry 0 is the default device.
std::vector<TCaptureDriver> CaptureDrivers();

class TSoundCaptureStream {
public:
    // On the device with that identifier, or on the default device for null. Raises
    // ESoundCapture "Capture device not found" when no such device is there.
    explicit TSoundCaptureStream(const TCaptureDeviceId* deviceId);
    ~TSoundCaptureStream();
    TSoundCaptureStream(const TSoundCaptureStream&) = delete;
    TSoundCaptureStream& operator=(const TSoundCaptureStream&) = delete;

    const TSoundCaptureFormats& Formats() const { return FFormats; }
    // An index of Formats; -1 (or any index outside) makes Start fail.
    void SetCaptureFormat(int index) { FFormat = index; }
    int CaptureFormat() const { return FFormat; }
    // Raises ESoundCapture when the capture cannot start.
    void Start();
    void Stop();
    bool Active() const { return FSession != nullptr; }

    TBufferFilled OnBufferFilled;
    TCaptureLost OnLost; // Stop is still the owner's to call

private:
    TCaptureDriver FDriver;
    TSoundCaptureFormats FFormats;
    int FFormat = -1;
    std::shared_ptr<TCaptureBackend> FBackend;
    std::unique_ptr<TCaptureSession> FSession;
};

// ---- Scripted back end for tests ---------------------------------------------------------------

class TScriptedCapture : public TCaptureBackend {
public:
    std::vector<TCaptureDriver> Drivers() override { return Devices; }
    std::unique_ptr<TCaptureSession> Start(const TCaptureDriver& driver, const TSoundCaptureFormat& format,
                                           TBufferFilled handler, TCaptureLost lost) override;
    // Hands one buffer to the running capture's handler on the calling thread.
    void Deliver(const void* buffer, uint32_t length);
    // The running capture's device goes away, on the calling thread.
    void Lose();

    std::vector<TCaptureDriver> Devices;
    std::string FailStart; // a start raises this message when not empty
    TSoundCaptureFormat Started{};
    std::string StartedOn;
    int Running = 0;

private:
    TBufferFilled FHandler;
    TCaptureLost FLost;
    friend class TScriptedSession;
};
