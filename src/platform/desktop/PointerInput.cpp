#include "platform/desktop/PointerInput.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace sb::desktop {

namespace {

enum Phase { Began, Moved, Ended, Cancelled };

constexpr double kTipFontSize = 13;
constexpr double kTipPadding = 6;
constexpr double kTipMaxWidth = 320;
// The tip stands this far below the pointer, clear of its arrow.
constexpr double kTipOffset = 20;

// A help text worth showing: set on the view itself, and not the title it already shows.
std::string helpText(const View& v) {
    std::string label = v.View::accessibilityLabel();
    if (label.empty()) return "";
    if (auto* b = dynamic_cast<const sb::Button*>(&v); b && b->currentTitle() == label) return "";
    return label;
}

TextStyle tipStyle() {
    return {Font::system(kTipFontSize), Color::black(), TextAlignment::Left, LineBreakMode::WordWrap, 0};
}

}  // namespace

LayoutFit LayoutFit::forWindow(Size window, Size layout) {
    LayoutFit fit;
    if (window.width <= 0 || window.height <= 0 || layout.width <= 0 || layout.height <= 0) {
        fit.points = window;
        return fit;
    }
    double s = std::min({1.0, window.width / layout.width, window.height / layout.height});
    fit.scale = std::max(s, kMinimumScale);
    fit.points = {window.width / fit.scale, window.height / fit.scale};
    return fit;
}

Size LayoutFit::minimumWindow(Size layout) {
    return {std::ceil(layout.width * kMinimumScale), std::ceil(layout.height * kMinimumScale)};
}

Rect LayoutFit::openingFrame(Size layout, const Rect& usable) {
    const Size least = minimumWindow(layout);
    const double w = std::max(least.width, std::min(layout.width, usable.width()));
    const double h = std::max(least.height, std::min(layout.height, usable.height()));
    // A window larger than the area keeps its top-left corner (and title bar) in it.
    const double x = usable.minX() + std::max(0.0, std::floor((usable.width() - w) / 2));
    const double y = usable.minY() + std::max(0.0, std::floor((usable.height() - h) / 2));
    return {x, y, w, h};
}

Rect LayoutFit::openingFrame(Size layout, const Rect& workArea, const EdgeInsets& frame) {
    return openingFrame(layout, workArea.inset(frame));
}

View* PointerInput::viewAt(Point p) {
    Window* w = Application::shared().windowAt(p);
    return w ? w->hitTest(p - w->frame().origin) : nullptr;
}

void PointerInput::touch(int phase, Point p) {
    if (phase == Began) {
        if (!touchWindow_.expired()) touch(Cancelled, p);
        Window* w = Application::shared().windowAt(p);
        if (!w) return;
        touchWindow_ = w->weak_from_this();
        touchOrigin_ = w->frame().origin;
        w->touchBegan(p - touchOrigin_);
        return;
    }
    auto held = touchWindow_.lock();
    if (!held) return;
    auto* w = static_cast<Window*>(held.get());
    if (phase == Moved) {
        w->touchMoved(p - touchOrigin_);
        return;
    }
    touchWindow_.reset();
    if (phase == Ended) w->touchEnded(p - touchOrigin_);
    else w->touchCancelled();
}

void PointerInput::buttonDown(Button button, int clicks, Point windowPoint) {
    Point p = toScreen(windowPoint);
    hover_.reset();
    if (pressed_) return;  // one finger: a second button is ignored until the first is up
    pressed_ = button;
    View* under = viewAt(p);
    const Rect underFrame = under ? under->convertRectTo(under->bounds(), nullptr) : Rect{};
    // The second press of a double-click on what the first press replaced or set
    // moving (a push, a new list) would act on a screen the user has not seen yet.
    swallowing_ = button == Button::Left && clicks >= 2 &&
                  (under != lastPressView_.lock().get() || underFrame != lastPressFrame_);
    if (swallowing_) return;
    lastPressView_ = under ? under->weak_from_this() : std::weak_ptr<View>();
    lastPressFrame_ = underFrame;
    touch(Began, p);
    if (button != Button::Right) return;
    auto held = touchWindow_.lock();
    if (!held) return;
    // A right-click is a long press at once; where none waits it touches nothing.
    if (!static_cast<Window*>(held.get())->recognizeLongPressNow()) touch(Cancelled, p);
}

void PointerInput::buttonUp(Button button, Point windowPoint) {
    if (pressed_ != button) return;
    pressed_.reset();
    if (std::exchange(swallowing_, false)) return;
    touch(Ended, toScreen(windowPoint));
}

void PointerInput::moved(Point windowPoint, bool leftHeld) {
    Point p = toScreen(windowPoint);
    if (pressed_) {
        if (leftHeld && !swallowing_) touch(Moved, p);
        return;
    }
    if (!hover_ || *hover_ != p) {
        hover_ = p;
        hoverSince_ = RunLoop::main().now();
    }
}

void PointerInput::left() { hover_.reset(); }

void PointerInput::cancel() {
    hover_.reset();
    pressed_.reset();
    swallowing_ = false;
    if (!touchWindow_.expired()) touch(Cancelled, {});
}

std::optional<PointerInput::Tip> PointerInput::tip() const {
    if (!hover_ || pressed_ || RunLoop::main().now() - hoverSince_ < kTipDelay) return std::nullopt;
    std::string text;
    for (View* v = viewAt(*hover_); v && text.empty(); v = v->superview()) {
        if (v->isHidden()) break;
        text = helpText(*v);
    }
    if (text.empty()) return std::nullopt;
    // The host asks every frame while the pointer rests: the text is measured once.
    if (text != measuredText_) {
        Size size = Context::measureText(text, tipStyle(), kTipMaxWidth);
        measuredText_ = text;
        measuredBox_ = {std::ceil(size.width) + 2 * kTipPadding, std::ceil(size.height) + 2 * kTipPadding};
    }
    const Size box = measuredBox_;
    Rect screen = Screen::main().bounds();
    double x = std::clamp(hover_->x, screen.x(), std::max(screen.x(), screen.maxX() - box.width));
    double y = hover_->y + kTipOffset;
    // Near the bottom edge the tip goes above the pointer.
    if (y + box.height > screen.maxY()) y = std::max(screen.y(), hover_->y - kTipOffset / 2 - box.height);
    return Tip{text, {x, y, box.width, box.height}};
}

void PointerInput::drawTip(Context& ctx, const Tip& tip) {
    ctx.save();
    ctx.setFillColor(Color::whiteLevel(0.95));
    ctx.fillRoundedRect(tip.frame, 4);
    ctx.setStrokeColor(Color::whiteLevel(0.3));
    ctx.setLineWidth(1);
    ctx.strokeRoundedRect(tip.frame.inset(0.5, 0.5), 4);
    ctx.drawText(tip.text, tip.frame.inset(kTipPadding, kTipPadding), tipStyle());
    ctx.restore();
}

}  // namespace sb::desktop
