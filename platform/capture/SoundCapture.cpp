// The capture stream over whichever back end is chosen, and the scripted back end.
#include "platform/capture/SoundCapture.h"

#include <mutex>

// One back end is shared by the whole process, and each stream takes its own reference to it when
// constructed, finds its device there and opens sessions through it. Captured buffers travel from
// the session through a lambda to whatever handler the stream holds at that moment. The scripted
// back end stores those lambdas and runs them only inside Deliver and Lose, on the caller's
// thread.
std::unique_ptr<TCaptureBackend> MakePortAudioCapture();

namespace {

std::mutex BackendLock;
std::shared_ptr<TCaptureBackend> Backend;

// Rates and sample sizes a capture stream offers; PortAudio converts to what the card takes.
TSoundCaptureFormats StandardFormats() {
    // Eight rates by two sample sizes by two channel counts give 32 entries, channels varying
    // fastest: 44100 Hz, 16 bits, stereo is 5 * 4 + 2 + 1 = index 23.
    TSoundCaptureFormats formats;
    for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u})
        for (uint16_t bits : {8, 16})
            for (uint16_t channels : {1, 2}) formats.Items.push_back({rate, bits, channels});
    return formats;
}

} // namespace

int TSoundCaptureFormats::IndexOf(uint32_t samplesPerSec, uint16_t bitsPerSample, uint16_t channels) const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i].SamplesPerSec == samplesPerSec && Items[i].BitsPerSample == bitsPerSample &&
            Items[i].Channels == channels)
            return static_cast<int>(i);
    return -1;
}

void SetCaptureBackend(std::shared_ptr<TCaptureBackend> backend) {
    std::lock_guard lock(BackendLock);
    Backend = std::move(backend);
}

std::shared_ptr<TCaptureBackend> CaptureBackend() {
    std::lock_guard lock(BackendLock);
    // Made on first use under the lock, so that simultaneous first callers get the same one; after
    // a null is set, the next call makes a new one.
    if (!Backend) Backend = MakePortAudioCapture();
    return Backend;
}

std::vector<TCaptureDriver> CaptureDrivers() {
    return CaptureBackend()->Drivers();
}

TSoundCaptureStream::TSoundCaptureStream(const TCaptureDeviceId* deviceId)
    : FFormats(StandardFormats()), FBackend(CaptureBackend()) {
    std::vector<TCaptureDriver> drivers = FBackend->Drivers();
    // Without an id the first driver that has none is taken; with one, only a driver that has an
    // equal id matches.
    for (const TCaptureDriver& d : drivers)
        if (deviceId ? d.HasId && d.Id == *deviceId : !d.HasId) {
            FDriver = d;
            return;
        }
    throw ESoundCapture("Capture device not found");
}

TSoundCaptureStream::~TSoundCaptureStream() {
    // The session's callbacks hold this object, so it must end before the members go.
    Stop();
}

void TSoundCaptureStream::Start() {
    // A running session is kept, so a format chosen meanwhile waits for Stop and another Start.
    if (FSession) return;
    if (FFormat < 0 || FFormat >= FFormats.Count()) throw ESoundCapture("Capture format not supported");
    // The handler is read at every buffer through this object, which outlives the session.
    FSession = FBackend->Start(
        FDriver, FFormats[FFormat],
        [this](const void* buffer, uint32_t length) {
            if (OnBufferFilled) OnBufferFilled(buffer, length);
        },
        [this] {
            if (OnLost) OnLost();
        });
}

void TSoundCaptureStream::Stop() {
    FSession.reset();
}

// ---- Scripted back end ----------------------------------------------------------------------------

class TScriptedSession : public TCaptureSession {
public:
    explicit TScriptedSession(TScriptedCapture& owner) : Owner(owner) { ++Owner.Running; }
    ~TScriptedSession() override {
        --Owner.Running;
        // With the callbacks cleared, a Deliver after the stream has stopped does nothing.
        Owner.FHandler = nullptr;
        Owner.FLost = nullptr;
    }
    TScriptedCapture& Owner;
};

std::unique_ptr<TCaptureSession> TScriptedCapture::Start(const TCaptureDriver& driver,
                                                         const TSoundCaptureFormat& format,
                                                         TBufferFilled handler, TCaptureLost lost) {
    // Thrown before anything is recorded, so Started and StartedOn still describe the last
    // successful start.
    if (!FailStart.empty()) throw ESoundCapture(FailStart);
    Started = format;
    StartedOn = driver.Name;
    FHandler = std::move(handler);
    FLost = std::move(lost);
    return std::make_unique<TScriptedSession>(*this);
}

void TScriptedCapture::Deliver(const void* buffer, uint32_t length) {
    if (FHandler) FHandler(buffer, length);
}

void TScriptedCapture::Lose() {
    if (FLost) FLost();
    // Later buffers are dropped, though Running counts the session until it is destroyed.
    FHandler = nullptr;
    FLost = nullptr;
}
