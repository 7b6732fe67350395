// What the RtMidi back ends of output and input share: listing the ports of the APIs that can
// start here, and finding a listed port again. Only for the back ends' sources.
#pragma once

#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/libnotices/JackClients.h"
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

// RtMidi's clients tell nothing of a loss: while a port on JACK is open, the kept client that the
// listings ask watches its server. The losses so far, the server watched from now on.
inline uint64_t WatchJackServer(const std::string& server) {
    AskJackServer(server, [](jack_client_t*) {});
    return JackServerLosses(server);
}

// RtMidi's objects on JACK are never destroyed: that closes their client, and libjack's close
// cancels the client's threads wherever they are, which can leave a lock taken for good (the
// process then waits for ever at its next JACK call). One whose port has closed waits, port
// closed, for the next open of its kind and client name on the same server; one of a server that
// went is kept unused for the life of the process (libjack frees its client at the next open, and
// closing it then touches freed memory). What its callbacks reached is kept with it. Any thread.
template <class TRtMidi> class TJackObjects {
public:
    struct TSpare {
        std::unique_ptr<TRtMidi> Port;
        std::shared_ptr<void> Reached;
        std::string Server, Client;
        uint64_t Losses = 0;
    };
    // A spare of the server and client name, or none.
    static TSpare Take(const std::string& server, const std::string& client) {
        std::lock_guard lock(Guard());
        for (auto it = Spares().begin(); it != Spares().end(); ++it) {
            if (it->Server != server || it->Client != client) continue;
            TSpare spare = std::move(*it);
            Spares().erase(it);
            if (JackServerLosses(server) == spare.Losses) return spare;
            Lost().push_back(std::move(spare)); // its server went since
            break;
        }
        return {};
    }
    static void Give(TSpare spare) {
        std::lock_guard lock(Guard());
        spare.Losses = JackServerLosses(spare.Server);
        Spares().push_back(std::move(spare));
    }
    static void KeepLost(TSpare spare) {
        std::lock_guard lock(Guard());
        Lost().push_back(std::move(spare));
    }

private:
    static std::mutex& Guard() {
        static auto* guard = new std::mutex;
        return *guard;
    }
    static std::vector<TSpare>& Spares() {
        static auto* spares = new std::vector<TSpare>;
        return *spares;
    }
    static std::vector<TSpare>& Lost() {
        static auto* lost = new std::vector<TSpare>;
        return *lost;
    }
};

