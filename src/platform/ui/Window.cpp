/*
 * Implements the window: it owns the root view controller and gives it appearance and trait
 * notices, renders its view tree to an image, and routes one tracked finger and key or text input.
 * A touch opens a session at touchBegan that holds the hit view and the enabled recognizers of
 * that view and its ancestors. Recognizers see each phase first and call back through
 * gestureMayBegin and gestureStateChanged, which can hold, release or cancel the view's own
 * touches. endSession closes the session after touchEnded or touchCancelled. keyDown and
 * insertText send input to the first responder only when it sits in this window, and a static flag
 * stops re-entry.
 */
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

namespace sb {

// A null view yields the window point unchanged; otherwise the point is converted into the view's
// coordinates.
Point Touch::locationIn(const View* v) const { return v ? v->convertPointFrom(windowLocation, nullptr) : windowLocation; }

Point Touch::previousLocationIn(const View* v) const {
    return v ? v->convertPointFrom(previousWindowLocation, nullptr) : previousWindowLocation;
}

Window::Window(const Rect& frame) : View(frame) {
    // The window starts hidden and registered with the application; makeKeyAndVisible is what
    // shows it.
    setHidden(true);
    Application::shared().registerWindow(this);
}

Window::Window() : Window(Screen::main().bounds()) {}

Window::~Window() {
    if (session_) {
        // Recognizers of an open session still point back here through tracker_, so the pointers
        // are cleared before the window goes away.
        for (auto& g : session_->recognizers) g->tracker_ = nullptr;
    }
    Application::shared().unregisterWindow(this);
}

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
    // Setting the same controller again does nothing, so it gets no repeated appearance calls.
    if (vc == root_) return;
    // Appearance transitions are sent only while the window is shown; a hidden window swaps
    // controllers without them.
    bool visible = !isHidden();
    if (root_) {
        if (visible) root_->beginAppearanceTransition(false, false);
        // The old view is removed only if it was ever loaded, so it is not loaded just to be
        // thrown away.
        if (root_->isViewLoaded()) root_->view()->removeFromSuperview();
        if (visible) root_->endAppearanceTransition();
    }
    root_ = std::move(vc);
    if (!root_) return;
    auto v = root_->view();
    // Before it is in the window the controller has the screen's traits.
    TraitCollection before = root_->traitCollection();
    v->setFrame(bounds());
    v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    if (visible) root_->beginAppearanceTransition(true, false);
    // Index 0 keeps the root view beneath any presented containers already in the window.
    insertSubview(v, 0);
    if (root_->traitCollection() != before) {
        // The local reference keeps the controller alive while traitCollectionDidChange runs, even
        // if that callback replaces root_.
        auto keep = root_;
        keep->traitCollectionDidChange(before);
    }
    // Layout runs before the transition ends, so the view has its final frame when the controller
    // is told it appeared.
    layoutIfNeeded();
    if (visible) root_->endAppearanceTransition();
}

TraitCollection Window::traitCollection() const { return traits_ ? *traits_ : Screen::main().traitCollection(); }

namespace {

using TraitSnapshot = std::vector<std::pair<std::shared_ptr<ViewController>, TraitCollection>>;

// Parents before children, presenters before what they present.
void collectTraits(ViewController& vc, TraitSnapshot& out) {
    // Each entry holds a shared reference so no controller is destroyed while the notices run, and
    // the children list is copied so the walk does not depend on it staying unchanged.
    out.emplace_back(vc.shared_from_this(), vc.traitCollection());
    for (auto& c : std::vector(vc.childViewControllers())) collectTraits(*c, out);
    if (auto p = vc.presentedViewControllerPtr()) collectTraits(*p, out);
}

}  // namespace

