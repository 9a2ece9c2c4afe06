#pragma once
#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/PanGestureRecognizer.h"

// A vertical fader drawn in code: a value label at the top, a dashed track with a
// handle below it. Dragging up or down changes the value and sends value-changed
// on every movement.
class MySlider : public sb::Control {
public:
    enum Mode { Plain = 0, Percent = 1, Hertz = 2, Decibels = 3 };

    explicit MySlider(const sb::Rect& frame = {});
    std::string className() const override { return "MySlider"; }

    double value() const { return value_; }
    // Clamped to the range; sends no event. A value that is not a number gives the minimum.
    void setValue(double value);
    double minValue() const { return minValue_; }
    void setMinValue(double v) { minValue_ = v; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v) { maxValue_ = v; }

    int mode() const { return mode_; }
    // 1 percent, 2 hertz, 3 decibels; other modes keep the postfix.
    void setMode(int mode);
    int decimals() const { return decimals_; }
    void setDecimals(int decimals);
    // Text after the number, shown as it is.
    const std::string& postfix() const { return postfix_; }
    double sensitivity() const { return sensitivity_; }
    void setSensitivity(double s) { sensitivity_ = s; }

    sb::Label& valLabel() const { return *valLabel_; }
    bool isDragging() const { return dragging_; }

    // The label text for a value in the current mode and decimals.
    std::string textForValue(double value) const;
    // Where the handle stands (y in view points, label strip included).
    double handleY() const;

    void setEnabled(bool enabled) override;
    void setHighlighted(bool highlighted) override;
    void draw(sb::Context& ctx, const sb::Rect& rect) override;

    static constexpr double kLabelHeight = 20;

private:
    void updateLabel();
    void handlePan(sb::PanGestureRecognizer& pan);
    void endDrag();

    double value_ = 0;
    double minValue_ = 0;
    double maxValue_ = 0;
    int mode_ = Plain;
    int decimals_ = 1;
    std::string postfix_;
    double sensitivity_ = 1;
    std::shared_ptr<sb::Label> valLabel_;
    std::shared_ptr<sb::PanGestureRecognizer> pan_;
    bool dragging_ = false;
    double startValue_ = 0;
    double dragMin_ = 0;
    double dragMax_ = 0;
};
