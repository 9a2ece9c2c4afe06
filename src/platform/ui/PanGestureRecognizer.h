#pragma once
#include "platform/ui/GestureRecognizer.h"

namespace sb {

// Begins when the finger has moved more than 10 points; reports Changed on every
// move and Ended on lift. Translation and velocity are kept in window points and
// converted to a view's coordinates on request; they stay readable after the gesture.
class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    const char* className() const override { return "PanGestureRecognizer"; }

    // Movement since the gesture began (or since the last setTranslation).
    Point translationInView(const View* v) const;
    void setTranslation(Point translation, const View* v);
    // Points per second over the last move.
    Point velocityInView(const View* v) const;

    void touchesBegan(const Touch& t) override;
    void touchesMoved(const Touch& t) override;
    void touchesEnded(const Touch& t) override;

    static constexpr double kHysteresis = 10.0;

private:
    Point toViewDelta(Point windowDelta, const View* v) const;
    Point start_;       // window location the translation is measured from
    Point current_;
    Point velocity_;    // window points per second
    double lastTime_ = 0;
};

}  // namespace sb
