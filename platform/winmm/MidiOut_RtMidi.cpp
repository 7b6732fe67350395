// RtMidi back end: ALSA sequencer ports, then the MIDI inputs of a running JACK server.
#include "platform/winmm/MidiOut.h"
#include "platform/winmm/RtMidiPorts.h"

namespace {

using namespace rtmidiports;

class TRtMidiDevice : public TMidiOutDevice {
public:
    explicit TRtMidiDevice(std::shared_ptr<TOpening<RtMidiOut>> out) : FOut(std::move(out)) {}
    ~TRtMidiDevice() override { FOut->LetGo(); }

    // What is sent before the port has opened is dropped, as a port's own would be.
    void Send(const uint8_t* bytes, size_t length, TMidiOutKind) override {
        FOut->WithPort([&](TOpenPort<RtMidiOut>& out) {
            // The ALSA sequencer has no event for a cable select; the ports of a multi-port
            // interface are separate sequencer ports there, so the select is dropped.
            if (out.Api == RtMidi::LINUX_ALSA && length > 0 && bytes[0] == 0xF5) return;
            try {
                out->sendMessage(bytes, length);
            } catch (const RtMidiError&) {
                // send results are ignored, as on the device layer this stands in for
            }
        });
    }

private:
    std::shared_ptr<TOpening<RtMidiOut>> FOut;
};

class TRtMidiOutBackend : public TMidiOutBackend {
public:
    TRtMidiOutBackend(unsigned apis, std::string clientName) : FApis(apis), FClient(std::move(clientName)) {
        SilenceJack();
    }

    std::vector<std::string> DeviceNames() override {
        std::vector<std::string> names;
        List<RtMidiOut>(FApis, FClient, names, nullptr);
        return names;
    }

    int DefaultDevice(const std::vector<std::string>& names) override {
        // The first port that plays something: ALSA's "Midi Through" only forwards.
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].find("Midi Through") == std::string::npos) return static_cast<int>(i);
        return names.empty() ? -1 : 0;
    }

    std::unique_ptr<TMidiOutDevice> Open(int device, const std::vector<std::string>& listed) override {
        auto out = TOpening<RtMidiOut>::Start(FApis, FClient, device, listed, "Output", [](RtMidiOut&) {});
        return out ? std::make_unique<TRtMidiDevice>(std::move(out)) : nullptr;
    }

private:
    unsigned FApis;
    std::string FClient;
};

} // namespace

std::shared_ptr<TMidiOutBackend> CreateRtMidiOutBackend(unsigned apis, std::string clientName) {
    return std::make_shared<TRtMidiOutBackend>(apis, std::move(clientName));
}
