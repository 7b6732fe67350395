// Capture from a JACK server's client through JACK's own library. PortAudio's JACK host cannot
// lose its server safely (it asserts, or waits for ever for a callback that never comes), so it is
// never started. The process callback only copies the frames into a ring; a thread of the capture
// hands them on in 50 ms buffers, and when the server goes it delivers what is left, says so and
// leaves the lost client to libjack, never closing it.
#include "platform/capture/SoundCaptureJack.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/libnotices/JackClients.h"

namespace {

constexpr const char* ClientName = "Orvanel capture";

// The player's own clients (JACK adds "-01" and so on to a name taken twice).
bool OwnClient(const std::string& name) {
    for (std::string_view own : {"Orvanel audio", "Orvanel capture", "Orvanel watch"})
        if (name.compare(0, own.size(), own) == 0 && (name.size() == own.size() || name[own.size()] == '-'))
            return true;
    return false;
}

// What the capture thread and JACK's callbacks share. It outlives a session whose thread did not
// end in time (a client close that JACK keeps waiting). JACK cancels a client's process thread
// when the client closes, wherever it is, so the callbacks take no lock, and the close waits
// until the process callback has left the ring. A client whose server has gone is never closed:
// the close also cancels its notice thread, and one cancelled while it takes the dying server's
// last notices leaves libjack's own lock taken, so that every later JACK call of the process
// waits for ever. libjack frees such clients itself at its next open; their record is kept for
// the life of the process, since nothing tells when their process thread has let go of it.
struct TJackCapture : std::enable_shared_from_this<TJackCapture> {
    jack_client_t* Client = nullptr;
    jack_port_t* Ports[2] = {nullptr, nullptr};
    jack_ringbuffer_t* Ring = nullptr; // interleaved float frames
    uint16_t Channels = 2, Bits = 16;
    uint32_t BlockFrames = 0;
    std::string Server;
    TBufferFilled Handler;
    TCaptureLost OnLost;

    sem_t Wake;
    std::atomic<bool> Lost{false}, Stopping{false}, Closing{false}, InProcess{false};
    std::mutex Lock;
    std::condition_variable Changed;
    bool Delivered = false, Done = false; // the last handler call made; the client closed

    TJackCapture() { sem_init(&Wake, 0, 0); }
    ~TJackCapture() {
        Close();
        if (Ring) jack_ringbuffer_free(Ring);
        sem_destroy(&Wake);
    }
    void Close() {
        if (!Client) return;
        Closing = true;
        if (Lost) {
            static std::mutex keeping; // a session's thread may outlive it beside the next one's
            static auto* kept = new std::vector<std::shared_ptr<TJackCapture>>;
            if (auto self = weak_from_this().lock()) {
                std::lock_guard lock(keeping);
                kept->push_back(std::move(self));
            }
            Client = nullptr;
            return;
        }
        for (int i = 0; i < 1000 && InProcess; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        jack_deactivate(Client);
        jack_client_close(Client);
        Client = nullptr;
    }

    static int Process(jack_nframes_t frames, void* arg);
    static void Shutdown(jack_status_t, const char*, void* arg);
    void Deliver(); // the capture thread
};

int TJackCapture::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<TJackCapture*>(arg);
    self->InProcess = true;
    if (!self->Closing) {
        const float* in[2];
        for (int c = 0; c < self->Channels; ++c)
            in[c] = static_cast<const float*>(jack_port_get_buffer(self->Ports[c], frames));
        const size_t frameBytes = sizeof(float) * self->Channels;
        // A thread that fell behind loses the frames that do not fit, not the server's time.
        const jack_nframes_t room = jack_nframes_t(jack_ringbuffer_write_space(self->Ring) / frameBytes);
        for (jack_nframes_t i = 0; i < std::min(frames, room); ++i) {
            float frame[2];
            for (int c = 0; c < self->Channels; ++c) frame[c] = in[c][i];
            jack_ringbuffer_write(self->Ring, reinterpret_cast<const char*>(frame), frameBytes);
        }
        sem_post(&self->Wake);
    }
    self->InProcess = false;
    return 0;
}

void TJackCapture::Shutdown(jack_status_t, const char*, void* arg) {
    auto* self = static_cast<TJackCapture*>(arg);
    self->Lost = true;
    sem_post(&self->Wake);
}

void TJackCapture::Deliver() {
    const size_t frameBytes = sizeof(float) * Channels;
    std::vector<float> frames(size_t(BlockFrames) * Channels);
    std::vector<uint8_t> block(size_t(BlockFrames) * Channels * Bits / 8);
    // Whole blocks while it runs; at the end what there is.
    const auto handOn = [&](bool all) {
        for (;;) {
            const size_t ready = jack_ringbuffer_read_space(Ring) / frameBytes;
            const size_t n = std::min<size_t>(ready, BlockFrames);
            if (n == 0 || (n < BlockFrames && !all)) return;
            jack_ringbuffer_read(Ring, reinterpret_cast<char*>(frames.data()), n * frameBytes);
            for (size_t i = 0; i < n * Channels; ++i) {
                const float x = std::clamp(std::isnan(frames[i]) ? 0.0f : frames[i], -1.0f, 1.0f);
                if (Bits == 8)
                    block[i] = uint8_t(std::lrint(x * 127.0f) + 128);
                else
                    reinterpret_cast<int16_t*>(block.data())[i] = int16_t(std::lrint(x * 32767.0f));
            }
            Handler(block.data(), uint32_t(n * Channels * Bits / 8));
        }
    };
    while (!Stopping) {
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 100'000'000;
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1'000'000'000;
        }
        sem_timedwait(&Wake, &until);
        if (Stopping) break;
        const bool lost = Lost;
        handOn(lost);
        if (lost) {
            std::fprintf(stderr, "JACK: the server \"%s\" has stopped; the capture from it has ended.\n",
                         Server.c_str());
            if (OnLost) OnLost();
            break;
        }
    }
    {
        std::lock_guard lock(Lock);
        Delivered = true;
    }
    Changed.notify_all();
    Close();
    {
        std::lock_guard lock(Lock);
        Done = true;
    }
    Changed.notify_all();
}

