#include "controls/MyStepper2.h"

#include <cmath>
#include <cstdio>

using namespace sb;

MyStepper2::MyStepper2(const Rect& frame)
    : Control(frame), valLabel_(std::make_shared<Label>()), repeater_(kRepeatDelay, kRepeatInterval, [this] { step(); }) {
    double W = bounds().width(), H = bounds().height();
    setBackgroundColor(Color::clear());
    setOpaque(false);
    setCornerRadius(4);
    setBorder(1, Color::whiteLevel(0.4));
    auto makeArrow = [&](const Rect& f, const char* title, int direction) {
        auto b = std::make_shared<Button>(f, Button::Type::Custom);
        b->setTitle(title, ControlStateNormal);
        b->setFont(Font("Play-Bold", 20));
        b->setTitleColor(Color::whiteLevel(0.7), ControlStateNormal);
        b->setTitleColor(Color::white(), ControlStateHighlighted);
        b->addAction(ControlEventTouchDown, [direction](Control& c) {
            if (auto* s = dynamic_cast<MyStepper2*>(c.superview())) s->press(direction);
        });
        b->addAction(ControlEventTouchUpInside | ControlEventTouchUpOutside, [](Control& c) {
            if (auto* s = dynamic_cast<MyStepper2*>(c.superview())) s->release();
        });
        // A touch the system takes away ends the hold too, without an event.
        b->addAction(ControlEventTouchCancel, [](Control& c) {
            if (auto* s = dynamic_cast<MyStepper2*>(c.superview())) s->stopHold();
        });
        addSubview(b);
        return b;
    };
    left_ = makeArrow({0, 0, 30, H}, "<", -1);
    right_ = makeArrow({W - 30, 0, 30, H}, ">", +1);
    valLabel_->setFrame({30, 0, W - 60, H});
    valLabel_->setFont(Font("Play", 16));
    valLabel_->setTextColor(Color::whiteLevel(0.9));
    valLabel_->setBackgroundColor(Color::clear());
    valLabel_->setOpaque(false);
    valLabel_->setTextAlignment(TextAlignment::Center);
    valLabel_->setAutoresizingMask(AutoresizingFlexibleWidth);
    addSubview(valLabel_);
    updateLabel();
}

void MyStepper2::setValue(double value) {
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

void MyStepper2::press(int direction) {
    stepDir_ = direction;
    step();
    repeater_.start();
}

void MyStepper2::release() { stopHold(); }

void MyStepper2::stopHold() {
    stepDir_ = 0;
    repeater_.stop();
}

void MyStepper2::step() {
    if (stepDir_ == 0) return;
    double before = value_;
    setValue(value_ + stepDir_ * stepInc_);
    if (value_ != before) sendActionsForControlEvents(ControlEventValueChanged);
}

void MyStepper2::didMoveToWindow() {
    if (!window()) stopHold();
}
