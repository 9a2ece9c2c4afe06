/*
 * Counts taps while the recognizer stays Possible. A touch that strays more than
 * kAllowableMovement from where the first tap began fails it. Each lift short of the required
 * count arms a run-loop timer, and the next touch-down cancels it. If the timer fires first, the
 * gesture fails and the tap count resets.
 */
#include "platform/ui/TapGestureRecognizer.h"

#include <cmath>

namespace sb {

TapGestureRecognizer::~TapGestureRecognizer() { cancelTimer(); }

void TapGestureRecognizer::cancelTimer() {
    if (timer_) RunLoop::main().cancel(timer_);
    timer_ = 0;
}

void TapGestureRecognizer::touchesBegan(const Touch& t) {
    GestureRecognizer::touchesBegan(t);
    cancelTimer();
    if (state() != State::Possible) return;
    // Only the first tap records the start, so every later tap of a multi-tap is measured against
    // that same point.
    if (taps_ == 0) start_ = t.windowLocation;
}

void TapGestureRecognizer::touchesMoved(const Touch& t) {
    GestureRecognizer::touchesMoved(t);
    if (state() != State::Possible) return;
    if (std::hypot(t.windowLocation.x - start_.x, t.windowLocation.y - start_.y) > kAllowableMovement)
        setState(State::Failed);
}

void TapGestureRecognizer::touchesEnded(const Touch& t) {
    GestureRecognizer::touchesEnded(t);
    if (state() != State::Possible) return;
    if (++taps_ >= tapsRequired_) {
        setState(State::Ended);
        return;
    }
    // Wait for the next tap; fail when it does not come in time.
    timer_ = RunLoop::main().after(kMaximumTapInterval, [this] {
        timer_ = 0;
        if (state() == State::Possible) {
            setState(State::Failed);
            reset();
        }
    });
}

void TapGestureRecognizer::reset() {
    cancelTimer();
    taps_ = 0;
    GestureRecognizer::reset();
}

}  // namespace sb
