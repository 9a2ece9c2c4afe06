/*
 * Declares the tap recognizer: taps_ counts lifts until tapsRequired_ is met, start_ is where the
 * first tap began, and timer_ is the pending run-loop task (0 when none) that fails a gesture left
 * waiting for its next tap.
 */
#pragma once
#include "platform/foundation/RunLoop.h"
#include "platform/ui/GestureRecognizer.h"

namespace sb {

// Recognizes numberOfTapsRequired short taps within 10 points of where they began,
// each following the previous within 0.35 s.
class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    ~TapGestureRecognizer() override;
    const char* className() const override { return "TapGestureRecognizer"; }

    int numberOfTapsRequired() const { return tapsRequired_; }
    // Values below 1 become 1, so 0 or -2 require a single tap.
    void setNumberOfTapsRequired(int n) { tapsRequired_ = n < 1 ? 1 : n; }

    void touchesBegan(const Touch& t) override;
    void touchesMoved(const Touch& t) override;
    void touchesEnded(const Touch& t) override;
    void reset() override;

    static constexpr double kAllowableMovement = 10.0;
    static constexpr double kMaximumTapInterval = 0.35;

private:
    void cancelTimer();
    int tapsRequired_ = 1;
    int taps_ = 0;
    Point start_;
    TaskId timer_ = 0;
};

}  // namespace sb