// An open port of either API, closed as it goes; on JACK its object is left for the next open, or
// kept unused when its server has gone (TJackObjects).
template <class TRtMidi> class TOpenPort {
public:
    TOpenPort(std::unique_ptr<TRtMidi> port, RtMidi::Api api, std::string client,
              std::shared_ptr<void> reached = nullptr)
        : Api(api), Reached(std::move(reached)), Port(std::move(port)), Client(std::move(client)),
          Server(Api == RtMidi::UNIX_JACK ? DefaultJackServer() : std::string()),
          LossesAtOpen(Api == RtMidi::UNIX_JACK ? WatchJackServer(Server) : 0) {}
    ~TOpenPort() {
        if (Api != RtMidi::UNIX_JACK) {
            Port->closePort();
            return;
        }
        typename TJackObjects<TRtMidi>::TSpare spare{std::move(Port), std::move(Reached), Server, Client};
        if (Lost()) {
            TJackObjects<TRtMidi>::KeepLost(std::move(spare));
            return;
        }
        spare.Port->closePort();
        if constexpr (std::is_same_v<TRtMidi, RtMidiIn>) spare.Port->cancelCallback();
        TJackObjects<TRtMidi>::Give(std::move(spare));
    }
    TOpenPort(const TOpenPort&) = delete;
    TOpenPort& operator=(const TOpenPort&) = delete;

    TRtMidi& operator*() const { return *Port; }
    TRtMidi* operator->() const { return Port.get(); }
    const RtMidi::Api Api;

private:
    // The watch's word, where a watch listens: a client's open fails now and then on a loaded
    // server that runs, and libjack then takes its server for gone and, at the next open, closes
    // every client of the process.
    bool Lost() const {
        if (Api != RtMidi::UNIX_JACK) return false;
        if (JackServerLosses(Server) != LossesAtOpen) return true;
        return !JackServerWatched(Server) && !AskJackServer(Server, [](jack_client_t*) {});
    }

    std::shared_ptr<void> Reached; // before Port: it goes after the port's last callback
    std::unique_ptr<TRtMidi> Port;
    const std::string Client, Server;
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
// RtMidiIn. JACK's are read as RtMidi lists them (its MIDI ports of the other direction, in the server's
// order), through the kept client rather than a client of RtMidi's opened and closed for the question.
template <class TRtMidi>
void List(unsigned apis, const std::string& client, std::vector<std::string>& names,
          std::vector<TPortRef>* refs) {
    if ((apis & rmAlsa) && access("/dev/snd/seq", R_OK | W_OK) == 0) {
        try {
            TRtMidi port(RtMidi::LINUX_ALSA, client);
            port.setErrorCallback(Quiet, nullptr);
            unsigned n = port.getPortCount();
            for (unsigned i = 0; i < n; ++i) {
                std::string name = port.getPortName(i);
                if (OwnPort(name, client)) continue;
                names.push_back(std::move(name));
                if (refs) refs->push_back({RtMidi::LINUX_ALSA, i});
            }
        } catch (const RtMidiError&) {
            // an API that cannot start lists no ports
        }
    }
    if (!(apis & rmJack)) return;
    const unsigned long direction = std::is_same_v<TRtMidi, RtMidiOut> ? JackPortIsInput : JackPortIsOutput;
    AskJackServer(DefaultJackServer(), [&](jack_client_t* kept) {
        const char** ports = jack_get_ports(kept, nullptr, JACK_DEFAULT_MIDI_TYPE, direction);
        for (unsigned i = 0; ports && ports[i]; ++i) {
            if (OwnPort(ports[i], client)) continue;
            names.emplace_back(ports[i]);
            if (refs) refs->push_back({RtMidi::UNIX_JACK, i});
        }
        if (ports) jack_free(ports);
    });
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

// Opens the port listed as device on an RtMidi object of its own (on JACK, one left by a port that
// closed, when there is one); setUp runs on it before the open; reached is what its callbacks
// reach, kept as long as they may run. Null when the port is gone or does not open.
template <class TRtMidi, class TSetUp>
std::unique_ptr<TOpenPort<TRtMidi>> OpenListed(unsigned apis, const std::string& client, int device,
                                               const std::vector<std::string>& listed, const char* portName,
                                               TSetUp setUp, std::shared_ptr<void> reached = nullptr) {
    std::vector<std::string> names;
    std::vector<TPortRef> refs;
    List<TRtMidi>(apis, client, names, &refs);
    size_t at = Find(device, listed, names);
    if (at == names.size()) return nullptr;
    const bool jack = refs[at].Api == RtMidi::UNIX_JACK;
    typename TJackObjects<TRtMidi>::TSpare spare;
    if (jack) spare = TJackObjects<TRtMidi>::Take(DefaultJackServer(), client);
    try {
        if (!spare.Port)
            spare = {std::make_unique<TRtMidi>(refs[at].Api, client), nullptr, DefaultJackServer(), client};
        TRtMidi& port = *spare.Port;
        port.setErrorCallback(Quiet, nullptr);
        setUp(port);
        unsigned index = refs[at].Index;
        // RtMidi's client reads JACK's list again: the port is found there by its name.
        if (jack) {
            const unsigned n = port.getPortCount();
            for (index = 0; index < n && port.getPortName(index) != names[at]; ++index) {
            }
            if (index < n) port.openPort(index, portName);
        } else {
            port.openPort(index, portName);
        }
        if (port.isPortOpen())
            return std::make_unique<TOpenPort<TRtMidi>>(std::move(spare.Port), refs[at].Api, client,
                                                        std::move(reached));
    } catch (const RtMidiError&) {
        // not opened
    }
    if (jack && spare.Port) {
        if constexpr (std::is_same_v<TRtMidi, RtMidiIn>) spare.Port->cancelCallback();
        spare.Reached = std::move(reached); // its callback may have been set
        TJackObjects<TRtMidi>::Give(std::move(spare));
    }
    return nullptr;
}

// A port opened on a thread of its own: on JACK, RtMidi's client opens and registers its port on
// the server, which may not answer for seconds. The open waits for it at most `patience` (then
// says so, once a run for each direction) and goes on; the port is live from when the thread has
// opened it, and one let go before that is closed by the thread. Any thread.
template <class TRtMidi> class TOpening {
public:
    template <class TSetUp>
    static std::shared_ptr<TOpening>
    Start(unsigned apis, const std::string& client, int device, const std::vector<std::string>& listed,
          const char* portName, TSetUp setUp, std::shared_ptr<void> reached = nullptr,
          std::chrono::milliseconds patience = std::chrono::milliseconds(500)) {
        auto opening = std::make_shared<TOpening>();
        std::thread([=] {
            auto port = OpenListed<TRtMidi>(apis, client, device, listed, portName, setUp, reached);
            std::unique_lock lock(opening->FLock);
            opening->FDone = true;
            if (!opening->FLetGo) opening->FPort = std::move(port);
            opening->FChanged.notify_all();
            lock.unlock(); // a port let go meanwhile closes here
        }).detach();
        std::unique_lock lock(opening->FLock);
        if (opening->FChanged.wait_for(lock, patience, [&] { return opening->FDone; }))
            return opening->FPort ? opening : nullptr;
        static std::atomic<bool> said = false;
        if (!said.exchange(true))
            std::fprintf(stderr, "MIDI: the port \"%s\" does not answer; it opens when its server does.\n",
                         listed[size_t(device)].c_str());
        return opening;
    }
    // Runs use with the open port, if it is open by now, under the opening's lock.
    template <class TUse> void WithPort(TUse use) {
        std::lock_guard lock(FLock);
        if (FPort) use(*FPort);
    }
    // The port closes here when it is open; else the thread closes it once its open is done.
    void LetGo() {
        std::unique_ptr<TOpenPort<TRtMidi>> port;
        std::lock_guard lock(FLock);
        FLetGo = true;
        port = std::move(FPort);
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false, FLetGo = false;
    std::unique_ptr<TOpenPort<TRtMidi>> FPort;
};

} // namespace rtmidiports
