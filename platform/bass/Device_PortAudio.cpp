// Output devices over PortAudio (Debian's portaudio19: ALSA and JACK host APIs): the device list
// and one stereo float stream whose callback runs the mix.
#include <portaudio.h>

#include <cstdlib>
#include <mutex>

#include "platform/bass/BassInternal.h"
#include "platform/libnotices/LibraryNotices.h"

namespace bass {

namespace {

std::mutex PaLock;
bool PaUp = false;

bool EnsurePortAudio() {
    std::lock_guard lock(PaLock);
    // Listing devices must not start a JACK server as a side effect; one the user runs is used.
    if (!PaUp) setenv("JACK_NO_START_SERVER", "1", 0);
    if (!PaUp) {
        RouteAlsaAndJackMessages();
        PaUp = Pa_Initialize() == paNoError;
        RouteAlsaAndJackMessages();
    }
    return PaUp;
}

// "Default" is a JACK server when one runs (PortAudio's JACK host API is then up), so that a
// JACK user hears the player without choosing a device; otherwise PortAudio's own default.
PaDeviceIndex DefaultOutputDevice() {
    PaHostApiIndex jack = Pa_HostApiTypeIdToHostApiIndex(paJACK);
    if (jack >= 0)
        if (const PaHostApiInfo* api = Pa_GetHostApiInfo(jack); api && api->defaultOutputDevice >= 0)
            return api->defaultOutputDevice;
    return Pa_GetDefaultOutputDevice();
}

class TPortAudioDevice : public TDevice {
public:
    ~TPortAudioDevice() override { Stop(); }

    bool Open(const TDeviceEntry& entry, DWORD freq, DWORD latencyMs) {
        PaDeviceIndex index = entry.PaIndex == -2 ? DefaultOutputDevice() : entry.PaIndex;
        const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
        if (!info) return false;
        PaStreamParameters out{};
        out.device = index;
        out.channelCount = 2;
        out.sampleFormat = paFloat32;
        out.suggestedLatency = latencyMs / 1000.0;
        Freq = freq;
        if (Pa_IsFormatSupported(nullptr, &out, freq) != paFormatIsSupported)
            Freq = static_cast<DWORD>(info->defaultSampleRate);
        if (Pa_OpenStream(&Stream, nullptr, &out, Freq, Freq / 100, paNoFlag, &TPortAudioDevice::Callback,
                          this) != paNoError) {
            Stream = nullptr;
            return false;
        }
        return true;
    }
    bool Start() override {
        if (Pa_StartStream(Stream) == paNoError) return true;
        SetError(BASS_ERROR_DEVICE);
        return false;
    }
    void Stop() override {
        if (!Stream) return;
        Pa_StopStream(Stream);
        Pa_CloseStream(Stream);
        Stream = nullptr;
    }
    DWORD Rate() const override { return Freq; }
    DWORD LatencyMs() const override {
        const PaStreamInfo* info = Stream ? Pa_GetStreamInfo(Stream) : nullptr;
        return info ? static_cast<DWORD>(info->outputLatency * 1000 + 0.5) : 0;
    }

private:
    static int Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self) {
        static thread_local bool marked = false;
        if (!marked) {
            EnterRenderThread();
            marked = true;
        }
        RenderMix(static_cast<float*>(output), static_cast<DWORD>(frames));
        (void)self;
        return paContinue;
    }

    PaStream* Stream = nullptr;
    DWORD Freq = 44100;
};

} // namespace

std::vector<TDeviceEntry> EnumerateDevices(bool fresh) {
    std::vector<TDeviceEntry> list;
    list.push_back({"No sound", "", -1});
    // PortAudio reads its devices once per initialisation: start it again for a fresh list (a
    // card plugged in, a JACK server started), which is safe while no stream of ours is open.
    if (fresh) ReleaseDeviceLibrary();
    if (!EnsurePortAudio()) return list;
    list.push_back({"Default", "", -2});
    int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels < 2) continue;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        std::string apiName = api && api->name ? api->name : "";
        list.push_back({apiName + ": " + (info->name ? info->name : ""), apiName, i});
    }
    return list;
}

void ReleaseDeviceLibrary() {
    std::lock_guard lock(PaLock);
    if (PaUp) Pa_Terminate();
    PaUp = false;
}

std::unique_ptr<TDevice> CreatePortAudioDevice(const TDeviceEntry& entry, DWORD freq, DWORD latencyMs) {
    auto dev = std::make_unique<TPortAudioDevice>();
    if (!EnsurePortAudio() || !dev->Open(entry, freq, latencyMs)) {
        SetError(BASS_ERROR_DEVICE);
        return nullptr;
    }
    return dev;
}

} // namespace bass
