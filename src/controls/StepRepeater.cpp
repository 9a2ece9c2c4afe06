/*
 * Runs the step on the main run loop. start() first clears any earlier run and queues a one-shot
 * task for the delay, and that task hands over to a repeating timer. stop() cancels whichever of
 * the two is live.
 */
#include "controls/StepRepeater.h"

using namespace sb;

StepRepeater::StepRepeater(double delay, double interval, std::function<void()> step)
    : delay_(delay), interval_(interval), step_(std::move(step)) {}

StepRepeater::~StepRepeater() { stop(); }

void StepRepeater::start() {
    stop();
    pending_ = RunLoop::main().after(delay_, [this] {
        // Cleared before the timer is made, so from here on only timer_ marks the repeater as
        // active, and stop() has no task id left to cancel.
        pending_ = 0;
        timer_ = RunLoop::main().scheduleTimer(interval_, true, [this](Timer&) {
            // Copied: the step may stop this repeater or end its owner.
            auto step = step_;
            if (step) step();
        });
    });
}

void StepRepeater::stop() {
    if (pending_) RunLoop::main().cancel(pending_);
    pending_ = 0;
    if (timer_) timer_->invalidate();
    timer_.reset();
}
