// Output into a JACK server through JACK's own client library. PortAudio's JACK host cannot lose
// its server safely (it asserts, or waits for ever for a callback that never comes), so JACK is
// not left to it. A server that goes away is said once; a watch thread, never a JACK callback,
// lets the lost client go and opens a new one once the server runs again at the same rate.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bass/BassInternal.h"
#include "platform/bass/BassState.h"
#include "platform/libnotices/JackClients.h"

namespace bass {

namespace {

constexpr const char* ClientName = "Orvanel audio";

// One client of one server's life and its ports, whose buffers the mix is rendered into. JACK's
// client library cancels its process thread when a client closes, wherever that thread is, so
// the callbacks take no lock, and the close waits until the process callback has left the mix.
// A lost client is not closed: the close would also cancel its notice thread, and one cancelled
// while it takes the dying server's last notices leaves libjack's own lock taken for good.
// libjack frees lost clients itself at the next open (the watch's first look for the server).
struct TJackLink {
    jack_client_t* Client = nullptr;
    jack_port_t* Ports[2] = {nullptr, nullptr};
    std::atomic<bool> Lost{false}, Closing{false}, InProcess{false};

    ~TJackLink() {
        if (!Client || Lost) return;
        Closing = true;
        for (int i = 0; i < 1000 && InProcess; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        jack_deactivate(Client);
        jack_client_close(Client);
    }
    static int Process(jack_nframes_t frames, void* arg);
    static void Shutdown(jack_status_t, const char*, void* arg);
};

// The device's record, shared with its watch thread; it outlives a device whose thread did not
// end in time (a client open or close that JACK keeps waiting).
struct TJackState {
    std::string Server, Target; // Target: the client whose inputs we feed; empty: the physical ones
    std::atomic<DWORD> Freq{0};
    std::atomic<DWORD> Latency{0};

