#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controls/ArrowStepper.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"

// Sent by a stepper when its value label is double-tapped.
constexpr unsigned StepperDoubleTapEvent = 1u << 24;

// A horizontal stepper: a value label between a left and a right arrow. An arrow
// steps once when pressed and repeats while held; dragging sideways changes the
// value; a double tap on the label opens the "Edit value" dialog. Sends
// value-changed for every new value, touch-up-inside when an arrow is released
// outside a drag and when a drag ends, and StepperDoubleTapEvent.
class MyStepper1 : public ArrowStepper {
public:
    using ValueStringBlock = std::function<std::optional<std::string>(double)>;

    explicit MyStepper1(const sb::Rect& frame = {});
    std::string className() const override { return "MyStepper1"; }

    // Clamped to the range and rounded to the decimals; sends no event.
    void setValue(double value);
    int decimals() const { return decimals_; }
    // Also sets the drag sensitivity to 5 x 10^decimals; the value is not rounded again.
    void setDecimals(int decimals);
    // Points of sideways drag per unit of value.
    double dragSensitivity() const { return dragSensitivity_; }
    void setDragSensitivity(double v) { dragSensitivity_ = v; }
    // Text before the number, shown as it is.
    const std::optional<std::string>& prefix() const { return prefix_; }
    void setPrefix(std::optional<std::string> prefix);
    // Turns the value into the label text; when it answers nothing the built-in text shows.
    void setValueStringBlock(ValueStringBlock block);

    // Opens the "Edit value" dialog ("Cancel", "Set") with the value in its field.
    // Registered at creation as the action of StepperDoubleTapEvent.
    void showValuePopup();
    // That registration: an owner that does not want the dialog removes it.
    ActionId valuePopupAction() const { return popupAction_; }

    // What the dialog's "Set" does with the typed text: a finite number at its
    // start goes through setValue and value-changed is sent. Answers whether it did.
    bool applyEditedText(const std::string& text);

    // +1 while the right arrow is held, -1 for the left one, else 0.
    int stepDirection() const { return stepDir_; }
    bool isDragging() const { return dragging_; }

    void setHighlighted(bool highlighted) override;

    static constexpr double kRepeatDelay = 0.3;
    static constexpr double kRepeatInterval = 0.06;

protected:
    void step() override;
    void release() override;

private:
    void updateLabel();
    void handlePan(sb::PanGestureRecognizer& pan);
    void endDrag();

    int decimals_ = 0;
    double dragSensitivity_ = 100;
    std::optional<std::string> prefix_;
    ValueStringBlock valueStringBlock_;
    std::shared_ptr<sb::PanGestureRecognizer> pan_;
    std::shared_ptr<sb::TapGestureRecognizer> doubleTap_;
    bool dragging_ = false;
    double startValue_ = 0;
    ActionId popupAction_ = 0;
};

// The number at the start of the text (leading white space skipped, "." as the
// decimal separator, the rest ignored); empty when there is none or it is not finite.
std::optional<double> parseLeadingNumber(const std::string& text);
