/*
 * Builds a port from its name and title, and notifies its observers only when the client format or
 * connection state really changes.
 */
#include "platform/audio/RoutingPort.h"

namespace sb {

RoutingPort::RoutingPort(std::string name, std::string title) : name_(std::move(name)), title_(std::move(title)) {}

void RoutingPort::setClientFormat(const AudioStreamDescription& f) {
    // An equal format notifies nothing.
    if (f == clientFormat_) return;
    clientFormat_ = f;
    observers_.notify(kClientFormatKey);
}

void RoutingPort::setConnected(bool connected) {
    if (connected == connected_.load()) return;
    connected_ = connected;
    observers_.notify(kConnectedKey);
}

}  // namespace sb
