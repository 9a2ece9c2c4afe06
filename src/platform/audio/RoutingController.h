#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/PropertyObservers.h"
#include "platform/audio/RoutingPort.h"
#include "platform/audio/RoutingTrigger.h"

namespace sb {

// A program connected through the routing service.
struct RoutingPeer {
    std::string name;
    std::string iconName;
    std::string launchURL;
};

// Client of the routing service: its connection and session states, ports,
// remote triggers and connected peers. A JACK server drives the states when the
// engine runs on one (JackAudioBackend); without one nothing changes them but
// tests. Main thread only.
class RoutingController {
public:
    static constexpr const char* kConnectedKey = "connected";
    static constexpr const char* kMemberOfActiveSessionKey = "memberOfActiveAudiobusSession";
    // What the screens call the routing service.
    static constexpr const char* kServiceName = "JACK";

    RoutingController() = default;

    bool isConnected() const { return connected_; }
    bool isMemberOfActiveSession() const { return member_; }
    PropertyObservers& observers() { return observers_; }

    double connectionPanelPosition() const { return panelPosition_; }
    void setConnectionPanelPosition(double p) { panelPosition_ = p; }

    void addReceiverPort(std::shared_ptr<RoutingReceiverPort> p) { receivers_.push_back(std::move(p)); }
    void addSenderPort(std::shared_ptr<RoutingSenderPort> p) { senders_.push_back(std::move(p)); }
    const std::vector<std::shared_ptr<RoutingReceiverPort>>& receiverPorts() const { return receivers_; }
    const std::vector<std::shared_ptr<RoutingSenderPort>>& senderPorts() const { return senders_; }

    void addTrigger(std::shared_ptr<RoutingTrigger> t);
    void removeTrigger(const std::shared_ptr<RoutingTrigger>& t);
    const std::vector<std::shared_ptr<RoutingTrigger>>& triggers() const { return triggers_; }

    const std::vector<RoutingPeer>& connectedPeers() const { return peers_; }

    // Driven by the routing service.
    void setConnected(bool c);
    void setMemberOfActiveSession(bool m);
    void setConnectedPeers(std::vector<RoutingPeer> peers) { peers_ = std::move(peers); }

private:
    bool connected_ = false;
    bool member_ = false;
    double panelPosition_ = 0;
    PropertyObservers observers_;
    std::vector<std::shared_ptr<RoutingReceiverPort>> receivers_;
    std::vector<std::shared_ptr<RoutingSenderPort>> senders_;
    std::vector<std::shared_ptr<RoutingTrigger>> triggers_;
    std::vector<RoutingPeer> peers_;
};

}  // namespace sb
