#pragma once
#include <memory>
#include <string>

#include "controls/StepRepeater.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"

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
class MyStepper2 : public sb::Control {
public:
    explicit MyStepper2(const sb::Rect& frame = {});
    std::string className() const override { return "MyStepper2"; }

    double value() const { return value_; }
    // Clamped to the range; sends no event.
    void setValue(double value);
    double minValue() const { return minValue_; }
    void setMinValue(double v) { minValue_ = v; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v) { maxValue_ = v; }
    double stepInc() const { return stepInc_; }
    void setStepInc(double v) { stepInc_ = v; }

    std::shared_ptr<MyStepperDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MyStepperDelegate>& d);

    sb::Label& valLabel() const { return *valLabel_; }
    sb::Button& leftButton() const { return *left_; }
    sb::Button& rightButton() const { return *right_; }
    bool isRepeating() const { return repeater_.isRepeating(); }

    void didMoveToWindow() override;

    static constexpr double kRepeatDelay = 0.4;
    static constexpr double kRepeatInterval = 0.1;

private:
    void updateLabel();
    void press(int direction);
    void release();
    void stopHold();
    void step();

    double value_ = 0;
    double minValue_ = 0;
    double maxValue_ = 100;
    double stepInc_ = 1;
    std::weak_ptr<MyStepperDelegate> delegate_;
    std::shared_ptr<sb::Label> valLabel_;
    std::shared_ptr<sb::Button> left_;
    std::shared_ptr<sb::Button> right_;
    StepRepeater repeater_;
    int stepDir_ = 0;
};
