/*
 * Base stepper control with a 30-point arrow button at each edge and a flexible-width value label
 * between them. Each arrow reaches the stepper through its superview. Touch down calls press,
 * which sets stepDir_, steps at once and starts the repeater, whose callback steps again. Lifting
 * inside or outside calls the virtual release. A cancelled touch or leaving the window calls
 * stopHold, which clears the direction and stops the repeater.
 */
#include "controls/ArrowStepper.h"

using namespace sb;

ArrowStepper::ArrowStepper(const Rect& frame, double repeatDelay, double repeatInterval, const Arrows& arrows)
    : Control(frame), valLabel_(std::make_shared<Label>()), repeater_(repeatDelay, repeatInterval, [this] { step(); }) {
    double W = bounds().width(), H = bounds().height();
    setBackgroundColor(Color::clear());
    setOpaque(false);
    setCornerRadius(4);
    setBorder(1, Color::whiteLevel(0.4));

    left_ = makeArrow({0, 0, 30, H}, arrows.leftTitle, arrows.font, -1);
    right_ = makeArrow({W - 30, 0, 30, H}, arrows.rightTitle, arrows.font, +1);

    // The label runs from x = 30 to W - 30: a 150-point stepper gives it 90 points.
    valLabel_->setFrame({30, 0, W - 60, H});
    valLabel_->setFont(Font("Play", 16));
    valLabel_->setTextColor(Color::whiteLevel(0.9));
    valLabel_->setBackgroundColor(Color::clear());
    valLabel_->setOpaque(false);
    valLabel_->setTextAlignment(TextAlignment::Center);
    valLabel_->setAutoresizingMask(AutoresizingFlexibleWidth);
    addSubview(valLabel_);
}

ArrowStepper::~ArrowStepper() { repeater_.stop(); }

std::shared_ptr<Button> ArrowStepper::makeArrow(const Rect& frame, const char* title, const Font& font,
                                                int direction) {
    auto b = std::make_shared<Button>(frame, Button::Type::Custom);
    b->setTitle(title, ControlStateNormal);
    b->setFont(font);
    b->setTitleColor(Color::whiteLevel(0.7), ControlStateNormal);
    b->setTitleColor(Color::white(), ControlStateHighlighted);
    // Buttons are subviews of the stepper, so their superview is the stepper while they act.
    b->addAction(ControlEventTouchDown, [direction](Control& c) {
        // If the button's superview is not an ArrowStepper, the cast yields null and the touch
        // does nothing.
        if (auto* s = dynamic_cast<ArrowStepper*>(c.superview())) s->press(direction);
    });
    b->addAction(ControlEventTouchUpInside | ControlEventTouchUpOutside, [](Control& c) {
        if (auto* s = dynamic_cast<ArrowStepper*>(c.superview())) s->release();
    });
    // A touch the system takes away ends the hold too, without an event.
    b->addAction(ControlEventTouchCancel, [](Control& c) {
        if (auto* s = dynamic_cast<ArrowStepper*>(c.superview())) s->stopHold();
    });
    addSubview(b);
    return b;
}

void ArrowStepper::press(int direction) {
    stepDir_ = direction;
    // The first step happens at touch down, so a quick tap still steps once before any repeat.
    step();
    repeater_.start();
}

void ArrowStepper::stopHold() {
    stepDir_ = 0;
    repeater_.stop();
}

void ArrowStepper::didMoveToWindow() {
    // A stepper taken off screen while an arrow is held gets no release: stop repeating.
    if (!window()) stopHold();
}