void Window::setTraitCollection(const TraitCollection& traits) {
    // Old traits for the whole tree are captured before traits_ changes; each controller is then
    // compared with its own old value and only changed ones are told, in snapshot order.
    // Controllers added during these callbacks get no notice.
    TraitSnapshot before;
    if (root_) collectTraits(*root_, before);
    traits_ = traits;
    for (auto& [vc, old] : before)
        if (vc->traitCollection() != old) vc->traitCollectionDidChange(old);
    setNeedsLayout();
}

// Only the two size classes are overridden. Phone at 800 by 400: compact width (any phone) and
// compact height (wider than high). Tablet at 500 by 900: compact width since 500 is under 600,
// regular height. A tablet exactly 600 wide is regular, as the test is strictly less.
TraitCollection Window::traitsForSize(Size size) {
    TraitCollection t = Screen::main().traitCollection();
    bool phone = t.idiom == UserInterfaceIdiom::Phone;
    t.horizontalSizeClass = phone || size.width < kCompactWidthLimit ? UserInterfaceSizeClass::Compact
                                                                     : UserInterfaceSizeClass::Regular;
    t.verticalSizeClass =
        phone && size.width > size.height ? UserInterfaceSizeClass::Compact : UserInterfaceSizeClass::Regular;
    return t;
}

void Window::setSize(Size size) {
    Rect f = frame();
    setFrame({f.origin, size});
    setTraitCollection(traitsForSize(size));
}

void Window::resignKeyWindow() {
    if (isKeyWindow()) Application::shared().handBackKey(this);
}

void Window::hiddenDidChange() {
    if (isHidden() && isKeyWindow()) resignKeyWindow();
}

void Window::layoutSubviews() {
    // The root view is sized to the window only while it is still a direct subview; if it was
    // moved elsewhere its frame is left alone.
    if (root_ && root_->isViewLoaded() && root_->view()->superview() == this) root_->view()->setFrame(bounds());
}

void Window::makeKeyAndVisible() {
    // Key status is taken whether or not the window was visible; appearance transitions run only
    // when it was hidden.
    makeKey();
    if (isHidden()) {
        if (root_) root_->beginAppearanceTransition(true, false);
        setHidden(false);
        layoutIfNeeded();
        if (root_) root_->endAppearanceTransition();
    }
    // The window is marked dirty in every case, so the host draws at least once after showing it.
    markDirty();
}

void Window::makeKey() { Application::shared().setKeyWindow(this); }

bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

void Window::markDirty() {
    bool was = dirty_;
    dirty_ = true;
    // The callback fires only on the change from clean to dirty, so repeated marks give one notice
    // until render or clearDirty.
    if (!was && onNeedsDisplay) onNeedsDisplay();
}

Image Window::render(double scale) {
    layoutIfNeeded();
    if (scale <= 0) scale = Screen::main().scale();
    Image img = Image::draw(bounds().size, scale, [&](Context& ctx) {
        double a = presentationAlpha();
        // A translucent window is drawn into a group and blended at its alpha once, so overlapping
        // subviews are not each faded separately.
        if (a < 1) ctx.pushGroup();
        renderLayer(ctx);
        if (a < 1) ctx.popGroup(a);
    });
    dirty_ = false;
    return img;
}

Status Window::renderToPng(const std::filesystem::path& path, double scale) { return render(scale).savePng(path); }

// ---- touches ----

Touch Window::makeTouch(Touch::Phase phase, Point p) {
    Touch t;
    // Starting from the session's touch carries its view and tapCount into the next phase.
    if (session_) t = session_->touch;
    t.phase = phase;
    // With no session, as at touchBegan, the previous location equals the new one.
    t.previousWindowLocation = session_ ? session_->touch.windowLocation : p;
    t.windowLocation = p;
    t.timestamp = RunLoop::main().now();
    t.window = this;
    return t;
}

