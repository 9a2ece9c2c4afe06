/*
 * Tracks one drag in window coordinates. touchesBegan anchors the start and current points.
 * touchesMoved updates the position and the velocity of that move, and moves the state from
 * Possible to Began once past the hysteresis, then to Changed. touchesEnded takes the lift point
 * and ends the gesture, or fails it if it never began. Translation and velocity are converted into
 * a view's coordinates only when asked for.
 */
#include "platform/ui/PanGestureRecognizer.h"

#include <cmath>

#include "platform/ui/View.h"

namespace sb {

// Converting both the origin and the delta end, then subtracting, cancels the view's position and
// leaves only its scale and orientation. A null view leaves the delta in window points.
Point PanGestureRecognizer::toViewDelta(Point d, const View* v) const {
    if (!v) return d;
    Point a = v->convertPointFrom({0, 0}, nullptr);
    Point b = v->convertPointFrom(d, nullptr);
    return {b.x - a.x, b.y - a.y};
}

Point PanGestureRecognizer::translationInView(const View* v) const { return toViewDelta(current_ - start_, v); }

void PanGestureRecognizer::setTranslation(Point translation, const View* v) {
    // Keep the given translation for the current finger position.
    Point inWindow = translation;
    if (v) {
        Point a = v->convertPointTo({0, 0}, nullptr);
        Point b = v->convertPointTo(translation, nullptr);
        inWindow = b - a;
    }
    // Moves the anchor so that current_ minus start_ equals the given translation. For example,
    // with current_ at (150, 80) and a translation of (0, 0), start_ becomes (150, 80), so the
    // next reading is the movement since this call.
    start_ = current_ - inWindow;
}

Point PanGestureRecognizer::velocityInView(const View* v) const { return toViewDelta(velocity_, v); }

void PanGestureRecognizer::touchesBegan(const Touch& t) {
    GestureRecognizer::touchesBegan(t);
    // The anchor and velocity reset only if the recognizer is still Possible after the base call.
    if (state() != State::Possible) return;
    start_ = current_ = t.windowLocation;
    velocity_ = {};
    lastTime_ = t.timestamp;
}

void PanGestureRecognizer::touchesMoved(const Touch& t) {
    GestureRecognizer::touchesMoved(t);
    double dt = t.timestamp - lastTime_;
    Point step = t.windowLocation - current_;
    // A zero or negative time step keeps the previous velocity rather than dividing by it.
    if (dt > 0) velocity_ = {step.x / dt, step.y / dt};
    lastTime_ = t.timestamp;
    current_ = t.windowLocation;
    if (state() == State::Possible) {
        Point d = current_ - start_;
        // The distance must exceed the hysteresis. A move of (6, 8) is exactly 10 and stays
        // Possible; a move of (6, 9) begins.
        if (std::hypot(d.x, d.y) > kHysteresis) setState(State::Began);
    } else if (isActive()) {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const Touch& t) {
    GestureRecognizer::touchesEnded(t);
    // A lift at the last moved point keeps that move's velocity, so a flick is not read as zero.
    if (t.windowLocation != current_) {
        double dt = t.timestamp - lastTime_;
        Point step = t.windowLocation - current_;
        if (dt > 0) velocity_ = {step.x / dt, step.y / dt};
        current_ = t.windowLocation;
    }
    if (isActive()) setState(State::Ended);
    else if (state() == State::Possible) setState(State::Failed);
}

}  // namespace sb
