// Network MIDI between real sockets on 127.0.0.1 (never the default broadcast peer): the form's
// receiver and the other player's socket, with a sender of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/windows/MMTimer.h"
#include "player/NMUDP.h"
#include "tests/player/LiveMidiForm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A UDP socket of the test bound to address:port (port 0: any free one).
struct TUdpPeer {
    explicit TUdpPeer(const char* address = "127.0.0.1", uint16_t port = 0) {
        Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        Bound = bind(Socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t n = sizeof a;
        getsockname(Socket, reinterpret_cast<sockaddr*>(&a), &n);
        Port = ntohs(a.sin_port);
    }
    ~TUdpPeer() { close(Socket); }
    void SendTo(uint16_t port, const Bytes& bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        sendto(Socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    // The next datagram, waiting at most 20 s; empty when none came.
    Bytes Receive() const {
        pollfd p{Socket, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return {};
        Bytes b(4096);
        const ssize_t n = recv(Socket, b.data(), b.size(), 0);
        b.resize(size_t(std::max<ssize_t>(n, 0)));
        return b;
    }
    int Socket;
    bool Bound = false;
    uint16_t Port = 0;
};

uint16_t FreePort() {
    TUdpPeer probe;
    return probe.Port;
}

struct TNetMidiTest : TLiveMidiTest {
    // Waits for the state, pumping the form's events; false after 20 s.
    TOrvanelfmMain& Connect() {
        TOrvanelfmMain& form = Make();
        form.Settings.NetRemoteHost = "127.0.0.1";
        form.Settings.NetRemotePort = Other.Port;
        form.Settings.NetLocalPort = FreePort();
        NetSend = NetReceive = true;
        EXPECT_TRUE(form.CreateNetMidiPeer());
        EXPECT_TRUE(form.LiveMidiState().NetUdp && form.LiveMidiState().NetUdp->Bound());
        return form;
    }
    bool Forwarded(const Bytes& message) {
        return WaitFor([&] {
            for (const Bytes& m : Sent())
                if (m == message) return true;
            return false;
        });
    }
    TUdpPeer Other; // the other player
};

TEST_F(TNetMidiTest, DatagramsArePlayedAndTooLongOnesDroppedWithTheSocketStillReading) {
    TOrvanelfmMain& form = Connect();
    TUdpPeer sender;
    const uint16_t port = form.LiveMidiState().NetUdp->LocalPort();
    sender.SendTo(port, {0x92, 60, 100});
    Bytes longest(2047, 0x10), tooLong(2048, 0x10);
    longest.front() = tooLong.front() = 0xF0;
    longest.back() = tooLong.back() = 0xF7;
    sender.SendTo(port, tooLong);
    sender.SendTo(port, longest);
    sender.SendTo(port, {0x40, 60, 100}); // no status: dropped
    sender.SendTo(port, {0x93, 61, 100});
    ASSERT_TRUE(Forwarded({0x93, 61, 100}));
    std::vector<Bytes> sent = Sent();
    EXPECT_EQ(sent.front(), (Bytes{0x92, 60, 100}));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], longest);
    EXPECT_EQ(form.LiveMidiState().NetCount, 3);
    EXPECT_EQ(form.LiveMidiState().NetPeer, "127.0.0.1");
}

TEST_F(TNetMidiTest, OnlyTheConfiguredHostIsHeard) {
    TOrvanelfmMain& form = Connect();
    TRemoteCommandTap tap(form);
    TUdpPeer stranger("127.0.0.2"), peer;
    ASSERT_TRUE(stranger.Bound);
    stranger.SendTo(form.LiveMidiState().NetUdp->LocalPort(), {0xF0, 0x66, 0x00, 0x00, 0xF7});
    stranger.SendTo(form.LiveMidiState().NetUdp->LocalPort(), {0x90, 1, 1});
    peer.SendTo(form.LiveMidiState().NetUdp->LocalPort(), {0x90, 2, 2});
    ASSERT_TRUE(Forwarded({0x90, 2, 2}));
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(form.LiveMidiState().NetUdp->Refused, 2u);
    EXPECT_TRUE(tap.Take().empty());
}

// A local port another socket holds is reported with the system's reason; the socket reads nothing.
TEST(NetMidiUdp, APortInUseIsNotBoundAndSaysWhy) {
    TUdpPeer holder;
    ASSERT_TRUE(holder.Bound);
    TNMUDP udp(holder.Port, "127.0.0.1", 6666);
    EXPECT_FALSE(udp.Bound());
    EXPECT_EQ(udp.ErrorText(), "Address already in use");
    EXPECT_EQ(udp.BoundPort(), 0);
    udp.ReadPending(); // nothing to read from, nothing happens
}

TEST_F(TNetMidiTest, AllNotesOffGoesOutAs32DatagramsInOrderAndSongEventsAreEchoed) {
    TOrvanelfmMain& form = Connect();
    form.SendNetAllNotesOff();
    for (uint8_t ch = 0; ch < 16; ++ch)
        for (uint8_t controller : {123, 120})
            ASSERT_EQ(Other.Receive(), (Bytes{uint8_t(0xB0 + ch), controller, 0}));
    // A song's event, posted by the dispatcher while network output is on, reaches the peer.
    form.MidiEventMessage(TMessage{0, WM_MIDI_EVENT, WPARAM(64 | 90 << 8), LPARAM(0x95), {}});
    EXPECT_EQ(Other.Receive(), (Bytes{0x95, 64, 90}));
    // A stop, and a step to another song, silence the peer the same way.
    form.btnStopClick(false);
    form.btnNextSongClick();
    for (int i = 0; i < 64; ++i) ASSERT_EQ(Other.Receive().at(1), i % 2 ? 120 : 123) << i;
}

TEST_F(TNetMidiTest, AFloodFlushSendsTheDroppedNoteOffsAsAllNotesOffToThePeer) {
    TVirtualMMTimerScope clock; // every note in one millisecond
    clock.Timer().Advance(100);
    TOrvanelfmMain& form = Connect();
    for (int i = 0; i < 200; ++i)
        form.MidiEventMessage(TMessage{0, WM_MIDI_EVENT, WPARAM(60 | 100 << 8), LPARAM(0x90), {}});
    // Every note was echoed; somewhere after them the flush's 32 datagrams follow.
    int allOff = 0;
    for (Bytes d = Other.Receive(); !d.empty() && allOff < 32; d = Other.Receive())
        if (d.size() == 3 && (d[0] & 0xF0) == 0xB0 && (d[1] == 123 || d[1] == 120)) ++allOff;
    EXPECT_EQ(allOff, 32);
}

// The strip's bank and program reach the peer as the port sent them, the program's third byte 0.
TEST_F(TNetMidiTest, TheStripsBankAndProgramGoToThePeer) {
    TOrvanelfmMain& form = Connect();
    form.ui->udChannel->SetPosition(2);
    form.SendBankProgram(3, 4, 25, 1, false);
    EXPECT_EQ(Other.Receive(), (Bytes{0xB1, 0, 3}));
    EXPECT_EQ(Other.Receive(), (Bytes{0xB1, 32, 4}));
    EXPECT_EQ(Other.Receive(), (Bytes{0xC1, 25, 0}));
}

} // namespace
