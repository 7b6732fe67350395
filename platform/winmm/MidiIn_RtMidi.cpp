// RtMidi back end: ALSA sequencer ports, then the MIDI outputs of a running JACK server.
#include "platform/winmm/MidiIn.h"
#include "platform/winmm/RtMidiPorts.h"

#include <atomic>
#include <thread>

namespace {

using namespace rtmidiports;

// What RtMidi's callback reaches: the sink while the port is ours. A JACK port that is let go
// keeps it, since its client still runs where the server was taken for lost and was not.
struct TRelay {
    std::atomic<TMidiInSink*> Sink{nullptr};
    std::atomic<int> Calls{0};
};

// On RtMidi's thread: the ALSA reader, or the JACK process cycle.
void OnMessage(double, std::vector<unsigned char>* message, void* relay) {
    auto* r = static_cast<TRelay*>(relay);
    ++r->Calls;
    TMidiInSink* sink = r->Sink.load();
    if (sink && message && !message->empty()) sink->Receive(message->data(), message->size());
    --r->Calls;
}

// The sink is cut off before the port closes or is let go, and a call under way leaves it first
// (a short one on a live thread), so the sink is never called afterwards.
class TRtMidiPort : public TMidiInPort {
public:
    TRtMidiPort(std::shared_ptr<TRelay> relay, std::shared_ptr<TOpening<RtMidiIn>> in)
        : FRelay(std::move(relay)), FIn(std::move(in)) {}
    ~TRtMidiPort() override {
        FRelay->Sink = nullptr;
        while (FRelay->Calls > 0) std::this_thread::yield();
        FIn->LetGo();
    }

private:
    std::shared_ptr<TRelay> FRelay;
    std::shared_ptr<TOpening<RtMidiIn>> FIn;
};

class TRtMidiInBackend : public TMidiInBackend {
public:
    TRtMidiInBackend(unsigned apis, std::string clientName) : FApis(apis), FClient(std::move(clientName)) {
        SilenceJack();
    }

    std::vector<std::string> DeviceNames() override {
        std::vector<std::string> names;
        List<RtMidiIn>(FApis, FClient, names, nullptr);
        return names;
    }

    std::unique_ptr<TMidiInPort> Open(int device, const std::vector<std::string>& listed,
                                      TMidiInSink& sink) override {
        auto relay = std::make_shared<TRelay>();
        relay->Sink = &sink;
        auto in = TOpening<RtMidiIn>::Start(
            FApis, FClient, device, listed, "Input",
            [reaches = relay.get()](RtMidiIn& port) {
                // SysEx, clock and Active Sensing all reach the callback.
                port.ignoreTypes(false, false, false);
                port.setCallback(OnMessage, reaches);
            },
            relay);
        return in ? std::make_unique<TRtMidiPort>(relay, std::move(in)) : nullptr;
    }

private:
    unsigned FApis;
    std::string FClient;
};

} // namespace

std::shared_ptr<TMidiInBackend> CreateRtMidiInBackend(unsigned apis, std::string clientName) {
    return std::make_shared<TRtMidiInBackend>(apis, std::move(clientName));
}
