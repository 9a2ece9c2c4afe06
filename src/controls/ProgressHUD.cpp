/*
 * Runs the modal progress box. build() makes the box, label, bar and button once, along with the
 * dimming window and its controller. show() puts this view into that window's root view and
 * animates it in, and the make…Message calls turn a box already on screen into a final message.
 * Every close ends in dismissNow(), which is called directly, by an "OK" action, or by delayed
 * run-loop tasks listed in requests_; each new show cancels those tasks. The button, window, timer
 * and animation callbacks capture only weak references, so none of them keeps the box alive.
 */
#include "controls/ProgressHUD.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

using namespace sb;

const std::shared_ptr<ProgressHUD>& ProgressHUD::instance() {
    // Never destroyed: the box outlives every screen that may still call it at exit.
    static auto* shared = new std::shared_ptr<ProgressHUD>(create({0, 0, 280, 155}));
    return *shared;
}

std::shared_ptr<ProgressHUD> ProgressHUD::create(const Rect& frame) {
    // build() runs after make_shared because weak_from_this() only yields a usable reference once
    // a shared_ptr owns the object.
    auto hud = std::make_shared<ProgressHUD>(Passkey{}, frame);
    hud->build();
    return hud;
}

ProgressHUD::ProgressHUD(Passkey, const Rect& frame) : View(frame) {}

ProgressHUD::~ProgressHUD() { cancelRequests(); }

void ProgressHUD::build() {
    const double W = bounds().width(), H = bounds().height();
    // The size before any growth; updateBoxFrameAnimated always grows from this size, never from
    // an already grown frame.
    baseSize_ = bounds().size;
    setOpaque(false);
    setBackgroundColor(std::nullopt);

    auto box = std::make_shared<View>(bounds());
    // floor keeps the centre on a whole point; a height of 155 gives 77.
    box->setCenter({W * 0.5, std::floor(H * 0.5)});
    box->setBackgroundColor(Color::black().withAlpha(0.65));
    box->setBorder(1, Color::whiteLevel(0.3));
    box->setCornerRadius(8);
    addSubview(box);
    modalBox_ = box.get();

    label_ = std::make_shared<Label>(Rect{10, 5, W - 20, 55});
    label_->setOpaque(false);
    label_->setBackgroundColor(Color::clear());
    label_->setTextColor(Color::white());
    label_->setTextAlignment(TextAlignment::Center);
    label_->setFont(Font("Play", 16));
    label_->setNumberOfLines(0);
    label_->setAdjustsFontSizeToFitWidth(true);
    // Long lines wrap rather than lose their middle: the box grows to show them whole.
    label_->setLineBreakMode(LineBreakMode::WordWrap);
    box->addSubview(label_);

    // The original tops of the label and bar are kept so that each regrowth is measured from them
    // and not added on top of the last. For example, an extra 20 puts the bar at 87.
    labelTop_ = label_->frame().y();
    progressBar_ = std::make_shared<ProgressBar>(Rect{15, 67, W - 30, 12});
    barTop_ = progressBar_->frame().y();
    box->addSubview(progressBar_);

    cancelButton_ = std::make_shared<Button>(Rect{15, 96, W - 30, 44}, Button::Type::Custom);
    // A flexible top margin keeps the button pinned to the bottom of the box as the box grows.
    cancelButton_->setAutoresizingMask(AutoresizingFlexibleTopMargin);
    cancelButton_->setTitle("Cancel", ControlStateNormal);
    cancelButton_->setTitleColor(Color::whiteLevel(0.75), ControlStateNormal);
    cancelButton_->setTitleColor(Color::whiteLevel(1.0), ControlStateHighlighted);
    cancelButton_->setBackgroundColor(Color::black());
    cancelButton_->setBorder(1, Color::whiteLevel(0.4));
    cancelButton_->setCornerRadius(4);
    cancelButton_->setFont(Font("Play-Bold", 16));
    std::weak_ptr<View> weak = weak_from_this();
    cancelButton_->addAction(ControlEventTouchUpInside, [weak](Control&) {
        if (auto self = weak.lock()) static_cast<ProgressHUD&>(*self).cancelPress();
    });
    box->addSubview(cancelButton_);

    bgWindow_ = std::make_shared<GradientOverlayWindow>(Screen::main().bounds());
    bgWindow_->setAlpha(0);
    bgWindow_->onKey = [weak](const KeyEvent& e) {
        auto self = weak.lock();
        // When the box is gone the key is reported as unhandled, so it can go elsewhere.
        return self && static_cast<ProgressHUD&>(*self).handleKey(e);
    };
    controller_ = std::make_shared<HUDViewController>();
    bgWindow_->setRootViewController(controller_);
}

