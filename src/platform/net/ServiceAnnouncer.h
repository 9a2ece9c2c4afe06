#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sb {

// Announces one service on the local network through the Avahi daemon (DNS-SD over
// multicast DNS). Best effort: without a daemon, start() logs why and answers false,
// and whatever it was announcing for goes on without it.
class ServiceAnnouncer {
public:
    // Called on Avahi's own thread once the service is established on the network,
    // with the host's announced name ("name.local").
    using Established = std::function<void(const std::string& hostName)>;

    ServiceAnnouncer();
    ~ServiceAnnouncer();
    ServiceAnnouncer(const ServiceAnnouncer&) = delete;
    ServiceAnnouncer& operator=(const ServiceAnnouncer&) = delete;

    // name: the service's name, empty for the host's own name; type e.g. "_http._tcp".
    // A name taken by another service on the network gets an alternative ("name #2").
    bool start(const std::string& name, const std::string& type, std::uint16_t port, Established established);
    // Withdraws the service; safe to call when nothing is announced.
    void stop();
    bool isStarted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sb
