/*
 * Turns raw touches into control events and runs the handlers registered for them. touchesBegan
 * marks the control active and highlighted. touchesMoved reports drags against the bounds widened
 * by kTouchSlop. touchesEnded or touchesCancelled clear the touch state before sending the last
 * event. Subclasses join in through the tracking hooks, and each change of state or alignment asks
 * for a layout.
 */
#include "platform/ui/Control.h"

#include <algorithm>

#include "platform/ui/TapGestureRecognizer.h"

namespace sb {

Control::Control(const Rect& frame) : View(frame) {}

void Control::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // Disabling in the middle of a touch drops the touch state. Later moves and ends then return
    // early on !active_, and a subclass gets cancelTracking to undo its work.
    if (!enabled && active_) {
        active_ = false;
        tracking_ = false;
        touchInside_ = false;
        highlighted_ = false;
        cancelTracking();
    }
    setNeedsLayout();
}

void Control::setSelected(bool selected) {
    selected_ = selected;
    setNeedsLayout();
}

void Control::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsLayout();
}

// Example: a control that is highlighted and selected gives 1|4 = 5; an untouched enabled control
// gives 0.
unsigned Control::state() const {
    unsigned s = ControlStateNormal;
    if (highlighted_) s |= ControlStateHighlighted;
    if (!enabled_) s |= ControlStateDisabled;
    if (selected_) s |= ControlStateSelected;
    return s;
}

void Control::setContentHorizontalAlignment(ContentHorizontalAlignment a) {
    hAlign_ = a;
    setNeedsLayout();
}

void Control::setContentVerticalAlignment(ContentVerticalAlignment a) {
    vAlign_ = a;
    setNeedsLayout();
}

Control::ActionId Control::addAction(unsigned events, Action action) {
    ActionId id = nextId_++;
    actions_.push_back({id, events, std::move(action)});
    return id;
}

void Control::removeAction(ActionId id) {
    std::erase_if(actions_, [id](const Registration& r) { return r.id == id; });
}

void Control::removeAllActions(unsigned events) {
    // Only the given bits are cleared. A handler registered for TouchDown|TouchUpInside keeps
    // TouchUpInside after removeAllActions(TouchDown), and only entries left with no events are
    // erased.
    for (auto& r : actions_) r.events &= ~events;
    std::erase_if(actions_, [](const Registration& r) { return r.events == 0; });
}

bool Control::hasActions(unsigned events) const {
    return std::any_of(actions_.begin(), actions_.end(), [&](const Registration& r) { return r.events & events; });
}

void Control::sendActionsForControlEvents(unsigned events) {
    auto self = shared_from_this();  // a handler may remove the control
    // The loop runs over a copy, so a handler may add or remove actions. Handlers removed during
    // this send still run this time.
    auto regs = actions_;
    for (auto& r : regs)
        if ((r.events & events) && r.action) r.action(*this);
}

void Control::send(unsigned events, const Touch& t) {
    // The previous touch is restored afterwards, so a handler that sends again leaves the outer
    // touch in place; the pointer is only valid during the send.
    const Touch* saved = currentTouch_;
    currentTouch_ = &t;
    sendActionsForControlEvents(events);
    currentTouch_ = saved;
}

View* Control::hitTest(Point p) {
    // A disabled control lets touches through to what lies beneath.
    if (!enabled_) return nullptr;
    return View::hitTest(p);
}

bool Control::gestureRecognizerShouldBegin(GestureRecognizer& g) {
    // Only a single-tap recognizer on another view is refused, and only while this control has
    // touch handlers. The control's own recognizers and multi-tap recognizers may still begin.
    if (g.view() != this && dynamic_cast<TapGestureRecognizer*>(&g) &&
        static_cast<TapGestureRecognizer&>(g).numberOfTapsRequired() == 1 && hasActions(ControlEventAllTouchEvents))
        return false;
    return true;
}

void Control::touchesBegan(const Touch& t) {
    if (!enabled_) return;
    auto self = shared_from_this();
    active_ = true;
    tracking_ = beginTracking(t);
    touchInside_ = true;
    setHighlighted(true);
    unsigned events = ControlEventTouchDown;
    if (t.tapCount > 1) events |= ControlEventTouchDownRepeat;
    send(events, t);
}

void Control::touchesMoved(const Touch& t) {
    if (!active_) return;
    auto self = shared_from_this();
    Point p = t.locationIn(this);
    // Example: a 100-wide button still counts x from -70 to 170 as inside.
    bool inside = bounds().inset(-kTouchSlop, -kTouchSlop).contains(p);
    // Once continueTracking answers false, it is not called again for this touch.
    if (tracking_) tracking_ = continueTracking(t);
    unsigned events = inside ? ControlEventTouchDragInside : ControlEventTouchDragOutside;
    // Enter or Exit is added only when the inside test changes, e.g. leaving sends
    // DragOutside|DragExit.
    if (inside != touchInside_) events |= inside ? ControlEventTouchDragEnter : ControlEventTouchDragExit;
    touchInside_ = inside;
    setHighlighted(inside);
    send(events, t);
}

void Control::touchesEnded(const Touch& t) {
    if (!active_) return;
    active_ = false;
    auto self = shared_from_this();
    Point p = t.locationIn(this);
    bool inside = bounds().inset(-kTouchSlop, -kTouchSlop).contains(p);
    bool wasTracking = tracking_;
    tracking_ = false;
    touchInside_ = false;
    if (wasTracking) endTracking(t);
    setHighlighted(false);
    // endTracking or a highlight handler may have disabled the control; then no touch-up is sent.
    if (!enabled_) return;
    // A release inside sends TouchUpInside and PrimaryActionTriggered in one call, so a handler
    // registered for both runs once.
    send(inside ? ControlEventTouchUpInside | ControlEventPrimaryActionTriggered : ControlEventTouchUpOutside, t);
}

void Control::touchesCancelled(const Touch& t) {
    if (!active_) return;
    active_ = false;
    auto self = shared_from_this();
    bool wasTracking = tracking_;
    tracking_ = false;
    touchInside_ = false;
    if (wasTracking) cancelTracking();
    setHighlighted(false);
    send(ControlEventTouchCancel, t);
}

}  // namespace sb
