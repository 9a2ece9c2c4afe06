#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Geometry.h"

namespace sb {
class Context;
class View;
class Window;
}

namespace sb::desktop {

// How a window smaller than the layout shows it: the screen gets `points` (never
// smaller than the layout's size unless the scale hit its floor) and is drawn at
// `scale` window points per screen point. At or above the layout's size the scale is 1.
struct LayoutFit {
    double scale = 1;
    Size points;

    // Below this the scaled text is no longer readable: the window stops shrinking there.
    static constexpr double kMinimumScale = 0.6;
    static LayoutFit forWindow(Size window, Size layout);
    // The smallest window that keeps the scale at or above kMinimumScale.
    static Size minimumWindow(Size layout);
    // Where a new window for the layout opens: the layout's size where the usable
    // area (the display less panels and frames) has room, else as much of it as the
    // area holds (never below minimumWindow), centred in the area and inside it
    // whenever it is at least the minimum.
    static Rect openingFrame(Size layout, const Rect& usable);
    // The opening frame of the window's content when the window manager's frame adds
    // `frame` around it: the whole frame inside the work area.
    static Rect openingFrame(Size layout, const Rect& workArea, const EdgeInsets& frame);
};

// The mouse as a desktop user expects it, over the application's windows:
// the left button is one finger; the right button is a long press at the pointer
// at once (a right-click that finds no long press touches nothing); the second
// press of a double-click is dropped when the first press changed what lies under
// the pointer or set it moving (it navigated), so a double-click acts as one tap
// there; a pointer
// resting on a view with a help text (its accessibility label) shows that text as
// a tip. Points come in window points and are mapped through the content scale.
class PointerInput {
public:
    enum class Button { Left, Right };
    // Seconds the pointer rests before the tip shows.
    static constexpr double kTipDelay = 0.8;

    void setContentScale(double s) { scale_ = s > 0 ? s : 1; }
    double contentScale() const { return scale_; }
    Point toScreen(Point windowPoint) const { return {windowPoint.x / scale_, windowPoint.y / scale_}; }

    // clicks: 1 for a single press, 2 for the second of a double-click, and so on.
    void buttonDown(Button button, int clicks, Point windowPoint);
    void buttonUp(Button button, Point windowPoint);
    // Motion; with the left button held it moves the finger.
    void moved(Point windowPoint, bool leftHeld);
    // The pointer left the window.
    void left();
    // The window went away (minimised): a finger that was down is cancelled.
    void cancel();

    struct Tip {
        std::string text;
        Rect frame;  // screen points
    };
    // The tip to show now (on the main run loop's clock), if any.
    std::optional<Tip> tip() const;
    static void drawTip(Context& ctx, const Tip& tip);

private:
    void touch(int phase, Point screenPoint);
    static View* viewAt(Point screenPoint);

    double scale_ = 1;
    std::weak_ptr<View> touchWindow_;
    Point touchOrigin_;
    std::optional<Button> pressed_;
    bool swallowing_ = false;
    std::weak_ptr<View> lastPressView_;
    Rect lastPressFrame_;
    std::optional<Point> hover_;
    double hoverSince_ = 0;
    mutable std::string measuredText_;
    mutable Size measuredBox_;
};

}  // namespace sb::desktop