    std::mutex Lock;
    std::condition_variable Changed;
    bool Opened = false;  // the first open has answered, with Pending or without
    bool Started = false; // the link is to run as soon as it is open
    bool Guessed = false; // Freq is not yet the sound client's own: the asked rate, or the kept client's
    bool SaidSlow = false, Stopping = false, Done = false;
    std::unique_ptr<TJackLink> Pending; // open, not yet active
    std::unique_ptr<TJackLink> Link;
};

int TJackLink::Process(jack_nframes_t frames, void* arg) {
    static thread_local bool marked = false;
    if (!marked) {
        EnterRenderThread();
        marked = true;
    }
    auto* link = static_cast<TJackLink*>(arg);
    auto* left = static_cast<float*>(jack_port_get_buffer(link->Ports[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(link->Ports[1], frames));
    link->InProcess = true;
    if (link->Closing) {
        link->InProcess = false;
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return 0;
    }
    RenderMix({left, right, 1}, frames); // into the ports' own buffers
    link->InProcess = false;
    return 0;
}

// Seen by the watch thread within its next look.
void TJackLink::Shutdown(jack_status_t, const char*, void* arg) {
    static_cast<TJackLink*>(arg)->Lost = true;
}

void SayOtherRate(const TJackState& state, jack_nframes_t rate) {
    std::fprintf(stderr, "JACK: the server \"%s\" now runs at %u Hz; choose the sound device again.\n",
                 state.Server.c_str(), unsigned(rate));
}

// A client with two output ports, not yet active. Null when the server cannot be reached or runs
// at another rate than `freq` (0: any).
std::unique_ptr<TJackLink> OpenLink(TJackState& state, DWORD freq) {
    auto link = std::make_unique<TJackLink>();
    link->Client = OpenJackClient(state.Server, ClientName);
    if (!link->Client) return nullptr;
    if (freq && jack_get_sample_rate(link->Client) != freq) {
        SayOtherRate(state, jack_get_sample_rate(link->Client));
        return nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        link->Ports[i] = jack_port_register(link->Client, i ? "out_1" : "out_0", JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput, 0);
        if (!link->Ports[i]) return nullptr;
    }
    jack_set_process_callback(link->Client, &TJackLink::Process, link.get());
    jack_on_info_shutdown(link->Client, &TJackLink::Shutdown, link.get());
    return link;
}

// Starts the link's cycles and connects it to the target's inputs.
bool Activate(TJackState& state, TJackLink& link) {
    if (jack_activate(link.Client) != 0) return false;
    const std::string pattern = ClientPortsPattern(state.Target);
    const unsigned long flags = JackPortIsInput | (state.Target.empty() ? JackPortIsPhysical : 0);
    if (const char** inputs = jack_get_ports(link.Client, state.Target.empty() ? nullptr : pattern.c_str(),
                                             JACK_DEFAULT_AUDIO_TYPE, flags)) {
        for (int i = 0; i < 2 && inputs[0]; ++i)
            jack_connect(link.Client, jack_port_name(link.Ports[i]), inputs[inputs[1] ? i : 0]);
        jack_free(inputs);
    }
    jack_latency_range_t range{};
    jack_port_get_latency_range(link.Ports[0], JackPlaybackLatency, &range);
    state.Latency = DWORD((uint64_t(range.max) + jack_get_buffer_size(link.Client)) * 1000 / state.Freq);
    return true;
}

// A lost client's record is kept for the life of the process: its process thread was never
// closed, so nothing tells when that thread has let go of the record's ports and mix.
void LetGo(std::unique_ptr<TJackLink> link) {
    static std::mutex keeping; // a device's watch thread may outlive it beside the next one's
    static auto* kept = new std::vector<std::unique_ptr<TJackLink>>;
    if (!link || !link->Lost) return;
    std::lock_guard lock(keeping);
    kept->push_back(std::move(link));
}

// How long a device's open waits for the server before it goes on at the asked rate.
constexpr auto OpenPatience = std::chrono::milliseconds(500);

// Said once for a device, under its lock.
void SaySlow(TJackState& state) {
    if (state.SaidSlow) return;
    state.SaidSlow = true;
    std::fprintf(stderr, "JACK: the server \"%s\" does not answer; the sound starts when it does.\n",
                 state.Server.c_str());
}

// A device opened before its server answered plays at the server's rate, whatever it asked for:
// the mix renders every channel at the device's rate. Before the first cycle, after the device's
// own start took the asked rate. Under the state's lock.
void TakeServerRate(TJackState& state, DWORD rate) {
    if (!state.Guessed) return;
    state.Guessed = false;
    state.Freq = rate;
    TState::Get().DeviceRate = rate;
}

// The device's client opened and, once the device starts, activated; then a lost client let go and
// a new one opened once a second until its server is back. A server that is slow to answer keeps
// this thread waiting, never the device's caller.
void Watch(const std::shared_ptr<TJackState>& state) {
    std::unique_ptr<TJackLink> first = OpenLink(*state, 0);
    std::unique_lock lock(state->Lock);
    state->Opened = true;
    if (first && !state->Guessed) state->Freq = jack_get_sample_rate(first->Client);
    state->Pending = std::move(first);
    state->Changed.notify_all();
    state->Changed.wait(lock, [&] { return state->Started || state->Stopping; });
    if (auto link = std::move(state->Pending); link && !state->Stopping) {
        TakeServerRate(*state, jack_get_sample_rate(link->Client));
        lock.unlock();
        if (!Activate(*state, *link)) link.reset();
        lock.lock();
        state->Link = std::move(link);
    }
    if (!state->Link && !state->Stopping) SaySlow(*state);
    bool retry = true; // false once the server runs at another rate: the user chooses again
    for (;;) {
        const auto lost = [&] { return state->Link && state->Link->Lost; };
        while (!state->Stopping && (state->Link ? !lost() : !retry))
            state->Changed.wait_for(lock, std::chrono::milliseconds(100));
        if (state->Stopping) break;
        if (state->Link) {
            std::fprintf(stderr,
                         "JACK: the server \"%s\" has stopped; the sound comes back when it runs again.\n",
                         state->Server.c_str());
            auto gone = std::move(state->Link);
            lock.unlock();
            LetGo(std::move(gone));
            lock.lock();
        }
        while (!state->Link) {
            if (state->Changed.wait_for(lock, std::chrono::seconds(1), [&] { return state->Stopping; }))
                break;
            const bool guessed = state->Guessed;
            lock.unlock();
            // The kept client asks, so that no client is opened and closed at once each second.
            DWORD rate = 0;
            AskJackServer(state->Server, [&](jack_client_t* kept) { rate = jack_get_sample_rate(kept); });
            if (rate && rate != state->Freq && !guessed) {
                SayOtherRate(*state, rate);
                lock.lock();
                retry = false;
                break;
            }
            std::unique_ptr<TJackLink> link =
                rate ? OpenLink(*state, guessed ? 0 : state->Freq.load()) : nullptr;
            lock.lock();
            if (link) TakeServerRate(*state, jack_get_sample_rate(link->Client));
            lock.unlock();
            if (link && !Activate(*state, *link)) link.reset();
            lock.lock();
            state->Link = std::move(link);
        }
    }
    auto last = std::move(state->Link);
    auto pending = std::move(state->Pending);
    lock.unlock();
    pending.reset();
    LetGo(std::move(last));
    lock.lock();
    state->Done = true;
    state->Changed.notify_all();
}

class TJackDevice : public TDevice {
public:
    TJackDevice(std::string server, std::string target) : State(std::make_shared<TJackState>()) {
        State->Server = std::move(server);
        State->Target = std::move(target);
    }
    ~TJackDevice() override { Stop(); }

    // False when the server could not be reached. One that has not answered within the patience
    // is taken to be there, at the asked rate, and said once; its answer starts the sound. A
    // server our kept client listens to runs, and that client knows its rate: the open answers at
    // once, and the sound's client opens on the watch thread meanwhile (tens of milliseconds, more
    // on a busy machine), its own rate taken before its first cycle.
    bool Open(DWORD freq) {
        State->Freq = freq;
        DWORD known = 0;
        if (JackServerWatched(State->Server))
            AskJackServer(
                State->Server, [&](jack_client_t* kept) { known = jack_get_sample_rate(kept); },
                std::chrono::milliseconds(0));
        if (known) {
            State->Freq = known;
            State->Guessed = true;
        }
        Thread = std::thread([state = State] { Watch(state); });
        if (known) return true;
        // libjack opens one client at a time: while the kept client waits for the server, so does
        // ours, and there is nothing to wait for.
        const auto patience = JackServerOpening(State->Server) ? std::chrono::milliseconds(0) : OpenPatience;
        std::unique_lock lock(State->Lock);
        if (State->Changed.wait_for(lock, patience, [&] { return State->Opened; }))
            return State->Pending != nullptr;
        State->Guessed = true;
        SaySlow(*State);
        return true;
    }
    // The activation waits on the server: the watch thread makes it.
    bool Start() override {
        std::lock_guard lock(State->Lock);
        State->Started = true;
        State->Changed.notify_all();
        return true;
    }
    void Stop() override {
        if (!Thread.joinable()) return;
        std::unique_lock lock(State->Lock);
        State->Stopping = true;
        State->Changed.notify_all();
        // The client is closed on the watch thread; a JACK that keeps it waiting does not keep the
        // program from ending.
        const bool done = State->Changed.wait_for(lock, std::chrono::seconds(3), [&] { return State->Done; });
        lock.unlock();
        if (done)
            Thread.join();
        else
            Thread.detach();
    }
    DWORD Rate() const override { return State->Freq.load(); }
    DWORD LatencyMs() const override { return State->Latency.load(); }

private:
    std::shared_ptr<TJackState> State;
    std::thread Thread;
};

} // namespace

std::vector<std::string> JackOutputClients(const std::string& server, std::chrono::milliseconds patience) {
    std::vector<std::string> clients;
    AskJackServer(
        server,
        [&](jack_client_t* kept) {
            const char** ports = jack_get_ports(kept, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
            for (const char** p = ports; p && *p; ++p) {
                std::string name = *p;
                name = name.substr(0, name.find(':'));
                if (std::find(clients.begin(), clients.end(), name) == clients.end()) clients.push_back(name);
            }
            if (ports) jack_free(ports);
        },
        patience);
    return clients;
}

std::unique_ptr<TDevice> CreateJackDevice(const std::string& server, const std::string& target, DWORD freq) {
    auto dev = std::make_unique<TJackDevice>(server, target);
    if (!dev->Open(freq)) {
        SetError(BASS_ERROR_DEVICE);
        return nullptr;
    }
    return dev;
}

} // namespace bass
