#pragma once
#include <memory>

#include "controls/StepRepeater.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"

// What both steppers share: a value label between a left and a right arrow in a
// rounded, bordered frame, and an arrow that steps once when pressed and repeats
// while held. Subclasses say what a step does and how the label reads.
class ArrowStepper : public sb::Control {
public:
    ~ArrowStepper() override;

    double value() const { return value_; }
    double minValue() const { return minValue_; }
    void setMinValue(double v) { minValue_ = v; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v) { maxValue_ = v; }
    double stepInc() const { return stepInc_; }
    void setStepInc(double v) { stepInc_ = v; }

    sb::Label& valLabel() const { return *valLabel_; }
    sb::Button& leftButton() const { return *left_; }
    sb::Button& rightButton() const { return *right_; }
    bool isRepeating() const { return repeater_.isRepeating(); }

    void didMoveToWindow() override;

protected:
    struct Arrows {
        const char* leftTitle;
        const char* rightTitle;
        sb::Font font;
    };
    ArrowStepper(const sb::Rect& frame, double repeatDelay, double repeatInterval, const Arrows& arrows);

    // One step in the held arrow's direction; called on press and on every repeat.
    virtual void step() = 0;
    // An arrow let go (inside or outside it).
    virtual void release() { stopHold(); }
    void press(int direction);
    void stopHold();

    double value_ = 0;
    double minValue_ = 0;
    double maxValue_ = 100;
    double stepInc_ = 1;
    std::shared_ptr<sb::Label> valLabel_;
    std::shared_ptr<sb::Button> left_;
    std::shared_ptr<sb::Button> right_;
    StepRepeater repeater_;
    // +1 while the right arrow is held, -1 for the left one, else 0.
    int stepDir_ = 0;

private:
    std::shared_ptr<sb::Button> makeArrow(const sb::Rect& frame, const char* title, const sb::Font& font,
                                          int direction);
};
