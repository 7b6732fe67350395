// Capture over PortAudio input streams: every device with an input channel, named as the output
// list names its devices, identified by a hash of that name.
#include <portaudio.h>

#include <cstdlib>
#include <mutex>

#include "platform/capture/SoundCapture.h"

namespace {

std::string DeviceName(PaDeviceIndex index) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return std::string(api ? api->name : "") + ": " + (info && info->name ? info->name : "");
}

// Two 64-bit FNV-1a hashes of the name: stable across runs while the name stays.
TCaptureDeviceId NameId(const std::string& name) {
    TCaptureDeviceId id{};
    uint64_t h[2] = {1469598103934665603ull, 0x84222325cbf29ce4ull};
    for (unsigned char c : name)
        for (uint64_t& x : h) x = (x ^ c) * 1099511628211ull;
    for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(h[i / 8] >> (8 * (i % 8)));
    return id;
}

class TPortAudioSession : public TCaptureSession {
public:
    ~TPortAudioSession() override {
        if (Stream) {
            Pa_StopStream(Stream); // returns after the last callback
            Pa_CloseStream(Stream);
        }
        Pa_Terminate();
    }
    static int Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<TPortAudioSession*>(user);
        if (input) self->Handler(input, static_cast<uint32_t>(frames * self->FrameBytes));
        return paContinue;
    }
    PaStream* Stream = nullptr;
    uint32_t FrameBytes = 0;
    TBufferFilled Handler;
};

class TPortAudioCapture : public TCaptureBackend {
public:
    std::vector<TCaptureDriver> Drivers() override {
        std::vector<TCaptureDriver> list;
        if (!Init()) return list;
        if (Pa_GetDefaultInputDevice() != paNoDevice) list.push_back({"Default", false, {}});
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info && info->maxInputChannels > 0) {
                std::string name = DeviceName(i);
                list.push_back({name, true, NameId(name)});
            }
        }
        Pa_Terminate();
        return list;
    }

    std::unique_ptr<TCaptureSession> Start(const TCaptureDriver& driver, const TSoundCaptureFormat& format,
                                           TBufferFilled handler) override {
        if (!Init()) throw ESoundCapture("PortAudio cannot start");
        auto session = std::make_unique<TPortAudioSession>(); // terminates PortAudio when it goes
        PaDeviceIndex device = paNoDevice;
        if (!driver.HasId) device = Pa_GetDefaultInputDevice();
        for (PaDeviceIndex i = 0; driver.HasId && i < Pa_GetDeviceCount(); ++i)
            if (NameId(DeviceName(i)) == driver.Id) device = i;
        if (device == paNoDevice) throw ESoundCapture("Capture device not found");
        PaStreamParameters in{};
        in.device = device;
        in.channelCount = format.Channels;
        in.sampleFormat = format.BitsPerSample == 8 ? paUInt8 : paInt16;
        in.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
        session->FrameBytes = format.Channels * format.BitsPerSample / 8;
        session->Handler = std::move(handler);
        // 50 ms buffers: the meters follow at their own pace.
        PaError rc =
            Pa_OpenStream(&session->Stream, &in, nullptr, format.SamplesPerSec, format.SamplesPerSec / 20,
                          paNoFlag, &TPortAudioSession::Callback, session.get());
        if (rc != paNoError) session->Stream = nullptr;
        if (rc == paNoError) rc = Pa_StartStream(session->Stream);
        if (rc != paNoError) throw ESoundCapture(Pa_GetErrorText(rc));
        return session;
    }

private:
    static bool Init() {
        // Listing devices must not start a JACK server as a side effect.
        setenv("JACK_NO_START_SERVER", "1", 0);
        return Pa_Initialize() == paNoError;
    }
};

} // namespace

std::unique_ptr<TCaptureBackend> MakePortAudioCapture() {
    return std::make_unique<TPortAudioCapture>();
}
