#pragma once
#include <functional>
#include <vector>

#include "platform/ui/View.h"

namespace sb {

enum ControlEvent : unsigned {
    ControlEventTouchDown = 1u << 0,
    ControlEventTouchDownRepeat = 1u << 1,
    ControlEventTouchDragInside = 1u << 2,
    ControlEventTouchDragOutside = 1u << 3,
    ControlEventTouchDragEnter = 1u << 4,
    ControlEventTouchDragExit = 1u << 5,
    ControlEventTouchUpInside = 1u << 6,
    ControlEventTouchUpOutside = 1u << 7,
    ControlEventTouchCancel = 1u << 8,
    ControlEventValueChanged = 1u << 12,
    ControlEventPrimaryActionTriggered = 1u << 13,
    ControlEventEditingDidBegin = 1u << 16,
    ControlEventEditingChanged = 1u << 17,
    ControlEventEditingDidEnd = 1u << 18,
    ControlEventEditingDidEndOnExit = 1u << 19,
    // Free for the application's own events.
    ControlEventApplicationReserved = 0x0f000000u,
    ControlEventAllTouchEvents = 0x0fffu,
    ControlEventAllEvents = 0xffffffffu,
};

enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1u << 0,
    ControlStateDisabled = 1u << 1,
    ControlStateSelected = 1u << 2,
};

enum class ContentHorizontalAlignment { Center, Left, Right, Fill };
enum class ContentVerticalAlignment { Center, Top, Bottom, Fill };

// A view that tracks a finger and sends actions for control events. Handlers are
// called in registration order; the touch that caused the event is available as
// currentTouch() while they run.
class Control : public View {
public:
    using Action = std::function<void(Control&)>;
    using ActionId = std::uint64_t;

    explicit Control(const Rect& frame = {});
    std::string className() const override { return "Control"; }

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    unsigned state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    ContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment a);
    ContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
    void setContentVerticalAlignment(ContentVerticalAlignment a);

    ActionId addAction(unsigned events, Action action);
    void removeAction(ActionId id);
    void removeAllActions(unsigned events = ControlEventAllEvents);
    bool hasActions(unsigned events) const;
    // Runs every handler registered for any of the events.
    virtual void sendActionsForControlEvents(unsigned events);
    const Touch* currentTouch() const { return currentTouch_; }

    // Tracking hooks (a slider follows the finger in continueTracking).
    virtual bool beginTracking(const Touch& t) { return true; }
    virtual bool continueTracking(const Touch& t) { return true; }
    virtual void endTracking(const Touch& t) {}
    virtual void cancelTracking() {}

    void touchesBegan(const Touch& t) override;
    void touchesMoved(const Touch& t) override;
    void touchesEnded(const Touch& t) override;
    void touchesCancelled(const Touch& t) override;
    View* hitTest(Point p) override;
    // A control handles its own single taps: a superview's tap recognizer does not take them.
    bool gestureRecognizerShouldBegin(GestureRecognizer& g) override;

    // How far outside its bounds a finger still counts as inside.
    static constexpr double kTouchSlop = 70.0;

private:
    struct Registration {
        ActionId id;
        unsigned events;
        Action action;
    };
    void send(unsigned events, const Touch& t);
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool active_ = false;  // a finger went down on the enabled control
    bool tracking_ = false;
    bool touchInside_ = false;
    ContentHorizontalAlignment hAlign_ = ContentHorizontalAlignment::Center;
    ContentVerticalAlignment vAlign_ = ContentVerticalAlignment::Center;
    std::vector<Registration> actions_;
    ActionId nextId_ = 1;
    const Touch* currentTouch_ = nullptr;
};

}  // namespace sb