ProgressHUD::Action ProgressHUD::dismissNowAction() {
    std::weak_ptr<View> weak = weak_from_this();
    return [weak] {
        if (auto self = weak.lock()) static_cast<ProgressHUD&>(*self).dismissNow();
    };
}

void ProgressHUD::cancelRequests() {
    for (TaskId id : requests_) RunLoop::main().cancel(id);
    requests_.clear();
}

void ProgressHUD::requestDismissNow(double delay) {
    std::weak_ptr<View> weak = weak_from_this();
    // Each task id is kept so that cancelRequests can drop it.
    requests_.push_back(RunLoop::main().after(delay, [weak] {
        if (auto self = weak.lock()) static_cast<ProgressHUD&>(*self).dismissNow();
    }));
}

void ProgressHUD::show(const std::string& message, const std::shared_ptr<void>& target, Action action) {
    // Otherwise a close still pending from the previous show would shut this new one.
    cancelRequests();
    GradientOverlayWindow& window = *bgWindow_;
    if (this->window() == &window) window.resignKeyWindow();

    Window* key = Application::shared().keyWindow();
    // Matches the current key window's bounds; with no key window, or when the overlay is itself
    // key, the overlay keeps its own bounds.
    Rect area = key && key != &window ? key->bounds() : window.bounds();
    window.setFrame(area);
    View& holder = *controller_->view();
    // Added only when it is not already there, so showing again does not add it a second time.
    if (superview() != &holder) holder.addSubview(shared_from_this());
    window.makeKeyAndVisible();
    setCenter(area.center());
    showing_ = true;
    okMessage_ = false;

    progressBar_->start();
    cancelButton_->setEnabled(true);

    // Starts at 80% scale and invisible, then animates to full size and full opacity over 0.2 s.
    View::performWithoutAnimation([&] {
        modalBox_->setTransform(AffineTransform::makeScale(0.8, 0.8));
        window.setAlpha(0);
    });
    View::animate(kAnimationDuration, [&] {
        modalBox_->setTransform(AffineTransform::identity());
        window.setAlpha(1);
    });
    // dismiss() counts the minimum time on screen from this moment.
    showTime_ = RunLoop::main().now();

    label_->setText(message);
    target_ = target;
    cancelAction_ = std::move(action);
    // Hidden when the target has expired or there is no action.
    cancelButton_->setHidden(!hasButtonTarget());
    cancelButton_->setAlpha(1);
    updateBoxFrameAnimated(false);
    cancelButton_->setTitle("Cancel", ControlStateNormal);
}

void ProgressHUD::showWithMessage(const std::string& message, const std::shared_ptr<void>& target,
                                  Action cancelAction) {
    show(message, target, std::move(cancelAction));
    // Let the box be drawn before the caller goes on with work on the main thread.
    RunLoop::main().runOnce(0);
}

void ProgressHUD::showMessage(const std::string& message) {
    // The box itself becomes the target, so "OK" always has a live target while the box exists.
    show(message, shared_from_this(), dismissNowAction());
    cancelButton_->setTitle("OK", ControlStateNormal);
    okMessage_ = true;
    progressBar_->stop();
    RunLoop::main().runOnce(0);
}

void ProgressHUD::makeDismissMessage(const std::string& message) {
    target_ = shared_from_this();
    cancelAction_ = dismissNowAction();
    label_->setText(message);
    View::performWithoutAnimation([&] {
        // The button is unhidden at zero alpha and then faded in over 0.4 s, so a box that had no
        // button does not pop.
        cancelButton_->setAlpha(0);
        cancelButton_->setHidden(false);
    });
    View::animate(kButtonFadeDuration, [&] { cancelButton_->setAlpha(1); });
    updateBoxFrameAnimated(true);
    cancelButton_->setTitle("OK", ControlStateNormal);
    okMessage_ = true;
    progressBar_->stop();
}

void ProgressHUD::makeAutoDismissMessage(const std::string& message) {
    target_.reset();
    cancelAction_ = nullptr;
    okMessage_ = false;
    label_->setText(message);
    cancelButton_->setHidden(true);
    updateBoxFrameAnimated(true);
    progressBar_->stop();
    requestDismissNow(kAutoDismissDelay);
}

