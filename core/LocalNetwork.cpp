/*
 * Walks the system's interface list and turns the first usable IPv4 address and its netmask into a
 * broadcast address in text form.
 */
#include "core/LocalNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::string DefaultNetRemoteHost() {
    std::string host = "192.168.0.255";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return host;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const auto address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        const auto mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        in_addr broadcast{};
        // Both words are in network order, so no byte swap is needed: host byte 20 under a 24-bit
        // mask becomes 255.
        broadcast.s_addr = address | ~mask;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &broadcast, text, sizeof text)) host = text;
        break;
    }
    freeifaddrs(list);
    return host;
}
