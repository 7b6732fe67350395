// RtMidi back end: ALSA sequencer ports, then the MIDI outputs of a running JACK server.
#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include <mutex>

#include "platform/winmm/MidiIn.h"

namespace {

void Quiet(RtMidiError::Type, const std::string&, void*) {}
void QuietJack(const char*) {}

struct TPortRef {
    RtMidi::Api Api;
    unsigned Index;
};

// On RtMidi's thread: the ALSA reader, or the JACK process cycle.
void OnMessage(double, std::vector<unsigned char>* message, void* sink) {
    if (message && !message->empty())
        static_cast<TMidiInSink*>(sink)->Receive(message->data(), message->size());
}

// Destroying the RtMidi object closes its client, which waits for a running callback (the ALSA
// reader thread is joined, the JACK client closed), so the sink is not called afterwards.
class TRtMidiPort : public TMidiInPort {
public:
    explicit TRtMidiPort(std::unique_ptr<RtMidiIn> in) : FIn(std::move(in)) {}

private:
    std::unique_ptr<RtMidiIn> FIn;
};

class TRtMidiBackend : public TMidiInBackend {
public:
    TRtMidiBackend(unsigned apis, std::string clientName) : FApis(apis), FClient(std::move(clientName)) {
        static std::once_flag silenced;
        // libjack reports a missing server on stderr each time it looks for one.
        std::call_once(silenced, [] {
            jack_set_error_function(QuietJack);
            jack_set_info_function(QuietJack);
        });
    }

    std::vector<std::string> DeviceNames() override {
        std::vector<std::string> names;
        List(names, nullptr);
        return names;
    }

    std::unique_ptr<TMidiInPort> Open(int device, const std::vector<std::string>& listed,
                                      TMidiInSink& sink) override {
        std::vector<std::string> names;
        std::vector<TPortRef> refs;
        List(names, &refs);
        // Ports may have come or gone since the list was read: find the listed port by its name.
        if (device < 0 || static_cast<size_t>(device) >= listed.size()) return nullptr;
        size_t at = static_cast<size_t>(device);
        if (at >= names.size() || names[at] != listed[at]) {
            at = names.size();
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] == listed[static_cast<size_t>(device)]) at = i;
            if (at == names.size()) return nullptr;
        }
        try {
            auto in = std::make_unique<RtMidiIn>(refs[at].Api, FClient);
            in->setErrorCallback(Quiet, nullptr);
            // SysEx, clock and Active Sensing all reach the callback.
            in->ignoreTypes(false, false, false);
            in->setCallback(OnMessage, &sink);
            in->openPort(refs[at].Index, "Input");
            if (!in->isPortOpen()) return nullptr;
            return std::make_unique<TRtMidiPort>(std::move(in));
        } catch (const RtMidiError&) {
            return nullptr;
        }
    }

private:
    void List(std::vector<std::string>& names, std::vector<TPortRef>* refs) {
        // Without a sequencer device (a container, CI) ALSA is not tried at all.
        if ((FApis & rmAlsa) && access("/dev/snd/seq", R_OK | W_OK) == 0)
            ListApi(RtMidi::LINUX_ALSA, names, refs);
        if ((FApis & rmJack) && JackServerRuns()) ListApi(RtMidi::UNIX_JACK, names, refs);
    }

    // RtMidi's JACK client complains on stderr and leaks its buffers when no server runs, so it is
    // made only after a quiet look for the server.
    static bool JackServerRuns() {
        jack_status_t status;
        jack_client_t* probe = jack_client_open("Orvanel probe", JackNoStartServer, &status);
        if (!probe) return false;
        jack_client_close(probe);
        return true;
    }

    void ListApi(RtMidi::Api api, std::vector<std::string>& names, std::vector<TPortRef>* refs) {
        try {
            RtMidiIn in(api, FClient);
            in.setErrorCallback(Quiet, nullptr);
            unsigned n = in.getPortCount();
            for (unsigned i = 0; i < n; ++i) {
                names.push_back(in.getPortName(i));
                if (refs) refs->push_back({api, i});
            }
        } catch (const RtMidiError&) {
            // an API that cannot start lists no ports
        }
    }

    unsigned FApis;
    std::string FClient;
};

} // namespace

std::shared_ptr<TMidiInBackend> CreateRtMidiInBackend(unsigned apis, std::string clientName) {
    return std::make_shared<TRtMidiBackend>(apis, std::move(clientName));
}
