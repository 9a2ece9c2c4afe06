/*
 * Reads the machine's own addresses from getifaddrs and answers questions about them: which
 * addresses the interfaces that are up have, which IPv4 address the local network can reach, the
 * host name without a domain, and whether a numeric address belongs to this machine.
 * primaryIPv4Address and isLocalAddress each ask addresses() for a fresh list on every call, so
 * nothing is cached between calls and no state is shared.
 */
#include "platform/net/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace sb {

std::vector<NetworkInterfaces::Address> NetworkInterfaces::addresses() {
    std::vector<Address> out;
    ifaddrs* list = nullptr;
    // When getifaddrs fails the answer is an empty list, as if there were no interfaces, and there
    // is nothing to free.
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        // Some entries carry no address at all, and down interfaces are not reachable, so both are
        // skipped.
        if (!ifa->ifa_addr || !(ifa->ifa_flags & IFF_UP)) continue;
        int family = ifa->ifa_addr->sa_family;
        // INET6_ADDRSTRLEN is large enough for the text of either family.
        char text[INET6_ADDRSTRLEN] = {};
        if (family == AF_INET) {
            auto* sin = reinterpret_cast<sockaddr_in*>(ifa->ifa_addr);
            if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
        } else if (family == AF_INET6) {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(ifa->ifa_addr);
            if (!inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text)) continue;
        } else {
            continue;
        }
        out.push_back({ifa->ifa_name ? ifa->ifa_name : "", text, family == AF_INET6,
                       (ifa->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(list);
    return out;
}

std::optional<std::string> NetworkInterfaces::primaryIPv4Address() {
    for (const Address& a : addresses()) {
        if (a.ipv6 || a.loopback) continue;
        if (a.address.rfind("169.254.", 0) == 0) continue;
        return a.address;
    }
    return std::nullopt;
}

std::string NetworkInterfaces::hostName() {
    char name[256] = {};
    // One byte is kept back because a truncated name need not be terminated; the zeroed buffer's
    // last byte then stays 0.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    std::string s(name);
    // For example, "box.example.lan" becomes "box".
    if (auto dot = s.find('.'); dot != std::string::npos) s.resize(dot);
    return s;
}

bool NetworkInterfaces::isLocalAddress(const std::string& text) {
    std::string t = text;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    bool isV4 = inet_pton(AF_INET, t.c_str(), &v4) == 1;
    // IPv6 is tried only when the text did not parse as IPv4.
    bool isV6 = !isV4 && inet_pton(AF_INET6, t.c_str(), &v6) == 1;
    if (!isV4 && !isV6) return false;
    if (isV4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
    if (isV6 && IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // The comparison is on binary forms, so differently written texts of one IPv6 address still
    // match.
    for (const Address& a : addresses()) {
        if (a.ipv6 != isV6) continue;
        if (isV4) {
            in_addr other{};
            if (inet_pton(AF_INET, a.address.c_str(), &other) == 1 && other.s_addr == v4.s_addr) return true;
        } else {
            in6_addr other{};
            if (inet_pton(AF_INET6, a.address.c_str(), &other) == 1 && std::memcmp(&other, &v6, sizeof v6) == 0)
                return true;
        }
    }
    return false;
}

}  // namespace sb
