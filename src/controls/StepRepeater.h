#pragma once
#include <functional>
#include <memory>

#include "platform/foundation/RunLoop.h"

// Auto-repeat of a held arrow on the main run loop: after `delay` seconds the
// step runs every `interval` seconds until stop(). Owned by the control it steps;
// going away stops it, so no step reaches a control that is gone.
class StepRepeater {
public:
    StepRepeater(double delay, double interval, std::function<void()> step);
    ~StepRepeater();
    StepRepeater(const StepRepeater&) = delete;
    StepRepeater& operator=(const StepRepeater&) = delete;

    // Cancels any repetition and schedules a new start.
    void start();
    // Cancels the pending start and the repeating timer.
    void stop();
    // A start is pending or the timer runs.
    bool isActive() const { return pending_ != 0 || timer_ != nullptr; }
    bool isRepeating() const { return timer_ != nullptr; }

    double delay() const { return delay_; }
    double interval() const { return interval_; }

private:
    double delay_;
    double interval_;
    std::function<void()> step_;
    sb::TaskId pending_ = 0;
    std::shared_ptr<sb::Timer> timer_;
};
