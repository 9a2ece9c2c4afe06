/*
 * Reads seconds from the monotonic steady clock, and makeSteadyClock hands every caller one shared
 * SteadyClock.
 */
#include "platform/foundation/Clock.h"

#include <chrono>

namespace sb {

double SteadyClock::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<Clock> makeSteadyClock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace sb
