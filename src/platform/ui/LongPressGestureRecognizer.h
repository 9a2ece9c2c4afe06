#pragma once
#include "platform/foundation/RunLoop.h"
#include "platform/ui/GestureRecognizer.h"

namespace sb {

// Begins once a finger has stayed down for minimumPressDuration (on the run-loop
// clock) without moving more than allowableMovement; then reports Changed on moves
// and Ended when the finger lifts.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    ~LongPressGestureRecognizer() override;
    const char* className() const override { return "LongPressGestureRecognizer"; }

    double minimumPressDuration() const { return minimumDuration_; }
    void setMinimumPressDuration(double s) { minimumDuration_ = s; }
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double m) { allowableMovement_ = m; }

    // Begins at once when a touch is down and still possible (a right-click).
    void recognizeNow();

    void touchesBegan(const Touch& t) override;
    void touchesMoved(const Touch& t) override;
    void touchesEnded(const Touch& t) override;
    void touchesCancelled(const Touch& t) override;
    void reset() override;

private:
    void cancelTimer();
    double minimumDuration_ = 0.5;
    double allowableMovement_ = 10.0;
    Point start_;
    TaskId timer_ = 0;
};

}  // namespace sb
