// Output devices over PortAudio (Debian's portaudio19, ALSA host API): the device list and one
// stereo float stream whose callback runs the mix. A JACK server's devices are listed and opened
// through JACK's own library (Device_Jack.cpp): PortAudio's JACK host aborts the program or hangs
// when its server goes away, so PortAudio is kept from finding the server.
#include <portaudio.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/bass/BassInternal.h"
#include "platform/libnotices/JackClients.h"
#include "platform/libnotices/LibraryNotices.h"

namespace bass {

namespace {

constexpr const char* JackDriver = "JACK Audio Connection Kit";

// Guards PortAudio's start and the environment it reads.
std::mutex PaLock;
bool PaUp = false;

// The server the user's JACK clients use.
std::string JackServer() {
    std::lock_guard lock(PaLock);
    const char* name = getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

bool EnsurePortAudio() {
    std::lock_guard lock(PaLock);
    if (!PaUp) {
        // Listing devices must not start a JACK server as a side effect.
        setenv("JACK_NO_START_SERVER", "1", 0);
        // While PortAudio starts its JACK host looks for a server that never runs. The variable is
        // replaced, never removed, so a reader on another thread sees one value or the other;
        // "default" is what JACK takes when it is not set.
        const char* user = getenv("JACK_DEFAULT_SERVER");
        const std::string server = user && *user ? user : "default";
        setenv("JACK_DEFAULT_SERVER", ("orvanel-no-jack-" + std::to_string(getpid())).c_str(), 1);
        RouteAlsaAndJackMessages();
        PaUp = Pa_Initialize() == paNoError;
        RouteAlsaAndJackMessages();
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    }
    return PaUp;
}

class TPortAudioDevice : public TDevice {
public:
    ~TPortAudioDevice() override { Stop(); }

    bool Open(const TDeviceEntry& entry, DWORD freq, DWORD latencyMs) {
        PaDeviceIndex index = entry.PaIndex == -2 ? Pa_GetDefaultOutputDevice() : entry.PaIndex;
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
        RenderMix(Interleaved(static_cast<float*>(output)), static_cast<DWORD>(frames));
        (void)self;
        return paContinue;
    }

    PaStream* Stream = nullptr;
    DWORD Freq = 44100;
};

} // namespace

std::vector<TDeviceEntry> EnumerateDevices(bool fresh) {
    std::vector<TDeviceEntry> list;
    list.push_back({"No sound", "", -1, false, ""});
    // PortAudio reads its devices once per initialisation: start it again for a fresh list (a
    // card plugged in, a JACK server started), which is safe while no stream of ours is open.
    if (fresh) ReleaseDeviceLibrary();
    const std::string server = JackServer();
    const std::vector<std::string> jack = JackOutputClients(server, std::chrono::milliseconds(500));
    // A server that has not let the kept client in yet runs: it is slow to answer. libjack opens
    // one client at a time, so PortAudio's start, whose JACK host opens one too, would wait with
    // it; PortAudio's devices are listed once the server has answered.
    const bool slowJack = jack.empty() && JackServerOpening(server);
    const bool pa = !slowJack && EnsurePortAudio();
    if (!pa && jack.empty() && !slowJack) return list;
    // "Default" is a JACK server when one runs, so that a JACK user hears the player without
    // choosing a device; otherwise PortAudio's own default.
    const bool jackDefault = !jack.empty() || slowJack;
    list.push_back({"Default", jackDefault ? JackDriver : "", -2, jackDefault, ""});
    for (int i = 0; pa && i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels < 2) continue;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        // PortAudio's JACK host is up when another part of the program started it.
        if (!api || api->type == paJACK) continue;
        std::string apiName = api->name ? api->name : "";
        list.push_back({apiName + ": " + (info->name ? info->name : ""), apiName, i, false, ""});
    }
    // Where PortAudio listed its JACK host's devices: after its others.
    for (const std::string& client : jack)
        list.push_back({std::string(JackDriver) + ": " + client, JackDriver, -1, true, client});
    return list;
}

void ReleaseDeviceLibrary() {
    std::lock_guard lock(PaLock);
    if (PaUp) Pa_Terminate();
    PaUp = false;
}

std::unique_ptr<TDevice> CreateOutputDevice(const TDeviceEntry& entry, DWORD freq, DWORD latencyMs) {
    if (entry.Jack) return CreateJackDevice(JackServer(), entry.JackClient, freq);
    auto dev = std::make_unique<TPortAudioDevice>();
    if (!EnsurePortAudio() || !dev->Open(entry, freq, latencyMs)) {
        SetError(BASS_ERROR_DEVICE);
        return nullptr;
    }
    return dev;
}

} // namespace bass
