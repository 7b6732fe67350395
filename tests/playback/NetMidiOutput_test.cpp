#include "playback/NetMidiOutput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/rtl/Classes.h"
#include "tests/playback/EngineFixture.h"

namespace {

// A peer on 127.0.0.1 that takes the datagrams.
class TUdpPeer {
public:
    TUdpPeer() {
        FSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &n);
        Port = ntohs(a.sin_port);
        timeval wait{10, 0}; // a bound for a broken build, never reached when the copy works
        setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Room for every datagram of a test unread: the default buffer holds 256 small ones, and a
        // reader slowed by a loaded machine or a sanitizer lets the senders fill it.
        int room = 1 << 20;
        setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    ~TUdpPeer() { close(FSocket); }
    Bytes Receive() {
        Bytes b(4096);
        ssize_t n = recv(FSocket, b.data(), b.size(), 0);
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
    uint16_t Port = 0;

private:
    int FSocket = -1;
};

Bytes SysEx(size_t n, uint8_t fill) {
    Bytes b(n, fill);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

struct NetMidiOutput : EngineTest {
    TUdpPeer Peer;
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(SetNetMidiPeer("127.0.0.1", Peer.Port));
    }
    void TearDown() override {
        ClearNetMidiPeer();
        EngineTest::TearDown();
    }
};

TEST_F(NetMidiOutput, SysExBelow2048BytesArrivesByteForByte) {
    Open(0);
    NetSend = true;
    const Bytes big = SysEx(2047, 0x11), tooBig = SysEx(2048, 0x22), marker = SysEx(6, 0x33);
    SendSysEx(big);
    SendSysEx(tooBig);
    SendSysEx(marker);
    EXPECT_EQ(Peer.Receive(), big);
    EXPECT_EQ(Peer.Receive(), marker); // nothing of the 2048-byte one came between
    EXPECT_EQ(DeviceMessages().size(), 3u);

    NetSend = false;
    SendSysEx(SysEx(8, 0x44));
    NetSend = true;
    TMemoryStream stream; // the stream sender copies too
    stream.WriteBuffer(marker.data(), int64_t(marker.size()));
    Port.OutputSysexStream(stream);
    EXPECT_EQ(Peer.Receive(), marker);
}

TEST_F(NetMidiOutput, SynthesizerPortPrefixTravelsWithTheCopy) {
    Open(1);
    MultiPortActive = true;
    NetSend = true;
    const Bytes gm = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    SendSysEx(gm, 2);
    SendSysEx(SysEx(2045, 0x55), 1); // 2049 bytes with its prefix: no copy
    SendSysEx(gm, 0);
    EXPECT_EQ(Peer.Receive(), (Bytes{0xFF, 0x21, 0x01, 0x02, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_EQ(Peer.Receive(), gm);
}

TEST_F(NetMidiOutput, NoPeerNoCopy) {
    Open(0);
    NetSend = true;
    EXPECT_FALSE(SetNetMidiPeer("", 6666));
    EXPECT_EQ(NetSysExSend.load(), nullptr);
    SendSysEx(SysEx(6, 0x10)); // nowhere to go, and nothing breaks
    ASSERT_TRUE(SetNetMidiPeer("127.0.0.1", Peer.Port));
    const Bytes marker = SysEx(7, 0x20);
    SendSysEx(marker);
    EXPECT_EQ(Peer.Receive(), marker);
}

// The timer, input and main threads copy at once: every datagram arrives whole, with its own port.
TEST_F(NetMidiOutput, CopiesFromSeveralThreadsArriveWhole) {
    Open(1);
    MultiPortActive = true;
    NetSend = true;
    constexpr int rounds = 100;
    auto run = [&](int port) {
        const Bytes sysex = SysEx(40 + 10 * port, uint8_t(port));
        for (int i = 0; i < rounds; ++i) Port.OutputSysex(sysex.data(), sysex.size(), false, port);
    };
    std::vector<std::thread> senders;
    for (int port = 1; port <= 3; ++port) senders.emplace_back(run, port);
    std::vector<Bytes> received;
    for (int i = 0; i < 3 * rounds; ++i) {
        received.push_back(Peer.Receive());
        if (received.back().empty()) break; // the time bound of a broken build
    }
    for (auto& t : senders) t.join();
    ASSERT_EQ(received.size(), size_t(3 * rounds));
    int count[4] = {};
    for (const Bytes& b : received) {
        ASSERT_GE(b.size(), 5u);
        const int port = b[3];
        ASSERT_TRUE(port >= 1 && port <= 3);
        Bytes expected = {0xFF, 0x21, 0x01, uint8_t(port)};
        const Bytes sysex = SysEx(40 + 10 * port, uint8_t(port));
        expected.insert(expected.end(), sysex.begin(), sysex.end());
        EXPECT_EQ(b, expected);
        ++count[port];
    }
    EXPECT_EQ(count[1], rounds);
    EXPECT_EQ(count[2], rounds);
    EXPECT_EQ(count[3], rounds);
}

} // namespace