void Window::touchBegan(Point p) {
    // A touch still open is cancelled first, so recognizers and views never see two overlapping
    // touches.
    if (session_) touchCancelled();
    layoutIfNeeded();
    Touch t = makeTouch(Touch::Phase::Began, p);
    // A tap soon after the last one, close to it, counts as the next of a series.
    bool series = lastTapTime_ >= 0 && t.timestamp - lastTapTime_ <= 0.35 &&
                  std::hypot(p.x - lastTapPoint_.x, p.y - lastTapPoint_.y) <= 10;
    // Example: the last touch ended at 1.00 s at (100,100) with count 1; one beginning at 1.30 s
    // at (106,108) is 10 points away and 0.30 s later, so it gets tapCount 2. A lastTapTime_ of -1
    // means no earlier tap.
    t.tapCount = series ? lastTapCount_ + 1 : 1;

    // A null hit leaves the session without a view or recognizers, and nothing is delivered.
    View* hit = hitTest(p);
    TouchSession s;
    s.view = hit ? hit->shared_from_this() : nullptr;
    t.view = hit;
    s.touch = t;
    // Recognizers are collected from the hit view outward, innermost first; disabled and finished
    // ones are skipped.
    for (View* v = hit; v; v = v->superview())
        for (auto& g : v->gestureRecognizers())
            if (g->isEnabled() && !g->isFinished()) s.recognizers.push_back(g);
    session_ = std::move(s);
    // The list is copied because a recognizer's callback can end the session; each step rechecks
    // session_ for that reason.
    auto recognizers = session_->recognizers;
    // tracker_ is set on every recognizer before any gets touchesBegan, so one may call
    // gestureMayBegin or gestureStateChanged during the first callback.
    for (auto& g : recognizers) g->tracker_ = this;
    for (auto& g : recognizers)
        if (session_ && g->state() == GestureRecognizer::State::Possible) g->touchesBegan(t);
    if (!session_ || !session_->view) return;
    for (auto& g : session_->recognizers)
        if (g->delaysTouchesBegan() && g->state() == GestureRecognizer::State::Possible) session_->beganHeld = true;
    // viewCancelled may already be set by a recognizer that began during touchesBegan and cancels
    // touches in the view.
    if (!session_->beganHeld && !session_->viewCancelled) {
        session_->viewBegan = true;
        // The local shared reference keeps the view alive through its callback even if the session
        // ends inside it.
        auto view = session_->view;
        view->touchesBegan(t);
    }
}

void Window::touchMoved(Point p) {
    if (!session_) return;
    Touch t = makeTouch(Touch::Phase::Moved, p);
    session_->touch = t;
    auto recognizers = session_->recognizers;
    for (auto& g : recognizers)
        if (session_ && !g->isFinished()) g->touchesMoved(t);
    // The view hears moves only after it was given a began and while not cancelled.
    if (session_ && session_->viewBegan && !session_->viewCancelled) {
        auto view = session_->view;
        view->touchesMoved(t);
    }
}

void Window::touchEnded(Point p) {
    if (!session_) return;
    Touch t = makeTouch(Touch::Phase::Ended, p);
    session_->touch = t;
    auto recognizers = session_->recognizers;
    for (auto& g : recognizers)
        if (session_ && !g->isFinished()) g->touchesEnded(t);
    if (!session_) return;
    if (session_->beganHeld && !session_->viewCancelled) {
        // Every delaying recognizer gave up: the view gets the whole touch now.
        session_->beganHeld = false;
        session_->viewBegan = true;
        auto view = session_->view;
        // session_->touch was just overwritten, so the late began carries the end point.
        Touch b = t;
        b.phase = Touch::Phase::Began;
        view->touchesBegan(b);
    }
    if (session_ && session_->viewBegan && !session_->viewCancelled) {
        auto view = session_->view;
        view->touchesEnded(t);
    }
    // Tap history is recorded for every ended touch, handled or not; cancelled touches leave it
    // unchanged.
    lastTapTime_ = t.timestamp;
    lastTapPoint_ = p;
    lastTapCount_ = t.tapCount;
    endSession();
}

