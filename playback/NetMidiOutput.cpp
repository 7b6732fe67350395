/*
 * Keeps one UDP socket and one destination address behind a mutex and sends SysEx and channel
 * messages there as single datagrams. SetNetMidiPeer resolves the host, opens a socket of the
 * matching address family and hooks NetSendSysEx into NetSysExSend; ClearNetMidiPeer unhooks it
 * and closes the socket. Both senders take the same lock, so neither descriptor nor address
 * changes during a send, and they send nothing while the socket is negative.
 */
#include "playback/NetMidiOutput.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "playback/cmpMidiOutput.h"
#include "sequence/unitMidiGlobals.h"

namespace {

struct TPeer {
    std::mutex Lock; // held for a non-blocking send at most
    int Socket = -1;
    int Family = AF_UNSPEC;
    sockaddr_storage Address{};
    socklen_t AddressLength = 0;
};

TPeer& Peer() {
    static TPeer peer;
    return peer;
}

// The caller holds peer.Lock. Resetting the family makes the next SetNetMidiPeer open a new
// socket, even for the same family.
void CloseSocket(TPeer& peer) {
    if (peer.Socket >= 0) close(peer.Socket);
    peer.Socket = -1;
    peer.Family = AF_UNSPEC;
    peer.AddressLength = 0;
}

} // namespace

bool SetNetMidiPeer(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // Resolved before the lock is taken: a name lookup can block for long, and the sending threads
    // would wait with it.
    const bool resolved =
        !host.empty() && getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0 && found;

    TPeer& peer = Peer();
    std::lock_guard lock(peer.Lock);
    if (!resolved) {
        NetSysExSend = nullptr;
        CloseSocket(peer);
        return false;
    }
    // A new address of the same family reuses the socket; going from IPv4 to IPv6 needs another
    // one.
    if (peer.Family != found->ai_family) {
        CloseSocket(peer);
        peer.Socket = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (peer.Socket >= 0) {
            peer.Family = found->ai_family;
            // The settings' default peer is a subnet's broadcast address.
            int on = 1;
            setsockopt(peer.Socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        }
    }
    if (peer.Socket < 0) {
        freeaddrinfo(found);
        NetSysExSend = nullptr;
        return false;
    }
    std::memcpy(&peer.Address, found->ai_addr, found->ai_addrlen);
    peer.AddressLength = found->ai_addrlen;
    freeaddrinfo(found);
    NetSysExSend = NetSendSysEx;
    return true;
}

void ClearNetMidiPeer() {
    // A send that has already read the hook may still come through; it then finds the socket at -1
    // under the lock and returns.
    NetSysExSend = nullptr;
    TPeer& peer = Peer();
    std::lock_guard lock(peer.Lock);
    CloseSocket(peer);
}

void NetSendSysEx(const uint8_t* bytes, size_t n, int port) {
    if (!bytes || n == 0) return;
    const bool prefixed = port > 0 && MultiPortActive.load() && UseBassMidi.load() != 0 && !VSTiActive.load();
    const size_t total = n + (prefixed ? PortMetaTemplate.size() : 0);
    // With the 4-byte prefix, a SysEx of 2043 bytes makes 2047 and goes out; one of 2044 makes
    // 2048 and is dropped.
    if (total >= 2048) return;
    const uint8_t* datagram = bytes;
    thread_local std::vector<uint8_t> buffer;
    if (prefixed) {
        buffer.assign(PortMetaTemplate.begin(), PortMetaTemplate.end());
        buffer[3] = uint8_t(port & 3);
        buffer.insert(buffer.end(), bytes, bytes + n);
        datagram = buffer.data();
    }
    TPeer& peer = Peer();
    std::lock_guard lock(peer.Lock);
    if (peer.Socket < 0) return;
    sendto(peer.Socket, datagram, total, MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&peer.Address), peer.AddressLength);
}

void NetSendShort(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t datagram[3] = {status, data1, data2};
    TPeer& peer = Peer();
    std::lock_guard lock(peer.Lock);
    if (peer.Socket < 0) return;
    sendto(peer.Socket, datagram, sizeof datagram, MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&peer.Address), peer.AddressLength);
}

bool NetMidiPeerSet() {
    TPeer& peer = Peer();
    std::lock_guard lock(peer.Lock);
    return peer.Socket >= 0 && peer.AddressLength > 0;
}
