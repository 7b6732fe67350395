// RtMidi back end: ALSA sequencer ports, then the MIDI outputs of a running JACK server.
#include "platform/winmm/MidiIn.h"
#include "platform/winmm/RtMidiPorts.h"

namespace {

using namespace rtmidiports;

// On RtMidi's thread: the ALSA reader, or the JACK process cycle.
void OnMessage(double, std::vector<unsigned char>* message, void* sink) {
    if (message && !message->empty())
        static_cast<TMidiInSink*>(sink)->Receive(message->data(), message->size());
}

// Closing the port waits for a running callback (the ALSA reader thread is joined, the JACK
// client closed), so the sink is not called afterwards; a JACK port that is let go instead has no
// server left to call it.
class TRtMidiPort : public TMidiInPort {
public:
    explicit TRtMidiPort(std::unique_ptr<TOpenPort<RtMidiIn>> in) : FIn(std::move(in)) {}

private:
    std::unique_ptr<TOpenPort<RtMidiIn>> FIn;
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
        auto in = OpenListed<RtMidiIn>(FApis, FClient, device, listed, "Input", [&](RtMidiIn& port) {
            // SysEx, clock and Active Sensing all reach the callback.
            port.ignoreTypes(false, false, false);
            port.setCallback(OnMessage, &sink);
        });
        return in ? std::make_unique<TRtMidiPort>(std::move(in)) : nullptr;
    }

private:
    unsigned FApis;
    std::string FClient;
};

} // namespace

std::shared_ptr<TMidiInBackend> CreateRtMidiInBackend(unsigned apis, std::string clientName) {
    return std::make_shared<TRtMidiInBackend>(apis, std::move(clientName));
}