void Window::touchCancelled() {
    if (!session_) return;
    // A cancel reuses the last known location, so its previous and current points are equal.
    Touch t = makeTouch(Touch::Phase::Cancelled, session_->touch.windowLocation);
    session_->touch = t;
    auto recognizers = session_->recognizers;
    for (auto& g : recognizers)
        if (session_ && !g->isFinished()) g->touchesCancelled(t);
    if (session_ && session_->viewBegan && !session_->viewCancelled) {
        session_->viewCancelled = true;
        auto view = session_->view;
        view->touchesCancelled(t);
    }
    endSession();
}

bool Window::recognizeLongPressNow() {
    if (!session_) return false;
    bool began = false;
    auto recognizers = session_->recognizers;
    for (auto& g : recognizers)
        if (auto* press = dynamic_cast<LongPressGestureRecognizer*>(g.get()); press && session_) {
            press->recognizeNow();
            began = began || press->isActive();
        }
    return began;
}

void Window::endSession() {
    if (!session_) return;
    // The recognizers are moved out and the session cleared before any reset, so callbacks made
    // during a reset find no session and return early. Finished recognizers are reset for the next
    // touch; unfinished ones only lose their tracker.
    auto recognizers = std::move(session_->recognizers);
    session_.reset();
    for (auto& g : recognizers) {
        g->tracker_ = nullptr;
        if (g->isFinished()) g->reset();
    }
}

bool Window::gestureMayBegin(GestureRecognizer& g) {
    if (!session_) return true;
    for (auto& other : session_->recognizers)
        if (other.get() != &g && other->hasRecognized()) return false;
    if (session_->view && !session_->view->gestureRecognizerShouldBegin(g)) return false;
    // The recognizer's own view is asked as well when it is an ancestor rather than the touched
    // view.
    if (g.view() && g.view() != session_->view.get() && !g.view()->gestureRecognizerShouldBegin(g)) return false;
    return true;
}

void Window::gestureStateChanged(GestureRecognizer& g) {
    if (!session_) return;
    // Beginning or ending claims the touch: every other undecided recognizer is failed, and those
    // failures call back here and may release a held began.
    if (g.state() == GestureRecognizer::State::Began || g.state() == GestureRecognizer::State::Ended) {
        auto others = session_->recognizers;
        for (auto& other : others)
            if (session_ && other.get() != &g && other->state() == GestureRecognizer::State::Possible)
                other->setState(GestureRecognizer::State::Failed);
        if (!session_) return;
        // Only a recognizer that cancels touches in the view stops it; touchesCancelled is sent
        // only if the view had a began, and a still-held began is never delivered once
        // viewCancelled is set.
        if (g.cancelsTouchesInView() && !session_->viewCancelled) {
            session_->viewCancelled = true;
            if (session_->viewBegan) {
                auto view = session_->view;
                Touch t = session_->touch;
                t.phase = Touch::Phase::Cancelled;
                view->touchesCancelled(t);
            }
        }
    } else if (g.state() == GestureRecognizer::State::Failed) {
        // A failure may have removed the last undecided delaying recognizer.
        deliverHeldBegin();
    }
}

void Window::deliverHeldBegin() {
    if (!session_ || !session_->beganHeld || session_->viewCancelled) return;
    for (auto& g : session_->recognizers)
        if (g->delaysTouchesBegan() && g->state() == GestureRecognizer::State::Possible) return;
    session_->beganHeld = false;
    session_->viewBegan = true;
    auto view = session_->view;
    // The began carries the latest touch location, not the point where the finger went down.
    Touch t = session_->touch;
    t.phase = Touch::Phase::Began;
    view->touchesBegan(t);
}

// ---- keys ----

namespace {

// The window a responder sits in: a view's, or a controller's view's; none otherwise.
Window* windowOf(Responder* r) {
    if (auto* v = dynamic_cast<View*>(r)) return v->window();
    // A controller with an unloaded view is not asked for its view, so this check never loads it.
    if (auto* c = dynamic_cast<ViewController*>(r); c && c->isViewLoaded()) return c->view()->window();
    return nullptr;
}

}  // namespace

