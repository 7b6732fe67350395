// Network MIDI's receiving side: a UDP socket on the local port that reads every datagram as it
// arrives on the GUI thread and hands on those of the configured peer. Sending goes through the
// engine's socket (playback/NetMidiOutput.h), which any thread may use. Plain sockets: the network
// library of the widgets would cost every start its load for a setting that is mostly off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

class TNMUDP {
public:
    // The datagram's bytes (none for one of 0 or at least 2048 bytes, which is read and
    // dropped), its size, and the sender's address and port.
    using TDataReceived =
        std::function<void(const uint8_t* data, int numberBytes, const std::string& fromIP, uint16_t port)>;
    static constexpr int MaxDatagram = 2047;

    // An IPv4 address (4 bytes) or IPv6 address (16), IPv4 ones mapped into IPv6 given as IPv4.
    struct TAddress {
        int Family = 0; // AF_INET, AF_INET6, or 0 for none
        uint8_t Bytes[16] = {};
    };

    // Binds localPort on every address. Datagrams are taken only from remoteHost, or, when it is
    // the broadcast address of one of this machine's networks, from that network; others are
    // read and dropped.
    TNMUDP(uint16_t localPort, const std::string& remoteHost, uint16_t remotePort);
    ~TNMUDP();
    TNMUDP(const TNMUDP&) = delete;
    TNMUDP& operator=(const TNMUDP&) = delete;

    bool Bound() const { return FSocket >= 0; }
    std::string ErrorText() const { return FError; }
    uint16_t LocalPort() const { return FLocalPort; }
    // The port the socket holds (the one the system chose for a local port of 0).
    uint16_t BoundPort() const;
    const std::string& RemoteHost() const { return FRemoteHost; }
    uint16_t RemotePort() const { return FRemotePort; }
    // Set only while receiving is on.
    TDataReceived OnDataReceived;
    // Datagrams read from senders that are not the peer.
    uint64_t Refused = 0;

    // Every datagram waiting now; the socket's notice calls it.
    void ReadPending();

private:
    bool FromPeer(const TAddress& sender) const;

    uint16_t FLocalPort, FRemotePort;
    std::string FRemoteHost;
    // The peer's networks: an address and its prefix length (32 or 128 for one host).
    std::vector<std::pair<TAddress, int>> FAllowed;
    int FSocket = -1;
    std::string FError;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::vector<uint8_t> FBuffer;
};
