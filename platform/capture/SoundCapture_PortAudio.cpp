// Capture over PortAudio input streams, and from a JACK server's clients through JACK's own
// library: every device with an input channel, named as the output list names its devices,
// identified by a hash of that name.
#include <portaudio.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/capture/SoundCapture.h"
#include "platform/capture/SoundCaptureJack.h"
#include "platform/libnotices/JackClients.h"
#include "platform/libnotices/LibraryNotices.h"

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
        const std::vector<std::string> jack = JackCaptureClients(DefaultJackServer());
        if (Init()) {
            if (Pa_GetDefaultInputDevice() != paNoDevice) list.push_back({"Default", false, {}});
            for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
                const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
                if (info && info->maxInputChannels > 0 && !IsJackHost(info)) {
                    std::string name = DeviceName(i);
                    list.push_back({name, true, NameId(name)});
                }
            }
            Pa_Terminate();
        }
        // Where PortAudio listed its JACK host's devices: after its others.
        for (const std::string& client : jack) {
            std::string name = JackCapturePrefix + client;
            list.push_back({name, true, NameId(name)});
        }
        return list;
    }

    std::unique_ptr<TCaptureSession> Start(const TCaptureDriver& driver, const TSoundCaptureFormat& format,
                                           TBufferFilled handler, TCaptureLost lost) override {
        if (driver.HasId)
            for (const std::string& client : JackCaptureClients(DefaultJackServer()))
                if (NameId(JackCapturePrefix + client) == driver.Id)
                    return StartJackCapture(DefaultJackServer(), client, format, std::move(handler),
                                            std::move(lost));
        if (!Init()) throw ESoundCapture("PortAudio cannot start");
        auto session = std::make_unique<TPortAudioSession>(); // terminates PortAudio when it goes
        PaDeviceIndex device = paNoDevice;
        if (!driver.HasId) device = Pa_GetDefaultInputDevice();
        for (PaDeviceIndex i = 0; driver.HasId && i < Pa_GetDeviceCount(); ++i)
            if (NameId(DeviceName(i)) == driver.Id && !IsJackHost(Pa_GetDeviceInfo(i))) device = i;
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
    // PortAudio is started as the sound library starts it: its JACK host looks for a server that
    // never runs (the variable replaced, never removed, and put back at once), and listing devices
    // starts no JACK server.
    static bool Init() {
        setenv("JACK_NO_START_SERVER", "1", 0);
        const std::string server = DefaultJackServer();
        setenv("JACK_DEFAULT_SERVER", ("orvanel-no-jack-" + std::to_string(getpid())).c_str(), 1);
        RouteAlsaAndJackMessages();
        const bool up = Pa_Initialize() == paNoError;
        RouteAlsaAndJackMessages();
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        return up;
    }
    // PortAudio's JACK host is up when it was started before the variable was set.
    static bool IsJackHost(const PaDeviceInfo* info) {
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        return api && api->type == paJACK;
    }
};

} // namespace

std::unique_ptr<TCaptureBackend> MakePortAudioCapture() {
    return std::make_unique<TPortAudioCapture>();
}
