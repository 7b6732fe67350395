/*
 * Opens a non-blocking UDP socket on one port and filters what arrives by sender. The constructor
 * turns the remote host into a list of allowed networks, binds the socket and ties a Qt notifier
 * to it. The notifier then calls ReadPending, which drains the socket, checks each sender against
 * the list and passes accepted datagrams to OnDataReceived. Addresses from the resolver, the
 * interfaces and the datagrams go through one conversion, so that they can be compared byte for
 * byte.
 */
#include "player/NMUDP.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

using TAddress = TNMUDP::TAddress;

// An IPv4 sender reaches the IPv6 socket as a mapped address, whose last four bytes are the IPv4
// ones. It is unwrapped here, or it would not match an IPv4 entry in FAllowed. Null or another
// family gives Family 0.
TAddress FromSocketAddress(const sockaddr* a) {
    TAddress address;
    if (!a) return address;
    if (a->sa_family == AF_INET) {
        address.Family = AF_INET;
        std::memcpy(address.Bytes, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, 4);
    } else if (a->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            address.Family = AF_INET;
            std::memcpy(address.Bytes, v6.s6_addr + 12, 4);
        } else {
            address.Family = AF_INET6;
            std::memcpy(address.Bytes, v6.s6_addr, 16);
        }
    }
    return address;
}

// Comparing all 16 bytes works for IPv4 too, because the 12 unused ones stay zero.
bool operator==(const TAddress& a, const TAddress& b) {
    return a.Family == b.Family && std::memcmp(a.Bytes, b.Bytes, sizeof a.Bytes) == 0;
}

std::string Text(const TAddress& a) {
    char text[INET6_ADDRSTRLEN] = {};
    return a.Family && inet_ntop(a.Family, a.Bytes, text, sizeof text) ? text : "";
}

// The host's first IPv4 address, else its first address; none when it cannot be resolved.
TAddress Resolve(const std::string& host) {
    addrinfo hints{};
    // Without a socket type getaddrinfo could list an address once per type. The family stays
    // open, so IPv4 and IPv6 answers can both come back.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
    TAddress first, v4;
    for (const addrinfo* i = found; i; i = i->ai_next) {
        const TAddress a = FromSocketAddress(i->ai_addr);
        if (!first.Family) first = a;
        if (a.Family == AF_INET) {
            v4 = a;
            break;
        }
    }
    freeaddrinfo(found);
    return v4.Family ? v4 : first;
}

// Counts the set bits of the mask: the bytes 255, 255, 240, 0 give 8 + 8 + 4 = 20.
int PrefixLength(const sockaddr* mask) {
    const TAddress m = FromSocketAddress(mask);
    int bits = 0;
    for (int i = 0; i < (m.Family == AF_INET ? 4 : 16); ++i) bits += __builtin_popcount(m.Bytes[i]);
    return bits;
}

bool InSubnet(const TAddress& a, const TAddress& network, int prefix) {
    if (a.Family != network.Family || !a.Family) return false;
    // Prefix 20 compares two whole bytes, then the top four bits of the third under mask 0xF0.
    // Testing rest == 0 first matters: prefix 128 makes whole 16, one past the end of Bytes.
    const int whole = prefix / 8, rest = prefix % 8;
    if (std::memcmp(a.Bytes, network.Bytes, size_t(whole)) != 0) return false;
    const uint8_t mask = uint8_t(0xFF << (8 - rest));
    return rest == 0 || (a.Bytes[whole] & mask) == (network.Bytes[whole] & mask);
}

// A socket on every address and the port: IPv6 that also hears IPv4, else IPv4 alone.
int BindAny(uint16_t port, std::string& error) {
    int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s >= 0) {
        int off = 0;
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        // close may change errno, so the bind failure is saved first.
        const int failure = errno;
        error = std::strerror(failure);
        close(s);
        // A taken or forbidden port is final; other bind failures fall through to the IPv4 socket.
        if (failure == EADDRINUSE || failure == EACCES) return -1;
    }
    s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        error = std::strerror(errno);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    error = std::strerror(errno);
    close(s);
    return -1;
}

} // namespace

TNMUDP::TNMUDP(uint16_t localPort, const std::string& remoteHost, uint16_t remotePort)
    : FLocalPort(localPort), FRemotePort(remotePort), FRemoteHost(remoteHost) {
    const TAddress peer = Resolve(remoteHost);
    if (peer.Family) {
        // The address with all four bytes 255 belongs to no single network, so it admits the
        // network of each broadcast-capable IPv4 interface.
        const bool limited = peer.Family == AF_INET &&
                             std::all_of(peer.Bytes, peer.Bytes + 4, [](uint8_t b) { return b == 0xFF; });
        bool broadcast = false;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (const ifaddrs* i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_BROADCAST) ||
                    !i->ifa_broadaddr)
                    continue;
                if (limited || FromSocketAddress(i->ifa_broadaddr) == peer) {
                    // The interface's own address can stand for its network, since InSubnet
                    // ignores the bits beyond the prefix.
                    FAllowed.emplace_back(FromSocketAddress(i->ifa_addr), PrefixLength(i->ifa_netmask));
                    broadcast = true;
                }
            }
            freeifaddrs(list);
        }
        // No interface broadcasts to this address, so it is one host and all its bits must match.
        if (!broadcast) FAllowed.emplace_back(peer, peer.Family == AF_INET6 ? 128 : 32);
    } else {
        // FAllowed stays empty here, so the socket is still bound but FromPeer refuses every
        // sender.
        FError = "unknown host";
    }
    FBuffer.resize(MaxDatagram + 1);
    std::string bindError;
    FSocket = BindAny(localPort, bindError);
    if (FSocket < 0) {
        FError = bindError;
        return;
    }
    // Bursts of a dense song are read a frame later; the kernel holds them meanwhile.
    int size = 1 << 20;
    setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    FNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { ReadPending(); });
}

TNMUDP::~TNMUDP() {
    // The notifier goes first, so that it does not watch a descriptor that is already closed.
    FNotifier.reset();
    if (FSocket >= 0) close(FSocket);
}

uint16_t TNMUDP::BoundPort() const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (FSocket < 0 || getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port
                                         : reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
}

bool TNMUDP::FromPeer(const TAddress& sender) const {
    for (const auto& [address, prefix] : FAllowed)
        if (InSubnet(sender, address, prefix)) return true;
    return false;
}

void TNMUDP::ReadPending() {
    if (FSocket < 0) return;
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC: the datagram's whole size, so one too long is known as such.
        const ssize_t n = recvfrom(FSocket, FBuffer.data(), FBuffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            return; // nothing more waiting (or an error the next notice meets again)
        }
        const TAddress sender = FromSocketAddress(reinterpret_cast<const sockaddr*>(&from));
        const uint16_t senderPort =
            ntohs(from.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port
                                             : reinterpret_cast<const sockaddr_in*>(&from)->sin_port);
        if (!FromPeer(sender)) {
            ++Refused;
            continue;
        }
        // Without a handler the datagram is still consumed; left in the socket, it would raise the
        // notice again and again.
        if (!OnDataReceived) continue;
        // n can exceed the 2048-byte buffer. A datagram of 3000 bytes is reported with null data
        // and size 3000, an empty one with null data and size 0.
        const bool tooLong = n > MaxDatagram;
        OnDataReceived(n > 0 && !tooLong ? FBuffer.data() : nullptr, int(std::min<ssize_t>(n, INT_MAX)),
                       Text(sender), senderPort);
    }
}
