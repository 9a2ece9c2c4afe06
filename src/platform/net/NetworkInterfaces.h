#pragma once
#include <optional>
#include <string>
#include <vector>

namespace sb {

// The machine's own addresses, read from the network interfaces (getifaddrs).
class NetworkInterfaces {
public:
    struct Address {
        std::string interfaceName;
        std::string address;  // numeric form, without brackets or zone
        bool ipv6 = false;
        bool loopback = false;
    };

    // Every IPv4 and IPv6 address of an interface that is up, in the system's order.
    static std::vector<Address> addresses();
    // The address a computer on the local network reaches this machine at: the first
    // IPv4 address of an interface that is up, not loopback and not link-local
    // (169.254/16), nullopt when there is none.
    static std::optional<std::string> primaryIPv4Address();
    // The machine's host name (gethostname), without any domain.
    static std::string hostName();
    // Whether text is a numeric address (IPv4, or IPv6 with or without brackets)
    // that belongs to one of this machine's interfaces or to loopback.
    static bool isLocalAddress(const std::string& text);
};

}  // namespace sb
