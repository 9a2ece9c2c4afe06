/*
 * A vertical fader control. Its value is clamped to a range, shown as text in a label at the top,
 * and drawn as a handle on a dashed track. A pan recognizer feeds handlePan, which maps vertical
 * travel to a value measured from the value at drag start and sends value-changed on each move.
 * setValue, setMode and setDecimals all refresh the label through textForValue.
 */
#include "controls/MySlider.h"

#include <cmath>

#include "controls/ValueText.h"

using namespace sb;

MySlider::MySlider(const Rect& frame) : Control(frame), valLabel_(std::make_shared<Label>()) {
    setBackgroundColor(Color::whiteLevel(0, 1));
    setClipsToBounds(false);
    pan_ = std::make_shared<PanGestureRecognizer>();
    // Touches still reach the control while the pan is being tracked.
    pan_->setCancelsTouchesInView(false);
    // The recognizer forgets its view when the view goes, so it never calls a dead fader.
    pan_->addTarget([](GestureRecognizer& g) {
        if (auto* self = dynamic_cast<MySlider*>(g.view())) self->handlePan(static_cast<PanGestureRecognizer&>(g));
    });
    addGestureRecognizer(pan_);
    valLabel_->setFrame({0, 0, bounds().width(), 15});
    valLabel_->setBackgroundColor(Color::clear());
    valLabel_->setOpaque(false);
    valLabel_->setFont(Font("Play", 12));
    valLabel_->setTextColor(Color::whiteLevel(0.8));
    valLabel_->setHighlightedTextColor(Color::whiteLevel(1.0));
    valLabel_->setTextAlignment(TextAlignment::Center);
    valLabel_->setAutoresizingMask(AutoresizingFlexibleWidth);
    addSubview(valLabel_);
    updateLabel();
}

void MySlider::setValue(double value) {
    // NaN would fail both comparisons below, so it is turned into the minimum first.
    if (std::isnan(value)) value = minValue_;
    if (value < minValue_) value = minValue_;
    else if (value > maxValue_) value = maxValue_;
    value_ = value;
    updateLabel();
    setNeedsDisplay();
}

void MySlider::setMode(int mode) {
    // Setting the same mode again does nothing; Plain and unknown modes leave the previous postfix
    // in place.
    if (mode == mode_) return;
    mode_ = mode;
    switch (mode) {
        case Percent: postfix_ = " %"; break;
        case Hertz: postfix_ = " Hz"; break;
        case Decibels: postfix_ = " dB"; break;
        default: break;
    }
    updateLabel();
}

void MySlider::setDecimals(int decimals) {
    decimals_ = decimals;
    updateLabel();
}

std::string MySlider::textForValue(double value) const {
    float shown = static_cast<float>(value);
    if (mode_ == Percent) shown = static_cast<float>(value * 100);
    else if (mode_ == Decibels) shown = 20.0f * std::log10(static_cast<float>(value));
    return formatValueText("", shown, decimals_, postfix_);
}

void MySlider::updateLabel() { valLabel_->setText(textForValue(value_)); }

void MySlider::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    setNeedsDisplay();
}

void MySlider::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    // The label stays lit while a drag runs, even if highlighting is turned off.
    valLabel_->setHighlighted(highlighted || dragging_);
    setNeedsDisplay();
}

double MySlider::handleY() const {
    float a = static_cast<float>(bounds().height() - kLabelHeight);
    float range = static_cast<float>(maxValue_ - minValue_);
    // An empty or inverted range puts the handle at the minimum instead of drawing NaN.
    float fraction = range > 0 && std::isfinite(range) ? static_cast<float>(value_ - minValue_) / range : 0.0f;
    if (!std::isfinite(fraction)) fraction = 0;
    // The handle runs from 8 points above the track bottom to 8 below its top. With height 120, a
    // = 100: at the minimum floor(84+8)+20 = 112, at the maximum 8+20 = 28.
    return std::floor((a - 16.0f) * (1.0f - fraction) + 8.0f) + kLabelHeight;
}

void MySlider::draw(Context& ctx, const Rect& rect) {
    double W = bounds().width();
    double a = bounds().height() - kLabelHeight;
    bool lit = dragging_ || isHighlighted();
    double y = handleY() - kLabelHeight;
    ctx.save();
    ctx.setAlpha(isEnabled() ? 1.0 : 0.7);
    ctx.translate(0, kLabelHeight);
    // A thick line with dashes of 1 on and 7 off draws a column of short ticks.
    auto dashed = [&](const Color& c, double fromY, double toY) {
        ctx.save();
        ctx.setLineWidth(8);
        ctx.setLineDash(0, {1, 7});
        ctx.setStrokeColor(c);
        ctx.beginPath();
        ctx.moveTo(W / 2, fromY);
        ctx.lineTo(W / 2, toY);
        ctx.strokePath();
        ctx.restore();
    };
    // The whole track is drawn in dim grey first, then the part below the handle is drawn brighter
    // over it.
    dashed(Color::whiteLevel(0.3), a - 6, 6);
    dashed(Color::whiteLevel(0.6), a - 6, y);

    ctx.setLineWidth(8);
    ctx.setStrokeColor(lit ? Color::whiteLevel(1.0) : Color::whiteLevel(0.7));
    ctx.beginPath();
    ctx.moveTo(4, y);
    ctx.lineTo(W - 4, y);
    ctx.strokePath();

    ctx.setLineWidth(2);
    ctx.setStrokeColor(lit ? Color::whiteLevel(0.5) : Color::whiteLevel(0.3));
    ctx.beginPath();
    ctx.moveTo(1, 10);
    ctx.lineTo(1, 1);
    ctx.lineTo(W - 1, 1);
    ctx.lineTo(W - 1, 10);
    ctx.moveTo(1, a - 10);
    ctx.lineTo(1, a - 1);
    ctx.lineTo(W - 1, a - 1);
    ctx.lineTo(W - 1, a - 10);
    ctx.strokePath();
    ctx.restore();
}

void MySlider::handlePan(PanGestureRecognizer& pan) {
    switch (pan.state()) {
        case GestureRecognizer::State::Began:
            startValue_ = value_;
            // The range is captured at drag start, so changing it in the middle of a drag does not
            // change the drag scale.
            dragMin_ = minValue_;
            dragMax_ = maxValue_;
            valLabel_->setHighlighted(true);
            dragging_ = true;
            setNeedsDisplay();
            break;
        case GestureRecognizer::State::Changed: {
            if (!dragging_) break;
            double H = bounds().height();
            if (H <= 0) break;
            double ty = pan.translationInView(this).y;
            // Upward travel is negative in ty. With range 0..1, height 200 and sensitivity 1, a
            // 50-point drag up adds 0.25.
            setValue(startValue_ - sensitivity_ * ty * (dragMax_ - dragMin_) / H);
            sendActionsForControlEvents(ControlEventValueChanged);
            break;
        }
        case GestureRecognizer::State::Ended:
        case GestureRecognizer::State::Cancelled:
            // A cancelled drag ends like a finished one, so the label does not stay lit.
            endDrag();
            break;
        default: break;
    }
}

void MySlider::endDrag() {
    dragging_ = false;
    valLabel_->setHighlighted(false);
    Control::setHighlighted(false);
    setNeedsDisplay();
}
