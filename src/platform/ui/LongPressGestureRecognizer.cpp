/*
 * Schedules a run-loop timer when a touch begins in the Possible state and moves to Began when the
 * timer fires, unless the touch moves too far first and the gesture fails. Every exit path cancels
 * the timer, so its callback, which captures this, cannot run after a reset or destruction.
 */
#include "platform/ui/LongPressGestureRecognizer.h"

#include <cmath>

namespace sb {

LongPressGestureRecognizer::~LongPressGestureRecognizer() { cancelTimer(); }

void LongPressGestureRecognizer::cancelTimer() {
    if (timer_) RunLoop::main().cancel(timer_);
    timer_ = 0;
}

void LongPressGestureRecognizer::touchesBegan(const Touch& t) {
    GestureRecognizer::touchesBegan(t);
    if (state() != State::Possible) return;
    start_ = t.windowLocation;
    cancelTimer();
    // The callback clears timer_ first, so a later cancelTimer does not try to cancel a task that
    // has already run.
    timer_ = RunLoop::main().after(minimumDuration_, [this] {
        timer_ = 0;
        if (state() == State::Possible) setState(State::Began);
    });
}

void LongPressGestureRecognizer::recognizeNow() {
    if (!timer_ || state() != State::Possible) return;
    cancelTimer();
    setState(State::Began);
}

void LongPressGestureRecognizer::touchesMoved(const Touch& t) {
    GestureRecognizer::touchesMoved(t);
    if (state() == State::Possible) {
        // Distance is measured in window coordinates from the start point. A move of 6 by 8 is
        // exactly 10 points, which still passes at the default, since only a strictly greater
        // distance fails.
        if (std::hypot(t.windowLocation.x - start_.x, t.windowLocation.y - start_.y) > allowableMovement_) {
            cancelTimer();
            setState(State::Failed);
        }
    } else if (isActive()) {
        setState(State::Changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const Touch& t) {
    GestureRecognizer::touchesEnded(t);
    cancelTimer();
    if (isActive()) setState(State::Ended);
    else if (state() == State::Possible) setState(State::Failed);
}

void LongPressGestureRecognizer::touchesCancelled(const Touch& t) {
    cancelTimer();
    GestureRecognizer::touchesCancelled(t);
}

void LongPressGestureRecognizer::reset() {
    cancelTimer();
    GestureRecognizer::reset();
}

}  // namespace sb
