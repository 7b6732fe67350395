// RtMidi back end: ALSA sequencer ports, then the MIDI inputs of a running JACK server.
#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include <mutex>

#include "platform/winmm/MidiOut.h"

namespace {

void Quiet(RtMidiError::Type, const std::string&, void*) {}
void QuietJack(const char*) {}

struct TPortRef {
    RtMidi::Api Api;
    unsigned Index;
};

class TRtMidiDevice : public TMidiOutDevice {
public:
    TRtMidiDevice(std::unique_ptr<RtMidiOut> out, RtMidi::Api api) : FOut(std::move(out)), FApi(api) {}
    ~TRtMidiDevice() override { FOut->closePort(); }

    void Send(const uint8_t* bytes, size_t length, TMidiOutKind) override {
        // The ALSA sequencer has no event for a cable select; the ports of a multi-port interface
        // are separate sequencer ports there, so the select is dropped.
        if (FApi == RtMidi::LINUX_ALSA && length > 0 && bytes[0] == 0xF5) return;
        try {
            FOut->sendMessage(bytes, length);
        } catch (const RtMidiError&) {
            // send results are ignored, as on the device layer this stands in for
        }
    }

private:
    std::unique_ptr<RtMidiOut> FOut;
    RtMidi::Api FApi;
};

class TRtMidiBackend : public TMidiOutBackend {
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

    int DefaultDevice(const std::vector<std::string>& names) override {
        // The first port that plays something: ALSA's "Midi Through" only forwards.
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].find("Midi Through") == std::string::npos) return static_cast<int>(i);
        return names.empty() ? -1 : 0;
    }

    std::unique_ptr<TMidiOutDevice> Open(int device, const std::vector<std::string>& listed) override {
        std::vector<std::string> names;
        std::vector<TPortRef> refs;
        List(names, &refs);
        // Ports may have come or gone since the list was read: find the listed port by its name.
        size_t at = static_cast<size_t>(device);
        if (device < 0 || static_cast<size_t>(device) >= listed.size()) return nullptr;
        if (at >= names.size() || names[at] != listed[at]) {
            at = names.size();
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] == listed[static_cast<size_t>(device)]) at = i;
            if (at == names.size()) return nullptr;
        }
        try {
            auto out = std::make_unique<RtMidiOut>(refs[at].Api, FClient);
            out->setErrorCallback(Quiet, nullptr);
            out->openPort(refs[at].Index, "Output");
            if (!out->isPortOpen()) return nullptr;
            return std::make_unique<TRtMidiDevice>(std::move(out), refs[at].Api);
        } catch (const RtMidiError&) {
            return nullptr;
        }
    }

private:
    void List(std::vector<std::string>& names, std::vector<TPortRef>* refs) {
        // Without a sequencer device (a container, CI) ALSA is not tried at all.
        if ((FApis & rmAlsa) && access("/dev/snd/seq", R_OK | W_OK) == 0) ListApi(RtMidi::LINUX_ALSA, names, refs);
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
            RtMidiOut out(api, FClient);
            out.setErrorCallback(Quiet, nullptr);
            unsigned n = out.getPortCount();
            for (unsigned i = 0; i < n; ++i) {
                names.push_back(out.getPortName(i));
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

std::shared_ptr<TMidiOutBackend> CreateRtMidiOutBackend(unsigned apis, std::string clientName) {
    return std::make_shared<TRtMidiBackend>(apis, std::move(clientName));
}