bool Window::keyDown(const KeyEvent& e) {
    // While an alert is up the keys are its own.
    struct Reset {
        // dispatchingKey_ is static, shared by all windows, and Reset clears it on every way out
        // of the call.
        ~Reset() { dispatchingKey_ = false; }
    };
    // The flag is set only by the outer call; a nested keyDown during dispatch skips both
    // redirections and reaches the Escape test below.
    if (!dispatchingKey_)
        if (auto alert = AlertController::keyAlert()) {
            // A key the alert's field passes back along its chain ends here.
            dispatchingKey_ = true;
            Reset reset;
            return alert->handleKey(e);
        }
    // A first responder in a window under this one (the progress box's) gets nothing.
    Responder* r = Responder::firstResponder();
    // r != this stops the window sending a key to itself; a responder in another window gets
    // nothing.
    if (!dispatchingKey_ && r && r != this && windowOf(r) == this) {
        dispatchingKey_ = true;
        Reset reset;
        return r->keyDown(e);
    }
    // Only a bare Escape counts; with any modifier the key is dropped.
    if (e.key == "Escape" && !e.control && !e.alt && !e.shift) return cancelPresentedDialog();
    return false;
}

bool Window::cancelPresentedDialog() {
    auto alerts = AlertController::visibleAlerts();
    // A visible alert takes precedence, and its cancel action decides the result.
    if (!alerts.empty()) return alerts.front()->pressCancel();
    ViewController* top = rootViewController();
    if (!top || !top->presentedViewController()) return false;
    while (ViewController* next = top->presentedViewController()) {
        // If any controller in the presented chain is being dismissed, Escape does nothing rather
        // than act on a closing dialog.
        if (next->isBeingDismissed()) return false;
        top = next;
    }
    ViewController* shown = top;
    auto* nav = dynamic_cast<NavigationController*>(top);
    if (nav && nav->topViewController()) shown = nav->topViewController();
    const NavigationItem& item = shown->navigationItem();
    // A screen pushed inside the presented one goes back a level first, as its back button does.
    if (nav && nav->viewControllers().size() > 1 && !item.hidesBackButton &&
        (item.leftBarButtonItems.empty() || item.leftItemsSupplementBackButton))
        return nav->popViewControllerAnimated(true) != nullptr;
    // Left items are searched before right ones; only an enabled item with an action qualifies,
    // and the first match wins.
    auto find = [&item](auto&& matches) -> std::shared_ptr<BarButtonItem> {
        for (const auto* items : {&item.leftBarButtonItems, &item.rightBarButtonItems})
            for (const auto& b : *items)
                if (b && b->isEnabled() && b->hasAction() && matches(*b)) return b;
        return nullptr;
    };
    auto button = find([](const BarButtonItem& b) {
        return b.systemItem() == BarButtonItem::SystemItem::Cancel || b.title() == "Cancel";
    });
    // Done or Close is tried only when no Cancel item qualifies.
    if (!button)
        button = find([](const BarButtonItem& b) {
            return b.systemItem() == BarButtonItem::SystemItem::Done || b.title() == "Done" || b.title() == "Close";
        });
    // An item that would throw work away is pressed by hand only; Escape then does nothing.
    if (!button || button->discardsWork()) return false;
    button->trigger();
    return true;
}

void Window::insertText(const std::string& text) {
    Responder* r = Responder::firstResponder();
    // While a key alert is up, text reaches only a first responder view inside the alert's loaded
    // view; otherwise it is dropped.
    if (auto alert = AlertController::keyAlert()) {
        auto* v = dynamic_cast<View*>(r);
        if (!alert->isViewLoaded() || !v || !v->isDescendantOf(alert->view().get())) return;
    }
    // As with keys, text goes only to a responder in this window other than the window itself.
    if (r && r != this && windowOf(r) == this) r->insertText(text);
}

}  // namespace sb
