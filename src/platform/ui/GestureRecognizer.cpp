/*
 * All state changes of a recognizer go through setState, which runs the targets and reports each
 * change to the window tracking the touch.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace sb {

void GestureRecognizer::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled && isActive()) setState(State::Cancelled);
}

Point GestureRecognizer::locationInView(const View* v) const { return lastTouch_.locationIn(v); }

void GestureRecognizer::touchesCancelled(const Touch& t) {
    lastTouch_ = t;
    if (isActive()) setState(State::Cancelled);
    else if (state_ == State::Possible) setState(State::Failed);
}

void GestureRecognizer::reset() { state_ = State::Possible; }

void GestureRecognizer::setState(State s) {
    // Only the first step out of Possible is checked. shouldBegin is asked first, then the
    // window's gestureMayBegin, and a refusal turns the step into Failed.
    bool recognizing = state_ == State::Possible && (s == State::Began || s == State::Ended);
    if (recognizing) {
        bool allowed = !shouldBegin || shouldBegin(*this);
        if (allowed && tracker_) allowed = tracker_->gestureMayBegin(*this);
        if (!allowed) s = State::Failed;
    }
    state_ = s;
    if (s != State::Failed && s != State::Possible) {
        // Targets run from a copy, so they may add or remove targets safely.
        auto actions = actions_;
        for (auto& a : actions) a(*this);
    }
    if (tracker_) tracker_->gestureStateChanged(*this);
}

}  // namespace sb
