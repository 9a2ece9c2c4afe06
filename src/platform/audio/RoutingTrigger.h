#pragma once
#include <functional>

namespace sb {

// A remote-control button that the routing service shows to the user.
class RoutingTrigger {
public:
    enum class Kind { RecordToggle, PlayToggle, Rewind };
    enum class State { Normal, Selected, Disabled };

    RoutingTrigger(Kind kind, std::function<void()> action) : kind_(kind), action_(std::move(action)) {}
    Kind kind() const { return kind_; }
    State state() const { return state_; }
    void setState(State s) { state_ = s; }
    // The service pressed it (a disabled trigger does nothing).
    void fire() {
        if (state_ != State::Disabled && action_) action_();
    }

private:
    Kind kind_;
    State state_ = State::Normal;
    std::function<void()> action_;
};

}  // namespace sb