class TJackCaptureSession : public TCaptureSession {
public:
    TJackCaptureSession(std::shared_ptr<TJackCapture> capture) : Capture(std::move(capture)) {
        Thread = std::thread([c = Capture] { c->Deliver(); });
    }
    // Returns after the last handler call; a client close that JACK keeps waiting is left to the
    // thread after 3 s, so a server that hangs on its way out does not hold the program up.
    ~TJackCaptureSession() override {
        std::unique_lock lock(Capture->Lock);
        Capture->Stopping = true;
        sem_post(&Capture->Wake);
        Capture->Changed.wait(lock, [&] { return Capture->Delivered; });
        const bool done =
            Capture->Changed.wait_for(lock, std::chrono::seconds(3), [&] { return Capture->Done; });
        lock.unlock();
        if (done)
            Thread.join();
        else
            Thread.detach();
    }

private:
    std::shared_ptr<TJackCapture> Capture;
    std::thread Thread;
};

} // namespace

std::vector<std::string> JackCaptureClients(const std::string& server) {
    std::vector<std::string> clients;
    AskJackServer(server, [&](jack_client_t* kept) {
        const char** ports = jack_get_ports(kept, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (const char** p = ports; p && *p; ++p) {
            std::string name = *p;
            name = name.substr(0, name.find(':'));
            if (!OwnClient(name) && std::find(clients.begin(), clients.end(), name) == clients.end())
                clients.push_back(name);
        }
        if (ports) jack_free(ports);
    });
    return clients;
}

std::unique_ptr<TCaptureSession> StartJackCapture(const std::string& server, const std::string& client,
                                                  const TSoundCaptureFormat& format, TBufferFilled handler,
                                                  TCaptureLost lost) {
    auto capture = std::make_shared<TJackCapture>();
    capture->Server = server;
    capture->Channels = std::clamp<uint16_t>(format.Channels, 1, 2);
    capture->Bits = format.BitsPerSample == 8 ? 8 : 16;
    capture->BlockFrames = std::max(1u, format.SamplesPerSec / 20);
    capture->Handler = std::move(handler);
    capture->OnLost = std::move(lost);
    capture->Client = OpenJackClient(server, ClientName);
    if (!capture->Client) throw ESoundCapture("Capture device not found");
    // The server's rate is the only one it has: PortAudio's words for any other.
    if (jack_get_sample_rate(capture->Client) != format.SamplesPerSec)
        throw ESoundCapture("Invalid sample rate");
    for (int c = 0; c < capture->Channels; ++c) {
        capture->Ports[c] = jack_port_register(capture->Client, c ? "in_2" : "in_1", JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsInput, 0);
        if (!capture->Ports[c]) throw ESoundCapture("Capture device not found");
    }
    // A second of frames: the capture thread wakes every cycle.
    capture->Ring = jack_ringbuffer_create(sizeof(float) * capture->Channels * format.SamplesPerSec);
    jack_set_process_callback(capture->Client, &TJackCapture::Process, capture.get());
    jack_on_info_shutdown(capture->Client, &TJackCapture::Shutdown, capture.get());
    if (jack_activate(capture->Client) != 0) throw ESoundCapture("Capture device not found");
    const std::string pattern = ClientPortsPattern(client);
    if (const char** outputs =
            jack_get_ports(capture->Client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        for (int c = 0; c < capture->Channels && outputs[0]; ++c)
            jack_connect(capture->Client, outputs[outputs[1] ? c : 0], jack_port_name(capture->Ports[c]));
        jack_free(outputs);
    }
    return std::make_unique<TJackCaptureSession>(std::move(capture));
}
