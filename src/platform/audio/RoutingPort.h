#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioRingBuffer.h"
#include "platform/audio/AudioStreamDescription.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/PropertyObservers.h"

namespace sb {

// A port of the routing service: a name, a title, a connection state and a
// client format. Audio crosses it through a ring: one side writes, the other
// reads. Main thread, apart from the audio calls.
class RoutingPort {
public:
    static constexpr const char* kConnectedKey = "connected";
    static constexpr const char* kClientFormatKey = "clientFormat";

    RoutingPort(std::string name, std::string title);
    virtual ~RoutingPort() = default;
    const std::string& name() const { return name_; }
    const std::string& title() const { return title_; }

    bool isConnected() const { return connected_.load(); }
    const AudioStreamDescription& clientFormat() const { return clientFormat_; }
    void setClientFormat(const AudioStreamDescription& f);
    PropertyObservers& observers() { return observers_; }

    // The service (or a test) connects and disconnects the port.
    void setConnected(bool connected);

    // Audio: the port's ring (2 channels, about 0.75 s).
    AudioRingBuffer& ring() { return ring_; }

private:
    std::string name_, title_;
    std::atomic<bool> connected_{false};
    AudioStreamDescription clientFormat_;
    PropertyObservers observers_;
    AudioRingBuffer ring_{2, 32768};
};

// A source connected to a receiver port, as its title needs it: the port's own
// title (may be empty), its peer's name and display name, and how many ports of
// this port's kind the peer has (0 when the kind is none of receiver, filter or sender).
struct RoutingSource {
    std::string title;
    std::string peerName;
    std::string peerDisplayName;
    int peerPortsOfSameKind = 0;
    bool operator==(const RoutingSource&) const = default;
};

// Audio arriving from other programs; while connected the engine takes its
// input from here instead of the device.
class RoutingReceiverPort : public RoutingPort {
public:
    using RoutingPort::RoutingPort;
    // The connection comes from this application's own sender port.
    bool isConnectedToSelf() const { return connectedToSelf_; }
    void setConnectedToSelf(bool self) { connectedToSelf_ = self; }
    static constexpr const char* kSourcesKey = "sources";
    // The connected sources, in order; observable.
    const std::vector<RoutingSource>& sources() const { return sources_; }
    void setSources(std::vector<RoutingSource> sources) {
        if (sources == sources_) return;
        sources_ = std::move(sources);
        observers().notify(kSourcesKey);
    }

private:
    bool connectedToSelf_ = false;
    std::vector<RoutingSource> sources_;
};

// Publishes a channel's output to other programs while connected.
class RoutingSenderPort : public RoutingPort {
public:
    RoutingSenderPort(std::string name, std::string title, AudioComponentDescription description)
        : RoutingPort(std::move(name), std::move(title)), description_(description) {}
    const AudioComponentDescription& componentDescription() const { return description_; }
    bool allowsConnectionsToSelf() const { return allowSelf_; }
    void setAllowsConnectionsToSelf(bool allow) { allowSelf_ = allow; }

private:
    AudioComponentDescription description_;
    bool allowSelf_ = false;
};

}  // namespace sb
