// What the RtMidi back ends of output and input share: listing the ports of the APIs that can
// start here, and finding a listed port again. Only for the back ends' sources.
#pragma once

#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/libnotices/LibraryNotices.h"
#include "platform/winmm/MidiOut.h"

namespace rtmidiports {

inline void Quiet(RtMidiError::Type, const std::string&, void*) {}

struct TPortRef {
    RtMidi::Api Api;
    unsigned Index;
};

// libjack reports a missing server on stderr each time it looks for one, ALSA its probes.
inline void SilenceJack() {
    RouteAlsaAndJackMessages();
}

// RtMidi's JACK client complains on stderr and leaks its buffers when no server runs, so it is
// made only after a quiet look for the server.
inline bool JackServerRuns() {
    jack_status_t status;
    jack_client_t* probe = jack_client_open("Orvanel probe", JackNoStartServer, &status);
    if (!probe) return false;
    jack_client_close(probe);
    return true;
}

// The JACK server of RtMidi's ports, watched while any of them is open by a client of our own
// without ports, since RtMidi's clients tell nothing of a loss. A watch that saw its server go is
// kept unused: the library frees it with the other lost clients.
class TJackServerWatch {
public:
    // A port has opened: the losses so far, its server watched from now on.
    static uint64_t Opened() {
        std::lock_guard lock(Watching);
        ++OpenPorts;
        if (!Client || Lost) {
            jack_status_t status;
            Client = jack_client_open("Orvanel watch", JackNoStartServer, &status);
            Lost = false;
            if (Client) jack_on_shutdown(Client, OnShutdown, nullptr);
        }
        return Losses.load(std::memory_order_acquire);
    }
    // A port has closed; the last one ends the watch, closed where its server still runs.
    static void Closed(bool serverGone) {
        std::lock_guard lock(Watching);
        if (--OpenPorts > 0 || !Client || Lost) return;
        if (!serverGone) jack_client_close(Client);
        Client = nullptr;
    }
    static uint64_t Count() { return Losses.load(std::memory_order_acquire); }
    // Whether a watch listens for the server's end now.
    static bool Listening() {
        std::lock_guard lock(Watching);
        return Client && !Lost;
    }

private:
    static void OnShutdown(void*) {
        Lost = true;
        Losses.fetch_add(1, std::memory_order_acq_rel);
    }
    static inline std::mutex Watching;
    static inline int OpenPorts = 0;
    static inline jack_client_t* Client = nullptr;
    static inline std::atomic<bool> Lost{false};
    static inline std::atomic<uint64_t> Losses{0};
};

// An open port of either API, closed as it goes. A port on JACK whose server has gone is let go
// instead, kept unused for the life of the process: the library frees the clients of a lost server
// at the next client's open, and closing one of them then touches freed memory, or waits for ever
// on the lost server's lock before that open. What its callbacks reach is kept with it.
template <class TRtMidi> class TOpenPort {
public:
    TOpenPort(std::unique_ptr<TRtMidi> port, RtMidi::Api api, std::shared_ptr<void> reached = nullptr)
        : Api(api), Reached(std::move(reached)), Port(std::move(port)),
          LossesAtOpen(Api == RtMidi::UNIX_JACK ? TJackServerWatch::Opened() : 0) {}
    ~TOpenPort() {
        const bool lost = Lost();
        if (Api == RtMidi::UNIX_JACK) TJackServerWatch::Closed(lost);
        if (!lost) {
            Port->closePort();
            return;
        }
        static std::mutex keeping; // ports go on more than one thread
        static auto* kept = new std::vector<std::pair<std::unique_ptr<TRtMidi>, std::shared_ptr<void>>>;
        std::lock_guard lock(keeping);
        kept->emplace_back(std::move(Port), std::move(Reached));
    }
    TOpenPort(const TOpenPort&) = delete;
    TOpenPort& operator=(const TOpenPort&) = delete;

    TRtMidi& operator*() const { return *Port; }
    TRtMidi* operator->() const { return Port.get(); }
    const RtMidi::Api Api;

private:
    // The watch's word, where a watch listens: a probe's open fails now and then on a loaded
    // server that runs, and libjack then takes its server for gone and, at the next open, closes
    // every client of the process.
    bool Lost() const {
        if (Api != RtMidi::UNIX_JACK) return false;
        if (TJackServerWatch::Count() != LossesAtOpen) return true;
        return !TJackServerWatch::Listening() && !JackServerRuns();
    }

    std::shared_ptr<void> Reached; // before Port: it goes after the port's last callback
    std::unique_ptr<TRtMidi> Port;
    const uint64_t LossesAtOpen;
};

// A port of this program's own client ("Orvanel:Input", or "Orvanel-01:Input" where JACK renamed a
// second client of the name): never a device of its own lists.
inline bool OwnPort(const std::string& name, const std::string& client) {
    if (client.empty() || name.compare(0, client.size(), client) != 0) return false;
    size_t at = client.size();
    if (at < name.size() && name[at] == '-') {
        const size_t digits = ++at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
        if (at == digits) return false;
    }
    return at < name.size() && name[at] == ':';
}

// The ports of every API of apis, ALSA first, without the program's own. Without a sequencer device (a
// container, CI) ALSA is not tried at all; an API that cannot start lists no ports. TRtMidi is RtMidiOut or
// RtMidiIn.
template <class TRtMidi>
void List(unsigned apis, const std::string& client, std::vector<std::string>& names,
          std::vector<TPortRef>* refs) {
    auto listApi = [&](RtMidi::Api api) {
        try {
            TRtMidi port(api, client);
            port.setErrorCallback(Quiet, nullptr);
            unsigned n = port.getPortCount();
            for (unsigned i = 0; i < n; ++i) {
                std::string name = port.getPortName(i);
                if (OwnPort(name, client)) continue;
                names.push_back(std::move(name));
                if (refs) refs->push_back({api, i});
            }
        } catch (const RtMidiError&) {
            // an API that cannot start lists no ports
        }
    };
    if ((apis & rmAlsa) && access("/dev/snd/seq", R_OK | W_OK) == 0) listApi(RtMidi::LINUX_ALSA);
    if ((apis & rmJack) && JackServerRuns()) listApi(RtMidi::UNIX_JACK);
}

// Where the port listed as device is now: ports may have come or gone since the list was read, so
// it is found again by its name. names.size() when it is gone.
inline size_t Find(int device, const std::vector<std::string>& listed,
                   const std::vector<std::string>& names) {
    if (device < 0 || static_cast<size_t>(device) >= listed.size()) return names.size();
    const size_t at = static_cast<size_t>(device);
    if (at < names.size() && names[at] == listed[at]) return at;
    size_t found = names.size();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == listed[at]) found = i;
    return found;
}

// Opens the port listed as device on an RtMidi object of its own; setUp runs on it before the
// open; reached is what its callbacks reach, kept as long as they may run. Null when the port is
// gone or does not open.
template <class TRtMidi, class TSetUp>
std::unique_ptr<TOpenPort<TRtMidi>> OpenListed(unsigned apis, const std::string& client, int device,
                                               const std::vector<std::string>& listed, const char* portName,
                                               TSetUp setUp, std::shared_ptr<void> reached = nullptr) {
    std::vector<std::string> names;
    std::vector<TPortRef> refs;
    List<TRtMidi>(apis, client, names, &refs);
    size_t at = Find(device, listed, names);
    if (at == names.size()) return nullptr;
    try {
        auto port = std::make_unique<TRtMidi>(refs[at].Api, client);
        port->setErrorCallback(Quiet, nullptr);
        setUp(*port);
        port->openPort(refs[at].Index, portName);
        if (!port->isPortOpen()) return nullptr;
        return std::make_unique<TOpenPort<TRtMidi>>(std::move(port), refs[at].Api, std::move(reached));
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

} // namespace rtmidiports