void ProgressHUD::postProgress(double fraction) {
    // Only the fraction is captured; the shared box is looked up on the main loop itself.
    RunLoop::main().post([fraction] { instance()->progressBar().setProgress(fraction); });
}

void ProgressHUD::dismiss() {
    // Example: shown at 10.0 and dismissed at 10.3 gives a delay of 0.7; at 11.0 or later the
    // delay is 0.
    double delay = std::max(showTime_ + kMinimumOnScreen - RunLoop::main().now(), 0.0);
    // Disabled so the button cannot run its action while the close is pending.
    cancelButton_->setEnabled(false);
    requestDismissNow(delay);
}

void ProgressHUD::dismissNow() {
    progressBar_->stop();
    target_.reset();
    cancelAction_ = nullptr;
    showing_ = false;
    okMessage_ = false;
    std::weak_ptr<View> weak = weak_from_this();
    View::animate(
        kAnimationDuration,
        [&] {
            bgWindow_->resignKeyWindow();
            bgWindow_->setAlpha(0);
            modalBox_->setTransform(AffineTransform::makeScale(0.8, 0.8));
        },
        [weak](bool) {
            // The completion may run after the box has been released, so it works only through a
            // weak reference that it locks first.
            auto self = std::static_pointer_cast<ProgressHUD>(weak.lock());
            if (!self) return;
            self->modalBox_->setTransform(AffineTransform::identity());
            // Out of its window while closed, so nothing holds a box its owner let go.
            if (!self->showing_) self->removeFromSuperview();
        });
}

double ProgressHUD::messageExtraHeight() const {
    // A width of 0 for the height asks for the height the text needs at the label's current width,
    // with no limit.
    const double needed = label_->sizeThatFits({label_->bounds().width(), 0}).height;
    const double room = bgWindow_->bounds().height() - 2 * kWindowMargin - kHeightWithButton;
    // Example: in a 600-point window, room is 600 − 20 − 155 = 425; a need of 95 gives 40, and a
    // need of 30 gives 0. ceil keeps the result on whole points.
    return std::ceil(std::clamp(needed - kLabelHeight, 0.0, std::max(room, 0.0)));
}

void ProgressHUD::updateBoxFrameAnimated(bool animated) {
    // Bounds and centre rather than the frame: the box may be scaled while it grows in.
    Rect b = modalBox_->bounds();
    Point c = modalBox_->center();
    const double extra = messageExtraHeight();
    // The view grows about its centre with the message and the box keeps its place in
    // the view: the box stays in the window and its button inside the view that takes
    // the touches.
    const Point own = center();
    const double ownHeight = baseSize_.height + extra;
    // The top edge is kept, so the box grows downward; a box of height 155 centred at 77.5 has its
    // top at 0.
    const double top = c.y - b.height() / 2;
    // Example: with the button shown and an extra of 40, h is 195.
    double h = (cancelButton_->isHidden() ? kHeightWithoutButton : kHeightWithButton) + extra;
    auto apply = [&] {
        setBounds({0, 0, baseSize_.width, ownHeight});
        setCenter(own);
        modalBox_->setBounds({b.x(), b.y(), b.width(), h});
        modalBox_->setCenter({c.x, top + h / 2});
        Rect l = label_->frame();
        label_->setFrame({l.x(), labelTop_, l.width(), kLabelHeight + extra});
        Rect p = progressBar_->frame();
        progressBar_->setFrame({p.x(), barTop_ + extra, p.width(), p.height()});
    };
    if (animated) View::animate(kAnimationDuration, apply);
    else View::performWithoutAnimation(apply);
}

bool ProgressHUD::handleKey(const KeyEvent& e) {
    // Only a bare Return or Escape counts; any modifier passes the key on.
    if (e.control || e.alt || e.shift || (e.key != "Return" && e.key != "Escape")) return false;
    // Only a message's visible, enabled "OK" responds, never "Cancel" for work in progress.
    if (!showing_ || !okMessage_ || cancelButton_->isHidden() || !cancelButton_->isEnabled()) return false;
    cancelPress();
    return true;
}

void ProgressHUD::cancelPress() {
    // Locking keeps the target alive for the length of the action.
    auto target = target_.lock();
    if (!target || !cancelAction_) return;
    // A copy is taken because the action may call dismissNow(), which clears cancelAction_ while
    // the action is running.
    auto action = cancelAction_;
    action();
}
