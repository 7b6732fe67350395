// The window's side of what plays: display messages of a dense 16-channel song with network
// output on (every event posted and echoed to a local peer), handled on the GUI thread with the
// piano repainted 25 times a second of their stream; and UDP datagrams from a local sender read
// by the network MIDI receiver.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/MainServices.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "player/MainForm.h"
#include "player/NMUDP.h"
#include "player/ui_MainForm.h"
#include "tests/QtTestApp.h"
#include "tests/RecordingServices.h"

namespace {

struct TWindow {
    TWindow() {
        EnsureOffscreenApplication();
        char folder[] = "/tmp/orvanel-bench-XXXXXX";
        ProgramFolder = std::string(mkdtemp(folder)) + "/";
        SetMidiOutBackend(Loopback);
        UseBassMidi = 0;
        Form = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
        Form->show();
        Form->ui->btnShowDetails->setChecked(true);
        Form->ui->pnlDetails->show();
        Form->ui->Sbshowall->setChecked(true);
        QCoreApplication::processEvents();
    }
    ~TWindow() {
        Form.reset();
        SetMidiOutBackend(nullptr);
    }
    std::shared_ptr<TLoopbackMidiOut> Loopback =
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth"});
    TRecordingServices Services;
    std::unique_ptr<TOrvanelfmMain> Form;
};

// A peer socket that takes the echoed datagrams and is never read: the kernel drops its excess.
int PeerSocket(uint16_t& port) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return s;
}

void BM_EngineMessages(benchmark::State& state) {
    TWindow window;
    TOrvanelfmMain& form = *window.Form;
    uint16_t peerPort = 0;
    const int peer = PeerSocket(peerPort);
    form.Settings.NetRemoteHost = "127.0.0.1";
    form.Settings.NetRemotePort = peerPort;
    form.Settings.NetLocalPort = 0;
    NetSend = true;
    form.CreateNetMidiPeer();
    constexpr int Batch = 800; // 1/25 s of a 20,000-a-second stream
    int64_t handled = 0;
    uint32_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < Batch; ++i, ++n) {
            const uint8_t ch = n % 16, key = uint8_t(36 + (n / 16) % 48);
            const uint8_t status =
                n % 5 == 4 ? uint8_t(0xB0 | ch) : uint8_t((n / 16) % 2 ? 0x80 | ch : 0x90 | ch);
            const uint8_t d1 = (status & 0xF0) == 0xB0 ? 7 : key, d2 = (status & 0xF0) == 0x80 ? 0 : 100;
            PostMessage(form.Receiver.Handle(), WM_MIDI_EVENT, WPARAM(d1 | d2 << 8), LPARAM(status));
        }
        form.Receiver.ProcessMessages();
        form.ui->Keys1->repaint();
        handled += Batch;
    }
    NetSend = false;
    form.CreateNetMidiPeer();
    close(peer);
    state.SetItemsProcessed(handled);
    // items_per_second counts the GUI thread's CPU time: 20,000 a second take 20,000 / it of a core.
}
BENCHMARK(BM_EngineMessages)->Unit(benchmark::kMillisecond);

void BM_UdpDatagramsReceived(benchmark::State& state) {
    TWindow window;
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    TNMUDP udp(0, "127.0.0.1", 6666);
    int64_t received = 0, lost = 0;
    udp.OnDataReceived = [&](const uint8_t*, int, const std::string&, uint16_t) { ++received; };
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(udp.BoundPort());
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // 10,000 datagrams a second, paced by a sender of its own as a playing peer would send them.
    constexpr int PerSecond = 10000;
    for (auto _ : state) {
        const int64_t before = received;
        std::atomic<bool> sent{false};
        std::thread peer([&] {
            const uint8_t note[3] = {0x90, 60, 100};
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < PerSecond; ++i) {
                next += std::chrono::microseconds(1000000 / PerSecond);
                std::this_thread::sleep_until(next);
                sendto(sender, note, 3, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            }
            sent = true;
        });
        for (int idle = 0; !sent || (received - before < PerSecond && idle < 50);) {
            const int64_t was = received;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            idle = received == was ? idle + 1 : 0;
        }
        peer.join();
        lost += PerSecond - (received - before);
    }
    close(sender);
    state.SetItemsProcessed(received);
    state.counters["lost"] = double(lost);
}
BENCHMARK(BM_UdpDatagramsReceived)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
