#pragma once
#include <memory>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace sbtest {

// Gives RunLoop::main() a fresh manual clock while the object lives, so a test
// drives time itself. Pending tasks and timers are dropped on entry and exit,
// and the main loop gets the steady clock back afterwards.
class ManualMainLoop {
public:
    explicit ManualMainLoop(double start = 0.0);
    ~ManualMainLoop();
    ManualMainLoop(const ManualMainLoop&) = delete;
    ManualMainLoop& operator=(const ManualMainLoop&) = delete;

    sb::RunLoop& loop() const { return sb::RunLoop::main(); }
    sb::ManualClock& clock() const { return *clock_; }
    const std::shared_ptr<sb::ManualClock>& clockPtr() const { return clock_; }
    double now() const { return clock_->now(); }
    // Advances the clock by `seconds`, running everything that falls due on the way.
    void runFor(double seconds) const { loop().runFor(seconds); }
    void runUntilIdle() const { loop().runUntilIdle(); }

private:
    std::shared_ptr<sb::ManualClock> clock_;
};

}  // namespace sbtest
