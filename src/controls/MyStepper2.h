#pragma once
#include <memory>
#include <string>

#include "controls/ArrowStepper.h"

class MyStepper2;

// Gives a MyStepper2 the text of its value.
class MyStepperDelegate {
public:
    virtual ~MyStepperDelegate() = default;
    virtual std::string stepperTextForValue(MyStepper2& stepper, double value) = 0;
};

// A simpler stepper: "<" and ">" around a value label, repeating after 0.4 s every
// 0.1 s while an arrow is held, sending value-changed for every new value. The
// label shows the delegate's text, or the value with "%g" without a delegate.
class MyStepper2 : public ArrowStepper {
public:
    explicit MyStepper2(const sb::Rect& frame = {});
    std::string className() const override { return "MyStepper2"; }

    // Clamped to the range; sends no event.
    void setValue(double value);

    std::shared_ptr<MyStepperDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MyStepperDelegate>& d);

    static constexpr double kRepeatDelay = 0.4;
    static constexpr double kRepeatInterval = 0.1;

protected:
    void step() override;

private:
    void updateLabel();

    std::weak_ptr<MyStepperDelegate> delegate_;
};
