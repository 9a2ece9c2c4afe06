/*
 * A numeric stepper with a value label that also accepts a sideways drag and a typed value.
 * setValue clamps the value to the range and rounds it to the decimals; step, handlePan and
 * applyEditedText all go through setValue and then send value-changed. The end of a press or drag
 * sends touch-up-inside. A double tap on the label fires StepperDoubleTapEvent, whose action opens
 * the edit alert, and parseLeadingNumber reads the text typed there.
 */
#include "controls/MyStepper1.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "controls/ValueText.h"
#include "platform/ui/TextField.h"

using namespace sb;

// Reads a decimal number at the start of the text, after spaces and a sign: " -2.5kg" gives -2.5,
// while "abc" and "e5" give nothing.
std::optional<double> parseLeadingNumber(const std::string& text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Only plain decimal digits count: "inf", "nan" and hexadecimal are not numbers here.
    if (p == end || !(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.')) return std::nullopt;
    double v = 0;
    // The sign was taken off above, since from_chars does not accept a leading '+'; a lone "." or
    // an out-of-range value fails through ec.
    auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

MyStepper1::MyStepper1(const Rect& frame)
    : ArrowStepper(frame, kRepeatDelay, kRepeatInterval, {"\u25C4", "\u25BA", Font("ArialMT", 23)}) {
    valLabel_->setText("0");
    valLabel_->setHighlightedTextColor(Color::yellow());
    valLabel_->setUserInteractionEnabled(true);
    doubleTap_ = std::make_shared<TapGestureRecognizer>();
    doubleTap_->setNumberOfTapsRequired(2);
    doubleTap_->setCancelsTouchesInView(false);
    doubleTap_->addTarget([](GestureRecognizer& g) {
        // Acts only on a recognised double tap; the label is the recognizer's view, so its
        // superview is the stepper.
        if (g.state() != GestureRecognizer::State::Ended || !g.view()) return;
        if (auto* s = dynamic_cast<MyStepper1*>(g.view()->superview()))
            s->sendActionsForControlEvents(StepperDoubleTapEvent);
    });
    valLabel_->addGestureRecognizer(doubleTap_);

    pan_ = std::make_shared<PanGestureRecognizer>();
    pan_->setCancelsTouchesInView(false);
    pan_->addTarget([](GestureRecognizer& g) {
        if (auto* s = dynamic_cast<MyStepper1*>(g.view())) s->handlePan(static_cast<PanGestureRecognizer&>(g));
    });
    addGestureRecognizer(pan_);

    popupAction_ = addAction(StepperDoubleTapEvent, [](Control& c) { static_cast<MyStepper1&>(c).showValuePopup(); });
}

void MyStepper1::setValue(double value) {
    // NaN would pass the clamps unchanged, so it becomes the minimum first.
    if (std::isnan(value)) value = minValue_;
    if (value < minValue_) value = minValue_;
    else value = std::min(value, maxValue_);
    // Rounds half up at the decimals: when boundedDecimals gives 2, 1.2345 becomes
    // floor(123.45+0.5)/100 = 1.23. The float step limits precision to about seven digits.
    double scale = std::pow(10.0, boundedDecimals(decimals_));
    double rounded = static_cast<double>(std::floor(static_cast<float>(value * scale + 0.5))) / scale;
    // Rounding in single precision overflows for huge values; those stay as clamped.
    value_ = std::isfinite(rounded) ? rounded : value;
    updateLabel();
}

void MyStepper1::setDecimals(int decimals) {
    decimals_ = decimals;
    // When boundedDecimals gives 1, sensitivity is 50: each 5 points of drag move the value by one
    // tenth.
    dragSensitivity_ = 5 * std::pow(10.0, boundedDecimals(decimals));
    updateLabel();
}

void MyStepper1::setPrefix(std::optional<std::string> prefix) {
    prefix_ = std::move(prefix);
    updateLabel();
}

void MyStepper1::setValueStringBlock(ValueStringBlock block) {
    valueStringBlock_ = std::move(block);
    updateLabel();
}

void MyStepper1::updateLabel() {
    if (valueStringBlock_)
        if (auto text = valueStringBlock_(value_)) {
            valLabel_->setText(*text);
            return;
        }
    valLabel_->setText(formatValueText(prefix_.value_or(""), value_, decimals_, ""));
}

void MyStepper1::release() {
    // While a drag is running, sending touch-up-inside is left to endDrag.
    stopHold();
    if (!dragging_) sendActionsForControlEvents(ControlEventTouchUpInside);
}

void MyStepper1::step() {
    if (stepDir_ == 0) return;
    double v = value_ + stepDir_ * stepInc_;
    if (std::isnan(v)) return;
    if (v < minValue_) v = minValue_;
    else v = std::min(v, maxValue_);
    // At a range end the step changes nothing and sends no event, so a held arrow stops sending
    // value-changed.
    if (v == value_) return;
    setValue(v);
    sendActionsForControlEvents(ControlEventValueChanged);
}

void MyStepper1::showValuePopup() {
    auto alert = AlertView::create("Edit value", "", nullptr, "Cancel", {"Set"});
    alert->setAlertViewStyle(AlertView::Style::PlainTextInput);
    TextField* field = alert->textFieldAtIndex(0);
    // "Set" hands the typed text to the stepper as it is pressed; "Cancel" does nothing.
    alert->onWillDismiss = [weak = weak_from_this(), field, cancel = alert->cancelButtonIndex()](int index) {
        if (index == cancel) return;
        if (auto stepper = weak.lock(); stepper && field) static_cast<MyStepper1&>(*stepper).applyEditedText(field->text());
    };
    if (field) {
        field->setKeyboardAppearance(KeyboardAppearance::Dark);
        field->setKeyboardType(KeyboardType::DecimalPad);
        field->setClearButtonMode(TextFieldViewMode::Always);
        char buf[64];
        // %g shows at most six significant digits, so 0.1 appears as 0.1 rather than 0.100000.
        std::snprintf(buf, sizeof buf, "%g", value_);
        field->setText(buf);
    }
    // The alert's field takes the focus as it appears.
    alert->show();
}

bool MyStepper1::applyEditedText(const std::string& text) {
    auto v = parseLeadingNumber(text);
    // Text that is not a number is ignored, with no value change and no event.
    if (!v) return false;
    setValue(*v);
    sendActionsForControlEvents(ControlEventValueChanged);
    return true;
}

void MyStepper1::handlePan(PanGestureRecognizer& pan) {
    using State = GestureRecognizer::State;
    // While stepDir_ is set the pan is ignored, so an arrow step and a drag never run together.
    if (stepDir_ != 0) return;
    switch (pan.state()) {
        case State::Began:
            startValue_ = value_;
            valLabel_->setHighlighted(true);
            dragging_ = true;
            break;
        case State::Changed: {
            if (!dragging_) break;
            repeater_.stop();
            if (!(dragSensitivity_ > 0) || !std::isfinite(dragSensitivity_)) break;
            // Sideways travel is divided by the sensitivity: at 50, a 100-point drag to the right
            // adds 2 to the starting value.
            double v = startValue_ + pan.translationInView(this).x / dragSensitivity_;
            if (v != value_) {
                setValue(v);
                sendActionsForControlEvents(ControlEventValueChanged);
            }
            break;
        }
        case State::Ended:
        case State::Cancelled:
            // A cancelled drag ends like a finished one, so the label does not stay lit.
            if (dragging_) endDrag();
            break;
        default: break;
    }
}

void MyStepper1::endDrag() {
    dragging_ = false;
    valLabel_->setHighlighted(false);
    sendActionsForControlEvents(ControlEventTouchUpInside);
}

void MyStepper1::setHighlighted(bool highlighted) {
    // During a drag the highlight stays as the drag set it.
    if (dragging_) return;
    Control::setHighlighted(highlighted);
    valLabel_->setHighlighted(highlighted);
}
