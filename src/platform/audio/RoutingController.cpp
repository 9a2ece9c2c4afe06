/*
 * Adds triggers without nulls or repeats, and reports each real change of the connection or
 * session state to the observers.
 */
#include "platform/audio/RoutingController.h"

#include <algorithm>

namespace sb {

void RoutingController::addTrigger(std::shared_ptr<RoutingTrigger> t) {
    // Triggers are compared by pointer, so the same object added twice is kept once.
    if (t && std::find(triggers_.begin(), triggers_.end(), t) == triggers_.end()) triggers_.push_back(std::move(t));
}

void RoutingController::removeTrigger(const std::shared_ptr<RoutingTrigger>& t) { std::erase(triggers_, t); }

void RoutingController::setConnected(bool c) {
    // An unchanged value notifies no one.
    if (c == connected_) return;
    connected_ = c;
    observers_.notify(kConnectedKey);
}

void RoutingController::setMemberOfActiveSession(bool m) {
    if (m == member_) return;
    member_ = m;
    observers_.notify(kMemberOfActiveSessionKey);
}

}  // namespace sb
