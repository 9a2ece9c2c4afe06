/*
 * Keeps a MyStepper2's value within minValue_ to maxValue_ and redraws the label after every
 * change. Held arrows drive step(), which sends value-changed only when the clamped value really
 * moved.
 */
#include "controls/MyStepper2.h"

#include <cmath>
#include <cstdio>

using namespace sb;

MyStepper2::MyStepper2(const Rect& frame)
    : ArrowStepper(frame, kRepeatDelay, kRepeatInterval, {"<", ">", Font("Play-Bold", 20)}) {
    updateLabel();
}

void MyStepper2::setValue(double value) {
    // NaN fails both comparisons below, so it is turned into the minimum first.
    if (std::isnan(value)) value = minValue_;
    if (value < minValue_) value = minValue_;
    else if (value > maxValue_) value = maxValue_;
    value_ = value;
    updateLabel();
}

void MyStepper2::setDelegate(const std::shared_ptr<MyStepperDelegate>& d) {
    delegate_ = d;
    updateLabel();
}

void MyStepper2::updateLabel() {
    if (auto d = delegate_.lock()) {
        valLabel_->setText(d->stepperTextForValue(*this, value_));
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", value_);
    valLabel_->setText(buf);
}

void MyStepper2::step() {
    if (stepDir_ == 0) return;
    double before = value_;
    setValue(value_ + stepDir_ * stepInc_);
    // At the maximum a right step is clamped back to the same value, so no event goes out.
    if (value_ != before) sendActionsForControlEvents(ControlEventValueChanged);
}
